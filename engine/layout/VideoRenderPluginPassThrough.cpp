#include "engine/layout/VideoRenderPluginPassThrough.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VectorClones.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/layout/ColourRoundTrip.h"
#include "engine/layout/DecodedPlanes.h"
#include "engine/layout/PlaneFormats.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/ChainNodeGroup.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/TransitionNode.h"
#include "renderer/nodes/TransitionNodeDeprecated.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/rhi/LoadedTextureFrame.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/RenderTarget.h"
#include "renderer/rhi/Texture.h"

namespace zerivo::nerbo {

namespace {

VideoFrame::Strides StridesOf(uint32_t format, uint32_t width) {
    const uint32_t half = (width + 1) / 2;
    if (format == kPlaneFormatNV12) return {width, half * 2, 0, 0};
    return {width, half, half, 0};
}

// A new video-range BT.601 frame of `format` (I420 or NV12) with its planes; null when they could
// not be made.
std::shared_ptr<VideoFrame> MakePlanarFrame(uint32_t width, uint32_t height, uint32_t format) {
    std::shared_ptr<VideoFrame> frame =
        ToShared(MakeRefPtr<VideoFrame>(width, height, StridesOf(format, width), format, 0, 0, 0,
                                        uint32_t(kColorSpaceBT601), uint32_t(kColorRangeVideo)));
    if (frame->CheckPlanes() != FramePlaneStatus::kOk) return nullptr;
    return frame;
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

// Whether the node's children all draw nothing at `pts` (views outside their time spans, or
// none at all): the frame is then decided per frame as if they were not there.
bool ChildrenHiddenAt(const tolm::QVNNode& node, int64_t pts) {
    for (const tolm::QVNNode* child : node.GetChildren()) {
        if (!child || !child->HiddenAt(pts)) return false;
    }
    return true;
}

// The member a transition group runs at `pts`: the first active member named as a transition,
// else the first active member. Null when none is active (the group then keeps an earlier choice
// that is not worth guessing).
tolm::QVNNode* RunMemberOfTransitionGroup(tolm::TransitionNodeGroup& group, int64_t pts) {
    tolm::QVNNode* first = nullptr;
    for (tolm::QVNNode* member : group.GetNodes()) {
        auto* render = member ? tolm::RTTI_Cast<tolm::RenderNode>(member) : nullptr;
        if (!render || !render->IsActiveAt(pts)) continue;
        if (member->GetName() == "TransitionNode") return member;
        if (!first) first = member;
    }
    return first;
}

bool RunsTransition(tolm::QVNNode* member) {
    return member && member->GetName() == "TransitionNode";
}

// The fade a transition group runs at `pts`: a fixed-function transition of kind fade with
// nothing of its own around the mix and exactly two inputs, each drawn into a target. Null for
// any other transition.
tolm::TransitionNodeDeprecated* FadeOfTransitionGroup(tolm::TransitionNodeGroup& group,
                                                      int64_t pts) {
    tolm::QVNNode* member = RunMemberOfTransitionGroup(group, pts);
    auto* fade =
        RunsTransition(member) ? tolm::RTTI_Cast<tolm::TransitionNodeDeprecated>(member) : nullptr;
    if (!fade || fade->GetKind() != tolm::TransitionNodeDeprecated::kFade ||
        fade->GetVisible() == 0 || fade->GetRenderTree() || !fade->GetChildren().empty() ||
        fade->GetInputs().size() != 2) {
        return nullptr;
    }
    for (const tolm::RenderNode::Input& input : fade->GetInputs()) {
        if (!input.node || !input.target) return nullptr;
    }
    return fade;
}

// The node a wrapper shows unchanged at `pts`: a transition group's plain clip, a blurred
// background group outside its blur ranges, a colour equaliser without stages, an effect chain
// with no member active (its input drawn straight into the current target), each with no child
// shown at `pts`. Null for any other node or when the wrapper composes at `pts`.
tolm::QVNNode* Unwrapped(tolm::QVNNode& node, int64_t pts) {
    if (!ChildrenHiddenAt(node, pts)) return nullptr;
    if (auto* chain = tolm::RTTI_Cast<tolm::ChainNodeGroup>(&node)) {
        for (tolm::QVNNode* member : chain->GetNodes()) {
            auto* render = member ? tolm::RTTI_Cast<tolm::RenderNode>(member) : nullptr;
            if (render && render->IsActiveAt(pts)) return nullptr;
        }
        return chain->GetFeedNode();
    }
    if (auto* group = tolm::RTTI_Cast<tolm::TransitionNodeGroup>(&node)) {
        tolm::QVNNode* member = RunMemberOfTransitionGroup(*group, pts);
        return RunsTransition(member) ? nullptr : member;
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

// The plain loadable node `node` shows unchanged at `pts` through wrappers, or null.
tolm::LoadableNode* PlainClip(tolm::QVNNode* node, int64_t pts) {
    for (int depth = 0; node && depth < kMaxWrappers; ++depth) {
        if (tolm::RTTI_Cast<tolm::LoadableNode>(node)) break;
        node = Plain(*node) ? Unwrapped(*node, pts) : nullptr;
    }
    auto* loadable = node ? tolm::RTTI_Cast<tolm::LoadableNode>(node) : nullptr;
    if (!loadable || !Plain(*loadable) || !loadable->GetChildren().empty() ||
        !loadable->GetInputs().empty() || !loadable->getInnerNode().GetActions().empty() ||
        loadable->getRotation() != 0) {
        return nullptr;
    }
    return loadable;
}

// The fade's inputs in the order its program takes them.
bool FadeSources(tolm::TransitionNodeDeprecated& fade, int64_t pts, tolm::LoadableNode* out[2]) {
    const std::vector<const tolm::RenderNode::Input*> inputs =
        tolm::TransitionNode::InputsBySlot(fade.GetInputs());
    if (inputs.size() != 2) return false;
    for (size_t i = 0; i < 2; ++i) {
        out[i] = PlainClip(inputs[i]->node, pts);
        if (!out[i]) return false;
    }
    return out[0] != out[1];
}

// Whether a frame the loadable node shows is one this path can take.
bool PassableFrame(const LoadedTextureFrame& shown) {
    return shown.rotation == 0 && !shown.horizontalFlip && !shown.verticalFlip &&
           PassableColour(shown) &&
           (shown.pixelFormat == int32_t(kPlaneFormatI420) ||
            shown.pixelFormat == int32_t(kPlaneFormatNV12));
}

// The fade's input targets: RGBA8 textures of the output's size, as its mix reads them.
bool FadeTargetsFit(const tolm::TransitionNodeDeprecated& fade, uint32_t width, uint32_t height) {
    for (const tolm::RenderNode::Input& input : fade.GetInputs()) {
        tolm::Ref<tolm::Texture> texture = input.target ? input.target->GetTexture() : nullptr;
        if (!texture || !texture->GetDescriptor() ||
            texture->GetDescriptor()->format != tolm::kTextureFormatRGBA8888) {
            return false;
        }
        const tolm::TextureSize size = texture->GetSize();
        if (size.width != width || size.height != height) return false;
    }
    return true;
}

// Mixes run over whole blocks of a fixed size, so that the compiler vectorises them without a
// scalar remainder; the row's tail is mixed one by one.
constexpr int kMixBlock = 32;

// (a * (65536 - w) + b * w) / 65536, rounded, over `blocks` blocks.
ZANFO_VECTOR_CLONES void MixBlocks(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                   uint8_t* __restrict out, int blocks, uint32_t w) {
    const uint32_t keep = 65536u - w;
    for (int k = 0; k < blocks; ++k) {
        const int at = k * kMixBlock;
        for (int i = 0; i < kMixBlock; ++i) {
            out[at + i] = uint8_t((a[at + i] * keep + b[at + i] * w + 32768u) >> 16);
        }
    }
}

void MixRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int n, uint32_t w) {
    const int blocks = n / kMixBlock;
    MixBlocks(a, b, out, blocks, w);
    const uint32_t keep = 65536u - w;
    for (int i = blocks * kMixBlock; i < n; ++i) {
        out[i] = uint8_t((a[i] * keep + b[i] * w + 32768u) >> 16);
    }
}

}  // namespace

bool VideoRenderPluginPassThrough::Shape(const std::vector<tolm::QVNNode*>& roots, int64_t pts,
                                         Scene* scene) {
    if (roots.size() != 1 || !roots.front()) return false;
    auto* out = tolm::RTTI_Cast<tolm::RawDataOutputNode>(roots.front());
    if (!out || out->GetVisible() == 0 || out->GetRenderTree() || out->GetTexture() ||
        !out->GetTransform().GetMatrix().IsIdentity()) {
        return false;
    }
    const uint32_t format = out->GetPixelFormat();
    if (format != kPlaneFormatI420 && format != kPlaneFormatNV12) return false;
    *scene = Scene{};
    scene->output = out;
    // The clip is the output's one input, or is shown through the one child's wrappers (the
    // editor's scene: transition group, blurred-background group, colour equaliser); a fade
    // stands as the child's transition group.
    if (out->GetInputs().size() == 1 && out->GetChildren().empty()) {
        scene->sources[0] = PlainClip(out->GetInputs().front().node, pts);
        // Only a loadable node itself as the input: wrappers there are drawn.
        return scene->sources[0] && scene->sources[0] == out->GetInputs().front().node;
    }
    if (!out->GetInputs().empty() || out->GetChildren().size() != 1) return false;
    scene->wrapped = true;
    tolm::QVNNode* child =
        PassThroughTable::SeeThrough(out->GetChildren().front(), pts, &scene->table);
    auto* group = child ? tolm::RTTI_Cast<tolm::TransitionNodeGroup>(child) : nullptr;
    if (group && Plain(*group) && ChildrenHiddenAt(*group, pts)) {
        scene->fade = FadeOfTransitionGroup(*group, pts);
        if (scene->fade) return FadeSources(*scene->fade, pts, scene->sources);
    }
    scene->sources[0] = PlainClip(child, pts);
    return scene->sources[0] != nullptr;
}

void VideoRenderPluginPassThrough::NoteDrawn(const std::vector<tolm::QVNNode*>& roots,
                                             int64_t pts) {
    Invalidate();
    if (!enabled_) return;
    Scene scene;
    if (!Shape(roots, pts, &scene)) return;
    tolm::RawDataOutputNode& output = *scene.output;
    if (!output.HasFlags(tolm::kNodeFlagDrawn)) return;
    const LoadedTextureFrame* first = scene.sources[0]->getFrameSource();
    for (size_t i = 0; i < scene.count(); ++i) {
        tolm::LoadableNode& source = *scene.sources[i];
        const LoadedTextureFrame* shown = source.getFrameSource();
        if (!shown || !PassableFrame(*shown) || !SameSize(output.GetOutputWidth(), shown->width) ||
            !SameSize(output.GetOutputHeight(), shown->height) ||
            !source.drewUpsampledChroma(uint32_t(shown->width), uint32_t(shown->height))) {
            return;
        }
        // Through wrappers the picture reaches the output as a child drawing, exactly the size
        // of the output's frame.
        if (scene.wrapped && (output.GetOutputWidth() != uint32_t(shown->width) ||
                              output.GetOutputHeight() != uint32_t(shown->height))) {
            return;
        }
        // A fade mixes frames of one size, format and colour (one matrix for the blend).
        if (shown->width != first->width || shown->height != first->height ||
            shown->pixelFormat != first->pixelFormat || shown->colorSpace != first->colorSpace ||
            shown->range != first->range) {
            return;
        }
    }
    if (scene.table.node &&
        !scene.table.TargetFits(output.GetOutputWidth(), output.GetOutputHeight())) {
        return;
    }
    if (scene.fade &&
        (!scene.fade->HasFlags(tolm::kNodeFlagDrawn) ||
         !FadeTargetsFit(*scene.fade, output.GetOutputWidth(), output.GetOutputHeight()))) {
        return;
    }
    proof_ = Proof{scene,       first->width, first->height, first->pixelFormat, first->colorSpace,
                   first->range};
    // The loadable node sets its geometry flag on every refit and nothing else clears or reads
    // it: from here on it tells a refit since this proof.
    for (size_t i = 0; i < scene.count(); ++i) {
        scene.sources[i]->RemoveFlags(tolm::LoadableNode::kFlagGeometryChanged);
    }
    proven_ = true;
}

bool VideoRenderPluginPassThrough::StillProven(const Scene& scene) const {
    const Scene& proven = proof_.scene;
    if (scene.output != proven.output || scene.fade != proven.fade ||
        scene.wrapped != proven.wrapped || scene.sources[0] != proven.sources[0] ||
        scene.sources[1] != proven.sources[1]) {
        return false;
    }
    if (scene.table != proven.table) return false;
    const uint32_t setupBits = tolm::kNodeFlagNeedsSetup | tolm::LoadableNode::kFlagGeometryChanged;
    const tolm::RawDataOutputNode& output = *scene.output;
    if (output.HasFlags(setupBits) || !output.HasFlags(tolm::kNodeFlagReady)) return false;
    if (scene.fade && (scene.fade->HasFlags(tolm::kNodeFlagNeedsSetup) ||
                       !scene.fade->HasFlags(tolm::kNodeFlagReady))) {
        return false;
    }
    for (size_t i = 0; i < scene.count(); ++i) {
        const tolm::LoadableNode& source = *scene.sources[i];
        if (source.HasFlags(setupBits) || !source.HasFlags(tolm::kNodeFlagReady)) return false;
        const LoadedTextureFrame* shown = source.getFrameSource();
        if (!shown || shown->width != proof_.width || shown->height != proof_.height ||
            shown->pixelFormat != proof_.format || shown->colorSpace != proof_.colorSpace ||
            shown->range != proof_.range || !PassableFrame(*shown) ||
            !SameSize(output.GetOutputWidth(), shown->width) ||
            !SameSize(output.GetOutputHeight(), shown->height)) {
            return false;
        }
    }
    return true;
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

const VideoFrame* VideoRenderPluginPassThrough::Blend(const DecodedPlanes& a,
                                                      const DecodedPlanes& b, uint32_t width,
                                                      uint32_t height, float progress) {
    const uint32_t format = a.format();
    if (format == 0 || b.format() != format) return nullptr;
    if (!blend_ || blend_->width != width || blend_->height != height || blend_->format != format) {
        blend_ = MakePlanarFrame(width, height, format);
        if (!blend_) return nullptr;
    }
    // The program's mix(from, to, clamp(progress, 0, 1)) in 16-bit fixed point.
    const uint32_t w = uint32_t(std::lround(double(std::clamp(progress, 0.0f, 1.0f)) * 65536.0));
    const int halfWidth = int(width + 1) / 2;
    const int halfHeight = int(height + 1) / 2;
    const int planes = format == kPlaneFormatNV12 ? 2 : 3;
    for (int p = 0; p < planes; ++p) {
        const int rowBytes =
            p == 0 ? int(width) : (format == kPlaneFormatNV12 ? halfWidth * 2 : halfWidth);
        const int rows = p == 0 ? int(height) : halfHeight;
        uint8_t* out = blend_->PlaneData(uint32_t(p));
        const int outStride = int(blend_->strides[p]);
        for (int y = 0; y < rows; ++y) {
            MixRow(a.data(p) + size_t(y) * size_t(a.stride(p)),
                   b.data(p) + size_t(y) * size_t(b.stride(p)), out + size_t(y) * size_t(outStride),
                   rowBytes, w);
        }
    }
    return blend_.get();
}

bool VideoRenderPluginPassThrough::KnownWithoutDraw(const Scene& scene) {
    const tolm::RawDataOutputNode& output = *scene.output;
    const LoadedTextureFrame* first = scene.sources[0]->getFrameSource();
    if (!first) return false;
    const uint32_t width = uint32_t(std::max(first->width, 0));
    const uint32_t height = uint32_t(std::max(first->height, 0));
    // The output's frame is the clip's size, whatever the output would otherwise take.
    if (output.GetOutputWidth() != width || output.GetOutputHeight() != height) return false;
    // A clip bound as the output's input is drawn into its input target: that target's size.
    uint32_t targetWidth = width;
    uint32_t targetHeight = height;
    if (!scene.wrapped) {
        const tolm::RenderNode::Input& input = output.GetInputs().front();
        if (!input.target) return false;
        targetWidth = input.target->GetWidth();
        targetHeight = input.target->GetHeight();
    }
    for (size_t i = 0; i < scene.count(); ++i) {
        tolm::LoadableNode& source = *scene.sources[i];
        const LoadedTextureFrame* shown = source.getFrameSource();
        if (!shown || !PassableFrame(*shown) || shown->width != first->width ||
            shown->height != first->height || shown->pixelFormat != first->pixelFormat ||
            shown->colorSpace != first->colorSpace || shown->range != first->range ||
            !source.wouldDrawUpsampledChroma(*shown, targetWidth, targetHeight)) {
            return false;
        }
    }
    if (scene.table.node && !scene.table.TargetFits(width, height)) return false;
    return !scene.fade || FadeTargetsFit(*scene.fade, width, height);
}

bool VideoRenderPluginPassThrough::TryCompose(const std::vector<tolm::QVNNode*>& roots,
                                              int64_t pts) {
    if (!enabled_) return false;
    Scene scene;
    if (!Shape(roots, pts, &scene)) return false;
    // Proven by the last draw, or known from the nodes' configuration without one.
    const bool drawnProof = proven_ && StillProven(scene);
    if (!drawnProof && !KnownWithoutDraw(scene)) return false;
    const uint8_t colorSpace =
        drawnProof ? proof_.colorSpace : scene.sources[0]->getFrameSource()->colorSpace;
    VideoFrame* decoded[2] = {nullptr, nullptr};
    for (size_t i = 0; i < scene.count(); ++i) {
        decoded[i] = ShownFrame(*scene.sources[i]);
        if (!decoded[i]) return false;
    }
    tolm::RawDataOutputNode* output = scene.output;
    VideoFrameOutput* sink = output->GetFrameSink();
    if (!sink) return false;
    // The fade's progress as its update will compute it; a value the mix cannot take is drawn.
    if (scene.fade) {
        const int64_t duration = scene.fade->GetDuration();
        if (duration <= 0 || !std::isfinite(float((double(pts) - double(scene.fade->GetStart())) /
                                                  double(duration)))) {
            return false;
        }
    }
    const DecodedPlanes planes(*decoded[0]);
    if (planes.format() == 0) return false;
    std::optional<DecodedPlanes> next;
    if (scene.fade) {
        next.emplace(*decoded[1]);
        if (next->format() != planes.format()) return false;
    }

    // From here on the frame is this path's, as the GL path would take it.
    output->Update(pts);
    if (!sink->HasOutput()) return true;
    if (output->ShouldDropFrame(output->GetPts())) {
        TOLM_LOG(tolm::kLogDebug)
        ("output drop frame pts %lld", static_cast<long long>(output->GetPts()));
        return true;
    }
    const uint32_t format = output->GetPixelFormat();
    const VideoFrame& first = *decoded[0];
    std::shared_ptr<VideoFrame> frame = TakeFrame(first.width, first.height, format);
    bool made = false;
    if (frame && scene.fade) {
        // The mix, then the trip a drawn mix takes from the output's RGBA target.
        const VideoFrame* blend =
            Blend(planes, *next, first.width, first.height, scene.fade->GetProgress());
        made = blend && colour_.Run(DecodedPlanes(*blend), colorSpace, *frame, scene.table.Table(),
                                    scene.table.Intensity());
    } else if (frame && scene.wrapped) {
        // Through wrappers the GL path's output does not undo its chroma interpolation: the
        // frame takes the same colour round trip.
        made =
            colour_.Run(planes, colorSpace, *frame, scene.table.Table(), scene.table.Intensity());
    } else if (frame) {
        made = planes.ConvertTo(*frame);
    }
    if (!made) {
        TOLM_LOG(tolm::kLogError)
        ("pass-through: frame %ux%u format %u not made, frame skipped", first.width, first.height,
         format);
        // Paced already: drawing it now would count it twice. The next frames are drawn.
        Invalidate();
        return true;
    }
    frame->pts = output->GetPts();
    frame->duration = tolm::FrameBuffer::kFrameDuration;
    ++frames_;
    if (scene.fade) ++mixed_;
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
    std::shared_ptr<VideoFrame> made = MakePlanarFrame(width, height, format);
    if (!made) return nullptr;
    if (free) {
        *free = made;
    } else if (pool_.size() < kFramePoolSize) {
        pool_.push_back(made);
    }
    return made;
}

}  // namespace zerivo::nerbo
