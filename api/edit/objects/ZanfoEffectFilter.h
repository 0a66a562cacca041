#pragma once
// An animated shader filter read from a resource folder (path) over a span of the timeline. The
// application sets startTime/endTime; the editor applies it over streamStartTime..streamEndTime
// (seconds). A new one starts at 0 and ends at kEndOfTimeline on both pairs. paramString is the
// package's parameter values as the parameter JSON (ZanfoEffectConfig.h), held as given.
//
// effectConfig reads the package (path + "/config.json") on first use with paramString applied
// (ZanfoEffectConfig::initWithPackage) and keeps it: later changes of path or paramString do not
// reload it; with no path or no readable file it answers none and tries again next time.
// getFliterParamString sets paramString to the configuration's parameter JSON and answers it
// (none without a configuration or parameters). Given `packages`, a filter that holds no
// configuration yet takes the one kept for its path and paramString, or keeps the one it reads
// there: the same configuration and answer, the package read once for many filters. A taken
// configuration is copied on the first call of effectConfig, so it is the filter's own.
//
// Its dictionary holds exactly "uri" (path, null when none), "startTime", "endTime",
// "streamStartTime", "streamEndTime" (floats) and "paramString" (null when none); no id.
// Both restores make a new filter (a new id) and read the four times (a missing key or one of the
// wrong kind keeps the default: 0 for the starts, kEndOfTimeline for the ends) and "paramString"
// when a string. initWithRestore takes "uri" moved into the current container
// (ZanfoContainerPath.h), initWithDictionary takes it as stored.
//
// Not thread-safe: one thread at a time per object.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoEffect.h"
#include "api/edit/objects/ZanfoEffectConfig.h"

namespace zanfo {

class ZanfoEffectConfigCache;

class ZanfoEffectFilter : public ZanfoEffect {
  public:
    // The single-precision value nearest to the largest 64-bit microsecond count in seconds.
    static constexpr float kEndOfTimeline = 9223372013568.0f;

    ZanfoEffectFilter() = default;

    static std::shared_ptr<ZanfoEffectFilter> initWithRestore(const KTPDictionary* dictionary);
    static std::shared_ptr<ZanfoEffectFilter> initWithDictionary(const KTPDictionary* dictionary);

    float startTime() const { return startTime_; }
    void setStartTime(float value) { startTime_ = value; }
    float endTime() const { return endTime_; }
    void setEndTime(float value) { endTime_ = value; }
    float streamStartTime() const { return streamStartTime_; }
    void setStreamStartTime(float value) { streamStartTime_ = value; }
    float streamEndTime() const { return streamEndTime_; }
    void setStreamEndTime(float value) { streamEndTime_ = value; }
    std::optional<std::string> paramString() const { return paramString_; }
    void setParamString(std::optional<std::string> value) { paramString_ = std::move(value); }

    std::shared_ptr<ZanfoEffectConfig> effectConfig();
    void setEffectConfig(std::shared_ptr<ZanfoEffectConfig> config) {
        effectConfig_ = std::move(config);
        keptConfig_.reset();
    }
    std::optional<std::string> getFliterParamString();
    std::optional<std::string> getFliterParamString(ZanfoEffectConfigCache& packages);

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    // The four times and the parameter string.
    void readTimes(const KTPDictionary& stored);

    float startTime_ = 0.0f;
    float endTime_ = kEndOfTimeline;
    float streamStartTime_ = 0.0f;
    float streamEndTime_ = kEndOfTimeline;
    std::optional<std::string> paramString_;
    std::shared_ptr<ZanfoEffectConfig> effectConfig_;
    // Taken from a ZanfoEffectConfigCache, shared and never changed; effectConfig copies it.
    std::shared_ptr<const ZanfoEffectConfig> keptConfig_;
};

}  // namespace zanfo
