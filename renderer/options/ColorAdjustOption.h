#pragma once
// ColorAdjustOption (tags 54 to 58): the value of one colour node, 0..1 (the node clamps it).
// The tag says which node: 54 brightness, 55 contrast, 56 saturation, 57 sharpness, 58 vignette.
// A new option holds the neutral value of its tag (0.5, 0.25, 0.5, 0, 0; 0 for another tag).
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfBrightness = 54;
inline constexpr int32_t kTagOfContrast = 55;
inline constexpr int32_t kTagOfSaturation = 56;
inline constexpr int32_t kTagOfSharpness = 57;
inline constexpr int32_t kTagOfVignette = 58;

// The neutral value of a colour tag; 0 for another tag.
float ColorAdjustNeutralValue(int32_t tag);

class ColorAdjustOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(ColorAdjustOption)

    explicit ColorAdjustOption(int32_t tag) : Option(tag), value(ColorAdjustNeutralValue(tag)) {}
    ~ColorAdjustOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    float value;
};

}  // namespace zerivo::nerbo
