#pragma once
// The link configuration of media base plugins: which plugin sends, which receives, and the type
// bits of the link (their meaning belongs to the subclasses). Two configurations are equal when
// all three fields are. Immutable; held by shared pointer.

#include <cstdint>
#include <string>

#include "engine/core/plugin/PluginLinkConfig.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

class MediaBaseLinkConfig : public PluginLinkConfig {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MediaBaseLinkConfig)

    MediaBaseLinkConfig(int32_t source_id, int32_t sink_id, uint32_t type)
        : PluginLinkConfig(s_type_id), source_id_(source_id), sink_id_(sink_id), type_(type) {}

    bool Equals(const PluginLinkConfig& other) const override;
    // "source -> sink : type".
    std::string ToString() const override;

    int32_t source_id() const { return source_id_; }
    int32_t sink_id() const { return sink_id_; }
    uint32_t type() const { return type_; }

  private:
    const int32_t source_id_;
    const int32_t sink_id_;
    const uint32_t type_;
};
ZERIVO_TYPE_ID_INITIALIZER(MediaBaseLinkConfig, type_id::kLinkConfigs)

}  // namespace zerivo::nerbo
