#pragma once
// The application's entry point for stickers over the editor's preview: it makes image, animated
// and caption stickers with their controllers, connects each controller to the render service
// (pasterRender, held weakly: in the editor the editor itself, ZanfoIStickerRender.h), keeps the
// controllers in order of addition (the newest last, drawn on top), answers hit tests and passes
// the preview's display size on to every sticker. Changes of a listed sticker reach the service
// through its controller; the manager takes part only in additions, removals and display sizes.
//
// addSticker chooses the controller by the model's class (caption, animated, image), connects it
// and asks the service to add the model. Only a model the service takes (a result of 0 or more;
// no service counts as taken) is listed and told to the delegate (held weakly; in the editor,
// which records it); a refused one is disconnected, nothing is listed or told, and nil comes
// back, as it does for no model or a model of another class. lastAddResult keeps the code of the
// last add: the service's result, or kBadInput. remove tells the delegate first, then the
// service, disconnects the controller and drops it; a controller that is not listed is refused
// (kNotListed) with nothing told, no controller is kBadInput.
//
// addImage / addGif read their resource first: an image that does not read or decode, a template
// that does not read, whose pictures do not all decode, or whose "extendSection" is a section
// index beyond its sections, gives nil (kBadInput) and a log line. They place the sticker at the
// template's (or, for an image, the origin's) size scaled by min(display side) / 640, the side of
// the templates' reference display. addCaptionText sets display size, centre (the display's
// middle), text, start, duration and bubble folder in that order, so that a bubble supplies its
// own text or duration when none is given. A display size with a zero side gives size 0 and a
// log line; no NaN or infinity comes of it.
//
// Thread contract: main thread only (the thread that drives the editor); no locks. Delegate and
// service calls are synchronous. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoCaptionStickerController.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoGifStickerController.h"
#include "api/edit/objects/ZanfoIStickerRender.h"
#include "api/edit/objects/ZanfoImageStickerController.h"
#include "api/edit/objects/ZanfoRenderBaseController.h"
#include "api/edit/objects/ZanfoSticker.h"

namespace zanfo {

class ZanfoStickerManager;

// Told after a controller is listed and before one is dropped; both optional.
class ZanfoStickerManagerDelegate {
  public:
    virtual ~ZanfoStickerManagerDelegate() = default;
    virtual void onZanfoStickerManagerDidAddStickerController(
        ZanfoStickerManager& /*manager*/,
        const std::shared_ptr<ZanfoRenderBaseController>& /*controller*/) {}
    virtual void onZanfoStickerManagerWillRemoveStickerController(
        ZanfoStickerManager& /*manager*/,
        const std::shared_ptr<ZanfoRenderBaseController>& /*controller*/) {}
};

class ZanfoStickerManager {
  public:
    static constexpr int32_t kBadInput = -2;
    static constexpr int32_t kNotListed = -1;

    static std::shared_ptr<ZanfoStickerManager> init();

    std::shared_ptr<ZanfoStickerManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZanfoStickerManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<ZanfoIStickerRender> pasterRender() const { return pasterRender_.lock(); }
    // Controllers added later connect to this service; listed ones keep theirs.
    void setPasterRender(std::weak_ptr<ZanfoIStickerRender> render) {
        pasterRender_ = std::move(render);
    }

    const std::vector<std::shared_ptr<ZanfoRenderBaseController>>& pasterList() const {
        return pasterList_;
    }
    // A copy of pasterList.
    std::vector<std::shared_ptr<ZanfoRenderBaseController>> getAllController() const {
        return pasterList_;
    }

    ZanfoSize displaySize() const { return displaySize_; }
    ZanfoSize currentDisplaySize() const { return displaySize_; }
    // A new size (sides finite, not negative) goes to every listed model, in list order; the same
    // size again, or a refused one (log line), changes nothing.
    void setDisplaySize(ZanfoSize displaySize);

    std::shared_ptr<ZanfoCaptionStickerController> addCaptionText(
        const std::optional<std::string>& text, const std::optional<std::string>& bubblePath,
        double startTime, double duration);
    std::shared_ptr<ZanfoGifStickerController> addGif(const std::string& templateDirectory,
                                                      double startTime, double duration);
    std::shared_ptr<ZanfoImageStickerController> addImage(const std::string& imagePath,
                                                          double startTime, double duration);
    // Display size the manager's, size originSize x min(display side) / 640, then addSticker.
    std::shared_ptr<ZanfoRenderBaseController> addStickerInDefaultDisplaySize(
        const std::shared_ptr<ZanfoSticker>& sticker);
    std::shared_ptr<ZanfoRenderBaseController> addSticker(
        const std::shared_ptr<ZanfoSticker>& sticker);
    // 0, kNotListed or kBadInput.
    int32_t remove(const std::shared_ptr<ZanfoRenderBaseController>& controller);
    int32_t lastAddResult() const { return lastAddResult_; }

    // The newest listed controller whose model holds the point (preview coordinates) at the time
    // (seconds), or nil.
    std::shared_ptr<ZanfoRenderBaseController> findControllerAtPoint(ZanfoPoint point,
                                                                     double time) const;

  private:
    std::shared_ptr<ZanfoRenderBaseController> refuse(const char* why, const std::string& what);

    std::weak_ptr<ZanfoStickerManagerDelegate> delegate_;
    std::weak_ptr<ZanfoIStickerRender> pasterRender_;
    std::vector<std::shared_ptr<ZanfoRenderBaseController>> pasterList_;
    ZanfoSize displaySize_;
    int32_t lastAddResult_ = 0;
};

}  // namespace zanfo
