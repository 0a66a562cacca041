/*
 * Keeps a node's inputs and draws them ahead of the node itself. Each entry of inputs_ ties an
 * input node to a slot and a render target; Draw fills the targets, then the base class draws this
 * node, which can fetch the results through GetInputTexture. An input that offers a ready texture
 * is not drawn: its texture stands in the target for the length of the draw, with lent_ recording
 * what to put back. Each entry is paired with a NoteUser call on the input node, so code that
 * drops or swaps entries has to keep the two in step.
 */
#include "renderer/nodes/RenderNode.h"

#include <algorithm>

#include "renderer/engine/Engine.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/GLStateManager.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

// The target SetInput makes: cleared at every Begin, except one Begin after SkipNextClear.
class InputTarget final : public GLRenderTarget {
  public:
    using GLRenderTarget::GLRenderTarget;

    void SkipNextClear() { skipClear_ = true; }

    void Begin() override {
        if (!skipClear_) {
            GLRenderTarget::Begin();
            return;
        }
        // Dropped first, so the skip holds for this one Begin. The every-Begin setting is restored
        // afterwards, and the next Begin clears again.
        skipClear_ = false;
        const bool everyBegin = clearOnEveryBegin_;
        clearOnEveryBegin_ = false;
        clearOnce_ = false;
        GLRenderTarget::Begin();
        clearOnEveryBegin_ = everyBegin;
    }

  private:
    bool skipClear_ = false;
};

// Gives null for a target that Bind did not make, which is how Draw tells a caller's target apart.
InputTarget* MadeTarget(const RenderNode::Input& input) {
    return dynamic_cast<InputTarget*>(input.target.get());
}

}  // namespace

RenderNode::RenderNode(uint32_t id) : QVNNode(id) {}

RenderNode::~RenderNode() {
    // Drops the user links held by the input nodes, which would otherwise outlive this node.
    // Textures are not handed back to the device here, unlike in ClearInputs.
    RenderNode::RemoveAllInputs();
}

void RenderNode::Update(int64_t pts) {
    for (size_t i = inputs_.size(); i-- > 0;) {
        // An input's Update may change inputs_, so the index is tested again at each step and the
        // entry is copied; a reference could dangle.
        if (i >= inputs_.size()) continue;
        const Input input = inputs_[i];  // keeps the target referenced during the call
        if (input.node) input.node->Update(pts);
    }
    QVNNode::Update(pts);
}

void RenderNode::Draw(const Mat4& parent) {
    if (GetVisible() == 0) return;
    // Marks where this call's loans begin, so a nested Draw of the same node returns only its own.
    const size_t lentBefore = lent_.size();
    for (size_t i = inputs_.size(); i-- > 0;) {
        if (i >= inputs_.size()) continue;
        const Input input = inputs_[i];
        if (!input.node || !input.target) continue;
        // Only targets made here: a caller's target may be read after this draw.
        RenderNode* node = MadeTarget(input) ? ::tolm::RTTI_Cast<RenderNode>(input.node) : nullptr;
        if (node && LendDirectTexture(input, *node)) continue;
        // The clear is skipped only for a render node that promises to fill a target made here; in
        // other cases old pixels could show through.
        DrawInput(input, node && node->FillsInputTarget());
    }
    QVNNode::Draw(parent);
    // Only after the node's own draw, which may still sample the lent textures.
    ReturnLentTextures(lentBefore);
}

bool RenderNode::LendDirectTexture(const Input& input, RenderNode& node) {
    RenderTarget& target = *input.target;
    const Ref<Texture> own = target.GetTexture();
    // The size DrawInput would draw at.
    const uint32_t width = own ? own->GetSize().width : target.GetWidth();
    const uint32_t height = own ? own->GetSize().height : target.GetHeight();
    // Null means the input has nothing to lend at this size, and Draw goes on to DrawInput.
    Ref<Texture> direct = node.DirectTexture(width, height);
    if (!direct) return false;
    // Never the texture this node draws into: the copy would have read it before. The shared
    // framebuffer keeps the attachment of the last target drawn after it is unbound; only while
    // it is bound is that the texture drawn into.
    GLDevice* device = BoundDevice();
    if (device && device->GetFramebuffer() &&
        device->GetStateManager().GetTopFramebuffer() == device->GetFramebuffer().get() &&
        device->GetFramebuffer()->GetColorAttachment().get() == direct.get()) {
        return false;
    }
    // Holds references to the target and both textures, so the original can be put back even if
    // the input is removed during the draw.
    lent_.push_back(Lent{input.target, own, direct});
    target.SetTexture(direct);
    // The input's Draw is skipped, so the flag it would have earned by drawing is set here.
    node.AddFlags(kNodeFlagDrawn);
    return true;
}

