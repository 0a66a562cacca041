/*
 * Builds an audio-video source from parts that already exist. The factory refuses an incomplete
 * set, then the constructor hands the model to the base class and keeps the two controller
 * wrappers for the life of the source.
 */
#include "api/record/TesqoNativeAVSource.h"

#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

std::shared_ptr<TesqoNativeAVSource> TesqoNativeAVSource::initWithNativeModel(
    std::shared_ptr<NativeAVModel> model,
    std::shared_ptr<TesqoNativeVideoSourceController> videoController,
    std::shared_ptr<TesqoNativeAudioSourceController> audioController) {
    if (!model || !videoController || !audioController) {
        ZANFO_RECORD_LOGE(
            "an audio-video source needs a model and both controllers (model %d, "
            "video %d, audio %d)",
            model != nullptr, videoController != nullptr, audioController != nullptr);
        return nullptr;
    }
    return std::make_shared<TesqoNativeAVSource>(
        Token{}, std::move(model), std::move(videoController), std::move(audioController));
}

// The pointers are taken without a check, since initWithNativeModel has already refused nulls;
// create instances through it.
TesqoNativeAVSource::TesqoNativeAVSource(
    Token token, std::shared_ptr<NativeAVModel> model,
    std::shared_ptr<TesqoNativeVideoSourceController> videoController,
    std::shared_ptr<TesqoNativeAudioSourceController> audioController)
    : TesqoNativeSource(token, std::move(model)),
      videoController_(std::move(videoController)),
      audioController_(std::move(audioController)) {}

}  // namespace zanfo
