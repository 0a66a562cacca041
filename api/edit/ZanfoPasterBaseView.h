#pragma once
// The view of one overlay while the application edits it on screen, over a platform view
// (platform::OffscreenView, its layer): the overlay's box (centre and size in points), rotation,
// mirroring and text box, whether it is hidden and whether it lies in a superview. Gestures
// (ZanfoPasterGesture) change that state and are told to the event receiver, the overlay's
// controller (ZanfoPasterUIEventProtocol); a gesture whose numbers are not finite, or a pinch not
// above 0 or leaving a side that is not finite, answers -2 with a log line and changes nothing.
//
// captureImage renders the layer into a bitmap of the view's bounds (one pixel per point, sides
// truncated; premultiplied RGBA, cleared to zero, top row first): the layer's last frame scaled
// to it. A hidden view is shown for the capture and hidden again. None (logged) for bounds below
// one pixel or above platform::RgbaImage::kMaxSide. twoPowImage centres an image unscaled on a
// canvas whose sides are twoPower of its own; twoPower answers the smallest power of two not below
// its argument (1 for 1 and less; 0, logged, above 2^30, where no int32 power of two is).
//
// Thread contract: the main queue; no locks. Held by std::shared_ptr; the receiver weakly.

#include <cstdint>
#include <memory>

#include "api/edit/ZanfoPasterGesture.h"
#include "api/edit/ZanfoPasterUIEventProtocol.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/RgbaImage.h"

namespace zanfo {

class ZanfoPasterBaseView : public std::enable_shared_from_this<ZanfoPasterBaseView> {
  public:
    explicit ZanfoPasterBaseView(std::shared_ptr<platform::OffscreenView> layer);
    static std::shared_ptr<ZanfoPasterBaseView> init(
        std::shared_ptr<platform::OffscreenView> layer);

    const std::shared_ptr<platform::OffscreenView>& layer() const { return layer_; }
    void setEventReceiver(std::weak_ptr<ZanfoPasterUIEventProtocol> receiver) {
        receiver_ = std::move(receiver);
    }

    bool hidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool inSuperview() const { return inSuperview_; }
    void addToSuperview() { inSuperview_ = true; }
    void removeFromSuperview() { inSuperview_ = false; }

    // The overlay's state in points (the controller places the view from its effect).
    void place(const ZanfoPoint& center, const ZanfoSize& size, double rotate,
               const ZanfoRect& textFrame);
    const ZanfoPoint& center() const { return center_; }
    const ZanfoSize& size() const { return size_; }
    double rotate() const { return rotate_; }
    bool mirror() const { return mirror_; }
    void setMirror(bool mirror) { mirror_ = mirror; }
    const ZanfoRect& textFrame() const { return textFrame_; }

    // 0, or -2 for a gesture refused as above.
    int32_t handleGesture(const ZanfoPasterGesture& gesture);

    platform::RgbaImageRef captureImage();
    static platform::RgbaImageRef twoPowImage(const platform::RgbaImageRef& image);
    static int32_t twoPower(int32_t value);

  private:
    std::shared_ptr<platform::OffscreenView> layer_;
    std::weak_ptr<ZanfoPasterUIEventProtocol> receiver_;
    bool hidden_ = false;
    bool inSuperview_ = true;
    ZanfoPoint center_;
    ZanfoSize size_;
    double rotate_ = 0.0;
    bool mirror_ = false;
    ZanfoRect textFrame_;
};

}  // namespace zanfo
