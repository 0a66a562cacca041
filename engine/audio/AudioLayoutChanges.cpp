/*
 * Collects changed nodes in the order they were first added, comparing them by pointer.
 */
#include "engine/audio/AudioLayoutChanges.h"

#include <algorithm>

namespace zerivo::nerbo {

void AudioLayoutChanges::Add(const std::shared_ptr<IAudioLayoutNode>& node) {
    if (!node || std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end()) return;
    nodes_.push_back(node);
}

void AudioLayoutChanges::Merge(const AudioLayoutChanges& other) {
    if (full_) return;
    if (other.full_) {
        // Nodes already listed stay, so test IsFull before relying on GetNodes.
        full_ = true;
        return;
    }
    for (const auto& node : other.nodes_) Add(node);
}

}  // namespace zerivo::nerbo
