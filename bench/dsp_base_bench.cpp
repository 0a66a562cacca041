// The signal-processing base's bench, one core, ours and the outside reference alternated in the
// same run, medians, ratios printed as reference cost / our cost (>= 1.0 means ours is as fast).
//
// 1. FFTs per size: the real transform `rdft` (8..512) and the Hartley real FFT (4..4096) against
//    kissfft's kiss_fftr on the same input, in this process.
// 2. Biquad_Process (peaking, 1 kHz, Q 1, +6 dB) over 60 s of 44.1 kHz mono noise read and written
//    as WAV through the PCM file functions, in a child process, against
//    `sox IN OUT equalizer 1000 1q 6`; DownsampleBy2 of 60 s at 16 kHz against
//    `sox IN OUT rate -q 8000`. CPU from wait4; our times real time printed.
// 3. The three-band bank at 48 kHz (analysis and synthesis of 480-sample frames): times real time.
// 4. `zanfo_wav_tool cut` and `split` of a 10-minute stereo WAV against sox `trim`: wall and
//    peak RSS (GNU time).
//
// Run: zanfo_bench_dsp_base [rounds, 5 by default] [work folder; a fresh temporary one by
// default]. The child modes (--biquad, --down) are for the bench's own use.

#include <kiss_fftr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/audio/dsp/Biquad.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/HartleyFft.h"
#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/dsp/WavFile.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Median;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;
using benchsupport::ThreadCpuSeconds;

// Keeps a result alive so that the timed loops are not optimised away.
volatile float g_sink = 0;

// The fixed seed makes the samples repeat from run to run, so rounds differ only in timing. The
// range of plus or minus 16000 is about half of 16-bit full scale, held in floats.
std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-16000.0f, 16000.0f);
    std::vector<float> values(n);
    for (float& v : values) v = uniform(random);
    return values;
}

// Thread CPU seconds of `iterations` calls of `run`.
template <typename Run>
double TimeLoop(int iterations, Run&& run) {
    // The clock is read only outside the loop, so its own cost is spread over all iterations.
    // Whatever `run` does besides the transform, such as refilling a buffer, counts as well.
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < iterations; ++i) run();
    return ThreadCpuSeconds() - start;
}

// Median seconds per call of ours and of the reference, alternated over `rounds`.
template <typename Ours, typename Theirs>
std::pair<double, double> Alternate(int rounds, int iterations, Ours&& ours, Theirs&& theirs) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        // The order flips every round, so a drift in machine state does not always fall on the
        // same side. With 5 rounds ours goes first in rounds 0, 2 and 4.
        if (r % 2 == 0) {
            a.push_back(TimeLoop(iterations, ours) / iterations);
            b.push_back(TimeLoop(iterations, theirs) / iterations);
        } else {
            b.push_back(TimeLoop(iterations, theirs) / iterations);
            a.push_back(TimeLoop(iterations, ours) / iterations);
        }
    }
    // Each median is taken on its own, so the two values may come from different rounds.
    return {Median(a), Median(b)};
}

// Owns one forward kissfft plan and its output buffer, both made before timing starts. A real
// transform of n samples yields n / 2 + 1 bins, so n = 8 needs 5. Copying is deleted because two
// objects holding the same plan would both free it.
struct KissFftr {
    explicit KissFftr(int n) : cfg(kiss_fftr_alloc(n, 0, nullptr, nullptr)), out(n / 2 + 1) {}
    ~KissFftr() { kiss_fftr_free(cfg); }
    KissFftr(const KissFftr&) = delete;
    KissFftr& operator=(const KissFftr&) = delete;
    void Run(const float* in) {
        kiss_fftr(cfg, in, out.data());
        // Reading one bin into the volatile sink makes the result count as used. Bin 1 exists at
        // every size here, as the smallest, n = 4, has 3 bins.
        g_sink = g_sink + out[1].r;
    }
    kiss_fftr_cfg cfg;
    std::vector<kiss_fft_cpx> out;
};

