/*
 * Reads a shader input texture from its dictionary, each of the three fields on its own, so one
 * missing key does not stop the others.
 */
#include "api/edit/objects/ZanfoTexture.h"

namespace zanfo {

std::shared_ptr<ZanfoTexture> ZanfoTexture::initWithDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto texture = std::make_shared<ZanfoTexture>();
    texture->nodeId_ = stored.pemrik_intValueForKey("nodeId");
    texture->name_ = stored.pemrik_stringValueForKey("name");
    texture->srcType_ = stored.pemrik_stringValueForKey("srcType");
    return texture;
}

}  // namespace zanfo
