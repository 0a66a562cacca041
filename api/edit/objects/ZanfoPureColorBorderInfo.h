#pragma once
// The solid-colour border of a picture-in-picture clip (and of the duet recorder's frame): a
// colour, a width and a corner radius in pixels of a display, and the same two relative to the
// display's width (its display-size factor). While the display size is known (both sides above 0)
// the pixel and relative values follow each other; before it, each is stored alone. A new border
// has no colour, zero sizes and no display size.
//
// The colour is held as its 0xAARRGGBB value too (colorARGBHex): components times 255, cut to
// integers within 0..255; two components (white, alpha) give the white to red, green and blue;
// a count other than two or four gives opaque white; no colour gives 0. setColor stores only a
// colour of a different value. Pixel values are never negative; a non-finite value is refused with
// a log line.
//
// Not thread-safe. Held by std::shared_ptr; a clip keeps its own copy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class ZanfoPureColorBorderInfo {
  public:
    virtual ~ZanfoPureColorBorderInfo() = default;

    // The observed property names.
    static const std::vector<std::string>& AllPropertyList();

    const std::optional<platform::PlatformColor>& color() const { return color_; }
    void setColor(const std::optional<platform::PlatformColor>& color);
    uint32_t colorARGBHex() const { return colorARGBHex_; }

    double width() const { return width_; }
    // A negative value stores 0; with a display size the normalised width follows.
    void setWidth(double width);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double cornerRadius);
    double normalizedWidth() const { return normalizedWidth_; }
    // With a display size the pixel width becomes the value times displaySizeFactor.
    void setNormalizedWidth(double normalizedWidth);
    double normalizedCornerRadius() const { return normalizedCornerRadius_; }
    void setNormalizedCornerRadius(double normalizedCornerRadius);

    ZanfoSize displaySize() const { return displaySize_; }
    // Ignored unless both sides are above 0. A later display size re-derives the pixel values from
    // the relative ones; the first one keeps a positive pixel value and derives the relative one,
    // else derives the pixel value.
    void setDisplaySize(ZanfoSize displaySize);
    bool hasDisplaySize() const { return displaySize_.width > 0.0 && displaySize_.height > 0.0; }
    // The display width: every relative value is relative to it alone.
    double displaySizeFactor() const { return displaySize_.width; }

    // width > 0 or cornerRadius > 0.
    bool isValid() const { return width_ > 0.0 || cornerRadius_ > 0.0; }
    // Same colour value, width and corner radius; the relative values and display size are not
    // compared.
    bool isEqual(const ZanfoPureColorBorderInfo& other) const;

    // The other's colour through setColor, then its display size and all four sizes as they are.
    void cloneFrom(const ZanfoPureColorBorderInfo& other);
    std::shared_ptr<ZanfoPureColorBorderInfo> copy() const;

  protected:
    // Called once an observed property (color, width, cornerRadius) holds a new value. The base
    // does nothing.
    virtual void didChangeValueForKey(const std::string& key);

  private:
    std::optional<platform::PlatformColor> color_;
    uint32_t colorARGBHex_ = 0;
    double width_ = 0.0;
    double cornerRadius_ = 0.0;
    double normalizedWidth_ = 0.0;
    double normalizedCornerRadius_ = 0.0;
    ZanfoSize displaySize_;
};

}  // namespace zanfo
