#pragma once
// CustomRenderOption (tag 12): the application's callbacks of a custom node: set-up (a pointer to
// a zeroed 64-bit value), texture (input texture id, width, height, presentation time; answers the
// texture id to draw, 0 for the input itself) and destroy. Each may be empty. Ownership and thread
// contract as Option; the callbacks run on the render thread.

#include <cstdint>
#include <functional>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfCustomRender = 12;

class CustomRenderOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(CustomRenderOption)

    CustomRenderOption() : Option(kTagOfCustomRender) {}
    ~CustomRenderOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    std::function<void(int64_t*)> initCallback;
    std::function<uint32_t(uint32_t, uint32_t, uint32_t, int64_t)> textureCallback;
    std::function<void()> destroyCallback;
};

}  // namespace zerivo::nerbo
