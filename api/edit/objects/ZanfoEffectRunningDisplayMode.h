#pragma once
// A change of one main-track stream's display mode over a stretch of that stream's own time
// (seconds). A new one holds 0 in every field.
//
// Its dictionary holds exactly "streamStartTime", "streamEndTime" (floats), "mode" and
// "targetStreamId" (integers). initWithRestore and initWithDictionary both make a new effect (a new
// id) and read the four keys; numbers may be given as strings; a missing key or one of the wrong
// kind gives 0, the default.
//
// Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoEffect.h"

namespace zanfo {

class ZanfoEffectRunningDisplayMode : public ZanfoEffect {
  public:
    ZanfoEffectRunningDisplayMode() = default;

    static std::shared_ptr<ZanfoEffectRunningDisplayMode> initWithRestore(
        const KTPDictionary* dictionary);
    static std::shared_ptr<ZanfoEffectRunningDisplayMode> initWithDictionary(
        const KTPDictionary* dictionary);

    float streamStartTime() const { return streamStartTime_; }
    void setStreamStartTime(float value) { streamStartTime_ = value; }
    float streamEndTime() const { return streamEndTime_; }
    void setStreamEndTime(float value) { streamEndTime_ = value; }
    int64_t mode() const { return mode_; }
    void setMode(int64_t value) { mode_ = value; }
    int32_t targetStreamId() const { return targetStreamId_; }
    void setTargetStreamId(int32_t value) { targetStreamId_ = value; }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  private:
    float streamStartTime_ = 0.0f;
    float streamEndTime_ = 0.0f;
    int64_t mode_ = 0;
    int32_t targetStreamId_ = 0;
};

}  // namespace zanfo
