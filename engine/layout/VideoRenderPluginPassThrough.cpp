#include "engine/layout/VideoRenderPluginPassThrough.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/model/VideoFrameOutput.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LoadableNodeShaders.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/rhi/LoadedTextureFrame.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

namespace {

constexpr uint32_t kI420 = tolm::RawDataOutputNode::kFormatI420;
constexpr uint32_t kNV12 = tolm::RawDataOutputNode::kFormatNV12;

VideoFrame::Strides StridesOf(uint32_t format, uint32_t width) {
    const uint32_t half = (width + 1) / 2;
    if (format == kNV12) return {width, half * 2, 0, 0};
    return {width, half, half, 0};
}

// Colours the GL path gives back unchanged: BT.601 (or unspecified) in video range.
bool PassableColour(const LoadedTextureFrame& frame) {
    return frame.colorSpace != kColorSpaceBT709 && frame.range != kColorRangeFull;
}

bool SameSize(uint32_t outputSide, int32_t frameSide) {
    return outputSide == 0 || outputSide == uint32_t(frameSide);
}

// The planes of a decoded I420 or NV12 frame in memory or in a video-range pixel buffer, read
// while this lives (the pixel buffer locked read-only).
class SourcePlanes {
  public:
    explicit SourcePlanes(const VideoFrame& frame) : buffer_(frame.pixelBuffer) {
        if (!buffer_) {
            if (frame.sampleBuffer || frame.CheckPlanes() != FramePlaneStatus::kOk) return;
            for (uint32_t p = 0; p < 3; ++p) {
                data_[p] = frame.PlaneData(p);
                stride_[p] = int(frame.strides[p]);
            }
            format_ = frame.format;
            return;
        }
        const platform::PixelFormat f = buffer_->Format();
        if (f == platform::PixelFormat::kNV12VideoRange) {
            format_ = kNV12;
        } else if (f == platform::PixelFormat::kI420VideoRange) {
            format_ = kI420;
        } else {
            return;
        }
        if (buffer_->Width() != frame.width || buffer_->Height() != frame.height ||
            buffer_->Lock(platform::kLockReadOnly) != 0) {
            format_ = 0;
            return;
        }
        locked_ = true;
        for (uint32_t p = 0; p < buffer_->PlaneCount() && p < 3; ++p) {
            data_[p] = buffer_->BaseAddressOfPlane(p);
            stride_[p] = int(buffer_->BytesPerRowOfPlane(p));
        }
    }
    ~SourcePlanes() {
        if (locked_) buffer_->Unlock(platform::kLockReadOnly);
    }
    SourcePlanes(const SourcePlanes&) = delete;
    SourcePlanes& operator=(const SourcePlanes&) = delete;

    // 9 or 12 with every plane present, else 0.
    uint32_t format() const {
        if (format_ == kI420 && data_[0] && data_[1] && data_[2]) return kI420;
        if (format_ == kNV12 && data_[0] && data_[1]) return kNV12;
        return 0;
    }

    const uint8_t* data(int plane) const { return data_[plane]; }
    int stride(int plane) const { return stride_[plane]; }

