#pragma once
// A blurred copy of one main-track stream drawn as the background behind it, over a stretch of
// that stream's own time (seconds). A new one has blurRadius 15.
//
// Its dictionary holds exactly "streamStartTime", "streamEndTime", "blurRadius" (floats) and
// "targetStreamId" (integer). initWithRestore and initWithDictionary both make a new effect (a new
// id) and read the four keys; a missing key or one of the wrong kind keeps the default (radius 15).
//
// Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoEffect.h"

namespace zanfo {

class ZanfoEffectBlurBackground : public ZanfoEffect {
  public:
    ZanfoEffectBlurBackground() = default;

    static std::shared_ptr<ZanfoEffectBlurBackground> initWithRestore(
        const KTPDictionary* dictionary);
    static std::shared_ptr<ZanfoEffectBlurBackground> initWithDictionary(
        const KTPDictionary* dictionary);

    float streamStartTime() const { return streamStartTime_; }
    void setStreamStartTime(float value) { streamStartTime_ = value; }
    float streamEndTime() const { return streamEndTime_; }
    void setStreamEndTime(float value) { streamEndTime_ = value; }
    int32_t targetStreamId() const { return targetStreamId_; }
    void setTargetStreamId(int32_t value) { targetStreamId_ = value; }
    float blurRadius() const { return blurRadius_; }
    void setBlurRadius(float value) { blurRadius_ = value; }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  private:
    float streamStartTime_ = 0.0f;
    float streamEndTime_ = 0.0f;
    int32_t targetStreamId_ = 0;
    float blurRadius_ = 15.0f;
};

}  // namespace zanfo
