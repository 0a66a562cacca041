#pragma once
// Shared parts of the effect benches (blur, lookup table): timing of blocks of frames (wall and
// process CPU, medians), a GL engine at 1080p with a patterned source texture and a node that
// draws it, and a libavfilter graph over planar RGB frames built from a filter description
// ("[in]" is the picture, optional "[clut]" a second picture; the graph ends in "[out]").
//
// Headless GL on Mesa (llvmpipe): draws are CPU work; every GL frame ends with glFinish.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "bench/BenchSupport.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace effectbench {

using benchsupport::CpuSeconds;
using benchsupport::Median;
using benchsupport::Times;
using benchsupport::WallSeconds;

inline constexpr int kWidth = 1920;
inline constexpr int kHeight = 1080;
inline constexpr int kWarmup = 2;
inline constexpr int kRounds = 5;
inline constexpr int kBlock = 3;

// Median per-frame times of `frame` over kRounds blocks of kBlock frames after kWarmup frames.
inline Times Measure(const std::function<void()>& frame) {
    for (int i = 0; i < kWarmup; ++i) frame();
    std::vector<double> wall, cpu;
    for (int round = 0; round < kRounds; ++round) {
        const double w = WallSeconds(), c = CpuSeconds();
        for (int i = 0; i < kBlock; ++i) frame();
        wall.push_back((WallSeconds() - w) / kBlock);
        cpu.push_back((CpuSeconds() - c) / kBlock);
    }
    return Times{Median(wall), Median(cpu)};
}

// Median per-frame times of `a` and of `b`, their blocks alternated (a, b, a, b ...) so that both
// see the same load on a shared machine.
inline std::pair<Times, Times> MeasurePair(const std::function<void()>& a,
                                           const std::function<void()>& b) {
    for (int i = 0; i < kWarmup; ++i) {
        a();
        b();
    }
    std::vector<double> wall[2], cpu[2];
    const std::function<void()>* frames[2] = {&a, &b};
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const double w = WallSeconds(), c = CpuSeconds();
            for (int i = 0; i < kBlock; ++i) (*frames[k])();
            wall[k].push_back((WallSeconds() - w) / kBlock);
            cpu[k].push_back((CpuSeconds() - c) / kBlock);
        }
    }
    return {Times{Median(wall[0]), Median(cpu[0])}, Times{Median(wall[1]), Median(cpu[1])}};
}

// A 1080p RGBA picture with edges, gradients and noise-like texture, top row first.
inline std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
            p[0] = uint8_t(x * 255 / (kWidth - 1));
            p[1] = uint8_t(((x / 96) + (y / 96)) % 2 ? 220 : 30);
            p[2] = uint8_t((x * 7 + y * 13) ^ (x >> 3));
            p[3] = 255;
        }
    }
    return rgba;
}

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

// An RGBA picture (width x height, top row first) as a planar RGB frame.
inline FramePtr PlanarFrame(const std::vector<uint8_t>& rgba, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_GBRP;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    for (int y = 0; y < height; ++y) {
        uint8_t* g = frame->data[0] + size_t(y) * frame->linesize[0];
        uint8_t* b = frame->data[1] + size_t(y) * frame->linesize[1];
        uint8_t* r = frame->data[2] + size_t(y) * frame->linesize[2];
        const uint8_t* p = &rgba[size_t(y) * width * 4];
        for (int x = 0; x < width; ++x, p += 4) {
            r[x] = p[0];
            g[x] = p[1];
            b[x] = p[2];
        }
    }
    return frame;
}

// An RGBA picture (width x height, top row first) as a packed RGBA frame.
inline FramePtr PackedFrame(const std::vector<uint8_t>& rgba, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    for (int y = 0; y < height; ++y) {
        std::copy_n(&rgba[size_t(y) * width * 4], size_t(width) * 4,
                    frame->data[0] + size_t(y) * frame->linesize[0]);
    }
    return frame;
}

