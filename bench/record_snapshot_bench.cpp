// A 720x1280-point tree of three views (a background colour, a picture view over the top half, a
// bordered picture view below) snapped to a 400x712 BGRA pixel buffer by the view snapshot, against
// libavfilter scaling the same two pictures and overlaying them on the background in-process
// (buffer sources, scale with bilinear filtering, overlay in RGB, BGRA out). One thread each, A and
// B alternated frame by frame; the A/B benchmark reports each side's median and their ratio
// (snapshot / ffmpeg). Before the benchmarks, main checks that snapshots after the first allocate
// nothing and prints the count.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/view/View.h"
#include "platform/view/ViewSnapshot.h"
#include "testing/AllocationCounter.h"

namespace record_snapshot_bench {

using Clock = std::chrono::steady_clock;

// At the tree's horizontal scale, 400/720, its 1280 rows come to 711.1; with 712 rows the vertical
// scale is 712/1280 instead, a hair larger.
constexpr int kOutWidth = 400;
constexpr int kOutHeight = 712;
// The pictures and where they land in pixels of the output (their views' frames times 400/720).
struct Placement {
    int width, height;     // the picture's pixels
    int x, y, outW, outH;  // its place in the output
};
// The top view's 640 rows times 712/1280 make exactly 356, and its full 720 columns fill the 400.
constexpr Placement kTop{720, 640, 0, 0, 400, 356};
// The view's frame in Bench is 360x360 at (180, 720); times 400/720 that gives 200x200 at (100,
// 400). A change to either frame there has to be carried over here, or the two sides compose
// different pictures.
constexpr Placement kBottom{360, 360, 100, 400, 200, 200};
// Bytes in R, G, B, A order. Both sides read this one array, as raw pixels for the filter graph
// and divided by 255 for the view.
constexpr uint8_t kBackground[4] = {51, 102, 153, 255};

struct FrameDeleter {
    // av_frame_free wants the address of a pointer so it can null it; the by-value parameter
    // supplies one.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

// An opaque pattern: gradients with a checker, straight RGBA.
std::vector<uint8_t> Pattern(int width, int height, int seed) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            // The sum wraps modulo 256. With seed 90 and width 360, column 234 gives 165 + 90 =
            // 255 and column 235 gives 166 + 90 = 256, stored as 0, so the seeded picture has a
            // hard edge inside its gradient.
            p[0] = uint8_t(x * 255 / width + seed);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t(((x / 16 + y / 16) % 2) ? 220 : 40);
            p[3] = 255;
        }
    }
    return rgba;
}

// Copies tightly packed RGBA rows into a newly allocated, reference-counted frame; null when its
// buffer can't be allocated.
FramePtr RgbaFrame(const std::vector<uint8_t>& rgba, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = width;
    frame->height = height;
    // Format, width and height must be set before this call, which sizes the buffer from them; 0
    // lets the library choose the alignment.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // Row by row, since linesize may include padding beyond width * 4 while the source has none.
    for (int y = 0; y < height; ++y) {
        std::memcpy(frame->data[0] + size_t(y) * frame->linesize[0], &rgba[size_t(y) * width * 4],
                    size_t(width) * 4);
    }
    return frame;
}

