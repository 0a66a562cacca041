#pragma once
// AudioSourceLayout: the audio graph of a multi-source recording. Each source has a branch (see
// AudioSourceBranch) whose output path ends in the one output node; a processor with an echo
// cancellation far source takes, through a placeholder, the node that feeds that source's speaker.
// Nodes are numbered 1, 2, ... depth first along outputs from the source just added or updated;
// numbers are never reused. Every operation answers the current change set, which accumulates
// until ResetChanges. No operation fails: a null controller, an unknown source id or a tempo that
// is not finite and positive is logged and changes nothing.
// Thread contract: none; used only on its owner's task queue. Ownership: owned by its plugin; the
// nodes are shared with the change sets and the audio engine's readers.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/audio/AudioLayoutChanges.h"
#include "engine/audio/AudioLayoutNodes.h"
#include "engine/audio/AudioSourceBranch.h"
#include "engine/model/media_source/AudioSourceController.h"
#include "engine/model/media_source/AudioSourceInfo.h"

namespace zerivo::nerbo {

class AudioSourceLayout {
  public:
    using ChangesPtr = std::shared_ptr<AudioLayoutChanges>;
    using ControllerPtr = std::shared_ptr<media_source::AudioSourceController>;

    AudioSourceLayout();
    ~AudioSourceLayout();
    AudioSourceLayout(const AudioSourceLayout&) = delete;
    AudioSourceLayout& operator=(const AudioSourceLayout&) = delete;

    // A branch for the controller's source id; an existing one is updated instead.
    ChangesPtr AddSource(const ControllerPtr& controller);
    // Applies the controller's flagged changes; a source without a branch is added.
    ChangesPtr UpdateSource(const ControllerPtr& controller);
    ChangesPtr RemoveSource(uint64_t sourceId);
    ChangesPtr SetTempo(float tempo);
    float GetTempo() const { return tempo_; }

    std::vector<std::shared_ptr<IAudioLayoutNode>> GetSourceNodes() const;
    std::vector<std::shared_ptr<AudioSourceBranch>> GetBranches() const;
    std::shared_ptr<AudioSourceNode> GetSourceNode(uint64_t sourceId) const;
    std::shared_ptr<AudioOutputNode> GetOutputNode() const { return output_; }
    ChangesPtr GetChanges() const { return changes_; }
    // Installs a new empty change set and answers the previous one.
    ChangesPtr ResetChanges();
    // 44100 Hz, signed 16-bit interleaved; 2 channels when any source part feeding the output
    // node has more than one channel, else 1.
    std::shared_ptr<media_source::AudioSourceInfo> GetOutputAudioInfo() const;

  private:
    void FillAndNumber(const AudioSourceBranch& branch);
    void Number(const std::shared_ptr<IAudioLayoutNode>& node);

    uint64_t nextIndex_ = 1;
    ChangesPtr changes_;
    std::shared_ptr<AudioOutputNode> output_;
    float tempo_ = 1.0f;
    std::map<uint64_t, std::shared_ptr<AudioSourceBranch>> branches_;
};

}  // namespace zerivo::nerbo
