#pragma once
// NodeCache: owns every node the canvas makes, finds them by id, and carries nodes from one scene
// to the next so that an action id that comes back keeps its node.
//
// Two lists, each in insertion order: active (the current scene) and spare (the previous scene's
// nodes not claimed again; empty between passes). A scene rebuild is recycleAll (Reset on every
// active node, then all of them become spare), then find / reuse / push_back while the scene is
// built, then releaseSpare (deletes the nodes whose ids did not come back). Lists are searched
// linearly by id.
//
// A deleted node leaves every children, input and member list of the nodes that stay (see
// QVNNode), so scene passes may delete in any order.
//
// Thread contract: render thread only (the canvas's thread); no locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/nodes/QVNNode.h"

namespace tolm {

class NodeCache {
  public:
    NodeCache() = default;
    ~NodeCache();
    NodeCache(const NodeCache&) = delete;
    NodeCache& operator=(const NodeCache&) = delete;

    // Keeps `node` when no active node has its id (info line "NodeCache push_back node id %d" on
    // the render engine log) and answers it; otherwise deletes it, writes nothing and answers
    // null. Null is refused (null, error line).
    QVNNode* push_back(std::unique_ptr<QVNNode> node);
    // The active node with the id of `node`, or null.
    QVNNode* contains(const QVNNode* node) const;
    // The first active node with `id`, or null.
    QVNNode* find(uint32_t id) const;
    // Moves the spare node with `id` back to the active list and answers it; null (and no
    // change) when no spare node has that id.
    QVNNode* reuse(uint32_t id);
    // Deletes the active node with `id`, which leaves every list of other nodes that held it;
    // false when there is none.
    bool erase(uint32_t id);
    // Reset on every active node in order; then the active nodes become the spare list and the
    // active list is empty.
    void recycleAll();
    // Deletes every spare node.
    void releaseSpare();
    // Deletes every spare node, then every active node. The destructor does the same.
    void clear();

    size_t activeCount() const { return active_.size(); }
    size_t spareCount() const { return spare_.size(); }

  private:
    static void DeleteAll(std::vector<std::unique_ptr<QVNNode>>* nodes);

    std::vector<std::unique_ptr<QVNNode>> active_;
    std::vector<std::unique_ptr<QVNNode>> spare_;
};

}  // namespace tolm
