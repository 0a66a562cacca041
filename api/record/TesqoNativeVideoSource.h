#pragma once
// TesqoNativeVideoSource: a video source the application feeds: the engine VideoSourceModel
// (shared) and the wrapper of its video controller. Not fixed tempo. A size whose sides are not
// finite, negative or above 16384 gives null with a log line.
// Thread contract as TesqoNativeSource.

#include <memory>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/TesqoNativeVideoSourceController.h"
#include "engine/model/media_source/VideoSourceModel.h"

namespace zanfo {

class TesqoNativeVideoSource : public TesqoNativeSource {
  public:
    using NativeVideoModel = zerivo::nerbo::media_source::VideoSourceModel;

    // A new engine source of that size (points truncated), its model and controller wrapper.
    static std::shared_ptr<TesqoNativeVideoSource> initWithVideoSize(ZanfoSize size);
    // Null, with a log line, when either is null.
    static std::shared_ptr<TesqoNativeVideoSource> initWithSource(
        std::shared_ptr<NativeVideoModel> model,
        std::shared_ptr<TesqoNativeVideoSourceController> videoController);

    TesqoNativeVideoSource(Token, std::shared_ptr<NativeVideoModel> model,
                           std::shared_ptr<TesqoNativeVideoSourceController> videoController);

    const std::shared_ptr<TesqoNativeVideoSourceController>& videoController() const {
        return videoController_;
    }

  private:
    const std::shared_ptr<TesqoNativeVideoSourceController> videoController_;
};

}  // namespace zanfo