// [bg][top scaled]overlay, [..][bottom scaled]overlay, BGRA out.
class FfmpegComposition {
  public:
    // Builds the graph in the order libavfilter needs: sources and sink first, then the parsed
    // chain that links them, then configuration. Each early return leaves sink_ null, which is how
    // Ready() learns of the failure.
    FfmpegComposition(const std::vector<uint8_t>& top, const std::vector<uint8_t>& bottom) {
        std::vector<uint8_t> bg(size_t(kOutWidth) * kOutHeight * 4);
        for (size_t i = 0; i < bg.size(); i += 4) std::memcpy(&bg[i], kBackground, 4);
        inputs_.push_back(RgbaFrame(bg, kOutWidth, kOutHeight));
        inputs_.push_back(RgbaFrame(top, kTop.width, kTop.height));
        inputs_.push_back(RgbaFrame(bottom, kBottom.width, kBottom.height));
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return;
        // Has to be set before filters are added to the graph.
        graph_->nb_threads = 1;
        const char* names[] = {"bg", "top", "bottom"};
        // Same order as names and inputs_: index i stands for one picture throughout, including
        // sources_ in Compose().
        const int sizes[][2] = {
            {kOutWidth, kOutHeight}, {kTop.width, kTop.height}, {kBottom.width, kBottom.height}};
        for (int i = 0; i < 3; ++i) {
            AVFilterContext* src = nullptr;
            // With a time base of 1/30, each step of pts_ is one thirtieth of a second.
            const std::string args = "video_size=" + std::to_string(sizes[i][0]) + "x" +
                                     std::to_string(sizes[i][1]) +
                                     ":pix_fmt=" + std::to_string(int(AV_PIX_FMT_RGBA)) +
                                     ":time_base=1/30:pixel_aspect=1/1";
            if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), names[i],
                                             args.c_str(), nullptr, graph_.get()) < 0) {
                return;
            }
            sources_.push_back(src);
        }
        if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, graph_.get()) < 0) {
            sink_ = nullptr;
            return;
        }
        char description[512];
        // The arguments go sizes first, then positions: the scales become 400:356 and 200:200, the
        // overlays 0:0 and 100:400.
        std::snprintf(description, sizeof description,
                      "[top]scale=%d:%d:flags=bilinear[t];[bottom]scale=%d:%d:flags=bilinear[b];"
                      "[bg][t]overlay=%d:%d:format=rgb[m];[m][b]overlay=%d:%d:format=rgb,"
                      "format=bgra[out]",
                      kTop.outW, kTop.outH, kBottom.outW, kBottom.outH, kTop.x, kTop.y, kBottom.x,
                      kBottom.y);
        // Named from the parsed text's surroundings: outputs are the open ends of the sources,
        // feeding [bg], [top] and [bottom], and inputs is the open end of the sink, fed by [out].
        AVFilterInOut* outputs = nullptr;
        AVFilterInOut* inputs = nullptr;
        // Each entry is prepended, so counting down leaves the list as bg, top, bottom.
        for (int i = 2; i >= 0; --i) {
            AVFilterInOut* o = avfilter_inout_alloc();
            // The name must come from the av_ allocator, because avfilter_inout_free frees it
            // along with the entry.
            o->name = av_strdup(names[i]);
            o->filter_ctx = sources_[size_t(i)];
            o->pad_idx = 0;
            o->next = outputs;
            outputs = o;
        }
        inputs = avfilter_inout_alloc();
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        // The parser takes both lists by address and leaves in them whatever it did not link, so
        // they are freed below whether or not it succeeded.
        const int parsed =
            avfilter_graph_parse_ptr(graph_.get(), description, &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (parsed < 0 || avfilter_graph_config(graph_.get(), nullptr) < 0) sink_ = nullptr;
    }
    bool Ready() const { return sink_ && inputs_.size() == 3 && inputs_[2]; }

    // One composed frame; false when none came out.
    bool Compose() {
        // All three inputs carry the same timestamp so that the overlays pair them. KEEP_REF makes
        // the source take its own reference; without it the frame would be emptied and the next
        // call would have nothing to send. Call only once Ready() is true.
        for (size_t i = 0; i < 3; ++i) {
            inputs_[i]->pts = pts_;
            if (av_buffersrc_add_frame_flags(sources_[i], inputs_[i].get(),
                                             AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                return false;
            }
        }
        ++pts_;
        // The sink overwrites the frame without releasing it, so the previous picture's reference
        // has to be dropped first.
        av_frame_unref(out_.get());
        return av_buffersink_get_frame(sink_, out_.get()) >= 0;
    }

  private:
    // Owns the filter contexts that sources_ and sink_ point to.
    std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
    std::vector<AVFilterContext*> sources_;
    AVFilterContext* sink_ = nullptr;
    std::vector<FramePtr> inputs_;
    FramePtr out_{av_frame_alloc()};
    int64_t pts_ = 0;
};

