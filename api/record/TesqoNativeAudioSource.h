#pragma once
// TesqoNativeAudioSource: an audio source for the recorder: the engine AudioSourceModel (shared)
// and the wrapper of its audio controller. Made from a file (fixed tempo, with a file info),
// from a sound description (fed by the application, no fixed tempo), from an engine source, or
// over an existing model. A file the engine cannot read gives null and the error line
// "Create AudioFile Source ERROR!! can not read file: <path>".
// Thread contract as TesqoNativeSource.

#include <memory>
#include <string>

#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/TesqoNativeSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/protocol/IAudioSource.h"

namespace zanfo {

class TesqoNativeAudioSource : public TesqoNativeSource {
  public:
    using NativeAudioModel = zerivo::nerbo::media_source::AudioSourceModel;
    using NativeAudioSource = zerivo::nerbo::media_source::protocol::IAudioSource;

    static std::shared_ptr<TesqoNativeAudioSource> initWithFilePath(const std::string& path);
    // The source takes the info's channels, rate and engine format; the new controller's info
    // then takes its interleaving. Null, with a log line, for a null info.
    static std::shared_ptr<TesqoNativeAudioSource> initWithAudioInfo(
        const std::shared_ptr<TesqoNativeAudioSourceInfo>& info);
    static std::shared_ptr<TesqoNativeAudioSource> initWithAudioSource(
        std::shared_ptr<NativeAudioSource> source, bool isFixedTempo);
    static std::shared_ptr<TesqoNativeAudioSource> initWithNativeModel(
        std::shared_ptr<NativeAudioModel> model);

    TesqoNativeAudioSource(Token, std::shared_ptr<NativeAudioModel> model);

    const std::shared_ptr<TesqoNativeAudioSourceController>& audioController() const {
        return audioController_;
    }
    const std::shared_ptr<NativeAudioModel>& nativeAudioModel() const { return nativeAudioModel_; }

  private:
    const std::shared_ptr<NativeAudioModel> nativeAudioModel_;
    std::shared_ptr<TesqoNativeAudioSourceController> audioController_;
};

}  // namespace zanfo
