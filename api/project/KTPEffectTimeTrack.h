#pragma once
// The effect track "time_effect": a speed change, repeat or reverse over timelineIn..timelineOut
// (seconds), mirroring a ZanfoEffectTimeFilter.
//
// timeType is 1 speed change (timeParam the rate), 2 repeat (timeParam the count), 3 reverse; any
// other value, 0 included, gives the public type 0 (speed). From the public object, type 2 gives
// 3, type 1 gives 2 and any other type 1.
//
// Saved as "EffectType" (32-bit integer), "TimeParam", "TimelineIn", "TimelineOut" (single
// precision) and "NeedOriginDuration" (boolean), after "Type". updateWithTimeFilter keeps the
// caller's object itself and takes its effectVid as trackId; loading builds a new public object
// carrying the track's trackId; editorEffect answers the held object, building it on first read.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/project/KTPEffectTrack.h"

namespace zanfo {

class KTPEffectTimeTrack final : public KTPEffectTrack {
  public:
    static constexpr std::string_view kType = "time_effect";
    static constexpr uint64_t kTimeTypeSpeed = 1;
    static constexpr uint64_t kTimeTypeRepeat = 2;
    static constexpr uint64_t kTimeTypeReverse = 3;

    // The track of the public object; nothing (logged) for no object.
    static std::shared_ptr<KTPEffectTimeTrack> initWithTimeFilter(
        const std::shared_ptr<ZanfoEffectTimeFilter>& filter);

    static uint64_t TimeTypeFromPublicType(int64_t type);
    static int64_t PublicTypeFromTimeType(uint64_t timeType);

    std::string type() const override { return std::string(kType); }
    std::string description() const override;

    uint64_t timeType() const { return timeType_; }
    void setTimeType(uint64_t value) { timeType_ = value; }
    float timeParam() const { return timeParam_; }
    void setTimeParam(float value) { timeParam_ = value; }
    double timelineIn() const { return timelineIn_; }
    void setTimelineIn(double value) { timelineIn_ = value; }
    double timelineOut() const { return timelineOut_; }
    void setTimelineOut(double value) { timelineOut_ = value; }
    bool needOriginDuration() const { return needOriginDuration_; }
    void setNeedOriginDuration(bool value) { needOriginDuration_ = value; }
    const std::shared_ptr<ZanfoEffectTimeFilter>& nativeTimeFilter() const {
        return nativeTimeFilter_;
    }
    void setNativeTimeFilter(std::shared_ptr<ZanfoEffectTimeFilter> filter) {
        nativeTimeFilter_ = std::move(filter);
    }

    // Keeps the object and copies its fields; no object is refused with a warning.
    void updateWithTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    // A new public object from the stored fields, with trackId as its effectVid.
    std::shared_ptr<ZanfoEffectTimeFilter> toNativeEffectFilter() const;
    std::shared_ptr<ZanfoEffectTimeFilter> editorEffect();

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

  private:
    uint64_t timeType_ = 0;
    float timeParam_ = 0.0f;
    double timelineIn_ = 0.0;
    double timelineOut_ = 0.0;
    bool needOriginDuration_ = false;
    std::shared_ptr<ZanfoEffectTimeFilter> nativeTimeFilter_;
};

}  // namespace zanfo
