// The measuring half of the signal-processing base, one core, ours and the outside reference
// alternated in the same run, medians, ratios printed as reference cost / our cost (>= 1.0 means
// ours is as cheap).
//
// 1. The rational resampler on 60 s files, both sides child processes reading and writing WAV
//    (ours `zanfo_wav_tool resample`, the library's WAV functions): mode 5 (16 -> 48, 48 -> 16,
//    44.1 -> 48 kHz) against `sox IN OUT rate -q`, mode 0 (16 -> 48, 8 -> 16 kHz) against
//    `sox IN OUT rate -h`, CPU by wait4; mode 0 at 44.1 -> 48 kHz (L = 160) printed without a
//    target.
// 2. Envelope and level VAD (envelope_proc + levelvad_proc on 10 ms blocks of a 60 s 16 kHz
//    WAV read through the library's WAV functions, in a child of this bench: --levels IN)
//    against `sox IN -n stats`; the look-ahead limiter on a 60 s 48 kHz file (child --limit IN
//    OUT, threshold 0.5 of full scale) against `ffmpeg -i IN -af alimiter=limit=0.5 OUT`. CPU
//    by wait4, target >= 1.0.
// 3. Per-block analysers in this process: pitch_proc on 60 s of 8 kHz speech-like noise, FA_proc
//    (analysing throughout) and rmdc_proc on 60 s at 16 kHz in 10 ms blocks, times real time
//    (target >= 500).
//
// Run: zanfo_bench_dsp_levels [rounds, 5 by default] [work folder; a fresh temporary one by
// default]. The child modes: zanfo_bench_dsp_levels --levels IN | --limit IN OUT.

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
#include "engine/audio/dsp/BandwidthDetector.h"
#include "engine/audio/dsp/DcRemover.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/LevelVad.h"
#include "engine/audio/dsp/Limiter.h"
#include "engine/audio/dsp/PitchEstimation.h"
#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/dsp/WavFile.h"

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

// Child: the envelope and level VAD over IN in 10 ms blocks (read a second at a time); prints
// the voiced share and the mean envelope at the blocks' ends. 0 on success.
int LevelsChild(const char* in) {
    int channels = 0, rate = 0, bits = 0;
    if (zanfo_aem::freadwavhead(&channels, &rate, &bits, in) < 0 || channels < 1 || channels > 2 ||
        bits != 16 || rate < 100)
        return 1;
    zanfo_apm::Envelope env{};
    env.channel = channels;
    env.samplerate = rate;
    env.releasems = 100.0f;
    zanfo_apm::envelope_reset(&env);
    zanfo_apm::envelope_cfg(&env);
    zanfo_apm::LevelVad vad{};
    vad.channel = channels;
    vad.samplerate = rate;
    zanfo_apm::levelvad_cfg(&vad);
    zanfo_apm::levelvad_reset(&vad);
    const int block = rate / 100 * channels;
    std::vector<int16_t> pcm(static_cast<size_t>(100 * block));
    std::vector<float> envelope(static_cast<size_t>(block));
    long blocks = 0, voiced = 0;
    double ends = 0.0;
    int got = 0;
    while ((got = zanfo_aem::freadwav_dg(pcm.data(), 2, static_cast<int>(pcm.size()), in)) > 0 ||
           (got = zanfo_aem::freadwav_dg(pcm.data(), 2, block, in)) > 0) {
        for (int at = 0; at + block <= got; at += block) {
            zanfo_apm::envelope_proc(&env, pcm.data() + at, block, envelope.data());
            voiced += zanfo_apm::levelvad_proc(&vad, pcm.data() + at, block);
            ends += envelope[static_cast<size_t>(block / channels - 1)];
            ++blocks;
        }
    }
    zanfo_aem::fclose_dg(in);
    std::printf("%ld blocks, %ld voiced, mean envelope %.2f dB\n", blocks, voiced,
                blocks > 0 ? ends / double(blocks) : -150.0);
    return blocks > 0 ? 0 : 1;
}

// Child: IN through one look-ahead limiter per channel (threshold 0.5 of full scale) into OUT.
int LimitChild(const char* in, const char* out) {
    int channels = 0, rate = 0, bits = 0;
    if (zanfo_aem::freadwavhead(&channels, &rate, &bits, in) < 0 || channels < 1 || channels > 2 ||
        bits != 16 || rate < 100)
        return 1;
    zanfo_apm::Limiter limiters[2];
    for (auto& lim : limiters) {
        zanfo_apm::limiter_cfg(&lim);
        lim.threshold = 16384.0f;
        lim.allowdelay = 1;
    }
    const int frames = rate / 100;
    std::vector<int16_t> pcm(static_cast<size_t>(frames * channels));
    std::vector<float> channel(static_cast<size_t>(frames)), limited(pcm.size());
    long written = 0;
    while (zanfo_aem::freadwav_dg(pcm.data(), 2, frames * channels, in) == frames * channels) {
        for (int c = 0; c < channels; ++c) {
            for (int f = 0; f < frames; ++f) channel[f] = pcm[f * channels + c];
            zanfo_apm::limiter_proc(&limiters[c], channel.data(), frames, channel.data());
            for (int f = 0; f < frames; ++f) limited[f * channels + c] = channel[f];
        }
        zanfo_apm::FloatToS16Sat(limited.data(), frames * channels, pcm.data());
        written += zanfo_aem::fwritewavpcm(pcm.data(), frames * channels, out);
    }
    zanfo_aem::fclose_dg(in);
    return written > 0 && zanfo_aem::fclosewav(channels, rate, out) == 0 ? 0 : 1;
}

