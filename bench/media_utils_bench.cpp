// Media utility bench: each of our runs is a child process of the bench, alternated with the
// outside reference doing the same work, for a number of rounds; the bench prints the medians of
// wall time, CPU time and peak RSS (wait4) and their ratios.
// - 20 thumbnails (320x180 RGBA) of a 60 s 1280x720 clip with a key frame every 2 s, against one
//   ffmpeg run seeking 20 inputs (-ss T -i, -frames:v 1, the same scale, rgba).
// - A looping dub of the 60 s video with an 8 s audio file, against ffmpeg -stream_loop -1 with
//   -c copy -shortest; a three-part stitch against the concat demuxer with -c copy.
// - NERBO_I420Scale 1920x1080 -> 960x540 bilinear in this process, against libyuv's I420Scale
//   called directly (alternated batches, medians); swscale's bilinear scale is printed beside.
//
// Run: zanfo_bench_media_utils [rounds, 5 by default] [folder for the inputs and outputs; a fresh
// temporary one by default]. The child modes (--thumbs, --dub, --stitch) are for the bench's use.

#include <libyuv/scale.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "engine/tools/media_utils/I420ScaleApi.h"
#include "engine/tools/media_utils/StitchApi.h"
#include "engine/tools/media_utils/ThumbnailsApi.h"
#include "engine/tools/media_utils/VideoDubApi.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr int kThumbs = 20;
constexpr int kThumbWidth = 320;
constexpr int kThumbHeight = 180;

// The request times: every 3 s from 1.5 s, off the key frames.
std::vector<int64_t> ThumbTimes() {
    std::vector<int64_t> times;
    for (int i = 0; i < kThumbs; ++i) times.push_back(1'500'000 + int64_t(i) * 3'000'000);
    return times;
}

// Waits for the completion; counts the pictures.
class Collector : public zerivo::nerbo::FileThumbnailsCallback {
  public:
    void OnPicError(int32_t, int64_t, int32_t) override {}
    void OnGetPicture(const uint8_t*, int64_t, int32_t, int32_t, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pictures_;
    }
    void OnError(int32_t) override { Finish(); }
    void OnCompleted() override { Finish(); }
    int Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_cv_.wait(lock, [this] { return done_; });
        return pictures_;
    }

  private:
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        done_cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    int pictures_ = 0;
};

int ThumbsChild(const std::string& file) {
    Collector collector;
    const int64_t h = ob_thumbnails_creat();
    if (ob_thumbnails_prepare(h, file.c_str(), &collector) != 0) return 1;
    ob_thumbnails_set_cut_size(h, 0, 0, 0, -1, -1);
    ob_thumbnails_set_dst_size(h, kThumbWidth, kThumbHeight);
    ob_thumbnails_start(h);
    std::vector<int64_t> times = ThumbTimes();
    ob_thumbnails_add_TimeList(h, times.data(), int32_t(times.size()));
    const int pictures = collector.Wait();
    ob_thumbnails_release(h);
    return pictures == kThumbs ? 0 : 1;
}

int DubChild(const std::string& video, const std::string& dub, const std::string& out) {
    const int64_t h = ob_videodub_init();
    ob_videodub_set_video_source(h, video.c_str());
    ob_videodub_set_dub_source(h, dub.c_str(), 0, 8'000'000, true);
    const int32_t rc = ob_videodub_start(h, out.c_str());
    ob_videodub_release(h);
    return rc == 0 ? 0 : 1;
}

int StitchChild(const std::string& out, char** parts, int count) {
    return stitch_video(parts, count, out.c_str(), 0) == 0 ? 0 : 1;
}

void Compare(const char* title, int rounds, const std::vector<std::string>& ours,
             const std::string& theirs, bool rss) {
    std::vector<ChildCost> ourRuns, theirRuns;
    for (int round = 0; round < rounds; ++round) {
        ourRuns.push_back(RunChild(ours));
        theirRuns.push_back(RunChild({"sh", "-c", theirs}));
    }
    const ChildCost o = benchsupport::MedianCost(ourRuns);
    const ChildCost t = benchsupport::MedianCost(theirRuns);
    std::printf("%s, median of %d alternated rounds\n", title, rounds);
    benchsupport::PrintCost("ours", o, "  ");
    benchsupport::PrintCost("ffmpeg", t, "  ");
    if (rss) {
        std::printf("  ratio    rate %.2f x (target >= 1.0)  peak RSS %.2f x (target <= 1.0)\n",
                    t.wall / o.wall, double(o.rssKb) / double(t.rssKb));
    } else {
        std::printf("  ratio    wall %.2f x (target <= 1.0)  cpu %.2f x\n", o.wall / t.wall,
                    o.cpu / t.cpu);
    }
    std::fflush(stdout);
}

// Median seconds per call of `scale` over batches alternated by the caller.
template <typename F>
double TimeBatch(F&& scale, int calls) {
    const double start = benchsupport::WallSeconds();
    for (int i = 0; i < calls; ++i) scale();
    return (benchsupport::WallSeconds() - start) / calls;
}

