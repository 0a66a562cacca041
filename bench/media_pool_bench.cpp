// The video pool serving a 10 s 1080p clip (a group of pictures every 2 s) at 25 frames a
// second, requests sent as fast as the answers come, in two scenarios: forward only (0-10 s) and
// forward/reverse (forward 0-4 s, backwards 4-8 s, forward 8-10 s). The reference is what the
// ffmpeg tool runs for `-threads 4 -i CLIP -pix_fmt nv12 -f null -`, in this process: libavcodec
// decoding the same clip with the pool decoder's thread count (4) and libswscale converting into
// the pool's output format (nv12), the pictures dropped. Set-up and tear-down are included on
// both sides (the pool's run goes from building the pool to releasing it, the reference's from
// opening the file to closing it); neither pays a process start-up. The three runs alternate
// round by round (the order rotating) and the medians are reported, with the ratios the pool is
// held to, and the machine's load:
//   fwd_vs_ffmpeg      forward-only frames/s over ffmpeg's frames/s            (target >= 1.0)
//   fwdrev_vs_fwd      forward/reverse frames/s over forward-only frames/s     (target >= 0.75)
//   fwd_rss_vs_ffmpeg  forward-only peak RSS over ffmpeg's peak RSS            (target <= 1.5)
//   fwdrev_rss_over_budget_MiB  forward/reverse peak RSS less the pool's byte budget: what the
//                      decoder's own buffers and the process itself take
//   fwdrev_rss_over_fwd_MiB  forward/reverse peak RSS less forward-only's (whose cache holds a
//                      few pictures): what backward play adds, to be held within the budget
//   *_faults_per_frame minor page faults per frame after the first group      (target < 10);
//                      forward/reverse also from frame 150 on, once the cache has held a whole
//                      backward group (the decoder's blocks grow to that size once)
// Peak RSS is this process's high-water mark, reset before each run of either side (after handing
// freed heap back, so that one run's leftovers do not count for the next). The clip is made once
// per run with ffmpeg's lavfi source.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchLoad.h"
#include "bench/DecodeReference.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/decode/pool/MediaPoolBase.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"

namespace {

using zerivo::MicroCoreHandler;

using zerivo::nerbo::FileStreamTrack;
using zerivo::nerbo::TimeEffect;

constexpr int64_t kSec = 1000000;
constexpr int kFrames = 250;
constexpr int kGopFrames = 50;
constexpr int kRounds = 5;
// From here on both scenarios have decoded a whole backward group or more: the cache has reached
// its largest size and the decoder's blocks can all be reused.
constexpr int kSteadyFrom = 150;
constexpr int kDecoderThreads = 4;  // the pool's video decoder configuration

// A scratch folder holding the clip, removed at exit.
struct Clip {
    std::string dir;
    std::string path;
    bool ok = false;
    Clip() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zanfo_pool_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir = pattern;
        path = dir + "/clip1080.mp4";
        const std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=10 -c:v libx264 "
            "-preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p '" +
            path + "'";
        ok = std::system(cmd.c_str()) == 0;
    }
    ~Clip() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const Clip& TheClip() {
    static Clip clip;
    return clip;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Stands for the render plugin: counts the answers, notes the page-fault count when the first
// group has been answered, and wakes the sender.
class RenderSink : public zerivo::nerbo::TesqoPlugin {
  public:
    RenderSink(MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "bench_render", "br", 2) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        auto answer = zerivo::nerbo::PluginDataCast<zerivo::nerbo::RenderVideoFrameData>(data);
        std::lock_guard<std::mutex> lock(mutex_);
        ++answers_;
        if (answer && answer->frame) ++frames_;
        if (answers_ == kGopFrames) faults_after_group_ = MinorFaults();
        if (answers_ == kSteadyFrom) faults_steady_ = MinorFaults();
        cv_.notify_all();
        return 0;
    }
    bool WaitAnswers(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_ >= n; });
    }
    int frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    long faults_after_group() {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_after_group_;
    }
    long faults_steady() {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_steady_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int answers_ = 0;
    int frames_ = 0;
    long faults_after_group_ = 0;
    long faults_steady_ = 0;
};

