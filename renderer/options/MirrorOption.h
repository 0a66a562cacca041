#pragma once
// MirrorOption (tag 52): places a texture node: translation, scale and a rotation about the z
// axis. A horizontal mirror is scale (-1, 1, 1), a vertical one (1, -1, 1).
// Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class MirrorOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(MirrorOption)

    MirrorOption() : Option(kTagOfMirror) {}
    ~MirrorOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    std::array<float, 3> position{0.0f, 0.0f, 0.0f};  // normalised device coordinates
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    int32_t angle = 0;  // about (0, 0, 1); handed to the node as a float
};

}  // namespace zerivo::nerbo
