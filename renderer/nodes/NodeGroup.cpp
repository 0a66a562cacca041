/*
 * Keeps a list of members the group does not own, paired with user records: addNode notes the
 * group as a user of the node, and ClearNodes takes that back for each member before emptying the
 * list. The members also count among the group's linked nodes.
 */
#include "renderer/nodes/NodeGroup.h"

#include <algorithm>

#include "renderer/rhi/RenderLog.h"

namespace tolm {

NodeGroup::NodeGroup(uint32_t id) : RenderNode(id) {
    SetName("NodeGroup");
}

NodeGroup::~NodeGroup() {
    NodeGroup::ClearNodes();
}

bool NodeGroup::addNode(QVNNode* node) {
    if (!node) {
        TOLM_LOG(kLogError)("addNode: null member for group id %u", GetId());
        return false;
    }
    if (node->Reaches(this)) {
        LogCycleRefused("addNode", node);
        return false;
    }
    // Compared by id, so a different object with a member's id is refused too.
    const bool known = std::any_of(nodes_.begin(), nodes_.end(), [&](const QVNNode* member) {
        return member->GetId() == node->GetId();
    });
    if (known) return false;
    nodes_.push_back(node);
    NoteUser(node, this);
    return true;
}

void NodeGroup::Reset() {
    RenderNode::Reset();
    ClearNodes();
}

void NodeGroup::Unlink() {
    // The qualified call runs this class's version even when a derived group overrides ClearNodes;
    // Reset calls it virtually.
    NodeGroup::ClearNodes();
    RenderNode::Unlink();
}

void NodeGroup::ClearNodes() {
    for (QVNNode* node : nodes_) ForgetUser(node, this);
    nodes_.clear();
}

void NodeGroup::DropLinksTo(QVNNode* node) {
    RenderNode::DropLinksTo(node);
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
}

void NodeGroup::AppendLinkedNodes(std::vector<const QVNNode*>* out) const {
    RenderNode::AppendLinkedNodes(out);
    out->insert(out->end(), nodes_.begin(), nodes_.end());
}

}  // namespace tolm
