/*
 * Keeps a filter's resource path and time span in step between the stored dictionary, the track
 * and the public filter object. An update copies from the caller's filter, while a load reads the
 * fields and then builds a new filter from them.
 */
#include "api/project/KTPEffectFilterTrack.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

void KTPEffectFilterTrack::LogNoFilter() {
    UMB_LOGW("KTPEffectFilterTrack", "initWithEffectFilter: no filter");
}

const std::shared_ptr<KTPSource>& KTPEffectFilterTrack::source() const {
    // The member is mutable so that const readers such as saveToDictionary can create it. After
    // setSource with null, the next read makes a fresh source, so callers here use the result
    // untested.
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeResource);
    return source_;
}

std::string KTPEffectFilterTrack::describe(std::string_view name) const {
    const std::string path = source()->path().value_or(std::string());
    // The path "a/b/glow" gives "glow"; one without a slash is used whole, and one ending in a
    // slash gives an empty name.
    const size_t slash = path.rfind('/');
    return std::string(name) +
           "{S=" + (slash == std::string::npos ? path : path.substr(slash + 1)) + "}";
}

std::string KTPEffectFilterTrack::description() const {
    return describe("EffectFilterTrack");
}

void KTPEffectFilterTrack::updateWithEffectFilter(
    const std::shared_ptr<ZanfoEffectFilter>& filter) {
    if (!filter) {
        UMB_LOGW("KTPEffectFilterTrack", "updateWithEffectFilter: no filter");
        return;
    }
    updateTrackId(filter->effectVid());
    nativeEffectFilter_ = filter;
    source()->setPath(filter->path());
    // The span comes from the filter's stream times; its plain start and end times are not read,
    // though toNativeEffectFilter writes both pairs.
    timelineIn_ = filter->streamStartTime();
    timelineOut_ = filter->streamEndTime();
}

std::shared_ptr<ZanfoEffectFilter> KTPEffectFilterTrack::toNativeEffectFilter() const {
    auto filter = std::make_shared<ZanfoEffectFilter>();
    filter->setEffectVid(trackId());
    filter->setPath(source()->path());
    filter->setStartTime(static_cast<float>(timelineIn_));
    filter->setStreamStartTime(static_cast<float>(timelineIn_));
    filter->setEndTime(static_cast<float>(timelineOut_));
    filter->setStreamEndTime(static_cast<float>(timelineOut_));
    return filter;
}

std::shared_ptr<ZanfoEffectFilter> KTPEffectFilterTrack::editorEffect() {
    if (!nativeEffectFilter_) nativeEffectFilter_ = toNativeEffectFilter();
    // Answers through the virtual getter, so a kind that overrides nativeEffectFilter decides what
    // callers get.
    return nativeEffectFilter();
}

std::shared_ptr<KTPDictionary> KTPEffectFilterTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffectTrack::saveToDictionary();
    dictionary->pemrik_setObject(KTPValue(source()->saveToDictionary()), "Source");
    dictionary->pemrik_setFloat(timelineIn_, "TimelineIn");
    dictionary->pemrik_setFloat(timelineOut_, "TimelineOut");
    return dictionary;
}

void KTPEffectFilterTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffectTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    // The temporary pointer keeps the nested dictionary alive until the call returns; without a
    // "Source" the source loads from nothing.
    source()->loadFromDictionary(stored.pemrik_dictionaryValueForKey("Source").get());
    timelineIn_ = stored.pemrik_floatValueForKey("TimelineIn");
    timelineOut_ = stored.pemrik_floatValueForKey("TimelineOut");
    // Must stay last, because it copies the track id, path and span just read. It replaces a
    // filter held before the load, and being virtual it builds the filter of the derived kind.
    nativeEffectFilter_ = toNativeEffectFilter();
}

}  // namespace zanfo
