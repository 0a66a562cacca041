// A 1080p masked mix of three inputs (colour A, colour B, grey mask) drawn through the canvas the
// way the render plugin draws a frame (Canvas::drawNode on the root of the scene it built: three
// alpha-track leaves showing uploaded pictures, handed to the masked-mix pass as they are, since
// each leaf would only copy its picture 1:1), against ffmpeg's maskedmerge run in-process through
// libavfilter on the same pictures in planar RGB. Both run in the same process, A and B alternated
// frame by frame; the A/B benchmark reports the medians of each side and their ratio (canvas /
// ffmpeg), and beside them the floor: one leaf drawn alone, a single 1080p textured pass, and its
// ratio to ffmpeg (what no scene of one pass can go below on this renderer).
//
// Before the benchmarks, main draws 300 frames and prints the GL work per frame: draw calls
// (passes), clears, and texture and framebuffer creations after the first frame (expected 0).
//
// Headless GL on Mesa (llvmpipe): the GPU work runs on the CPU, so the canvas figures are upper
// bounds of what a device with a GPU spends. Each canvas frame ends with glFinish so that the work
// is done, not only queued, when the clock stops.

#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/Canvas.h"
#include "engine/model/RenderScene.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using zerivo::nerbo::Action;
using zerivo::nerbo::Canvas;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr int64_t kPts = 500'000;  // inside the leaves' alpha track

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

// The three pictures as RGBA rows, top row first: two colour patterns and a grey mask (r = g =
// b) running from 0 at the top left to 255 at the bottom right.
std::vector<std::vector<uint8_t>> MakePictures() {
    std::vector<std::vector<uint8_t>> pictures(3, std::vector<uint8_t>(kPixels * 4));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t at = (size_t(y) * kWidth + x) * 4;
            uint8_t* a = &pictures[0][at];
            uint8_t* b = &pictures[1][at];
            uint8_t* m = &pictures[2][at];
            a[0] = uint8_t(x * 255 / (kWidth - 1));
            a[1] = uint8_t(y * 255 / (kHeight - 1));
            a[2] = uint8_t((x ^ y) & 0xff);
            b[0] = uint8_t(((x / 64) + (y / 64)) % 2 ? 230 : 20);
            b[1] = uint8_t((x + 2 * y) & 0xff);
            b[2] = uint8_t(255 - x * 255 / (kWidth - 1));
            const uint8_t level =
                uint8_t(std::lround(255.0 * (0.75 * x / (kWidth - 1) + 0.25 * y / (kHeight - 1))));
            m[0] = m[1] = m[2] = level;
            a[3] = b[3] = m[3] = 255;
        }
    }
    return pictures;
}

// An RGBA picture as a planar RGB frame (planes G, B, R).
FramePtr PlanarFrame(const std::vector<uint8_t>& rgba) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_GBRP;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* g = frame->data[0] + size_t(y) * frame->linesize[0];
        uint8_t* b = frame->data[1] + size_t(y) * frame->linesize[1];
        uint8_t* r = frame->data[2] + size_t(y) * frame->linesize[2];
        const uint8_t* p = &rgba[size_t(y) * kWidth * 4];
        for (int x = 0; x < kWidth; ++x, p += 4) {
            r[x] = p[0];
            g[x] = p[1];
            b[x] = p[2];
        }
    }
    return frame;
}

// ffmpeg's maskedmerge over three buffer sources, as `[0][1][2]maskedmerge` would build it.
class FfmpegMaskedMerge {
  public:
    explicit FfmpegMaskedMerge(const std::vector<std::vector<uint8_t>>& pictures) {
        for (const auto& picture : pictures) inputs_.push_back(PlanarFrame(picture));
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return;
        const std::string source =
            "video_size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
            ":pix_fmt=" + std::to_string(int(AV_PIX_FMT_GBRP)) + ":time_base=1/25:pixel_aspect=1/1";
        AVFilterContext* merge = nullptr;
        if (avfilter_graph_create_filter(&merge, avfilter_get_by_name("maskedmerge"), "merge",
                                         nullptr, nullptr, graph_.get()) < 0) {
            return;
        }
        for (unsigned i = 0; i < 3; ++i) {
            AVFilterContext* src = nullptr;
            const std::string name = "in" + std::to_string(i);
            if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), name.c_str(),
                                             source.c_str(), nullptr, graph_.get()) < 0 ||
                avfilter_link(src, 0, merge, i) < 0) {
                return;
            }
            sources_.push_back(src);
        }
        if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, graph_.get()) < 0 ||
            avfilter_link(merge, 0, sink_, 0) < 0 ||
            avfilter_graph_config(graph_.get(), nullptr) < 0) {
            sink_ = nullptr;
        }
    }
    bool Ready() const { return sink_ && inputs_.size() == 3 && inputs_[2]; }

    // Feeds one frame to each input and takes the merged frame; null when none came out.
    FramePtr Merge() {
        for (size_t i = 0; i < 3; ++i) {
            inputs_[i]->pts = pts_;
            if (av_buffersrc_add_frame_flags(sources_[i], inputs_[i].get(),
                                             AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                return nullptr;
            }
        }
        ++pts_;
        FramePtr out(av_frame_alloc());
        if (av_buffersink_get_frame(sink_, out.get()) < 0) return nullptr;
        return out;
    }

  private:
    std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
    std::vector<AVFilterContext*> sources_;
    AVFilterContext* sink_ = nullptr;
    std::vector<FramePtr> inputs_;
    int64_t pts_ = 0;
};

