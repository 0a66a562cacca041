#pragma once
// A still-image sticker (kind 0): the resource is the image file. initWithImagePath reads the
// image's pixel size from the file header (platform/image/ImageSize.h) and takes it as originSize
// and size; a file that cannot be read gives 0 x 0 and a log line. The display size stays 0 x 0
// until the owner sets it. copy makes a sticker of the same path and originSize (the file is not
// read again) cloned from this one, with a new stickerId.
//
// Not thread-safe. Held by std::shared_ptr.

#include <memory>
#include <string>

#include "api/edit/objects/ZanfoSticker.h"

namespace zanfo {

class ZanfoImageSticker : public ZanfoSticker {
  public:
    static std::shared_ptr<ZanfoImageSticker> initWithPath(const std::string& path,
                                                           ZanfoSize originSize);
    static std::shared_ptr<ZanfoImageSticker> initWithImagePath(const std::string& path);

    const std::string& imagePath() const { return resourePath(); }

    std::shared_ptr<ZanfoRenderModel> copy() const override;

  private:
    struct Key {
        explicit Key() = default;
    };

  public:
    // For the factories only (Key is private).
    ZanfoImageSticker(Key, const std::string& path) : ZanfoSticker(kImage, path) {}
};

}  // namespace zanfo
