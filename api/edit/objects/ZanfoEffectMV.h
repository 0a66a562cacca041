#pragma once
// An MV template package (path, read by the engine) played on the timeline from startTime for
// duration seconds, with its own music: the engine's stream id of that music (audioEffectVid),
// a switch (disableAudio non-zero: off), mix and noise-suppression weights, voice effects and
// fades.
//
// A new MV lasts kEndOfTimeline with mix weight 100 and has no voice-effect list (audioEffects
// answers nothing until one is set or restored).
//
// toDictionary writes "startTime", "duration" (floats), "audioEffectVid", "disableAudio",
// "audioMixWeight", "audioDenoiseWeight" (integers), "denoise" (boolean), then "path", "icon",
// "name" ("" when empty), "audioEffects" ([] when none) and "fadeIn"/"fadeOut" when set; no id.
// initWithDictionary restores generically: an object without an id (vid 0) holding the class
// defaults, which a missing member or one of the wrong kind keeps; the matching members; path
// moved into the current container (ZanfoContainerPath.h), icon and name as stored; one voice
// effect per object of "audioEffects" (an empty list when absent; other elements skipped with a
// log line), and the fades present.
//
// Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/edit/objects/ZanfoEffect.h"

namespace zanfo {

class ZanfoEffectMV : public ZanfoEffect {
  public:
    using AudioEffectList = std::vector<std::shared_ptr<ZanfoAudioEffect>>;
    static constexpr float kEndOfTimeline = 9223372013568.0f;

    ZanfoEffectMV() = default;
    // No id drawn; the class defaults hold.
    explicit ZanfoEffectMV(Plain plain) : ZanfoEffect(plain) {}

    static std::shared_ptr<ZanfoEffectMV> initWithDictionary(const KTPDictionary* dictionary);

    float startTime() const { return startTime_; }
    void setStartTime(float value) { startTime_ = value; }
    float duration() const { return duration_; }
    void setDuration(float value) { duration_ = value; }
    int32_t audioEffectVid() const { return audioEffectVid_; }
    void setAudioEffectVid(int32_t value) { audioEffectVid_ = value; }
    int32_t disableAudio() const { return disableAudio_; }
    void setDisableAudio(int32_t value) { disableAudio_ = value; }
    int32_t audioMixWeight() const { return audioMixWeight_; }
    void setAudioMixWeight(int32_t value) { audioMixWeight_ = value; }
    int32_t audioDenoiseWeight() const { return audioDenoiseWeight_; }
    void setAudioDenoiseWeight(int32_t value) { audioDenoiseWeight_ = value; }
    bool denoise() const { return denoise_; }
    void setDenoise(bool value) { denoise_ = value; }

    // Nothing until a list is set or restored.
    std::optional<AudioEffectList>& audioEffects() { return audioEffects_; }
    const std::optional<AudioEffectList>& audioEffects() const { return audioEffects_; }
    void setAudioEffects(std::optional<AudioEffectList> value) { audioEffects_ = std::move(value); }
    const std::shared_ptr<ZanfoAudioFade>& fadeIn() const { return fadeIn_; }
    void setFadeIn(std::shared_ptr<ZanfoAudioFade> value) { fadeIn_ = std::move(value); }
    const std::shared_ptr<ZanfoAudioFade>& fadeOut() const { return fadeOut_; }
    void setFadeOut(std::shared_ptr<ZanfoAudioFade> value) { fadeOut_ = std::move(value); }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    bool customInit(const KTPDictionary* dictionary) override;
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    float startTime_ = 0.0f;
    float duration_ = kEndOfTimeline;
    int32_t audioEffectVid_ = 0;
    int32_t disableAudio_ = 0;
    int32_t audioMixWeight_ = 100;
    int32_t audioDenoiseWeight_ = 0;
    bool denoise_ = false;
    std::optional<AudioEffectList> audioEffects_;
    std::shared_ptr<ZanfoAudioFade> fadeIn_;
    std::shared_ptr<ZanfoAudioFade> fadeOut_;
};

}  // namespace zanfo
