/*
 * Carries a move between three forms: dictionary entries, float fields in normalised coordinates,
 * and a ZanfoMoveAction in pixels. Loading or updating fills the fields together with outputSize_;
 * from(), to() and fillNativeAction turn the fields back into pixels with that size. A size must
 * therefore be in place before pixels are asked for, and changing it moves the pixel positions
 * while the normalised ones stay.
 */
#include "api/project/KTPTranslateAction.h"

#include <cmath>

#include "api/edit/objects/ZanfoMoveAction.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kTranslateTag = "KTPTranslateAction";

// value / side; 0 where that is no finite number (a side of 0 included).
double TranslateFraction(double value, double side) {
    const double fraction = value / side;
    return std::isfinite(fraction) ? fraction : 0.0;
}

// A pixel position, top-left origin and y downwards, in centre-origin normalised coordinates.
ZanfoPoint TranslateNormalised(ZanfoPoint point, ZanfoSize size) {
    // On 1920x1080 the point (480, 270) gives the fractions 0.25 and 0.25, hence (-0.5, 0.5). A
    // side of 0 gives the fraction 0, hence x -1 or y 1.
    return {2.0 * TranslateFraction(point.x, size.width) - 1.0,
            1.0 - 2.0 * TranslateFraction(point.y, size.height)};
}

// The inverse of TranslateNormalised: (-0.5, 0.5) on 1920x1080 gives 0.25 * 1920 = 480 and 0.25 *
// 1080 = 270.
ZanfoPoint TranslatePixels(float x, float y, ZanfoSize size) {
    return {(x + 1.0) / 2.0 * size.width, (1.0 - y) / 2.0 * size.height};
}

}  // namespace

ZanfoPoint KTPTranslateAction::from() const {
    return TranslatePixels(fromX_, fromY_, outputSize_);
}

ZanfoPoint KTPTranslateAction::to() const {
    return TranslatePixels(toX_, toY_, outputSize_);
}

std::shared_ptr<KTPDictionary> KTPTranslateAction::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPAction::saveToDictionary();
    dictionary->pemrik_setFloat(fromX_, "FromX");
    dictionary->pemrik_setFloat(fromY_, "FromY");
    dictionary->pemrik_setFloat(toX_, "ToX");
    dictionary->pemrik_setFloat(toY_, "ToY");
    // Narrowed to 32 bits, so a translateType beyond that range does not survive a save.
    dictionary->pemrik_setInt(static_cast<int32_t>(translateType_), "TranslateType");
    return dictionary;
}

void KTPTranslateAction::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPAction::loadFromDictionary(dictionary);
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    fromX_ = static_cast<float>(read.pemrik_floatValueForKey("FromX"));
    fromY_ = static_cast<float>(read.pemrik_floatValueForKey("FromY"));
    toX_ = static_cast<float>(read.pemrik_floatValueForKey("ToX"));
    toY_ = static_cast<float>(read.pemrik_floatValueForKey("ToY"));
    translateType_ = read.pemrik_intValueForKey("TranslateType");
    outputSize_ = {read.pemrik_floatValueForKey("OutputWidth"),
                   read.pemrik_floatValueForKey("OutputHeight")};
}

void KTPTranslateAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    KTPAction::updateWithNativeAction(action);
    const auto* move = dynamic_cast<const ZanfoMoveAction*>(action.get());
    // Null or another kind of action ends here: the base part has been updated, the move's own
    // fields stay.
    if (!move) return;
    outputSize_ = move->displaySize();
    // The negated comparisons catch NaN as well; the update goes on after the log.
    if (!(outputSize_.width > 0.0) || !(outputSize_.height > 0.0)) {
        UMB_LOGE(kTranslateTag, "非法displaySize: %gx%g", outputSize_.width, outputSize_.height);
    }
    const ZanfoPoint from = TranslateNormalised(move->fromePoint(), outputSize_);
    const ZanfoPoint to = TranslateNormalised(move->toPoint(), outputSize_);
    fromX_ = static_cast<float>(from.x);
    fromY_ = static_cast<float>(from.y);
    toX_ = static_cast<float>(to.x);
    toY_ = static_cast<float>(to.y);
    translateType_ = move->translateType();
}

void KTPTranslateAction::fillNativeAction(ZanfoAction& action) const {
    KTPAction::fillNativeAction(action);
    auto* move = dynamic_cast<ZanfoMoveAction*>(&action);
    if (!move) return;
    move->setDisplaySize(outputSize_);
    // Computed from the outputSize_ just handed over as displaySize, so with positive sides
    // reading the action back yields the same fields up to rounding.
    move->setFromePoint(from());
    move->setToPoint(to());
    move->setTranslateType(translateType_);
}

std::shared_ptr<ZanfoAction> KTPTranslateAction::toNativeAction() const {
    auto action = std::make_shared<ZanfoMoveAction>();
    fillNativeAction(*action);
    return action;
}

}  // namespace zanfo