// The canvas with the masked-mix scene built at 1080p, drawing into an off-screen frame buffer.
class CanvasScene {
  public:
    explicit CanvasScene(const std::vector<std::vector<uint8_t>>& pictures) {
        if (canvas_.init(1) != zerivo::nerbo::kCanvasOk) return;
        tolm::Engine& engine = *canvas_.getEngine();
        target_ = tolm::FrameBuffer::create(kWidth, kHeight, tolm::TextureOptions{});
        if (!target_) return;
        target_->setEngine(&engine);
        track_ = std::make_shared<zerivo::nerbo::AlphaTrack>();
        (*track_)[0] = zerivo::nerbo::AlphaTrackKey{};
        (*track_)[1'000'000] = zerivo::nerbo::AlphaTrackKey{};

        root_ = factory_.createAction();
        root_->setOption(std::make_shared<zerivo::nerbo::Option>(zerivo::nerbo::kTagOfMaskedMix));
        std::vector<Action*> leaves;
        for (uint32_t slot = 0; slot < 3; ++slot) {
            Action* leaf = factory_.createAction();
            auto option = std::make_shared<zerivo::nerbo::AlphaTrackOption>();
            option->track = track_;
            option->period = 2'000'000;
            leaf->setOption(option);
            root_->setInput(leaf, slot);
            leaves.push_back(leaf);
        }
        zerivo::nerbo::RenderScene scene(kWidth, kHeight);
        scene.addRootAction(root_);
        if (canvas_.onSceneRequest(scene) != zerivo::nerbo::kCanvasOk) return;
        for (size_t i = 0; i < leaves.size(); ++i) {
            auto* node = tolm::RTTI_Cast<tolm::AlphaTrackNode>(
                canvas_.getNodeCache()->find(leaves[i]->getId()));
            if (!node) return;
            tolm::Ref<tolm::Image> image = tolm::Image::Create(&engine);
            image->InitWithRawData(pictures[i].data(), pictures[i].size(), kWidth, kHeight, true);
            node->SetTexture(engine.GetDevice()->AcquireImageTexture(image));
            leaf_ = node;
        }
        ready_ = canvas_.getRootNodes().size() == 1;
    }
    ~CanvasScene() {
        target_.reset();
        canvas_.release();
    }
    bool Ready() const { return ready_; }

    void Draw() { DrawTree(canvas_.getRootNodes().front()); }
    // One leaf alone: a single pass of the same size, for the cost of one pass.
    void DrawLeaf() { DrawTree(leaf_); }
    // The last frame as RGBA, row 0 first.
    std::vector<uint8_t> Read() {
        std::vector<uint8_t> rgba(kPixels * 4);
        if (!target_->readPixels(rgba.data())) rgba.clear();
        return rgba;
    }

  private:
    void DrawTree(tolm::QVNNode* root) {
        target_->bind();
        canvas_.drawNode(root, kPts);
        target_->unbind();
        glFinish();
    }

    Canvas canvas_;
    zerivo::nerbo::ActionFactory factory_;
    std::shared_ptr<tolm::FrameBuffer> target_;
    std::shared_ptr<zerivo::nerbo::AlphaTrack> track_;
    Action* root_ = nullptr;
    tolm::QVNNode* leaf_ = nullptr;
    bool ready_ = false;
};

struct Bench {
    Bench() : pictures(MakePictures()), canvas(pictures), ffmpeg(pictures) {}
    std::vector<std::vector<uint8_t>> pictures;
    CanvasScene canvas;
    FfmpegMaskedMerge ffmpeg;
};

// Made on first use; ended in main, before the thread's engine goes with the main thread.
std::unique_ptr<Bench> gBench;

