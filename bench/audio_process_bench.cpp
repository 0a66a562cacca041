// The audio process plugin over the audio pool against ffmpeg on the same job: 8 stereo 44.1 kHz
// WAV files (60 s of tones and noise made by ffmpeg) mixed to 48 kHz stereo, unity volume, no
// effects, into a sink that reports what it received as the reference time (as an exporting muxer
// does); and in the same run libavfilter's amix=inputs=8:normalize=0,aresample=48000 over the same
// files read by libavformat and libavcodec, in this process on one thread (what
// `ffmpeg -filter_complex_threads 1 ... -f null -` runs, without the tool's start-up). The two
// alternate over three rounds and each figure is the median of its rounds. The timeline runs
// 120 s (each file twice, one after the other) and the peak RSS is printed at 60 s and at 120 s;
// its rise from 90 s to 120 s, where no track changes, shows how far the peak creeps without one.
// These peaks come from the kernel's per-CPU counters, which may be off by 32 pages a CPU, so a
// second run (a child process, untimed) reads the exact resident size (a page-table walk) after
// every 10 ms record the sink takes, and prints its peak up to 60 s and after (five such runs).
// Prints wall and CPU time per audio second, times real time, the ratio ffmpeg CPU / ours and the
// machine's load.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/AmixReference.h"
#include "bench/AudioBenchSources.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"

namespace {

using benchsupport::CpuSeconds;
using benchsupport::PeakRssKb;
using benchsupport::RunCommand;
using benchsupport::WallSeconds;

using namespace zerivo::nerbo;
constexpr int kSources = benchsupport::kAudioBenchSources;
constexpr int kSeconds = 60;
constexpr int64_t kSec = 1000000;
constexpr int kExactRuns = 5;
constexpr int kRounds = 3;

void Quiet(const char*, size_t) {}

// Exact resident set in kB: smaps_rollup sums the page tables' present pages.
class ExactRss {
  public:
    ExactRss() : fd_(open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC)) {}
    ~ExactRss() {
        if (fd_ >= 0) close(fd_);
    }
    ExactRss(const ExactRss&) = delete;
    ExactRss& operator=(const ExactRss&) = delete;

    long Kb() {
        if (fd_ < 0) return -1;
        const ssize_t n = pread(fd_, buf_, sizeof(buf_) - 1, 0);
        if (n <= 0) return -1;
        buf_[n] = 0;
        const char* rss = std::strstr(buf_, "\nRss:");
        return rss ? std::strtol(rss + 5, nullptr, 10) : -1;
    }

  private:
    int fd_;
    char buf_[4096];
};

// Counts what arrives and reports it to the clock as its reference time.
class CountingSink : public TesqoPlugin {
  public:
    CountingSink(zerivo::MicroCoreHandler* core, std::shared_ptr<Clock> clock)
        : TesqoPlugin(core, 31, "count_sink", "count_sink", 1), clock_(std::move(clock)) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        auto audio = PluginDataCast<AddAudioFrameData>(data);
        if (!audio || !audio->frame()) return -1;
        received_.fetch_add(audio->frame()->GetDuration());
        if (exact_) {
            const long kb = exact_->Kb();
            long& peak = received_.load() <= kSeconds * kSec ? peak60_ : peak120_;
            peak = std::max(peak, kb);
        }
        clock_->NotifyReferenceTime(received_.load());
        return 0;
    }
    int64_t received() const { return received_.load(); }
    // Reads the exact resident size after every record; read the peaks once the run is over.
    void SampleExactRss() { exact_ = std::make_unique<ExactRss>(); }
    long peak60() const { return peak60_; }
    long peak120() const { return std::max(peak60_, peak120_); }

  private:
    std::shared_ptr<Clock> clock_;
    std::atomic<int64_t> received_{0};
    std::unique_ptr<ExactRss> exact_;
    long peak60_ = 0;
    long peak120_ = 0;
};

struct MixResult {
    bool ok = false;
    double seconds = 0;
    double wall = 0;
    double cpu = 0;
    double cpu60 = 0;
    long rss60 = 0;
    long rss90 = 0;
    long rss120 = 0;
    long exact60 = 0;
    long exact120 = 0;
};

