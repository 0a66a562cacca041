// The echo canceller core against the references, one thread: 60 s of double talk at 16 kHz
// (noise-modulated far talk through a decaying room, a near talker 30 % of the time), A/B
// alternated, medians of thread CPU per round.
//   speex path, nlpmode 5   against speexdsp's canceller + preprocessor (frame 128, tail 5376);
//   own filter, 42 partitions, nlpmode 1   against the reference canceller, extended filter.
// Prints microseconds per 10 ms, times real time, and the ratio ours / reference (< 1.0: ours
// costs less).
//
// Run: zanfo_bench_aec_core [rounds, 5 by default]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecCore.h"
#include "tools/apm_reference/ReferenceRuns.h"

namespace aec_core_bench_detail {

constexpr int32_t kRate = 16000;
constexpr int32_t kSeconds = 60;
constexpr int32_t kF = zanfo_apm::kAecFrameLength;
constexpr int32_t kB = zanfo_apm::kAecBlockLength;

// Both tracks have the same length and share one time axis. RunOurs relies on this: it bounds its
// loop by the near size alone while reading far as well.
struct Signals {
    std::vector<int16_t> far;
    std::vector<int16_t> near;
};

// Rounds first and then clamps, so 40000.0 becomes 32767 instead of wrapping in the cast. The long
// literals match what std::lround returns, as std::clamp needs one common type.
int16_t Saturate(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// Syllable-like bursts of coloured noise for both talkers; the far talk passes a room of
// decaying noise (direct path 40 ms, RT60 250 ms).
Signals MakeSignals() {
    const size_t n = static_cast<size_t>(kRate) * kSeconds;
    // One fixed-seed generator feeds the far talk, the voice, the room and the near noise in that
    // order, so moving or adding a draw changes everything after it.
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    auto talk = [&](double level) {
        std::vector<double> x(n);
        double lp = 0.0;
        for (size_t i = 0; i < n; ++i) {
            // One-pole low-pass whose weights sum to 1; each call of talk starts it again from
            // silence.
            lp = 0.7 * lp + 0.3 * gauss(random);
            // Swings between 0 and 1 four times a second, one burst every 250 ms, in the same
            // phase for both talkers.
            const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 4.0 * i / kRate);
            x[i] = level * lp * envelope;
        }
        return x;
    };
    const std::vector<double> far = talk(6000.0);
    const std::vector<double> voice = talk(3000.0);
    std::vector<double> room(3040, 0.0);
    for (size_t i = 640; i < room.size(); ++i) {
        // Falls by a factor of 1000 (60 dB) over 0.25 * 16000 = 4000 samples. The room ends after
        // 2400 of them, at about -36 dB.
        room[i] = 0.3 * gauss(random) * std::pow(10.0, -3.0 * (i - 640.0) / (0.25 * kRate));
    }
    Signals s;
    s.far.resize(n);
    s.near.resize(n);
    for (size_t i = 0; i < n; ++i) {
        double echo = 0.0;
        // Direct convolution, up to 2400 products per sample, run before any timing. It starts at
        // tap 640 because the earlier taps are zero, and k <= i keeps the unsigned i - k from
        // wrapping.
        for (size_t k = 640; k < room.size() && k <= i; ++k) echo += room[k] * far[i - k];
        // Integer division gives the whole second, so the near talker speaks in seconds 7, 8 and 9
        // of each ten.
        const bool talking = (i / kRate) % 10 >= 7;  // 30 % of the time
        s.far[i] = Saturate(far[i]);
        s.near[i] = Saturate(0.1 * echo + (talking ? voice[i] : 0.0) + 30.0 * gauss(random));
    }
    return s;
}

// Returns the thread CPU seconds of the frame loop alone: creating and configuring the core and
// converting the far talk to float come before the clock starts.
double RunOurs(const Signals& s, int32_t nlpmode, int32_t extended, int32_t speex) {
    zanfo_apm::AecCorePtr core(zanfo_apm::aec_core_create(0));
    zanfo_apm::aec_core_init(core.get(), kRate);
    zanfo_apm::aec_core_set_extended_filter(core.get(), extended);
    zanfo_apm::aec_core_set_config(core.get(), nlpmode, 0, 0);
    zanfo_apm::aec_core_enable_speex(core.get(), speex);
    std::vector<float> far(s.far.begin(), s.far.end());
    float near[kF];
    float out[kF];
    size_t far_written = 0;
    const double start = benchsupport::ThreadCpuSeconds();
    // Steps by whole frames; a shorter remainder at the end is left out.
    for (size_t j = 0; j + kF <= s.near.size(); j += kF) {
        // Hands over each far block that ends within the current frame before that frame is
        // processed. A block that would reach past it waits for a later pass, which also keeps the
        // read inside the far buffer.
        while (far_written + kB <= j + kF) {
            zanfo_apm::aec_core_buffer_far_block(core.get(), far.data() + far_written);
            far_written += kB;
        }
        zanfo_apm::aec_core_set_system_delay(core.get(), 4 * kF);
        for (int32_t i = 0; i < kF; ++i) near[i] = s.near[j + i];
        const float* in[1] = {near};
        float* o[1] = {out};
        zanfo_apm::aec_core_process_frames(core.get(), in, 1, kF, 0, o);
    }
    return benchsupport::ThreadCpuSeconds() - start;
}

// The clock covers the whole reference call, but not the copies of the signals. On an error the
// message goes to stderr and the time is still returned.
double RunReference(const Signals& s, bool speex) {
    zanfo_apm_reference::MonoWav far{kRate, s.far};
    zanfo_apm_reference::MonoWav near{kRate, s.near};
    const double start = benchsupport::ThreadCpuSeconds();
    const auto result = speex ? zanfo_apm_reference::RunSpeex(far, near, 40)
                              : zanfo_apm_reference::RunAec(far, near, {40, false, true});
    const double cpu = benchsupport::ThreadCpuSeconds() - start;
    if (!result.error.empty()) std::fprintf(stderr, "reference: %s\n", result.error.c_str());
    return cpu;
}

// Drops log messages so that they don't mix with the printed results.
void Quiet(const char*, int) {}

}  // namespace aec_core_bench_detail

