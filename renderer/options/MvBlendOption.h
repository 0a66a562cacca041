#pragma once
// MvBlendOption (tag 3): the video of an MV item. The loadable node takes the track's id as its
// stream id; the frame loader is configured with the track. Other item fields are not carried
// here. Ownership and thread contract as Option.

#include <cstdint>

#include "engine/core/media/FileStreamTrack.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class MvBlendOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(MvBlendOption)

    MvBlendOption() : Option(kTagOfMvBlend) {}
    ~MvBlendOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    FileStreamTrack track;
};

}  // namespace zerivo::nerbo
