/*
 * Carries timeline actions between saved dictionaries, the fields of KTPAction and the public
 * ZanfoAction. The fields and the dictionary store where an action ends, while the public action
 * stores how long it lasts, so updateWithNativeAction and fillNativeAction convert in opposite
 * directions and have to change together. nativeAction() builds the public object on first use and
 * keeps it. KTPRawAction works on a whole dictionary instead of separate fields and writes it back
 * as a copy.
 */
#include "api/project/KTPAction.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kActionTag = "KTPAction";
constexpr std::string_view kActionTypeKey = "Type";

}  // namespace

std::vector<std::shared_ptr<KTPAction>> KTPAction::actionsWithArray(const KTPArray* array,
                                                                    ZanfoSize outputSize) {
    std::vector<std::shared_ptr<KTPAction>> actions;
    if (!array) return actions;
    for (const KTPValue& element : array->items()) {
        std::shared_ptr<KTPDictionary> dictionary = element.dictionary();
        if (!dictionary) {
            UMB_LOGW(kActionTag, "action list element is no object; skipped");
            continue;
        }
        // Elements that give no action are dropped, as are those that are no objects, so positions
        // in the result can differ from those in the array while the order stays.
        if (std::shared_ptr<KTPAction> action = loadActionOrRaw(dictionary, outputSize, 1))
            actions.push_back(std::move(action));
    }
    return actions;
}

std::shared_ptr<KTPArray> KTPAction::saveActions(
    const std::vector<std::shared_ptr<KTPAction>>& actions) {
    auto array = std::make_shared<KTPArray>();
    for (const std::shared_ptr<KTPAction>& action : actions) {
        // Null entries are left out and not saved as empty elements.
        if (action) array->pemrik_addObject(KTPValue(action->saveToDictionary()));
    }
    return array;
}

std::shared_ptr<KTPDictionary> KTPAction::saveToDictionary() const {
    auto dictionary = std::make_shared<KTPDictionary>();
    // The type is written under the key that KTPRawAction::type() reads. actionId_ isn't among the
    // saved keys, so the dictionary can't restore it.
    dictionary->pemrik_setObject(KTPValue(type()), kActionTypeKey);
    dictionary->pemrik_setFloat(p_timelineIn_, "TimelineIn");
    dictionary->pemrik_setFloat(p_timelineOut_, "TimelineOut");
    dictionary->pemrik_setFloat(p_timelineInOffset_, "TimelineInOffset");
    dictionary->pemrik_setInt(static_cast<int32_t>(scope_), "Scope");
    // A new dictionary goes in, so the saved tree and this action don't share one object that
    // either could change.
    if (partParam_)
        dictionary->pemrik_setObject(KTPValue(std::make_shared<KTPDictionary>(*partParam_)),
                                     "PartParam");
    dictionary->pemrik_setInt(p_fillBefore_, "FillBefore");
    dictionary->pemrik_setInt(p_fillAfter_, "FillAfter");
    dictionary->pemrik_setInt(repeatCount_, "RepeatCount");
    dictionary->pemrik_setInt(static_cast<int32_t>(p_repeatMode_), "RepeatMode");
    dictionary->pemrik_setInt(static_cast<int32_t>(actionInterpolator_), "InterpolatorType");
    // Here and for SourceId an unset value leaves the key out, which keeps it distinct from a
    // value that is set but empty.
    if (animationConfig_)
        dictionary->pemrik_setObject(KTPValue(*animationConfig_), "AnimationConfig");
    if (sourceId_) dictionary->pemrik_setObject(KTPValue(*sourceId_), "SourceId");
    return dictionary;
}

void KTPAction::loadFromDictionary(const KTPDictionary* dictionary) {
    // Stands in for a null pointer too, so the reads below need no check. Each field is assigned,
    // so nothing from an earlier load survives a missing key.
    const KTPDictionary& read = KTPDictionary::OrNothing(dictionary);
    p_timelineIn_ = read.pemrik_floatValueForKey("TimelineIn");
    p_timelineOut_ = read.pemrik_floatValueForKey("TimelineOut");
    p_timelineInOffset_ = read.pemrik_floatValueForKey("TimelineInOffset");
    scope_ = read.pemrik_intValueForKey("Scope");
    std::shared_ptr<KTPDictionary> partParam = read.pemrik_dictionaryValueForKey("PartParam");
    partParam_ = partParam ? std::make_shared<KTPDictionary>(*partParam) : nullptr;
    p_fillBefore_ = read.pemrik_intValueForKey("FillBefore");
    p_fillAfter_ = read.pemrik_intValueForKey("FillAfter");
    repeatCount_ = read.pemrik_intValueForKey("RepeatCount");
    p_repeatMode_ = read.pemrik_intValueForKey("RepeatMode");
    actionInterpolator_ = read.pemrik_intValueForKey("InterpolatorType");
    animationConfig_ = read.pemrik_stringValueForKey("AnimationConfig");
    sourceId_ = read.pemrik_stringValueForKey("SourceId");
}