// Mixes the files for 120 s (each twice, one after the other) into the counting sink.
MixResult RunMix(const std::vector<std::string>& files, bool exactRss) {
    MixResult r;
    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    auto clock = std::make_shared<Clock>();
    auto poolClock = std::make_shared<Clock>();
    auto pool = std::make_shared<AudioPoolPlugin>(core.get(), 17);
    auto process = std::make_shared<AudioProcessPlugin>(core.get());
    auto sink = std::make_shared<CountingSink>(core.get(), clock);
    if (exactRss) sink->SampleExactRss();
    sink->CommonInit();
    process->CommonInit();
    pool->CommonInit();
    process->SetClock(clock);
    pool->SetClock(poolClock);
    clock->SubscribePlayedTimeNotify(poolClock);
    core->LinkSourceDest(pool, process, nullptr);
    core->LinkSourceDest(process, sink, nullptr);

    FileStreamList list;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kSources; ++i) {
            FileStreamTrack t;
            const int64_t start = round * kSeconds * kSec;
            t.Setup(files[i], 1 + i + round * kSources, start, start + kSeconds * kSec, 0,
                    kSeconds * kSec, 0);
            t.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, start,
                                           start + kSeconds * kSec, 0, kSeconds * kSec);
            list.mStreamList.push_back(t);
        }
    }
    MediaPoolInitReq req;
    req.streams = list;
    if (pool->Init(req) != 0 || PluginHelper::Prepare(pool, true) != 0) {
        std::fprintf(stderr, "pool init failed\n");
        return r;
    }
    PluginHelper::Play(pool, true);
    process->Init(1);
    process->SetControlCmd(15, 48000);
    process->SetFileStreamList(list);
    PluginHelper::Prepare(process, true);

    const double wall0 = WallSeconds();
    const double cpu0 = CpuSeconds();
    PluginHelper::Play(process, true);
    int64_t last = -1;
    auto idleSince = std::chrono::steady_clock::now();
    while (sink->received() < 2 * kSeconds * kSec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t now = sink->received();
        if (r.rss60 == 0 && now >= kSeconds * kSec) {
            r.rss60 = PeakRssKb();
            r.cpu60 = CpuSeconds() - cpu0;
        }
        if (r.rss90 == 0 && now >= (kSeconds + kSeconds / 2) * kSec) r.rss90 = PeakRssKb();
        if (now != last) {
            last = now;
            idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(5)) {
            std::fprintf(stderr, "stalled at %lld us\n", static_cast<long long>(now));
            break;
        }
    }
    r.wall = WallSeconds() - wall0;
    r.cpu = CpuSeconds() - cpu0;
    r.rss120 = PeakRssKb();
    r.seconds = sink->received() / 1e6;

    PluginHelper::Stop(process, true);
    process->UnInit();
    PluginHelper::Stop(pool, true);
    pool->UnInit();
    r.exact60 = sink->peak60();
    r.exact120 = sink->peak120();
    pool->CommonUninit();
    process->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
    r.ok = r.seconds >= 2 * kSeconds;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    AudioLogSetOutput(&Quiet);
    if (argc == 2 + kSources && std::strcmp(argv[1], "--exact-rss") == 0) {
        const MixResult r = RunMix(std::vector<std::string>(argv + 2, argv + argc), true);
        std::printf("%ld %ld\n", r.exact60, r.exact120);
        return r.ok ? 0 : 1;
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("audio_process_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> files =
        benchsupport::MakeAudioBenchSources(dir, kSeconds, {"-c:a", "pcm_s16le"}, ".wav");
    if (files.empty()) return 1;

    // The exact-RSS runs first, each in a child of its own, so that no run sees another's heap.
    std::string command =
        "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' --exact-rss";
    for (const auto& f : files) command += " '" + f + "'";
    std::vector<double> exact60;
    std::vector<double> exactRise;
    std::string exactRuns;
    for (int run = 0; run < kExactRuns; ++run) {
        long at60 = -1;
        long at120 = -1;
        if (std::sscanf(RunCommand(command).c_str(), "%ld %ld", &at60, &at120) != 2) {
            std::fprintf(stderr, "exact-RSS run failed\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        exact60.push_back(static_cast<double>(at60));
        exactRise.push_back(static_cast<double>(at120 - at60));
        exactRuns += " " + std::to_string(at60) + " -> " + std::to_string(at120) + ";";
    }

    // Ours and the reference alternate; the run of the median CPU time is reported.
    std::vector<MixResult> ours;
    std::vector<double> ffmpegs;
    const auto reference = [&] {
        benchsupport::AmixReference amix;
        const double cpu0 = CpuSeconds();
        const int64_t mixed = amix.MixFiles(files);
        ffmpegs.push_back(mixed < 0 ? -1.0 : CpuSeconds() - cpu0);
    };
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 1) reference();
        ours.push_back(RunMix(files, false));
        if (round % 2 == 0) reference();
    }
    std::filesystem::remove_all(dir);
    // The process's peaks from the first run, which no other run came before.
    const MixResult first = ours.front();
    std::sort(ours.begin(), ours.end(),
              [](const MixResult& a, const MixResult& b) { return a.cpu < b.cpu; });
    const MixResult r = ours[ours.size() / 2];
    for (const MixResult& each : ours) {
        if (!each.ok) return 1;
    }
    const double ffmpeg =
        *std::min_element(ffmpegs.begin(), ffmpegs.end()) < 0 ? -1 : benchsupport::Median(ffmpegs);

    std::printf(
        "mixed %.1f s of audio: %.1f ms wall, %.1f ms CPU per audio second, %.0fx real "
        "time (first 60 s: %.1f ms CPU per second)\n",
        r.seconds, 1000 * r.wall / r.seconds, 1000 * r.cpu / r.seconds, r.seconds / r.wall,
        1000 * r.cpu60 / kSeconds);
    std::printf(
        "peak RSS (exact, every 10 ms), kB at 60 s -> at 120 s:%s median %.0f kB at 60 s, "
        "median rise %.0f kB (target: no rise)\n",
        exactRuns.c_str(), benchsupport::Median(exact60), benchsupport::Median(exactRise));
    std::printf(
        "peak RSS (kernel counters): %ld kB at 60 s, %ld kB at 120 s; rise from 90 s "
        "(no track change): %ld kB\n",
        first.rss60, first.rss120, first.rss120 - first.rss90);
    if (ffmpeg < 0) {
        std::printf("libavfilter amix run failed\n");
        return 1;
    }
    std::printf(
        "libavfilter amix=inputs=8,aresample=48000 over the files (in process): %.1f ms CPU per "
        "audio second\n",
        1000 * ffmpeg / kSeconds);
    std::printf(
        "ratio ffmpeg CPU / ours per audio second: %.2f (target >= 1.0; >= 100x real time)\n",
        (ffmpeg / kSeconds) / (r.cpu / r.seconds));
    benchsupport::PrintLoad();
    return 0;
}
