#pragma once
// One overlay of the older paster interface while the application edits it: presents its effect's
// geometry in screen points and its text settings under uniform names, turns the events of its
// paster view into changes of the effect, and tells its manager (the delegate) when the edit
// begins and ends.
//
// pasterType: 2 for a caption (ZanfoEffectCaption), 1 for a subtitle (ZanfoEffectSubtitle), 0 for
// any other effect (an animated paster). The effect stores pixels: points × the main screen's
// scale (platform::MainScreenNativeScale). pasterPosition is the centre; pasterSize keeps the
// centre where it is (after a move too) and sets the effect's frame around it; pasterFrame sets
// the effect's frame (centre and size follow). A value that is not finite, or a negative size,
// is refused with a log line and changes nothing. Text properties of a kind that has no such
// setting read as nothing (false, 0) and ignore writes.
//
// The edit cycle: editWillStart shows the view and tells onEditWillBegin (the manager takes the
// overlay out of the engine); editDidStart hides it and tells onEditDidBegin; editCompleted (also
// the view's eventEditDidEnd) hides it and tells onEditEnd (the overlay goes back);
// editCompletedWithImage does the same with the image; editProcess drops the view from its
// superview and tells onRemove, as does closing the view. Each event of the view changes the
// effect and the view's placement follows.
//
// Thread contract: the main queue; no locks. Held by std::shared_ptr (the manager's list); the
// delegate weakly; the view strongly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoPasterBaseView.h"
#include "api/edit/ZanfoPasterControllerDelegate.h"
#include "api/edit/ZanfoPasterUIEventProtocol.h"
#include "api/edit/objects/ZanfoEffectPasterBase.h"
#include "api/edit/objects/ZanfoEffectPasterFrameItem.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoTextImage.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoEffectCaption;
class ZanfoEffectPaster;
class ZanfoEffectSubtitle;

class ZanfoPasterController : public ZanfoPasterUIEventProtocol,
                              public std::enable_shared_from_this<ZanfoPasterController> {
  public:
    static constexpr int64_t kTypePaster = 0;
    static constexpr int64_t kTypeSubtitle = 1;
    static constexpr int64_t kTypeCaption = 2;

    // None (logged) for no effect.
    static std::shared_ptr<ZanfoPasterController> initWithEffect(
        std::shared_ptr<ZanfoEffectPasterBase> effect);
    explicit ZanfoPasterController(std::shared_ptr<ZanfoEffectPasterBase> effect);

    const std::shared_ptr<ZanfoEffectPasterBase>& effectPaster() const { return effect_; }
    const std::shared_ptr<ZanfoEffectPasterBase>& getEffectPaster() const { return effect_; }
    // The view is placed from the effect and sends its events to this controller.
    const std::shared_ptr<ZanfoPasterBaseView>& pasterView() const { return view_; }
    void setPasterView(std::shared_ptr<ZanfoPasterBaseView> view);
    void setDelegate(std::weak_ptr<ZanfoPasterControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    int64_t pasterType() const { return type_; }

    // Geometry, screen points.
    double pasterRotate() const;
    void setPasterRotate(double rotate);
    ZanfoPoint pasterPosition() const;
    void setPasterPosition(const ZanfoPoint& position);
    ZanfoSize pasterSize() const;
    void setPasterSize(const ZanfoSize& size);
    ZanfoRect pasterFrame() const;
    void setPasterFrame(const ZanfoRect& frame);
    ZanfoSize displaySize() const;
    void setDisplaySize(const ZanfoSize& size);
    ZanfoSize outputSize() const;
    void setOutputSize(const ZanfoSize& size);
    ZanfoSize previewRenderSize() const { return previewRenderSize_; }
    void setPreviewRenderSize(const ZanfoSize& size) { previewRenderSize_ = size; }
    bool mirror() const;
    void setMirror(bool mirror);

    // Times, seconds.
    double pasterStartTime() const;
    void setPasterStartTime(double seconds);
    double pasterEndTime() const;
    void setPasterEndTime(double seconds);
    double pasterMinDuration() const;
    double pasterDuration() const { return pasterDuration_; }
    void setPasterDuration(double seconds) { pasterDuration_ = seconds; }

    // Text settings.
    std::optional<std::string> subtitle() const;
    void setSubtitle(std::optional<std::string> text);
    ZanfoRect subtitleFrame() const;
    void setSubtitleFrame(const ZanfoRect& frame);
    std::optional<std::string> subtitleConfigFontName() const;
    int64_t subtitleConfigFontId() const;
    bool subtitleStroke() const;
    void setSubtitleStroke(bool stroke);
    std::optional<platform::PlatformColor> subtitleColor() const;
    void setSubtitleColor(std::optional<platform::PlatformColor> color);
    std::optional<platform::PlatformColor> subtitleStrokeColor() const;
    void setSubtitleStrokeColor(std::optional<platform::PlatformColor> color);
    std::optional<platform::PlatformColor> subtitleBackgroundColor() const;
    void setSubtitleBackgroundColor(std::optional<platform::PlatformColor> color);
    std::optional<std::string> subtitleFontName() const;
    void setSubtitleFontName(std::optional<std::string> name);
    // Accepted; change nothing.
    void setSubtitleConvertCenter(const ZanfoPoint&) {}
    void eventTextConvertCenterDidChanged(const ZanfoPoint&) {}

    // Package facts.
    std::optional<std::string> kernelImage() const;
    // Nothing for every kind.
    std::optional<std::string> getKernelImagePath() const { return std::nullopt; }
    int32_t eid() const;
    // The effect's path with "icon.png" appended; nothing without a path.
    std::optional<std::string> getIconPath() const;
    std::optional<std::vector<ZanfoEffectPasterFrameItem>> frames() const;
    double originDuration() const;
    double originTextDuration() const;
    double originTextBeginTime() const;

    // The edit cycle (the application calls these).
    void editWillStart();
    void editDidStart();
    void editProcess();
    void editCompleted();
    void editCompletedWithImage(const std::shared_ptr<const ZanfoTextImage>& image);

    // The paster view's events.
    void eventBoundsDidChanged(const ZanfoRect& bounds) override;
    void eventCenterDidChanged(const ZanfoPoint& center) override;
    void eventRotateDidChanged(double rotate) override;
    void eventTextBoundsDidChanged(const ZanfoRect& bounds) override;
    void eventTextCenterDidChanged(const ZanfoPoint& center) override;
    void eventMirrorChanged(bool mirror) override;
    void eventPasterViewClosed(const std::shared_ptr<ZanfoPasterBaseView>& view) override;
    void eventEditDidEnd() override;

  private:
    ZanfoEffectCaption* caption() const;
    ZanfoEffectSubtitle* subtitleEffect() const;
    ZanfoEffectPaster* paster() const;
    // The main screen's scale; 1 when it is not a finite number above 0.
    static double Scale();
    // Places the view from the effect.
    void placeView();

    std::shared_ptr<ZanfoEffectPasterBase> effect_;
    std::shared_ptr<ZanfoPasterBaseView> view_;
    std::weak_ptr<ZanfoPasterControllerDelegate> delegate_;
    int64_t type_ = kTypePaster;
    double pasterDuration_ = 0.0;
    ZanfoSize previewRenderSize_;
};

}  // namespace zanfo
