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
    if (!node || node.get() == this) return 0;
    for (const auto& in : inputs_)
        if (in.lock() == node) return 0;
    inputs_.push_back(node);
    node->AddOutput(shared_from_this());
    return 1;
}

int IAudioLayoutNode::AddOutput(const std::shared_ptr<IAudioLayoutNode>& node) {
    if (!node || node.get() == this) return 0;
    if (std::find(outputs_.begin(), outputs_.end(), node) != outputs_.end()) return 0;
    outputs_.push_back(node);
    node->AddInput(shared_from_this());
    return 1;
}

int IAudioLayoutNode::RemoveInput(const std::shared_ptr<IAudioLayoutNode>& node) {
    if (!node) return 0;
    auto it =
        std::find_if(inputs_.begin(), inputs_.end(),
                     [&](const std::weak_ptr<IAudioLayoutNode>& w) { return w.lock() == node; });
    if (it == inputs_.end()) return 0;
    inputs_.erase(it);
    node->RemoveOutput(shared_from_this());
    return 1;
}

int IAudioLayoutNode::RemoveOutput(const std::shared_ptr<IAudioLayoutNode>& node) {
    auto it = std::find(outputs_.begin(), outputs_.end(), node);
    if (!node || it == outputs_.end()) return 0;
    outputs_.erase(it);
    node->RemoveInput(shared_from_this());
    return 1;
}

void IAudioLayoutNode::DetachAll() {
    while (!inputs_.empty()) {
        auto node = inputs_.front().lock();
        if (!node || RemoveInput(node) == 0) inputs_.erase(inputs_.begin());
    }
    while (!outputs_.empty()) {
        auto node = outputs_.front();
        if (RemoveOutput(node) == 0) outputs_.erase(outputs_.begin());
    }
    placeholders_.clear();
}

std::vector<std::shared_ptr<IAudioLayoutNode>> IAudioLayoutNode::LiveInputs() const {
    std::vector<std::shared_ptr<IAudioLayoutNode>> live;
    for (const auto& in : inputs_)
        if (auto node = in.lock()) live.push_back(node);
    return live;
}

}  // namespace zerivo::nerbo
