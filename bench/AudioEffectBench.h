#pragma once
// Shared parts of the audio effect benches: 60 s of 44.1 kHz mono speech and music made into a
// work folder, a child process run with its output silenced (CPU by wait4), a mono WAV file read
// whole, the sox chain of the ten-band voice equaliser, the source folder a build folder was
// configured from, and pinning the bench (and so its children) to one core.
// Plain functions for the bench's main thread.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchLoad.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"

namespace audioeffectbench {

inline constexpr int kRate = 44100;
inline constexpr int kSeconds = 60;
inline constexpr int kBlocks = kSeconds * 100;  // 10 ms blocks

// The voice preset's ten bands as sox effects (gains + 0.01 dB; slope 2 of band 8 as Q 1.957).
inline std::vector<std::string> SoxPresetChain() {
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

// "speech.wav" and "music.wav" in `dir`, 60 s each at 44.1 kHz mono (speech by the voice scenario
// tool at `scenarios`, music a sox-made chord); false when they cannot be made.
inline bool MakeInputs(const std::string& dir, const std::string& scenarios) {
    using benchsupport::Quote;
    using benchsupport::Shell;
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
inline benchsupport::ChildCost RunQuiet(const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    const benchsupport::ChildCost cost = benchsupport::RunChild(args);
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

// The samples of a 16-bit mono 44.1 kHz WAV file in whole 10 ms blocks; empty for another file.
inline std::vector<int16_t> ReadMono(const std::string& path) {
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

// The source folder the build folder was configured from (its CMake cache), else its parent.
inline std::filesystem::path SourceFolder(const std::filesystem::path& build) {
    std::ifstream cache(build / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return build.parent_path();
}

// Pins this process, and so its children, to the processor it runs on.
inline void PinToOneCore() {
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) std::printf("pinned to CPU %d\n", cpu);
}

// What both effect benches start from: their folder (argv[2], else a fresh one) holding the speech
// and music inputs, and the zanfo_audio_fx built beside the bench. The load is printed and the
// process pinned to one core. Nullopt (printed) when the folder, the tool or the inputs fail.
struct BenchSetup {
    std::string dir;
    std::string tool;
};

inline std::optional<BenchSetup> PrepareBench(int argc, char** argv, const char* name) {
    BenchSetup setup;
    setup.dir = benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, name);
    std::error_code ec;
    if (setup.dir.empty() || (std::filesystem::create_directories(setup.dir, ec), ec))
        return std::nullopt;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::filesystem::path build = self.parent_path().parent_path();
    setup.tool = (build / "examples" / "zanfo_audio_fx").string();
    const std::string scenarios = (SourceFolder(build) / "tools" / "voice_scenarios.py").string();
    benchsupport::PrintLoad();
    PinToOneCore();
    if (!std::filesystem::exists(setup.tool)) {
        std::printf("zanfo_audio_fx not built (%s)\n", setup.tool.c_str());
        return std::nullopt;
    }
    if (!MakeInputs(setup.dir, scenarios)) {
        std::printf("cannot make the inputs (sox, %s)\n", scenarios.c_str());
        return std::nullopt;
    }
    return setup;
}

}  // namespace audioeffectbench
