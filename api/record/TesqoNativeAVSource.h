#pragma once
// TesqoNativeAVSource: a source with picture and sound: the engine AVSourceModel (shared) and
// the wrappers of its video and audio controllers.
// Thread contract as TesqoNativeSource.

#include <memory>

#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/TesqoNativeVideoSourceController.h"
#include "engine/model/media_source/AVSourceModel.h"

namespace zanfo {

class TesqoNativeAVSource : public TesqoNativeSource {
  public:
    using NativeAVModel = zerivo::nerbo::media_source::AVSourceModel;

    // Null, with a log line, when any of the three is null.
    static std::shared_ptr<TesqoNativeAVSource> initWithNativeModel(
        std::shared_ptr<NativeAVModel> model,
        std::shared_ptr<TesqoNativeVideoSourceController> videoController,
        std::shared_ptr<TesqoNativeAudioSourceController> audioController);

    TesqoNativeAVSource(Token, std::shared_ptr<NativeAVModel> model,
                        std::shared_ptr<TesqoNativeVideoSourceController> videoController,
                        std::shared_ptr<TesqoNativeAudioSourceController> audioController);

    const std::shared_ptr<TesqoNativeVideoSourceController>& videoController() const {
        return videoController_;
    }
    const std::shared_ptr<TesqoNativeAudioSourceController>& audioController() const {
        return audioController_;
    }

  private:
    const std::shared_ptr<TesqoNativeVideoSourceController> videoController_;
    const std::shared_ptr<TesqoNativeAudioSourceController> audioController_;
};

}  // namespace zanfo
