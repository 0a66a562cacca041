#pragma once
// The effect track "mv": an MV package folder (source, kind 4, made on first read) playing over
// timelineIn..timelineOut (seconds) with its own audio, mirroring a ZanfoEffectMV.
//
// Saved as "Type", "Source", "TimelineIn", "TimelineOut" (single precision), "AudioStreamId",
// "MixWeight", "DenoiseWeight" (32-bit integers), "Mute" (boolean) and "Effects" (the voice effect
// and fades as clip effects, always written). Loading reads "Effects" element by element: an
// element that is not an object is skipped with a warning, an effect of unknown tag is kept raw
// and written back unchanged.
//
// updateWithEffectMV keeps the caller's object itself, takes its effectVid as trackId, its path,
// its span (timelineOut = startTime + duration in single precision), audio settings, and rebuilds
// the effects: one KTPAudioEffect per voice effect, then a fade-in and a fade-out when set.
// toNativeEffectMV builds a new object (duration = timelineOut - timelineIn) whose voice-effect
// list holds the public objects of the track's voice effects; nativeEffectMV (and editorEffect)
// answers the held object, building it on first read.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPEffectTrack.h"
#include "api/project/KTPSource.h"

namespace zanfo {

class KTPEffectMVTrack final : public KTPEffectTrack {
  public:
    static constexpr std::string_view kType = "mv";

    // The track of the public object; nothing (logged) for no object.
    static std::shared_ptr<KTPEffectMVTrack> initWithEffctMV(
        const std::shared_ptr<ZanfoEffectMV>& mv);

    std::string type() const override { return std::string(kType); }
    std::string description() const override;

    // Made on first read with kind KTPSource::kTypeMV.
    const std::shared_ptr<KTPSource>& source() const;
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    double timelineIn() const { return timelineIn_; }
    void setTimelineIn(double value) { timelineIn_ = value; }
    double timelineOut() const { return timelineOut_; }
    void setTimelineOut(double value) { timelineOut_ = value; }
    int32_t audioStreamId() const { return audioStreamId_; }
    void setAudioStreamId(int32_t value) { audioStreamId_ = value; }
    bool mute() const { return mute_; }
    void setMute(bool value) { mute_ = value; }
    int32_t mixWeight() const { return mixWeight_; }
    void setMixWeight(int32_t value) { mixWeight_ = value; }
    int32_t denoiseWeight() const { return denoiseWeight_; }
    void setDenoiseWeight(int32_t value) { denoiseWeight_ = value; }

    std::vector<std::shared_ptr<KTPEffect>>& internalEffects() { return internalEffects_; }
    void setInternalEffects(std::vector<std::shared_ptr<KTPEffect>> effects) {
        internalEffects_ = std::move(effects);
    }
    const std::vector<std::shared_ptr<KTPEffect>>& effects() const { return internalEffects_; }
    // The first voice effect; the first fade-in; the first fade-out (nothing when none).
    std::shared_ptr<KTPAudioEffect> audioEffect() const;
    std::shared_ptr<KTPAudioFadeEffect> fadeInEffect() const;
    std::shared_ptr<KTPAudioFadeEffect> fadeOutEffect() const;

    const std::shared_ptr<ZanfoEffectMV>& nativeEffectMV();
    void setNativeEffectMV(std::shared_ptr<ZanfoEffectMV> mv) { nativeEffectMV_ = std::move(mv); }
    std::shared_ptr<ZanfoEffectMV> editorEffect() { return nativeEffectMV(); }

    // Keeps the object and copies its fields; no object is refused with a warning.
    void updateWithEffectMV(const std::shared_ptr<ZanfoEffectMV>& mv);
    std::shared_ptr<ZanfoEffectMV> toNativeEffectMV() const;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

  private:
    mutable std::shared_ptr<KTPSource> source_;
    double timelineIn_ = 0.0;
    double timelineOut_ = 0.0;
    int32_t audioStreamId_ = 0;
    bool mute_ = false;
    int32_t mixWeight_ = 0;
    int32_t denoiseWeight_ = 0;
    std::vector<std::shared_ptr<KTPEffect>> internalEffects_;
    std::shared_ptr<ZanfoEffectMV> nativeEffectMV_;
};

}  // namespace zanfo