// Times both of our transforms against kissfft on identical noise. Tables, plans and buffers are
// built once per size, outside the timed lambdas, so only the per-call work is compared.
void FftSection(int rounds) {
    std::printf("FFTs, per transform (ratio = kiss_fftr time / ours, target >= 1.0):\n");
    for (int n = 8; n <= 512; n *= 2) {
        const std::vector<float> input = Noise(size_t(n), uint32_t(n));
        zanfo_apm::FftTable table{};
        zanfo_apm::rdft_table_init(&table, n);
        std::vector<float> work(static_cast<size_t>(n));
        KissFftr kiss(n);
        // Dividing by n keeps the number of samples processed about equal across sizes: 500000
        // calls at n = 8 and 7812 at n = 512.
        const int iterations = std::max(2000, 4000000 / n);
        const auto [ours, theirs] = Alternate(
            rounds, iterations,
            [&] {
                // The transform works in place, so the input has to be restored before each call.
                // Without the copy each iteration would transform the previous result. The copy is
                // timed as part of our cost, while kissfft reads the input directly and writes
                // elsewhere.
                std::memcpy(work.data(), input.data(), sizeof(float) * size_t(n));
                zanfo_apm::rdft(size_t(n), 1, work.data(), table.ip, table.w);
                g_sink = g_sink + work[1];
            },
            [&] { kiss.Run(input.data()); });
        std::printf("  rdft        n=%4d  ours %8.1f ns  kiss_fftr %8.1f ns  ratio %.2f x\n", n,
                    ours * 1e9, theirs * 1e9, theirs / ours);
    }
    for (int n = 4; n <= 4096; n *= 2) {
        const std::vector<float> input = Noise(size_t(n), uint32_t(n) + 7);
        std::vector<float> work(static_cast<size_t>(n));
        KissFftr kiss(n);
        // Here the lower bound matters at the largest size: 4000000 / 4096 gives 976, which is
        // raised to 1000.
        const int iterations = std::max(1000, 4000000 / n);
        const auto [ours, theirs] = Alternate(
            rounds, iterations,
            [&] {
                std::memcpy(work.data(), input.data(), sizeof(float) * size_t(n));
                zanfo_aem::fht_realfft(n, work.data());
                g_sink = g_sink + work[1];
            },
            [&] { kiss.Run(input.data()); });
        std::printf("  fht_realfft n=%4d  ours %8.1f ns  kiss_fftr %8.1f ns  ratio %.2f x\n", n,
                    ours * 1e9, theirs * 1e9, theirs / ours);
    }
}

// Child: IN.wav through Biquad_Process (peaking 1 kHz, Q 1, +6 dB) in 10 ms blocks to OUT.wav.
int BiquadChild(const char* in, const char* out) {
    int channels = 0, rate = 0, bits = 0;
    if (zanfo_aem::freadwavhead(&channels, &rate, &bits, in) <= 0 || bits != 16) return 1;
    // These settings have to match the `equalizer 1000 1q 6` arguments given to sox in
    // FileSection, or the two sides would no longer do the same job.
    zanfo_aem::BiquadPtr biquad(zanfo_aem::Biquad_Create(rate, channels, 2, 1000, 1.0f, 6.0f));
    if (!biquad) return 1;
    const int frames = rate / 100;
    std::vector<int16_t> block(static_cast<size_t>(frames * channels));
    int done = 0;
    // The loop stops at the first read that does not fill a block, so a shorter tail is not
    // processed. At 44.1 kHz a block is 441 frames, and a 60 s file divides into exactly 6000 of
    // them.
    while (zanfo_aem::freadwav_dg(block.data(), 2, frames * channels, in) == frames * channels) {
        // Filters in place, with the same buffer as input and output. `done` comes back in frames,
        // hence the multiplication by the channel count before writing samples.
        zanfo_aem::Biquad_Process(biquad.get(), block.data(), frames, block.data(), &done);
        zanfo_aem::fwritewavpcm(block.data(), done * channels, out);
    }
    // Channel count and rate reach the output only here, after the last samples, so this call has
    // to follow the loop.
    zanfo_aem::fclosewav(channels, rate, out);
    zanfo_aem::fcloseall_dg();
    return 0;
}

