#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectRunningDisplayMode> ZanfoEffectRunningDisplayMode::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto effect = std::make_shared<ZanfoEffectRunningDisplayMode>();
    effect->streamStartTime_ =
        static_cast<float>(stored.pemrik_floatValueForKey("streamStartTime"));
    effect->streamEndTime_ = static_cast<float>(stored.pemrik_floatValueForKey("streamEndTime"));
    effect->mode_ = stored.pemrik_longLongValueForKey("mode");
    effect->targetStreamId_ = stored.pemrik_intValueForKey("targetStreamId");
    return effect;
}

std::shared_ptr<ZanfoEffectRunningDisplayMode> ZanfoEffectRunningDisplayMode::initWithDictionary(
    const KTPDictionary* dictionary) {
    return initWithRestore(dictionary);
}

const ZanfoJSONPropertyTable& ZanfoEffectRunningDisplayMode::PropertyTable() {
    using C = ZanfoEffectRunningDisplayMode;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("streamStartTime", &C::streamStartTime, &C::setStreamStartTime),
         MakeJSONProperty("streamEndTime", &C::streamEndTime, &C::setStreamEndTime),
         MakeJSONProperty("mode", &C::mode, &C::setMode),
         MakeJSONProperty("targetStreamId", &C::targetStreamId, &C::setTargetStreamId)}};
    return kTable;
}

}  // namespace zanfo
