/*
 * Holds a scaling's start and end factors and its anchor, and converts them to and from a
 * dictionary and a public ZanfoScaleAction. Each override that moves values lets KTPAction handle
 * its part first. The dictionary keeps the anchor in the project's own centre-origin form; only
 * the exchange with the public object converts it, so the formulas in updateWithNativeAction and
 * fillNativeAction must stay inverses of each other.
 */
#include "api/project/KTPScaleAction.h"

#include "api/edit/objects/ZanfoScaleAction.h"

namespace zanfo {

std::shared_ptr<KTPDictionary> KTPScaleAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPAction::saveToDictionary();
    dictionary->pemrik_setFloat(from_, "From");
    dictionary->pemrik_setFloat(to_, "To");
    dictionary->pemrik_setBool(scaleAnchorEnable_, "ScaleAnchorEnable");
    dictionary->pemrik_setFloat(anchorBaseScale_, "AnchorBaseScale");
    dictionary->pemrik_setFloat(anchorX_, "AnchorX");
    dictionary->pemrik_setFloat(anchorY_, "AnchorY");
    return dictionary;
}

void KTPScaleAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    from_ = static_cast<float>(read.pemrik_floatValueForKey("From"));
    to_ = static_cast<float>(read.pemrik_floatValueForKey("To"));
    scaleAnchorEnable_ = read.pemrik_boolValueForKey("ScaleAnchorEnable");
    anchorBaseScale_ = static_cast<float>(read.pemrik_floatValueForKey("AnchorBaseScale"));
    anchorX_ = static_cast<float>(read.pemrik_floatValueForKey("AnchorX"));
    anchorY_ = static_cast<float>(read.pemrik_floatValueForKey("AnchorY"));
}

void KTPScaleAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPAction::updateWithNativeAction(action);
    const auto* scale = dynamic_cast<const ZanfoScaleAction*>(action.get());
    if (!scale) return;
    from_ = scale->fromScale();
    to_ = scale->toScale();
    scaleAnchorEnable_ = scale->enabledAnchor();
    anchorBaseScale_ = static_cast<float>(scale->anchorBaseScale());
    // Public (0.25, 0.75) gives x = 2 * 0.25 - 1 = -0.5 and y = 1 - 2 * 0.75 = -0.5; y is
    // subtracted because the two vertical axes point opposite ways.
    anchorX_ = static_cast<float>(2.0 * scale->anchor().x - 1.0);
    anchorY_ = static_cast<float>(1.0 - 2.0 * scale->anchor().y);
}

void KTPScaleAction::fillNativeAction(ZanfoAction& action) const {
    KTPAction::fillNativeAction(action);
    auto* scale = dynamic_cast<ZanfoScaleAction*>(&action);
    if (!scale) return;
    scale->setFromScale(from_);
    scale->setToScale(to_);
    scale->setEnabledAnchor(scaleAnchorEnable_);
    scale->setAnchorBaseScale(anchorBaseScale_);
    // Undoes the conversion in updateWithNativeAction: (-0.5, -0.5) gives back (0.25, 0.75), and
    // the default (0, 0) becomes the public centre (0.5, 0.5). This runs even when the anchor is
    // disabled.
    scale->setAnchor({(anchorX_ + 1.0) / 2.0, (1.0 - anchorY_) / 2.0});
}

std::shared_ptr<ZanfoAction> KTPScaleAction::toNativeAction() const {
    auto action = std::make_shared<ZanfoScaleAction>();
    fillNativeAction(*action);
    return action;
}

}  // namespace zanfo
