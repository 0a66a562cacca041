// Probing a 1080p audio+video MP4 through AVSource::CreateWithFile against the bare libavformat
// open + stream-info probe + close of the same file. Rounds alternate the two sides; medians and
// the ratio reference/ours are printed (1.0 means equal speed, target 0.95 or more).
// The clip is made with ffmpeg in a temporary folder of its own unless ZANFO_BENCH_CLIP names
// one. ZANFO_BENCH_ROUNDS sets the rounds (default 50).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench/BenchClock.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/FacePointInfo.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/StickerManager.h"
#include "engine/model/VideoDisplayCoordinateSystem.h"
#include "engine/model/media_source/AVSource.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceInfo.h"

namespace {

// Only differences between two calls mean anything: the steady clock has an arbitrary start but
// never jumps when the system time is adjusted.
double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes its own copy, so sorting leaves the caller's samples in round order. An even count yields
// the upper of the two middle values: with 50 rounds it is index 25, the 26th smallest.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool ProbeWithLibav(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    // On failure avformat_open_input frees the context itself, so returning here leaks nothing.
    // Past this point the close below has to run even when the stream probe fails.
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
    const bool ok = avformat_find_stream_info(ctx, nullptr) >= 0;
    avformat_close_input(&ctx);
    return ok;
}

// Resident set size in kB (0 when unreadable).
long ResidentKb() {
    // The first two fields of statm are total and resident size in pages; the result counts 4 kB
    // per page.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// 8 face stickers over one package folder; returns false when the frame loop cannot run.
bool FaceStickerFrames(const std::filesystem::path& dir) {
    using namespace zerivo::nerbo;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // parse() below is pointed at the folder.
    std::ofstream(dir / "config.json")
        << R"({"n":"hat","du":2.5,"type":1,"w":1.0,"h":1.0,"fx":0.5,)"
        << R"("fy":0.5,"fw":0.5,"a":0,"frameArry":[{"time":0,"pic":2},)"
        << R"({"time":0.5,"pic":1}],"timeArry":[{"beginTime":0,"endTime":1,)"
        << R"("shrink":1}]})";
    auto video = std::make_shared<media_source::VideoSourceInfo>(720, 1280);
    media_source::VideoDisplayMatrix::Snapshot snap;
    snap.usingMatrix = true;
    // Identity matrix.
    snap.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    video->getDisplayMatrix()->setSnapshot(snap);
    auto system = std::make_shared<VideoDisplayCoordinateSystem>(video);
    system->setDisplaySize({720, 1280});
    auto manager =
        std::make_shared<StickerManager>(media_source::VideoSourceController::Create(video), 6);
    manager->setVideoDisplayCoordinateSystem(system);
    auto wrapper = ActionWrapper::Create(std::make_shared<ActionFactory>(), *manager);
    if (!wrapper) return false;
    // The frame loop addresses the stickers by these same ids, 1 to 8, so the two loops must
    // change together.
    for (uint64_t id = 1; id <= 8; ++id) {
        auto gif = std::make_shared<GifStickerInfo>();
        gif->stickerId = id;
        gif->resourcePath = dir.string();
        gif->parse();
        manager->addSticker(gif);
    }
    auto points = std::make_shared<FacePointInfo>();
    constexpr int kFrames = 100000;
    long rssAfterWarmUp = 0;
    const double t0 = Seconds();
    for (int frame = 0; frame < kFrames; ++frame) {
        // The face steps right over seven frames and then jumps back: frame 8 gives 8 % 7 = 1, a
        // shift of 0.05 and x values 0.45, 0.65 and 0.55. The largest shift, 0.30, puts the
        // rightmost point at 0.90, still below 1.
        const float shift = 0.05f * static_cast<float>(frame % 7);
        const float face[6] = {0.40f + shift, 0.40f, 0.60f + shift, 0.40f, 0.50f + shift, 0.60f};
        points->fromData(face);
        // All eight stickers are handed the same points object, which is refilled in place each
        // frame rather than allocated anew.
        for (uint64_t id = 1; id <= 8; ++id) {
            if (!manager->setFacePoint(points, id)) return false;
        }
        manager->updateAction(wrapper.get(), 720, 1280);
        // Frame 999 is the thousandth. Sampling here leaves first-use allocations out of the
        // baseline, so a higher figure at the end points to growth per frame.
        if (frame == 999) rssAfterWarmUp = ResidentKb();
    }
    const double perFrame = (Seconds() - t0) / kFrames;
    std::printf(
        "face-sticker frame (8 stickers): %.2f us; resident memory %ld kB after 1,000 frames, %ld "
        "kB "
        "after %d\n",
        perFrame * 1e6, rssAfterWarmUp, ResidentKb(), kFrames);
    return true;
}

}  // namespace

int main() {
    std::string clip;
    std::filesystem::path dir;
    if (const char* given = std::getenv("ZANFO_BENCH_CLIP")) {
        clip = given;
    } else {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/scene_model_bench_XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        dir = pattern;
        clip = (dir / "av1080.mp4").string();
        const std::string cmd =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
            "testsrc2=size=1920x1080:rate=30:duration=5 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 -c:v libx264 -preset "
            "ultrafast "
            "-pix_fmt yuv420p -c:a aac '" +
            clip + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "no clip\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
    }
    const int rounds = benchsupport::Rounds(50);

    using zerivo::nerbo::media_source::AVSource;
    // The untimed pass lets both sides start with the file already read once, and a failure here
    // skips the timed rounds altogether.
    bool ok = AVSource::CreateWithFile(clip) != nullptr && ProbeWithLibav(clip);  // warm-up
    std::vector<double> ours, reference;
    for (int i = 0; i < rounds && ok; ++i) {
        double t0 = Seconds();
        ok = ProbeWithLibav(clip);
        reference.push_back(Seconds() - t0);
        t0 = Seconds();
        // The returned temporary is destroyed before the clock is read again, so any release it
        // performs is timed, as the close is on the reference side.
        ok = ok && AVSource::CreateWithFile(clip) != nullptr;
        ours.push_back(Seconds() - t0);
    }
    // dir is empty when the environment named the clip, so a caller's own file is never deleted.
    // Removal comes before the check of ok so that a failed probe leaves no folder behind.
    if (!dir.empty()) std::filesystem::remove_all(dir);
    {
        char pattern[] = "/tmp/scene_model_bench_XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        const bool frames = FaceStickerFrames(pattern);
        std::filesystem::remove_all(pattern);
        // A failure here is only reported; the exit code depends on the probe comparison.
        if (!frames) std::fprintf(stderr, "face-sticker frames failed\n");
    }
    if (!ok) {
        std::fprintf(stderr, "probe failed\n");
        return 1;
    }
    // The ratio is reference over ours, so higher is better: 4.0 ms for ours against 3.8 ms gives
    // 0.95.
    const double a = Median(ours), b = Median(reference);
    std::printf(
        "AVSource::CreateWithFile %.3f ms, avformat open+find_stream_info+close %.3f ms, ratio "
        "%.2f "
        "(median of %d rounds)\n",
        a * 1e3, b * 1e3, a > 0 ? b / a : 0, rounds);
    return 0;
}