Bench& GetBench() {
    if (!gBench) gBench = std::make_unique<Bench>();
    return *gBench;
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// PSNR over R, G and B of the canvas's frame against ffmpeg's planar one.
double PsnrAgainst(const std::vector<uint8_t>& rgba, const AVFrame& planar) {
    double squared = 0;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* g = planar.data[0] + size_t(y) * planar.linesize[0];
        const uint8_t* b = planar.data[1] + size_t(y) * planar.linesize[1];
        const uint8_t* r = planar.data[2] + size_t(y) * planar.linesize[2];
        const uint8_t* p = &rgba[size_t(y) * kWidth * 4];
        for (int x = 0; x < kWidth; ++x, p += 4) {
            const double dr = p[0] - r[x], dg = p[1] - g[x], db = p[2] - b[x];
            squared += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = squared / (3.0 * kPixels);
    return mse == 0 ? 999.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void BM_CanvasMaskedMix1080p(benchmark::State& state) {
    Bench& bench = GetBench();
    if (!bench.canvas.Ready()) return state.SkipWithError("no canvas scene");
    for (auto _ : state) bench.canvas.Draw();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanvasMaskedMix1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CanvasOnePass1080p(benchmark::State& state) {
    Bench& bench = GetBench();
    if (!bench.canvas.Ready()) return state.SkipWithError("no canvas scene");
    for (auto _ : state) bench.canvas.DrawLeaf();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanvasOnePass1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegMaskedMerge1080p(benchmark::State& state) {
    Bench& bench = GetBench();
    if (!bench.ffmpeg.Ready()) return state.SkipWithError("no libavfilter graph");
    for (auto _ : state) {
        FramePtr out = bench.ffmpeg.Merge();
        if (!out) return state.SkipWithError("maskedmerge gave no frame");
        benchmark::DoNotOptimize(out->data[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FfmpegMaskedMerge1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

// One canvas frame, one ffmpeg frame and one single-pass frame per iteration, alternated;
// counters are the medians of each (milliseconds) and the ratios to ffmpeg's.
void BM_CanvasVsFfmpegAB(benchmark::State& state) {
    Bench& bench = GetBench();
    if (!bench.canvas.Ready() || !bench.ffmpeg.Ready()) return state.SkipWithError("no scene");
    std::vector<double> canvasMs, ffmpegMs, floorMs;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        bench.canvas.Draw();
        canvasMs.push_back(Milliseconds(Clock::now() - start));
        start = Clock::now();
        FramePtr out = bench.ffmpeg.Merge();
        ffmpegMs.push_back(Milliseconds(Clock::now() - start));
        if (!out) return state.SkipWithError("maskedmerge gave no frame");
        start = Clock::now();
        bench.canvas.DrawLeaf();
        floorMs.push_back(Milliseconds(Clock::now() - start));
    }
    const double canvasMedian = Median(canvasMs), ffmpegMedian = Median(ffmpegMs);
    const double floorMedian = Median(floorMs);
    state.counters["canvas_ms"] = canvasMedian;
    state.counters["ffmpeg_ms"] = ffmpegMedian;
    state.counters["ratio"] = ffmpegMedian > 0 ? canvasMedian / ffmpegMedian : 0;
    state.counters["floor_ms"] = floorMedian;
    state.counters["floor_ratio"] = ffmpegMedian > 0 ? floorMedian / ffmpegMedian : 0;
}
BENCHMARK(BM_CanvasVsFfmpegAB)->UseRealTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// 300 frames: GL work per frame, creations after the first, and the picture against ffmpeg's.
void ReportFrameWork() {
    Bench& bench = GetBench();
    if (!bench.canvas.Ready() || !bench.ffmpeg.Ready()) {
        std::printf("canvas bench: scene not ready\n");
        return;
    }
    tolm::testing::GLCallRecorder first;
    bench.canvas.Draw();
    const size_t firstCreations = first.Count("glGenTextures") + first.Count("glTexImage2D") +
                                  first.Count("glTexStorage2D") + first.Count("glGenFramebuffers");
    tolm::testing::GLCallRecorder rest;
    constexpr int kFrames = 299;
    for (int i = 0; i < kFrames; ++i) bench.canvas.Draw();
    const size_t draws = rest.Count("glDrawArrays") + rest.Count("glDrawElements");
    std::printf(
        "canvas bench: per frame %.2f draws (passes), %.2f clears; first frame: %zu texture or "
        "framebuffer creations; frames 2-300: %zu glGenTextures, %zu glTexImage2D, %zu "
        "glTexStorage2D, %zu glGenFramebuffers\n",
        double(draws) / kFrames, double(rest.Count("glClear")) / kFrames, firstCreations,
        rest.Count("glGenTextures"), rest.Count("glTexImage2D"), rest.Count("glTexStorage2D"),
        rest.Count("glGenFramebuffers"));
    FramePtr merged = bench.ffmpeg.Merge();
    const std::vector<uint8_t> drawn = bench.canvas.Read();
    if (merged && drawn.size() == kPixels * 4) {
        std::printf("canvas bench: canvas against maskedmerge: %.2f dB\n",
                    PsnrAgainst(drawn, *merged));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ReportFrameWork();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBench.reset();
    return 0;
}
