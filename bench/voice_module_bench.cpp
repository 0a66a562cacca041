// The voice-processing module against the reference library, one thread: 60 s of double talk
// (a speech-like far end, its echo 60 ms later at -10 dB through a short decay, and a near talker
// of its own over it, in pink noise) at 16 and 48 kHz, driven as the conference drives a handle:
// Create, Init 1/1/R/R/R, ids 102 = 5, 103 = 3, 202 = 3, then 101 and 201 before each
// render-then-capture step.
// (a) the conference's settings (echo canceller, noise suppression policy 3, gain control not
//     applied) against the reference's echo canceller (delay-agnostic, extended filter) and noise
//     suppression (very high);
// (b) every stage (gain control mode 5, howling mode 2) against the reference's echo canceller,
//     noise suppression, adaptive digital gain and voice detection.
// The reference stages run one after another through tools/apm_reference, each a run of its own,
// so its figure pays the library's framing and band split once per stage: the truth for one
// chained reference lies between its echo-canceller run alone and the sum; both ratios are shown.
// A/B alternated, medians of thread CPU per round; for ours also the median and 99th percentile
// of the thread CPU of one 10 ms step. Then the heap a handle with every stage takes, the heap
// after 1 and after 10 minutes of processing, and the allocations made per step.
//
// Run: zanfo_bench_voice_module [rounds, 5 by default]

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/SpeechLikeSignal.h"
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "testing/AllocationCounter.h"
#include "tools/apm_reference/ReferenceRuns.h"

