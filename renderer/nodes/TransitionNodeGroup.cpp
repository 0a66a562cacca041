/*
 * Picks one member in OnUpdate and passes the frame's update and draw to it through current_. A
 * draw uses the choice of the latest update, so the update has to come first. current_ is a plain
 * pointer that keeps no member alive, which is why ClearNodes, Unlink and DropLinksTo reset it.
 */
#include "renderer/nodes/TransitionNodeGroup.h"

#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

bool ActiveAt(QVNNode* node, int64_t pts) {
    RenderNode* render = RTTI_Cast<RenderNode>(node);
    return render && render->IsActiveAt(pts);
}

}  // namespace

TransitionNodeGroup::TransitionNodeGroup(uint32_t id) : NodeGroup(id) {
    SetName("TransitionNodeGroup");
}

TransitionNodeGroup::~TransitionNodeGroup() = default;

void TransitionNodeGroup::OnUpdate(int64_t pts) {
    QVNNode* transition = nullptr;
    QVNNode* active = nullptr;
    for (QVNNode* member : GetNodes()) {
        if (!ActiveAt(member, pts)) continue;
        // Remembers the fallback while the loop goes on looking for a named transition further
        // along.
        if (!active) active = member;
        if (member->GetName() == "TransitionNode") {
            transition = member;
            break;
        }
    }
    if (QVNNode* chosen = transition ? transition : active) current_ = chosen;
    if (!current_) {
        TOLM_LOG_AS("transition_node_group", kLogError)
        ("TransitionNodeGroup not found runnable node pts %lli", static_cast<long long>(pts));
        return;
    }
    current_->Update(pts);
}

bool TransitionNodeGroup::OnDraw(const Mat4& world) {
    if (!current_) {
        TOLM_LOG_AS("transition_node_group", kLogError)("Node not found a runnable inner node");
        return false;
    }
    current_->Draw(world);
    return true;
}

bool TransitionNodeGroup::FillsInputTarget() {
    RenderNode* member = ::tolm::RTTI_Cast<RenderNode>(current_);
    // The member's answer counts only when the group itself is visible, set up, without a render
    // tree and untransformed; a moved member could leave pixels unwritten.
    return member && GetVisible() != 0 && HasFlags(kNodeFlagReady) &&
           !HasFlags(kNodeFlagNeedsSetup) && !GetRenderTree() &&
           GetTransform().GetMatrix().IsIdentity() && member->FillsInputTarget();
}

void TransitionNodeGroup::ClearNodes() {
    NodeGroup::ClearNodes();
    current_ = nullptr;
}

void TransitionNodeGroup::Unlink() {
    current_ = nullptr;
    NodeGroup::Unlink();
}

void TransitionNodeGroup::DropLinksTo(QVNNode* node) {
    NodeGroup::DropLinksTo(node);
    if (node == current_) current_ = nullptr;
}

}  // namespace tolm
