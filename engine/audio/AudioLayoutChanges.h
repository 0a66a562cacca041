#pragma once
// AudioLayoutChanges: what changed in the audio source layout since the last reset: `full` when
// the graph's shape changed (the audio engine rebuilds from the whole graph), else the nodes whose
// settings changed, each at most once. Merge: a full target takes nothing more; a full source
// makes the target full; else the source's nodes join the target's.
// Thread contract: none (the layout's owner thread). Ownership: shared by the layout and callers.

#include <memory>
#include <vector>

#include "engine/audio/AudioLayoutNode.h"

namespace zerivo::nerbo {

class AudioLayoutChanges {
  public:
    bool HasChanges() const { return full_ || !nodes_.empty(); }
    bool IsFull() const { return full_; }
    const std::vector<std::shared_ptr<IAudioLayoutNode>>& GetNodes() const { return nodes_; }
    void SetFull() { full_ = true; }
    // Appends `node` unless it is null or already listed.
    void Add(const std::shared_ptr<IAudioLayoutNode>& node);
    void Merge(const AudioLayoutChanges& other);

  private:
    bool full_ = false;
    std::vector<std::shared_ptr<IAudioLayoutNode>> nodes_;
};

}  // namespace zerivo::nerbo
