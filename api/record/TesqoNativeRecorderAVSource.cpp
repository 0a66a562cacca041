/*
 * Builds recorder sources that carry picture and sound. The file and size entry points each obtain
 * an engine source and pass it to one shared routine, which creates a sticker manager, gives it to
 * the engine model and then wraps the model's two controllers. Model and video wrapper hold the
 * same manager, so stickers edited through the wrapper are the ones the engine draws from.
 * Creation is all or nothing: a missing source or wrapper gives null.
 */
#include "api/record/TesqoNativeRecorderAVSource.h"

#include "api/record/TesqoNativeVideoSourceInfo.h"
#include "api/record/ZanfoRecordLog.h"
#include "engine/model/media_source/AVSource.h"

namespace zanfo {

std::shared_ptr<TesqoNativeRecorderAVSource> TesqoNativeRecorderAVSource::initWithAVNativeSource(
    std::shared_ptr<NativeAVSource> source, bool isFixedTempo) {
    using zerivo::nerbo::media_source::VideoSourceController;
    if (!source) {
        ZANFO_RECORD_LOGE("no engine audio-video source to wrap");
        return nullptr;
    }
    // Reads the source's video info, so it has to come before the next line moves the source into
    // the model.
    auto stickers = VideoSourceController::CreateForRecorder(source->getVideoInfo());
    // The manager is copied here and moved only into the video wrapper below, because both need
    // it.
    auto model = std::make_shared<NativeAVModel>(std::move(source), stickers, isFixedTempo);
    auto video = TesqoNativeRecorderVideoSourceController::initWithVideoController(
        model->getVideoController(), std::move(stickers));
    auto audio = TesqoNativeAudioSourceController::initWithController(model->getAudioController());
    if (!video || !audio) return nullptr;
    return std::make_shared<TesqoNativeRecorderAVSource>(Token{}, std::move(model),
                                                         std::move(video), std::move(audio));
}

std::shared_ptr<TesqoNativeRecorderAVSource> TesqoNativeRecorderAVSource::initWithFilePath(
    const std::string& path) {
    auto source = zerivo::nerbo::media_source::AVSource::CreateWithFile(path);
    if (!source) {
        ZANFO_RECORD_LOGE("Create AVFile Source ERROR!! can not read file: %s", path.c_str());
        return nullptr;
    }
    return initWithAVNativeSource(std::move(source), true);
}

std::shared_ptr<TesqoNativeRecorderAVSource> TesqoNativeRecorderAVSource::initWithVideoSize(
    ZanfoSize size) {
    uint32_t width = 0;
    uint32_t height = 0;
    if (!TesqoNativeVideoSide("initWithVideoSize", size.width, &width) ||
        !TesqoNativeVideoSide("initWithVideoSize", size.height, &height))
        return nullptr;
    return initWithAVNativeSource(
        zerivo::nerbo::media_source::AVSource::CreateWithInfo(width, height), false);
}

TesqoNativeRecorderAVSource::TesqoNativeRecorderAVSource(
    Token token, std::shared_ptr<NativeAVModel> model,
    std::shared_ptr<TesqoNativeRecorderVideoSourceController> videoController,
    std::shared_ptr<TesqoNativeAudioSourceController> audioController)
    : TesqoNativeAVSource(token, std::move(model), std::move(videoController),
                          std::move(audioController)) {}

std::shared_ptr<TesqoNativeRecorderVideoSourceController>
TesqoNativeRecorderAVSource::recorderVideoController() const {
    // The static cast relies on the constructor, which accepts no other kind of video controller;
    // passing the base a different kind would make this undefined.
    return std::static_pointer_cast<TesqoNativeRecorderVideoSourceController>(videoController());
}

}  // namespace zanfo
