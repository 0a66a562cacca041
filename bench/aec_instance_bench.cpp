// One echo-canceller instance (AecWrapper.h) against the reference canceller, one thread: 60 s at
// 16 kHz of noise-modulated far talk through a decaying room with its direct path at 180 ms,
// reported delay 0. Ours with the voice-processing module's settings (NLP mode 5, speex path,
// extended filter, delay-agnostic 3); the reference with delay-agnostic and extended filter. A/B
// alternated, medians of thread CPU per round. Prints microseconds per 10 ms, times real time,
// the ratio ours / reference (< 1.0: ours costs less), the share of the fingerprint stages (the
// alignment and leak measures run alone on the same signals), the heap an instance takes and the
// heap growth while it runs (0: nothing allocated per frame).
//
// Run: zanfo_bench_aec_instance [rounds, 5 by default]

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "tools/apm_reference/ReferenceRuns.h"

namespace aec_instance_bench_detail {

constexpr int32_t kRate = 16000;
constexpr int32_t kSeconds = 60;
constexpr int32_t kF = 160;
constexpr size_t kDirect = 180 * kRate / 1000;

struct Signals {
    std::vector<int16_t> far;
    std::vector<int16_t> near;
};

int16_t Saturate(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

Signals MakeSignals() {
    const size_t n = static_cast<size_t>(kRate) * kSeconds;
    std::mt19937 random(11);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> far(n);
    double lp = 0.0;
    for (size_t i = 0; i < n; ++i) {
        lp = 0.7 * lp + 0.3 * gauss(random);
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * double(i) / kRate);
        far[i] = 6000.0 * lp * envelope;
    }
    std::vector<double> room(kDirect + 2400, 0.0);
    for (size_t i = kDirect; i < room.size(); ++i) {
        room[i] = 0.3 * gauss(random) * std::pow(10.0, -3.0 * double(i - kDirect) / (0.25 * kRate));
    }
    Signals s;
    s.far.resize(n);
    s.near.resize(n);
    for (size_t i = 0; i < n; ++i) {
        double echo = 0.0;
        for (size_t k = kDirect; k < room.size() && k <= i; ++k) echo += room[k] * far[i - k];
        s.far[i] = Saturate(far[i]);
        s.near[i] = Saturate(0.1 * echo + 30.0 * gauss(random));
    }
    return s;
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

struct OurRun {
    double cpu = 0.0;
    size_t instance_bytes = 0;
    long heap_growth = 0;
};

OurRun RunOurs(const Signals& s) {
    OurRun run;
    const size_t before = HeapInUse();
    zanfo_apm::AecInstPtr inst(zanfo_apm::Aec_Create());
    run.instance_bytes = HeapInUse() - before;
    zanfo_apm::Aec_Init(inst.get(), kRate, 5, 1);
    zanfo_apm::Aec_set_config(inst.get(), 5, 0, 0, 1);
    zanfo_apm::Aec_SetEnableSpeex(inst.get(), 1);
    zanfo_apm::Aec_SetExtendedFilter(inst.get(), 1);
    zanfo_apm::Aec_SetDelayAgnostic(inst.get(), 3);
    float far[kF], near[kF], out[kF];
    const float* in[1] = {near};
    float* o[1] = {out};
    const size_t heap = HeapInUse();
    const double start = benchsupport::ThreadCpuSeconds();
    for (size_t j = 0; j + kF <= s.near.size(); j += kF) {
        for (int32_t i = 0; i < kF; ++i) {
            far[i] = s.far[j + i];
            near[i] = s.near[j + i];
        }
        zanfo_apm::Aec_BufferFarend(inst.get(), far, kF);
        zanfo_apm::Aec_Process(inst.get(), in, 1, o, kF, 0, 0);
    }
    run.cpu = benchsupport::ThreadCpuSeconds() - start;
    run.heap_growth = static_cast<long>(HeapInUse()) - static_cast<long>(heap);
    return run;
}

// The fingerprint stages alone, as the instance drives them: the leak measure on far and output
// (here the near end), the alignment on far and near.
double RunFingerprints(const Signals& s) {
    auto leak = std::make_unique<zanfo_apm::ECLeak>();
    auto align = std::make_unique<zanfo_apm::ECAlign>();
    leak->orirate = leak->tbirate = kRate;
    zanfo_apm::ECLeak_reset(leak.get());
    zanfo_apm::ECLeak_cfg(leak.get());
    align->orirate = align->tbiFs = kRate;
    align->framelen = kF;
    align->marginms = 30;
    zanfo_apm::ECAlign_cfg(align.get());
    zanfo_apm::ECAlign_reset(align.get());
    int16_t aligned[kF];
    const double start = benchsupport::ThreadCpuSeconds();
    for (size_t j = 0; j + kF <= s.near.size(); j += kF) {
        const int16_t* far = s.far.data() + j;
        const int16_t* near = s.near.data() + j;
        zanfo_apm::ECLeak_profar(leak.get(), far, kF);
        zanfo_apm::fpcertify_copyfar(&align->y.fpau, &leak->fpau);
        zanfo_apm::ECAlign_profar(align.get(), far, kF);
        zanfo_apm::ECAlign_pronear(align.get(), aligned, kF, near, kF);
        zanfo_apm::ECLeak_pronear(leak.get(), near, kF);
    }
    return benchsupport::ThreadCpuSeconds() - start;
}

double RunReference(const Signals& s) {
    zanfo_apm_reference::MonoWav far{kRate, s.far};
    zanfo_apm_reference::MonoWav near{kRate, s.near};
    const double start = benchsupport::ThreadCpuSeconds();
    const auto result = zanfo_apm_reference::RunAec(far, near, {0, true, true});
    const double cpu = benchsupport::ThreadCpuSeconds() - start;
    if (!result.error.empty()) std::fprintf(stderr, "reference: %s\n", result.error.c_str());
    return cpu;
}

void Quiet(const char*, int) {}

}  // namespace aec_instance_bench_detail

int main(int argc, char** argv) {
    using namespace aec_instance_bench_detail;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(5);
    const Signals s = MakeSignals();
    std::vector<double> ours, theirs, prints;
    size_t instance_bytes = 0;
    long growth = 0;
    for (int r = 0; r < rounds; ++r) {
        const OurRun run = RunOurs(s);
        ours.push_back(run.cpu);
        instance_bytes = run.instance_bytes;
        growth = std::max(growth, run.heap_growth);
        theirs.push_back(RunReference(s));
        prints.push_back(RunFingerprints(s));
    }
    const double frames = static_cast<double>(kSeconds) * 100.0;
    const double o = benchsupport::Median(ours);
    const double t = benchsupport::Median(theirs);
    const double f = benchsupport::Median(prints);
    std::printf(
        "aec instance, %d s at %d Hz, direct path 180 ms, %d rounds, medians of thread CPU\n",
        kSeconds, kRate, rounds);
    std::printf(
        "ours (nlp 5, speex, extended, delay-agnostic 3) %7.1f us/10ms (%6.1fx real time)\n",
        o / frames * 1e6, kSeconds / o);
    std::printf(
        "reference (delay-agnostic, extended filter)     %7.1f us/10ms (%6.1fx real time)\n",
        t / frames * 1e6, kSeconds / t);
    std::printf("ratio ours / reference %.2f; fingerprint stages %.1f us/10ms (%.0f %% of ours)\n",
                o / t, f / frames * 1e6, 100.0 * f / o);
    std::printf("instance heap %.2f MiB; heap growth while processing %ld bytes\n",
                static_cast<double>(instance_bytes) / (1024.0 * 1024.0), growth);
    return 0;
}
