/*
 * Moves a scale animation between its object, dictionary and property-table forms, and copies it.
 * On top of what the base class handles, the dictionary path carries only the two scales, while
 * cloneFrom carries the anchor settings as well. The property table lists enabledAnchor and
 * anchorBaseScale but not the anchor point, so of these paths only cloneFrom moves the point.
 */
#include "api/edit/objects/ZanfoScaleAction.h"

namespace zanfo {

std::shared_ptr<ZanfoScaleAction> ZanfoScaleAction::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    auto action = std::make_shared<ZanfoScaleAction>();
    action->restoreTiming(read);
    action->fromScale_ = static_cast<float>(read.pemrik_floatValueForKey("fromScale"));
    action->toScale_ = static_cast<float>(read.pemrik_floatValueForKey("toScale"));
    return action;
}

void ZanfoScaleAction::cloneFrom(const ZanfoJSONModel* source) {
    ZanfoAction::cloneFrom(source);
    const auto* scale = dynamic_cast<const ZanfoScaleAction*>(source);
    // A source of another kind has already given its base values by now; this object's scales and
    // anchor settings stay as they were.
    if (!scale) return;
    fromScale_ = scale->fromScale_;
    toScale_ = scale->toScale_;
    anchor_ = scale->anchor_;
    enabledAnchor_ = scale->enabledAnchor_;
    anchorBaseScale_ = scale->anchorBaseScale_;
}

std::shared_ptr<ZanfoAction> ZanfoScaleAction::mutableCopy() const {
    auto copy = std::make_shared<ZanfoScaleAction>();
    // mutableCopy relies on cloneFrom alone, so a new field must be added there or copies will
    // silently keep its default.
    copy->cloneFrom(this);
    return copy;
}

std::shared_ptr<KTPDictionary> ZanfoScaleAction::actionDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = kindDictionary("scale");
    dictionary->set("fromScale", KTPValue::Float(fromScale_));
    dictionary->set("toScale", KTPValue::Float(toScale_));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoScaleAction::PropertyTable() {
    using C = ZanfoScaleAction;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoAction::PropertyTable(),
        {MakeJSONProperty("fromScale", &C::fromScale, &C::setFromScale),
         MakeJSONProperty("toScale", &C::toScale, &C::setToScale),
         MakeJSONProperty("enabledAnchor", &C::enabledAnchor, &C::setEnabledAnchor),
         MakeJSONProperty("anchorBaseScale", &C::anchorBaseScale, &C::setAnchorBaseScale)}};
    return kTable;
}

}  // namespace zanfo