void RenderNode::ReturnLentTextures(size_t from) {
    while (lent_.size() > from) {
        const Lent lent = std::move(lent_.back());
        lent_.pop_back();
        // If the target no longer holds the lent texture, something replaced it during the draw
        // and that choice stands. After ReleaseInput, for one, the target is empty and stays so.
        if (lent.target->GetTexture().get() == lent.direct.get()) lent.target->SetTexture(lent.own);
    }
}

void RenderNode::DrawInput(const Input& input, bool skipClear) {
    RenderTarget& target = *input.target;
    if (Ref<Texture> texture = target.GetTexture()) {
        // The texture follows window size changes; the target's own size follows the texture.
        const TextureSize size = texture->GetSize();
        target.SetWidth(size.width);
        target.SetHeight(size.height);
        target.Resize(size.width, size.height);
    } else {
        GLDevice* device = BoundDevice();
        if (!device) {
            TOLM_LOG(kLogError)
            ("node id %u: no device to make the texture of input id %u", GetId(),
             input.node->GetId());
            return;
        }
        target.SetTexture(device->AcquireTexture(
            MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, target.GetWidth(),
                                       target.GetHeight(), 1u, 0u, 0u),
            nullptr));
    }
    if (skipClear) {
        // Has to come before Begin, which is where the clear takes place.
        if (InputTarget* made = MadeTarget(input)) made->SkipNextClear();
    }
    target.Begin();
    // The input draws in the space of its own target, so it starts from the identity; the parent
    // matrix applies when this node draws.
    input.node->Draw(Mat4());
    target.End();
}

void RenderNode::SetTimeRange(int64_t start, int64_t duration) {
    start_ = start;
    duration_ = duration;
}

bool RenderNode::IsActiveAt(int64_t pts) {
    // The stored range counts only while the time range flag is set. The end is exclusive: start
    // 100 and duration 50 cover 100 to 149, since 150 - 100 = 50 is not below 50.
    if (!HasFlags(kNodeFlagTimeRange) || pts < start_ || duration_ <= 0) return false;
    // pts - start_ without overflow: both in range, pts >= start_.
    return uint64_t(pts) - uint64_t(start_) < uint64_t(duration_);
}

Vec2 RenderNode::GetFrameSize() {
    return Vec2(0, 0);
}

Mat4 RenderNode::GetFrameMatrix() {
    return Mat4();
}

Ref<Texture> RenderNode::DirectTexture(uint32_t /*width*/, uint32_t /*height*/) {
    // By default nothing is lent, so the input is drawn into its target.
    return nullptr;
}

bool RenderNode::FillsInputTarget() {
    // By default no promise is made, so the target is cleared before the input draws.
    return false;
}

void RenderNode::Reset() {
    DropChildren();
    // Unlike Unlink, this also gives the input textures back to the device.
    ClearInputs();
}

void RenderNode::Unlink() {
    RemoveAllInputs();
    QVNNode::Unlink();
}

bool RenderNode::SetInput(QVNNode* node, uint32_t slot) {
    return Bind(node, nullptr, slot, true);
}

bool RenderNode::SetInputWithTarget(QVNNode* node, const Ref<RenderTarget>& target, uint32_t slot) {
    if (!target) {
        TOLM_LOG(kLogError)("SetInputWithTarget: null target for node id %u", GetId());
        return false;
    }
    return Bind(node, target, slot, false);
}

