/*
 * Runs one stream's picture through a chain of colour stages that exist only while their setting
 * is off neutral. The setters go through SetStage, which adds or removes entries of stages_ and
 * keeps slots_ as plain pointers to the nodes owned there. Draw chooses between the usual input
 * pass and the shortcut for a loadable input, and passes that choice to OnDraw in streamHere_.
 * OnDraw then draws the loadable directly, copies the input, or feeds each stage's target to the
 * next.
 */
#include "renderer/nodes/VideoEqNode.h"

#include <algorithm>
#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/nodes/BrightnessNode.h"
#include "renderer/nodes/ContrastNode.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/SaturationNode.h"
#include "renderer/nodes/SharpnessNode.h"
#include "renderer/nodes/VignetteNode.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

const char* VideoEqNode::CopyVertexSource() {
    return effect::PlainVertexSource();
}

const char* VideoEqNode::CopyFragmentSource() {
    return effect::MediumCopyFragmentSource();
}

VideoEqNode::VideoEqNode(uint32_t id)
    : RenderNode(id), program_{kProgramFromSource, CopyVertexSource(), CopyFragmentSource()} {
    SetName("VideoEqNode");
}

VideoEqNode::~VideoEqNode() {
    // Stage nodes hold no links once a draw is over; drop any left by an interrupted one.
    for (Stage& stage : stages_) stage.node->RemoveAllInputs();
}

void VideoEqNode::setBrightness(float v) {
    SetStage(kBrightnessStage, v, kNeutralBrightness);
}

void VideoEqNode::setContrast(float v) {
    SetStage(kContrastStage, v, kNeutralContrast);
}

void VideoEqNode::setSaturation(float v) {
    SetStage(kSaturationStage, v, kNeutralSaturation);
}

void VideoEqNode::setSharpness(float v) {
    SetStage(kSharpnessStage, v, kNeutralSharpness);
}

void VideoEqNode::setVignette(float v) {
    SetStage(kVignetteStage, v, kNeutralVignette);
}

void VideoEqNode::SetStage(StageId stage, float v, float neutral) {
    // NaN differs from every neutral value, so without this test it would create a stage and be
    // set on it.
    if (std::isnan(v)) {
        TOLM_LOG(kLogError)
        ("VideoEqNode id %u: value of stage %u is not a number, kept", GetId(), uint32_t(stage));
        return;
    }
    if (v == neutral) {
        // Erasing the stage destroys its node, so the slot must be cleared right after. For
        // example, setContrast(0.3) makes a stage and setContrast(0.25) removes it again.
        if (slots_[stage]) removeStage(slots_[stage]);
        slots_[stage] = nullptr;
        return;
    }
    if (!slots_[stage]) {
        std::unique_ptr<ColorAdjustNode> node = MakeStageNode(stage);
        ColorAdjustNode* made = node.get();
        // On failure the node is destroyed with the argument, the slot stays null and the value is
        // not kept, so the setter has to be called again once a target can be made.
        if (!addStage(std::move(node))) return;
        slots_[stage] = made;
    }
    slots_[stage]->SetValue(v);
}

// The stage id becomes the node id, which stageOrder sorts by. Engine, stream id and registry are
// copied here because their setters reach only stages that already exist.
std::unique_ptr<ColorAdjustNode> VideoEqNode::MakeStageNode(StageId stage) const {
    std::unique_ptr<ColorAdjustNode> node;
    switch (stage) {
        case kBrightnessStage:
            node = std::make_unique<BrightnessNode>(stage);
            break;
        case kContrastStage:
            node = std::make_unique<ContrastNode>(stage);
            break;
        case kSaturationStage:
            node = std::make_unique<SaturationNode>(stage);
            break;
        case kSharpnessStage:
            node = std::make_unique<SharpnessNode>(stage);
            break;
        default:
            node = std::make_unique<VignetteNode>(stage);
            break;
    }
    if (engine_) node->SetEngine(engine_);
    node->setStreamId(streamId_);
    node->setMatrixRegistry(registry_);
    return node;
}

bool VideoEqNode::addStage(std::unique_ptr<ColorAdjustNode> node) {
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    if (!engine || !device) {
        TOLM_LOG(kLogError)("VideoEqNode id %u: no engine to make a stage target", GetId());
        return false;
    }
    Ref<GLRenderTarget> target = device->CreateRenderTargetWithSize(
        engine->GetWindowWidth(), engine->GetWindowHeight(), kTextureFormatRGBA8888);
    if (!target) {
        TOLM_LOG(kLogError)
        ("VideoEqNode id %u: no stage target of %ux%u", GetId(), engine->GetWindowWidth(),
         engine->GetWindowHeight());
        return false;
    }
    // No clear at Begin: the stage node clears the target itself before it draws.
    engine->AddWindowSizeListener(WeakRef<RenderTarget>(target.get()));
    // Sorting moves the owning pointers and not the nodes, so the addresses in slots_ stay valid.
    // Adding sharpness (3) and then brightness (0) leaves the order 0, 3.
    stages_.push_back(Stage{target, std::move(node)});
    std::stable_sort(stages_.begin(), stages_.end(), stageOrder);
    return true;
}