    // Into `dst` (I420 or NV12) of the frame's size.
    bool ConvertTo(VideoFrame& dst) const {
        const int w = int(dst.width);
        const int h = int(dst.height);
        const auto& d = dst.strides;
        const uint32_t from = format();
        if (from == kI420 && dst.format == kI420) {
            return libyuv::I420Copy(data_[0], stride_[0], data_[1], stride_[1], data_[2],
                                    stride_[2], dst.PlaneData(0), int(d[0]), dst.PlaneData(1),
                                    int(d[1]), dst.PlaneData(2), int(d[2]), w, h) == 0;
        }
        if (from == kI420 && dst.format == kNV12) {
            return libyuv::I420ToNV12(data_[0], stride_[0], data_[1], stride_[1], data_[2],
                                      stride_[2], dst.PlaneData(0), int(d[0]), dst.PlaneData(1),
                                      int(d[1]), w, h) == 0;
        }
        if (from == kNV12 && dst.format == kI420) {
            return libyuv::NV12ToI420(data_[0], stride_[0], data_[1], stride_[1], dst.PlaneData(0),
                                      int(d[0]), dst.PlaneData(1), int(d[1]), dst.PlaneData(2),
                                      int(d[2]), w, h) == 0;
        }
        if (from == kNV12 && dst.format == kNV12) {
            libyuv::CopyPlane(data_[0], stride_[0], dst.PlaneData(0), int(d[0]), w, h);
            libyuv::CopyPlane(data_[1], stride_[1], dst.PlaneData(1), int(d[1]), ((w + 1) / 2) * 2,
                              (h + 1) / 2);
            return true;
        }
        return false;
    }

  private:
    std::shared_ptr<platform::PixelBuffer> buffer_;
    bool locked_ = false;
    uint32_t format_ = 0;
    const uint8_t* data_[3] = {nullptr, nullptr, nullptr};
    int stride_[3] = {0, 0, 0};
};

}  // namespace

// The GL path's colour round trip of a 1:1 picture, on the CPU: chroma sampled bilinearly at
// each pixel's centre (edges clamped), the loadable node's video-range matrix, RGBA8 rounded and
// clamped, and the output's RGBA to `dst` conversion (libyuv's, as the read-back's). Sums are in
// 1/65536 of a level.
class VideoRenderPluginPassThrough::ColourRoundTrip {
  public:
    bool Run(const SourcePlanes& planes, uint8_t colorSpace, VideoFrame& dst) {
        const int w = int(dst.width), h = int(dst.height);
        if (w < 1 || h < 1 || planes.format() == 0) return false;
        MakeTables(colorSpace);
        rgba_.resize(size_t(w) * size_t(h) * 4);
        // Bands of whole chroma rows, one per thread; each band has its own chroma rows.
        const int chromaRows = (h + 1) / 2;
        const int bands = std::clamp(chromaRows / 64, 1, kBands);
        rows_.resize(size_t(bands) * 6 * size_t(w));
        std::vector<std::thread>& workers = workers_;
        workers.clear();
        for (int b = 1; b < bands; ++b) {
            workers.emplace_back([&, b] { Band(planes, w, h, b, bands); });
        }
        Band(planes, w, h, 0, bands);
        for (std::thread& t : workers) t.join();
        const auto& d = dst.strides;
        if (dst.format == kNV12) {
            return libyuv::ABGRToNV12(rgba_.data(), w * 4, dst.PlaneData(0), int(d[0]),
                                      dst.PlaneData(1), int(d[1]), w, h) == 0;
        }
        return libyuv::ABGRToI420(rgba_.data(), w * 4, dst.PlaneData(0), int(d[0]),
                                  dst.PlaneData(1), int(d[1]), dst.PlaneData(2), int(d[2]), w,
                                  h) == 0;
    }

  private:
    static constexpr int kChromaSteps = 16 * 255 + 1;
    static constexpr int kBands = 4;
    struct Rgb {
        int32_t r, g, b;
    };

