#pragma once
// The saved form of a clip's solid-colour border (ZanfoPureColorBorderInfo): a colour or none, and
// width and corner radius relative to the frame.
//
// Dictionary form: "Color" (the colour as its sign-extended 0xAARRGGBB value,
// pemrik_colorToDecimal; left out without a colour), "Width" and "CornerRadius" (single precision).
// Loading takes a colour from the low 32 bits of a number only; any other value gives no colour
// (logged).
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <optional>

#include "api/edit/objects/ZanfoPureColorBorderInfo.h"
#include "api/project/KTPDataProtocol.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class KTPClipBorderInfo : public KTPDataProtocol {
  public:
    static std::shared_ptr<KTPClipBorderInfo> initWithDictionary(const KTPDictionary* dictionary);
    // A border with the public border's values; no border gives a border without values.
    static std::shared_ptr<KTPClipBorderInfo> initWithBorderInfo(
        const std::shared_ptr<const ZanfoPureColorBorderInfo>& info);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Copies colour, normalizedWidth and normalizedCornerRadius.
    void updateWithInfo(const ZanfoPureColorBorderInfo& info);
    // A new public border holding this border's three values.
    std::shared_ptr<ZanfoPureColorBorderInfo> toBorderInfo() const;

    const std::optional<platform::PlatformColor>& color() const { return color_; }
    void setColor(std::optional<platform::PlatformColor> color) { color_ = std::move(color); }
    double normalizedWidth() const { return normalizedWidth_; }
    void setNormalizedWidth(double value) { normalizedWidth_ = value; }
    double normalizedCornerRadius() const { return normalizedCornerRadius_; }
    void setNormalizedCornerRadius(double value) { normalizedCornerRadius_ = value; }

  private:
    std::optional<platform::PlatformColor> color_;
    double normalizedWidth_ = 0.0;
    double normalizedCornerRadius_ = 0.0;
};

}  // namespace zanfo
