#pragma once
// The controller of one render model: it holds the model strongly and is what the application
// edits the model through; subclasses drive their renderer from it. Not thread-safe: it belongs to
// the thread of its model. Held by std::shared_ptr.

#include <memory>

#include "api/edit/objects/ZanfoRenderModel.h"

namespace zanfo {

class ZanfoRenderBaseController {
  public:
    explicit ZanfoRenderBaseController(std::shared_ptr<ZanfoRenderModel> model);
    virtual ~ZanfoRenderBaseController() = default;

    // A controller of the model; nothing (with a log line) without a model.
    static std::shared_ptr<ZanfoRenderBaseController> initWithModel(
        std::shared_ptr<ZanfoRenderModel> model);

    const std::shared_ptr<ZanfoRenderModel>& model() const { return model_; }

  private:
    std::shared_ptr<ZanfoRenderModel> model_;
};

}  // namespace zanfo
