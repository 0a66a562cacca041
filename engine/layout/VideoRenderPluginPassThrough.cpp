#include "engine/layout/VideoRenderPluginPassThrough.h"

#include <libyuv.h>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/model/VideoFrameOutput.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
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

bool VideoRenderPluginPassThrough::Shape(const std::vector<tolm::QVNNode*>& roots,
                                         tolm::RawDataOutputNode** output,
                                         tolm::LoadableNode** source) {
    if (roots.size() != 1 || !roots.front()) return false;
    auto* out = tolm::RTTI_Cast<tolm::RawDataOutputNode>(roots.front());
    if (!out || out->GetVisible() == 0 || !out->GetChildren().empty() || out->GetRenderTree() ||
        out->GetTexture() || out->GetInputs().size() != 1 ||
        !out->GetTransform().GetMatrix().IsIdentity()) {
        return false;
    }
    const uint32_t format = out->GetPixelFormat();
    if (format != kI420 && format != kNV12) return false;
    const tolm::RenderNode::Input& input = out->GetInputs().front();
    auto* loadable = input.node ? tolm::RTTI_Cast<tolm::LoadableNode>(input.node) : nullptr;
    if (!loadable || loadable->GetVisible() == 0 || !loadable->GetChildren().empty() ||
        loadable->GetRenderTree() || !loadable->GetInputs().empty() ||
        !loadable->getInnerNode().GetActions().empty() || loadable->getRotation() != 0) {
        return false;
    }
    *output = out;
    *source = loadable;
    return true;
}

void VideoRenderPluginPassThrough::NoteDrawn(const std::vector<tolm::QVNNode*>& roots) {
    Invalidate();
    if (!enabled_) return;
    tolm::RawDataOutputNode* output = nullptr;
    tolm::LoadableNode* source = nullptr;
    if (!Shape(roots, &output, &source)) return;
    const LoadedTextureFrame* shown = source->getFrameSource();
    if (!shown || !output->HasFlags(tolm::kNodeFlagDrawn) || shown->rotation != 0 ||
        shown->horizontalFlip || shown->verticalFlip || !PassableColour(*shown) ||
        (shown->pixelFormat != int32_t(kI420) && shown->pixelFormat != int32_t(kNV12)) ||
        !SameSize(output->GetOutputWidth(), shown->width) ||
        !SameSize(output->GetOutputHeight(), shown->height) ||
        !source->drewUpsampledChroma(uint32_t(shown->width), uint32_t(shown->height))) {
        return;
    }
    proof_ = Proof{
        output,      source, shown->width, shown->height, shown->pixelFormat, shown->colorSpace,
        shown->range};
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
    if (!Shape(roots, &output, &source) || output != proof_.output || source != proof_.source) {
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
    if (!frame || !planes.ConvertTo(*frame)) {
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