    // Chroma rows [band * n / bands, (band + 1) * n / bands) and the pixel rows they hold.
    void Band(const SourcePlanes& planes, int w, int h, int band, int bands) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int first = band * ch / bands, last = (band + 1) * ch / bands;
        // Horizontally interpolated chroma (x4) of chroma rows k - 1, k, k + 1: u then v.
        uint16_t* base = rows_.data() + size_t(band) * 6 * size_t(w);
        uint16_t* ring[3] = {base, base + 2 * w, base + 4 * w};
        const bool nv12 = planes.format() == kNV12;
        const auto interpolate = [&](int row, uint16_t* out) {
            row = std::clamp(row, 0, ch - 1);
            const uint8_t* u = nv12 ? planes.data(1) + size_t(row) * planes.stride(1)
                                    : planes.data(1) + size_t(row) * planes.stride(1);
            const uint8_t* v = nv12 ? u + 1 : planes.data(2) + size_t(row) * planes.stride(2);
            const int step = nv12 ? 2 : 1;
            uint16_t* ou = out;
            uint16_t* ov = out + w;
            for (int x = 0; x < w; ++x) {
                const int k = x >> 1;
                const int n = std::clamp(x & 1 ? k + 1 : k - 1, 0, cw - 1);
                ou[x] = uint16_t(3 * u[k * step] + u[n * step]);
                ov[x] = uint16_t(3 * v[k * step] + v[n * step]);
            }
        };
        interpolate(first - 1, ring[0]);
        interpolate(first, ring[1]);
        for (int k = first; k < last; ++k) {
            interpolate(k + 1, ring[2]);
            // Pixel row 2k reads chroma rows k and k - 1, row 2k + 1 rows k and k + 1.
            for (int half = 0; half < 2; ++half) {
                const int y = 2 * k + half;
                if (y >= h) break;
                const uint16_t* near = ring[1];
                const uint16_t* far = half ? ring[2] : ring[0];
                Row(planes.data(0) + size_t(y) * planes.stride(0), near, far, w,
                    rgba_.data() + size_t(y) * size_t(w) * 4);
            }
            std::swap(ring[0], ring[1]);
            std::swap(ring[1], ring[2]);
        }
    }

    void Row(const uint8_t* luma, const uint16_t* near, const uint16_t* far, int w,
             uint8_t* out) const {
        const Rgb* ty = y_.data();
        const Rgb* tu = u_.data();
        const Rgb* tv = v_.data();
        for (int x = 0; x < w; ++x) {
            const Rgb& a = ty[luma[x]];
            const Rgb& b = tu[3 * near[x] + far[x]];
            const Rgb& c = tv[3 * near[w + x] + far[w + x]];
            out[0] = Level(a.r + b.r + c.r);
            out[1] = Level(a.g + b.g + c.g);
            out[2] = Level(a.b + b.b + c.b);
            out[3] = 255;
            out += 4;
        }
    }

    static uint8_t Level(int32_t sum) {
        const int32_t v = (sum + 32768) >> 16;
        return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }

    void MakeTables(uint8_t colorSpace) {
        if (made_ && colorSpace == colorSpace_) return;
        const tolm::Mat4 m = tolm::loadable::ColorConversion(colorSpace);
        constexpr double kScale = 255.0 * 65536.0;
        const auto fixed = [](double v) { return int32_t(std::lround(v * kScale)); };
        // Column-major: column j holds the coefficient of input j for the rows R, G, B.
        y_.resize(256);
        for (int i = 0; i < 256; ++i) {
            const double luma = (i - 16.0) / 219.0;
            y_[size_t(i)] = {fixed(m.m[0] * luma), fixed(m.m[1] * luma), fixed(m.m[2] * luma)};
        }
        u_.resize(kChromaSteps);
        v_.resize(kChromaSteps);
        for (int i = 0; i < kChromaSteps; ++i) {
            const double chroma = (i / 16.0 - 128.0) / 224.0;
            u_[size_t(i)] = {fixed(m.m[4] * chroma), fixed(m.m[5] * chroma),
                             fixed(m.m[6] * chroma)};
            v_[size_t(i)] = {fixed(m.m[8] * chroma), fixed(m.m[9] * chroma),
                             fixed(m.m[10] * chroma)};
        }
        colorSpace_ = colorSpace;
        made_ = true;
    }

    bool made_ = false;
    uint8_t colorSpace_ = 0;
    std::vector<Rgb> y_, u_, v_;
    std::vector<uint8_t> rgba_;
    std::vector<uint16_t> rows_;
    std::vector<std::thread> workers_;
};

