/*
 * Restores, stores and lazily configures a filter. The configuration has three sources, tried in
 * this order: the filter's own, a shared one taken from a cache and the package on disk.
 * paramString_ is both an input, applied when the package is read, and an output, replaced by the
 * configuration's parameter JSON. The cached route therefore has to note its input before asking
 * for the JSON.
 */
#include "api/edit/objects/ZanfoEffectFilter.h"

#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/edit/objects/ZanfoEffectConfigCache.h"
#include "api/edit/objects/ZanfoRestoreValue.h"

namespace zanfo {
namespace {

KTPValue FilterStringOrNull(const std::optional<std::string>& value) {
    return value ? KTPValue(*value) : KTPValue();
}

}  // namespace

void ZanfoEffectFilter::readTimes(const KTPDictionary& stored) {
    // The current member value is passed as the fallback, so a key that cannot be read leaves the
    // time as it was. paramString_ has no such fallback and is replaced outright.
    startTime_ = ZanfoRestoreFloat(stored, "startTime", startTime_);
    endTime_ = ZanfoRestoreFloat(stored, "endTime", endTime_);
    streamStartTime_ = ZanfoRestoreFloat(stored, "streamStartTime", streamStartTime_);
    streamEndTime_ = ZanfoRestoreFloat(stored, "streamEndTime", streamEndTime_);
    paramString_ = stored.pemrik_stringValueForKey("paramString");
}

std::shared_ptr<ZanfoEffectFilter> ZanfoEffectFilter::initWithRestore(
    const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    auto filter = std::make_shared<ZanfoEffectFilter>();
    filter->setPath(ZanfoCurrentContainerPath(stored.pemrik_stringValueForKey("uri")));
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

std::shared_ptr<ZanfoEffectConfig> ZanfoEffectFilter::effectConfig() {
    // Copy on first use: the kept configuration is shared with the cache and possibly other
    // filters, while the caller gets one it may change. Dropping keptConfig_ afterwards leaves a
    // single source.
    if (!effectConfig_ && keptConfig_) {
        effectConfig_ = keptConfig_->copy();
        keptConfig_.reset();
    }
    if (!effectConfig_) effectConfig_ = ZanfoEffectConfig::initWithPackage(path(), paramString_);
    return effectConfig_;
}

std::optional<std::string> ZanfoEffectFilter::getFliterParamString() {
    const std::shared_ptr<ZanfoEffectConfig> config = effectConfig();
    // Without a configuration this clears paramString_, so the string set before is gone after the
    // call.
    paramString_ = config ? config->getParamsJsonString() : std::nullopt;
    return paramString_;
}

std::optional<std::string> ZanfoEffectFilter::getFliterParamString(
    ZanfoEffectConfigCache& packages) {
    const std::optional<std::string>& folder = path();
    // A filter that already holds a configuration must answer from it, not from the cache, since
    // the two may differ. If it holds just a kept one, this route makes the filter's own copy.
    if (effectConfig_ || keptConfig_ || !folder || folder->empty()) return getFliterParamString();
    if (const ZanfoEffectConfigCache::Entry* kept = packages.find(*folder, paramString_)) {
        keptConfig_ = kept->config;
        paramString_ = kept->paramsJson;
        return paramString_;
    }
    // The cache key is the string as given, and the next call overwrites paramString_. Keyed by
    // the result instead, a second filter with the same folder and no parameters would not find
    // the entry.
    const std::optional<std::string> given = paramString_;
    getFliterParamString();
    // When the read failed the pointer is null and nothing is kept, so the next filter tries the
    // package again.
    packages.keep(*folder, given, effectConfig_.get(), paramString_);
    return paramString_;
}

std::shared_ptr<KTPDictionary> ZanfoEffectFilter::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    // "uri" is not in the property table, so it has to be added here.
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