// Child: IN.wav (mono) halved by DownsampleBy2 in 10 ms blocks to OUT.wav.
int DownChild(const char* in, const char* out) {
    int channels = 0, rate = 0, bits = 0;
    // Only mono is accepted, because the single filter state below would otherwise run across
    // interleaved channels.
    if (zanfo_aem::freadwavhead(&channels, &rate, &bits, in) <= 0 || bits != 16 || channels != 1) {
        return 1;
    }
    const int frames = rate / 100;
    std::vector<int16_t> block(static_cast<size_t>(frames)), half(static_cast<size_t>(frames / 2));
    // The state starts at zero and lives outside the loop, so the filter continues across block
    // borders. Clearing it per block would put a break every 10 ms.
    int32_t state[8] = {};
    while (zanfo_aem::freadwav_dg(block.data(), 2, frames, in) == frames) {
        zanfo_apm::DownsampleBy2(block.data(), size_t(frames), half.data(), state);
        zanfo_aem::fwritewavpcm(half.data(), frames / 2, out);
    }
    // The output carries half the input rate, matching the halved sample count: 160 samples in and
    // 80 out per block turn 16 kHz into 8 kHz.
    zanfo_aem::fclosewav(1, rate / 2, out);
    zanfo_aem::fcloseall_dg();
    return 0;
}

// Both quotients grow as our cost falls. For example, 0.05 s of CPU for 60 s of audio prints 1200
// x real time.
void PrintCpuPair(const char* name, const ChildCost& ours, const ChildCost& theirs,
                  double audioSeconds) {
    std::printf(
        "  %-14s ours cpu %.3f s (%.0f x real time)  sox cpu %.3f s  ratio %.2f x "
        "(sox / ours, target >= 1.0)\n",
        name, ours.cpu, audioSeconds / ours.cpu, theirs.cpu, theirs.cpu / ours.cpu);
}

// Runs this same binary again in a child mode against sox, so that process start and WAV reading
// and writing are charged to both sides.
void FileSection(const std::string& self, const std::string& dir, int rounds) {
    const std::string music = dir + "/noise44k.wav", tone = dir + "/tone16k.wav";
    if (!Shell("sox -n -r 44100 -c 1 -b 16 " + Quote(music) + " synth 60 whitenoise vol 0.3") ||
        !Shell("sox -n -r 16000 -c 1 -b 16 " + Quote(tone) + " synth 60 sine 300:3000 vol 0.5")) {
        std::printf("  cannot make the WAV inputs with sox\n");
        return;
    }
    std::printf("Block filters over 60 s WAV files, child processes, CPU by wait4:\n");
    // Each command is a list with one argument per element, so paths stand here without the Quote
    // that the shell strings above need.
    struct Job {
        const char* name;
        std::vector<std::string> ours, theirs;
    };
    const std::vector<Job> jobs = {
        {"Biquad_Process",
         {self, "--biquad", music, dir + "/eq_ours.wav"},
         {"sox", music, dir + "/eq_sox.wav", "equalizer", "1000", "1q", "6"}},
        {"DownsampleBy2",
         {self, "--down", tone, dir + "/down_ours.wav"},
         {"sox", tone, dir + "/down_sox.wav", "rate", "-q", "8000"}},
    };
    for (const Job& job : jobs) {
        std::vector<ChildCost> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                ours.push_back(RunChild(job.ours));
                theirs.push_back(RunChild(job.theirs));
            } else {
                theirs.push_back(RunChild(job.theirs));
                ours.push_back(RunChild(job.ours));
            }
            // A negative cost marks a failed run. Leaving at once keeps it out of the medians, and
            // the remaining jobs are skipped too.
            if (ours.back().cpu < 0 || theirs.back().cpu < 0) return;
        }
        PrintCpuPair(job.name, benchsupport::MedianCost(ours), benchsupport::MedianCost(theirs),
                     60.0);
    }
}

void ThreeBandSection(int rounds) {
    constexpr size_t kFrame = 480, kBand = 160;
    constexpr int kFrames = 1000;  // 10 s at 48 kHz
    const std::vector<float> input = Noise(kFrame * kFrames, 48);
    zanfo_apm::ThreeBandBankPtr bank(zanfo_apm::ThreeBandBank_Create(kFrame));
    std::vector<float> bands(3 * kBand), output(kFrame);
    // The three bands are adjacent 160-sample parts of one buffer. Synthesis reads them right
    // after analysis has filled them, so the two calls must keep this order.
    float* split[3] = {bands.data(), bands.data() + kBand, bands.data() + 2 * kBand};
    std::vector<double> seconds;
    for (int r = 0; r < rounds; ++r) {
        const double start = ThreadCpuSeconds();
        for (int f = 0; f < kFrames; ++f) {
            zanfo_apm::ThreeBandBank_Analysis(bank.get(), input.data() + f * kFrame, kFrame, split);
            zanfo_apm::ThreeBandBank_Synthesis(bank.get(), split, kBand, output.data());
        }
        seconds.push_back(ThreadCpuSeconds() - start);
        g_sink = g_sink + output[7];
    }
    // The target of 1000 x real time means at most 10 ms of CPU for the 10 s of audio.
    const double s = Median(seconds);
    std::printf(
        "Three-band bank, 48 kHz, analysis + synthesis: %.1f ms per 10 s, %.0f x real "
        "time (target >= 1000)\n",
        s * 1e3, 10.0 / s);
}

