#pragma once
// The controller of one picture-in-picture clip, made by the editor's picture-in-picture manager;
// callers compare controllers by identity. Not thread-safe. Held by std::shared_ptr.

#include <memory>

#include "api/edit/objects/ZanfoPipClip.h"
#include "api/edit/objects/ZanfoRenderBaseController.h"

namespace zanfo {

class ZanfoPipClipController : public ZanfoRenderBaseController {
  public:
    explicit ZanfoPipClipController(std::shared_ptr<ZanfoPipClip> clip);

    // A controller of the clip; nothing (with a log line) without a clip.
    static std::shared_ptr<ZanfoPipClipController> initWithClip(std::shared_ptr<ZanfoPipClip> clip);

    // The model, as the clip it is.
    std::shared_ptr<ZanfoPipClip> clip() const;
};

}  // namespace zanfo
