#pragma once
// StreamIdLinkConfig: the configuration of the link from a stream's decoder plugin to its track
// process: the stream id. Two are equal when both are of this class and name the same stream;
// the text form is empty. Immutable.

#include <cstdint>

#include "engine/core/plugin/PluginLinkConfig.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

class StreamIdLinkConfig : public zerivo::PluginLinkConfig {
  public:
    ZERIVO_TYPE_ID_MEMBERS(StreamIdLinkConfig)
    explicit StreamIdLinkConfig(uint32_t streamId)
        : PluginLinkConfig(s_type_id), stream_id(streamId) {}
    bool Equals(const zerivo::PluginLinkConfig& other) const override {
        return other.type_id() == s_type_id &&
               static_cast<const StreamIdLinkConfig&>(other).stream_id == stream_id;
    }
    const uint32_t stream_id;
};
ZERIVO_TYPE_ID_INITIALIZER(StreamIdLinkConfig, ::zerivo::type_id::kLinkConfigs)

}  // namespace zerivo::nerbo
