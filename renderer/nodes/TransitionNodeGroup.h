#pragma once
// TransitionNodeGroup (group kind 3): runs exactly one member per frame. At each update it picks
// the first member (in member order) active at the pts that is named "TransitionNode", else the
// first active member, else keeps its previous choice; it then updates that member, and draws it
// as its own drawing. Without any choice yet it draws nothing and logs an error.
//
// Members that are not render nodes are never active. Emptying the members, or a member leaving
// the group, forgets the choice.
//
// Thread contract: render thread only; no locks.

#include <cstdint>

#include "renderer/nodes/NodeGroup.h"

namespace tolm {

class TransitionNodeGroup : public NodeGroup {
    TOLM_NODE_RTTI(TransitionNodeGroup, NodeGroup)

  public:
    // Named "TransitionNodeGroup".
    explicit TransitionNodeGroup(uint32_t id);
    ~TransitionNodeGroup() override;

    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    // The chosen member's answer: children draw after it.
    bool FillsInputTarget() override;
    void ClearNodes() override;
    void Unlink() override;

    // The member chosen by the last update, or null.
    QVNNode* GetCurrentNode() const { return current_; }

  protected:
    void DropLinksTo(QVNNode* node) override;

  private:
    QVNNode* current_ = nullptr;
};

}  // namespace tolm
