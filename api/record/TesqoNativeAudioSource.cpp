/*
 * Wraps engine audio sources for the recorder. The factories form a chain: a file path or a sound
 * description becomes an engine source, the source becomes a model, and the model goes to the
 * constructor, which wraps its audio controller. A null at one step gives a log line and a null
 * result.
 */
#include "api/record/TesqoNativeAudioSource.h"

#include "api/record/ZanfoRecordLog.h"
#include "engine/model/media_source/AudioSource.h"

namespace zanfo {

std::shared_ptr<TesqoNativeAudioSource> TesqoNativeAudioSource::initWithFilePath(
    const std::string& path) {
    auto source = zerivo::nerbo::media_source::AudioSource::CreateWithFile(path);
    if (!source) {
        ZANFO_RECORD_LOGE("Create AudioFile Source ERROR!! can not read file: %s", path.c_str());
        return nullptr;
    }
    return initWithAudioSource(std::move(source), true);
}

std::shared_ptr<TesqoNativeAudioSource> TesqoNativeAudioSource::initWithAudioInfo(
    const std::shared_ptr<TesqoNativeAudioSourceInfo>& info) {
    if (!info) {
        ZANFO_RECORD_LOGE("no audio info to make a source from");
        return nullptr;
    }
    // A null from CreateWithInfo is caught and logged inside initWithAudioSource, so only its
    // result needs checking here.
    auto made = initWithAudioSource(
        zerivo::nerbo::media_source::AudioSource::CreateWithInfo(
            info->nativeInfo()->getChannel(), info->sampleRate(), info->nativeInfo()->getFormat()),
        false);
    if (!made) return nullptr;
    // The controller wrapper has no info when the engine's audio info is of another type, hence
    // the check before the interleaving is passed on.
    const auto& ownInfo = made->audioController()->info();
    if (ownInfo) ownInfo->setIsInterleaved(info->isInterleaved());
    return made;
}

std::shared_ptr<TesqoNativeAudioSource> TesqoNativeAudioSource::initWithAudioSource(
    std::shared_ptr<NativeAudioSource> source, bool isFixedTempo) {
    if (!source) {
        ZANFO_RECORD_LOGE("no engine audio source to wrap");
        return nullptr;
    }
    return initWithNativeModel(std::make_shared<NativeAudioModel>(std::move(source), isFixedTempo));
}

std::shared_ptr<TesqoNativeAudioSource> TesqoNativeAudioSource::initWithNativeModel(
    std::shared_ptr<NativeAudioModel> model) {
    if (!model) {
        ZANFO_RECORD_LOGE("no audio source model to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeAudioSource>(Token{}, std::move(model));
}

// The base gets a copy of the pointer before the member takes it by move. nativeAudioModel_ must
// stay declared before audioController_, whose initializer reads it.
TesqoNativeAudioSource::TesqoNativeAudioSource(Token token, std::shared_ptr<NativeAudioModel> model)
    : TesqoNativeSource(token, model),
      nativeAudioModel_(std::move(model)),
      audioController_(TesqoNativeAudioSourceController::initWithController(
          nativeAudioModel_->getAudioController())) {}

}  // namespace zanfo
