#pragma once
// The older paster interface's entry point: makes a controller for each overlay (animated paster
// or bubble caption from a package folder through ZanfoEffectFactory, subtitle from a text), keeps
// the controllers in order of addition (the newest last), finds the topmost one under a touch,
// removes them, and takes an overlay out of the engine while it is being edited and puts it back
// when the edit ends, through its paster render (the editor, held weakly).
//
// Making a controller reaches no engine. It gets the times, the manager's display size (points,
// through the controller's scaling setter), output size and preview render size, the manager as
// delegate and a position in the middle of the display. A package the factory refuses, times that
// are not finite, or a negative duration give nothing with a log line.
//
// The edit cycle (as each controller's delegate): onEditWillBegin removes the overlay from the
// engine; onEditDidBegin makes the controller the current edit controller; onEditEnd clears it and
// adds the overlay again by its kind (addGifPaster, addSubtitlePaster or addCaptionPaster with no
// image); onEditEnd with an image hands the image to the two text kinds and adds no animated
// paster; onRemove deletes the controller and removes its overlay from the engine.
//
// deletePasterController tells the delegate (listed or not), removes the controller from the list
// and answers whether it was listed; engine and view untouched. The removeAll* operations remove
// each (chosen) overlay from the engine in order, take its view from the superview and tell the
// delegate, then unlist them. touchPoint walks the list from the newest: the first controller
// whose span holds the time (ends included) and whose unrotated frame holds the point (edges at
// the origin inside, at the far side outside). A point or time that is not finite finds nothing.
//
// Thread contract: the main queue; no locks. Held by std::shared_ptr; the render and the delegate
// weakly; the controllers strongly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoIPasterRender.h"
#include "api/edit/ZanfoPasterController.h"
#include "api/edit/ZanfoPasterControllerDelegate.h"
#include "api/edit/ZanfoPasterManagerDelegate.h"
#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoPasterManager : public ZanfoPasterControllerDelegate,
                           public std::enable_shared_from_this<ZanfoPasterManager> {
  public:
    using ControllerList = std::vector<std::shared_ptr<ZanfoPasterController>>;

    static std::shared_ptr<ZanfoPasterManager> init();

    ControllerList& pasterList() { return pasterList_; }
    const ControllerList& getAllPasterControllers() const { return pasterList_; }
    void setPasterRender(std::weak_ptr<ZanfoIPasterRender> render) { render_ = std::move(render); }
    std::shared_ptr<ZanfoIPasterRender> pasterRender() const { return render_.lock(); }
    void setDelegate(std::weak_ptr<ZanfoPasterManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    ZanfoSize displaySize() const { return displaySize_; }
    void setDisplaySize(const ZanfoSize& size) { displaySize_ = size; }
    ZanfoSize outputSize() const { return outputSize_; }
    void setOutputSize(const ZanfoSize& size) { outputSize_ = size; }
    ZanfoSize previewRenderSize() const { return previewRenderSize_; }
    void setPreviewRenderSize(const ZanfoSize& size) { previewRenderSize_ = size; }
    const std::shared_ptr<ZanfoPasterController>& getCurrentEditPasterController() const {
        return currentEdit_;
    }

    std::shared_ptr<ZanfoPasterController> addPaster(const std::optional<std::string>& path,
                                                     double startTime, double duration);
    std::shared_ptr<ZanfoPasterController> createPasterControllerWithPath(
        const std::optional<std::string>& path, double startTime, double duration);
    // A subtitle of `bounds`' size (their origin unused) in the middle of the display.
    std::shared_ptr<ZanfoPasterController> addSubtitle(const std::optional<std::string>& text,
                                                       const ZanfoRect& bounds, double startTime,
                                                       double duration);

    bool deletePasterController(const std::shared_ptr<ZanfoPasterController>& controller);
    void removePasterController(const std::shared_ptr<ZanfoPasterController>& controller);
    void removeAllPasterControllers();
    void removeAllNormalPasterControllers();
    void removeAllSubtitlePasterControllers();
    void removeAllCaptionPasterControllers();

    // The listed controller that is `object`, or none.
    std::shared_ptr<ZanfoPasterController> getPasterControllerByObj(
        const std::shared_ptr<ZanfoPasterController>& object) const;
    std::shared_ptr<ZanfoPasterController> touchPoint(const ZanfoPoint& point, double time) const;
    static bool pointContainInRect(const ZanfoPoint& point, const ZanfoRect& rect);

    // The controllers' delegate.
    void onEditWillBegin(const std::shared_ptr<ZanfoPasterController>& controller) override;
    void onEditDidBegin(const std::shared_ptr<ZanfoPasterController>& controller) override;
    void onEditEnd(const std::shared_ptr<ZanfoPasterController>& controller) override;
    void onEditEnd(const std::shared_ptr<ZanfoPasterController>& controller,
                   const std::shared_ptr<const ZanfoTextImage>& image) override;
    void onRemove(const std::shared_ptr<ZanfoPasterController>& controller) override;

  private:
    // A controller over `effect` set up as above and listed; none for bad times.
    std::shared_ptr<ZanfoPasterController> listNew(std::shared_ptr<ZanfoEffectPasterBase> effect,
                                                   double startTime, double duration);
    // Removes from the engine through the render; logged when there is none.
    void removeFromEngine(const std::shared_ptr<ZanfoPasterController>& controller);
    // Removes the controllers of the kind (all for none) as removeAllPasterControllers does.
    void removeAllOfType(std::optional<int64_t> type);

    ControllerList pasterList_;
    std::weak_ptr<ZanfoIPasterRender> render_;
    std::weak_ptr<ZanfoPasterManagerDelegate> delegate_;
    ZanfoSize displaySize_;
    ZanfoSize outputSize_;
    ZanfoSize previewRenderSize_;
    std::shared_ptr<ZanfoPasterController> currentEdit_;
};

}  // namespace zanfo
