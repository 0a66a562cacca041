/*
 * Keeps the adjustable settings of an audio source under one mutex and marks changes in a bit
 * mask. Setters go through one template that compares, stores and then raises the setting's bit,
 * so a reader can poll the mask and fetch just what changed. Getters lock for the length of one
 * copy, so values read by separate calls may come from different moments.
 */
#include "engine/model/media_source/AudioSourceController.h"

#include "platform/MutexLock.h"

namespace zerivo::nerbo::media_source {

AudioSourceController::AudioSourceController(std::shared_ptr<protocol::IAudioInfo> info)
    : info_(std::move(info)) {}

// The result is an untyped pointer, so the base case converts explicitly: with two base classes, a
// base part's address may differ from that of the whole object. Ids other than these two give
// null.
void* AudioSourceController::RTTI_Cast(uint64_t clsId) {
    if (clsId == AudioSourceController::RTTI_GetClsId()) return this;
    if (clsId == MediaControllerBase::RTTI_GetClsId())
        return static_cast<MediaControllerBase*>(this);
    return nullptr;
}

// Setting an equal value raises no bit: setVolume(1.0f) on a new controller returns early, since
// the volume starts at 1. A NaN never equals itself, so storing one counts as a change each time.
template <class T>
void AudioSourceController::store(T AudioSourceController::*field, const T& value, uint64_t bit) {
    {
        platform::MutexLock lock(mutex_);
        if (this->*field == value) return;
        this->*field = value;
    }
    // The bit is raised after the value is stored; the other way round, a reader could see the
    // bit, fetch the old value and clear the bit, losing the change.
    setModifyFlag(bit, true);
}

float AudioSourceController::getVolume() const {
    platform::MutexLock lock(mutex_);
    return volume_;
}
Optional<float> AudioSourceController::getDenoiseWeight() const {
    platform::MutexLock lock(mutex_);
    return denoiseWeight_;
}
Optional<AudioEffect> AudioSourceController::getEffect() const {
    platform::MutexLock lock(mutex_);
    return effect_;
}
Optional<AudioFade> AudioSourceController::getFadeIn() const {
    platform::MutexLock lock(mutex_);
    return fadeIn_;
}
Optional<AudioFade> AudioSourceController::getFadeOut() const {
    platform::MutexLock lock(mutex_);
    return fadeOut_;
}
Optional<uint64_t> AudioSourceController::getAECFarSourceId() const {
    platform::MutexLock lock(mutex_);
    return aecFarSourceId_;
}
bool AudioSourceController::getUsingVPIO() const {
    platform::MutexLock lock(mutex_);
    return usingVPIO_;
}

void AudioSourceController::setVolume(float volume) {
    store(&AudioSourceController::volume_, volume, kVolumeBit);
}
void AudioSourceController::setDenoiseWeight(const Optional<float>& weight) {
    store(&AudioSourceController::denoiseWeight_, weight, kDenoiseBit);
}
void AudioSourceController::setEffect(const Optional<AudioEffect>& effect) {
    store(&AudioSourceController::effect_, effect, kEffectBit);
}
void AudioSourceController::setFadeIn(const Optional<AudioFade>& fade) {
    store(&AudioSourceController::fadeIn_, fade, kFadeInBit);
}
void AudioSourceController::setFadeOut(const Optional<AudioFade>& fade) {
    store(&AudioSourceController::fadeOut_, fade, kFadeOutBit);
}
void AudioSourceController::setAECFarSourceId(const Optional<uint64_t>& id) {
    store(&AudioSourceController::aecFarSourceId_, id, kAECFarSourceBit);
}
void AudioSourceController::setUsingVPIO(bool on) {
    store(&AudioSourceController::usingVPIO_, on, kUsingVPIOBit);
}

}  // namespace zerivo::nerbo::media_source
