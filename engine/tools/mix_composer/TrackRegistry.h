#pragma once
// TrackRegistry: the mix's tracks by id, iterated in ascending id order (the layout's drawing
// order and the order of the mix's stream lists). Plain value; not locked (the mix service's
// queue owns it).

#include <cstdint>
#include <map>

#include "engine/tools/mix_composer/Track.h"

namespace zerivo::nerbo {

class TrackRegistry {
  public:
    // Stores a copy under `id`; an id already present keeps its track (false).
    bool Insert(uint32_t id, const Track& track);
    // The track, or null.
    Track* Find(uint32_t id);
    const Track* Find(uint32_t id) const;
    bool Contains(uint32_t id) const { return tracks_.count(id) != 0; }
    const std::map<uint32_t, Track>& All() const { return tracks_; }
    std::map<uint32_t, Track>& All() { return tracks_; }

  private:
    std::map<uint32_t, Track> tracks_;
};

}  // namespace zerivo::nerbo
