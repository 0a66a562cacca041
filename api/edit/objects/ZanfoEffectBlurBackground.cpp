#include "api/edit/objects/ZanfoEffectBlurBackground.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectBlurBackground> ZanfoEffectBlurBackground::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto effect = std::make_shared<ZanfoEffectBlurBackground>();
    effect->streamStartTime_ =
        static_cast<float>(stored.pemrik_floatValueForKey("streamStartTime"));
    effect->streamEndTime_ = static_cast<float>(stored.pemrik_floatValueForKey("streamEndTime"));
    effect->targetStreamId_ = stored.pemrik_intValueForKey("targetStreamId");
    effect->blurRadius_ = static_cast<float>(stored.pemrik_floatValueForKey("blurRadius"));
    return effect;
}

std::shared_ptr<ZanfoEffectBlurBackground> ZanfoEffectBlurBackground::initWithDictionary(
    const KTPDictionary* dictionary) {
    return initWithRestore(dictionary);
}

const ZanfoJSONPropertyTable& ZanfoEffectBlurBackground::PropertyTable() {
    using C = ZanfoEffectBlurBackground;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("streamStartTime", &C::streamStartTime, &C::setStreamStartTime),
         MakeJSONProperty("streamEndTime", &C::streamEndTime, &C::setStreamEndTime),
         MakeJSONProperty("targetStreamId", &C::targetStreamId, &C::setTargetStreamId),
         MakeJSONProperty("blurRadius", &C::blurRadius, &C::setBlurRadius)}};
    return kTable;
}

}  // namespace zanfo
