#pragma once
// AudioSourceController: the settings of one audio source that may change while it records.
// Each setter stores a value only when it differs from the stored one and then sets its modify
// bit: volume 1, denoise weight 2, effect 4, fade in 8, fade out 16, far-end source id 32,
// voice-processing unit 64. The recorder reads the values and clears the bits it used.
// Thread contract: setters and getters may run on different threads; values are kept under a
// mutex (getters answer copies), the mask is atomic (ModifyFlags).

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/model/Optional.h"
#include "engine/model/media_source/MediaControllerBase.h"
#include "engine/model/media_source/ModifyFlags.h"
#include "engine/model/media_source/protocol/IAudioInfo.h"
#include "engine/tools/AudioEffect.h"
#include "engine/tools/AudioFade.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo::media_source {

class AudioSourceController : public MediaControllerBase, public ModifyFlags {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSourceController)

    static constexpr uint64_t kVolumeBit = 1;
    static constexpr uint64_t kDenoiseBit = 2;
    static constexpr uint64_t kEffectBit = 4;
    static constexpr uint64_t kFadeInBit = 8;
    static constexpr uint64_t kFadeOutBit = 16;
    static constexpr uint64_t kAECFarSourceBit = 32;
    static constexpr uint64_t kUsingVPIOBit = 64;

    explicit AudioSourceController(std::shared_ptr<protocol::IAudioInfo> info);
    virtual void* RTTI_Cast(uint64_t clsId);

    std::shared_ptr<protocol::IAudioInfo> getAudioInfo() const { return info_; }
    float getVolume() const;
    Optional<float> getDenoiseWeight() const;
    Optional<AudioEffect> getEffect() const;
    Optional<AudioFade> getFadeIn() const;
    Optional<AudioFade> getFadeOut() const;
    Optional<uint64_t> getAECFarSourceId() const;
    bool getUsingVPIO() const;

    void setVolume(float volume);
    void setDenoiseWeight(const Optional<float>& weight);
    void setEffect(const Optional<AudioEffect>& effect);
    void setFadeIn(const Optional<AudioFade>& fade);
    void setFadeOut(const Optional<AudioFade>& fade);
    void setAECFarSourceId(const Optional<uint64_t>& id);
    void setUsingVPIO(bool on);

  private:
    template <class T>
    void store(T AudioSourceController::*field, const T& value, uint64_t bit);

    const std::shared_ptr<protocol::IAudioInfo> info_;
    mutable platform::Mutex mutex_;
    float volume_ GUARDED_BY(mutex_) = 1.0f;
    Optional<float> denoiseWeight_ GUARDED_BY(mutex_);
    Optional<AudioEffect> effect_ GUARDED_BY(mutex_);
    Optional<AudioFade> fadeIn_ GUARDED_BY(mutex_);
    Optional<AudioFade> fadeOut_ GUARDED_BY(mutex_);
    Optional<uint64_t> aecFarSourceId_ GUARDED_BY(mutex_);
    bool usingVPIO_ GUARDED_BY(mutex_) = false;
};

}  // namespace zerivo::nerbo::media_source