int main(int argc, char** argv) {
    using namespace aec_core_bench_detail;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    // An argument takes precedence over benchsupport::Rounds; text that isn't a number, or zero,
    // gives one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(5);
    const Signals s = MakeSignals();
    struct Row {
        const char* name;
        const char* reference;
        int32_t nlpmode, extended, speex;
        std::vector<double> ours, theirs;
    };
    Row rows[] = {
        {"speex path, nlpmode 5", "speexdsp canceller + preprocessor", 5, 0, 1, {}, {}},
        {"own filter 42, nlpmode 1", "reference canceller, extended filter", 1, 1, 0, {}, {}},
    };
    for (int r = 0; r < rounds; ++r) {
        // Each pair runs back to back, so slow drift in machine speed affects both sides alike.
        // The reference is needed for the times to land in rows and not in a copy.
        for (Row& row : rows) {
            row.ours.push_back(RunOurs(s, row.nlpmode, row.extended, row.speex));
            row.theirs.push_back(RunReference(s, row.speex != 0));
        }
    }
    // 60 s hold 6000 stretches of 10 ms, so a median of 0.6 s prints as 100 us/10ms and 100x real
    // time.
    const double frames = static_cast<double>(kSeconds) * 100.0;
    std::printf("aec core, %d s of double talk at %d Hz, %d rounds, medians of thread CPU\n",
                kSeconds, kRate, rounds);
    for (const Row& row : rows) {
        const double ours = benchsupport::Median(row.ours);
        const double theirs = benchsupport::Median(row.theirs);
        std::printf("%-26s %7.1f us/10ms (%6.1fx real time)  %-38s %7.1f us/10ms  ratio %.2f\n",
                    row.name, ours / frames * 1e6, kSeconds / ours, row.reference,
                    theirs / frames * 1e6, ours / theirs);
    }
    return 0;
}
