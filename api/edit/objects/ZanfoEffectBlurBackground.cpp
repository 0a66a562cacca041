/*
 * Restores a background blur from its stored dictionary and lists its fields in a property table
 * chained to the base effect's table. Both factories run the same code, which starts from a
 * default-constructed object and overwrites its fields one by one.
 */
#include "api/edit/objects/ZanfoEffectBlurBackground.h"

#include "api/edit/objects/ZanfoRestoreValue.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectBlurBackground> ZanfoEffectBlurBackground::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto effect = std::make_shared<ZanfoEffectBlurBackground>();
    // Passing the field itself as the fallback keeps the defaults in one place, the member
    // initialisers.
    effect->streamStartTime_ =
        ZanfoRestoreFloat(stored, "streamStartTime", effect->streamStartTime_);
    effect->streamEndTime_ = ZanfoRestoreFloat(stored, "streamEndTime", effect->streamEndTime_);
    effect->targetStreamId_ = ZanfoRestoreInt(stored, "targetStreamId", effect->targetStreamId_);
    effect->blurRadius_ = ZanfoRestoreFloat(stored, "blurRadius", effect->blurRadius_);
    return effect;
}

std::shared_ptr<ZanfoEffectBlurBackground> ZanfoEffectBlurBackground::initWithDictionary(
    const KTPDictionary* dictionary) {
    return initWithRestore(dictionary);
}

const ZanfoJSONPropertyTable& ZanfoEffectBlurBackground::PropertyTable() {
    using C = ZanfoEffectBlurBackground;
    // Built on the first call and shared by later ones. This list and the reads in initWithRestore
    // are separate, so a new stored field needs an entry in both.
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("streamStartTime", &C::streamStartTime, &C::setStreamStartTime),
         MakeJSONProperty("streamEndTime", &C::streamEndTime, &C::setStreamEndTime),
         MakeJSONProperty("targetStreamId", &C::targetStreamId, &C::setTargetStreamId),
         MakeJSONProperty("blurRadius", &C::blurRadius, &C::setBlurRadius)}};
    return kTable;
}

}  // namespace zanfo
