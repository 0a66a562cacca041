#pragma once
// Placeholders of the audio source layout: stand-ins for a node that may not exist yet. A node
// linked with a placeholder keeps it in its placeholder list; Fill(target) remembers the target
// (weakly) and links the placeholder's live inputs to the target and the target to its outputs.
// A placeholder answers the live target's type (0 without one) and index (its own without one).
// AudioOutputPlaceholderNode matches the output node. AudioSourceBeforeRenderPlaceholderNode
// matches the source node of its far-end source and fills with the node that feeds that source's
// speaker (the first speaker found depth first along the source's own nodes), or the source node
// itself when the source has no speaker.
// Thread contract: none (the graph's owner thread). Ownership: std::make_shared.

#include <cstdint>
#include <memory>

#include "engine/audio/AudioLayoutNode.h"
#include "engine/audio/AudioSourceNodeBase.h"

namespace zerivo::nerbo {

class IAudioLayoutPlaceholderNode : public IAudioLayoutNode {
  public:
    AVBASE_RTTI_CLASS_ID(IAudioLayoutPlaceholderNode)
    void* RTTI_DynamicCast(uint64_t classId) override;
    bool IsPlaceholder() const override { return true; }
    uint32_t GetType() const override;
    uint64_t GetIndex() const override;

    virtual bool Match(const std::shared_ptr<IAudioLayoutNode>& node) const = 0;
    // Links this placeholder's neighbours with the node it resolves to (see the kinds).
    virtual void Fill(const std::shared_ptr<IAudioLayoutNode>& node);
    std::shared_ptr<IAudioLayoutNode> GetTarget() const { return target_.lock(); }

  protected:
    // Remembers `target` and links the live inputs to it and it to the outputs.
    void FillWith(const std::shared_ptr<IAudioLayoutNode>& target);

  private:
    std::weak_ptr<IAudioLayoutNode> target_;
};

class AudioSourceBeforeRenderPlaceholderNode : public AudioSourceNodeBase,
                                               public IAudioLayoutPlaceholderNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSourceBeforeRenderPlaceholderNode)
    // `farSourceId`: the source whose played signal this placeholder stands for.
    explicit AudioSourceBeforeRenderPlaceholderNode(uint64_t farSourceId)
        : AudioSourceNodeBase(farSourceId) {}
    void* RTTI_DynamicCast(uint64_t classId) override;
    bool Match(const std::shared_ptr<IAudioLayoutNode>& node) const override;
    void Fill(const std::shared_ptr<IAudioLayoutNode>& node) override;
};

class AudioOutputPlaceholderNode : public IAudioLayoutPlaceholderNode {
  public:
    AVBASE_RTTI_CLASS_ID(AudioOutputPlaceholderNode)
    void* RTTI_DynamicCast(uint64_t classId) override;
    bool Match(const std::shared_ptr<IAudioLayoutNode>& node) const override;
};

}  // namespace zerivo::nerbo
