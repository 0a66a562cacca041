#pragma once
// ChainNodeGroup (group kind 1): applies its active members one after another over the group's
// input at slot 0 (the feed). Mode 0 chains every member active at the pts, in member order, each
// member taking the previous one's picture as its input 0; any other mode runs only the last
// active member, on the group's input. With no active member the group draws its input unchanged.
//
// Every update rebuilds the running list and the members' inputs: each member loses its children
// and inputs, then each running member is updated and bound to its feed through a target of the
// group's, kept in a map by feeding node. A target is made at the engine's window size and made
// anew when that size changes; emptying the members empties the map (targets' textures go back to
// the device).
//
// Draw does not consult the visible flag: it draws the last running member (which draws its feed
// chain into the targets on its way) or, without one, the input node, straight into the current
// target under the parent matrix; then the group's own set-up, drawing and children. The group's
// input is drawn there, not into a target of the group.
//
// Thread contract: render thread only; no locks.

#include <cstdint>
#include <map>
#include <vector>

#include "renderer/nodes/NodeGroup.h"
#include "renderer/rhi/RenderTarget.h"

namespace tolm {

class ChainNodeGroup : public NodeGroup {
    TOLM_NODE_RTTI(ChainNodeGroup, NodeGroup)

  public:
    // Named "ChainNodeGroup"; mode 1.
    explicit ChainNodeGroup(uint32_t id);
    ~ChainNodeGroup() override;

    void SetMode(uint8_t mode) { mode_ = mode; }
    uint8_t GetMode() const { return mode_; }

    void OnUpdate(int64_t pts) override;
    void Draw(const Mat4& parent) override;
    void ClearNodes() override;
    void Unlink() override;

    // The members chosen by the last update, in order.
    const std::vector<QVNNode*>& GetRunning() const { return running_; }
    // The target holding the picture of `feed` for the member it feeds, or null.
    Ref<RenderTarget> GetTargetOf(const QVNNode* feed) const;
    size_t GetTargetCount() const { return targets_.size(); }
    // The node bound at the group's input slot 0 (newest binding), or null.
    QVNNode* GetFeedNode() const;

  protected:
    void DropLinksTo(QVNNode* node) override;

  private:
    // The target of `feed`, made when missing or not of the window size; null without an engine.
    Ref<RenderTarget> TargetFor(const QVNNode* feed);
    // Removes every input of `member`, handing back the textures of targets not the group's.
    void DetachMember(QVNNode* member);
    void ReleaseTarget(const Ref<RenderTarget>& target);
    void DropTargets();
    bool OwnsTarget(const RenderTarget* target) const;

    uint8_t mode_ = 1;
    std::vector<QVNNode*> running_;
    std::map<const QVNNode*, Ref<RenderTarget>> targets_;
};

}  // namespace tolm
