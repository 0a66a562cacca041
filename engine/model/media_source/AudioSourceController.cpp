#include "engine/model/media_source/AudioSourceController.h"

namespace zerivo::nerbo::media_source {

AudioSourceController::AudioSourceController(std::shared_ptr<protocol::IAudioInfo> info)
    : info_(std::move(info)) {}

void* AudioSourceController::RTTI_Cast(uint64_t clsId) {
    if (clsId == AudioSourceController::RTTI_GetClsId()) return this;
    if (clsId == MediaControllerBase::RTTI_GetClsId())
        return static_cast<MediaControllerBase*>(this);
    return nullptr;
}

template <class T>
void AudioSourceController::store(T& field, const T& value, uint64_t bit) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (field == value) return;
        field = value;
    }
    setModifyFlag(bit, true);
}

float AudioSourceController::getVolume() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
}
Optional<float> AudioSourceController::getDenoiseWeight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return denoiseWeight_;
}
Optional<AudioEffect> AudioSourceController::getEffect() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return effect_;
}
Optional<AudioFade> AudioSourceController::getFadeIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fadeIn_;
}
Optional<AudioFade> AudioSourceController::getFadeOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fadeOut_;
}
Optional<uint64_t> AudioSourceController::getAECFarSourceId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return aecFarSourceId_;
}
bool AudioSourceController::getUsingVPIO() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return usingVPIO_;
}

void AudioSourceController::setVolume(float volume) {
    store(volume_, volume, kVolumeBit);
}
void AudioSourceController::setDenoiseWeight(const Optional<float>& weight) {
    store(denoiseWeight_, weight, kDenoiseBit);
}
void AudioSourceController::setEffect(const Optional<AudioEffect>& effect) {
    store(effect_, effect, kEffectBit);
}
void AudioSourceController::setFadeIn(const Optional<AudioFade>& fade) {
    store(fadeIn_, fade, kFadeInBit);
}
void AudioSourceController::setFadeOut(const Optional<AudioFade>& fade) {
    store(fadeOut_, fade, kFadeOutBit);
}
void AudioSourceController::setAECFarSourceId(const Optional<uint64_t>& id) {
    store(aecFarSourceId_, id, kAECFarSourceBit);
}
void AudioSourceController::setUsingVPIO(bool on) {
    store(usingVPIO_, on, kUsingVPIOBit);
}

}  // namespace zerivo::nerbo::media_source
