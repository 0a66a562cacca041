// The effect stages' bench, pinned to one core: each stage over 60 s of 44.1 kHz mono speech
// (tools/voice_scenarios.py) and music (a sox-made chord), our side `zanfo_audio_fx` in a child
// process alternated with the like sox effect on the same file, CPU by wait4, medians over the
// rounds:
//   reverb:7, schroeder  vs  sox reverb 40 50 85 0 10 0
//   echo (vibrato)       vs  sox flanger 13 10 0 100 2.461
//   phaser               vs  sox phaser
//   eq, eq2              vs  the sox bass/equalizer/treble chain of the voice preset's ten bands
//   vcm:1.8              vs  sox pitch 1018 40 15 8
//   pitch_corrector:1    vs  sox pitch 16 40 15 8
// Printed per stage and input: microseconds per 10 ms block (the child's CPU, and the stage alone
// in this process), times real time and the ratio sox CPU / ours (target >= 1.0). Then each
// stage's record size per channel (voice changer core <= 1.1 MB, the others <= 256 KB).
//
// Run: zanfo_bench_effect_stages [rounds, 5 by default] [work folder; a fresh temporary one by
// default]. zanfo_audio_fx is looked up beside the bench folder (build/examples/).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/AudioEffectBench.h"
#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectStage.h"

namespace {

using audioeffectbench::kBlocks;
using audioeffectbench::kRate;
using audioeffectbench::kSeconds;
using audioeffectbench::ReadMono;
using audioeffectbench::RunQuiet;
using audioeffectbench::SoxPresetChain;
using benchsupport::ChildCost;
using benchsupport::Median;
using benchsupport::ThreadCpuSeconds;

void Quiet(const char*, int) {}

struct Job {
    const char* label;
    const char* stage;  // as zanfo_audio_fx takes it
    std::vector<std::string> sox;
};

std::vector<Job> Jobs() {
    const std::vector<std::string> reverb = {"reverb", "40", "50", "85", "0", "10", "0"};
    return {
        {"reverb:7", "reverb:7", reverb},
        {"schroeder", "schroeder", reverb},
        {"echo (vibrato)", "echo", {"flanger", "13", "10", "0", "100", "2.461"}},
        {"phaser", "phaser", {"phaser"}},
        // The preset's gains, linear, at the FFT equaliser's band centres.
        {"eq (preset)", "eq:0.1,0.1,0.1,0.1,0.316,2,2,0.0316,0.1,0.316", SoxPresetChain()},
        {"eq2", "eq2", SoxPresetChain()},
        {"vcm:1.8", "vcm:1.8", {"pitch", "1018", "40", "15", "8"}},
        {"pitch_corrector:1", "pitch_corrector:1", {"pitch", "16", "40", "15", "8"}},
    };
}

// Median thread CPU seconds per 10 ms block of the stage alone over `samples`.
double InProcess(const Job& job, const std::vector<int16_t>& samples, int rounds) {
    zanfo_aem::EffectStageSettings settings;
    if (zanfo_aem::EffectStageParse(job.stage, &settings) != 0) return -1;
    const int frames = kRate / 100;
    const int blocks = static_cast<int>(samples.size()) / frames;
    std::vector<int16_t> out(static_cast<size_t>(frames));
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
        zanfo_aem::EffectStagePtr stage;
        if (zanfo_aem::EffectStageCreate(settings, kRate, 1, &stage) != 0) return -1;
        const double start = ThreadCpuSeconds();
        for (int b = 0; b < blocks; ++b)
            stage->Process(samples.data() + b * frames, out.data(), frames);
        seconds.push_back((ThreadCpuSeconds() - start) / blocks);
    }
    return Median(seconds);
}

void StageSection(const std::string& tool, const std::string& dir, int rounds) {
    std::printf(
        "Stages over 60 s of 44.1 kHz mono, child processes, CPU by wait4 (ratio = sox cpu / "
        "ours, target >= 1.0):\n");
    for (const char* input : {"speech", "music"}) {
        const std::string in = dir + "/" + input + ".wav";
        const std::vector<int16_t> samples = ReadMono(in);
        for (const Job& job : Jobs()) {
            const std::vector<std::string> ours = {tool, in, dir + "/ours.wav", "--stage",
                                                   job.stage};
            std::vector<std::string> theirs = {"sox", "-V1", in, dir + "/sox.wav"};
            theirs.insert(theirs.end(), job.sox.begin(), job.sox.end());
            std::vector<ChildCost> a, b;
            for (int r = 0; r < rounds; ++r) {
                if (r % 2 == 0) {
                    a.push_back(RunQuiet(ours));
                    b.push_back(RunQuiet(theirs));
                } else {
                    b.push_back(RunQuiet(theirs));
                    a.push_back(RunQuiet(ours));
                }
                if (a.back().cpu < 0 || b.back().cpu < 0) {
                    std::printf("  %s on %s: a child failed\n", job.label, input);
                    return;
                }
            }
            const ChildCost o = benchsupport::MedianCost(a), t = benchsupport::MedianCost(b);
            const double alone = InProcess(job, samples, rounds);
            std::printf(
                "  %-6s %-18s ours %6.2f us/block (stage alone %6.2f)  %6.0f x real time  "
                "sox %6.2f us/block  ratio %5.2f x\n",
                input, job.label, o.cpu * 1e6 / kBlocks, alone * 1e6, kSeconds / o.cpu,
                t.cpu * 1e6 / kBlocks, t.cpu / o.cpu);
        }
    }
}

void SizeSection() {
    std::printf(
        "Record bytes per channel at 44.1 kHz (target: vcm <= 1.1 MB, others <= 256 KB):\n");
    for (const Job& job : Jobs()) {
        zanfo_aem::EffectStageSettings settings;
        zanfo_aem::EffectStagePtr stage;
        if (zanfo_aem::EffectStageParse(job.stage, &settings) != 0 ||
            zanfo_aem::EffectStageCreate(settings, kRate, 1, &stage) != 0)
            continue;
        const size_t bytes = stage->Footprint();
        const size_t limit = std::string(job.stage).rfind("vcm", 0) == 0 ? 1100000 : 256 * 1024;
        std::printf("  %-18s %8zu bytes  %s\n", job.label, bytes,
                    bytes <= limit ? "within" : "OVER the limit");
    }
}

}  // namespace

int main(int argc, char** argv) {
    zanfo_aem::aem_log_sink = Quiet;
    const int rounds = benchsupport::Rounds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    const auto setup = audioeffectbench::PrepareBench(argc, argv, "effect_stages");
    if (!setup) return 1;
    const std::string& dir = setup->dir;
    const std::string& tool = setup->tool;
    StageSection(tool, dir, rounds);
    SizeSection();
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
