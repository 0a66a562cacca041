#pragma once
// The layout's node kinds: AudioSourceNode (1), AudioProcessorNode (2, the per-source treatment:
// tempo, volume, noise suppression, voice effect, fades, echo cancellation), AudioSpeakerNode (3,
// played on the device, optionally through the voice-processing unit) and AudioOutputNode (4,
// the recording's mix). Each concrete node answers its own class id, AudioSourceNodeBase's where
// it has that base, and passes other ids to its node part.
// Thread contract: none (the graph's owner thread). Ownership: std::make_shared.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/audio/AudioLayoutNode.h"
#include "engine/audio/AudioSourceNodeBase.h"
#include "engine/tools/AudioEffect.h"

namespace zerivo::nerbo {

// A processor's fade: shape and duration (AudioFadeCurve is the gain curve built from it).
struct AudioLayoutFade {
    int32_t shape = 0;
    int64_t durationUs = 0;
    bool operator==(const AudioLayoutFade&) const = default;
};

class AudioSourceNode : public AudioSourceNodeBase, public IAudioLayoutBaseNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSourceNode)
    explicit AudioSourceNode(uint64_t sourceId, InfoPtr info = nullptr)
        : AudioSourceNodeBase(sourceId, std::move(info)), IAudioLayoutBaseNode(kSource) {}
    void* RTTI_DynamicCast(uint64_t classId) override;
};

class AudioProcessorNode : public AudioSourceNodeBase, public IAudioLayoutBaseNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioProcessorNode)
    explicit AudioProcessorNode(uint64_t sourceId, InfoPtr info = nullptr)
        : AudioSourceNodeBase(sourceId, std::move(info)), IAudioLayoutBaseNode(kProcessor) {}
    void* RTTI_DynamicCast(uint64_t classId) override;

    // Same source id, tempo and volume within 0.0001, denoise weights both absent or within
    // 0.0001, and equal effect, fades and far source.
    bool Equals(const AudioProcessorNode& other) const;
    // A new, unlinked and unnumbered node with this node's source id, audio info and settings.
    std::shared_ptr<AudioProcessorNode> Copy() const;

    float tempo = 1.0f;
    float volume = 1.0f;
    std::optional<float> denoiseWeight;
    std::optional<AudioEffect> effect;
    std::optional<AudioLayoutFade> fadeIn;
    std::optional<AudioLayoutFade> fadeOut;
    std::optional<uint64_t> aecFarSource;
};

class AudioSpeakerNode : public AudioSourceNodeBase, public IAudioLayoutBaseNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSpeakerNode)
    explicit AudioSpeakerNode(uint64_t sourceId, InfoPtr info = nullptr)
        : AudioSourceNodeBase(sourceId, std::move(info)), IAudioLayoutBaseNode(kSpeaker) {}
    void* RTTI_DynamicCast(uint64_t classId) override;

    uint8_t usingVoiceProcessingIO = 0;
};

class AudioOutputNode : public IAudioLayoutBaseNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioOutputNode)
    AudioOutputNode() : IAudioLayoutBaseNode(kOutput) {}
    void* RTTI_DynamicCast(uint64_t classId) override;
};

}  // namespace zerivo::nerbo
