#pragma once
// The controller of one whole-timeline filter: it holds its filter model strongly and is the
// model's update delegate from construction on. The kinds (ZanfoLutFilterController,
// ZanfoShaderFilterController) are told apart by class.
//
// A change of the model reaches onUpdate at once unless an edit is open. beginEdit (when idle)
// keeps a copy of the model as backupModel; endEdit (when editing) returns to idle, drops the copy
// and runs onUpdate once, changed or not; cancelEdit (when editing) returns to idle, clones the
// copy back into the model (silently), drops the copy and runs onUpdate. Each does nothing in the
// other state, so edits do not nest. onUpdate tells the inner delegate (held weakly: the filter
// manager, none once the manager let the controller go).
//
// Not thread-safe: it belongs to the thread of its model. Held by std::shared_ptr; not copyable.
// Nothing of the controller is touched after onUpdate's report, so the receiver may drop it.

#include <memory>

#include "api/edit/objects/ZanfoBaseFilter.h"
#include "api/edit/objects/ZanfoBaseFilterControllerInnerDelegate.h"
#include "api/edit/objects/ZanfoBaseFilterUpdateDelegate.h"
#include "api/edit/objects/ZanfoRenderBaseController.h"

namespace zanfo {

class ZanfoBaseFilterController : public ZanfoBaseFilterUpdateDelegate,
                                  public ZanfoRenderBaseControllerEditProtocol {
  public:
    explicit ZanfoBaseFilterController(std::shared_ptr<ZanfoBaseFilter> model);
    ~ZanfoBaseFilterController() override;
    ZanfoBaseFilterController(const ZanfoBaseFilterController&) = delete;
    ZanfoBaseFilterController& operator=(const ZanfoBaseFilterController&) = delete;

    const std::shared_ptr<ZanfoBaseFilter>& baseModel() const { return model_; }

    std::shared_ptr<ZanfoBaseFilterControllerInnerDelegate> innerDelegate() const {
        return innerDelegate_.lock();
    }
    void setInnerDelegate(std::weak_ptr<ZanfoBaseFilterControllerInnerDelegate> delegate) {
        innerDelegate_ = std::move(delegate);
    }

    bool isInEditing() const { return isInEditing_; }
    // The copy taken at beginEdit; empty outside an edit.
    const std::shared_ptr<ZanfoBaseFilter>& backupModel() const { return backupModel_; }

    void beginEdit() override;
    void endEdit() override;
    void cancelEdit() override;

    // Tells the inner delegate that the filter changed.
    virtual void onUpdate();

    // The model's change: onUpdate unless an edit is open.
    void onZanfoBaseFilterUpdate(ZanfoBaseFilter& filter, int32_t type) override;

  private:
    std::shared_ptr<ZanfoBaseFilter> model_;
    std::shared_ptr<ZanfoBaseFilter> backupModel_;
    std::weak_ptr<ZanfoBaseFilterControllerInnerDelegate> innerDelegate_;
    bool isInEditing_ = false;
    // Owns no object: it only lends the model a weak reference to this controller that expires
    // when the controller goes.
    std::shared_ptr<ZanfoBaseFilterUpdateDelegate> weakAnchor_;
};

}  // namespace zanfo
