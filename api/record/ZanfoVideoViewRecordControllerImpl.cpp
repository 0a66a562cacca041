/*
 * Ties a view source to its layout: the source gets its output size and render mode from whichever
 * layout is attached. initWithSource builds the controller and then its native model, and gives up
 * if either is null. After that setLayoutParam pushes the whole layout, while onZanfoRenderModel
 * pushes just the field that changed. Both call the base first and do nothing more when the source
 * is not a view source.
 */
#include "api/record/ZanfoVideoViewRecordControllerImpl.h"

#include <optional>
#include <variant>

#include "api/record/TesqoNativeRecorderVideoSource.h"
#include "api/record/ZanfoDrawingCategory.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "api/record/ZanfoViewRecordSource.h"

namespace zanfo {
namespace view_controller_detail {

// The mode of a render-mode change value, whatever integer kind carries it.
std::optional<uint64_t> ModeOf(const ZanfoRenderValue& value) {
    if (const auto* u = std::get_if<uint64_t>(&value)) return *u;
    // A negative number wraps to a huge mode, which the source's outputImageSize handles as an
    // unknown mode.
    if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<uint64_t>(*i);
    return std::nullopt;
}

}  // namespace view_controller_detail

std::shared_ptr<ZanfoVideoViewRecordControllerImpl>
ZanfoVideoViewRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    auto controller = makeWithSource<ZanfoVideoViewRecordControllerImpl>(source);
    if (!controller) return nullptr;
    controller->startDeviceMotion();
    const auto view = controller->viewSource();
    // A source that is not a view source gives a zero size here, and initWithVideoSize decides
    // whether a model can be made from it.
    const platform::Size content =
        view ? zanfo_realContentSize(view->targetLayer()) : platform::Size{};
    auto model =
        TesqoNativeRecorderVideoSource::initWithVideoSize(ZanfoSize{content.width, content.height});
    if (!model) {
        ZANFO_RECORD_LOGE("view controller: no native model for %s", source->description().c_str());
        return nullptr;
    }
    controller->setNativeModel(std::move(model));
    return controller;
}

ZanfoVideoViewRecordControllerImpl::ZanfoVideoViewRecordControllerImpl(Token token)
    : ZanfoVideoRecordControllerImpl(token) {}

std::shared_ptr<ZanfoViewRecordSource> ZanfoVideoViewRecordControllerImpl::viewSource() const {
    return std::dynamic_pointer_cast<ZanfoViewRecordSource>(source());
}

void ZanfoVideoViewRecordControllerImpl::setLayoutParam(
    const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout) {
    ZanfoVideoRecordControllerImpl::setLayoutParam(layout);
    const auto view = viewSource();
    // Clearing the layout leaves the source with its last output size and render mode.
    if (!view || !layout) return;
    const ZanfoSize size = layout->size();
    // A size the source refuses leaves its previous output size in place; the render mode is set
    // regardless.
    view->setOutputSize({size.width, size.height});
    view->setRenderMode(layout->renderMode());
}

void ZanfoVideoViewRecordControllerImpl::onZanfoRenderModel(ZanfoRenderModel& model,
                                                            uint64_t changeType,
                                                            const ZanfoRenderValue& from,
                                                            const ZanfoRenderValue& to) {
    ZanfoVideoRecordControllerImpl::onZanfoRenderModel(model, changeType, from, to);
    const auto layout = layoutParam();
    const auto view = viewSource();
    // Compared by address, so a report from a layout other than the attached one does not reach
    // the source.
    if (!layout || &model != layout.get() || !view) return;
    if ((changeType & ZanfoRenderModelChangeTypeRenderMode) != 0) {
        // The mode comes from the reported value, and a value of a non-integer kind is ignored.
        if (const auto mode = view_controller_detail::ModeOf(to)) view->setRenderMode(*mode);
    }
    if ((changeType & ZanfoRenderModelChangeTypeSize) != 0) {
        // A z-position change also carries the size bit but holds an integer, so get_if returns
        // null and the output size stays.
        if (const auto* size = std::get_if<ZanfoSize>(&to)) {
            view->setOutputSize({size->width, size->height});
        }
    }
}

void ZanfoVideoViewRecordControllerImpl::handOnMirdleHelper(
    const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper) {
    if (const auto view = viewSource()) view->setMirdleHelper(helper);
}

}  // namespace zanfo
