#pragma once
// TransitionDeprecatedOption (tags 47 to 51): the option of the fixed two-input transitions. The
// tag picks the transition (47 shutter, 48 translate, 49 circle, 50 five-point star, 51 fade);
// shutters read the orientation and line width, translates the direction, the others nothing.
// The base time range is the transition's. Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class TransitionDeprecatedOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(TransitionDeprecatedOption)

    explicit TransitionDeprecatedOption(int32_t tag = kTagOfTransitionFade) : Option(tag) {}
    ~TransitionDeprecatedOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    int32_t orientation = 0;  // shutter: 0 blinds across x, 1 across y
    float lineWidth = 0.0f;   // shutter: width of one blind in texture units
    int32_t direction = 0;    // translate: 0 left, 1 right, 2 top, 3 bottom
};

}  // namespace zerivo::nerbo
