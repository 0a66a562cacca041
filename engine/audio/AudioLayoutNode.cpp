/*
 * Keeps both ends of every link in step. Link and Unlink change this node's own list first and
 * then call the opposite operation on the other node, which calls back here; that last call finds
 * the work done and returns 0, which ends the recursion. Outputs own their nodes while inputs are
 * weak, so an ordinary link makes no ownership cycle.
 */
#include "engine/audio/AudioLayoutNode.h"

#include <algorithm>

namespace zerivo::nerbo {

IAudioLayoutNode::~IAudioLayoutNode() = default;

void* IAudioLayoutNode::RTTI_DynamicCast(uint64_t classId) {
    return classId == IAudioLayoutNode::RTTI_GetClsId() ? this : nullptr;
}

void* IAudioLayoutBaseNode::RTTI_DynamicCast(uint64_t classId) {
    if (classId == IAudioLayoutBaseNode::RTTI_GetClsId()) return this;
    return IAudioLayoutNode::RTTI_DynamicCast(classId);
}

int IAudioLayoutNode::AddInput(const std::shared_ptr<IAudioLayoutNode>& node) {
    return Link(node, Direction::kInput);
}

int IAudioLayoutNode::AddOutput(const std::shared_ptr<IAudioLayoutNode>& node) {
    return Link(node, Direction::kOutput);
}

int IAudioLayoutNode::RemoveInput(const std::shared_ptr<IAudioLayoutNode>& node) {
    return Unlink(node, Direction::kInput);
}

int IAudioLayoutNode::RemoveOutput(const std::shared_ptr<IAudioLayoutNode>& node) {
    return Unlink(node, Direction::kOutput);
}

// For a->AddOutput(b), a lists b, b->AddInput(a) lists a, and its call back to a->AddOutput(b)
// finds b and returns 0; the outer call returns 1.
int IAudioLayoutNode::Link(const std::shared_ptr<IAudioLayoutNode>& node, Direction direction) {
    if (!node || node.get() == this) return 0;
    // Needs the node to be owned by a shared_ptr already, otherwise this throws; linking from a
    // constructor is therefore not possible.
    auto self = shared_from_this();
    if (node->IsPlaceholder()) {
        if (std::find(placeholders_.begin(), placeholders_.end(), node) != placeholders_.end())
            return 0;
        placeholders_.push_back(node);
        // The placeholder records this node on the opposite side.
        if (direction == Direction::kInput)
            node->AddOutput(self);
        else
            node->AddInput(self);
        return 1;
    }
    if (direction == Direction::kInput) {
        // An expired input locks to null and so never matches `node`.
        for (const auto& in : inputs_)
            if (in.lock() == node) return 0;
        inputs_.push_back(node);
        node->AddOutput(self);
        return 1;
    }
    if (std::find(outputs_.begin(), outputs_.end(), node) != outputs_.end()) return 0;
    outputs_.push_back(node);
    node->AddInput(self);
    return 1;
}

int IAudioLayoutNode::Unlink(const std::shared_ptr<IAudioLayoutNode>& node, Direction direction) {
    if (!node) return 0;
    auto self = shared_from_this();
    if (node->IsPlaceholder()) {
        auto it = std::find(placeholders_.begin(), placeholders_.end(), node);
        if (it == placeholders_.end()) return 0;
        placeholders_.erase(it);
        if (direction == Direction::kInput)
            node->RemoveOutput(self);
        else
            node->RemoveInput(self);
        return 1;
    }
    if (direction == Direction::kInput) {
        auto it = std::find_if(
            inputs_.begin(), inputs_.end(),
            [&](const std::weak_ptr<IAudioLayoutNode>& w) { return w.lock() == node; });
        if (it == inputs_.end()) return 0;
        inputs_.erase(it);
        node->RemoveOutput(self);
        return 1;
    }
    auto it = std::find(outputs_.begin(), outputs_.end(), node);
    if (it == outputs_.end()) return 0;
    outputs_.erase(it);
    node->RemoveInput(self);
    return 1;
}

// The caller must hold a shared_ptr to this node, since the outputs lists of its inputs may be its
// last other owners and the first loop removes it from them.
void IAudioLayoutNode::DetachAll() {
    while (!inputs_.empty()) {
        auto node = inputs_.front().lock();
        // RemoveInput erases the entry itself; expired entries and those it returns 0 for are
        // erased here, so each pass shortens the list.
        if (!node || RemoveInput(node) == 0) inputs_.erase(inputs_.begin());
    }
    while (!outputs_.empty()) {
        auto node = outputs_.front();
        if (RemoveOutput(node) == 0) outputs_.erase(outputs_.begin());
    }
    // A placeholder may hold this node among its outputs: unlink both sides so that neither keeps
    // the other alive.
    auto placeholders = std::move(placeholders_);
    // The calls below come back to Unlink on this node; with the member list empty they find
    // nothing and cannot erase from the list being walked.
    placeholders_.clear();
    auto self = shared_from_this();
    for (const auto& placeholder : placeholders) {
        // The list does not record a link's direction, so both removals are tried.
        placeholder->RemoveInput(self);
        placeholder->RemoveOutput(self);
    }
}

// Expired entries are skipped but stay in `inputs_`; the returned pointers keep the nodes alive
// for the caller.
std::vector<std::shared_ptr<IAudioLayoutNode>> IAudioLayoutNode::LiveInputs() const {
    std::vector<std::shared_ptr<IAudioLayoutNode>> live;
    for (const auto& in : inputs_)
        if (auto node = in.lock()) live.push_back(node);
    return live;
}

}  // namespace zerivo::nerbo
