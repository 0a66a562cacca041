// A two-line caption at 1080p drawn through the canvas the way the editor lays it out: one glyph
// node (tag 20) per glyph, distance fields of the text stand-in's 72-pixel glyph bitmaps with 12
// pixels of padding, white fill, a 4/128 red outline and a black shadow, all over a tag-26 box
// (blue fill, yellow border line). Against it, ffmpeg's drawtext run in-process through
// libavfilter draws the same two lines with borderw, shadowx/shadowy and box on 1080p RGBA frames.
//
// Equal work on both sides: drawtext is handed a black frame made outside the timed part, so the
// timed canvas frame draws over a target blacked out beforehand (outside the timed part too) and
// ends with glFinish (the pixels are then in the texture, as drawtext's are in its frame). The
// A/B benchmark alternates the two frame by frame and reports the medians and their ratio
// (drawtext / canvas: above 1.0 the canvas is faster) with the load average; beside it, the
// canvas frame into a target cleared in the same frame, the clear alone, and that frame with the
// group's whole depth buffer cleared (otherwise depth is cleared only where glyphs reach beyond
// the box, here nowhere). The glyph textures are made once (warm cache). LP_NUM_THREADS=0 runs
// the rasteriser on the calling thread (drawtext runs on one thread).
//
// Beside it, a bubble animation (tag 27, a GIF container) of 50 frame files at 25 fps with
// prefetch: the time each update spends getting its frame after the first, and the resident
// memory before and after 10,000 frames (skipped with CAPTION_BENCH_NO_GIF set, for profiling
// the caption alone).
//
// Headless GL on Mesa (llvmpipe): the GPU work runs on the CPU, so the canvas figures are upper
// bounds of what a device with a GPU spends.

#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/Canvas.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/RenderScene.h"
#include "engine/model/SdfGenerator.h"
#include "renderer/engine/Engine.h"
#include "renderer/nodes/GifContainerNode.h"
#include "renderer/nodes/ImageGroupNode.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/CompoundTextOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace {

using Clock = std::chrono::steady_clock;
using zerivo::nerbo::Action;
using zerivo::nerbo::Canvas;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr uint32_t kPadding = 12;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kLines[2] = {"Glyphs with outline and shadow", "over a box, two lines"};
constexpr int kLineLeft = 400;
constexpr int kLineTop[2] = {760, 860};

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double ResidentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// ffmpeg: drawtext of both lines with border, shadow and box.
class FfmpegDrawtext {
  public:
    FfmpegDrawtext() {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return;
        const std::string args =
            "video_size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
            ":pix_fmt=" + std::to_string(int(AV_PIX_FMT_RGBA)) + ":time_base=1/25:pixel_aspect=1/1";
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                         args.c_str(), nullptr, graph_.get()) < 0) {
            return;
        }
        AVFilterContext* last = source_;
        for (int i = 0; i < 2; ++i) {
            const std::string options =
                "fontfile=" + std::string(kFont) + ":text='" + kLines[i] +
                "':fontsize=72:fontcolor=white:borderw=4:bordercolor=red:shadowx=3:shadowy=3:"
                "shadowcolor=black:box=1:boxcolor=0x0000CC:boxborderw=12:x=" +
                std::to_string(kLineLeft) + ":y=" + std::to_string(kLineTop[i]);
            AVFilterContext* text = nullptr;
            const std::string name = "text" + std::to_string(i);
            if (avfilter_graph_create_filter(&text, avfilter_get_by_name("drawtext"), name.c_str(),
                                             options.c_str(), nullptr, graph_.get()) < 0 ||
                avfilter_link(last, 0, text, 0) < 0) {
                return;
            }
            last = text;
        }
        if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, graph_.get()) < 0 ||
            avfilter_link(last, 0, sink_, 0) < 0 ||
            avfilter_graph_config(graph_.get(), nullptr) < 0) {
            sink_ = nullptr;
        }
    }
    bool Ready() const { return sink_ != nullptr; }

    // A writable black frame for the next Draw.
    FramePtr NewFrame() {
        FramePtr frame(av_frame_alloc());
        frame->format = AV_PIX_FMT_RGBA;
        frame->width = kWidth;
        frame->height = kHeight;
        if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
        for (int y = 0; y < kHeight; ++y) {
            std::fill_n(frame->data[0] + size_t(y) * size_t(frame->linesize[0]), kWidth * 4,
                        uint8_t(0));
        }
        frame->pts = pts_++;
        return frame;
    }
    // Draws both lines on `frame` (taken over); null when nothing came out.
    FramePtr Draw(FramePtr frame) {
        if (av_buffersrc_add_frame(source_, frame.get()) < 0) return nullptr;
        FramePtr out(av_frame_alloc());
        if (av_buffersink_get_frame(sink_, out.get()) < 0) return nullptr;
        return out;
    }

  private:
    std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int64_t pts_ = 0;
};

