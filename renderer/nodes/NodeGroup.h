#pragma once
// NodeGroup: the group node of action groups of type 0 and the base of every other group node.
// Besides ordinary children it keeps members: nodes in insertion order, at most one per node id,
// not owned, that derived groups draw in their own way. Its own drawing is the base OnDraw (only
// an attached render tree component); a group of type 0 shows its inner nodes as children.
//
// A member from which the group can be reached (the group itself, or a node above it through
// children, inputs or members) is refused with an error line, so no draw recurses without end.
//
// Thread contract: render thread only; no locks.

#include <cstdint>
#include <vector>

#include "renderer/nodes/RenderNode.h"

namespace tolm {

class NodeGroup : public RenderNode {
    TOLM_NODE_RTTI(NodeGroup, RenderNode)

  public:
    // Named "NodeGroup".
    explicit NodeGroup(uint32_t id);
    ~NodeGroup() override;

    // Appends `node` unless a member has its id. False (with a log line) for null and for a node
    // that would close a cycle; false without a line for a repeated id.
    bool addNode(QVNNode* node);
    const std::vector<QVNNode*>& GetNodes() const { return nodes_; }

    // The render node reset, then ClearNodes.
    void Reset() override;
    void Unlink() override;
    // Empties the member list.
    virtual void ClearNodes();

  protected:
    void AppendLinkedNodes(std::vector<const QVNNode*>* out) const override;
    void DropLinksTo(QVNNode* node) override;

  private:
    std::vector<QVNNode*> nodes_;
};

}  // namespace tolm
