#pragma once
// One action seen per part of a caption: holds the action and reads and writes its partParam.
// A wrapper of no action reads no part parameters and ignores writes. Not thread-safe.

#include <memory>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoActionPartParam.h"

namespace zanfo {

class ZanfoPartAction {
  public:
    static std::shared_ptr<ZanfoPartAction> initWithAction(std::shared_ptr<ZanfoAction> action);

    const std::shared_ptr<ZanfoAction>& action() const { return action_; }
    std::shared_ptr<ZanfoActionPartParam> partParam() const;
    void setPartParam(std::shared_ptr<ZanfoActionPartParam> partParam);

  private:
    std::shared_ptr<ZanfoAction> action_;
};

}  // namespace zanfo
