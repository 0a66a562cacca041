/*
 * Records what the application wants from an extra audio source and which of those wishes changed.
 * Adjustable settings go through assignFlagged, which raises a modify flag on a real change; the
 * fields that describe the source itself raise none and are locked by the audio id instead.
 */
#include "engine/recorder/RecorderAudioSourceModel.h"

#include <utility>

namespace zerivo::nerbo {

void* RecorderAudioSourceModel::RTTI_DynamicCast(uint64_t classId) {
    return classId == RecorderAudioSourceModel::RTTI_GetClsId() ? this : nullptr;
}

// Any id locks the format and stretch setters, 0 included; getAudioId also answers 0 when there is
// none, so hasAudioId is the test to use.
void RecorderAudioSourceModel::setAudioId(int32_t id) {
    mAudioId = Optional<int32_t>(id);
}

void RecorderAudioSourceModel::setModifyFlag(uint64_t mask, bool on) {
    if (on) {
        mModifyFlags |= mask;
    } else {
        // Clears only the bits in the mask: flags 0x3 with mask 0x2 become 0x1.
        mModifyFlags &= ~mask;
    }
}

void RecorderAudioSourceModel::setState(State state) {
    assignFlagged(&mState, state, kModifyState);
}

void RecorderAudioSourceModel::setMixWeight(float weight) {
    // Setters raise flags but do not lower them: on a new model 1.0 raises nothing, 0.5 raises
    // 0x2, and going back to 1.0 leaves 0x2 set.
    assignFlagged(&mMixWeight, weight, kModifyMixWeight);
}

void RecorderAudioSourceModel::setNeedRender(bool on) {
    assignFlagged(&mNeedRender, on, kModifyNeedRender);
}

void RecorderAudioSourceModel::setNeedMix(bool on) {
    assignFlagged(&mNeedMix, on, kModifyNeedMix);
}

void RecorderAudioSourceModel::setUsingVoiceProcessingIO(bool on) {
    assignFlagged(&mUsingVoiceProcessingIO, on, kModifyVoiceProcessingIO);
}

void RecorderAudioSourceModel::setDenoiseWeight(const Optional<float>& weight) {
    // Taking a present weight away also raises the flag, so a reader of the flag must still check
    // presence.
    assignFlagged(&mDenoiseWeight, weight, kModifyDenoiseWeight);
}

void RecorderAudioSourceModel::setEffect(const Optional<AudioEffect>& effect) {
    assignFlagged(&mEffect, effect, kModifyEffect);
}

RecorderAudioBufferSource::RecorderAudioBufferSource() : RecorderAudioSourceModel(false) {}

RecorderAudioBufferSource::RecorderAudioBufferSource(int32_t channel, int32_t sampleRate,
                                                     int32_t format)
    : RecorderAudioSourceModel(false),
      mChannel(channel),
      mSampleRate(sampleRate),
      mFormat(format) {}

void* RecorderAudioBufferSource::RTTI_DynamicCast(uint64_t classId) {
    // Each class answers for its own id, so the void pointer comes from a pointer of exactly the
    // type that RecorderAudioSourceCast turns it back into; other ids go up to the base.
    if (classId == RecorderAudioBufferSource::RTTI_GetClsId()) return this;
    return RecorderAudioSourceModel::RTTI_DynamicCast(classId);
}

bool RecorderAudioBufferSource::isValid() const {
    return mChannel >= 1 && mSampleRate >= 1 && mFormat != -1;
}

bool RecorderAudioBufferSource::setChannel(int32_t channel) {
    // Refused even when the value is the same. A stored change raises no modify flag, so hasModify
    // does not show it.
    if (hasAudioId()) return false;
    mChannel = channel;
    return true;
}

bool RecorderAudioBufferSource::setSampleRate(int32_t sampleRate) {
    if (hasAudioId()) return false;
    mSampleRate = sampleRate;
    return true;
}

bool RecorderAudioBufferSource::setFormat(int32_t format) {
    if (hasAudioId()) return false;
    mFormat = format;
    return true;
}

RecorderAudioFileSource::RecorderAudioFileSource(std::string filePath, int64_t startTime,
                                                 int64_t duration, bool fixedTempo)
    : RecorderAudioSourceModel(fixedTempo),
      mFilePath(std::move(filePath)),
      mStartTime(startTime),
      mDuration(duration) {}

void* RecorderAudioFileSource::RTTI_DynamicCast(uint64_t classId) {
    if (classId == RecorderAudioFileSource::RTTI_GetClsId()) return this;
    return RecorderAudioSourceModel::RTTI_DynamicCast(classId);
}

bool RecorderAudioFileSource::isValid() const {
    // Looks at the path alone; start time and duration are stored unchecked.
    return !mFilePath.empty();
}

bool RecorderAudioFileSource::setStartTime(int64_t startTime) {
    if (hasAudioId()) return false;
    mStartTime = startTime;
    return true;
}

bool RecorderAudioFileSource::setDuration(int64_t duration) {
    if (hasAudioId()) return false;
    mDuration = duration;
    return true;
}

void RecorderAudioFileSource::setFadeIn(const Optional<AudioFade>& fade) {
    assignFlagged(&mFadeIn, fade, kModifyFadeIn);
}

void RecorderAudioFileSource::setFadeOut(const Optional<AudioFade>& fade) {
    assignFlagged(&mFadeOut, fade, kModifyFadeOut);
}

}  // namespace zerivo::nerbo
