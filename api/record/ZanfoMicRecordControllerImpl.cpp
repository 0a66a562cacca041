/*
 * Ties a microphone source to its engine-side model and forwards denoise, effect and interruption
 * changes to the recorder. Each change is written to the native object first and then sent with
 * updateSource, which would otherwise send the old state. The interruption observer is registered
 * last, once the audio model it works on exists.
 */
#include "api/record/ZanfoMicRecordControllerImpl.h"

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/ZanfoAudioInterruptionCenter.h"
#include "api/record/ZanfoMicRecordSource.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

std::shared_ptr<ZanfoMicRecordControllerImpl> ZanfoMicRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    if (!std::dynamic_pointer_cast<ZanfoMicRecordSource>(source)) {
        ZANFO_RECORD_LOGE("ZanfoMicRecordControllerImpl needs a microphone source");
        return nullptr;
    }
    auto controller = makeWithSource<ZanfoMicRecordControllerImpl>(source);
    if (!controller || !controller->initAudioModel()) return nullptr;
    // The controller owns the registration token, so a strong capture in the callback would let
    // the observer keep its own controller alive.
    std::weak_ptr<ZanfoMicRecordControllerImpl> weak = controller;
    controller->interruptionToken_ =
        ZanfoAudioInterruptionCenter::addObserver([weak](int64_t type) {
            if (const auto self = weak.lock()) self->interruptionNotification(type);
        });
    return controller;
}

int32_t ZanfoMicRecordControllerImpl::denoiseWeight() const {
    const auto controller = nativeAudioController();
    return controller ? controller->denoise() : 0;
}

void ZanfoMicRecordControllerImpl::setDenoiseWeight(int32_t weight) {
    // Without a native audio controller the weight is dropped and nothing is sent; the getter then
    // answers 0.
    if (const auto controller = nativeAudioController()) {
        controller->setDenoise(weight);
        updateSource();
    }
}

std::shared_ptr<ZanfoAudioEffect> ZanfoMicRecordControllerImpl::effect() const {
    const auto controller = nativeAudioController();
    return controller ? controller->effect() : nullptr;
}

void ZanfoMicRecordControllerImpl::setEffect(
    const std::shared_ptr<const ZanfoAudioEffect>& effect) {
    if (const auto controller = nativeAudioController()) {
        controller->setEffect(effect);
        updateSource();
    }
}

std::shared_ptr<ZanfoMicRecordSource> ZanfoMicRecordControllerImpl::micSource() const {
    return std::dynamic_pointer_cast<ZanfoMicRecordSource>(source());
}

void ZanfoMicRecordControllerImpl::interruptionNotification(int64_t type) {
    const auto mic = micSource();
    const auto& model = nativeModel();
    // The microphone source keeps its running flag set during an interruption, so the notification
    // that ends it passes this check too.
    if (!mic || !model || !mic->isRunning()) return;
    // Testing the model's state makes repeats harmless: a second type 1 finds the model already
    // stopped and sends nothing.
    if (type == 1 && model->isRunning()) {
        model->setIsRunning(false);
        updateSource();
    } else if (type == 0 && !model->isRunning()) {
        model->setIsRunning(true);
        updateSource();
    }
}

}  // namespace zanfo
