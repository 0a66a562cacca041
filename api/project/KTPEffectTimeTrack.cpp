#include "api/project/KTPEffectTimeTrack.h"

#include <cstdio>

#include "engine/core/log/UmbLog.h"

namespace zanfo {

std::shared_ptr<KTPEffectTimeTrack> KTPEffectTimeTrack::initWithTimeFilter(
    const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    if (!filter) {
        UMB_LOGW("KTPEffectTimeTrack", "initWithTimeFilter: no filter");
        return nullptr;
    }
    auto track = std::make_shared<KTPEffectTimeTrack>();
    track->updateWithTimeFilter(filter);
    return track;
}

uint64_t KTPEffectTimeTrack::TimeTypeFromPublicType(int64_t type) {
    if (type == ZanfoEffectTimeFilter::kTypeInvert) return kTimeTypeReverse;
    if (type == ZanfoEffectTimeFilter::kTypeRepeat) return kTimeTypeRepeat;
    return kTimeTypeSpeed;
}

int64_t KTPEffectTimeTrack::PublicTypeFromTimeType(uint64_t timeType) {
    if (timeType == kTimeTypeRepeat) return ZanfoEffectTimeFilter::kTypeRepeat;
    if (timeType == kTimeTypeReverse) return ZanfoEffectTimeFilter::kTypeInvert;
    return ZanfoEffectTimeFilter::kTypeRate;
}

std::string KTPEffectTimeTrack::description() const {
    char text[96];
    std::snprintf(text, sizeof(text), "EffectTimeTrack{T=%llu,TP=%f}",
                  static_cast<unsigned long long>(timeType_), static_cast<double>(timeParam_));
    return text;
}

void KTPEffectTimeTrack::updateWithTimeFilter(
    const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    if (!filter) {
        UMB_LOGW("KTPEffectTimeTrack", "updateWithTimeFilter: no filter");
        return;
    }
    updateTrackId(filter->effectVid());
    nativeTimeFilter_ = filter;
    timeType_ = TimeTypeFromPublicType(filter->type());
    timeParam_ = filter->param();
    timelineIn_ = filter->startTime();
    timelineOut_ = filter->endTime();
    needOriginDuration_ = filter->originDuration();
}

std::shared_ptr<ZanfoEffectTimeFilter> KTPEffectTimeTrack::toNativeEffectFilter() const {
    auto filter = std::make_shared<ZanfoEffectTimeFilter>();
    filter->setEffectVid(trackId());
    filter->setType(PublicTypeFromTimeType(timeType_));
    filter->setParam(timeParam_);
    filter->setStartTime(static_cast<float>(timelineIn_));
    filter->setEndTime(static_cast<float>(timelineOut_));
    filter->setOriginDuration(needOriginDuration_);
    return filter;
}

std::shared_ptr<ZanfoEffectTimeFilter> KTPEffectTimeTrack::editorEffect() {
    if (!nativeTimeFilter_) nativeTimeFilter_ = toNativeEffectFilter();
    return nativeTimeFilter_;
}

std::shared_ptr<KTPDictionary> KTPEffectTimeTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPEffectTrack::saveToDictionary();
    dictionary->pemrik_setInt(static_cast<int32_t>(timeType_), "EffectType");
    dictionary->pemrik_setFloat(timeParam_, "TimeParam");
    dictionary->pemrik_setFloat(timelineIn_, "TimelineIn");
    dictionary->pemrik_setFloat(timelineOut_, "TimelineOut");
    dictionary->pemrik_setBool(needOriginDuration_, "NeedOriginDuration");
    return dictionary;
}

void KTPEffectTimeTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPEffectTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    // A negative stored value keeps its 32 bits through the next save.
    timeType_ =
        static_cast<uint64_t>(static_cast<int64_t>(stored.pemrik_intValueForKey("EffectType")));
    timeParam_ = static_cast<float>(stored.pemrik_floatValueForKey("TimeParam"));
    timelineIn_ = stored.pemrik_floatValueForKey("TimelineIn");
    timelineOut_ = stored.pemrik_floatValueForKey("TimelineOut");
    needOriginDuration_ = stored.pemrik_boolValueForKey("NeedOriginDuration");
    nativeTimeFilter_ = toNativeEffectFilter();
}

}  // namespace zanfo