void VideoEqNode::removeStage(ColorAdjustNode* node) {
    auto it = std::find_if(stages_.begin(), stages_.end(),
                           [&](const Stage& stage) { return stage.node.get() == node; });
    if (it == stages_.end()) return;
    it->node->RemoveAllInputs();
    // The texture goes back to the device while the stage still holds its target; after the erase
    // it could no longer be reached from here.
    if (GLDevice* device = BoundDevice()) {
        if (Ref<Texture> texture = it->target->GetTexture()) device->ReleaseTexture(texture);
    }
    stages_.erase(it);
}

bool VideoEqNode::stageOrder(const Stage& a, const Stage& b) {
    return a.node->GetId() < b.node->GetId();
}

ColorAdjustNode* VideoEqNode::GetStageNode(StageId stage) const {
    // kStageKinds is itself a StageId value but lies one past the end of slots_.
    return stage < kStageKinds ? slots_[stage] : nullptr;
}

void VideoEqNode::setStreamId(uint32_t streamId) {
    streamId_ = streamId;
    for (Stage& stage : stages_) stage.node->setStreamId(streamId);
}

void VideoEqNode::setMatrixRegistry(TextureLoaderManager* manager) {
    registry_ = manager;
    for (Stage& stage : stages_) stage.node->setMatrixRegistry(manager);
}

void VideoEqNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
    // Stage nodes are held in stages_ and not among the inputs, so engine changes and updates have
    // to be forwarded to them by hand.
    for (Stage& stage : stages_) stage.node->SetEngine(engine);
}

void VideoEqNode::Update(int64_t pts) {
    RenderNode::Update(pts);
    for (size_t i = 0; i < stages_.size(); ++i) stages_[i].node->Update(pts);
}

bool VideoEqNode::PrepareTarget(RenderTarget& target) {
    // An existing texture decides the size, and the target's recorded width and height are brought
    // in line with it.
    if (Ref<Texture> texture = target.GetTexture()) {
        const TextureSize size = texture->GetSize();
        target.SetWidth(size.width);
        target.SetHeight(size.height);
        target.Resize(size.width, size.height);
        return true;
    }
    GLDevice* device = BoundDevice();
    if (!device) return false;
    Engine* engine = BoundEngine();
    // A window dimension of 0 falls back to the target's own: a 0 by 0 window and a 1280 by 720
    // target give a 1280 by 720 texture.
    const uint32_t width = engine->GetWindowWidth() ? engine->GetWindowWidth() : target.GetWidth();
    const uint32_t height =
        engine->GetWindowHeight() ? engine->GetWindowHeight() : target.GetHeight();
    target.SetWidth(width);
    target.SetHeight(height);
    target.SetTexture(device->AcquireTexture(
        MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, width, height, 1u, 0u, 0u),
        nullptr));
    return target.GetTexture() != nullptr;
}

LoadableNode* VideoEqNode::StreamToDrawHere() const {
    const std::vector<Input>& inputs = GetInputs();
    // A stage samples its input as a texture, so the shortcut is open only when there are no
    // stages.
    if (!stages_.empty() || inputs.size() != 1 || !inputs.front().target) return nullptr;
    return ::tolm::RTTI_Cast<LoadableNode>(inputs.front().node);
}

void VideoEqNode::Draw(const Mat4& parent) {
    LoadableNode* stream = GetVisible() != 0 ? StreamToDrawHere() : nullptr;
    if (!stream) {
        RenderNode::Draw(parent);
        return;
    }
    // The input is drawn (or not) by OnDraw.
    streamHere_ = stream;
    // Calling the QVNNode draw passes over RenderNode::Draw, which would first render the input
    // into its own target. The reset afterwards keeps the pointer from outliving this call if
    // OnDraw was not reached.
    QVNNode::Draw(parent);
    streamHere_ = nullptr;
}

bool VideoEqNode::FillsInputTarget() {
    const std::vector<Input>& inputs = GetInputs();
    return GetVisible() != 0 && HasFlags(kNodeFlagReady) && !HasFlags(kNodeFlagNeedsSetup) &&
           stages_.empty() && inputs.size() == 1 && inputs.front().node && inputs.front().target;
}

