#pragma once
// AnimationFilterOption (tags 40 to 45): the option of an animation effect. Two 64-bit values and
// a byte (0, 0, 1) that no render code reads, the custom effect package (or none), the
// application's parameter overrides (or none), and a 64-bit value and a text that the infos leave
// at 0 and empty. The base's second word is 64.
// Ownership and thread contract as Option; the package and the overrides are shared, read-only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/options/Option.h"

namespace tolm {
struct CustomizedEffectConfig;
class CustomizedParam;
}  // namespace tolm

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfBlurImage = 39;
inline constexpr int32_t kTagOfLutGlitch = 40;
inline constexpr int32_t kTagOfSoul = 41;
inline constexpr int32_t kTagOfShake = 42;

class AnimationFilterOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(AnimationFilterOption)

    explicit AnimationFilterOption(int32_t tag) : Option(tag) { reserved = 64; }
    ~AnimationFilterOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint64_t value0 = 0;
    uint64_t value1 = 0;
    uint8_t flag = 1;
    std::shared_ptr<tolm::CustomizedEffectConfig> package;
    std::shared_ptr<std::vector<std::shared_ptr<tolm::CustomizedParam>>> params;
    int64_t extraValue = 0;
    std::string extraText;
};

}  // namespace zerivo::nerbo