// A libavfilter graph in the same process: buffer sources "[in]" (and "[clut]" when a second
// picture is given), the caller's description, a buffer sink at "[out]".
class FilterGraph {
  public:
    FilterGraph(const std::string& description, FramePtr picture, FramePtr clut = nullptr)
        : picture_(std::move(picture)), clut_(std::move(clut)) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_ || !picture_) return;
        if (!AddSource("in", *picture_, &in_) || (clut_ && !AddSource("clut", *clut_, &clutIn_))) {
            return;
        }
        if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, graph_.get()) < 0) {
            sink_ = nullptr;
            return;
        }
        AVFilterInOut* outputs = Link("in", in_, nullptr);
        if (clutIn_) outputs = Link("clut", clutIn_, outputs);
        AVFilterInOut* inputs = Link("out", sink_, nullptr);
        const int parsed =
            avfilter_graph_parse_ptr(graph_.get(), description.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (parsed < 0 || avfilter_graph_config(graph_.get(), nullptr) < 0) sink_ = nullptr;
    }
    bool Ready() const { return sink_ != nullptr; }

    // One picture through the graph; false when nothing came out.
    bool Run() {
        picture_->pts = pts_;
        if (av_buffersrc_add_frame_flags(in_, picture_.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            return false;
        }
        if (clutIn_) {
            clut_->pts = pts_;
            if (av_buffersrc_add_frame_flags(clutIn_, clut_.get(), AV_BUFFERSRC_FLAG_KEEP_REF) <
                0) {
                return false;
            }
        }
        ++pts_;
        FramePtr out(av_frame_alloc());
        return av_buffersink_get_frame(sink_, out.get()) >= 0;
    }

  private:
    bool AddSource(const char* name, const AVFrame& frame, AVFilterContext** context) {
        const std::string args =
            "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
            ":pix_fmt=" + std::to_string(frame.format) + ":time_base=1/25:pixel_aspect=1/1";
        return avfilter_graph_create_filter(context, avfilter_get_by_name("buffer"), name,
                                            args.c_str(), nullptr, graph_.get()) >= 0;
    }
    static AVFilterInOut* Link(const char* name, AVFilterContext* context, AVFilterInOut* next) {
        AVFilterInOut* link = avfilter_inout_alloc();
        link->name = av_strdup(name);
        link->filter_ctx = context;
        link->pad_idx = 0;
        link->next = next;
        return link;
    }

    std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
    FramePtr picture_;
    FramePtr clut_;
    AVFilterContext* in_ = nullptr;
    AVFilterContext* clutIn_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int64_t pts_ = 0;
};

// Draws its texture over the whole target; a consumer samples the texture itself instead (the
// picture is there already, as a decoded frame would be), so only the effect is measured.
class SourceNode : public tolm::RenderNode {
  public:
    SourceNode(uint32_t id, tolm::Ref<tolm::Texture> texture)
        : RenderNode(id),
          program_{tolm::kProgramFromSource,
                   "attribute vec4 a_position;\nattribute vec2 a_texcoord;\n"
                   "varying vec2 v;\nvoid main() { gl_Position = vec4(a_position.xyz, "
                   "1.0); v = a_texcoord; }\n",
                   "precision mediump float;\nuniform sampler2D TOLM_Tex0;\nvarying vec2 v;\n"
                   "void main() { gl_FragColor = texture2D(TOLM_Tex0, v); }\n"},
          texture_(std::move(texture)) {}
    void SetEngine(tolm::Engine* engine) override {
        RenderNode::SetEngine(engine);
        pass_.SetEngine(engine);
    }
    tolm::Ref<tolm::Texture> DirectTexture(uint32_t, uint32_t) override { return texture_; }
    bool OnDraw(const tolm::Mat4& world) override {
        if (!pass_.GetProgram()) pass_.SetShader(program_);
        pass_.ClearTextures();
        pass_.SetTexture(texture_, 0);
        pass_.Draw(world.m);
        return true;
    }

  private:
    tolm::ProgramDescriptor program_;
    tolm::ShaderPass pass_;
    tolm::Ref<tolm::Texture> texture_;
};

}  // namespace effectbench