bool RenderNode::Bind(QVNNode* node, Ref<RenderTarget> target, uint32_t slot, bool makeTarget) {
    if (!node) {
        TOLM_LOG(kLogError)("SetInput: null input for node id %u", GetId());
        return false;
    }
    // Refused before anything changes: a cycle would send Update and Draw round without end.
    if (node->Reaches(this)) {
        LogCycleRefused("SetInput", node);
        return false;
    }
    // Repeating an existing binding changes nothing and keeps its texture. SetInput passes no
    // target, so whatever target the entry has is accepted.
    if (HasInput(node, makeTarget ? nullptr : target.get(), slot)) return true;
    ReleaseInput(node);

    auto same = std::find_if(inputs_.begin(), inputs_.end(), [&](const Input& input) {
        // Matched by id and not by pointer, so another node object with the same id takes over the
        // entry.
        return input.node && input.node->GetId() == node->GetId();
    });
    if (same != inputs_.end()) {
        // One entry per input id: it keeps its target and takes the new slot.
        if (same->node != node) {
            // The user link moves along with the entry: the old node forgets this one before the
            // new node notes it.
            ForgetUser(same->node, this);
            NoteUser(node, this);
            same->node = node;
        }
        same->slot = slot;
        return true;
    }
    if (makeTarget) {
        Engine* engine = BoundEngine();
        GLDevice* device = BoundDevice();
        if (!engine || !device) {
            TOLM_LOG(kLogError)("SetInput: no engine to make a target for node id %u", GetId());
            return false;
        }
        const uint32_t width = engine->GetWindowWidth();
        const uint32_t height = engine->GetWindowHeight();
        Ref<InputTarget> made;
        // Multiplied in 64 bits, as 65536 x 65536 would come out as 0 in 32. An empty window
        // leaves made null, which is reported below.
        if (uint64_t(width) * height > 0) {
            made = MakeRef<InputTarget>(device->GetOwner(), device);
            made->SetWidth(width);
            made->SetHeight(height);
            // Storage comes with the first draw into the target (a scene that never draws
            // this input costs none).
            made->SetTexture(device->AcquireTargetTexture(MakeRef<TextureDescriptor>(
                device->GetOwner(), kTextureFormatRGBA8888, width, height, 0u, 0u, 0u)));
        }
        if (!made) {
            TOLM_LOG(kLogError)
            ("SetInput: no target of %ux%u for input id %u of node id %u", engine->GetWindowWidth(),
             engine->GetWindowHeight(), node->GetId(), GetId());
            return false;
        }
        // Each frame of the input starts from a transparent target.
        made->SetClearColor(Color4B{0, 0, 0, 0});
        // The weak reference lets the target follow window size changes without the engine keeping
        // it alive.
        engine->AddWindowSizeListener(WeakRef<RenderTarget>(made.get()));
        target = made;
    }
    inputs_.push_back(Input{std::move(target), node, slot});
    // Reached only after every failure has returned, so a refused input leaves neither an entry
    // nor a user link.
    NoteUser(node, this);
    return true;
}

bool RenderNode::HasInput(const QVNNode* node, const RenderTarget* target, uint32_t slot) const {
    auto it = std::find_if(inputs_.begin(), inputs_.end(),
                           [&](const Input& input) { return input.node == node; });
    if (it == inputs_.end()) return false;
    if (target && it->target.get() != target) return false;
    // The whole slot value is compared here, while GetInputTexture looks at the low byte only.
    return it->slot == slot;
}

void RenderNode::ReleaseInput(const QVNNode* node) {
    GLDevice* device = BoundDevice();
    for (Input& input : inputs_) {
        if (input.node != node || !input.target) continue;
        Ref<Texture> texture = input.target->GetTexture();
        for (Lent& lent : lent_) {
            // A lent texture is not ours to hand back: the target's own one is.
            if (lent.target.get() != input.target.get() || lent.direct.get() != texture.get())
                continue;
            // Takes the original out of the loan and empties the target, so the device gets the
            // node's own texture and ReturnLentTextures later finds nothing to restore.
            texture = std::move(lent.own);
            lent.own = nullptr;
            input.target->SetTexture(nullptr);
        }
        if (!texture) continue;
        if (device) device->ReleaseTexture(texture);
        input.target->SetTexture(nullptr);
    }
}

void RenderNode::ClearInputs() {
    // Textures go back first, because clearing the entries drops the references to their targets.
    for (size_t i = 0; i < inputs_.size(); ++i) ReleaseInput(inputs_[i].node);
    RemoveAllInputs();
}

void RenderNode::RemoveAllInputs() {
    for (const Input& input : inputs_) ForgetUser(input.node, this);
    inputs_.clear();
}

void RenderNode::DropLinksTo(QVNNode* node) {
    QVNNode::DropLinksTo(node);
    // Before the erase, which would drop the entry through which the texture is found.
    ReleaseInput(node);
    inputs_.erase(std::remove_if(inputs_.begin(), inputs_.end(),
                                 [&](const Input& input) { return input.node == node; }),
                  inputs_.end());
}

Ref<Texture> RenderNode::GetInputTexture(uint32_t slot) const {
    // Searched from the back, so of several inputs on one slot the last added wins. Only the low
    // eight bits count: slot 0x102 answers to 2.
    for (size_t i = inputs_.size(); i-- > 0;) {
        const Input& input = inputs_[i];
        if ((input.slot & 0xffu) == (slot & 0xffu) && input.target) {
            return input.target->GetTexture();
        }
    }
    return nullptr;
}

void RenderNode::AppendLinkedNodes(std::vector<const QVNNode*>* out) const {
    QVNNode::AppendLinkedNodes(out);
    for (const Input& input : inputs_) {
        if (input.node) out->push_back(input.node);
    }
}

Engine* RenderNode::BoundEngine() const {
    // A node without an engine of its own uses the current instance, which may be null, so callers
    // test the result.
    return engine_ ? engine_ : Engine::PeekInstance();
}

GLDevice* RenderNode::BoundDevice() const {
    Engine* engine = BoundEngine();
    return engine ? engine->GetDevice().get() : nullptr;
}

}  // namespace tolm
