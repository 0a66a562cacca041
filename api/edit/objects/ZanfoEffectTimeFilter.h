#pragma once
// A time effect over a stretch of the timeline: a speed change (type 0, param the rate), a repeat
// (type 1, param's integer part the count) or a reverse (type 2, param ignored). Times are seconds;
// an end not after the start means the whole stream to the editor. A new one has param 1.0.
//
// Its dictionary holds "startTime", "endTime", "param" (floats), "type" (integer) and
// "originDuration" (boolean; older readers skip it). initWithRestore and initWithDictionary both
// make a new effect (a new id) and read the five keys; numbers may be strings, a missing key or
// one of the wrong kind keeps the default (param 1.0, originDuration false).
// Values are not checked: the editor refuses a type it does not know.
//
// Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoEffect.h"

namespace zanfo {

class ZanfoEffectTimeFilter : public ZanfoEffect {
  public:
    static constexpr int64_t kTypeRate = 0;
    static constexpr int64_t kTypeRepeat = 1;
    static constexpr int64_t kTypeInvert = 2;

    ZanfoEffectTimeFilter() = default;

    static std::shared_ptr<ZanfoEffectTimeFilter> initWithRestore(const KTPDictionary* dictionary);
    static std::shared_ptr<ZanfoEffectTimeFilter> initWithDictionary(
        const KTPDictionary* dictionary);

    int64_t type() const { return type_; }
    void setType(int64_t value) { type_ = value; }
    float param() const { return param_; }
    void setParam(float value) { param_ = value; }
    float startTime() const { return startTime_; }
    void setStartTime(float value) { startTime_ = value; }
    float endTime() const { return endTime_; }
    void setEndTime(float value) { endTime_ = value; }
    bool originDuration() const { return originDuration_; }
    void setOriginDuration(bool value) { originDuration_ = value; }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  private:
    int64_t type_ = kTypeRate;
    float param_ = 1.0f;
    float startTime_ = 0.0f;
    float endTime_ = 0.0f;
    bool originDuration_ = false;
};

}  // namespace zanfo
