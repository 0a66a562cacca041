// The capture-side detectors, one thread: 60 s of labelled speech at 16 kHz (flite voices with
// 2-4 s gaps in pink noise at 20 dB SNR, tools/voice_scenarios.py labelled, repeated to 60 s),
// A/B alternated, medians of thread CPU per round.
//   vadproc, modes 2 and 3 (the module's pair)   against the reference's voice detection (two
//                                                 10 ms decisions per 20 ms, whole-run cost)
//   awlevel_proc, A-weighted, 10 ms blocks        alone, in percent of real time
//   howling_proc2, work mode 2, 10 ms blocks      before a detection (the detector) and after
//                                                 one (the treatment with its canceller), alone
// Prints microseconds per 20 ms (per 10 ms for the ratio and howling), the share of real time, the
// ratio ours / reference (< 1.0: ours costs less) and the record sizes.
//
// Run: zanfo_bench_voice_detectors [rounds, 5 by default]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/detect/AwLevel.h"
#include "engine/audio/processing/detect/Howling.h"
#include "engine/audio/processing/detect/Vad.h"
#include "engine/audio/processing/detect/VadScore.h"
#include "tools/apm_reference/MonoWav.h"
#include "tools/apm_reference/ReferenceRuns.h"

namespace voice_detectors_bench_detail {

constexpr int32_t kRate = 16000;
constexpr int32_t kSeconds = 60;
constexpr int32_t kFrame = kRate / 50;

// The labelled scenario, repeated to 60 s; empty when it cannot be made.
std::vector<int16_t> MakeSpeech() {
    const std::string wav = "/tmp/zanfo_bench_voice_detectors.wav";
    const std::string command = "/usr/bin/python3 '" ZANFO_SOURCE_DIR
                                "/tools/voice_scenarios.py' labelled --snr-db 20 '" +
                                wav + "' 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    zanfo_apm_reference::MonoWav in;
    const std::string error = zanfo_apm_reference::ReadMonoWav(wav, &in);
    std::remove(wav.c_str());
    if (!error.empty() || in.samples.empty()) return {};
    std::vector<int16_t> out(static_cast<size_t>(kRate) * kSeconds);
    for (size_t i = 0; i < out.size(); ++i) out[i] = in.samples[i % in.samples.size()];
    return out;
}

double RunVad(const std::vector<int16_t>& pcm, int32_t mode, int32_t* voiced) {
    zanfo_apm::VAD* raw = nullptr;
    zanfo_apm::vadcreate(&raw);
    zanfo_apm::VadPtr vad(raw);
    zanfo_apm::vadinit(vad.get(), 1, kRate, mode, 0);
    *voiced = 0;
    const double start = benchsupport::ThreadCpuSeconds();
    for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame)
        *voiced += zanfo_apm::vadproc(vad.get(), pcm.data() + at, kFrame) > 0;
    return benchsupport::ThreadCpuSeconds() - start;
}

double RunReference(const std::vector<int16_t>& pcm, int32_t* voiced) {
    const zanfo_apm_reference::MonoWav in{kRate, pcm};
    const double start = benchsupport::ThreadCpuSeconds();
    const auto result = zanfo_apm_reference::RunVad(in, {});
    const double cpu = benchsupport::ThreadCpuSeconds() - start;
    if (!result.error.empty()) std::fprintf(stderr, "reference: %s\n", result.error.c_str());
    *voiced = 0;
    for (uint8_t d : result.decisions) *voiced += d;
    return cpu;
}

double RunRatio(const std::vector<int16_t>& pcm) {
    auto aw = std::make_unique<zanfo_apm::AwLevel>();
    aw->channel = 1;
    aw->samplerate = kRate;
    aw->windowms = 5000;
    aw->aweight = 1;
    zanfo_apm::awlevel_cfg(aw.get());
    zanfo_apm::awlevel_reset(aw.get());
    const double start = benchsupport::ThreadCpuSeconds();
    for (size_t at = 0; at + kFrame / 2 <= pcm.size(); at += kFrame / 2)
        zanfo_apm::awlevel_proc(aw.get(), pcm.data() + at, kFrame / 2);
    return benchsupport::ThreadCpuSeconds() - start;
}