// The caption scene: a box (tag 26) over the whole frame holding one tag-20 node per glyph.
class CaptionScene {
  public:
    CaptionScene() {
        if (canvas_.init(1) != zerivo::nerbo::kCanvasOk) return;
        tolm::GLDevice* device = canvas_.getEngine()->GetDevice().get();
        target_ = device->CreateRenderTargetWithSize(kWidth, kHeight, tolm::kTextureFormatRGBA8888);
        kept_ = device->CreateRenderTargetWithSize(kWidth, kHeight, tolm::kTextureFormatRGBA8888);
        if (!target_ || !kept_) return;
        target_->SetClearColor(tolm::Color4B{0, 0, 0, 255});

        for (int line = 0; line < 2; ++line) AddLine(kLines[line], kLineTop[line]);
        if (placed_.empty()) return;
        // The box node covers the caption block with a margin; glyphs sit in its unit square.
        float x0 = float(kWidth), y0 = float(kHeight), x1 = 0, y1 = 0;
        for (const Placed& g : placed_) {
            x0 = std::min(x0, g.left);
            y0 = std::min(y0, g.top);
            x1 = std::max(x1, g.left + g.width);
            y1 = std::max(y1, g.top + g.height);
        }
        const float w = x1 - x0, h = y1 - y0;
        auto box = std::make_shared<zerivo::nerbo::CompositeImageOption>();
        box->centerX = (x0 + w / 2) / kWidth;
        box->centerY = (y0 + h / 2) / kHeight;
        box->sizeX = w / kWidth;
        box->sizeY = h / kHeight;
        box->fillColor = {0, 0, 0.8f, 1};
        box->inset = {6.0f / w, 6.0f / h};
        box->lineWidth = 4.0f / w;
        box->borderColor = 0xffffff00u;
        box->pixelWidth = int32_t(w);
        box->pixelHeight = int32_t(h);
        root_ = factory_.createAction();
        root_->setOption(box);
        for (const Placed& g : placed_) {
            g.option->position = {(g.left + g.width / 2 - x0) / w, (g.top + g.height / 2 - y0) / h};
            g.option->size = {g.width / w, g.height / h};
            Action* action = factory_.createAction();
            action->setOption(g.option);
            root_->attach(action);
        }
        zerivo::nerbo::RenderScene scene(kWidth, kHeight);
        scene.addRootAction(root_);
        if (canvas_.onSceneRequest(scene) != zerivo::nerbo::kCanvasOk) return;
        ready_ = true;
        for (int i = 0; i < 5; ++i) DrawWithClear();  // textures and programs made: a warm cache
    }
    ~CaptionScene() {
        target_ = nullptr;
        kept_ = nullptr;
        canvas_.release();
    }
    bool Ready() const { return ready_; }
    int Glyphs() const { return int(placed_.size()); }
    double QuadPixels() const {
        double sum = 0;
        for (const Placed& g : placed_) sum += double(g.width) * double(g.height);
        return sum;
    }