FileStreamTrack ClipTrack(const std::string& path, bool reverse) {
    FileStreamTrack track;
    track.Setup(path, 7, 0, 10 * kSec, 0, 10 * kSec, 1);
    if (reverse) {
        track.mTimeEffectList = {
            {0, TimeEffect::kTypePlain, 0, 4 * kSec, 0, 4 * kSec},
            {1, TimeEffect::kTypeReverse, 4 * kSec, 8 * kSec, 4 * kSec, 8 * kSec},
            {2, TimeEffect::kTypePlain, 8 * kSec, 10 * kSec, 8 * kSec, 10 * kSec},
        };
    } else {
        track.mTimeEffectList = {{0, TimeEffect::kTypePlain, 0, 10 * kSec, 0, 10 * kSec}};
    }
    return track;
}

// A process's peak resident set (since its last reset), in KiB; 0 when unreadable.
long PeakRssKib(const std::string& status_file = "/proc/self/status") {
    std::ifstream status(status_file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}
void ResetPeakRss() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

struct Sample {
    double fps = 0;
    double rss_mib = 0;
    double faults_per_frame = 0;
    double steady_faults_per_frame = 0;
    bool ok = false;
};

// Serves one scenario from building the pool to releasing it.
Sample ServeScenario(const std::string& path, bool reverse) {
    ResetPeakRss();
    const auto start = std::chrono::steady_clock::now();
    auto core = std::make_shared<MicroCoreHandler>();
    auto sink = std::make_shared<RenderSink>(core.get(), 10);
    sink->CommonInit();
    auto pool = std::make_shared<zerivo::nerbo::VideoPoolPlugin>(core.get(), 34);
    pool->CommonInit();
    pool->SetClock(std::make_shared<zerivo::nerbo::Clock>());
    core->LinkSourceDest(pool, sink, nullptr);
    const FileStreamTrack track = ClipTrack(path, reverse);
    zerivo::nerbo::MediaPoolInitReq req;
    req.streams.mStreamList = {track};
    pool->Init(req);
    zerivo::nerbo::PluginHelper::Prepare(pool, true);
    for (int k = 0; k < kFrames; ++k) {
        const int64_t t = k * 40000LL;
        core->SendMsg(34, std::make_shared<zerivo::nerbo::VideoPoolPluginGetVideoFrameMsg>(
                              7, static_cast<uint32_t>(track.GetTrackPartIndexAt(t)),
                              track.MapToStreamTime(t), t));
        if (!sink->WaitAnswers(k + 1)) break;
    }
    const long faults_end = MinorFaults();
    Sample s;
    s.ok = sink->frames() == kFrames;
    s.faults_per_frame = static_cast<double>(faults_end - sink->faults_after_group()) /
                         static_cast<double>(kFrames - kGopFrames);
    s.steady_faults_per_frame = static_cast<double>(faults_end - sink->faults_steady()) /
                                static_cast<double>(kFrames - kSteadyFrom);
    zerivo::nerbo::PluginHelper::Stop(pool, true);
    pool->UnInit();
    pool->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.fps = kFrames / seconds;
    s.rss_mib = static_cast<double>(PeakRssKib()) / 1024.0;
    return s;
}

// The reference decoding the clip with the pool's thread count into nv12, from opening the file
// to closing it.
Sample RunFfmpeg(const std::string& path) {
    ResetPeakRss();
    Sample s;
    const auto start = std::chrono::steady_clock::now();
    const int frames = benchsupport::DecodeVideoFile(path, kDecoderThreads, AV_PIX_FMT_NV12);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.ok = frames == kFrames;
    s.fps = kFrames / seconds;
    s.rss_mib = static_cast<double>(PeakRssKib()) / 1024.0;
    return s;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::vector<double> fps, rss, faults, steady_faults;
    void Add(const Sample& s) {
        fps.push_back(s.fps);
        rss.push_back(s.rss_mib);
        faults.push_back(s.faults_per_frame);
        steady_faults.push_back(s.steady_faults_per_frame);
    }
};

void BM_VideoPoolAgainstFfmpeg1080p(benchmark::State& state) {
    const Clip& clip = TheClip();
    if (!clip.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    Series ffmpeg, forward, reverse;
    int round = 0;
    for (auto _ : state) {
        // Rotate the order, so that no run always follows the same one.
        for (int slot = 0; slot < 3; ++slot) {
            switch ((slot + round) % 3) {
                case 0: {
                    const Sample s = RunFfmpeg(clip.path);
                    if (!s.ok) state.SkipWithError("the reference decode failed");
                    ffmpeg.Add(s);
                    break;
                }
                case 1: {
                    const Sample s = ServeScenario(clip.path, false);
                    if (!s.ok) state.SkipWithError("forward: a request was answered empty");
                    forward.Add(s);
                    break;
                }
                default: {
                    const Sample s = ServeScenario(clip.path, true);
                    if (!s.ok) state.SkipWithError("forward/reverse: a request was answered empty");
                    reverse.Add(s);
                    break;
                }
            }
        }
        ++round;
    }
    const double budget_mib =
        static_cast<double>(zerivo::nerbo::MediaPoolBase::kDefaultMaxCacheSize) / (1 << 20);
    const double ff_fps = Median(ffmpeg.fps);
    const double fwd_fps = Median(forward.fps);
    const double rev_fps = Median(reverse.fps);
    auto& c = state.counters;
    c["ffmpeg_fps"] = ff_fps;
    c["fwd_fps"] = fwd_fps;
    c["fwdrev_fps"] = rev_fps;
    c["fwd_vs_ffmpeg"] = ff_fps > 0 ? fwd_fps / ff_fps : 0;
    c["fwdrev_vs_fwd"] = fwd_fps > 0 ? rev_fps / fwd_fps : 0;
    c["ffmpeg_rss_MiB"] = Median(ffmpeg.rss);
    c["fwd_rss_MiB"] = Median(forward.rss);
    c["fwdrev_rss_MiB"] = Median(reverse.rss);
    c["fwd_rss_vs_ffmpeg"] = Median(ffmpeg.rss) > 0 ? Median(forward.rss) / Median(ffmpeg.rss) : 0;
    c["fwdrev_rss_over_budget_MiB"] = Median(reverse.rss) - budget_mib;
    c["fwdrev_rss_over_fwd_MiB"] = Median(reverse.rss) - Median(forward.rss);
    c["fwd_faults_per_frame"] = Median(forward.faults);
    c["fwdrev_faults_per_frame"] = Median(reverse.faults);
    c["fwdrev_steady_faults_per_frame"] = Median(reverse.steady_faults);
    std::printf(
        "medians of %zu rounds: ffmpeg %.1f fps, forward %.1f fps (%.2fx ffmpeg), "
        "forward/reverse %.1f fps (%.2fx forward); peak RSS ffmpeg %.1f MiB, forward %.1f MiB "
        "(%.2fx), forward/reverse %.1f MiB (%.1f MiB over forward, budget %.1f MiB); faults per "
        "frame after the first "
        "group: forward %.1f, forward/reverse %.1f (%.1f from frame %d on)\n",
        ffmpeg.fps.size(), ff_fps, fwd_fps, c["fwd_vs_ffmpeg"].value, rev_fps,
        c["fwdrev_vs_fwd"].value, Median(ffmpeg.rss), Median(forward.rss),
        c["fwd_rss_vs_ffmpeg"].value, Median(reverse.rss), c["fwdrev_rss_over_fwd_MiB"].value,
        budget_mib, Median(forward.faults), Median(reverse.faults), Median(reverse.steady_faults),
        kSteadyFrom);
    benchsupport::PrintLoad();
}
BENCHMARK(BM_VideoPoolAgainstFfmpeg1080p)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
