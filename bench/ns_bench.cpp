// The noise suppressor against the reference suppressor at its highest level, one thread: 60 s of
// voiced speech-like sound (pitch pulses through moving formants, syllables of 200 ms) in pink
// noise at 5 dB SNR, at 16 kHz (one band) and 48 kHz (three bands through the base's three-band
// bank, as the voice-processing module splits them), policy 3, 20 ms mode; A/B alternated,
// medians of thread CPU per round. Prints microseconds per 10 ms, times real time and the ratio
// ours / reference (< 1.0: ours costs less), and the size of one suppressor.
//
// Run: zanfo_bench_ns [rounds, 5 by default]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/SpeechLikeSignal.h"
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/processing/ns/ZanfoNs.h"
#include "tools/apm_reference/ReferenceRuns.h"

namespace ns_bench_detail {

constexpr int32_t kSeconds = 60;

std::vector<int16_t> MakeSignal(int32_t rate) {
    return benchsupport::SpeechLikeSignal(rate, kSeconds);
}

// Thread CPU seconds of the suppressor over the whole signal.
double RunOurs(const std::vector<int16_t>& in, int32_t rate) {
    const size_t frame = static_cast<size_t>(rate / 100);
    const bool split = rate == 48000;
    const size_t band_len = split ? frame / 3 : frame;
    const double start = benchsupport::ThreadCpuSeconds();
    zanfo_apm::ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    zanfo_apm::ZanfoNs_Init(ns.get(), rate);
    zanfo_apm::ZanfoNs_set_policy(ns.get(), 3, 1.0f);
    zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), 1);
    zanfo_apm::ThreeBandBankPtr analysis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    zanfo_apm::ThreeBandBankPtr synthesis(split ? zanfo_apm::ThreeBandBank_Create(frame) : nullptr);
    std::vector<float> full(frame);
    std::array<std::vector<float>, 3> data;
    std::array<float*, 3> band{};
    for (size_t k = 0; k < 3; ++k) {
        data[k].assign(band_len, 0.0f);
        band[k] = data[k].data();
    }
    std::vector<int16_t> out(in.size());
    for (size_t at = 0; at + frame <= in.size(); at += frame) {
        for (size_t i = 0; i < frame; ++i) full[i] = in[at + i];
        if (split) {
            zanfo_apm::ThreeBandBank_Analysis(analysis.get(), full.data(), frame, band.data());
        } else {
            std::copy(full.begin(), full.end(), band[0]);
        }
        zanfo_apm::ZanfoNs_Analyze(ns.get(), band[0]);
        zanfo_apm::ZanfoNs_set_music_flags(ns.get(), 0, 0);
        zanfo_apm::ZanfoNs_Process(ns.get(), band.data(), split ? 3 : 1, band.data());
        if (split) {
            zanfo_apm::ThreeBandBank_Synthesis(synthesis.get(), band.data(), band_len, full.data());
        } else {
            std::copy(band[0], band[0] + frame, full.begin());
        }
        for (size_t i = 0; i < frame; ++i) out[at + i] = benchsupport::SaturateS16(full[i]);
    }
    return benchsupport::ThreadCpuSeconds() - start;
}

double RunReference(const std::vector<int16_t>& in, int32_t rate) {
    zanfo_apm_reference::NsSettings settings;
    settings.level = 3;
    const double start = benchsupport::ThreadCpuSeconds();
    const auto result = zanfo_apm_reference::RunNs({rate, in}, settings);
    const double cpu = benchsupport::ThreadCpuSeconds() - start;
    if (!result.error.empty()) std::fprintf(stderr, "reference: %s\n", result.error.c_str());
    return cpu;
}

void Quiet(const char*, int) {}

}  // namespace ns_bench_detail

int main(int argc, char** argv) {
    using namespace ns_bench_detail;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(5);
    std::printf(
        "noise suppression, %d s of speech-like sound in pink noise, policy 3, 20 ms mode, "
        "%d rounds, medians of thread CPU\n",
        kSeconds, rounds);
    for (int32_t rate : {16000, 48000}) {
        const std::vector<int16_t> signal = MakeSignal(rate);
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(RunOurs(signal, rate));
            theirs.push_back(RunReference(signal, rate));
        }
        const double a = benchsupport::Median(ours);
        const double b = benchsupport::Median(theirs);
        const double frames = kSeconds * 100.0;
        std::printf(
            "%5d Hz  ours %6.1f us/10ms (%6.1fx real time)  reference %6.1f us/10ms "
            "(%6.1fx real time)  ratio %.2f\n",
            rate, a / frames * 1e6, kSeconds / a, b / frames * 1e6, kSeconds / b, a / b);
    }
    std::printf("one suppressor: %zu bytes (record %zu + core %zu)\n",
                sizeof(zanfo_apm::NsInst) + sizeof(zanfo_apm::NsCore), sizeof(zanfo_apm::NsInst),
                sizeof(zanfo_apm::NsCore));
    return 0;
}
