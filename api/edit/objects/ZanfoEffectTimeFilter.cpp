#include "api/edit/objects/ZanfoEffectTimeFilter.h"

namespace zanfo {

std::shared_ptr<ZanfoEffectTimeFilter> ZanfoEffectTimeFilter::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto effect = std::make_shared<ZanfoEffectTimeFilter>();
    effect->startTime_ = static_cast<float>(stored.pemrik_floatValueForKey("startTime"));
    effect->endTime_ = static_cast<float>(stored.pemrik_floatValueForKey("endTime"));
    effect->type_ = stored.pemrik_longLongValueForKey("type");
    effect->param_ = static_cast<float>(stored.pemrik_floatValueForKey("param"));
    return effect;
}

std::shared_ptr<ZanfoEffectTimeFilter> ZanfoEffectTimeFilter::initWithDictionary(
    const KTPDictionary* dictionary) {
    return initWithRestore(dictionary);
}

const ZanfoJSONPropertyTable& ZanfoEffectTimeFilter::PropertyTable() {
    using C = ZanfoEffectTimeFilter;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("startTime", &C::startTime, &C::setStartTime),
         MakeJSONProperty("endTime", &C::endTime, &C::setEndTime),
         MakeJSONProperty("type", &C::type, &C::setType),
         MakeJSONProperty("param", &C::param, &C::setParam)}};
    return kTable;
}

}  // namespace zanfo
