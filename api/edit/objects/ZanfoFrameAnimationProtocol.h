#pragma once
// What holds frame animations (ZanfoAction.h): adding and removing one action object, compared by
// identity. Both answer 0 when done, -1 when the action is already held (add) or not held
// (remove), -2 for no action.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoAction.h"

namespace zanfo {

class ZanfoFrameAnimationProtocol {
  public:
    virtual ~ZanfoFrameAnimationProtocol() = default;
    virtual int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) = 0;
    virtual int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) = 0;
};

}  // namespace zanfo
