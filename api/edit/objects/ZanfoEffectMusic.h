#pragma once
// Added music: a range of an audio file placed on the timeline, with its mix weight, noise
// suppression, voice effects and fades. startTime and duration select the range of the file,
// streamStartTime and streamDuration place it on the timeline (seconds).
//
// A new music has duration 360000, both stream values unset (-1), mix weight 100 and an empty
// effect list. Unset, streamStartTime answers 0 and streamDuration answers duration.
//
// toDictionary writes the properties the object's own class declares (the music's: its times,
// weights and denoise flag, the stream values as answered), then "path", "icon", "name" ("" when
// empty), "audioEffects" (an array, [] when none) and "fadeIn"/"fadeOut" when set. No id is
// written. initWithDictionary restores generically: an object without an id (vid 0) holding the
// class defaults, which a missing member or one of the wrong kind keeps; the members of matching
// properties; path and icon moved into the current container (ZanfoContainerPath.h) and name from
// their keys; one voice effect per object of "audioEffects" (other elements skipped) and the fades
// present.
//
// Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/edit/objects/ZanfoEffect.h"

namespace zanfo {

class ZanfoEffectMusic : public ZanfoEffect {
  public:
    ZanfoEffectMusic() = default;
    // No id drawn; the class defaults hold.
    explicit ZanfoEffectMusic(Plain plain) : ZanfoEffect(plain) {}

    static std::shared_ptr<ZanfoEffectMusic> initWithDictionary(const KTPDictionary* dictionary) {
        return Restore<ZanfoEffectMusic>(dictionary);
    }

    double startTime() const { return startTime_; }
    void setStartTime(double value) { startTime_ = value; }
    double duration() const { return duration_; }
    void setDuration(double value) { duration_ = value; }
    double streamStartTime() const { return streamStartTime_ < 0 ? 0.0 : streamStartTime_; }
    void setStreamStartTime(double value) { streamStartTime_ = value; }
    double streamDuration() const { return streamDuration_ < 0 ? duration_ : streamDuration_; }
    void setStreamDuration(double value) { streamDuration_ = value; }
    int32_t audioMixWeight() const { return audioMixWeight_; }
    void setAudioMixWeight(int32_t value) { audioMixWeight_ = value; }
    int32_t audioDenoiseWeight() const { return audioDenoiseWeight_; }
    void setAudioDenoiseWeight(int32_t value) { audioDenoiseWeight_ = value; }
    bool denoise() const { return denoise_; }
    void setDenoise(bool value) { denoise_ = value; }

    std::vector<std::shared_ptr<ZanfoAudioEffect>>& audioEffects() { return audioEffects_; }
    const std::vector<std::shared_ptr<ZanfoAudioEffect>>& audioEffects() const {
        return audioEffects_;
    }
    void setAudioEffects(std::vector<std::shared_ptr<ZanfoAudioEffect>> value) {
        audioEffects_ = std::move(value);
    }
    const std::shared_ptr<ZanfoAudioFade>& fadeIn() const { return fadeIn_; }
    void setFadeIn(std::shared_ptr<ZanfoAudioFade> value) { fadeIn_ = std::move(value); }
    const std::shared_ptr<ZanfoAudioFade>& fadeOut() const { return fadeOut_; }
    void setFadeOut(std::shared_ptr<ZanfoAudioFade> value) { fadeOut_ = std::move(value); }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    template <typename T>
    static std::shared_ptr<T> Restore(const KTPDictionary* dictionary) {
        auto effect = std::make_shared<T>(Plain{});
        return effect->applyDictionary(dictionary) ? effect : nullptr;
    }

    bool customInit(const KTPDictionary* dictionary) override;
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    double startTime_ = 0.0;
    double duration_ = 360000.0;
    double streamStartTime_ = -1.0;
    double streamDuration_ = -1.0;
    int32_t audioMixWeight_ = 100;
    int32_t audioDenoiseWeight_ = 0;
    bool denoise_ = false;
    std::vector<std::shared_ptr<ZanfoAudioEffect>> audioEffects_;
    std::shared_ptr<ZanfoAudioFade> fadeIn_;
    std::shared_ptr<ZanfoAudioFade> fadeOut_;
};

}  // namespace zanfo