// A 60 s file made by sox with `synth`, once per work folder; false when sox fails.
bool SoxFile(const std::string& path, int rate, const std::string& synth) {
    return std::filesystem::exists(path) ||
           Shell("sox -R -n -r " + std::to_string(rate) + " -c 1 -b 16 " + Quote(path) +
                 " synth 60 " + synth);
}

void ChildSection(const std::string& self, const std::string& dir, int rounds) {
    std::printf(
        "Levels and limiter, 60 s mono files, child processes, CPU by wait4 "
        "(ratio = reference / ours):\n");
    const std::string speechlike = dir + "/levels16000.wav";
    const std::string loud = dir + "/limit48000.wav";
    if (!SoxFile(speechlike, 16000, "pinknoise vol 0.3 tremolo 3 90") ||
        !SoxFile(loud, 48000, "pinknoise vol 0.9 tremolo 0.7 60")) {
        std::printf("  cannot make the inputs with sox\n");
        return;
    }
    struct Case {
        const char* name;
        std::vector<std::string> ours;
        std::vector<std::string> theirs;
        const char* reference;
    };
    const Case cases[] = {
        {"envelope + levelvad, 16 kHz",
         {self, "--levels", speechlike},
         {"sox", speechlike, "-n", "stats"},
         "sox stats"},
        {"limiter, look-ahead, 48 kHz",
         {self, "--limit", loud, dir + "/ours_limited.wav"},
         {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", loud, "-af", "alimiter=limit=0.5",
          dir + "/ffmpeg_limited.wav"},
         "ffmpeg alimiter"},
    };
    for (const Case& c : cases) {
        ChildCost o, t;
        if (!AlternateChildren(rounds, c.ours, c.theirs, &o, &t)) {
            std::printf("  %s: a run failed\n", c.name);
            continue;
        }
        std::printf(
            "  %-28s ours cpu %.3f s (%.0f x real time), %s cpu %.3f s, ratio %.2f x "
            "(target >= 1.0)\n",
            c.name, o.cpu, 60.0 / o.cpu, c.reference, t.cpu, t.cpu / o.cpu);
    }
}

// 16 kHz noise in syllable-like bursts, lowpassed so that the bands carry a slope.
std::vector<int16_t> Bursts16k(int seconds) {
    std::mt19937 random(16);
    std::normal_distribution<double> noise(0.0, 6000.0);
    std::vector<int16_t> samples(static_cast<size_t>(seconds) * 16000);
    double y = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 4.0 * double(i) / 16000.0);
        y += 0.6 * (noise(random) - y);
        samples[i] = static_cast<int16_t>(std::clamp(envelope * y, -28000.0, 28000.0));
    }
    return samples;
}

// Median thread CPU seconds of `work` over the rounds.
template <typename Work>
double MedianCpu(int rounds, Work&& work) {
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
        const double start = ThreadCpuSeconds();
        work();
        seconds.push_back(ThreadCpuSeconds() - start);
    }
    return Median(seconds);
}

void VoiceBlockSection(int rounds) {
    constexpr int kSeconds = 60;
    constexpr int32_t kBlock = 160;
    const std::vector<int16_t> samples = Bursts16k(kSeconds);
    const size_t blocks = samples.size() / kBlock;
    const double fa = MedianCpu(rounds, [&] {
        zanfo_apm::FA* raw = nullptr;
        if (zanfo_apm::FA_create(&raw) != 0) return;
        const zanfo_apm::FaPtr detector(raw);
        zanfo_apm::FA_init(detector.get(), 1, 16000, 96, 5000, 30000, 0);
        float cutoff = -1.0f;
        for (size_t b = 0; b < blocks; ++b)
            cutoff = zanfo_apm::FA_proc(detector.get(), samples.data() + b * kBlock, kBlock);
        g_sink = g_sink + static_cast<int>(cutoff);
    });
    std::printf(
        "FA_proc, 16 kHz, 10 ms blocks, analysing throughout: %.1f ms per 60 s, %.0f x "
        "real time (target >= 500)\n",
        fa * 1e3, kSeconds / fa);
    std::vector<int16_t> out(kBlock);
    const double dc = MedianCpu(rounds, [&] {
        zanfo_apm::RMDC rm{};
        rm.channel = 1;
        rm.samplerate = 16000;
        zanfo_apm::rmdc_reset(&rm);
        zanfo_apm::rmdc_cfg(&rm);
        for (size_t b = 0; b < blocks; ++b) {
            zanfo_apm::rmdc_proc(&rm, samples.data() + b * kBlock, kBlock, out.data());
            g_sink = g_sink + out[0];
        }
    });
    std::printf(
        "rmdc_proc, 16 kHz, 10 ms blocks: %.2f ms per 60 s, %.0f x real time "
        "(target >= 500)\n",
        dc * 1e3, kSeconds / dc);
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
    if (argc == 3 && std::string(argv[1]) == "--levels") return LevelsChild(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--limit") return LimitChild(argv[2], argv[3]);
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
    ChildSection(self, dir, rounds);
    AnalyserSection(rounds);
    VoiceBlockSection(rounds);
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
