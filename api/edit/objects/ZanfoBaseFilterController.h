#pragma once
// The controller of one whole-timeline filter: it holds its filter model strongly. The kinds
// (ZanfoLutFilterController, ZanfoShaderFilterController) are told apart by class. Not
// thread-safe: it belongs to the thread of its model. Held by std::shared_ptr.

#include <memory>

#include "api/edit/objects/ZanfoBaseFilter.h"

namespace zanfo {

class ZanfoBaseFilterController {
  public:
    explicit ZanfoBaseFilterController(std::shared_ptr<ZanfoBaseFilter> model)
        : model_(std::move(model)) {}
    virtual ~ZanfoBaseFilterController() = default;

    const std::shared_ptr<ZanfoBaseFilter>& baseModel() const { return model_; }

  private:
    std::shared_ptr<ZanfoBaseFilter> model_;
};

}  // namespace zanfo
