/*
 * Carries one optional parameter string along with the filter track, by letting the base method do
 * its work and then adding the string, except on load, where the string comes first.
 */
#include "api/project/KTPEffectAnimationFilterTrack.h"

namespace zanfo {

void KTPEffectAnimationFilterTrack::updateWithEffectFilter(
    const std::shared_ptr<ZanfoEffectFilter>& filter) {
    KTPEffectFilterTrack::updateWithEffectFilter(filter);
    if (filter) paramString_ = filter->paramString();
}

std::shared_ptr<ZanfoEffectFilter> KTPEffectAnimationFilterTrack::toNativeEffectFilter() const {
    std::shared_ptr<ZanfoEffectFilter> filter = KTPEffectFilterTrack::toNativeEffectFilter();
    // The base method makes its filter with make_shared, so the result needs no null test.
    filter->setParamString(paramString_);
    return filter;
}

std::shared_ptr<KTPDictionary> KTPEffectAnimationFilterTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffectFilterTrack::saveToDictionary();
    if (paramString_) dictionary->pemrik_setObject(KTPValue(*paramString_), "ParamString");
    return dictionary;
}

void KTPEffectAnimationFilterTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    // The base load ends with a call to the virtual toNativeEffectFilter, which lands in this
    // class and copies paramString_. Read after it, the string would be missing from that filter.
    paramString_ = KTPDictionary::OrNothing(dictionary).pemrik_stringValueForKey("ParamString");
    KTPEffectFilterTrack::loadFromDictionary(dictionary);
}

}  // namespace zanfo
