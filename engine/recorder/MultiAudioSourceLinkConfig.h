#pragma once
// AudioSourceLinkConfig: marks the link from a source's audio process plugin back to
// MultiAudioSourcePlugin, so that frames arriving over it are known as treated audio (sent on as
// the source's contribution) rather than the source's own audio. Two configurations are equal
// when both are of this class and both ids match; the text is empty. Immutable; shared pointer.

#include <cstdint>

#include "engine/core/plugin/PluginLinkConfig.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

class AudioSourceLinkConfig : public PluginLinkConfig {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceLinkConfig)

    AudioSourceLinkConfig(int32_t source_id, int32_t sink_id)
        : PluginLinkConfig(s_type_id), source_id_(source_id), sink_id_(sink_id) {}

    bool Equals(const PluginLinkConfig& other) const override {
        if (other.type_id() != s_type_id) return false;
        const auto& o = static_cast<const AudioSourceLinkConfig&>(other);
        return o.source_id_ == source_id_ && o.sink_id_ == sink_id_;
    }

    int32_t source_id() const { return source_id_; }
    int32_t sink_id() const { return sink_id_; }

  private:
    const int32_t source_id_;
    const int32_t sink_id_;
};
ZERIVO_TYPE_ID_INITIALIZER(AudioSourceLinkConfig, type_id::kLinkConfigs)

}  // namespace zerivo::nerbo
