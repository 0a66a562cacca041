/*
 * Builds the native audio model that fits the source's type and then exposes its sound settings.
 * Creation runs through initAudioModel, which picks the buffer or file path; a false from either
 * makes initWithSource return null. Later calls look the audio controller up again through
 * nativeAudioController instead of keeping a pointer, and setters change it first and call
 * updateSource second.
 */
#include "api/record/ZanfoAudioRecordControllerImpl.h"

#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/record/TesqoNativeAVSource.h"
#include "api/record/TesqoNativeAudioSource.h"
#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeSourceFileInfo.h"
#include "api/record/ZanfoMicRecordSource.h"
#include "api/record/ZanfoPcmRecordSource.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

std::shared_ptr<ZanfoAudioRecordControllerImpl> ZanfoAudioRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    auto controller = makeWithSource<ZanfoAudioRecordControllerImpl>(source);
    // The model is built after construction because it depends on source(), which makeWithSource
    // supplies. On failure the local pointer is dropped and the caller sees only null.
    if (!controller || !controller->initAudioModel()) return nullptr;
    return controller;
}

bool ZanfoAudioRecordControllerImpl::initAudioModel() {
    switch (source()->sourceType()) {
        case ZanfoRecordSourceTypeBuffer:
            return initBufferSource();
        case ZanfoRecordSourceTypeFile:
            return initFileSource();
        default:
            // Such a controller is still created. Its sound members then find no audio controller:
            // volume() reports the assertion and returns 0, and setVolume() does nothing more.
            return true;  // other kinds get no native model
    }
}

bool ZanfoAudioRecordControllerImpl::initBufferSource() {
    std::shared_ptr<TesqoNativeAudioSourceInfo> info;
    // The two source classes are tried in turn, and info stays null for any other class, so the
    // assertion below covers both an unknown source and one without a description.
    if (auto* mic = dynamic_cast<ZanfoMicRecordSource*>(source().get())) {
        info = mic->audioBufferBasicDescription();
    } else if (auto* pcm = dynamic_cast<ZanfoPcmRecordSource*>(source().get())) {
        info = pcm->audioBufferBasicDescription();
    }
    // The native wrapper cannot be made without an info: no controller.
    if (!ZANFO_RECORD_ASSERT(info, "Audio info not found")) return false;
    auto model = TesqoNativeAudioSource::initWithAudioInfo(info);
    if (!model) return false;
    // Unlike the file path, this one sets neither the render flag nor a volume on the new model.
    setNativeModel(std::move(model));
    return true;
}

bool ZanfoAudioRecordControllerImpl::initFileSource() {
    auto* file = dynamic_cast<ZanfoRecordFileSource*>(source().get());
    // The type value alone does not prove the class, so a source that says it is a file but fails
    // the cast is refused before file is dereferenced.
    if (!ZANFO_RECORD_ASSERT(file, "Only audio files are supported for now")) return false;
    const std::string path = file->filePath();
    auto model = TesqoNativeAudioSource::initWithFilePath(path);
    if (!model) {
        ZANFO_RECORD_LOGE("Create ZanfoAudioRecordControllerImpl ERROR! can not read file: %s",
                          path.c_str());
        return false;
    }
    // The start time and duration are set before setNativeModel takes the model, so the installed
    // model already has its range.
    if (const auto& fileInfo = model->fileInfo()) {
        fileInfo->setStartTime(file->startTime());
        fileInfo->setDuration(file->duration());
    }
    model->audioController()->setNeedRender(true);
    model->audioController()->setVolume(50);
    // The move empties the local pointer, so every use of model has to come before this line.
    setNativeModel(std::move(model));
    return true;
}

std::shared_ptr<TesqoNativeAudioSourceController>
ZanfoAudioRecordControllerImpl::nativeAudioController() const {
    const auto& model = nativeModel();
    // dynamic_cast of a null pointer gives null, so a missing model fails both casts and ends in
    // the same report as a model of an unexpected type.
    if (auto* audio = dynamic_cast<TesqoNativeAudioSource*>(model.get())) {
        return audio->audioController();
    }
    if (auto* av = dynamic_cast<TesqoNativeAVSource*>(model.get())) return av->audioController();
    ZANFO_RECORD_ASSERT_FAILURE("self.nativeModel CAN NOT BE NULL!!");
    return nullptr;
}

std::shared_ptr<TesqoNativeControllerBase> ZanfoAudioRecordControllerImpl::nativeController()
    const {
    return nativeAudioController();
}

bool ZanfoAudioRecordControllerImpl::onPrepare() {
    if (!ZanfoRecordControllerImpl::onPrepare()) return false;
    // Pushed audio overrides isStreamAudio to return true and so is not marked ready here.
    if (!isStreamAudio()) ready(ZanfoRecordMediaTypeAudio);  // the engine reads the file itself
    return true;
}

int32_t ZanfoAudioRecordControllerImpl::volume() const {
    const auto controller = nativeAudioController();
    // The fallback is 0 here, false for mute and mix, and null for the fade, so callers need no
    // check of their own.
    return controller ? controller->volume() : 0;
}

void ZanfoAudioRecordControllerImpl::setVolume(int32_t volume) {
    if (const auto controller = nativeAudioController()) {
        // Set before updateSource, so that the update carries the new value. Without an audio
        // controller nothing is sent; the other setters work alike.
        controller->setVolume(volume);
        updateSource();
    }
}

bool ZanfoAudioRecordControllerImpl::isMute() const {
    const auto controller = nativeAudioController();
    return controller && controller->isMute();
}

void ZanfoAudioRecordControllerImpl::setIsMute(bool isMute) {
    if (const auto controller = nativeAudioController()) {
        controller->setIsMute(isMute);
        updateSource();
    }
}

bool ZanfoAudioRecordControllerImpl::isMix() const {
    const auto controller = nativeAudioController();
    return controller && controller->needOutput();
}

void ZanfoAudioRecordControllerImpl::setIsMix(bool isMix) {
    if (const auto controller = nativeAudioController()) {
        controller->setNeedOutput(isMix);
        updateSource();
    }
}

std::shared_ptr<const ZanfoAudioFade> ZanfoAudioRecordControllerImpl::fadeIn() const {
    const auto controller = nativeAudioController();
    return controller ? controller->fadeIn() : nullptr;
}

void ZanfoAudioRecordControllerImpl::setFadeIn(
    const std::shared_ptr<const ZanfoAudioFade>& fadeIn) {
    if (const auto controller = nativeAudioController()) {
        // The audio controller gets the result of copy() and not the caller's object; null is
        // passed on as null instead of being dereferenced.
        controller->setFadeIn(fadeIn ? std::shared_ptr<const ZanfoAudioFade>(fadeIn->copy())
                                     : nullptr);
        updateSource();
    }
}

}  // namespace zanfo