void KTPAction::updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) {
    // Stored before the null check: a null drops the kept object but leaves the other fields, and
    // the next nativeAction() builds a new one from them.
    nativeAction_ = action;
    if (!action) {
        UMB_LOGW(kActionTag, "no public action to take");
        return;
    }
    actionId_ = action->actionID();
    p_timelineIn_ = action->p_startTime();
    // Any negative duration is stored as an end of -1. Otherwise the end is start plus duration, 2
    // and 3 giving 5. With a negative start the duration itself is stored, so -1 and 3 give 3.
    if (action->p_duration() < 0.0f) {
        p_timelineOut_ = -1.0;
    } else if (action->p_startTime() >= 0.0f) {
        p_timelineOut_ = action->p_startTime() + action->p_duration();  // single precision
    } else {
        p_timelineOut_ = action->p_duration();
    }
    p_timelineInOffset_ = action->p_startOffset();
    scope_ = action->scope();
    p_fillBefore_ = action->p_fillBefore();
    p_fillAfter_ = action->p_fillAfter();
    repeatCount_ = action->repeatCount();
    p_repeatMode_ = action->p_repeatMode();
    actionInterpolator_ = action->actionInterpolator();
    animationConfig_ = action->animationConfig();
    sourceId_ = action->sourceId();
    partParam_ = action->partParam() ? action->partParam()->toDictionary() : nullptr;
}

void KTPAction::fillNativeAction(ZanfoAction& action) const {
    action.setActionID(actionId_);
    action.setP_startTime(static_cast<float>(p_timelineIn_));
    // Reverses the cases of updateWithNativeAction: 2 and 5 give a duration of 3, and a start of
    // -1 with an end of 3 gives 3. For a negative end the setter isn't called, so the action keeps
    // the duration it came with.
    if (p_timelineOut_ >= 0.0) {
        action.setP_duration(static_cast<float>(
            p_timelineIn_ >= 0.0 ? p_timelineOut_ - p_timelineIn_ : p_timelineOut_));
    }
    action.setP_startOffset(static_cast<float>(p_timelineInOffset_));
    action.setScope(scope_);
    action.setP_fillBefore(p_fillBefore_);
    action.setP_fillAfter(p_fillAfter_);
    action.setRepeatCount(repeatCount_);
    action.setP_repeatMode(p_repeatMode_);
    action.setActionInterpolator(actionInterpolator_);
    action.setAnimationConfig(animationConfig_);
    action.setSourceId(sourceId_);
    action.setPartParam(ZanfoActionPartParam::initWithDictionary(partParam_.get()));
}

const std::shared_ptr<ZanfoAction>& KTPAction::nativeAction() {
    // If toNativeAction() gives null, nothing is kept and the next call tries again. The returned
    // reference is to the member, so it follows a later updateWithNativeAction.
    if (!nativeAction_) nativeAction_ = toNativeAction();
    return nativeAction_;
}

void KTPAction::updateTargetId(int32_t targetId) {
    // Builds the public action if there is none yet. The id is set on that object alone, so a
    // replacement object doesn't take it over from here.
    if (const std::shared_ptr<ZanfoAction>& action = nativeAction()) action->setTargetID(targetId);
}

KTPRawAction::KTPRawAction(std::shared_ptr<KTPDictionary> dictionary)
    : dictionary_(dictionary ? std::move(dictionary) : std::make_shared<KTPDictionary>()) {}

std::string KTPRawAction::type() const {
    // A dictionary without a type string answers an empty one.
    return dictionary_->pemrik_stringValueForKey(kActionTypeKey).value_or(std::string());
}

std::shared_ptr<KTPDictionary> KTPRawAction::saveToDictionary() const {
    return std::make_shared<KTPDictionary>(*dictionary_);
}

void KTPRawAction::loadFromDictionary(const KTPDictionary* dictionary) {
    // A null argument empties the action instead of leaving the former content in place.
    dictionary_ = std::make_shared<KTPDictionary>(dictionary ? *dictionary : KTPDictionary());
}

}  // namespace zanfo
