/*
 * Carries rotation settings between three forms: the fields of the project object, a stored
 * dictionary and the public ZanfoAction object. Each override runs its parent's version first and
 * then handles the fields its own class adds, so one call passes from KTPAction through the shared
 * rotation values to the value of the concrete kind. Loading and updateWithNativeAction bring
 * values in; saving and fillNativeAction send them out. The keys and the pairs of getters and
 * setters must match across these directions, or a value is lost on a round trip.
 */
#include "api/project/KTPRotateAction.h"

#include "api/edit/objects/ZanfoRotateAction.h"

namespace zanfo {

std::shared_ptr<KTPDictionary> KTPRotateBaseAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPAction::saveToDictionary();
    dictionary->pemrik_setFloat(from_, "From");
    dictionary->pemrik_setBool(clockwise_, "Clockwise");
    // Only the low 32 bits of the 64-bit value are written, so values up to 2147483647 are stored
    // unchanged.
    dictionary->pemrik_setInt(static_cast<int32_t>(centerCoordinateSys_), "CenterCoordinateSys");
    dictionary->pemrik_setFloat(centerX_, "CenterX");
    dictionary->pemrik_setFloat(centerY_, "CenterY");
    return dictionary;
}

// Assigns all five shared fields, so nothing from an earlier state of them survives a load. The
// pointer is not tested here: the reads go through the reference that OrNothing returns.
void KTPRotateBaseAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    from_ = static_cast<float>(read.pemrik_floatValueForKey("From"));
    clockwise_ = read.pemrik_boolValueForKey("Clockwise");
    centerCoordinateSys_ = static_cast<uint64_t>(read.pemrik_intValueForKey("CenterCoordinateSys"));
    centerX_ = static_cast<float>(read.pemrik_floatValueForKey("CenterX"));
    centerY_ = static_cast<float>(read.pemrik_floatValueForKey("CenterY"));
}

void KTPRotateBaseAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPAction::updateWithNativeAction(action);
    const auto* rotate = dynamic_cast<const ZanfoRotateAction*>(action.get());
    // The cast gives null both for a missing action and for one that is no rotation; the shared
    // fields then keep their values, though KTPAction has already had its turn.
    if (!rotate) return;
    from_ = rotate->fromDegree();
    clockwise_ = rotate->clockwise();
    centerCoordinateSys_ = rotate->coordinateSpace();
    // The centre is taken over without changing its origin or axis direction, unlike the anchor of
    // KTPScaleAction, so 0.25 stays 0.25.
    centerX_ = static_cast<float>(rotate->normalizedCenter().x);
    centerY_ = static_cast<float>(rotate->normalizedCenter().y);
}

void KTPRotateBaseAction::fillNativeAction(ZanfoAction& action) const {
    KTPAction::fillNativeAction(action);
    auto* rotate = dynamic_cast<ZanfoRotateAction*>(&action);
    // An action that is no rotation has been through the KTPAction part by now and is otherwise
    // left as it was.
    if (!rotate) return;
    rotate->setFromDegree(from_);
    rotate->setClockwise(clockwise_);
    rotate->setCoordinateSpace(centerCoordinateSys_);
    rotate->setNormalizedCenter({centerX_, centerY_});
}

std::shared_ptr<KTPDictionary> KTPRotateToAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPRotateBaseAction::saveToDictionary();
    dictionary->pemrik_setFloat(to_, "To");
    return dictionary;
}

void KTPRotateToAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPRotateBaseAction::loadFromDictionary(dictionary);
    to_ = static_cast<float>(KTPDictionary::OrNothing(dictionary).pemrik_floatValueForKey("To"));
}

void KTPRotateToAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPRotateBaseAction::updateWithNativeAction(action);
    // Tested apart from the base's cast: a rotation of another kind can still hand over the shared
    // values while to_ keeps what it had.
    if (const auto* rotate = dynamic_cast<const ZanfoRotateToAction*>(action.get()))
        to_ = rotate->toDegree();
}

void KTPRotateToAction::fillNativeAction(ZanfoAction& action) const {
    KTPRotateBaseAction::fillNativeAction(action);
    if (auto* rotate = dynamic_cast<ZanfoRotateToAction*>(&action)) rotate->setToDegree(to_);
}

std::shared_ptr<ZanfoAction> KTPRotateToAction::toNativeAction() const {
    auto action = std::make_shared<ZanfoRotateToAction>();
    // fillNativeAction is virtual and starts at KTPAction, so this one call fills the new object
    // from the common values down to the end angle.
    fillNativeAction(*action);
    return action;
}

std::shared_ptr<KTPDictionary> KTPRotateByAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPRotateBaseAction::saveToDictionary();
    dictionary->pemrik_setFloat(rotate_, "Rotate");
    return dictionary;
}

void KTPRotateByAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPRotateBaseAction::loadFromDictionary(dictionary);
    rotate_ =
        static_cast<float>(KTPDictionary::OrNothing(dictionary).pemrik_floatValueForKey("Rotate"));
}

void KTPRotateByAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPRotateBaseAction::updateWithNativeAction(action);
    if (const auto* rotate = dynamic_cast<const ZanfoRotateByAction*>(action.get()))
        rotate_ = rotate->rotateDegree();
}

void KTPRotateByAction::fillNativeAction(ZanfoAction& action) const {
    KTPRotateBaseAction::fillNativeAction(action);
    if (auto* rotate = dynamic_cast<ZanfoRotateByAction*>(&action))
        rotate->setRotateDegree(rotate_);
}

// Makes a separate object on each call; later changes to rotate_ do not reach one already
// returned.
std::shared_ptr<ZanfoAction> KTPRotateByAction::toNativeAction() const {
    auto action = std::make_shared<ZanfoRotateByAction>();
    fillNativeAction(*action);
    return action;
}

std::shared_ptr<KTPDictionary> KTPRotateRepeatAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPRotateBaseAction::saveToDictionary();
    dictionary->pemrik_setFloat(durationPerCircle_, "DurationPerCircle");
    dictionary->pemrik_setBool(repeat_, "Repeat");
    return dictionary;
}

void KTPRotateRepeatAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPRotateBaseAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    durationPerCircle_ = static_cast<float>(read.pemrik_floatValueForKey("DurationPerCircle"));
    repeat_ = read.pemrik_boolValueForKey("Repeat");
}

void KTPRotateRepeatAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPRotateBaseAction::updateWithNativeAction(action);
    const auto* rotate = dynamic_cast<const ZanfoRotateRepeatAction*>(action.get());
    // Both fields are taken together or not at all; without a ZanfoRotateRepeatAction they keep
    // their values.
    if (!rotate) return;
    durationPerCircle_ = rotate->durationPerCircle();
    repeat_ = rotate->isRepeat();
}

void KTPRotateRepeatAction::fillNativeAction(ZanfoAction& action) const {
    KTPRotateBaseAction::fillNativeAction(action);
    auto* rotate = dynamic_cast<ZanfoRotateRepeatAction*>(&action);
    if (!rotate) return;
    rotate->setDurationPerCircle(durationPerCircle_);
    rotate->setIsRepeat(repeat_);
}

std::shared_ptr<ZanfoAction> KTPRotateRepeatAction::toNativeAction() const {
    auto action = std::make_shared<ZanfoRotateRepeatAction>();
    fillNativeAction(*action);
    return action;
}

}  // namespace zanfo
