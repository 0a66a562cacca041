// The editor layout: (1) Request on an edit of 100 main streams, 99 transitions, 20 pips and 200
// views, and on edits ten times smaller and larger (target: at most 1 ms at the middle size,
// growing linearly); (2) a two-clip fade export (video pool -> render plugin in compose mode ->
// a sink that drops the frames) against ffmpeg's xfade on the same clips, in one run, in frames
// per second and their ratio (target: at least 1.0); the runs alternate, medians are printed with
// the load average and the render plugin's compose split (frames without a GL pass, ms drawing
// or mixing, ms waiting for frames).
//
// Usage: zanfo_bench_editor_layout. Exit status 1 when the export stops early. Headless GL on
// Mesa (llvmpipe): draws and read-backs are CPU work.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using namespace zerivo::nerbo;

// The main function spells the same 720x1280 size into its ffmpeg commands, so the clips and the
// layout agree only while both places are changed together.
constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 1280;

// Ends the chain in place of an encoder: it counts the frames that reach it and lets them go, so
// no encoding cost enters the measured rate. The counter is atomic because Export polls it while
// frames may still be arriving.
class NullSink : public TesqoPlugin {
  public:
    NullSink(zerivo::MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "null_sink", "null_sink", avbase::kQueueModeInline) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        // Data of another type is accepted but not counted, so the count stands for video frames
        // alone.
        if (PluginDataCast<VideoEncoderFrameData>(data)) frames.fetch_add(1);
        return 0;
    }
    std::atomic<uint64_t> frames{0};
};

// True only when the shell reports exit status 0. The redirect is appended to the end of the text,
// so it silences a single command, not every part of a compound one.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Places the first `length` microseconds of a file at `start` on the timeline. Track(b, 2,
// 2'000'000, 3'000'000) covers 2 s to 5 s of the edit and reads 0 s to 3 s of the clip. The one
// plain time effect repeats that mapping over the whole range, so playback runs at normal speed.
FileStreamTrack Track(const std::string& path, int32_t id, int64_t start, int64_t length) {
    FileStreamTrack track;
    track.Setup(path, id, start, start + length, 0, length, 1);
    track.mTimeEffectList = {
        TimeEffect(0, TimeEffect::kTypePlain, start, start + length, 0, length)};
    track.mWidth = kWidth;
    track.mHeight = kHeight;
    return track;
}

// Main streams keep the default layer 0; only the pips pass a layer of their own.
std::shared_ptr<VideoStreamOption> Stream(const FileStreamTrack& track, uint32_t layer = 0) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track = track;
    option->width = kWidth;
    option->height = kHeight;
    option->fillMode = 2;
    option->layer = layer;
    return option;
}

// Median microseconds of one Request on an edit of `streams` main streams (with a transition
// between neighbours), `pips` pips and `views` views.
double RequestMicros(int streams, int pips, int views) {
    // Builds the edit once and then times repeated requests on it. The file names used here are
    // never created by the bench; only the layout is exercised.
    NerboEditorLayout layout;
    layout.Init(kWidth, kHeight);
    uint32_t previous = 0;
    for (int i = 0; i < streams; ++i) {
        uint32_t id = 0;
        // Streams start 2 s apart and last 3 s, so each overlaps the next by 1 s: stream 0 ends at
        // 3'000'000 while stream 1 starts at 2'000'000. The 64-bit cast matters once i passes
        // 1073, where the product no longer fits a 32-bit int.
        layout.AddStream(&id, Stream(Track("s.mp4", i + 1, int64_t(i) * 2'000'000, 3'000'000)));
        // Zero means there is no earlier stream yet, so the first stream adds no transition and n
        // streams give n - 1 of them.
        if (previous) {
            auto fade = std::make_shared<TransitionDeprecatedOption>();
            fade->start = int64_t(i) * 2'000'000;
            fade->duration = 1'000'000;
            layout.AddTransition(nullptr, previous, id, fade);
        }
        previous = id;
    }
    for (int i = 0; i < pips; ++i) {
        // Pip ids start at 100000 to stay clear of the main streams' ids, which run from 1 to 1000
        // at the largest size. Layers go downwards: with 20 pips the first gets 20 and the last
        // gets 1.
        layout.AddPip(nullptr, nullptr,
                      Stream(Track("p.mp4", 100000 + i, 0, 3'000'000), uint32_t(pips - i)));
    }
    layout.SortPip();
    for (int i = 0; i < views; ++i) layout.AddGifView(nullptr, std::make_shared<GifOption>());
    auto output = std::make_shared<BufferOutputOption>();
    layout.SetBufferOutput(nullptr, output);
    std::vector<double> runs;
    for (int i = 0; i < 200; ++i) {
        // Only the Request call lies inside the timed span. The scene is released at the end of
        // the iteration, after the time has been taken, so its destruction is not measured.
        const double start = benchsupport::WallSeconds();
        auto scene = layout.Request();
        runs.push_back((benchsupport::WallSeconds() - start) * 1e6);
        if (!scene) return -1;
    }
    return benchsupport::Median(runs);
}

