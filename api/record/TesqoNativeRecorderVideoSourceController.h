#pragma once
// TesqoNativeRecorderVideoSourceController: the video controller of a recorder source whose
// pictures pass through an engine sticker manager. It wraps that manager (stickerManager), gives
// it this controller's info for face mapping, and keeps the manager's display size equal to the
// layout's size (a null layout gives 0 x 0).
// Thread contract as TesqoNativeVideoSourceController.

#include <cstdint>
#include <memory>

#include "api/record/TesqoNativeStickerManager.h"
#include "api/record/TesqoNativeVideoSourceController.h"
#include "engine/model/StickerManager.h"
#include "face_ar/ZanfoFacePoint.h"

namespace zanfo {

class TesqoNativeRecorderVideoSourceController : public TesqoNativeVideoSourceController {
  public:
    // Null, with a log line, when either is null.
    static std::shared_ptr<TesqoNativeRecorderVideoSourceController> initWithVideoController(
        std::shared_ptr<NativeController> controller,
        std::shared_ptr<zerivo::nerbo::StickerManager> stickerManager);

    TesqoNativeRecorderVideoSourceController(
        Token, std::shared_ptr<NativeController> controller,
        std::shared_ptr<zerivo::nerbo::StickerManager> stickerManager);

    void setLayout(const std::shared_ptr<const ZanfoVideoRecordLayoutParam>& layout) override;
    // Forwards to the sticker manager: true when the face sticker of that id moved.
    bool addFacePoint(const ZanfoFacePoint& point, int32_t stickerId);

    const std::shared_ptr<TesqoNativeStickerManager>& stickerManager() const {
        return stickerManager_;
    }

  private:
    std::shared_ptr<TesqoNativeStickerManager> stickerManager_;
};

}  // namespace zanfo
