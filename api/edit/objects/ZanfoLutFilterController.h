#pragma once
// The controller of a whole-timeline look-up-table filter; model answers its ZanfoLutFilter.
// It is the model's update delegate and offers the edit bracket (ZanfoBaseFilterController.h).
// Not thread-safe. Held by std::shared_ptr.

#include <memory>

#include "api/edit/objects/ZanfoBaseFilterController.h"
#include "api/edit/objects/ZanfoLutFilter.h"

namespace zanfo {

class ZanfoLutFilterController : public ZanfoBaseFilterController {
  public:
    explicit ZanfoLutFilterController(std::shared_ptr<ZanfoLutFilter> model)
        : ZanfoBaseFilterController(model), model_(std::move(model)) {}

    // A controller of the model; nothing (with a log line) without a model.
    static std::shared_ptr<ZanfoLutFilterController> initWithModel(
        std::shared_ptr<ZanfoLutFilter> model);

    const std::shared_ptr<ZanfoLutFilter>& model() const { return model_; }

  private:
    std::shared_ptr<ZanfoLutFilter> model_;
};

}  // namespace zanfo