VideoRenderPluginPassThrough::VideoRenderPluginPassThrough() = default;
VideoRenderPluginPassThrough::~VideoRenderPluginPassThrough() = default;

void VideoRenderPluginPassThrough::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) Clear();
}

void VideoRenderPluginPassThrough::HoldFrame(int32_t streamId, std::shared_ptr<VideoFrame> frame) {
    if (!enabled_) return;
    if (frame) {
        held_[streamId] = std::move(frame);
    } else {
        held_.erase(streamId);
    }
}

void VideoRenderPluginPassThrough::Invalidate() {
    proven_ = false;
    proof_ = Proof{};
}

void VideoRenderPluginPassThrough::Clear() {
    Invalidate();
    held_.clear();
    pool_.clear();
}

namespace {

// A node that draws nothing of its own around what it shows: visible, no render tree, no
// transform.
bool Plain(tolm::QVNNode& node) {
    if (node.GetVisible() == 0 || !node.GetTransform().GetMatrix().IsIdentity()) return false;
    auto* render = tolm::RTTI_Cast<tolm::RenderNode>(&node);
    return render && !render->GetRenderTree();
}

// The member a transition group runs at `pts` when it is a plain clip: the first active member,
// with no transition member active. Null otherwise (the group then composes, or keeps an
// earlier choice that is not worth guessing).
tolm::QVNNode* ClipOfTransitionGroup(tolm::TransitionNodeGroup& group, int64_t pts) {
    tolm::QVNNode* first = nullptr;
    for (tolm::QVNNode* member : group.GetNodes()) {
        auto* render = member ? tolm::RTTI_Cast<tolm::RenderNode>(member) : nullptr;
        if (!render || !render->IsActiveAt(pts)) continue;
        if (member->GetName() == "TransitionNode") return nullptr;
        if (!first) first = member;
    }
    return first;
}

// The node a wrapper shows unchanged at `pts`: a transition group's plain clip, a blurred
// background group outside its blur ranges, a colour equaliser without stages. Null for any
// other node or when the wrapper composes at `pts`.
tolm::QVNNode* Unwrapped(tolm::QVNNode& node, int64_t pts) {
    if (!node.GetChildren().empty()) return nullptr;
    if (auto* group = tolm::RTTI_Cast<tolm::TransitionNodeGroup>(&node)) {
        return ClipOfTransitionGroup(*group, pts);
    }
    if (auto* background = tolm::RTTI_Cast<tolm::BackgroundDisplayNodeGroup>(&node)) {
        for (const BlurRange& range : background->GetBlurRanges()) {
            if (pts >= range.start && pts < range.end) return nullptr;
        }
        return background->GetNodes().empty() ? nullptr : background->GetNodes().front();
    }
    if (auto* eq = tolm::RTTI_Cast<tolm::VideoEqNode>(&node)) {
        if (!eq->GetStages().empty() || eq->GetInputs().size() != 1) return nullptr;
        return eq->GetInputs().front().node;
    }
    return nullptr;
}

// Wrappers between an output and the clip it shows; more is not a scene this path knows.
constexpr int kMaxWrappers = 6;

}  // namespace

