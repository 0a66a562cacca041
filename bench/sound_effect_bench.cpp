// The sound-effect handle's bench, pinned to one core, over 60 s of 44.1 kHz mono speech
// (tools/voice_scenarios.py) in 10 ms blocks:
//   per voice preset 0 .. 11 and at tempo +50, -50 and +100 %: SoundEffect_Process in this
//   process, the median and 99th percentile of its thread CPU time per block and the whole run's
//   times real time (target >= 100 x each); then `zanfo_audio_fx --preset N` (or --tempo P) in a
//   child process alternated with the like sox chain on the same WAV file, CPU by wait4, ratio =
//   sox CPU / ours (target >= 1.0):
//     1, 2, 3, 10   sox pitch (SoundTouch's windows: 40 15 8) by the preset's ratio (10: the
//                   corrector's 16 cents and vol 1.2)
//     4             phaser;  5: pitch -498, phaser and a 40 Hz tremolo
//     6, 9          reverb with the preset's values (9: then pitch -498)
//     7             echo 0.5 1 200 0.5;  8: the vibrato as a flanger;  11: the equaliser chain
//     tempo         sox tempo F 40 15 8
//   Memory: the resident growth of one mono handle after every preset has run (target <= 4 MB),
//   and the heap in use after 100 handles are made, run and freed (target: no growth).
// Medians over the rounds; the machine's load is printed first.
//
// Run: zanfo_bench_sound_effect [rounds, 3 by default] [work folder; a fresh temporary one by
// default]. zanfo_audio_fx is looked up beside the bench folder (build/examples/).

#include <malloc.h>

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
#include "engine/audio/effects/SoundEffectInterface.h"

