#pragma once
// CustomRenderInfo: the application's render callbacks on a source's preview. updateOption
// reuses the action's CustomRenderOption (tag 12) in place or makes a new one, copies the
// callbacks (the texture callback without the presentation time; without one the input
// texture passes through) and records it. An info with any callback equals nothing, itself
// included, so setting it again always refreshes the option. Copies keep the action id.
// Thread contract: not locked; the callbacks run on the render thread.

#include <cstdint>
#include <functional>

#include "engine/model/ActionSource.h"

namespace zerivo::nerbo {

class CustomRenderInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(CustomRenderInfo)

    using InitCallback = std::function<void(int64_t*)>;
    using TextureCallback = std::function<uint32_t(uint32_t, uint32_t, uint32_t)>;
    using DestroyCallback = std::function<void()>;

    CustomRenderInfo() = default;
    CustomRenderInfo(const CustomRenderInfo& other);
    CustomRenderInfo& operator=(const CustomRenderInfo& other);

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;
    bool operator==(const CustomRenderInfo& other) const;

    InitCallback initCallback;
    TextureCallback textureCallback;
    DestroyCallback destroyCallback;
};

}  // namespace zerivo::nerbo
