#pragma once
// A still-image sticker (kind 0): the resource is the image file. initWithImagePath takes the
// image's pixel size as originSize and size: from the file header (platform/image/ImageSize.h),
// and for a PNG only once the whole picture decodes (platform/image/RgbaImageFile.h, sides up to
// RgbaImage::kMaxSide); a file that cannot be read gives 0 x 0 and a log line. The display size
// stays 0 x 0 until the owner sets it. copy makes a sticker of the same path and originSize (the
// file is not read again) cloned from this one, with a new stickerId.
//
// nativeModel: the engine's record of the sticker (engine/model/ImageStickerInfo.h), made on the
// first request with the stickerId of that moment and kept; each request refills it from the
// model (path, normalised size and centre, rotation in radians, single precision; a value that
// does not fit a finite float goes as 0, with a log line) and answers the same record.
//
// Not thread-safe. Held by std::shared_ptr.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoSticker.h"

namespace zerivo::nerbo {
class ImageStickerInfo;
}

namespace zanfo {

class ZanfoImageSticker : public ZanfoSticker {
  public:
    static std::shared_ptr<ZanfoImageSticker> initWithPath(const std::string& path,
                                                           ZanfoSize originSize);
    static std::shared_ptr<ZanfoImageSticker> initWithImagePath(const std::string& path);

    const std::string& imagePath() const { return resourePath(); }

    std::shared_ptr<ZanfoRenderModel> copy() const override;

    std::shared_ptr<zerivo::nerbo::ImageStickerInfo> nativeModel();

  private:
    struct Key {
        explicit Key() = default;
    };

  public:
    // For the factories only (Key is private).
    ZanfoImageSticker(Key, const std::string& path) : ZanfoSticker(kImage, path) {}

  private:
    std::shared_ptr<zerivo::nerbo::ImageStickerInfo> nativeModel_;
};

}  // namespace zanfo
