// The measuring half of the signal-processing base, one core, ours and the outside reference
// alternated in the same run, medians, ratios printed as reference cost / our cost (>= 1.0 means
// ours is as cheap).
//
// 1. The rational resampler on 60 s files, both sides child processes reading and writing WAV
//    (ours `zanfo_wav_tool resample`, the library's WAV functions): mode 5 (16 -> 48, 48 -> 16,
//    44.1 -> 48 kHz) against `sox IN OUT rate -q`, mode 0 (16 -> 48, 8 -> 16 kHz) against
//    `sox IN OUT rate -h`, CPU by wait4; mode 0 at 44.1 -> 48 kHz (L = 160) printed without a
//    target.
// 2. Per-frame analysers in this process, on 60 s of 8 kHz speech-like noise: pitch_proc, times
//    real time (target >= 500).
//
// Run: zanfo_bench_dsp_levels [rounds, 5 by default] [work folder; a fresh temporary one by
// default].

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/audio/dsp/PitchEstimation.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Median;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;
using benchsupport::ThreadCpuSeconds;

volatile int g_sink = 0;

// Median costs of ours and theirs, alternated over `rounds`; empty when a run failed.
bool AlternateChildren(int rounds, const std::vector<std::string>& ours,
                       const std::vector<std::string>& theirs, ChildCost* oursMedian,
                       ChildCost* theirsMedian) {
    std::vector<ChildCost> a, b;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(RunChild(ours));
            b.push_back(RunChild(theirs));
        } else {
            b.push_back(RunChild(theirs));
            a.push_back(RunChild(ours));
        }
        if (a.back().cpu < 0 || b.back().cpu < 0) return false;
    }
    *oursMedian = benchsupport::MedianCost(a);
    *theirsMedian = benchsupport::MedianCost(b);
    return true;
}

void ResamplerSection(const std::string& tool, const std::string& dir, int rounds) {
    std::printf(
        "Resampler, 60 s mono files, child processes, CPU by wait4 (ratio = sox / ours):\n");
    struct Case {
        int from, to, mode;
        const char* quality;  // sox's rate option, or null: printed without a target
    };
    const Case cases[] = {
        {16000, 48000, 5, "-q"}, {48000, 16000, 5, "-q"}, {44100, 48000, 5, "-q"},
        {16000, 48000, 0, "-h"}, {8000, 16000, 0, "-h"},  {44100, 48000, 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::string in = dir + "/in" + std::to_string(c.from) + ".wav";
        if (!std::filesystem::exists(in) &&
            !Shell("sox -n -r " + std::to_string(c.from) + " -c 1 -b 16 " + Quote(in) +
                   " synth 60 pinknoise vol 0.3")) {
            std::printf("  cannot make %s with sox\n", in.c_str());
            return;
        }
        const std::vector<std::string> ours = {
            tool, "resample", in, dir + "/ours.wav", std::to_string(c.to), std::to_string(c.mode)};
        const std::vector<std::string> theirs = {"sox",
                                                 in,
                                                 dir + "/sox.wav",
                                                 "rate",
                                                 c.quality ? c.quality : "-h",
                                                 std::to_string(c.to)};
        ChildCost o, t;
        if (!AlternateChildren(rounds, ours, theirs, &o, &t)) {
            std::printf("  %d -> %d mode %d: a run failed\n", c.from, c.to, c.mode);
            return;
        }
        std::printf(
            "  %5d -> %5d mode %d: ours cpu %.3f s (%.0f x real time), sox rate %s cpu "
            "%.3f s, ratio %.2f x%s\n",
            c.from, c.to, c.mode, o.cpu, 60.0 / o.cpu, c.quality ? c.quality : "-h", t.cpu,
            t.cpu / o.cpu, c.quality ? " (target >= 1.0)" : " (no target: L = 160)");
    }
}

// 8 kHz frames of a voiced buzz (harmonics of a slowly gliding pitch) with noise.
std::vector<int16_t> Speechlike(int seconds) {
    std::mt19937 random(8);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> samples(static_cast<size_t>(seconds) * 8000);
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double f0 = 120.0 + 60.0 * std::sin(2 * M_PI * 0.3 * double(i) / 8000.0);
        phase += 2 * M_PI * f0 / 8000.0;
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
        samples[i] =
            static_cast<int16_t>(std::clamp(4000.0 * v + noise(random), -32768.0, 32767.0));
    }
    return samples;
}

void AnalyserSection(int rounds) {
    constexpr int kSeconds = 60;
    const std::vector<int16_t> samples = Speechlike(kSeconds);
    const size_t frames = samples.size() / zanfo_aem::N_FRAMELEN;
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
        zanfo_aem::pitch_memory pitch{};
        zanfo_aem::pitch_reset(&pitch);
        pitch.energy_thr = 30.0f;
        pitch.score_thr = 1.0f;
        zanfo_aem::pitch_cfg(&pitch);
        const double start = ThreadCpuSeconds();
        for (size_t f = 0; f < frames; ++f) {
            g_sink =
                g_sink + zanfo_aem::pitch_proc(&pitch, samples.data() + f * zanfo_aem::N_FRAMELEN,
                                               zanfo_aem::N_FRAMELEN);
        }
        seconds.push_back(ThreadCpuSeconds() - start);
    }
    const double s = Median(seconds);
    std::printf("pitch_proc, 8 kHz: %.1f ms per 60 s, %.0f x real time (target >= 500)\n", s * 1e3,
                kSeconds / s);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = benchsupport::Rounds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    const std::string dir = benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "dsp_levels");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string tool =
        (std::filesystem::path(self).parent_path().parent_path() / "examples" / "zanfo_wav_tool")
            .string();
    benchsupport::PrintLoad();
    if (std::filesystem::exists(tool)) {
        ResamplerSection(tool, dir, rounds);
    } else {
        std::printf("zanfo_wav_tool not built (%s): the resampler section is skipped\n",
                    tool.c_str());
    }
    AnalyserSection(rounds);
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
