/*
 * Compares link configurations and prints them; Equals tests the type id first, because the
 * static_cast is valid only for an object of this class.
 */
#include "engine/core/plugin/MediaBaseLinkConfig.h"

#include <cstdio>

namespace zerivo::nerbo {

bool MediaBaseLinkConfig::Equals(const PluginLinkConfig& other) const {
    if (other.type_id() != s_type_id) return false;
    const auto& o = static_cast<const MediaBaseLinkConfig&>(other);
    return o.source_id_ == source_id_ && o.sink_id_ == sink_id_ && o.type_ == type_;
}

std::string MediaBaseLinkConfig::ToString() const {
    // The longest text, with two ten-digit negative ids, has 39 characters.
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%d -> %d : %u", source_id_, sink_id_, type_);
    return buf;
}

}  // namespace zerivo::nerbo