    // The caption over a frame the target already holds (what drawtext is handed): the target
    // is blacked out beforehand by ResetKept, outside the timed part.
    void Draw() {
        kept_->Begin();
        canvas_.drawFrame(0);
        kept_->End();
        glFinish();
    }
    void ResetKept() {
        kept_->SetClearOnce(true);
        kept_->Begin();
        kept_->End();
        glFinish();
    }
    // The caption into a target cleared at the start of the same frame.
    void DrawWithClear() {
        target_->Begin();
        canvas_.drawFrame(0);
        target_->End();
        glFinish();
    }
    // The caption group clears its whole depth buffer instead of the caption's area.
    void SetWholeDepthClear(bool whole) {
        auto* group =
            tolm::RTTI_Cast<tolm::ImageGroupNode>(canvas_.getNodeCache()->find(root_->getId()));
        if (group) group->SetWholeDepthClear(whole);
    }
    // The frame's clear alone.
    void Clear() {
        target_->Begin();
        target_->End();
        glFinish();
    }

  private:
    // A glyph's option with its quad in frame pixels.
    struct Placed {
        std::shared_ptr<zerivo::nerbo::CompoundTextOption> option;
        float left, top, width, height;
    };

    void AddLine(const char* text, int top) {
        zerivo::nerbo::FreeTypeTextDelegate delegate;
        zerivo::nerbo::TextGeneratorParam param;
        param.fontName = "DejaVu Sans";  // the face drawtext is given (kFont)
        param.fontSize = 72;
        const auto data = delegate.generateTextBitmap(text, param);
        if (!data) return;
        zerivo::nerbo::SdfGenerator generator;
        for (const auto& glyph : data->glyphs) {
            const zerivo::nerbo::TesqoBitmap& bitmap = *glyph->bitmap;
            if (!bitmap.data) continue;
            auto sdf = std::make_shared<zerivo::nerbo::TesqoBitmap>(
                bitmap.width + 2 * kPadding, bitmap.height + 2 * kPadding,
                generator.generate(bitmap.data.get(), bitmap.width, bitmap.height, kPadding));
            if (!sdf->data) continue;
            const zerivo::nerbo::TextGlyph::Rect ink = glyph->bitmapRect();
            const float left = float(kLineLeft) + std::round(ink.x) - float(kPadding);
            const float upper = float(top) +
                                std::round(data->height - ink.y - float(bitmap.height)) -
                                float(kPadding);
            auto option = std::make_shared<zerivo::nerbo::CompoundTextOption>();
            option->bitmapPixels = std::shared_ptr<const uint8_t>(sdf, sdf->data.get());
            option->bitmapByteCount = sdf->ByteCount();
            option->bitmapWidth = sdf->width;
            option->bitmapHeight = sdf->height;
            option->fillColor = {1, 1, 1, 1};
            option->innerOutlineColors = {{{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}}};
            option->innerOutlineWidths = {4.0f / 128, 0, 0, 0};
            option->shadowColor = {0, 0, 0, 1};
            option->shadowOffset = {3.0f / float(sdf->width), 3.0f / float(sdf->height)};
            placed_.push_back({option, left, upper, float(sdf->width), float(sdf->height)});
        }
    }

    Canvas canvas_;
    zerivo::nerbo::ActionFactory factory_;
    tolm::Ref<tolm::GLRenderTarget> target_;  // cleared at every Begin
    tolm::Ref<tolm::GLRenderTarget> kept_;    // cleared only by ResetKept
    Action* root_ = nullptr;
    std::vector<Placed> placed_;
    bool ready_ = false;
};

struct Bench {
    CaptionScene canvas;
    FfmpegDrawtext ffmpeg;
};

std::unique_ptr<Bench> gBench;

Bench& GetBench() {
    if (!gBench) gBench = std::make_unique<Bench>();
    return *gBench;
}

