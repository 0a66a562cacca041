#pragma once
// TesqoNativeRecorderAVSource: a source with picture and sound whose pictures pass through an
// engine sticker manager (base position 6) before its video controller. From a file (fixed
// tempo, with a file info; a file the engine cannot read gives null and the error line
// "Create AVFile Source ERROR!! can not read file: <path>"), from a size (fed by the
// application; its sound starts unset: 0 channels, rate 0, unknown format), or from an engine
// source.
// Thread contract as TesqoNativeSource.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/record/TesqoNativeAVSource.h"
#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "engine/model/media_source/protocol/IAVSource.h"

namespace zanfo {

class TesqoNativeRecorderAVSource : public TesqoNativeAVSource {
  public:
    using NativeAVSource = zerivo::nerbo::media_source::protocol::IAVSource;

    // Null, with a log line, for a null source.
    static std::shared_ptr<TesqoNativeRecorderAVSource> initWithAVNativeSource(
        std::shared_ptr<NativeAVSource> source, bool isFixedTempo);
    static std::shared_ptr<TesqoNativeRecorderAVSource> initWithFilePath(const std::string& path);
    // Null, with a log line, for an unusable size (sides finite, 0 to 16384).
    static std::shared_ptr<TesqoNativeRecorderAVSource> initWithVideoSize(ZanfoSize size);

    TesqoNativeRecorderAVSource(
        Token, std::shared_ptr<NativeAVModel> model,
        std::shared_ptr<TesqoNativeRecorderVideoSourceController> videoController,
        std::shared_ptr<TesqoNativeAudioSourceController> audioController);

    std::shared_ptr<TesqoNativeRecorderVideoSourceController> recorderVideoController() const;
};

}  // namespace zanfo
