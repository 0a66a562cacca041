#pragma once
// LutGlitchOption (tag 40): an animation filter option with the lookup picture's path and the
// noise picture's path. Ownership and thread contract as Option.

#include <string>

#include "renderer/options/AnimationFilterOption.h"

namespace zerivo::nerbo {

class LutGlitchOption : public AnimationFilterOption {
  public:
    AVBASE_RTTI_CLASS_ID(LutGlitchOption)

    LutGlitchOption() : AnimationFilterOption(kTagOfLutGlitch) {}
    ~LutGlitchOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    std::string lutPath;
    std::string noisePath;
};

}  // namespace zerivo::nerbo
