/*
 * Turns a file source into a controller by opening the file as a native AV model, setting its
 * range and sound, and only then installing it. After that, the sound members reach the model's
 * audio controller through nativeAudioController, and setters follow a change with updateSource.
 * The picture takes a separate path: setupContentView makes the GL view, and setPreview gives that
 * view's layer to the native video controller and sends the model to the recorder.
 */
#include "api/record/ZanfoAVFileRecordControllerImpl.h"

#include <utility>

#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeRecorderAVSource.h"
#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "api/record/TesqoNativeSourceFileInfo.h"
#include "api/record/ZanfoFileRecordSource.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "platform/view/View.h"

namespace zanfo {

std::shared_ptr<ZanfoAVFileRecordControllerImpl> ZanfoAVFileRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    // The cast of a null source is null too, so this one test covers both a missing source and one
    // of another kind.
    const auto file = std::dynamic_pointer_cast<ZanfoRecordFileSource>(source);
    if (!file) {
        ZANFO_RECORD_LOGE("Create AVFileRecordController ERROR! not a file source: %s",
                          source ? source->description().c_str() : "(null)");
        return nullptr;
    }
    // The file is opened before the controller exists, so an unreadable file never leaves a
    // controller without a model.
    auto model = TesqoNativeRecorderAVSource::initWithFilePath(file->filePath());
    if (!model) {
        ZANFO_RECORD_LOGE("Create AVFileRecordController ERROR! can not read file: %s",
                          file->filePath().c_str());
        return nullptr;
    }
    auto controller = makeWithSource<ZanfoAVFileRecordControllerImpl>(source);
    if (!controller) return nullptr;
    controller->startDeviceMotion();
    // Range and sound are set while the local pointer still owns the model; the move into
    // setNativeModel below empties it, so that call has to stay last.
    if (const auto& fileInfo = model->fileInfo()) {
        fileInfo->setStartTime(file->startTime());
        fileInfo->setDuration(file->duration());
    }
    if (const auto& audio = model->audioController()) {
        audio->setNeedRender(true);
        audio->setVolume(kDefaultVolume);
    }
    controller->setNativeModel(std::move(model));
    return controller;
}

ZanfoAVFileRecordControllerImpl::ZanfoAVFileRecordControllerImpl(Token token)
    : ZanfoVideoRecordControllerImpl(token) {}

ZanfoAVFileRecordControllerImpl::~ZanfoAVFileRecordControllerImpl() = default;

bool ZanfoAVFileRecordControllerImpl::onPrepare() {
    if (!ZanfoVideoRecordControllerImpl::onPrepare()) return false;
    // Reached only when the base prepare succeeded, so a controller that failed to prepare is not
    // marked ready here.
    if (const auto file = source()) ready(file->mediaType());
    return true;
}

std::shared_ptr<platform::View> ZanfoAVFileRecordControllerImpl::setupContentView() {
    if (contentView()) return contentView();
    platform::Rect frame;
    // Only the size of the preview is taken, with the origin at zero: a 300x400 preview placed at
    // (20, 50) gives the frame (0, 0, 300, 400).
    if (const auto view = preview()) frame = platform::Rect{{0, 0}, view->boundsSize()};
    // Tested apart from the content view, so a call that finds no content view but an existing GL
    // view keeps that view and its layer.
    if (!glView_) {
        glView_ = std::make_shared<ZanfoNewGLView>(frame);
        // shared_from_this needs a shared_ptr that already owns the controller, so this cannot
        // move into the constructor.
        glView_->setDelegate(std::dynamic_pointer_cast<ZanfoNewGLViewDelegate>(shared_from_this()));
    }
    return platform::View::Create(frame);
}

void ZanfoAVFileRecordControllerImpl::setPreview(std::weak_ptr<platform::View> preview) {
    ZanfoVideoRecordControllerImpl::setPreview(std::move(preview));
    // The GL view exists only once setupContentView has run; before that there is no layer to hand
    // over, and the recorder is not updated here.
    if (!glView_) return;
    if (const auto view = contentView()) {
        // The drawable follows the content view it stands behind.
        glView_->setFrame(view->frame());
        glView_->layoutSubviews();
    }
    // The layer and the render flag are set before updateSource below, so the model that goes to
    // the recorder already carries them.
    if (const auto video = nativeRecorderVideoController()) {
        video->setLayer(glView_->layer());
        video->setNeedRender(true);
    }
    // Sent directly: the preview's layer must reach the engine whatever the edit state.
    if (const auto recorder = recorderImpl()) recorder->updateSource(nativeModel());
}

void ZanfoAVFileRecordControllerImpl::zanfoGLViewLayout(const platform::Rect& /*frame*/) {}

std::shared_ptr<TesqoNativeRecorderAVSource> ZanfoAVFileRecordControllerImpl::avNativeModel()
    const {
    // Null when there is no model or it is of another type; nativeAudioController passes that null
    // on, and the sound members check for it.
    return std::dynamic_pointer_cast<TesqoNativeRecorderAVSource>(nativeModel());
}

std::shared_ptr<TesqoNativeAudioSourceController>
ZanfoAVFileRecordControllerImpl::nativeAudioController() const {
    const auto model = avNativeModel();
    return model ? model->audioController() : nullptr;
}

std::shared_ptr<ZanfoFileRecordSource> ZanfoAVFileRecordControllerImpl::avFile() const {
    return std::dynamic_pointer_cast<ZanfoFileRecordSource>(source());
}

int32_t ZanfoAVFileRecordControllerImpl::volume() const {
    const auto audio = nativeAudioController();
    // Without an audio controller the answer is 0, which a caller cannot tell from a volume set to
    // 0.
    return audio ? audio->volume() : 0;
}

void ZanfoAVFileRecordControllerImpl::setVolume(int32_t volume) {
    const auto audio = nativeAudioController();
    if (!audio) return;
    // The model is changed first and then sent; in the opposite order the recorder would be
    // updated before the new value is in place. The other setters keep the same order.
    audio->setVolume(volume);
    updateSource();
}

bool ZanfoAVFileRecordControllerImpl::isMute() const {
    const auto audio = nativeAudioController();
    return audio && audio->isMute();
}

void ZanfoAVFileRecordControllerImpl::setIsMute(bool isMute) {
    const auto audio = nativeAudioController();
    if (!audio) return;
    audio->setIsMute(isMute);
    updateSource();
}

bool ZanfoAVFileRecordControllerImpl::isMix() const {
    const auto audio = nativeAudioController();
    return audio && audio->needOutput();
}

void ZanfoAVFileRecordControllerImpl::setIsMix(bool isMix) {
    const auto audio = nativeAudioController();
    if (!audio) return;
    audio->setNeedOutput(isMix);
    updateSource();
}

std::shared_ptr<const ZanfoAudioFade> ZanfoAVFileRecordControllerImpl::fadeIn() const {
    const auto audio = nativeAudioController();
    return audio ? audio->fadeIn() : nullptr;
}

void ZanfoAVFileRecordControllerImpl::setFadeIn(
    const std::shared_ptr<const ZanfoAudioFade>& fadeIn) {
    const auto audio = nativeAudioController();
    if (!audio) return;
    audio->setFadeIn(fadeIn);
    updateSource();
}

}  // namespace zanfo
