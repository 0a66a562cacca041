#pragma once
// The controller of a whole-timeline shader filter; model answers its ZanfoShaderFilter.
// It is the model's update delegate and offers the edit bracket (ZanfoBaseFilterController.h).
// Not thread-safe. Held by std::shared_ptr.

#include <memory>

#include "api/edit/objects/ZanfoBaseFilterController.h"
#include "api/edit/objects/ZanfoShaderFilter.h"

namespace zanfo {

class ZanfoShaderFilterController : public ZanfoBaseFilterController {
  public:
    explicit ZanfoShaderFilterController(std::shared_ptr<ZanfoShaderFilter> model)
        : ZanfoBaseFilterController(model), model_(std::move(model)) {}

    // A controller of the model; nothing (with a log line) without a model.
    static std::shared_ptr<ZanfoShaderFilterController> initWithModel(
        std::shared_ptr<ZanfoShaderFilter> model);

    const std::shared_ptr<ZanfoShaderFilter>& model() const { return model_; }

  private:
    std::shared_ptr<ZanfoShaderFilter> model_;
};

}  // namespace zanfo
