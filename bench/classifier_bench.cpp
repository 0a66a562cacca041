// The music/speech classifier, one thread, thread-CPU medians over alternated rounds:
// 1. The 480-point mixed-radix FFT against kissfft's complex FFT of the same length on the same
//    input (ratio = kissfft / ours, no target: kissfft does not scale by 1/N).
// 2. The whole classifier (music network) on 60 s of a 16 kHz tone-and-noise mix in 10 ms frames:
//    microseconds per 20 ms block (target <= 30) and times real time.
//
// Run: zanfo_bench_classifier [rounds, 7 by default].

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/audio/processing/classifier/MixedRadixFft.h"
#include "engine/audio/processing/classifier/Tonality.h"

namespace {

using benchsupport::Median;
using benchsupport::ThreadCpuSeconds;

// Each timed loop feeds one result value in here; because the variable is volatile, the compiler
// must keep the store and cannot drop the transforms as unused work.
volatile float g_sink = 0.0f;

// Times batches of kReps transforms instead of single calls, since one 480-point transform is too
// short for the clock to resolve well. The buffers are filled once and shared by all rounds.
void FftSection(int rounds) {
    constexpr int kN = 480;
    constexpr int kReps = 20000;
    zanfo_apm::KfftPtr ours(zanfo_apm::kfft_alloc(kN));
    kiss_fft_cfg theirs = kiss_fft_alloc(kN, 0, nullptr, nullptr);
    if (!ours || theirs == nullptr) {
        std::printf("FFT: set-up failed\n");
        return;
    }
    // A fixed seed keeps the input the same from run to run, so figures can be compared.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<zanfo_apm::KfftCpx> in(kN), out(kN);
    std::vector<kiss_fft_cpx> kin(kN), kout(kN);
    for (int i = 0; i < kN; ++i) {
        in[i] = {value(random), value(random)};
        kin[i] = {in[i].r, in[i].i};
    }
    std::vector<double> a, b;
    auto run_ours = [&] {
        const double t0 = ThreadCpuSeconds();
        for (int r = 0; r < kReps; ++r) zanfo_apm::kfft_forward(ours.get(), in.data(), out.data());
        a.push_back(ThreadCpuSeconds() - t0);
        g_sink = g_sink + out[7].r;
    };
    auto run_theirs = [&] {
        const double t0 = ThreadCpuSeconds();
        for (int r = 0; r < kReps; ++r) kiss_fft(theirs, kin.data(), kout.data());
        b.push_back(ThreadCpuSeconds() - t0);
        g_sink = g_sink + kout[7].r;
    };
    for (int r = 0; r < rounds; ++r) {
        // Swapping which side goes first each round spreads cache warmth and clock-speed drift
        // over both, rather than always favouring the second.
        if (r % 2 == 0) {
            run_ours();
            run_theirs();
        } else {
            run_theirs();
            run_ours();
        }
    }
    kiss_fft_free(theirs);
    // Median batch seconds to microseconds per transform: a batch of 0.1 s gives 0.1 / 20000 * 1e6
    // = 5 us.
    const double o = Median(a) / kReps * 1e6;
    const double t = Median(b) / kReps * 1e6;
    std::printf("FFT 480 points: ours %.2f us, kissfft %.2f us (unscaled), ratio %.2f x\n", o, t,
                t / o);
}

void ClassifierSection(int rounds) {
    constexpr int kRate = 16000;
    constexpr int kSeconds = 60;
    std::vector<int16_t> x(static_cast<size_t>(kRate) * kSeconds);
    std::mt19937 random(2);
    std::normal_distribution<double> noise(0.0, 800.0);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The sine peaks at 4000 and the noise deviation is 800, so the sum stays far inside the
        // int16_t range and the cast needs no clamp.
        x[i] = static_cast<int16_t>(4000.0 * std::sin(2 * M_PI * 330.0 * t) + noise(random));
    }
    std::vector<double> costs;
    int32_t blocks = 0;
    for (int r = 0; r < rounds; ++r) {
        // A new state per round makes every round start alike and keeps the block count to a
        // single pass over the signal.
        auto st = std::make_unique<zanfo_apm::TonalityState>();
        if (zanfo_apm::tonality_init(st.get(), kRate, 0) != 0) {
            std::printf("classifier: set-up failed\n");
            return;
        }
        zanfo_apm::TonalityResult result{};
        const double t0 = ThreadCpuSeconds();
        // 160 samples are 10 ms at 16 kHz, so 960000 samples make exactly 6000 calls with no tail
        // left over.
        for (size_t at = 0; at + 160 <= x.size(); at += 160) {
            zanfo_apm::tonality_analyze(st.get(), x.data() + at, 160, 160, kRate, &result);
        }
        costs.push_back(ThreadCpuSeconds() - t0);
        // Must be read before tonality_free; it is the divisor for the per-block cost below.
        blocks = st->count;
        g_sink = g_sink + result.musicProb;
        zanfo_apm::tonality_free(st.get());
    }
    const double cpu = Median(costs);
    std::printf(
        "classifier, 60 s at 16 kHz in 10 ms frames: %.2f us per 20 ms block (target <= 30), "
        "%.0f x real time\n",
        cpu / blocks * 1e6, kSeconds / cpu);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number makes atoi return 0, which becomes 1 round, not the default 7.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    FftSection(rounds);
    ClassifierSection(rounds);
    return 0;
}
