/*
 * Holds the audio format behind a mutex, with two ways to write it: single setters that are
 * refused once the info is bound, and a reset that is not.
 */
#include "engine/model/media_source/AudioSourceInfo.h"

#include "platform/MutexLock.h"

namespace zerivo::nerbo::media_source {

void* AudioSourceInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : IAudioInfo::RTTI_CastTo(clsId);
}

int32_t AudioSourceInfo::getChannel() const {
    platform::MutexLock lock(mutex_);
    return channels_;
}

int32_t AudioSourceInfo::getSampleRate() const {
    platform::MutexLock lock(mutex_);
    return sampleRate_;
}

SoundFormat AudioSourceInfo::getFormat() const {
    platform::MutexLock lock(mutex_);
    return format_;
}

// False means the info was bound and the old count stays; the value itself is not checked.
bool AudioSourceInfo::setChannel(int32_t channels) {
    if (isBound()) return false;
    platform::MutexLock lock(mutex_);
    channels_ = channels;
    return true;
}

bool AudioSourceInfo::setSampleRate(int32_t rate) {
    if (isBound()) return false;
    platform::MutexLock lock(mutex_);
    sampleRate_ = rate;
    return true;
}

bool AudioSourceInfo::setFormat(SoundFormat format) {
    if (isBound()) return false;
    platform::MutexLock lock(mutex_);
    format_ = format;
    return true;
}

// One lock spans the three writes, so no other setter's write falls between them. A reader calling
// the getters one by one locks each time and may still straddle a reset.
void AudioSourceInfo::reset(int32_t channels, int32_t rate, SoundFormat format) {
    platform::MutexLock lock(mutex_);
    channels_ = channels;
    sampleRate_ = rate;
    format_ = format;
}

}  // namespace zerivo::nerbo::media_source