bool VideoRenderPluginPassThrough::Shape(const std::vector<tolm::QVNNode*>& roots, int64_t pts,
                                         tolm::RawDataOutputNode** output,
                                         tolm::LoadableNode** source, bool* wrapped) {
    if (roots.size() != 1 || !roots.front()) return false;
    auto* out = tolm::RTTI_Cast<tolm::RawDataOutputNode>(roots.front());
    if (!out || out->GetVisible() == 0 || out->GetRenderTree() || out->GetTexture() ||
        !out->GetTransform().GetMatrix().IsIdentity()) {
        return false;
    }
    const uint32_t format = out->GetPixelFormat();
    if (format != kI420 && format != kNV12) return false;
    // The clip is the output's one input, or is shown through the one child's wrappers (the
    // editor's scene: transition group, blurred-background group, colour equaliser).
    tolm::QVNNode* node = nullptr;
    const bool child = out->GetInputs().empty() && out->GetChildren().size() == 1;
    if (out->GetInputs().size() == 1 && out->GetChildren().empty()) {
        node = out->GetInputs().front().node;
    } else if (child) {
        node = out->GetChildren().front();
        for (int depth = 0; node && depth < kMaxWrappers; ++depth) {
            if (tolm::RTTI_Cast<tolm::LoadableNode>(node)) break;
            node = Plain(*node) ? Unwrapped(*node, pts) : nullptr;
        }
    }
    auto* loadable = node ? tolm::RTTI_Cast<tolm::LoadableNode>(node) : nullptr;
    if (!loadable || !Plain(*loadable) || !loadable->GetChildren().empty() ||
        !loadable->GetInputs().empty() || !loadable->getInnerNode().GetActions().empty() ||
        loadable->getRotation() != 0) {
        return false;
    }
    *output = out;
    *source = loadable;
    *wrapped = child;
    return true;
}

void VideoRenderPluginPassThrough::NoteDrawn(const std::vector<tolm::QVNNode*>& roots,
                                             int64_t pts) {
    Invalidate();
    if (!enabled_) return;
    tolm::RawDataOutputNode* output = nullptr;
    tolm::LoadableNode* source = nullptr;
    bool wrapped = false;
    if (!Shape(roots, pts, &output, &source, &wrapped)) return;
    const LoadedTextureFrame* shown = source->getFrameSource();
    if (!shown || !output->HasFlags(tolm::kNodeFlagDrawn) || shown->rotation != 0 ||
        shown->horizontalFlip || shown->verticalFlip || !PassableColour(*shown) ||
        (shown->pixelFormat != int32_t(kI420) && shown->pixelFormat != int32_t(kNV12)) ||
        !SameSize(output->GetOutputWidth(), shown->width) ||
        !SameSize(output->GetOutputHeight(), shown->height) ||
        !source->drewUpsampledChroma(uint32_t(shown->width), uint32_t(shown->height))) {
        return;
    }
    // Through wrappers the picture reaches the output as a child drawing, exactly the size of
    // the output's frame.
    if (wrapped && (output->GetOutputWidth() != uint32_t(shown->width) ||
                    output->GetOutputHeight() != uint32_t(shown->height))) {
        return;
    }
    proof_ = Proof{
        output,       source, shown->width, shown->height, shown->pixelFormat, shown->colorSpace,
        shown->range, wrapped};
    // The loadable node sets its geometry flag on every refit and nothing else clears or reads
    // it: from here on it tells a refit since this proof.
    source->RemoveFlags(tolm::LoadableNode::kFlagGeometryChanged);
    proven_ = true;
}

VideoFrame* VideoRenderPluginPassThrough::ShownFrame(tolm::LoadableNode& source) const {
    const LoadedTextureFrame* shown = source.getFrameSource();
    if (!shown) return nullptr;
    auto it = held_.find(int32_t(source.getStreamId()));
    if (it == held_.end() || !it->second) return nullptr;
    VideoFrame& frame = *it->second;
    // The loader may have refused the frame and kept showing the previous one.
    if (frame.pts != shown->pts || int32_t(frame.width) != shown->width ||
        int32_t(frame.height) != shown->height || int32_t(frame.format) != shown->pixelFormat ||
        frame.rotation != 0 || frame.flipHorizontal || frame.flipVertical) {
        return nullptr;
    }
    return &frame;
}

