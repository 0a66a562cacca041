#pragma once
// CustomRender: the application's render callbacks (option tag 12) on one BaseLayout display, the
// first effect of the display's chain. Thread contract: as BaseLayout (the owner's task thread);
// the callbacks run on the render thread.

#include <cstdint>

#include "engine/layout/BaseLayout.h"
#include "renderer/options/CustomRenderOption.h"

namespace zerivo::nerbo {

class CustomRender {
  public:
    using InitCallback = decltype(CustomRenderOption::initCallback);
    using TextureCallback = decltype(CustomRenderOption::textureCallback);
    using DestroyCallback = decltype(CustomRenderOption::destroyCallback);

    // Replaces the display's hook by a new action with copies of the callbacks (its id to
    // `outId`); with all three empty it only removes the old one.
    static void set(BaseLayout& layout, uint32_t* outId, InitCallback init, TextureCallback texture,
                    DestroyCallback destroy, int32_t displayId);
    static void remove(BaseLayout& layout, int32_t displayId);
};

}  // namespace zerivo::nerbo