void ScaleBench(int rounds) {
    const int sw = 1920, sh = 1080, dw = 960, dh = 540;
    std::vector<uint8_t> src(size_t(sw) * sh * 3 / 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 2654435761u) >> 24);
    std::vector<uint8_t> dst(size_t(dw) * dh * 3 / 2);
    const uint8_t* sy = src.data();
    const uint8_t* su = sy + sw * sh;
    const uint8_t* sv = su + sw * sh / 4;
    uint8_t* dy = dst.data();
    uint8_t* du = dy + dw * dh;
    uint8_t* dv = du + dw * dh / 4;
    auto ours = [&] {
        NERBO_I420Scale(sy, sw, su, sw / 2, sv, sw / 2, sw, sh, dy, dw, du, dw / 2, dv, dw / 2, dw,
                        dh, 2);
    };
    auto direct = [&] {
        libyuv::I420Scale(sy, sw, su, sw / 2, sv, sw / 2, sw, sh, dy, dw, du, dw / 2, dv, dw / 2,
                          dw, dh, libyuv::kFilterBilinear);
    };
    SwsContext* sws = sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* const srcPlanes[3] = {sy, su, sv};
    const int srcStrides[3] = {sw, sw / 2, sw / 2};
    uint8_t* const dstPlanes[3] = {dy, du, dv};
    const int dstStrides[3] = {dw, dw / 2, dw / 2};
    auto swscale = [&] { sws_scale(sws, srcPlanes, srcStrides, 0, sh, dstPlanes, dstStrides); };
    const int calls = 400;
    std::vector<double> o, d, s;
    TimeBatch(direct, calls);  // warm-up: caches and the CPU clock
    for (int r = 0; r < rounds * 4; ++r) {
        // Each round swaps which of the two goes first.
        if (r % 2 == 0) {
            o.push_back(TimeBatch(ours, calls));
            d.push_back(TimeBatch(direct, calls));
        } else {
            d.push_back(TimeBatch(direct, calls));
            o.push_back(TimeBatch(ours, calls));
        }
        s.push_back(TimeBatch(swscale, calls / 10));
    }
    sws_freeContext(sws);
    const double mo = benchsupport::Median(o), md = benchsupport::Median(d),
                 ms = benchsupport::Median(s);
    std::printf("NERBO_I420Scale 1920x1080 -> 960x540 bilinear, median of %d batches of %d\n",
                rounds * 4, calls);
    std::printf("  ours     %.3f ms\n  libyuv   %.3f ms\n  swscale  %.3f ms\n", mo * 1e3, md * 1e3,
                ms * 1e3);
    std::printf("  ratio    rate vs libyuv %.2f x (target >= 0.98)  vs swscale %.2f x\n", md / mo,
                ms / mo);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--thumbs") return ThumbsChild(argv[2]);
    if (argc >= 5 && std::string(argv[1]) == "--dub") return DubChild(argv[2], argv[3], argv[4]);
    if (argc >= 4 && std::string(argv[1]) == "--stitch") {
        return StitchChild(argv[2], argv + 3, argc - 3);
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string dir;
    if (argc > 2) {
        dir = argv[2];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "media_utils_bench_XXXXXX");
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string clip = dir + "/clip.mp4", dub = dir + "/dub.m4a";
    const std::string make = "ffmpeg -nostdin -loglevel error -y ";
    bool made = Shell(make +
                      "-f lavfi -i testsrc2=s=1280x720:r=30:d=60 -f lavfi -i sine=d=60 "
                      "-c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac " +
                      Quote(clip)) &&
                Shell(make + "-f lavfi -i sine=f=1000:d=8 -c:a aac " + Quote(dub));
    std::vector<std::string> parts;
    std::string list;
    for (int i = 0; i < 3 && made; ++i) {
        parts.push_back(dir + "/part" + std::to_string(i) + ".mp4");
        made = Shell(make + "-ss " + std::to_string(i * 20) + " -t 20 -i " + Quote(clip) +
                     " -c copy " + Quote(parts.back()));
        list += "file " + Quote(parts.back()) + "\n";
    }
    FILE* f = std::fopen((dir + "/parts.txt").c_str(), "w");
    if (!made || !f) {
        std::fprintf(stderr, "inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    std::fputs(list.c_str(), f);
    std::fclose(f);

    std::string thumbs = make;
    for (int64_t t : ThumbTimes())
        thumbs += "-ss " + std::to_string(t / 1e6) + " -i " + Quote(clip) + " ";
    for (int i = 0; i < kThumbs; ++i) {
        thumbs += "-map " + std::to_string(i) +
                  ":v -frames:v 1 -vf scale=" + std::to_string(kThumbWidth) + ":" +
                  std::to_string(kThumbHeight) + " -pix_fmt rgba -f rawvideo " +
                  Quote(dir + "/ff" + std::to_string(i) + ".rgba") + " ";
    }
    Compare("20 thumbnails 320x180 of a 60 s 1280x720 clip (key frame every 2 s)", rounds,
            {self, "--thumbs", clip}, thumbs, true);
    Compare("looping dub of a 60 s 1280x720 video with 8 s of audio", rounds,
            {self, "--dub", clip, dub, dir + "/ours_dub.mp4"},
            make + "-i " + Quote(clip) + " -stream_loop -1 -i " + Quote(dub) +
                " -map 0:v -map 1:a -c copy -shortest " + Quote(dir + "/ff_dub.mp4"),
            false);
    Compare("three-part stitch (3 x 20 s 1280x720)", rounds,
            {self, "--stitch", dir + "/ours_stitch.mp4", parts[0], parts[1], parts[2]},
            make + "-f concat -safe 0 -i " + Quote(dir + "/parts.txt") + " -c copy " +
                Quote(dir + "/ff_stitch.mp4"),
            false);
    ScaleBench(rounds);
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