// Work mode 2 over the speech; `detected` starts in the treatment as after a detection.
double RunHowling(const std::vector<int16_t>& pcm, bool detected) {
    zanfo_apm::HowlingPtr h(zanfo_apm::howling_create());
    if (!h) return 0.0;
    zanfo_apm::howling_reset(h.get());
    h->delaymin = 120;
    h->channel = 1;
    h->samplerate = kRate;
    h->workmode = 2;
    h->alwaysdetect = 0;
    h->sensitivity = 1;
    h->loudfloormode = 1;
    h->bands = 1;
    zanfo_apm::howling_cfg(h.get());
    if (detected) h->memneedhowling = 1;
    const int32_t n = kFrame / 2;
    std::vector<float> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    const double start = benchsupport::ThreadCpuSeconds();
    for (size_t at = 0; at + static_cast<size_t>(n) <= pcm.size(); at += static_cast<size_t>(n)) {
        for (int32_t i = 0; i < n; ++i)
            in[static_cast<size_t>(i)] = pcm[at + static_cast<size_t>(i)];
        zanfo_apm::howling_proc2(h.get(), ins, n, outs);
        zanfo_apm::howling_get_loopdelay(h.get());
    }
    return benchsupport::ThreadCpuSeconds() - start;
}

void Quiet(const char*, int) {}

}  // namespace voice_detectors_bench_detail

int main(int argc, char** argv) {
    using namespace voice_detectors_bench_detail;
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(5);
    const std::vector<int16_t> pcm = MakeSpeech();
    if (pcm.empty()) {
        std::fprintf(stderr, "voice_detectors_bench: the labelled speech could not be made\n");
        return 1;
    }
    std::vector<double> mode2, mode3, reference, ratio, howl_before, howl_after;
    int32_t voiced2 = 0, voiced3 = 0, voiced_ref = 0;
    for (int r = 0; r < rounds; ++r) {
        mode2.push_back(RunVad(pcm, 2, &voiced2));
        reference.push_back(RunReference(pcm, &voiced_ref));
        mode3.push_back(RunVad(pcm, 3, &voiced3));
        ratio.push_back(RunRatio(pcm));
        howl_before.push_back(RunHowling(pcm, false));
        howl_after.push_back(RunHowling(pcm, true));
    }
    const double frames = kSeconds * 50.0;
    const double theirs = benchsupport::Median(reference);
    std::printf(
        "voice detectors, %d s of labelled speech at %d Hz, %d rounds, medians of thread "
        "CPU\n",
        kSeconds, kRate, rounds);
    const struct {
        const char* name;
        double cpu;
        int32_t voiced;
    } rows[] = {{"vadproc mode 2", benchsupport::Median(mode2), voiced2},
                {"vadproc mode 3", benchsupport::Median(mode3), voiced3}};
    for (const auto& row : rows) {
        std::printf(
            "%-16s %6.2f us/20ms (%5.3f %% of real time, %d voiced)  reference %6.2f "
            "us/20ms (%d voiced)  ratio %.2f\n",
            row.name, row.cpu / frames * 1e6, 100.0 * row.cpu / kSeconds, row.voiced,
            theirs / frames * 1e6, voiced_ref, row.cpu / theirs);
    }
    const double aw = benchsupport::Median(ratio);
    std::printf("awlevel_proc     %6.2f us/10ms (%5.3f %% of real time)\n", aw / (2 * frames) * 1e6,
                100.0 * aw / kSeconds);
    const struct {
        const char* name;
        double cpu;
    } howl_rows[] = {{"howling before", benchsupport::Median(howl_before)},
                     {"howling after", benchsupport::Median(howl_after)}};
    for (const auto& row : howl_rows) {
        std::printf("%-16s %6.2f us/10ms (%5.3f %% of real time)\n", row.name,
                    row.cpu / (2 * frames) * 1e6, 100.0 * row.cpu / kSeconds);
    }
    std::printf(
        "records: VAD %zu bytes, VadScore %zu bytes, AwLevel %zu bytes, Howling %zu bytes\n",
        sizeof(zanfo_apm::VAD), sizeof(zanfo_apm::VadScore), sizeof(zanfo_apm::AwLevel),
        sizeof(zanfo_apm::Howling));
    return 0;
}
