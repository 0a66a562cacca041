/*
 * Picks a new option's starting value from its tag and resolves casts by one class id for all
 * tags.
 */
#include "renderer/options/ColorAdjustOption.h"

namespace zerivo::nerbo {

float ColorAdjustNeutralValue(int32_t tag) {
    switch (tag) {
        case kTagOfBrightness:
        case kTagOfSaturation:
            return 0.5f;
        case kTagOfContrast:
            return 0.25f;
        // Sharpness (57) and vignette (58) land here along with unknown tags.
        default:
            return 0.0f;
    }
}

ColorAdjustOption::~ColorAdjustOption() = default;

void* ColorAdjustOption::RTTI_CastTo(uint64_t clsId) {
    if (clsId == ColorAdjustOption::RTTI_GetClsId()) return this;
    return Option::RTTI_CastTo(clsId);
}

}  // namespace zerivo::nerbo
