#include "api/edit/objects/ZanfoImageSticker.h"

#include "engine/core/log/UmbLog.h"
#include "platform/image/ImageSize.h"

namespace zanfo {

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
        UMB_LOGW("ZanfoImageSticker", "image \"%s\" is unreadable: origin size 0 x 0",
                 path.c_str());
        pixels = {};
    }
    return initWithPath(path,
                        {static_cast<double>(pixels.width), static_cast<double>(pixels.height)});
}

std::shared_ptr<ZanfoRenderModel> ZanfoImageSticker::copy() const {
    std::shared_ptr<ZanfoImageSticker> sticker = initWithPath(resourePath(), originSize());
    sticker->cloneFrom(*this);
    return sticker;
}

}  // namespace zanfo