namespace {

using audioeffectbench::kBlocks;
using audioeffectbench::kRate;
using audioeffectbench::kSeconds;
using audioeffectbench::RunQuiet;
using benchsupport::ChildCost;
using benchsupport::Median;
using benchsupport::ThreadCpuSeconds;
using zanfo_aem::SoundEffectPtr;

constexpr int kFrames = kRate / 100;

void Quiet(const char*, int) {}

struct Job {
    std::string label;
    int preset;   // -1: none
    float tempo;  // percent; 0: none
    std::vector<std::string> sox;
};

std::vector<std::string> SoxPitch(const char* cents) {
    return {"pitch", cents, "40", "15", "8"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Job> Jobs() {
    return {
        {"preset 0", 0, 0, {}},
        {"preset 1", 1, 0, SoxPitch("-498")},
        {"preset 2", 2, 0, SoxPitch("600")},
        {"preset 3", 3, 0, SoxPitch("1018")},
        {"preset 4", 4, 0, {"phaser"}},
        {"preset 5", 5, 0, Join(SoxPitch("-498"), {"phaser", "tremolo", "40", "50"})},
        {"preset 6", 6, 0, {"reverb", "40", "50", "85", "0", "10", "0"}},
        {"preset 7", 7, 0, {"echo", "0.5", "1", "200", "0.5"}},
        {"preset 8", 8, 0, {"flanger", "13", "10", "0", "100", "2.461"}},
        {"preset 9", 9, 0, Join({"reverb", "40", "50", "75", "0", "10", "-1"}, SoxPitch("-498"))},
        {"preset 10", 10, 0, Join(SoxPitch("16"), {"vol", "1.2"})},
        {"preset 11", 11, 0, audioeffectbench::SoxPresetChain()},
        {"tempo +50", -1, 50, {"tempo", "1.5", "40", "15", "8"}},
        {"tempo -50", -1, -50, {"tempo", "0.5", "40", "15", "8"}},
        {"tempo +100", -1, 100, {"tempo", "2", "40", "15", "8"}},
    };
}

SoundEffectPtr MakeHandle(const Job& job) {
    SoundEffectPtr h(zanfo_aem::SoundEffect_Create(kRate, 1));
    if (!h) return h;
    if (job.preset >= 0 && zanfo_aem::SoundEffect_SetVoiceChangerPreMode(h.get(), job.preset) != 0)
        h.reset();
    if (h && job.tempo != 0 && zanfo_aem::SoundEffect_SetTempoChange(h.get(), job.tempo) != 0)
        h.reset();
    return h;
}

struct InProcess {
    double median_us = -1, p99_us = -1, realtime = -1;
};

// Every block's thread CPU time over the rounds (a fresh handle each round): its median and
// 99th percentile, and 60 s over the median round's CPU time.
InProcess RunInProcess(const Job& job, const std::vector<int16_t>& samples, int rounds) {
    const int blocks = static_cast<int>(samples.size()) / kFrames;
    std::vector<int16_t> out(2 * kFrames);
    std::vector<double> per_block, per_round;
    for (int r = 0; r < rounds; ++r) {
        SoundEffectPtr h = MakeHandle(job);
        if (!h) return {};
        double total = 0;
        for (int b = 0; b < blocks; ++b) {
            int count = 0;
            const double start = ThreadCpuSeconds();
            zanfo_aem::SoundEffect_Process(h.get(), samples.data() + b * kFrames, kFrames,
                                           out.data(), &count);
            const double spent = ThreadCpuSeconds() - start;
            per_block.push_back(spent);
            total += spent;
        }
        per_round.push_back(total);
    }
    std::sort(per_block.begin(), per_block.end());
    InProcess result;
    result.median_us = per_block[per_block.size() / 2] * 1e6;
    result.p99_us = per_block[per_block.size() * 99 / 100] * 1e6;
    const double seconds = Median(per_round);
    result.realtime = seconds > 0 ? blocks / 100.0 / seconds : -1;
    return result;
}

bool ProcessSection(const std::string& tool, const std::string& dir, int rounds) {
    const std::string in = dir + "/speech.wav";
    const std::vector<int16_t> samples = audioeffectbench::ReadMono(in);
    if (samples.size() < size_t(kBlocks) * kFrames) {
        std::printf("cannot read %s\n", in.c_str());
        return false;
    }
    std::printf(
        "SoundEffect_Process over %d s of 44.1 kHz mono speech, 10 ms blocks, one core (thread "
        "CPU per block; target >= 100 x real time), then zanfo_audio_fx against the like sox "
        "chain in child processes (CPU by wait4; ratio = sox / ours, target >= 1.0):\n",
        kSeconds);
    std::printf("  %-11s %9s %9s %9s   %9s %9s %7s\n", "job", "median us", "p99 us", "x real",
                "ours us", "sox us", "ratio");
    bool met = true;
    for (const Job& job : Jobs()) {
        const InProcess p = RunInProcess(job, samples, rounds);
        std::vector<std::string> ours = {tool, in, dir + "/ours.wav"};
        if (job.preset >= 0) ours.insert(ours.end(), {"--preset", std::to_string(job.preset)});
        if (job.tempo != 0) ours.insert(ours.end(), {"--tempo", std::to_string(int(job.tempo))});
        const std::vector<std::string> theirs = Join({"sox", "-V1", in, dir + "/sox.wav"}, job.sox);
        std::vector<ChildCost> a, b;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                a.push_back(RunQuiet(ours));
                b.push_back(RunQuiet(theirs));
            } else {
                b.push_back(RunQuiet(theirs));
                a.push_back(RunQuiet(ours));
            }
        }
        const ChildCost o = benchsupport::MedianCost(a), t = benchsupport::MedianCost(b);
        const bool children = o.cpu > 0 && t.cpu > 0;
        std::printf("  %-11s %9.2f %9.2f %9.0f   %9.2f %9.2f %7.2f%s\n", job.label.c_str(),
                    p.median_us, p.p99_us, p.realtime, children ? o.cpu * 1e6 / kBlocks : -1.0,
                    children ? t.cpu * 1e6 / kBlocks : -1.0, children ? t.cpu / o.cpu : -1.0,
                    p.realtime >= 100 && children && t.cpu >= o.cpu ? "" : "  (below target)");
        met = met && p.realtime >= 100;
    }
    return met;
}

// Bytes the heap has handed out and not taken back (small blocks and mapped ones).
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Made, set to preset `i` mod 12 with a tempo change, run for 100 ms and freed: `count` handles,
// mono and stereo in turn.
void MakeRunAndFree(int count, const std::vector<int16_t>& samples) {
    std::vector<int16_t> out(4 * kFrames);
    int given = 0;
    std::vector<SoundEffectPtr> handles;
    for (int i = 0; i < count; ++i) {
        const int channels = 1 + i % 2;
        handles.emplace_back(zanfo_aem::SoundEffect_Create(kRate, channels));
        if (!handles.back()) return;
        zanfo_aem::SoundEffect_SetVoiceChangerPreMode(handles.back().get(), i % 12);
        zanfo_aem::SoundEffect_SetTempoChange(handles.back().get(), 20);
        for (int b = 0; b < 10; ++b)
            zanfo_aem::SoundEffect_Process(handles.back().get(),
                                           samples.data() + b * channels * kFrames,
                                           channels * kFrames, out.data(), &given);
    }
}

// Run first, before the heap holds the freed memory of earlier handles.
void MemorySection(const std::vector<int16_t>& samples) {
    std::vector<int16_t> out(2 * kFrames);
    int count = 0;
    const long rss_before = benchsupport::StatusKb("VmRSS");
    const size_t heap_before = HeapInUse();
    {
        SoundEffectPtr h(zanfo_aem::SoundEffect_Create(kRate, 1));
        if (!h) return;
        zanfo_aem::SoundEffect_SetTempoChange(h.get(), -50);
        for (int preset = 0; preset <= 11; ++preset) {
            zanfo_aem::SoundEffect_SetVoiceChangerPreMode(h.get(), preset);
            for (int b = 0; b < 200; ++b)
                zanfo_aem::SoundEffect_Process(h.get(), samples.data() + b * kFrames, kFrames,
                                               out.data(), &count);
        }
        const long rss = benchsupport::StatusKb("VmRSS") - rss_before;
        const double heap = (double(HeapInUse()) - double(heap_before)) / 1048576.0;
        std::printf(
            "One mono handle after every preset (2 s each, tempo -50): %.2f MB resident growth "
            "(target <= 4 MB), %.2f MB of heap%s\n",
            rss / 1024.0, heap, rss <= 4096 ? "" : "  OVER");
    }
    // A first hundred puts in place what is made once per process; two more hundreds follow. A
    // block left behind per handle is at least 32 bytes; the allocator's per-thread cache of freed
    // small blocks moves the in-use count by a few hundred bytes either way.
    MakeRunAndFree(100, samples);
    const size_t heap_between = HeapInUse();
    MakeRunAndFree(100, samples);
    MakeRunAndFree(100, samples);
    const double per_handle = (double(HeapInUse()) - double(heap_between)) / 200.0;
    std::printf(
        "2 x 100 handles (mono and stereo) made, run and freed after a first 100: heap in "
        "use %+.1f bytes per handle (target < 16: nothing left behind)%s\n",
        per_handle, per_handle < 16 ? "" : "  LEAK");
}

}  // namespace

int main(int argc, char** argv) {
    zanfo_aem::aem_log_sink = Quiet;
    const int rounds = benchsupport::Rounds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
    const auto setup = audioeffectbench::PrepareBench(argc, argv, "sound_effect");
    if (!setup) return 1;
    const std::string& dir = setup->dir;
    const std::string& tool = setup->tool;
    MemorySection(audioeffectbench::ReadMono(dir + "/speech.wav"));
    ProcessSection(tool, dir, rounds);
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
