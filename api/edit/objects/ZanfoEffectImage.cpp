#include "api/edit/objects/ZanfoEffectImage.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectImage> ZanfoEffectImage::initWithFile(const std::string& path) {
    auto image = std::make_shared<ZanfoEffectImage>();
    image->setPath(path);
    return image;
}

}  // namespace zanfo