bool VideoEqNode::DrawStreamHere(LoadableNode& stream) {
    const RenderTarget& target = *GetInputs().front().target;
    const Ref<Texture> own = target.GetTexture();
    const uint32_t width = own ? own->GetSize().width : target.GetWidth();
    const uint32_t height = own ? own->GetSize().height : target.GetHeight();
    GLint viewport[4] = {0, 0, 0, 0};
    TOLM_GL(glGetIntegerv, GL_VIEWPORT, viewport);
    // Drawing directly matches the copy only at equal size. For a 1280 by 720 target a viewport of
    // 0, 0, 1280, 720 passes, while 640 by 360 needs the copy to scale. An enabled scissor is
    // refused because its box would be overwritten below. No GL state has changed yet, so the
    // caller can still fall back.
    if (width == 0 || height == 0 || viewport[0] != 0 || viewport[1] != 0 ||
        uint32_t(viewport[2]) != width || uint32_t(viewport[3]) != height ||
        TOLM_GL(glIsEnabled, GL_SCISSOR_TEST)) {
        return false;
    }
    // The copy would write the viewport and nothing else: so do the clears.
    TOLM_GL(glScissor, 0, 0, viewport[2], viewport[3]);
    TOLM_GL(glEnable, GL_SCISSOR_TEST);
    auto clear = [] {
        TOLM_GL(glClearColor, 0.0f, 0.0f, 0.0f, 0.0f);
        TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
    };
    // A loadable that draws clears first (its draw fails only before that), so a transparent
    // clear is needed only when it does not clear or did not draw.
    const bool visible = stream.GetVisible() != 0;
    const bool clearsItself = visible && stream.getClearEnabled() != 0 &&
                              stream.GetChildren().empty() && !stream.GetRenderTree();
    if (!clearsItself) clear();
    if (visible) stream.Draw(Mat4());
    if (clearsItself && !stream.HasFlags(kNodeFlagDrawn)) clear();
    // Disabling restores the state found on entry, since an enabled scissor test was refused
    // above.
    TOLM_GL(glDisable, GL_SCISSOR_TEST);
    return true;
}

bool VideoEqNode::OnDraw(const Mat4& world) {
    if (LoadableNode* stream = streamHere_) {
        streamHere_ = nullptr;
        if (DrawStreamHere(*stream)) return true;
        // Draw skipped the input pass in favour of the shortcut, so the input is rendered into its
        // target now to give the code below a picture.
        DrawInput(GetInputs().front(), false);
    }
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.empty() || !inputs.front().target || !inputs.front().target->GetTexture()) {
        TOLM_LOG(kLogDebug)("VideoEqNode id %u: no input picture", GetId());
        return false;
    }
    if (stages_.empty()) {
        // The program is handed to the pass at the first copy and kept for later ones.
        if (!pass_.GetProgram()) pass_.SetShader(program_);
        pass_.ClearTextures();
        pass_.SetTexture(inputs.front().target->GetTexture(), 0);
        pass_.Draw(world.m);
        return true;
    }

    // The feed is the picture the next stage reads. With brightness and saturation set, brightness
    // reads the input and fills its own target, then saturation reads that target and draws into
    // the bound one.
    Ref<RenderTarget> feedTarget = inputs.front().target;
    QVNNode* feedNode = inputs.front().node;
    const Mat4 identity;
    for (size_t i = 0; i < stages_.size(); ++i) {
        Stage& stage = stages_[i];
        ColorAdjustNode& node = *stage.node;
        // A stage that refuses its input is skipped with the feed unchanged.
        if (!node.setSingleInput(feedNode, feedTarget, 0)) continue;
        const bool last = i + 1 == stages_.size();
        if (last) {
            node.DrawOverFeed(world);
        } else if (PrepareTarget(*stage.target)) {
            stage.target->Begin();
            node.DrawOverFeed(identity);
            stage.target->End();
        } else {
            TOLM_LOG(kLogError)
            ("VideoEqNode id %u: stage %u has no storage", GetId(), node.GetId());
            // The feed stays as it was, so the next stage reads the picture this one would have
            // read.
            node.RemoveAllInputs();
            continue;
        }
        // The target stays the stage's: the binding goes, the texture stays for the next frame.
        node.RemoveAllInputs();
        // The feed moves on only after the stage has drawn.
        feedTarget = stage.target;
        feedNode = &node;
    }
    return true;
}

Vec2 VideoEqNode::GetFrameSize() {
    if (registry_) {
        // The entry is looked up at each call and returned by value, so the result follows the
        // registry and no pointer into it is kept.
        if (const Vec2* size = registry_->Matrices().FindVector(streamId_)) return *size;
    }
    return Vec2(0.0f, 0.0f);
}

Mat4 VideoEqNode::GetFrameMatrix() {
    if (registry_) {
        if (const Mat4* matrix = registry_->Matrices().Find(streamId_)) return *matrix;
    }
    return Mat4();
}

}  // namespace tolm
