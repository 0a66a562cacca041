#pragma once
// A caption track's per-part action: holds the public ZanfoPartAction it was made with. It has no
// dictionary form. Not thread-safe.

#include <memory>

#include "api/edit/objects/ZanfoPartAction.h"

namespace zanfo {

class KTPPartAction {
  public:
    static std::shared_ptr<KTPPartAction> initWithNativePartAction(
        std::shared_ptr<ZanfoPartAction> partAction) {
        auto action = std::make_shared<KTPPartAction>();
        action->nativePartAction_ = std::move(partAction);
        return action;
    }

    const std::shared_ptr<ZanfoPartAction>& nativePartAction() const { return nativePartAction_; }

  private:
    std::shared_ptr<ZanfoPartAction> nativePartAction_;
};

}  // namespace zanfo
