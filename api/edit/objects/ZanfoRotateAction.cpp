/*
 * Builds the four rotation kinds from their stored dictionaries, copies them and writes them back.
 * The base class does the shared work: restoreRotation reads the common keys, rotateDictionary
 * writes them under a given tag, and cloneFrom copies the common fields. Each derived kind calls
 * these first and then handles its own fields. A property table per class, linked to its parent's
 * table, describes the same objects for the JSON form. A new field therefore has to be considered
 * in restoring, cloning, the dictionary and the table.
 */
#include "api/edit/objects/ZanfoRotateAction.h"

namespace zanfo {

std::shared_ptr<ZanfoRotateAction> ZanfoRotateAction::initWithRestore(
    const KTPDictionary* dictionary) {
    auto action = std::make_shared<ZanfoRotateAction>();
    // Replaces the (0.5, 0.5) of a new object. The derived kinds call restoreRotation directly and
    // skip this, which is why their centre stays in the middle.
    action->normalizedCenter_ = {};
    action->restoreRotation(KTPDictionary::OrNothing(dictionary));
    return action;
}

// Shared by all four restore functions. Both fields are assigned whatever the dictionary holds, so
// the value the reader gives for a missing key replaces the default of the object.
void ZanfoRotateAction::restoreRotation(const KTPDictionary& dictionary) {
    restoreTiming(dictionary);
    clockwise_ = dictionary.pemrik_boolValueForKey("clockwise");
    fromDegree_ = static_cast<float>(dictionary.pemrik_floatValueForKey("fromDegree"));
}

void ZanfoRotateAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoAction::cloneFrom(source);
    // The source may be another kind of action. The cast then gives null and only what the parent
    // class copied is taken over. Between sibling kinds the shared fields still pass: cloning a
    // ZanfoRotateToAction into a ZanfoRotateByAction copies the start angle and centre but leaves
    // rotateDegree_ as it was.
    const auto* rotate = dynamic_cast<const ZanfoRotateAction*>(source);
    if (!rotate) return;
    clockwise_ = rotate->clockwise_;
    fromDegree_ = rotate->fromDegree_;
    normalizedCenter_ = rotate->normalizedCenter_;
    coordinateSpace_ = rotate->coordinateSpace_;
}

// Each derived kind overrides this to create its own type; an inherited version would return a
// plain ZanfoRotateAction without the extra fields. cloneFrom then fills the copy from the top of
// the hierarchy down.
std::shared_ptr<ZanfoAction> ZanfoRotateAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoRotateAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoRotateAction::actionDictionary() const {
    return rotateDictionary("rotate");
}

std::shared_ptr<KTPDictionary> ZanfoRotateAction::rotateDictionary(const char* type) const {
    // The tag is passed in so that a derived kind gets the shared keys under its own name. The
    // coordinate space is not among the keys set here.
    std::shared_ptr<KTPDictionary> dictionary = kindDictionary(type);
    dictionary->set("clockwise", KTPValue::Bool(clockwise_));
    dictionary->set("fromDegree", KTPValue::Float(fromDegree_));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoRotateAction::PropertyTable() {
    using C = ZanfoRotateAction;
    // Built once, on the first call. The parent is held by address, which stays valid because the
    // parent's table is a function-local static as well. The centre has no entry here, so
    // cloneFrom is what carries it between objects.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoAction::PropertyTable(),
        {MakeJSONProperty("clockwise", &C::clockwise, &C::setClockwise),
         MakeJSONProperty("fromDegree", &C::fromDegree, &C::setFromDegree),
         MakeJSONProperty("coordinateSpace", &C::coordinateSpace, &C::setCoordinateSpace)}};
    return kTable;
}

std::shared_ptr<ZanfoRotateByAction> ZanfoRotateByAction::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto action = std::make_shared<ZanfoRotateByAction>();
    action->restoreRotation(read);
    action->rotateDegree_ = static_cast<float>(read.pemrik_floatValueForKey("rotateDegree"));
    return action;
}

void ZanfoRotateByAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoRotateAction::cloneFrom(source);
    // Any other kind of source leaves the angle unchanged, after the shared fields have been
    // copied.
    if (const auto* rotate = dynamic_cast<const ZanfoRotateByAction*>(source))
        rotateDegree_ = rotate->rotateDegree_;
}

std::shared_ptr<ZanfoAction> ZanfoRotateByAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoRotateByAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoRotateByAction::actionDictionary() const {
    // Calls rotateDictionary and not the parent's actionDictionary, which would tag the result
    // "rotate".
    std::shared_ptr<KTPDictionary> dictionary = rotateDictionary("rotateBy");
    dictionary->set("rotateDegree", KTPValue::Float(rotateDegree_));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoRotateByAction::PropertyTable() {
    using C = ZanfoRotateByAction;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoRotateAction::PropertyTable(),
        {MakeJSONProperty("rotateDegree", &C::rotateDegree, &C::setRotateDegree)}};
    return kTable;
}

std::shared_ptr<ZanfoRotateToAction> ZanfoRotateToAction::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto action = std::make_shared<ZanfoRotateToAction>();
    // Fills the shared fields on an object that already has the derived type; the parent's
    // initWithRestore would create a ZanfoRotateAction instead.
    action->restoreRotation(read);
    action->toDegree_ = static_cast<float>(read.pemrik_floatValueForKey("toDegree"));
    return action;
}

void ZanfoRotateToAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoRotateAction::cloneFrom(source);
    if (const auto* rotate = dynamic_cast<const ZanfoRotateToAction*>(source))
        toDegree_ = rotate->toDegree_;
}

std::shared_ptr<ZanfoAction> ZanfoRotateToAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoRotateToAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoRotateToAction::actionDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = rotateDictionary("rotateTo");
    dictionary->set("toDegree", KTPValue::Float(toDegree_));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoRotateToAction::PropertyTable() {
    using C = ZanfoRotateToAction;
    // Links to the ZanfoRotateAction table, which links on to the ZanfoAction one, so only the
    // property added by this class is listed.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoRotateAction::PropertyTable(),
        {MakeJSONProperty("toDegree", &C::toDegree, &C::setToDegree)}};
    return kTable;
}

std::shared_ptr<ZanfoRotateRepeatAction> ZanfoRotateRepeatAction::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto action = std::make_shared<ZanfoRotateRepeatAction>();
    action->restoreRotation(read);
    // isRepeat_ is not read here and keeps the true it has in a new object.
    action->durationPerCircle_ =
        static_cast<float>(read.pemrik_floatValueForKey("durationPerCircle"));
    return action;
}

void ZanfoRotateRepeatAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoRotateAction::cloneFrom(source);
    const auto* rotate = dynamic_cast<const ZanfoRotateRepeatAction*>(source);
    if (!rotate) return;
    durationPerCircle_ = rotate->durationPerCircle_;
    // Needed for a faithful copy: a false set by the caller survives cloning, although it does not
    // survive the dictionary form.
    isRepeat_ = rotate->isRepeat_;
}

std::shared_ptr<ZanfoAction> ZanfoRotateRepeatAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoRotateRepeatAction>();
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoRotateRepeatAction::actionDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = rotateDictionary("rotateRepeat");
    dictionary->set("durationPerCircle", KTPValue::Float(durationPerCircle_));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoRotateRepeatAction::PropertyTable() {
    using C = ZanfoRotateRepeatAction;
    // Unlike the dictionary form, the table does include isRepeat.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoRotateAction::PropertyTable(),
        {MakeJSONProperty("durationPerCircle", &C::durationPerCircle, &C::setDurationPerCircle),
         MakeJSONProperty("isRepeat", &C::isRepeat, &C::setIsRepeat)}};
    return kTable;
}

}  // namespace zanfo
