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

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/effects/EffectStage.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Median;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;
using benchsupport::ThreadCpuSeconds;

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kBlocks = kSeconds * 100;

void Quiet(const char*, int) {}

// The voice preset's ten bands as sox effects (gains + 0.01 dB; slope 2 of band 8 as Q 1.957).
std::vector<std::string> SoxPresetChain() {
    struct Band {
        const char* effect;
        const char* f0;
        const char* width;
        double gain_db;
    };
    const Band bands[] = {
        {"bass", "30", "1s", -20},         {"equalizer", "60", "1q", -20},
        {"equalizer", "125", "1q", -20},   {"bass", "250", "1s", -20},
        {"bass", "500", "1s", -10},        {"equalizer", "1000", "1q", 6},
        {"equalizer", "2000", "1q", 6},    {"treble", "3999", "1s", -30},
        {"treble", "7999", "1.957q", -20}, {"treble", "15999", "1s", -10},
    };
    std::vector<std::string> chain;
    for (const Band& b : bands) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "%.2f", b.gain_db + 0.01);
        if (std::string(b.effect) == "equalizer") {
            chain.insert(chain.end(), {b.effect, b.f0, b.width, gain});
        } else {
            chain.insert(chain.end(), {b.effect, gain, b.f0, b.width});
        }
    }
    return chain;
}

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

// Speech and music, 60 s each at 44.1 kHz mono; false when they cannot be made.
bool MakeInputs(const std::string& dir, const std::string& scenarios) {
    const std::string raw = dir + "/speech_raw.wav";
    return Shell("/usr/bin/python3 " + Quote(scenarios) +
                 " speech --rate 44100 --text 1 --copies 4 " + "--gap 0.4 " + Quote(raw) +
                 " >/dev/null") &&
           Shell("sox -V1 " + Quote(raw) + " " + Quote(dir + "/speech.wav") +
                 " repeat 20 trim 0 60") &&
           Shell("sox -V1 -r 44100 -c 3 -n -b 16 " + Quote(dir + "/music.wav") + " synth 60 " +
                 "sawtooth C3 triangle E4 sine G4 remix - tremolo 3 60 vol 0.5");
}

// RunChild with the child's standard output and error on /dev/null.
ChildCost RunQuiet(const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    const ChildCost cost = RunChild(args);
    if (savedOut >= 0) {
        dup2(savedOut, 1);
        close(savedOut);
    }
    if (savedErr >= 0) {
        dup2(savedErr, 2);
        close(savedErr);
    }
    return cost;
}

std::vector<int16_t> ReadMono(const std::string& path) {
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
    if (zanfo_aem::freadwavhead(&channels, &rate, &bits, path.c_str()) <= 0 || channels != 1 ||
        rate != kRate || bits != 16)
        return samples;
    std::vector<int16_t> block(kRate / 100);
    while (zanfo_aem::freadwav_dg(block.data(), 2, kRate / 100, path.c_str()) == kRate / 100)
        samples.insert(samples.end(), block.begin(), block.end());
    zanfo_aem::fcloseall_dg();
    return samples;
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

// The source folder the build folder was configured from (its CMake cache), else its parent.
std::filesystem::path SourceFolder(const std::filesystem::path& build) {
    std::ifstream cache(build / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return build.parent_path();
}

// Pins this process, and so its children, to the processor it runs on.
void PinToOneCore() {
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) std::printf("pinned to CPU %d\n", cpu);
}

}  // namespace

int main(int argc, char** argv) {
    zanfo_aem::aem_log_sink = Quiet;
    const int rounds = benchsupport::Rounds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    const std::string dir =
        benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "effect_stages");
    std::error_code ec;
    if (dir.empty() || (std::filesystem::create_directories(dir, ec), ec)) return 1;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::filesystem::path build = self.parent_path().parent_path();
    const std::string tool = (build / "examples" / "zanfo_audio_fx").string();
    const std::string scenarios = (SourceFolder(build) / "tools" / "voice_scenarios.py").string();
    benchsupport::PrintLoad();
    PinToOneCore();
    if (!std::filesystem::exists(tool)) {
        std::printf("zanfo_audio_fx not built (%s)\n", tool.c_str());
        return 1;
    }
    if (!MakeInputs(dir, scenarios)) {
        std::printf("cannot make the inputs (sox, %s)\n", scenarios.c_str());
        return 1;
    }
    StageSection(tool, dir, rounds);
    SizeSection();
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