namespace voice_module_bench_detail {

constexpr int32_t kSeconds = 60;

struct Scenario {
    int32_t rate;
    std::vector<int16_t> far;
    std::vector<int16_t> near;
};

Scenario MakeScenario(int32_t rate) {
    Scenario s{rate, benchsupport::SpeechLikeSignal(rate, kSeconds), {}};
    // The near talker: the same kind of voice 2.7 s out of step, 6 dB lower.
    const size_t n = s.far.size();
    const size_t shift = static_cast<size_t>(rate) * 27 / 10;
    const size_t delay = static_cast<size_t>(rate) * 60 / 1000;
    const size_t tail = static_cast<size_t>(rate) * 5 / 1000;
    s.near.resize(n);
    for (size_t i = 0; i < n; ++i) {
        double echo = 0.0;
        for (size_t k = 0; k < 3; ++k) {
            const size_t at = i >= delay + k * tail ? i - delay - k * tail : n;
            if (at < n) echo += s.far[at] * 0.316 * std::pow(0.5, static_cast<double>(k));
        }
        const double talker = 0.5 * s.far[(i + shift) % n];
        s.near[i] = benchsupport::SaturateS16(echo + talker);
    }
    return s;
}

enum class Setup { kConference, kEveryStage };

template <typename T>
void Set(zanfo_apm::ZanfoAPHandle* h, int32_t id, T value) {
    zanfo_apm::ZanfoAP_SetConfig(h, id, &value);
}

zanfo_apm::ZanfoAPHandlePtr MakeHandle(Setup setup, int32_t rate) {
    using namespace zanfo_apm;
    const uint8_t all = setup == Setup::kEveryStage ? 1 : 0;
    ZanfoAPHandlePtr h(ZanfoAP_Create(all, all, all, all));
    if (!h || ZanfoAP_Init(h.get(), 1, 1, rate, rate, rate) != 0) return nullptr;
    Set<int32_t>(h.get(), 102, 5);
    Set<int32_t>(h.get(), 103, 3);
    Set<int32_t>(h.get(), 202, 3);
    if (setup == Setup::kEveryStage) {
        Set<int16_t>(h.get(), 306, 5);  // gain control mode 5
        Set<int32_t>(h.get(), 403, 2);  // howling mode 2
    }
    return h;
}

// One 10 ms step as the conference makes it: the two switches, the far frame, the near frame.
void ConferenceStep(zanfo_apm::ZanfoAPHandle* h, const Scenario& s, size_t at, size_t frame,
                    int16_t* out) {
    using namespace zanfo_apm;
    Set<uint8_t>(h, 101, 1);
    Set<uint8_t>(h, 201, 1);
    ZanfoAP_ProcessRenderAudio(h, s.far.data() + at, static_cast<int32_t>(frame));
    int32_t written = 0;
    ZanfoAP_ProcessCaptureAudio(h, s.near.data() + at, static_cast<int32_t>(frame), out, &written);
}

struct OursRun {
    double cpu = 0.0;           // thread CPU seconds of all steps
    std::vector<double> steps;  // thread CPU seconds of each step
};

// One pass over the scenario: per 10 ms the switches, the far frame, then the near frame.
OursRun RunOurs(Setup setup, const Scenario& s, bool perStep) {
    using namespace zanfo_apm;
    OursRun run;
    const size_t frame = static_cast<size_t>(s.rate / 100);
    std::vector<int16_t> out(frame + 1);
    if (perStep) run.steps.reserve(s.near.size() / frame);
    const double start = benchsupport::ThreadCpuSeconds();
    ZanfoAPHandlePtr h = MakeHandle(setup, s.rate);
    if (!h) {
        std::fprintf(stderr, "ours: the handle could not be set up\n");
        std::exit(1);
    }
    for (size_t at = 0; at + frame <= s.near.size(); at += frame) {
        const double stepStart = perStep ? benchsupport::ThreadCpuSeconds() : 0.0;
        ConferenceStep(h.get(), s, at, frame, out.data());
        if (perStep) run.steps.push_back(benchsupport::ThreadCpuSeconds() - stepStart);
    }
    h.reset();
    run.cpu = benchsupport::ThreadCpuSeconds() - start;
    return run;
}

struct ReferenceRun {
    double total = 0.0;  // all stages
    double aec = 0.0;    // the echo canceller's run alone
};

ReferenceRun RunReference(Setup setup, const Scenario& s) {
    namespace ref = zanfo_apm_reference;
    const ref::MonoWav far{s.rate, s.far};
    const ref::MonoWav near{s.rate, s.near};
    ReferenceRun run;
    auto timed = [](auto&& work) {
        const double start = benchsupport::ThreadCpuSeconds();
        const ref::RunResult result = work();
        const double cpu = benchsupport::ThreadCpuSeconds() - start;
        if (!result.error.empty()) std::fprintf(stderr, "reference: %s\n", result.error.c_str());
        return cpu;
    };
    ref::AecSettings aec;
    aec.delay_agnostic = true;
    aec.extended_filter = true;
    ref::NsSettings ns;
    ns.level = 3;
    run.aec = timed([&] { return ref::RunAec(far, near, aec); });
    run.total = run.aec + timed([&] { return ref::RunNs(near, ns); });
    if (setup == Setup::kEveryStage) {
        ref::AgcSettings agc;
        run.total += timed([&] { return ref::RunAgc(near, agc); });
        run.total += timed([&] { return ref::RunVad(near, ref::VadSettings{}); });
    }
    return run;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[at];
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

void Quiet(const char*, int) {}

// Heap a handle with every stage takes, heap growth between minute 1 and minute 10 of
// processing, and the allocations of the steps after the first minute.
void HeapFigures(const Scenario& s) {
    using namespace zanfo_apm;
    const size_t before = HeapInUse();
    ZanfoAPHandlePtr h = MakeHandle(Setup::kEveryStage, s.rate);
    const size_t handle = HeapInUse() - before;
    const size_t frame = static_cast<size_t>(s.rate / 100);
    std::vector<int16_t> out(frame + 1);
    size_t k = 0;
    auto steps = [&](size_t count) {
        for (const size_t end = k + count; k < end; ++k) {
            const size_t at = (k * frame) % (s.near.size() - frame + 1);
            ConferenceStep(h.get(), s, at, frame, out.data());
        }
    };
    steps(60 * 100);
    const size_t afterMinute = HeapInUse();
    testkit::AllocationCounter counter;
    steps(9 * 60 * 100);
    const int allocations = counter.Stop();
    const size_t afterTen = HeapInUse();
    std::printf(
        "%5d Hz every stage: handle heap %.2f MiB (record %.2f MiB); heap after 1 min %.2f MiB, "
        "after 10 min %.2f MiB (%+ld bytes); allocations in 9 min of steps: %d\n",
        s.rate, handle / 1048576.0, sizeof(ZanfoAPHandle) / 1048576.0, afterMinute / 1048576.0,
        afterTen / 1048576.0, static_cast<long>(afterTen) - static_cast<long>(afterMinute),
        allocations);
}

}  // namespace voice_module_bench_detail

int main(int argc, char** argv) {
    using namespace voice_module_bench_detail;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(5);
    std::printf(
        "voice-processing module, %d s of double talk, %d rounds A/B alternated, medians of "
        "thread CPU\n",
        kSeconds, rounds);
    for (int32_t rate : {16000, 48000}) {
        const Scenario s = MakeScenario(rate);
        for (Setup setup : {Setup::kConference, Setup::kEveryStage}) {
            std::vector<double> ours, total, aec;
            std::vector<double> steps;
            int round = 0;
            benchsupport::RunAlternated(
                rounds,
                [&] {
                    OursRun run = RunOurs(setup, s, round++ == 0);
                    ours.push_back(run.cpu);
                    if (!run.steps.empty()) steps = std::move(run.steps);
                },
                [&] {
                    const ReferenceRun run = RunReference(setup, s);
                    total.push_back(run.total);
                    aec.push_back(run.aec);
                });
            const double a = benchsupport::Median(ours);
            const double b = benchsupport::Median(total);
            const double c = benchsupport::Median(aec);
            const double frames = kSeconds * 100.0;
            std::printf(
                "%5d Hz %-12s ours %6.1f us/10ms (median step %6.1f, p99 %6.1f; %6.1fx real "
                "time)  reference %6.1f us/10ms (%6.1fx real time; echo canceller alone %6.1f)  "
                "ratio %.2f (%.2f against the echo canceller alone)\n",
                rate, setup == Setup::kConference ? "conference" : "every stage", a / frames * 1e6,
                benchsupport::Median(steps) * 1e6, Percentile(steps, 0.99) * 1e6, kSeconds / a,
                b / frames * 1e6, kSeconds / b, c / frames * 1e6, a / b, a / c);
        }
        HeapFigures(s);
    }
    return 0;
}
