/*
 * Moves a wipe's direction and mode between the dictionary, the fields and a ZanfoWipeAction. Each
 * step runs the KTPAction part first and then adds the two wipe values.
 */
#include "api/project/KTPWipeAction.h"

#include "api/edit/objects/ZanfoWipeAction.h"

namespace zanfo {

std::shared_ptr<KTPDictionary> KTPWipeAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPAction::saveToDictionary();
    // Narrowed to a signed 32-bit integer: values up to 2147483647 come back as saved, larger ones
    // do not.
    dictionary->pemrik_setInt(static_cast<int32_t>(direction_), "Direction");
    dictionary->pemrik_setInt(static_cast<int32_t>(wipeMode_), "WipeMode");
    return dictionary;
}

void KTPWipeAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    direction_ = static_cast<uint64_t>(read.pemrik_intValueForKey("Direction"));
    wipeMode_ = static_cast<uint64_t>(read.pemrik_intValueForKey("WipeMode"));
}

void KTPWipeAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPAction::updateWithNativeAction(action);
    const auto* wipe = dynamic_cast<const ZanfoWipeAction*>(action.get());
    // For null or another kind of action only the base part is updated; both fields keep their
    // values.
    if (!wipe) return;
    direction_ = wipe->direction();
    wipeMode_ = wipe->wipeMode();
}

void KTPWipeAction::fillNativeAction(ZanfoAction& action) const {
    KTPAction::fillNativeAction(action);
    auto* wipe = dynamic_cast<ZanfoWipeAction*>(&action);
    if (!wipe) return;
    wipe->setDirection(direction_);
    wipe->setWipeMode(wipeMode_);
}

std::shared_ptr<ZanfoAction> KTPWipeAction::toNativeAction() const {
    // Creating a ZanfoWipeAction makes the cast in fillNativeAction succeed, so the wipe values
    // are filled in too.
    auto action = std::make_shared<ZanfoWipeAction>();
    fillNativeAction(*action);
    return action;
}

}  // namespace zanfo
