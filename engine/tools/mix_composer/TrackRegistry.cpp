/*
 * Keeps tracks in a map ordered by id; both lookups hand out pointers into its own nodes, which
 * later inserts leave valid.
 */
#include "engine/tools/mix_composer/TrackRegistry.h"

namespace zerivo::nerbo {

bool TrackRegistry::Insert(uint32_t id, const Track& track) {
    return tracks_.emplace(id, track).second;
}

Track* TrackRegistry::Find(uint32_t id) {
    const auto it = tracks_.find(id);
    return it == tracks_.end() ? nullptr : &it->second;
}

const Track* TrackRegistry::Find(uint32_t id) const {
    const auto it = tracks_.find(id);
    return it == tracks_.end() ? nullptr : &it->second;
}

}  // namespace zerivo::nerbo