std::string LoadAverage() {
    std::string text = benchsupport::RunCommand("cat /proc/loadavg");
    // Finds the third space, which ends the three averages: "0.50 0.40 0.30 1/200 1234" becomes
    // "0.50 0.40 0.30". Text without a space is returned whole.
    const size_t end = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return end == std::string::npos ? text : text.substr(0, end);
}

// The rate stays at -1 unless the wanted number of frames arrived, while the stats are filled in
// either way.
struct ExportRun {
    double fps = -1;
    VideoRenderPlugin::ComposeStats stats;
};

// Frames per second of exporting the editor layout's scene over `tracks` (pool -> render
// plugin in compose mode -> null sink); one main stream per track, a fade between neighbours
// when `fade` is set. fps -1 when the export stops before `frames` frames.
ExportRun Export(const std::vector<FileStreamTrack>& tracks, bool withFade, uint64_t frames) {
    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    // As the editor wires them: the render plugin's clock drives the pool's reference time, by
    // which the pool keeps the tracks near it decoding.
    auto renderClock = std::make_shared<Clock>();
    auto poolClock = std::make_shared<Clock>();
    renderClock->SubscribePlayedTimeNotify(poolClock);
    auto sink = std::make_shared<NullSink>(core.get(), 3);
    auto pool = std::make_shared<VideoPoolPlugin>(core.get(), 34);
    auto render = std::make_shared<VideoRenderPlugin>(core.get());
    sink->CommonInit();
    pool->CommonInit();
    render->CommonInit();
    pool->SetClock(poolClock);
    render->SetClock(renderClock);
    core->LinkSourceDest(pool, render, nullptr);
    core->LinkSourceDest(render, sink, nullptr);
    // The pool and the render plugin both receive the same track list, and the layout below is
    // built from it too, so ids and time ranges match along the chain.
    MediaPoolInitReq req;
    req.streams.mStreamList = tracks;
    pool->Init(req);
    render->RenderInit(-1);
    FileStreamList list;
    list.mStreamList = tracks;
    render->RenderFileStreamList(list);

    NerboEditorLayout layout;
    layout.Init(kWidth, kHeight);
    uint32_t previous = 0;
    int64_t end = 0;
    for (const FileStreamTrack& track : tracks) {
        uint32_t id = 0;
        layout.AddStream(&id, Stream(track));
        if (previous && withFade) {
            auto fade = std::make_shared<TransitionDeprecatedOption>(kTagOfTransitionFade);
            // Here `end` still holds the latest end of the earlier tracks, so the fade fills the
            // overlap: 3'000'000 - 2'000'000 gives 1 s starting at 2 s. Updating `end` before this
            // point would stretch the fade over the whole new track. With a fade wanted,
            // neighbouring tracks have to overlap.
            fade->start = track.mStartTime;
            fade->duration = end - track.mStartTime;
            layout.AddTransition(nullptr, previous, id, fade);
        }
        previous = id;
        end = std::max(end, track.mEndTime);
    }
    auto output = std::make_shared<BufferOutputOption>();
    output->pixelBuffer = 0;
    output->pixelFormat = 9;
    output->width = kWidth;
    output->height = kHeight;
    // Equal to the clips' own rate; the frame counts passed in by main (5 s as 125, 3 s as 75)
    // depend on it.
    output->fps = 25;
    output->duration = end;
    layout.SetBufferOutput(nullptr, output);
    render->RenderReqScene(layout.Request());
    render->RenderRequest(std::make_shared<RenderRequestModeReq>(1));

    // The clock starts before Prepare, so preparing the plugins counts towards the rate, while
    // creating and linking them does not.
    const double start = benchsupport::WallSeconds();
    PluginHelper::Prepare(pool, true);
    PluginHelper::Prepare(render, true);
    PluginHelper::Play(pool, true);
    PluginHelper::Play(render, true);
    const double deadline = start + 120.0;
    // The deadline keeps a stalled chain from hanging the bench. Polling each millisecond adds
    // little to a run of many frames.
    while (sink->frames.load() < frames && benchsupport::WallSeconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = benchsupport::WallSeconds() - start;
    const uint64_t got = sink->frames.load();
    ExportRun run;
    // The stats are read through a task on the render plugin, before it is uninitialised. The
    // lambda writes into the local `run` by reference, so it must have finished when the call
    // returns.
    render->ReceiveSyncTask([&] {
        run.stats = render->composeStats();
        return 0;
    });
    // Teardown goes from the consumer to its source: the render plugin stops before the pool that
    // feeds it. The core comes last because the plugins were given a raw pointer to it.
    render->CommonUninit();
    pool->UnInit();
    pool->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
    if (got < frames) {
        std::fprintf(stderr, "the export stopped at %llu frames\n", (unsigned long long)got);
        return run;
    }
    // Uses the requested count rather than `got`, since further frames may have arrived after the
    // loop ended.
    run.fps = double(frames) / elapsed;
    return run;
}

// Turns each run's totals into milliseconds per frame: 500'000 us over 125 frames gives 4 ms. The
// three medians are taken independently and may come from different rounds. At least one run is
// required, as the printed frame total is the first run's.
void PrintSplit(const char* name, const std::vector<ExportRun>& runs) {
    std::vector<double> draw, wait, passed;
    for (const ExportRun& run : runs) {
        // At least 1, so a run that composed nothing does not divide by zero.
        const double n = double(std::max<uint64_t>(run.stats.frames, 1));
        draw.push_back(double(run.stats.drawUs) / 1e3 / n);
        wait.push_back(double(run.stats.waitUs) / 1e3 / n);
        passed.push_back(double(run.stats.passThrough));
    }
    std::printf(
        "  %-17s per frame: compose %.2f ms, wait for frames %.2f ms; %.0f of %llu without GL\n",
        name, benchsupport::Median(draw), benchsupport::Median(wait), benchsupport::Median(passed),
        (unsigned long long)runs.front().stats.frames);
}

}  // namespace

