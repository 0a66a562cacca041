// The export chain (video pool -> render plugin in compose mode, stream -> I420 buffer output ->
// a sink that drops the frames) over a 720x1280 25 fps clip, against ffmpeg doing the same decode
// and colour round trip (`-vf format=rgba,format=yuv420p -f null -`) on the same clip, in one run.
// Prints both rates in frames per second and their ratio (target: at least 1.0), where the chain
// spends its time per frame (waiting for frames, drawing, and of the drawing the floor of the
// read-back and of the conversion, measured on a context of the bench's own), and the peak RSS
// after a warm-up in which the caches (the pool's pictures, the renderer's textures, the heap's
// arenas) reach their budget and again after as much media once more (the second must not exceed
// the first), then the machine's load. The rate is taken over the first span of media.
//
// Usage: zanfo_bench_render_export [seconds, default 10] [draw-all: every frame through GL, no
// pass-through of frames with nothing to compose]. The warm-up is kWarmUpSpans spans of that
// many seconds. Exit status 1 when the chain fails or the peak RSS grows. Headless GL on Mesa
// (llvmpipe): draws and read-backs are CPU work.

#include <sys/resource.h>
#include <unistd.h>

#include <GLES3/gl3.h>
#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLoad.h"
#include "bench/BenchSupport.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/RenderScene.h"
#include "renderer/engine/Engine.h"
#include "renderer/nodes/RawDataOutputNodeChroma.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 1280;
constexpr int kFps = 25;
// Spans of media before the first peak is taken.
constexpr int kWarmUpSpans = 2;

