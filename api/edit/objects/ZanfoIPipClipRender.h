#pragma once
// What places picture-in-picture clips for their controllers (ZanfoPipClipController.h; in the
// editor, the picture-in-picture manager): add, remove or update one clip's engine record. Add
// answers the clip's stream id (0 or more), the others 0; each answers a negative code when
// refused. Called on the controller's thread; a result is final when the call returns.

#include <cstdint>
#include <memory>

namespace zanfo {

class ZanfoPipClip;

class ZanfoIPipClipRender {
  public:
    virtual ~ZanfoIPipClipRender() = default;
    virtual int32_t addPipClip(const std::shared_ptr<ZanfoPipClip>& clip) = 0;
    virtual int32_t removePipClip(const std::shared_ptr<ZanfoPipClip>& clip) = 0;
    virtual int32_t updatePipClip(const std::shared_ptr<ZanfoPipClip>& clip) = 0;
};

}  // namespace zanfo
