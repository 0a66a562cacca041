/*
 * Builds an application-fed video source from a size: the sides are checked, then an engine
 * source, its model and a wrapper of the model's controller are made in turn. Both factories end
 * in the same null check before the object is constructed.
 */
#include "api/record/TesqoNativeVideoSource.h"

#include "api/record/ZanfoRecordLog.h"
#include "engine/model/media_source/VideoSource.h"

namespace zanfo {

std::shared_ptr<TesqoNativeVideoSource> TesqoNativeVideoSource::initWithVideoSize(ZanfoSize size) {
    uint32_t width = 0;
    uint32_t height = 0;
    // Both sides are converted before any engine object is created, so a refused size leaves
    // nothing behind. A size of 1280.7 by 720 becomes 1280 by 720.
    if (!TesqoNativeVideoSide("initWithVideoSize", size.width, &width) ||
        !TesqoNativeVideoSide("initWithVideoSize", size.height, &height))
        return nullptr;
    auto model = std::make_shared<NativeVideoModel>(
        zerivo::nerbo::media_source::VideoSource::CreateWithInfo(width, height), false);
    // Wraps the model's own controller, and must come before the model is moved away below. A null
    // wrapper is caught by initWithSource.
    auto controller =
        TesqoNativeVideoSourceController::initWithVideoController(model->getVideoController());
    return initWithSource(std::move(model), std::move(controller));
}

std::shared_ptr<TesqoNativeVideoSource> TesqoNativeVideoSource::initWithSource(
    std::shared_ptr<NativeVideoModel> model,
    std::shared_ptr<TesqoNativeVideoSourceController> videoController) {
    if (!model || !videoController) {
        ZANFO_RECORD_LOGE("a video source needs a model and a controller (model %d, controller %d)",
                          model != nullptr, videoController != nullptr);
        return nullptr;
    }
    return std::make_shared<TesqoNativeVideoSource>(Token{}, std::move(model),
                                                    std::move(videoController));
}

TesqoNativeVideoSource::TesqoNativeVideoSource(
    Token token, std::shared_ptr<NativeVideoModel> model,
    std::shared_ptr<TesqoNativeVideoSourceController> videoController)
    : TesqoNativeSource(token, std::move(model)), videoController_(std::move(videoController)) {}

}  // namespace zanfo
