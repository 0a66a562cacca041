#pragma once
// ZanfoVideoViewRecordControllerImpl: the controller of a view source. A video controller without
// a preview of its own: its native model is a recorder video source of the target layer's real
// content size, and it keeps the source's output size and render mode in step with its layout
// (set whole, or changed field by field). Events carry "src_type" "view"; the event helper is
// handed on to the source. Main queue, like its base.

#include <memory>
#include <string>

#include "api/record/ZanfoRecordController.h"
#include "api/record/ZanfoVideoRecordControllerImpl.h"

namespace zanfo {

class ZanfoViewRecordSource;

class ZanfoVideoViewRecordControllerImpl : public ZanfoVideoRecordControllerImpl,
                                           public virtual ZanfoViewRecordController {
  public:
    static constexpr const char* kClassName = "ZanfoVideoViewRecordControllerImpl";

    // Null for a null source or one without a target layer size it can model.
    static std::shared_ptr<ZanfoVideoViewRecordControllerImpl> initWithSource(
        const std::shared_ptr<ZanfoRecordSource>& source);

    explicit ZanfoVideoViewRecordControllerImpl(Token token);

    const char* className() const override { return kClassName; }

    // The source when it is a view source, else null.
    std::shared_ptr<ZanfoViewRecordSource> viewSource() const override;

    void setLayoutParam(const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout) override;
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeType,
                            const ZanfoRenderValue& from, const ZanfoRenderValue& to) override;
    using ZanfoVideoRecordControllerImpl::onZanfoRenderModel;

    std::string mirdleEventSrcType() const override { return "view"; }
    // Builds no content view.
    std::shared_ptr<platform::View> setupContentView() override { return nullptr; }

  protected:
    void handOnMirdleHelper(const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper) override;
};

}  // namespace zanfo
