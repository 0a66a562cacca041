/*
 * Adds the two opacity ends to the base action and carries them through each path: restore, clone,
 * dictionary and property table. A new field has to be added to all four, or it is lost on that
 * path.
 */
#include "api/edit/objects/ZanfoAlphaAction.h"

namespace zanfo {

std::shared_ptr<ZanfoAlphaAction> ZanfoAlphaAction::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto action = std::make_shared<ZanfoAlphaAction>();
    action->restoreTiming(read);
    action->fromAlpha_ = static_cast<float>(read.pemrik_floatValueForKey("fromAlpha"));
    action->toAlpha_ = static_cast<float>(read.pemrik_floatValueForKey("toAlpha"));
    return action;
}

void ZanfoAlphaAction::cloneFrom(const ZanfoJSONModel* source) {
    // The base part runs first and on its own terms: cloning from a move action takes the timing
    // but leaves both opacities as they were.
    ZanfoAction::cloneFrom(source);
    const auto* alpha = dynamic_cast<const ZanfoAlphaAction*>(source);
    if (!alpha) return;
    fromAlpha_ = alpha->fromAlpha_;
    toAlpha_ = alpha->toAlpha_;
}

std::shared_ptr<ZanfoAction> ZanfoAlphaAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoAlphaAction>();
    // Goes through cloneFrom rather than the copy constructor, so the new action starts with
    // targetID 0 and isStream false.
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoAlphaAction::actionDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = kindDictionary("alpha");
    dictionary->set("fromAlpha", KTPValue::Float(fromAlpha_));
    dictionary->set("toAlpha", KTPValue::Float(toAlpha_));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoAlphaAction::PropertyTable() {
    using C = ZanfoAlphaAction;
    // Names only this level's properties; the first member links to the base table for the rest.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoAction::PropertyTable(),
        {MakeJSONProperty("fromAlpha", &C::fromAlpha, &C::setFromAlpha),
         MakeJSONProperty("toAlpha", &C::toAlpha, &C::setToAlpha)}};
    return kTable;
}

}  // namespace zanfo
