/*
 * Makes image stickers and keeps the engine record in step with them. Both ways of making one, and
 * copy too, end in initWithPath, so the origin size and the display size start out equal.
 * initWithImagePath measures the file first and turns a failure into a 0 x 0 size, so its callers
 * get a sticker either way and have to look at the size to tell.
 */
#include "api/edit/objects/ZanfoImageSticker.h"

#include <cstdio>
#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/model/ImageStickerInfo.h"
#include "platform/image/ImageSize.h"
#include "platform/image/RgbaImageFile.h"

namespace zanfo {
namespace {

constexpr const char* kImageStickerTag = "ZanfoImageSticker";

// Compares the first eight bytes, whatever the file extension says. A file shorter than that, or
// one that does not open, is no PNG. unique_ptr skips its deleter for a null pointer, so a failed
// fopen never reaches fclose.
bool ImageStickerIsPng(const std::string& path) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    unsigned char head[sizeof kSignature] = {};
    return file && std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
           std::memcmp(head, kSignature, sizeof head) == 0;
}

}  // namespace

std::shared_ptr<ZanfoImageSticker> ZanfoImageSticker::initWithPath(const std::string& path,
                                                                   ZanfoSize originSize) {
    auto sticker = std::make_shared<ZanfoImageSticker>(Key{}, path);
    sticker->setOriginSize(originSize);
    sticker->setSize(originSize);
    return sticker;
}

std::shared_ptr<ZanfoImageSticker> ZanfoImageSticker::initWithImagePath(const std::string& path) {
    platform::ImageSize pixels;
    if (!platform::ReadImageSize(path, &pixels)) {
        UMB_LOGW(kImageStickerTag, "image \"%s\" is unreadable: origin size 0 x 0", path.c_str());
        pixels = {};
    } else if (ImageStickerIsPng(path) && !platform::LoadRgbaImagePng(path)) {
        // The engine decodes the whole picture to draw it: one that does not decode shows nothing.
        UMB_LOGW(kImageStickerTag, "image \"%s\" does not decode: origin size 0 x 0", path.c_str());
        pixels = {};
    }
    return initWithPath(path,
                        {static_cast<double>(pixels.width), static_cast<double>(pixels.height)});
}

std::shared_ptr<ZanfoRenderModel> ZanfoImageSticker::copy() const {
    std::shared_ptr<ZanfoImageSticker> sticker = initWithPath(resourePath(), originSize());
    // Cloning comes last, so what it takes over replaces the sizes initWithPath has just set.
    sticker->cloneFrom(*this);
    return sticker;
}

std::shared_ptr<zerivo::nerbo::ImageStickerInfo> ZanfoImageSticker::nativeModel() {
    nativePlacement(nativeModel_);
    return nativeModel_;
}

}  // namespace zanfo