// The input is 600 s of 16-bit stereo at 44.1 kHz, about 106 million bytes, so a tool that held
// the whole file in memory would show it in the peak RSS.
void ToolSection(const std::string& tool, const std::string& dir, int rounds) {
    const std::string input = dir + "/long_stereo.wav";
    if (!Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(input) +
               " synth 600 sine 440 sine 660 vol 0.5")) {
        std::printf("  cannot make the 10-minute WAV with sox\n");
        return;
    }
    // split lists its parts in outfile.txt of the working folder.
    if (chdir(dir.c_str()) != 0) return;
    std::printf("zanfo_wav_tool against sox on a 10-minute stereo WAV (wall, peak RSS):\n");
    struct Job {
        const char* name;
        std::vector<std::string> ours, theirs;
    };
    // For the split, sox's `newfile` and `restart` repeat the 60 s trim into a new file each time,
    // giving ten parts from the 600 s input.
    const std::vector<Job> jobs = {
        {"cut 300 s",
         {tool, "cut", input, "skip", "300", "out", dir + "/cut_ours.wav"},
         {"sox", input, dir + "/cut_sox.wav", "trim", "300", "13"}},
        {"split 60 s",
         {tool, "split", input, "seconds", "60"},
         {"sox", input, dir + "/split_sox.wav", "trim", "0", "60", ":", "newfile", ":", "restart"}},
    };
    for (const Job& job : jobs) {
        std::vector<ChildCost> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                ours.push_back(RunChild(job.ours));
                theirs.push_back(RunChild(job.theirs));
            } else {
                theirs.push_back(RunChild(job.theirs));
                ours.push_back(RunChild(job.ours));
            }
            // Wall time is checked here rather than CPU, since this section reports wall time and
            // memory.
            if (ours.back().wall < 0 || theirs.back().wall < 0) return;
        }
        const ChildCost o = benchsupport::MedianCost(ours), t = benchsupport::MedianCost(theirs);
        std::printf(
            "  %-10s ours wall %.3f s, %.1f MB  sox wall %.3f s, %.1f MB  wall ratio "
            "%.2f x (sox / ours, target >= 1.0)  RSS ratio %.2f x (ours / sox, target "
            "<= 1.0)\n",
            job.name, o.wall, double(o.rssKb) / 1024, t.wall, double(t.rssKb) / 1024,
            t.wall / o.wall, double(o.rssKb) / double(t.rssKb));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Child modes are handled before a folder is made, the load is printed or a section starts, so
    // a child's cost holds nothing but its filter job and process start.
    if (argc >= 4 && std::string(argv[1]) == "--biquad") return BiquadChild(argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--down") return DownChild(argv[2], argv[3]);
    // Text that is not a number parses as 0 and is raised to 1 round.
    const int rounds = benchsupport::Rounds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    const std::string dir = benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "dsp_base");
    if (dir.empty()) return 1;
    // The resolved absolute path lets the binary start itself whatever the working folder. The
    // tool is looked up relative to it: from `build/bench/x` the path becomes
    // `build/examples/zanfo_wav_tool`.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string tool =
        (std::filesystem::path(self).parent_path().parent_path() / "examples" / "zanfo_wav_tool")
            .string();
    benchsupport::PrintLoad();
    FftSection(rounds);
    FileSection(self, dir, rounds);
    ThreeBandSection(rounds);
    if (std::filesystem::exists(tool)) {
        // Kept last because it changes the working folder of the whole process.
        ToolSection(tool, dir, rounds);
    } else {
        std::printf("zanfo_wav_tool not built (%s): cut/split skipped\n", tool.c_str());
    }
    // Only a folder the bench chose itself is deleted; one named as the second argument stays with
    // its files.
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
