/*
 * Holds the nodes of the current scene and, during a rebuild, those of the previous one, as unique
 * pointers in two vectors. Nodes change lists by moving the pointer, so a raw pointer handed out
 * stays good until its node is deleted. Nodes are unlinked from their neighbours before they are
 * deleted here.
 */
#include "renderer/nodes/NodeCache.h"

#include <algorithm>

#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

NodeCache::~NodeCache() {
    clear();
}

QVNNode* NodeCache::push_back(std::unique_ptr<QVNNode> node) {
    if (!node) {
        TOLM_LOG(kLogError)("NodeCache push_back of a null node");
        return nullptr;
    }
    // Only the active list is searched: an id still waiting in the spare list does not stop the
    // insert, so reuse has to be tried first to keep the old node.
    if (find(node->GetId())) return nullptr;  // the node goes with `node`
    TOLM_LOG(kLogInfo)("NodeCache push_back node id %d", int(node->GetId()));
    active_.push_back(std::move(node));
    return active_.back().get();
}

bool NodeCache::erase(uint32_t id) {
    auto it =
        std::find_if(active_.begin(), active_.end(),
                     [&](const std::unique_ptr<QVNNode>& node) { return node->GetId() == id; });
    if (it == active_.end()) return false;
    (*it)->Unlink();
    active_.erase(it);
    return true;
}

QVNNode* NodeCache::contains(const QVNNode* node) const {
    // Matched by id, not by address: the answer may be another object than the one passed.
    return node ? find(node->GetId()) : nullptr;
}

QVNNode* NodeCache::find(uint32_t id) const {
    for (const std::unique_ptr<QVNNode>& node : active_) {
        if (node->GetId() == id) return node.get();
    }
    return nullptr;
}

QVNNode* NodeCache::reuse(uint32_t id) {
    auto it = std::find_if(spare_.begin(), spare_.end(), [&](const std::unique_ptr<QVNNode>& node) {
        return node->GetId() == id;
    });
    if (it == spare_.end()) return nullptr;
    QVNNode* node = it->get();
    // Leaves a null pointer in the spare slot until the erase below, which is why the raw pointer
    // was taken first.
    active_.push_back(std::move(*it));
    spare_.erase(it);
    return node;
}

void NodeCache::recycleAll() {
    // Between passes the spare list is empty; anything left is deleted rather than leaked.
    DeleteAll(&spare_);
    for (const std::unique_ptr<QVNNode>& node : active_) {
        if (RenderNode* render = RTTI_Cast<RenderNode>(node.get())) {
            render->Reset();
        } else {
            node->Unlink();
        }
    }
    // The spare list was emptied above, so the swap also leaves the active list empty.
    spare_.swap(active_);
}

void NodeCache::releaseSpare() {
    DeleteAll(&spare_);
}

void NodeCache::clear() {
    // Every node is unlinked before any is deleted, so no destructor meets a deleted neighbour.
    for (const std::unique_ptr<QVNNode>& node : spare_) node->Unlink();
    for (const std::unique_ptr<QVNNode>& node : active_) node->Unlink();
    spare_.clear();
    active_.clear();
}

void NodeCache::DeleteAll(std::vector<std::unique_ptr<QVNNode>>* nodes) {
    for (const std::unique_ptr<QVNNode>& node : *nodes) node->Unlink();
    nodes->clear();
}

}  // namespace tolm
