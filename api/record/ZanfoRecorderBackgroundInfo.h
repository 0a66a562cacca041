#pragma once
// The recorder canvas's background: a colour, an image and a public render mode (0 stretch,
// 1 cover, 2 fit), over one engine background record made with the object and changed in place
// by the setters (nativeModel, shared with the recorder).
//
// Engine record: render mode 2 - mode for modes 0..2 and 0 for larger ones (2 initially); the
// colour's 0xAARRGGBB with a has-colour flag (off for no colour); for an image, a new shared copy
// of its bitmap (four bytes a pixel, premultiplied RGBA as the image helpers draw it), its width,
// height and a row stride of width x 4; no image drops the pixels and zeroes the three sizes.
// Setters store only a value that differs (a colour by its 0xAARRGGBB, nil counting as 0; an
// image by identity) and then tell the delegate (held weakly).
//
// Not thread-safe: owned by the recorder configuration on the main queue. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/model/media_source/BackgroundInfo.h"
#include "platform/PlatformColor.h"
#include "platform/image/RgbaImage.h"

namespace zanfo {

class ZanfoRecorderBackgroundInfo;

// Optional member: the object states at construction whether it implements it (respondsTo).
class ZanfoRecorderBackgroundInfoDelegate {
  public:
    enum Selector : uint32_t { kDidChange = 1u << 0 };

    explicit ZanfoRecorderBackgroundInfoDelegate(uint32_t implemented = kDidChange)
        : implemented_(implemented) {}
    virtual ~ZanfoRecorderBackgroundInfoDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    // Called on the editing thread after a stored change.
    virtual void onZanfoRecorderBackgroundInfoDidChange(ZanfoRecorderBackgroundInfo& /*info*/) {}

  private:
    uint32_t implemented_;
};

class ZanfoRecorderBackgroundInfo {
  public:
    ZanfoRecorderBackgroundInfo();
    ZanfoRecorderBackgroundInfo(const ZanfoRecorderBackgroundInfo&) = delete;
    ZanfoRecorderBackgroundInfo& operator=(const ZanfoRecorderBackgroundInfo&) = delete;

    const std::optional<platform::PlatformColor>& color() const { return color_; }
    void setColor(const std::optional<platform::PlatformColor>& color);
    const platform::RgbaImageRef& image() const { return image_; }
    // An image whose bitmap cannot be taken (a bitmap not four bytes a pixel is reported as an
    // assertion) leaves the engine without pixels.
    void setImage(const platform::RgbaImageRef& image);
    uint64_t renderMode() const { return renderMode_; }
    void setRenderMode(uint64_t renderMode);

    std::shared_ptr<ZanfoRecorderBackgroundInfoDelegate> delegate() const {
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<ZanfoRecorderBackgroundInfoDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // The same object; otherwise the same image object, render mode and colour value.
    bool isEqual(const ZanfoRecorderBackgroundInfo& other) const;

    const std::shared_ptr<zerivo::nerbo::media_source::BackgroundInfo>& nativeModel() const {
        return nativeModel_;
    }

  private:
    void notifyChange();

    std::optional<platform::PlatformColor> color_;
    platform::RgbaImageRef image_;
    uint64_t renderMode_ = 0;
    std::weak_ptr<ZanfoRecorderBackgroundInfoDelegate> delegate_;
    const std::shared_ptr<zerivo::nerbo::media_source::BackgroundInfo> nativeModel_;
};

}  // namespace zanfo
