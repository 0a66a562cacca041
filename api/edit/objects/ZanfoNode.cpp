/*
 * Builds a shader pass from its JSON object, reading the plain members directly and the two lists
 * through ZanfoForEachPackageObject, and duplicates a pass together with its lists.
 */
#include "api/edit/objects/ZanfoNode.h"

#include "api/edit/objects/ZanfoPackageObjects.h"

namespace zanfo {

std::shared_ptr<ZanfoNode> ZanfoNode::initWithDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto node = std::make_shared<ZanfoNode>();
    node->nodeId_ = stored.pemrik_intValueForKey("nodeId");
    node->name_ = stored.pemrik_stringValueForKey("name");
    node->fragment_ = stored.pemrik_stringValueForKey("fragment");
    ZanfoForEachPackageObject(stored, "textures", [&](const KTPDictionary& texture) {
        node->textures_.push_back(ZanfoTexture::initWithDictionary(&texture));
    });
    ZanfoForEachPackageObject(stored, "params", [&](const KTPDictionary& param) {
        node->params_.push_back(ZanfoParam::initWithDictionary(&param));
    });
    return node;
}

std::shared_ptr<ZanfoNode> ZanfoNode::copy() const {
    // The member-wise copy still shares its textures and parameters with the original, so the
    // loops below replace the pointers in place with copies. A null entry, which the setters
    // accept, stays null and keeps its index.
    auto node = std::make_shared<ZanfoNode>(*this);
    for (auto& texture : node->textures_) {
        if (texture) texture = texture->copy();
    }
    for (auto& param : node->params_) {
        if (param) param = param->copy();
    }
    return node;
}

}  // namespace zanfo
