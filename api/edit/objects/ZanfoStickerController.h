#pragma once
// The controller of one sticker: keeps its renderer (the service, held weakly) in step with the
// model and announces frame animations.
//
// The base controller's edit bracket, with the service told: beginEdit (when idle) keeps a copy of
// the sticker and takes it off the service; endEdit pushes the sticker once (updateSticker) and
// shows it again (addSticker); cancelEdit first puts the sticker back as it was at beginEdit, then
// does the same. The restore is not pushed value by value, and the sticker keeps the nodeId the
// service left it (the node of the copy was taken off at beginEdit; it is not named again).
// connect / disconnect set and clear the service (held weakly). onUpdateTypes, which the
// sticker's merged change reports reach, pushes the sticker when the bits meet rotation, mirror,
// start time, duration, normalised size or centre (0x1bc); it does nothing while an edit is open.
// addFrameAnimation aims the action at the sticker's nodeId and, when the sticker takes it, posts
// kNotificationAddAction (ZanfoActionNotifications.h) with the action as the post's object on the
// default notification centre; removeFrameAnimation posts kNotificationRemoveAction the same way.
// Posts are synchronous on the caller's thread.
//
// Not thread-safe: it belongs to the thread of its sticker. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <string_view>

#include "api/edit/objects/ZanfoActionNotifications.h"
#include "api/edit/objects/ZanfoFrameAnimationProtocol.h"
#include "api/edit/objects/ZanfoIStickerRender.h"
#include "api/edit/objects/ZanfoRenderBaseController.h"
#include "api/edit/objects/ZanfoSticker.h"

namespace zanfo {

class ZanfoStickerController : public ZanfoRenderBaseController,
                               public ZanfoFrameAnimationProtocol {
  public:
    static constexpr std::string_view kNotificationAddAction = ::zanfo::kNotificationAddAction;
    static constexpr std::string_view kNotificationRemoveAction =
        ::zanfo::kNotificationRemoveAction;
    static constexpr uint64_t kRendererChangeMask = 0x1bc;

    explicit ZanfoStickerController(std::shared_ptr<ZanfoSticker> sticker);
    // A controller of the sticker; nothing (with a log line) without a sticker.
    static std::shared_ptr<ZanfoStickerController> initWithSticker(
        std::shared_ptr<ZanfoSticker> sticker);

    // The model, as the sticker it is.
    std::shared_ptr<ZanfoSticker> sticker() const;

    std::shared_ptr<ZanfoIStickerRender> service() const { return service_.lock(); }
    void connect(const std::shared_ptr<ZanfoIStickerRender>& service);
    void disconnect();
    void setService(const std::shared_ptr<ZanfoIStickerRender>& service) { connect(service); }

    void beginEdit() override;
    void endEdit() override;
    void cancelEdit() override;
    void onUpdate() override;
    void onUpdateTypes(uint64_t types) override;

    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;

  private:
    std::weak_ptr<ZanfoIStickerRender> service_;
    // Set while cancelEdit clones the backup back: the restore's reports push nothing.
    bool restoring_ = false;
};

}  // namespace zanfo
