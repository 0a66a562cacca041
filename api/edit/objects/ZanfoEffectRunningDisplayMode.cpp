/*
 * Restores a display mode effect from a dictionary and describes the same four values as a
 * property table. The keys appear in both places, so a renamed or added property has to be changed
 * in each.
 */
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"

#include "api/edit/objects/ZanfoRestoreValue.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectRunningDisplayMode> ZanfoEffectRunningDisplayMode::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto effect = std::make_shared<ZanfoEffectRunningDisplayMode>();
    // The new object's own value goes in with each key, so the defaults stay in the class
    // declaration and are not repeated here.
    effect->streamStartTime_ =
        ZanfoRestoreFloat(stored, "streamStartTime", effect->streamStartTime_);
    effect->streamEndTime_ = ZanfoRestoreFloat(stored, "streamEndTime", effect->streamEndTime_);
    effect->mode_ = ZanfoRestoreLong(stored, "mode", effect->mode_);
    effect->targetStreamId_ = ZanfoRestoreInt(stored, "targetStreamId", effect->targetStreamId_);
    return effect;
}

std::shared_ptr<ZanfoEffectRunningDisplayMode> ZanfoEffectRunningDisplayMode::initWithDictionary(
    const KTPDictionary* dictionary) {
    return initWithRestore(dictionary);
}

const ZanfoJSONPropertyTable& ZanfoEffectRunningDisplayMode::PropertyTable() {
    using C = ZanfoEffectRunningDisplayMode;
    // Built once, on the first call, and then shared by reference. It points to the table of
    // ZanfoEffect, which links the inherited properties to these.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("streamStartTime", &C::streamStartTime, &C::setStreamStartTime),
         MakeJSONProperty("streamEndTime", &C::streamEndTime, &C::setStreamEndTime),
         MakeJSONProperty("mode", &C::mode, &C::setMode),
         MakeJSONProperty("targetStreamId", &C::targetStreamId, &C::setTargetStreamId)}};
    return kTable;
}

}  // namespace zanfo
