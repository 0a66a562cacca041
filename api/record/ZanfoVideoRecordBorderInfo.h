#pragma once
// A solid border around one video source on the recorder's canvas: a colour (none by default),
// a width and a corner radius (points on a preview layer; divided by the canvas width for the
// engine) and the colour as 0xAARRGGBB (argbHex; 0 for no colour).
//
// Setters store only a value that differs (a colour by its argbHex) and then tell the delegate
// (held weakly) once; a non-finite width or radius is refused with a log line. Two borders are
// equal when their corner radius, width and argbHex are. copyWithZone copies colour, width and
// radius but not the delegate.
//
// Not thread-safe: a border belongs to the thread that edits it. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>

#include "api/edit/objects/ZanfoGeometry.h"
#include "engine/model/media_source/PureColorBorderInfo.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoVideoRecordBorderInfo;

// Optional member: the object states at construction whether it implements it (respondsTo).
class ZanfoVideoRecordBorderInfoDelegate {
  public:
    enum Selector : uint32_t { kDidChange = 1u << 0 };

    explicit ZanfoVideoRecordBorderInfoDelegate(uint32_t implemented = kDidChange)
        : implemented_(implemented) {}
    virtual ~ZanfoVideoRecordBorderInfoDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    // Called on the editing thread after a stored change.
    virtual void onZanfoVideoRecordBorderInfoDidChange(ZanfoVideoRecordBorderInfo& /*border*/) {}

  private:
    uint32_t implemented_;
};

class ZanfoVideoRecordBorderInfo {
  public:
    ZanfoVideoRecordBorderInfo() = default;
    ZanfoVideoRecordBorderInfo(const ZanfoVideoRecordBorderInfo&) = delete;
    ZanfoVideoRecordBorderInfo& operator=(const ZanfoVideoRecordBorderInfo&) = delete;

    const std::optional<platform::PlatformColor>& color() const { return color_; }
    void setColor(const std::optional<platform::PlatformColor>& color);
    double width() const { return width_; }
    void setWidth(double width);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double cornerRadius);
    uint32_t argbHex() const;

    std::shared_ptr<ZanfoVideoRecordBorderInfoDelegate> delegate() const {
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<ZanfoVideoRecordBorderInfoDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    bool isEqual(const ZanfoVideoRecordBorderInfo& other) const;
    // Colour, width and radius of the other through the setters (each change notifies).
    void cloneFrom(const ZanfoVideoRecordBorderInfo& other);
    std::shared_ptr<ZanfoVideoRecordBorderInfo> copyWithZone() const;

    // width / size.width and cornerRadius / size.width: both relative to the width alone. 0 for a
    // width that is not finite and above 0 (logged).
    double normalizedWidthInResolution(ZanfoSize size) const;
    double normalizedCornerRadiusInResolution(ZanfoSize size) const;

    // The engine's border record for a canvas size: normalised width and radius (single
    // precision), argbHex; every other field 0.
    zerivo::nerbo::media_source::PureColorBorderInfo native_model(ZanfoSize canvasSize) const;

  private:
    void notifyChange();

    std::optional<platform::PlatformColor> color_;
    double width_ = 0.0;
    double cornerRadius_ = 0.0;
    std::weak_ptr<ZanfoVideoRecordBorderInfoDelegate> delegate_;
};

}  // namespace zanfo
