#include "api/edit/objects/ZanfoEffectFilter.h"

namespace zanfo {
namespace {

KTPValue FilterStringOrNull(const std::optional<std::string>& value) {
    return value ? KTPValue(*value) : KTPValue();
}

}  // namespace

void ZanfoEffectFilter::readTimes(const KTPDictionary& stored) {
    startTime_ = static_cast<float>(stored.pemrik_floatValueForKey("startTime"));
    endTime_ = static_cast<float>(stored.pemrik_floatValueForKey("endTime"));
    streamStartTime_ = static_cast<float>(stored.pemrik_floatValueForKey("streamStartTime"));
    streamEndTime_ = static_cast<float>(stored.pemrik_floatValueForKey("streamEndTime"));
}

std::shared_ptr<ZanfoEffectFilter> ZanfoEffectFilter::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto filter = std::make_shared<ZanfoEffectFilter>();
    filter->setPath(stored.pemrik_stringValueForKey("uri"));
    filter->paramString_ = stored.pemrik_stringValueForKey("paramString");
    filter->readTimes(stored);
    return filter;
}

std::shared_ptr<ZanfoEffectFilter> ZanfoEffectFilter::initWithDictionary(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto filter = std::make_shared<ZanfoEffectFilter>();
    filter->setPath(stored.pemrik_stringValueForKey("uri"));
    filter->readTimes(stored);
    return filter;
}

std::shared_ptr<KTPDictionary> ZanfoEffectFilter::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    dictionary->set("uri", FilterStringOrNull(path()));
    dictionary->set("paramString", FilterStringOrNull(paramString_));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoEffectFilter::PropertyTable() {
    using C = ZanfoEffectFilter;
    static const ZanfoJSONPropertyTable kTable{
        &ZanfoEffect::PropertyTable(),
        {MakeJSONProperty("startTime", &C::startTime, &C::setStartTime),
         MakeJSONProperty("endTime", &C::endTime, &C::setEndTime),
         MakeJSONProperty("streamStartTime", &C::streamStartTime, &C::setStreamStartTime),
         MakeJSONProperty("streamEndTime", &C::streamEndTime, &C::setStreamEndTime),
         MakeJSONProperty("paramString", &C::paramString, &C::setParamString)}};
    return kTable;
}

}  // namespace zanfo