void BM_CanvasCaption1080p(benchmark::State& state) {
    Bench& bench = GetBench();
    if (!bench.canvas.Ready()) return state.SkipWithError("no caption scene");
    for (auto _ : state) {
        state.PauseTiming();
        bench.canvas.ResetKept();
        state.ResumeTiming();
        bench.canvas.Draw();
    }
    state.counters["glyph_nodes"] = bench.canvas.Glyphs();
    state.counters["quad_px"] = bench.canvas.QuadPixels();
}
BENCHMARK(BM_CanvasCaption1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegDrawtext1080p(benchmark::State& state) {
    Bench& bench = GetBench();
    if (!bench.ffmpeg.Ready()) return state.SkipWithError("no drawtext graph");
    for (auto _ : state) {
        state.PauseTiming();
        FramePtr frame = bench.ffmpeg.NewFrame();
        state.ResumeTiming();
        FramePtr out = bench.ffmpeg.Draw(std::move(frame));
        if (!out) return state.SkipWithError("drawtext gave no frame");
        benchmark::DoNotOptimize(out->data[0]);
    }
}
BENCHMARK(BM_FfmpegDrawtext1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Per iteration, alternated: the canvas caption over a kept frame, the same caption into a
// target cleared in the frame, that frame with the group's whole depth buffer cleared, the clear
// alone, and drawtext. Counters: medians (milliseconds) and ratio = drawtext / canvas over a
// kept frame (target at least 1.0): both then draw the caption over a frame made beforehand.
void BM_CaptionVsDrawtextAB(benchmark::State& state) {
    Bench& bench = GetBench();
    if (!bench.canvas.Ready() || !bench.ffmpeg.Ready()) return state.SkipWithError("no scene");
    const std::string loadBefore = LoadAverage();
    std::vector<double> canvasMs, clearedMs, ffmpegMs, clearOnlyMs, wholeMs;
    const auto timed = [](std::vector<double>& into, auto&& work) {
        const Clock::time_point start = Clock::now();
        work();
        into.push_back(Milliseconds(Clock::now() - start));
    };
    for (auto _ : state) {
        bench.canvas.ResetKept();
        timed(canvasMs, [&] { bench.canvas.Draw(); });
        timed(clearedMs, [&] { bench.canvas.DrawWithClear(); });
        timed(clearOnlyMs, [&] { bench.canvas.Clear(); });
        bench.canvas.SetWholeDepthClear(true);
        timed(wholeMs, [&] { bench.canvas.DrawWithClear(); });
        bench.canvas.SetWholeDepthClear(false);
        FramePtr frame = bench.ffmpeg.NewFrame();
        FramePtr out;
        timed(ffmpegMs, [&] { out = bench.ffmpeg.Draw(std::move(frame)); });
        if (!out) return state.SkipWithError("drawtext gave no frame");
    }
    const auto ratio = [](double reference, double ours) {
        return ours > 0 ? reference / ours : 0;
    };
    const double canvas = Median(canvasMs), cleared = Median(clearedMs), ffmpeg = Median(ffmpegMs);
    const double clearOnly = Median(clearOnlyMs), whole = Median(wholeMs);
    state.counters["canvas_ms"] = canvas;
    state.counters["canvas_cleared_ms"] = cleared;
    state.counters["ffmpeg_ms"] = ffmpeg;
    state.counters["ratio"] = ratio(ffmpeg, canvas);
    state.counters["ratio_cleared"] = ratio(ffmpeg, cleared);
    state.counters["clear_only_ms"] = clearOnly;
    state.counters["whole_depth_clear_ms"] = whole;
    state.counters["glyph_nodes"] = bench.canvas.Glyphs();
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf(
        "caption bench (load %s -> %s, LP_NUM_THREADS=%s): canvas %.2f ms, drawtext %.2f ms, "
        "ratio drawtext/canvas %.2f (target >= 1.0), %d glyph nodes, %.0f quad pixels; into a "
        "target cleared in the frame %.2f ms, ratio %.2f (the clear alone %.2f ms); with the "
        "whole depth buffer cleared too %.2f ms\n",
        loadBefore.c_str(), LoadAverage().c_str(), threads ? threads : "unset", canvas, ffmpeg,
        ratio(ffmpeg, canvas), bench.canvas.Glyphs(), bench.canvas.QuadPixels(), cleared,
        ratio(ffmpeg, cleared), clearOnly, whole);
}
BENCHMARK(BM_CaptionVsDrawtextAB)->UseRealTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// A GIF container of 50 frame files (320 x 240 PNG, 40 ms each) at 25 fps with prefetch 5
// through the canvas: per-frame time spent in the update (frame choice, cache wait, upload) after
// the first frame, and resident memory before and after 10,000 frames.
void ReportGifPlayback() {
    testkit::TempDir dir;
    if (dir.path().empty() || !testkit::Ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25 -frames:v 50 " +
                                               testkit::ShellQuote(dir.File("f%03d.png")))) {
        std::printf("gif bench: frames not made\n");
        return;
    }
    Canvas canvas;
    if (canvas.init(1) != zerivo::nerbo::kCanvasOk) return;
    {
        tolm::GLDevice* device = canvas.getEngine()->GetDevice().get();
        tolm::Ref<tolm::GLRenderTarget> target =
            device->CreateRenderTargetWithSize(kWidth, kHeight, tolm::kTextureFormatRGBA8888);
        auto option = std::make_shared<zerivo::nerbo::GifContainerOption>();
        constexpr int kFrames = 50;
        constexpr int64_t kStep = 40'000;
        for (int i = 0; i < kFrames; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "f%03d.png", i + 1);
            option->gif.framePaths.push_back(dir.File(name));
            option->gif.framePictures.push_back(uint32_t(i));
            option->gif.frameTimes.push_back(i * kStep);
        }
        option->gif.prefetchCount = 5;
        option->gif.start = 0;
        option->gif.duration = kFrames * kStep;
        option->size = {0.25f, 0.25f};
        zerivo::nerbo::ActionFactory factory;
        Action* action = factory.createAction();
        action->setOption(option);
        zerivo::nerbo::RenderScene scene(kWidth, kHeight);
        scene.addRootAction(action);
        canvas.onSceneRequest(scene);
        auto* node =
            tolm::RTTI_Cast<tolm::GifContainerNode>(canvas.getNodeCache()->find(action->getId()));
        if (!node || !target) {
            std::printf("gif bench: no container node\n");
            canvas.release();
            return;
        }
        constexpr int kTotal = 10'000;
        std::vector<double> updateMs;
        double rssStart = 0;
        for (int frame = 0; frame < kTotal; ++frame) {
            const int64_t pts = int64_t(frame) * kStep;
            const Clock::time_point start = Clock::now();
            node->Update(pts % (kFrames * kStep));
            if (frame > 0) updateMs.push_back(Milliseconds(Clock::now() - start));
            target->Begin();
            node->Draw(tolm::Mat4());
            target->End();
            glFinish();
            if (frame == 100) rssStart = ResidentMegabytes();
        }
        const double rssEnd = ResidentMegabytes();
        std::sort(updateMs.begin(), updateMs.end());
        std::printf(
            "gif bench: update after the first frame: median %.3f ms, 99th %.3f ms, max "
            "%.3f ms (target < 1 ms); direct decodes on the render thread %llu; resident "
            "memory %.1f MB at frame 100, %.1f MB at frame %d\n",
            updateMs[updateMs.size() / 2], updateMs[updateMs.size() * 99 / 100], updateMs.back(),
            static_cast<unsigned long long>(node->GetGif().GetDirectDecodes()), rssStart, rssEnd,
            kTotal);
    }
    canvas.release();
}

}  // namespace

// GL work of one warm caption frame: draws, clears, uploads and creations (expected 0).
void ReportFrameWork() {
    Bench& bench = GetBench();
    if (!bench.canvas.Ready()) {
        std::printf("caption bench: scene not ready\n");
        return;
    }
    tolm::testing::GLCallRecorder calls;
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) bench.canvas.Draw();
    std::printf(
        "caption bench: per frame %.1f draws, %.1f clears, %.1f framebuffer binds; over %d "
        "warm frames %zu texture uploads, %zu texture or framebuffer creations\n",
        double(calls.Count("glDrawArrays")) / kFrames, double(calls.Count("glClear")) / kFrames,
        double(calls.Count("glBindFramebuffer")) / kFrames, kFrames,
        calls.Count("glTexImage2D") + calls.Count("glTexSubImage2D"),
        calls.Count("glGenTextures") + calls.Count("glTexStorage2D") +
            calls.Count("glGenFramebuffers"));
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The GIF run has a canvas of its own, which takes the thread's engine with it at release:
    // it goes first, before the caption scene makes the engine again.
    if (!std::getenv("CAPTION_BENCH_NO_GIF")) ReportGifPlayback();
    ReportFrameWork();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBench.reset();
    return 0;
}
