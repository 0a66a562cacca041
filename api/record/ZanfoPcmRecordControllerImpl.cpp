/*
 * Turns a PCM source into a ready controller: it checks the source's type, builds the controller
 * through the shared factory, sets up its audio model and turns rendering on. A failure in the
 * first three steps yields null.
 */
#include "api/record/ZanfoPcmRecordControllerImpl.h"

#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/ZanfoPcmRecordSource.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

std::shared_ptr<ZanfoPcmRecordControllerImpl> ZanfoPcmRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    if (!std::dynamic_pointer_cast<ZanfoPcmRecordSource>(source)) {
        ZANFO_RECORD_LOGE("ZanfoPcmRecordControllerImpl needs a PCM source");
        return nullptr;
    }
    auto controller = makeWithSource<ZanfoPcmRecordControllerImpl>(source);
    if (!controller || !controller->initAudioModel()) return nullptr;
    if (const auto native = controller->nativeAudioController()) native->setNeedRender(true);
    return controller;
}

// Casts the stored source on each call; null when source() gives none.
std::shared_ptr<ZanfoPcmRecordSource> ZanfoPcmRecordControllerImpl::pcmSource() const {
    return std::dynamic_pointer_cast<ZanfoPcmRecordSource>(source());
}

}  // namespace zanfo
