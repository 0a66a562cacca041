/*
 * Picks a controller class for a source and builds the controller through that class's create
 * function. CreateControllerWithSource hands back whatever create answers, so callers must be
 * ready for null.
 */
#include "api/record/ZanfoRecordControllerHelper.h"

#include "api/record/ZanfoAudioRecordControllerImpl.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordControllerImpl.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoVideoRecordControllerImpl.h"

namespace zanfo {

ZanfoRecordControllerClass ZanfoRecordControllerHelper::ControllerClassForSource(
    const ZanfoRecordSource& source) {
    if (const ZanfoRecordControllerClass named = source.SourceSpecifyController()) return named;
    // The switch compares the whole value, not single bits: a source with both audio and video, 1
    // | 2 = 3, matches neither case and gets a controller only if it names a class above.
    switch (source.mediaType()) {
        case ZanfoRecordMediaTypeAudio:
            return ZanfoRecordControllerClassOf<ZanfoAudioRecordControllerImpl>();
        case ZanfoRecordMediaTypeVideo:
            return ZanfoRecordControllerClassOf<ZanfoVideoRecordControllerImpl>();
        default:
            return {};
    }
}

std::shared_ptr<ZanfoRecordControllerImpl> ZanfoRecordControllerHelper::CreateControllerWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    if (!source) {
        ZANFO_RECORD_LOGE("no record source given");
        return nullptr;
    }
    const ZanfoRecordControllerClass cls = ControllerClassForSource(*source);
    if (!cls) {
        ZANFO_RECORD_ASSERT_FAILURE("Unknown record source!");
        return nullptr;
    }
    auto controller = cls.create(source);
    if (!controller) {
        ZANFO_RECORD_LOGW("%s refused the source %s", cls.name, source->description().c_str());
    }
    return controller;
}

}  // namespace zanfo
