#pragma once
// TesqoNativeRecorderVideoSource: a video source the application feeds whose pictures pass
// through an engine sticker manager (base position 6) before its video controller; the model
// takes the manager as its action source. recorderVideoController answers the controller with
// its sticker manager wrapper. Not fixed tempo.
// Thread contract as TesqoNativeSource.

#include <memory>

#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "api/record/TesqoNativeVideoSource.h"

namespace zanfo {

class TesqoNativeRecorderVideoSource : public TesqoNativeVideoSource {
  public:
    // Null, with a log line, for an unusable size.
    static std::shared_ptr<TesqoNativeRecorderVideoSource> initWithVideoSize(ZanfoSize size);

    TesqoNativeRecorderVideoSource(
        Token, std::shared_ptr<NativeVideoModel> model,
        std::shared_ptr<TesqoNativeRecorderVideoSourceController> videoController);

    std::shared_ptr<TesqoNativeRecorderVideoSourceController> recorderVideoController() const;
};

}  // namespace zanfo
