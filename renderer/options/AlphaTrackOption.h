#pragma once
// AlphaTrackOption (tag 34): the option of a keyframed alpha node: a track of keys repeated with a
// fixed period. The track belongs to whoever built the option; the option (and the node after it)
// reads it through a weak reference, so a dropped track leaves the node drawing nothing.
// Ownership and thread contract as Option.

#include <cstdint>
#include <memory>

#include "renderer/options/AlphaTrackKey.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class AlphaTrackOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(AlphaTrackOption)

    AlphaTrackOption() : Option(kTagOfAlphaTrack) {}
    ~AlphaTrackOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    std::weak_ptr<const AlphaTrack> track;
    int64_t period = 0;  // microseconds; 0 leaves the node inactive
};

}  // namespace zerivo::nerbo
