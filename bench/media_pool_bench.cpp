// The video pool serving a 10 s 1080p clip (a group of pictures every 2 s) forward 0-4 s,
// backwards 4-8 s and forward 8-10 s at 25 frames a second, requests sent as fast as the answers
// come, against the ffmpeg command-line tool decoding the same clip. Reports frames per second
// and the peak resident memory of each (this process's for the pool, the child's for ffmpeg).
// The clip is made once per run with ffmpeg's lavfi source into a temporary folder.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"

extern char** environ;

namespace {

using zerivo::MicroCoreHandler;

using zerivo::nerbo::FileStreamTrack;
using zerivo::nerbo::TimeEffect;

constexpr int64_t kSec = 1000000;
constexpr int kFrames = 250;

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

// Stands for the render plugin: counts the answers and wakes the sender.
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

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int answers_ = 0;
    int frames_ = 0;
};

FileStreamTrack ClipTrack(const std::string& path) {
    FileStreamTrack track;
    track.Setup(path, 7, 0, 10 * kSec, 0, 10 * kSec, 1);
    track.mTimeEffectList = {
        {0, TimeEffect::kTypePlain, 0, 4 * kSec, 0, 4 * kSec},
        {1, TimeEffect::kTypeReverse, 4 * kSec, 8 * kSec, 4 * kSec, 8 * kSec},
        {2, TimeEffect::kTypePlain, 8 * kSec, 10 * kSec, 8 * kSec, 10 * kSec},
    };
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
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Serves the scenario once; the frames answered with a picture.
int ServeScenario(const std::string& path) {
    auto core = std::make_shared<MicroCoreHandler>();
    auto sink = std::make_shared<RenderSink>(core.get(), 10);
    sink->CommonInit();
    auto pool = std::make_shared<zerivo::nerbo::VideoPoolPlugin>(core.get(), 34);
    pool->CommonInit();
    pool->SetClock(std::make_shared<zerivo::nerbo::Clock>());
    core->LinkSourceDest(pool, sink, nullptr);
    const FileStreamTrack track = ClipTrack(path);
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
    const int frames = sink->frames();
    zerivo::nerbo::PluginHelper::Stop(pool, true);
    pool->UnInit();
    pool->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
    return frames;
}

void BM_VideoPoolForwardReverse1080p(benchmark::State& state) {
    const Clip& clip = TheClip();
    if (!clip.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    double seconds = 0;
    long peak = 0;
    int served = 0;
    for (auto _ : state) {
        ResetPeakRss();
        const auto start = std::chrono::steady_clock::now();
        served = ServeScenario(clip.path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, PeakRssKib());
    }
    if (served != kFrames) state.SkipWithError("not every request was answered with a frame");
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames) * state.iterations() / seconds);
    state.counters["peak_rss_MiB"] = benchmark::Counter(static_cast<double>(peak) / 1024.0);
}
BENCHMARK(BM_VideoPoolForwardReverse1080p)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_FfmpegDecode1080p(benchmark::State& state) {
    const Clip& clip = TheClip();
    if (!clip.ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    double seconds = 0;
    long peak = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {"ffmpeg",  "-nostdin", "-v",   "error", "-i",
                                         clip.path, "-f",       "null", "-"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("ffmpeg did not start");
            return;
        }
        // The child's own high-water mark, sampled while it runs (a spawned child's resource
        // usage would carry the parent's peak from before its exec).
        int status = 0;
        for (;;) {
            const long hwm = PeakRssKib("/proc/" + std::to_string(pid) + "/status");
            if (hwm > 0) peak = std::max(peak, hwm);
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (done < 0) {
                state.SkipWithError("lost the ffmpeg process");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames) * state.iterations() / seconds);
    state.counters["peak_rss_MiB"] = benchmark::Counter(static_cast<double>(peak) / 1024.0);
}
BENCHMARK(BM_FfmpegDecode1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