int main() {
    tolm::SetLogLevel(tolm::kLogError);
    std::printf("editor layout Request (median of 200)\n");
    // Streams, pips and views of each edit. Transitions add streams - 1, so the middle size has 2
    // * 100 - 1 + 20 + 200 = 419 items. A steady time per item across the rows means linear
    // growth.
    const int scales[][3] = {{10, 2, 20}, {100, 20, 200}, {1000, 200, 2000}};
    double middle = 0;
    for (const auto& s : scales) {
        const double us = RequestMicros(s[0], s[1], s[2]);
        // The target line depends on a row with exactly 100 streams; without one it would print 0.
        if (s[0] == 100) middle = us;
        std::printf(
            "  %4d streams, %4d transitions, %3d pips, %4d views: %9.1f us (%.3f us per "
            "item)\n",
            s[0], s[0] - 1, s[1], s[2], us, us / (2 * s[0] - 1 + s[1] + s[2]));
    }
    std::printf("  middle size %.3f ms (target <= 1 ms)\n", middle / 1e3);

    // The process id keeps runs going on at the same time out of each other's folders.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("editor_layout_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string a = (dir / "a.mp4").string(), b = (dir / "b.mp4").string();
    // Ends with an opening quote, which each command closes after its output path.
    const std::string x264 = " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p '";
    if (!Run("ffmpeg -nostdin -y -f lavfi -i testsrc2=s=720x1280:r=25:d=3" + x264 + a + "'") ||
        !Run("ffmpeg -nostdin -y -f lavfi -i smptebars=s=720x1280:r=25:d=3" + x264 + b + "'")) {
        std::fprintf(stderr, "could not make the clips\n");
        return 1;
    }
    // Two 3 s clips sharing 1 s last 5 s, which is 125 frames at 25 fps. The xfade offset of 2 and
    // duration of 1 describe the same overlap as the tracks given to Export.
    constexpr uint64_t kFrames = 125;
    constexpr int kRounds = 5;
    const std::string loadBefore = LoadAverage();
    std::vector<double> ffmpegFps, chainFps, singleFps;
    std::vector<ExportRun> chainRuns, singleRuns;
    bool stopped = false;
    for (int round = 0; round < kRounds && !stopped; ++round) {
        // This span includes starting the ffmpeg process.
        const double ffStart = benchsupport::WallSeconds();
        Run("ffmpeg -nostdin -i '" + a + "' -i '" + b +
            "' -filter_complex 'xfade=transition=fade:duration=1:offset=2,format=yuv420p' -f null "
            "-");
        ffmpegFps.push_back(double(kFrames) / (benchsupport::WallSeconds() - ffStart));
        chainRuns.push_back(
            Export({Track(a, 1, 0, 3'000'000), Track(b, 2, 2'000'000, 3'000'000)}, true, kFrames));
        // One clip gives 3 s * 25 = 75 frames, a baseline without the second decode and the fade.
        singleRuns.push_back(Export({Track(a, 1, 0, 3'000'000)}, false, 75));
        // Either export falling short ends the rounds; the folder is still removed before the
        // bench exits with 1.
        stopped = chainRuns.back().fps < 0 || singleRuns.back().fps < 0;
        chainFps.push_back(chainRuns.back().fps);
        singleFps.push_back(singleRuns.back().fps);
    }
    std::filesystem::remove_all(dir);
    if (stopped) return 1;
    const double fps = benchsupport::Median(chainFps);
    const double ffmpeg = benchsupport::Median(ffmpegFps);
    std::vector<double> ratios;
    // Pairs runs of the same round, so a change in machine load between rounds weighs less. It can
    // differ from the ratio of medians: chain 100, 200, 150 against ffmpeg 100, 100, 300 gives a
    // median ratio of 1.0, but 1.5 from the medians.
    for (size_t i = 0; i < chainFps.size(); ++i) ratios.push_back(chainFps[i] / ffmpegFps[i]);
    std::printf(
        "fade export, two 3 s 720x1280 clips, 1 s overlap (125 frames), median of %d "
        "alternated runs\n",
        kRounds);
    std::printf("  load average      %s before, %s after\n", loadBefore.c_str(),
                LoadAverage().c_str());
    std::printf("  chain             %.1f fps\n", fps);
    std::printf("  ffmpeg xfade      %.1f fps (-f null)\n", ffmpeg);
    std::printf(
        "  ratio             %.2fx of the medians, %.2fx median per round (target >= 1.0)\n",
        fps / ffmpeg, benchsupport::Median(ratios));
    std::printf("  one clip alone    %.1f fps (the same layout without transition)\n",
                benchsupport::Median(singleFps));
    PrintSplit("chain", chainRuns);
    PrintSplit("one clip alone", singleRuns);
    return 0;
}