struct Bench {
    Bench()
        : top(Pattern(kTop.width, kTop.height, 0)),
          bottom(Pattern(kBottom.width, kBottom.height, 90)),
          ffmpeg(top, bottom) {
        root = platform::View::Create({{0, 0}, {720, 1280}});
        root->setBackgroundColor(platform::PlatformColor::RGBA(
            kBackground[0] / 255.0, kBackground[1] / 255.0, kBackground[2] / 255.0, 1));
        root->addSubview(platform::View::CreateImageView(
            {{0, 0}, {720, 640}}, platform::RgbaImage::Create(kTop.width, kTop.height, top,
                                                              platform::ImageAlphaInfo::kLast)));
        auto boxed = platform::View::CreateImageView(
            {{180, 720}, {360, 360}},
            platform::RgbaImage::Create(kBottom.width, kBottom.height, bottom,
                                        platform::ImageAlphaInfo::kLast));
        // The filter graph draws no border, so this is work only the snapshot side does. Nine
        // points are 5 output pixels at 400/720.
        boxed->layer()->setBorderColor(platform::PlatformColor::RGBA(1, 1, 1, 1));
        boxed->layer()->setBorderWidth(9);
        root->addSubview(boxed);
        buffer =
            platform::PixelBuffer::Create(kOutWidth, kOutHeight, platform::PixelFormat::kBGRA32);
    }
    bool Snapshot() { return snapshot.drawToPixelBuffer(*root->layer(), *buffer); }

    // Must stay declared before ffmpeg: members are initialised in declaration order, and its
    // constructor reads both pictures.
    std::vector<uint8_t> top, bottom;
    FfmpegComposition ffmpeg;
    std::shared_ptr<platform::View> root;
    std::shared_ptr<platform::PixelBuffer> buffer;
    platform::ViewSnapshot snapshot;
};

// Built on the first call and shared by everything here, so the view tree, filter graph and
// snapshot state carry over from one benchmark to the next.
Bench& TheBench() {
    static Bench bench;
    return bench;
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes a copy so the caller's order survives the sort. For an even count it returns the upper
// middle value: {1, 2, 3, 4} gives index 2, which is 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_Snapshot(benchmark::State& state) {
    Bench& bench = TheBench();
    for (auto _ : state) {
        if (!bench.Snapshot()) return state.SkipWithError("snapshot failed");
    }
    // One frame per iteration, so the reported items per second are frames per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snapshot)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegScaleOverlay(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.ffmpeg.Ready()) return state.SkipWithError("no libavfilter graph");
    for (auto _ : state) {
        if (!bench.ffmpeg.Compose()) return state.SkipWithError("no frame from libavfilter");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FfmpegScaleOverlay)->UseRealTime()->Unit(benchmark::kMillisecond);

// One snapshot and one ffmpeg frame per iteration, alternated; counters are the medians
// (milliseconds) and the ratio snapshot / ffmpeg.
void BM_SnapshotVsFfmpegAB(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.ffmpeg.Ready()) return state.SkipWithError("no libavfilter graph");
    std::vector<double> snapshotMs, ffmpegMs;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!bench.Snapshot()) return state.SkipWithError("snapshot failed");
        auto t1 = Clock::now();
        if (!bench.ffmpeg.Compose()) return state.SkipWithError("no frame from libavfilter");
        auto t2 = Clock::now();
        // Stored after t2 is taken, so growth of the vectors falls outside both measured spans; t1
        // closes one span and opens the other.
        snapshotMs.push_back(Milliseconds(t1 - t0));
        ffmpegMs.push_back(Milliseconds(t2 - t1));
    }
    const double a = Median(snapshotMs), b = Median(ffmpegMs);
    state.counters["snapshot_ms"] = a;
    state.counters["ffmpeg_ms"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    std::printf("snapshot %.3f ms, ffmpeg %.3f ms, ratio %.3f\n", a, b, b > 0 ? a / b : 0.0);
}
// The fixed count gives each median 200 samples. The time the library itself reports covers both
// sides together.
BENCHMARK(BM_SnapshotVsFfmpegAB)->UseRealTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void ReportAllocations() {
    Bench& bench = TheBench();
    bench.Snapshot();  // the first one sizes the canvas and converts the pictures
    // Counting starts after the warm-up call and stops while printf's arguments are evaluated,
    // before printf itself runs.
    testkit::AllocationCounter counter;
    for (int i = 0; i < 50; ++i) bench.Snapshot();
    std::printf("allocations in 50 snapshots after the first: %d\n", counter.Stop());
}

}  // namespace record_snapshot_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Also builds the shared Bench and takes the first snapshot, so neither cost lands in a timed
    // loop.
    record_snapshot_bench::ReportAllocations();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
