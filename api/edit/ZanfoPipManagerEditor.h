#pragma once
// What the picture-in-picture manager needs of its editor (the editor implements it): the native
// editor handle (0 when the editor holds none), the current display size, and the editor's frame
// animations, to which the manager hands the actions of its clips. An editor that keeps no frame
// animations leaves the two defaults, which answer 0. Called on the editor's thread (the main
// queue).

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoPipManagerEditor {
  public:
    virtual ~ZanfoPipManagerEditor() = default;
    virtual int64_t editorHandle() const = 0;
    virtual ZanfoSize curDisplaySize() const = 0;
    virtual int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& /*action*/) { return 0; }
    virtual int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& /*action*/) {
        return 0;
    }
};

}  // namespace zanfo
