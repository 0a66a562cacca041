/*
 * Carries a shader action's two texts and its uniforms between the dictionary, its own fields and
 * ZanfoCustomAction. Saving, loading, updating and filling let KTPAction do its share first and
 * then handle these three values. Uniforms pass through CustomUniformsCopy in each direction, so
 * the dictionary held here is not the one the caller or the native action holds.
 */
#include "api/project/KTPCustomAction.h"

#include "api/edit/objects/ZanfoCustomAction.h"

namespace zanfo {
namespace {

// Null stays null, which keeps no uniforms apart from empty ones: an empty dictionary is still
// saved under "Uniforms", while null leaves the key out.
std::shared_ptr<KTPDictionary> CustomUniformsCopy(const std::shared_ptr<KTPDictionary>& uniforms) {
    return uniforms ? std::make_shared<KTPDictionary>(*uniforms) : nullptr;
}

}  // namespace

void KTPCustomAction::setUniforms(const std::shared_ptr<KTPDictionary>& value) {
    uniforms_ = CustomUniformsCopy(value);
}

std::shared_ptr<KTPDictionary> KTPCustomAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPAction::saveToDictionary();
    if (fragmentShader_) dictionary->pemrik_setObject(KTPValue(*fragmentShader_), "FragmentShader");
    if (uniforms_)
        dictionary->pemrik_setObject(KTPValue(CustomUniformsCopy(uniforms_)), "Uniforms");
    if (vertexShader_) dictionary->pemrik_setObject(KTPValue(*vertexShader_), "VertexShader");
    return dictionary;
}

void KTPCustomAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    fragmentShader_ = read.pemrik_stringValueForKey("FragmentShader");
    uniforms_ = CustomUniformsCopy(read.pemrik_dictionaryValueForKey("Uniforms"));
    vertexShader_ = read.pemrik_stringValueForKey("VertexShader");
}

void KTPCustomAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPAction::updateWithNativeAction(action);
    const auto* custom = dynamic_cast<const ZanfoCustomAction*>(action.get());
    // For another kind of action the base values have already been taken, and the shaders and
    // uniforms stay as they were.
    if (!custom) return;
    fragmentShader_ = custom->fragmentShader();
    vertexShader_ = custom->vertexShader();
    uniforms_ = CustomUniformsCopy(custom->customUniformsMapper());
}

void KTPCustomAction::fillNativeAction(ZanfoAction& action) const {
    KTPAction::fillNativeAction(action);
    auto* custom = dynamic_cast<ZanfoCustomAction*>(&action);
    // An action of another kind receives the base values only.
    if (!custom) return;
    custom->setFragmentShader(fragmentShader_);
    custom->setVertexShader(vertexShader_);
    custom->setCustomUniformsMapper(CustomUniformsCopy(uniforms_));
}

std::shared_ptr<ZanfoAction> KTPCustomAction::toNativeAction() const {
    auto action = std::make_shared<ZanfoCustomAction>();
    // The cast inside fillNativeAction succeeds for this object, so shaders and uniforms are
    // filled in too; the call is virtual, so a subclass's override applies here as well.
    fillNativeAction(*action);
    return action;
}

}  // namespace zanfo
