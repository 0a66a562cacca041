/*
 * Runs member nodes as a chain in which each one reads the result of the one before through an
 * off-screen target. OnUpdate selects the active members, undoes the links of the previous update
 * and wires them anew, starting from the group's own input. Draw then needs only the last running
 * member, since the earlier ones are reached through its inputs. Targets are cached by the node
 * that feeds them, at window size, and the group gives their textures back to the device.
 */
#include "renderer/nodes/ChainNodeGroup.h"

#include <algorithm>

#include "renderer/engine/Engine.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

bool ActiveAt(QVNNode* node, int64_t pts) {
    // Members that are not RenderNodes count as inactive and so never join the chain.
    RenderNode* render = RTTI_Cast<RenderNode>(node);
    return render && render->IsActiveAt(pts);
}

}  // namespace

ChainNodeGroup::ChainNodeGroup(uint32_t id) : NodeGroup(id) {
    SetName("ChainNodeGroup");
}

ChainNodeGroup::~ChainNodeGroup() {
    ChainNodeGroup::ClearNodes();
}

QVNNode* ChainNodeGroup::GetFeedNode() const {
    const std::vector<Input>& inputs = GetInputs();
    // The search runs from the back, so the latest input whose slot has a low byte of 0 wins.
    for (size_t i = inputs.size(); i-- > 0;) {
        if ((inputs[i].slot & 0xffu) == 0 && inputs[i].node) return inputs[i].node;
    }
    return nullptr;
}

Ref<RenderTarget> ChainNodeGroup::GetTargetOf(const QVNNode* feed) const {
    auto it = targets_.find(feed);
    return it == targets_.end() ? nullptr : it->second;
}

void ChainNodeGroup::OnUpdate(int64_t pts) {
    running_.clear();
    const std::vector<QVNNode*>& members = GetNodes();
    // Mode 0 runs all active members in their order; in other modes the last active one runs
    // alone.
    if (mode_ == 0) {
        for (QVNNode* member : members) {
            if (ActiveAt(member, pts)) running_.push_back(member);
        }
    } else {
        for (size_t i = members.size(); i-- > 0;) {
            if (!ActiveAt(members[i], pts)) continue;
            running_.push_back(members[i]);
            break;
        }
    }
    // All members are detached, not just the running ones, so a member that has gone inactive
    // keeps no link from an earlier update.
    for (QVNNode* member : members) DetachMember(member);
    // The group's input was updated with the group's other inputs before this call.
    QVNNode* feed = GetFeedNode();
    for (QVNNode* member : running_) {
        member->Update(pts);
        if (!feed) continue;
        Ref<RenderTarget> target = TargetFor(feed);
        if (!target) continue;
        if (RenderNode* render = ::tolm::RTTI_Cast<RenderNode>(member)) {
            render->SetInputWithTarget(feed, target, 0);
        }
        feed = member;
    }
}

void ChainNodeGroup::Draw(const Mat4& parent) {
    if (!running_.empty()) {
        running_.back()->Draw(parent);
    } else if (QVNNode* input = GetFeedNode()) {
        input->Draw(parent);
    }
    QVNNode::Draw(parent);
}

Ref<RenderTarget> ChainNodeGroup::TargetFor(const QVNNode* feed) {
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    if (!engine || !device) {
        TOLM_LOG(kLogError)("ChainNodeGroup id(%u): no engine to make a target", GetId());
        return nullptr;
    }
    const uint32_t width = engine->GetWindowWidth();
    const uint32_t height = engine->GetWindowHeight();
    auto it = targets_.find(feed);
    if (it != targets_.end()) {
        // A cached target is reused while its texture matches the window; after a resize it is
        // released and replaced.
        const Ref<Texture> texture = it->second->GetTexture();
        if (texture && texture->GetSize().width == width && texture->GetSize().height == height) {
            return it->second;
        }
        ReleaseTarget(it->second);
        targets_.erase(it);
    }
    // The product is taken in 64 bits, so large sides cannot wrap around to 0.
    if (uint64_t(width) * height == 0) {
        TOLM_LOG(kLogError)("ChainNodeGroup id(%u): no target of %ux%u", GetId(), width, height);
        return nullptr;
    }
    Ref<GLRenderTarget> made = MakeRef<GLRenderTarget>(device->GetOwner(), device);
    made->SetWidth(width);
    made->SetHeight(height);
    made->SetTexture(device->AcquireTexture(
        MakeRef<TextureDescriptor>(device->GetOwner(), kTextureFormatRGBA8888, width, height, 0u,
                                   0u, 0u),
        nullptr));
    made->SetClearColor(Color4B{0, 0, 0, 0});
    engine->AddWindowSizeListener(WeakRef<RenderTarget>(made.get()));
    targets_[feed] = made;
    return made;
}

bool ChainNodeGroup::OwnsTarget(const RenderTarget* target) const {
    return std::any_of(targets_.begin(), targets_.end(),
                       [&](const auto& entry) { return entry.second.get() == target; });
}

void ChainNodeGroup::DetachMember(QVNNode* member) {
    while (!member->GetChildren().empty()) member->RemoveChild(member->GetChildren().back());
    RenderNode* render = ::tolm::RTTI_Cast<RenderNode>(member);
    if (!render) return;
    // The loop walks a copy, so changes to the node's input list during ReleaseInput do not
    // disturb it. Inputs on the group's own targets are merely removed.
    for (const Input& input : std::vector<Input>(render->GetInputs())) {
        if (!OwnsTarget(input.target.get())) render->ReleaseInput(input.node);
    }
    render->RemoveAllInputs();
}

void ChainNodeGroup::ReleaseTarget(const Ref<RenderTarget>& target) {
    if (!target) return;
    const Ref<Texture> texture = target->GetTexture();
    if (!texture) return;
    if (GLDevice* device = BoundDevice()) device->ReleaseTexture(texture);
    // Others may still hold the target, so it must not keep a texture that was given back.
    target->SetTexture(nullptr);
}

void ChainNodeGroup::DropTargets() {
    for (auto& entry : targets_) ReleaseTarget(entry.second);
    targets_.clear();
}

void ChainNodeGroup::ClearNodes() {
    // Members are detached while targets_ is still filled, because DetachMember looks there to
    // recognise the group's own targets.
    for (QVNNode* member : GetNodes()) DetachMember(member);
    running_.clear();
    DropTargets();
    NodeGroup::ClearNodes();
}

void ChainNodeGroup::Unlink() {
    ChainNodeGroup::ClearNodes();
    NodeGroup::Unlink();
}

void ChainNodeGroup::DropLinksTo(QVNNode* node) {
    running_.erase(std::remove(running_.begin(), running_.end(), node), running_.end());
    // Targets are keyed by address: an entry left behind could be matched by a later node
    // allocated at the same place.
    auto it = targets_.find(node);
    if (it != targets_.end()) {
        ReleaseTarget(it->second);
        targets_.erase(it);
    }
    NodeGroup::DropLinksTo(node);
}

}  // namespace tolm