// Counts the frames that reach it and lets them go.
class NullSink : public TesqoPlugin {
  public:
    NullSink(zerivo::MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "null_sink", "null_sink", avbase::kQueueModeInline) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        if (PluginDataCast<VideoEncoderFrameData>(data)) frames.fetch_add(1);
        return 0;
    }
    std::atomic<uint64_t> frames{0};
};

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The resident set now (VmRSS), in kB; 0 when unreadable.
long CurrentRssKb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof(line), status)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb;
}

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Milliseconds per frame of glReadPixels and of the output's conversion at the output size
// (libyuv's RGBA -> I420, then the chroma sharpening a 1:1 stream gets), on a context of this
// thread (medians of 30).
void ReadBackAndConvertFloor(double* readMs, double* convertMs) {
    tolm::Engine& engine = tolm::Engine::GetInstance();
    engine.Init(true);
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t> yuv(size_t(kWidth) * kHeight * 3 / 2);
    std::vector<double> reads, converts;
    std::vector<int16_t> scratch;
    for (int i = 0; i < 30; ++i) {
        glClearColor(float(i % 7) / 7.0f, 0.3f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        double t0 = benchsupport::WallSeconds();
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        double t1 = benchsupport::WallSeconds();
        uint8_t* y = yuv.data();
        uint8_t* u = y + size_t(kWidth) * kHeight;
        uint8_t* v = u + size_t(kWidth) * kHeight / 4;
        libyuv::ABGRToI420(rgba.data(), kWidth * 4, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth,
                           kHeight);
        for (uint8_t* plane : {u, v}) {
            tolm::rawchroma::UndoBilinearChroma(plane, kWidth / 2, kWidth / 2, kHeight / 2, 1,
                                                &scratch);
        }
        double t2 = benchsupport::WallSeconds();
        reads.push_back((t1 - t0) * 1e3);
        converts.push_back((t2 - t1) * 1e3);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    tolm::Engine::DestroyInstance();
    *readMs = benchsupport::Median(reads);
    *convertMs = benchsupport::Median(converts);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool drawAll = argc > 2 && std::string(argv[2]) == "draw-all";
    tolm::SetLogLevel(tolm::kLogError);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("render_export_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "clip.mp4").string();
    // The warm-up, then one span more: the last span shows whether memory keeps growing.
    const int spans = kWarmUpSpans + 1;
    if (!Run("ffmpeg -nostdin -y -f lavfi -i testsrc2=s=720x1280:r=25:d=" +
             std::to_string(spans * seconds) +
             " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p '" + clip + "'")) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    const double ffStart = benchsupport::WallSeconds();
    Run("ffmpeg -nostdin -i '" + clip + "' -t " + std::to_string(seconds) +
        " -vf format=rgba,format=yuv420p -f null -");
    const double ffmpegFps = double(seconds * kFps) / (benchsupport::WallSeconds() - ffStart);

    const int64_t spanUs = int64_t(spans) * seconds * 1000000;
    FileStreamTrack track;
    track.Setup(clip, 1, 0, spanUs, 0, spanUs, 1);
    track.mTimeEffectList = {TimeEffect(0, TimeEffect::kTypePlain, 0, spanUs, 0, spanUs)};

    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    auto clock = std::make_shared<Clock>();
    auto sink = std::make_shared<NullSink>(core.get(), 3);
    auto pool = std::make_shared<VideoPoolPlugin>(core.get(), 34);
    auto render = std::make_shared<VideoRenderPlugin>(core.get());
    sink->CommonInit();
    pool->CommonInit();
    render->CommonInit();
    pool->SetClock(clock);
    render->SetClock(clock);
    core->LinkSourceDest(pool, render, nullptr);
    core->LinkSourceDest(render, sink, nullptr);
    MediaPoolInitReq req;
    req.streams.mStreamList = {track};
    pool->Init(req);
    render->RenderInit(-1);
    FileStreamList list;
    list.mStreamList = {track};
    render->RenderFileStreamList(list);

    ActionFactory factory;
    auto streamOption = std::make_shared<VideoStreamOption>();
    streamOption->track = track;
    streamOption->outputFps = kFps;
    streamOption->width = kWidth;
    streamOption->height = kHeight;
    streamOption->duration = spanUs;
    Action* stream = factory.createAction();
    stream->setOption(streamOption);
    auto outputOption = std::make_shared<BufferOutputOption>();
    outputOption->pixelBuffer = 0;
    outputOption->pixelFormat = 9;
    outputOption->width = kWidth;
    outputOption->height = kHeight;
    outputOption->fps = kFps;
    outputOption->duration = spanUs;
    Action* output = factory.createAction();
    output->setOption(outputOption);
    output->setInput(stream, 0);
    auto scene = std::make_shared<RenderScene>(kWidth, kHeight);
    scene->addRootAction(output);
    render->SetPassThroughEnabled(!drawAll);
    render->RenderReqScene(scene);
    render->RenderRequest(std::make_shared<RenderRequestModeReq>(1));

    const uint64_t half = uint64_t(seconds) * kFps;
    const double start = benchsupport::WallSeconds();
    PluginHelper::Prepare(pool, true);
    PluginHelper::Prepare(render, true);
    PluginHelper::Play(pool, true);
    PluginHelper::Play(render, true);
    auto waitFrames = [&](uint64_t n) {
        const double deadline = benchsupport::WallSeconds() + 30.0 * seconds;
        while (sink->frames.load() < n && benchsupport::WallSeconds() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return sink->frames.load() >= n;
    };
    const bool firstHalf = waitFrames(half);
    const double elapsed = benchsupport::WallSeconds() - start;
    VideoRenderPlugin::ComposeStats stats;
    render->ReceiveSyncTask([&] {
        stats = render->composeStats();
        return 0;
    });
    const bool warm = firstHalf && waitFrames(kWarmUpSpans * half);
    const long rss10 = PeakRssKb();
    const long now10 = CurrentRssKb();
    const bool secondHalf = warm && waitFrames(spans * half);
    const long rss20 = PeakRssKb();
    const long now20 = CurrentRssKb();

    render->CommonUninit();
    pool->UnInit();
    pool->CommonUninit();
    sink->CommonUninit();
    core->UnInit();

    double readMs = 0, convertMs = 0;
    ReadBackAndConvertFloor(&readMs, &convertMs);
    std::filesystem::remove_all(dir);

    if (!firstHalf || !secondHalf) {
        std::fprintf(stderr, "the chain stopped at %llu frames\n",
                     (unsigned long long)sink->frames.load());
        return 1;
    }
    const double fps = double(half) / elapsed;
    const double frames = double(stats.frames ? stats.frames : 1);
    const double drawMs = double(stats.drawUs) / 1e3 / frames;
    std::printf("render export chain, %d s of 720x1280 at 25 fps\n", seconds);
    std::printf("  chain             %.1f fps\n", fps);
    std::printf("  ffmpeg            %.1f fps (format=rgba,format=yuv420p -f null)\n", ffmpegFps);
    std::printf("  ratio             %.2fx (target >= 1.0)\n", fps / ffmpegFps);
    std::printf("  pass-through      %llu of %llu frames without a GL pass%s\n",
                (unsigned long long)stats.passThrough, (unsigned long long)stats.frames,
                drawAll ? " (draw-all)" : "");
    std::printf("  per frame         wait %.3f ms, draw %.3f ms of %.3f ms\n",
                double(stats.waitUs) / 1e3 / frames, drawMs, elapsed * 1e3 / double(half));
    std::printf(
        "  of the draw       read-back %.3f ms, conversion %.3f ms (floors), rest %.3f ms\n",
        readMs, convertMs, std::max(0.0, drawMs - readMs - convertMs));
    std::printf(
        "  peak RSS          %ld kB at %d s (warmed up), %ld kB at %d s (current %ld kB, %ld kB)\n",
        rss10, kWarmUpSpans * seconds, rss20, spans * seconds, now10, now20);
    benchsupport::PrintLoad("  ");
    if (rss20 > rss10) {
        std::printf("  peak RSS grew by %ld kB\n", rss20 - rss10);
        return 1;
    }
    return 0;
}