bool VideoRenderPluginPassThrough::TryCompose(const std::vector<tolm::QVNNode*>& roots,
                                              int64_t pts) {
    if (!enabled_ || !proven_) return false;
    tolm::RawDataOutputNode* output = nullptr;
    tolm::LoadableNode* source = nullptr;
    bool wrapped = false;
    if (!Shape(roots, pts, &output, &source, &wrapped) || output != proof_.output ||
        source != proof_.source || wrapped != proof_.wrapped) {
        return false;
    }
    const uint32_t setupBits = tolm::kNodeFlagNeedsSetup | tolm::LoadableNode::kFlagGeometryChanged;
    if (output->HasFlags(setupBits) || source->HasFlags(setupBits) ||
        !output->HasFlags(tolm::kNodeFlagReady) || !source->HasFlags(tolm::kNodeFlagReady)) {
        return false;
    }
    const LoadedTextureFrame* shown = source->getFrameSource();
    if (!shown || shown->width != proof_.width || shown->height != proof_.height ||
        shown->pixelFormat != proof_.format || shown->colorSpace != proof_.colorSpace ||
        shown->range != proof_.range || shown->rotation != 0 || shown->horizontalFlip ||
        shown->verticalFlip || !SameSize(output->GetOutputWidth(), shown->width) ||
        !SameSize(output->GetOutputHeight(), shown->height)) {
        return false;
    }
    VideoFrame* decoded = ShownFrame(*source);
    VideoFrameOutput* sink = output->GetFrameSink();
    if (!decoded || !sink) return false;
    const SourcePlanes planes(*decoded);
    if (planes.format() == 0) return false;

    // From here on the frame is this path's, as the GL path would take it.
    output->Update(pts);
    if (!sink->HasOutput()) return true;
    if (output->ShouldDropFrame(output->GetPts())) {
        TOLM_LOG(tolm::kLogDebug)
        ("output drop frame pts %lld", static_cast<long long>(output->GetPts()));
        return true;
    }
    const uint32_t format = output->GetPixelFormat();
    std::shared_ptr<VideoFrame> frame = TakeFrame(decoded->width, decoded->height, format);
    // Through wrappers the GL path's output does not undo its chroma interpolation: the frame
    // takes the same colour round trip.
    if (proof_.wrapped && !colour_) colour_ = std::make_unique<ColourRoundTrip>();
    const bool made = frame && (proof_.wrapped ? colour_->Run(planes, proof_.colorSpace, *frame)
                                               : planes.ConvertTo(*frame));
    if (!frame || !made) {
        TOLM_LOG(tolm::kLogError)
        ("pass-through: frame %ux%u format %u not made, frame skipped", decoded->width,
         decoded->height, format);
        // Paced already: drawing it now would count it twice. The next frames are drawn.
        Invalidate();
        return true;
    }
    frame->pts = output->GetPts();
    frame->duration = tolm::FrameBuffer::kFrameDuration;
    ++frames_;
    if (!sink->Output(frame)) {
        TOLM_LOG(tolm::kLogWarning)
        ("pass-through: sink refused the frame of pts %lld", static_cast<long long>(frame->pts));
    }
    return true;
}

std::shared_ptr<VideoFrame> VideoRenderPluginPassThrough::TakeFrame(uint32_t width, uint32_t height,
                                                                    uint32_t format) {
    std::shared_ptr<VideoFrame>* free = nullptr;
    for (std::shared_ptr<VideoFrame>& frame : pool_) {
        // Nobody else holds it, neither as a shared pointer nor by its own count.
        if (frame.use_count() != 1 || frame->RefCount() != 1) continue;
        if (frame->width == width && frame->height == height && frame->format == format) {
            return frame;
        }
        free = &frame;
    }
    std::shared_ptr<VideoFrame> made =
        ToShared(MakeRefPtr<VideoFrame>(width, height, StridesOf(format, width), format, 0, 0, 0,
                                        uint32_t(kColorSpaceBT601), uint32_t(kColorRangeVideo)));
    if (made->CheckPlanes() != FramePlaneStatus::kOk) return nullptr;
    if (free) {
        *free = made;
    } else if (pool_.size() < kFramePoolSize) {
        pool_.push_back(made);
    }
    return made;
}

}  // namespace zerivo::nerbo
