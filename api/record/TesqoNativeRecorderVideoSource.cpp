/*
 * Builds a picture-only recorder source from a size. The order is engine source, sticker manager
 * made from that source's video info, model joining the two, then the wrapper around the model's
 * controller and the same manager. Sharing one manager is what lets sticker edits on the wrapper
 * reach the model.
 */
#include "api/record/TesqoNativeRecorderVideoSource.h"

#include "api/record/ZanfoRecordLog.h"
#include "engine/model/media_source/VideoSource.h"

namespace zanfo {

std::shared_ptr<TesqoNativeRecorderVideoSource> TesqoNativeRecorderVideoSource::initWithVideoSize(
    ZanfoSize size) {
    using namespace zerivo::nerbo::media_source;
    uint32_t width = 0;
    uint32_t height = 0;
    // The check stops at the first unusable side, before any engine object exists, so a refusal
    // leaves nothing to undo.
    if (!TesqoNativeVideoSide("initWithVideoSize", size.width, &width) ||
        !TesqoNativeVideoSide("initWithVideoSize", size.height, &height))
        return nullptr;
    auto source = VideoSource::CreateWithInfo(width, height);
    auto stickers = VideoSourceController::CreateForRecorder(source->getVideoInfo());
    auto model = std::make_shared<NativeVideoModel>(source, stickers, false);
    auto controller = TesqoNativeRecorderVideoSourceController::initWithVideoController(
        model->getVideoController(), std::move(stickers));
    if (!controller) return nullptr;
    return std::make_shared<TesqoNativeRecorderVideoSource>(Token{}, std::move(model),
                                                            std::move(controller));
}

TesqoNativeRecorderVideoSource::TesqoNativeRecorderVideoSource(
    Token token, std::shared_ptr<NativeVideoModel> model,
    std::shared_ptr<TesqoNativeRecorderVideoSourceController> videoController)
    : TesqoNativeVideoSource(token, std::move(model), std::move(videoController)) {}

std::shared_ptr<TesqoNativeRecorderVideoSourceController>
TesqoNativeRecorderVideoSource::recorderVideoController() const {
    // Valid without a runtime check because the constructor takes just this controller type.
    return std::static_pointer_cast<TesqoNativeRecorderVideoSourceController>(videoController());
}

}  // namespace zanfo
