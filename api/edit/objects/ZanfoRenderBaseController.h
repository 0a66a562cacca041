#pragma once
// The controller of one render model: it holds the model strongly, is the model's delegate from
// construction on, and brackets the application's edits; subclasses drive their renderer from the
// onUpdate / onUpdateTypes hooks (no-ops here).
//
// Idle, a merged change report reaches onUpdateTypes with its bits. beginEdit (when idle) keeps a
// copy of the model made by the model's own copy(); merged reports are then ignored. endEdit
// (when editing) returns to idle, runs onUpdate and drops the copy. cancelEdit (when editing)
// returns to idle, clones the copy back into the model (its reports reach onUpdateTypes again),
// runs onUpdate and drops the copy. Each does nothing in the other state, so a second beginEdit
// keeps the first copy. Fine-grained reports are left to subclasses.
//
// The service (what renders the model) is held weakly. Not thread-safe: it belongs to the thread
// of its model, and a report must not drop the last reference to the controller. Held by
// std::shared_ptr; not copyable.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoRenderModel.h"
#include "api/edit/objects/ZanfoRenderModelDelegate.h"

namespace zanfo {

// The edit bracket every controller offers the application.
class ZanfoRenderBaseControllerEditProtocol {
  public:
    virtual ~ZanfoRenderBaseControllerEditProtocol() = default;
    virtual void beginEdit() = 0;
    virtual void endEdit() = 0;
    virtual void cancelEdit() = 0;
};

class ZanfoRenderBaseController : public ZanfoRenderModelDelegate,
                                  public ZanfoRenderBaseControllerEditProtocol {
  public:
    explicit ZanfoRenderBaseController(std::shared_ptr<ZanfoRenderModel> model);
    ~ZanfoRenderBaseController() override;
    ZanfoRenderBaseController(const ZanfoRenderBaseController&) = delete;
    ZanfoRenderBaseController& operator=(const ZanfoRenderBaseController&) = delete;

    // A controller of the model; nothing (with a log line) without a model.
    static std::shared_ptr<ZanfoRenderBaseController> initWithModel(
        std::shared_ptr<ZanfoRenderModel> model);

    const std::shared_ptr<ZanfoRenderModel>& model() const { return model_; }
    // The copy taken at beginEdit; empty outside an edit.
    const std::shared_ptr<ZanfoRenderModel>& backupModel() const { return backupModel_; }
    bool isInEditing() const { return isInEditing_; }

    std::shared_ptr<void> service() const { return service_.lock(); }
    void connect(const std::shared_ptr<void>& service) { service_ = service; }
    void disconnect() { service_.reset(); }

    void beginEdit() override;
    void endEdit() override;
    void cancelEdit() override;

    // Subclass hooks: push the whole model, or what the bits name.
    virtual void onUpdate() {}
    virtual void onUpdateTypes(uint64_t /*changeTypes*/) {}

    using ZanfoRenderModelDelegate::onZanfoRenderModel;
    // Merged report: onUpdateTypes unless an edit is open.
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeTypes) override;

  private:
    std::shared_ptr<ZanfoRenderModel> model_;
    std::shared_ptr<ZanfoRenderModel> backupModel_;
    std::weak_ptr<void> service_;
    bool isInEditing_ = false;
    // Owns no object: it only lends the model a weak reference to this controller that expires
    // when the controller goes.
    std::shared_ptr<ZanfoRenderModelDelegate> weakAnchor_;
};

}  // namespace zanfo
