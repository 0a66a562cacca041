/*
 * Carries two opacity values between the stored dictionary, the fields here and a public
 * ZanfoAlphaAction. Each conversion runs the KTPAction version first for the common part, then
 * handles its own two values.
 */
#include "api/project/KTPAlphaAction.h"

#include "api/edit/objects/ZanfoAlphaAction.h"

namespace zanfo {

std::shared_ptr<KTPDictionary> KTPAlphaAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPAction::saveToDictionary();
    dictionary->pemrik_setFloat(from_, "From");
    dictionary->pemrik_setFloat(to_, "To");
    return dictionary;
}

void KTPAlphaAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    from_ = static_cast<float>(read.pemrik_floatValueForKey("From"));
    to_ = static_cast<float>(read.pemrik_floatValueForKey("To"));
}

void KTPAlphaAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPAction::updateWithNativeAction(action);
    const auto* alpha = dynamic_cast<const ZanfoAlphaAction*>(action.get());
    // Null or an action of another kind leaves from_ and to_ as they were, although the base call
    // has already run.
    if (!alpha) return;
    from_ = alpha->fromAlpha();
    to_ = alpha->toAlpha();
}

void KTPAlphaAction::fillNativeAction(ZanfoAction& action) const {
    KTPAction::fillNativeAction(action);
    auto* alpha = dynamic_cast<ZanfoAlphaAction*>(&action);
    if (!alpha) return;
    alpha->setFromAlpha(from_);
    alpha->setToAlpha(to_);
}

std::shared_ptr<ZanfoAction> KTPAlphaAction::toNativeAction() const {
    // Makes a fresh object on each call; nativeAction is what keeps one.
    auto action = std::make_shared<ZanfoAlphaAction>();
    fillNativeAction(*action);
    return action;
}

}  // namespace zanfo
