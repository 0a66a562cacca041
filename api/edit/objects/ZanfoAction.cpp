/*
 * Holds the base behaviour shared by the animation kinds: copying, the dictionary form and the
 * reflective property table. Writing goes from customToDictionary to the virtual actionDictionary,
 * where a kind starts from kindDictionary and adds its own keys. Restoring runs the other way,
 * with restoreTiming reading back the common keys that kindDictionary wrote. The stored p_ fields
 * are the single state behind both sets of accessors.
 */
#include "api/edit/objects/ZanfoAction.h"

namespace zanfo {

// A null source or one that is no ZanfoAction fails the cast and leaves this action unchanged. The
// raw p_ fields are copied, so -1 stays "not set" in the copy.
void ZanfoAction::cloneFrom(const ZanfoJSONModel* source) {
    const auto* action = dynamic_cast<const ZanfoAction*>(source);
    if (!action) return;
    p_startTime_ = action->p_startTime_;
    p_duration_ = action->p_duration_;
    scope_ = action->scope_;
    p_startOffset_ = action->p_startOffset_;
    actionInterpolator_ = action->actionInterpolator_;
    p_fillAfter_ = action->p_fillAfter_;
    p_fillBefore_ = action->p_fillBefore_;
    p_repeatMode_ = action->p_repeatMode_;
    repeatCount_ = action->repeatCount_;
    // Only the pointer is copied: both actions then share one part parameter object, and changing
    // it through one shows in the other. Use its copy() where they must differ.
    partParam_ = action->partParam_;
}

// Writes the stored p_ values, so an unset startOffset, fillBefore, fillAfter or repeatMode goes
// out as -1.
std::shared_ptr<KTPDictionary> ZanfoAction::actionDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    dictionary->set("type", KTPValue(""));
    dictionary->set("targetID", KTPValue::Int(targetID_));
    dictionary->set("startTime", KTPValue::Float(p_startTime_));
    dictionary->set("duration", KTPValue::Float(p_duration_));
    dictionary->set("scope", KTPValue::Int(scope_));
    dictionary->set("startOffset", KTPValue::Float(p_startOffset_));
    dictionary->set("actionInterpolator", KTPValue::Int(actionInterpolator_));
    dictionary->set("fillAfter", KTPValue::Int(p_fillAfter_));
    dictionary->set("fillBefore", KTPValue::Int(p_fillBefore_));
    dictionary->set("repeatMode", KTPValue::Int(p_repeatMode_));
    dictionary->set("repeatCount", KTPValue::Int(repeatCount_));
    dictionary->set("partParam", KTPValue(partParam_ ? partParam_->toDictionary()
                                                     : std::make_shared<KTPDictionary>()));
    return dictionary;
}

std::shared_ptr<KTPDictionary> ZanfoAction::kindDictionary(const char* type) const {
    // The qualified name bypasses virtual dispatch. A plain call would reach the kind's override,
    // which calls kindDictionary again, and recurse without end.
    std::shared_ptr<KTPDictionary> dictionary = ZanfoAction::actionDictionary();
    dictionary->set("type", KTPValue(type));
    dictionary->set("targetID", KTPValue::Int(targetID_));
    dictionary->set("isStream", KTPValue::Bool(isStream_));
    // Replaces the raw value from the base with the read side: a start time stored as -1 was first
    // written as -1 and now becomes 0. After a restore it is therefore 0 and no longer "not set".
    // The duration behaves the same way.
    dictionary->set("startTime", KTPValue::Float(startTime()));
    dictionary->set("duration", KTPValue::Float(duration()));
    return dictionary;
}

// Touches four fields only; scope, repetition, fill and easing keep the values the action already
// has, even though the base writes their keys.
void ZanfoAction::restoreTiming(const KTPDictionary& dictionary) {
    targetID_ = dictionary.pemrik_intValueForKey("targetID");
    isStream_ = dictionary.pemrik_boolValueForKey("isStream");
    setStartTime(static_cast<float>(dictionary.pemrik_floatValueForKey("startTime")));
    setDuration(static_cast<float>(dictionary.pemrik_floatValueForKey("duration")));
}

std::shared_ptr<KTPDictionary> ZanfoAction::customToDictionary(
    std::shared_ptr<KTPDictionary>) const {
    // Drops the reflective dictionary passed in and builds a new one; the virtual call picks up
    // the keys of the actual kind.
    return actionDictionary();
}

bool ZanfoAction::customInit(const KTPDictionary* dictionary) {
    if (!dictionary) return true;
    // A missing key keeps the current part parameters, while a key whose value gives no dictionary
    // clears them.
    if (const KTPValue* param = dictionary->find("partParam")) {
        std::shared_ptr<KTPDictionary> read = param->dictionary();
        partParam_ = read ? ZanfoActionPartParam::initWithDictionary(read.get()) : nullptr;
    }
    return true;
}

// The p_ names and the plain names are separate entries over the same fields. partParam has no
// entry, so customInit has to read it. Derived tables keep the address of this one, which is why
// it must be a static that outlives them.
const ZanfoJSONPropertyTable& ZanfoAction::PropertyTable() {
    using C = ZanfoAction;
    static const ZanfoJSONPropertyTable kTable{
        nullptr,
        {MakeJSONProperty("p_startTime", &C::p_startTime, &C::setP_startTime),
         MakeJSONProperty("p_duration", &C::p_duration, &C::setP_duration),
         MakeJSONProperty("p_startOffset", &C::p_startOffset, &C::setP_startOffset),
         MakeJSONProperty("p_fillBefore", &C::p_fillBefore, &C::setP_fillBefore),
         MakeJSONProperty("p_fillAfter", &C::p_fillAfter, &C::setP_fillAfter),
         MakeJSONProperty("p_repeatMode", &C::p_repeatMode, &C::setP_repeatMode),
         MakeJSONProperty("repeatCount", &C::repeatCount, &C::setRepeatCount),
         MakeJSONProperty("actionInterpolator", &C::actionInterpolator, &C::setActionInterpolator),
         MakeJSONProperty("scope", &C::scope, &C::setScope),
         MakeJSONProperty("animationConfig", &C::animationConfig, &C::setAnimationConfig),
         MakeJSONProperty("sourceId", &C::sourceId, &C::setSourceId),
         MakeJSONProperty("targetID", &C::targetID, &C::setTargetID),
         MakeJSONProperty("isStream", &C::isStream, &C::setIsStream),
         MakeJSONProperty("actionID", &C::actionID, &C::setActionID),
         MakeJSONProperty("startTime", &C::startTime, &C::setStartTime),
         MakeJSONProperty("duration", &C::duration, &C::setDuration),
         MakeJSONProperty("startOffset", &C::startOffset, &C::setStartOffset),
         MakeJSONProperty("fillBefore", &C::fillBefore, &C::setFillBefore),
         MakeJSONProperty("fillAfter", &C::fillAfter, &C::setFillAfter),
         MakeJSONProperty("repeatMode", &C::repeatMode, &C::setRepeatMode)}};
    return kTable;
}

}  // namespace zanfo
