#pragma once
// VideoLayoutOption (tag 61): where a VideoLayoutNode draws its input: size and position (centre)
// as fractions of the frame with the origin at the top left, scale, rotation in radians and an
// extra alpha. Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfVideoLayout = 61;

class VideoLayoutOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(VideoLayoutOption)

    VideoLayoutOption() : Option(kTagOfVideoLayout) {}
    ~VideoLayoutOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    std::array<float, 2> size{1.0f, 1.0f};
    std::array<float, 2> position{0.5f, 0.5f};
    float scale = 1.0f;
    float rotation = 0.0f;
    float alpha = 1.0f;
};

}  // namespace zerivo::nerbo
