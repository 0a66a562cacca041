#include "engine/layout/VideoRenderPluginPassThrough.h"

#include <algorithm>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/layout/ColourRoundTrip.h"
#include "engine/layout/DecodedPlanes.h"
#include "engine/model/VideoFrameOutput.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/LoadableNode.h"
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

}  // namespace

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
    const DecodedPlanes planes(*decoded);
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
