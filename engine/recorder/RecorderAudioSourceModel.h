#pragma once
// The application's description of one extra audio source of a multi-source recording: audio it
// pushes as buffers (RecorderAudioBufferSource, kind 0) or an audio file that plays into the
// recording (RecorderAudioFileSource, kind 1). The model keeps a 64-bit set of modify flags: a
// setter sets its flag only when the stored value really changes; the recorder applies the
// flagged fields and clears their flags. Once the recorder has given the model an audio id, the
// buffer format and the file stretch are fixed: their setters change nothing and answer false.
//
// Ownership: the application owns the model; the recorder borrows it for each call.
// Thread contract: no locks; the application and the recorder's queue take turns (a call hands
// the model over until it returns).

#include <cstdint>
#include <string>

#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/model/Optional.h"
#include "engine/tools/AudioEffect.h"
#include "engine/tools/AudioFade.h"

namespace zerivo::nerbo {

class RecorderAudioSourceModel {
  public:
    AVBASE_RTTI_CLASS_ID(RecorderAudioSourceModel)

    // Only "0 or not" reaches the recorder: 0 plays, any other value stops the source.
    enum State : int32_t {
        kStateRunning = 0,
        kStateStopped = 1,
    };

    static constexpr uint64_t kModifyState = 0x1;
    static constexpr uint64_t kModifyMixWeight = 0x2;
    static constexpr uint64_t kModifyDenoiseWeight = 0x4;
    static constexpr uint64_t kModifyNeedRender = 0x8;
    static constexpr uint64_t kModifyEffect = 0x10;
    static constexpr uint64_t kModifyNeedMix = 0x20;
    static constexpr uint64_t kModifyVoiceProcessingIO = 0x40;
    static constexpr uint64_t kModifyFadeIn = 0x200;
    static constexpr uint64_t kModifyFadeOut = 0x400;
    static constexpr uint64_t kModifyAll = ~uint64_t{0};

    static constexpr int32_t kTypeBuffer = 0;
    static constexpr int32_t kTypeFile = 1;

    // Answers this object for this class's id, null for any other.
    virtual void* RTTI_DynamicCast(uint64_t classId);
    virtual int32_t getType() const = 0;
    virtual bool isValid() const = 0;
    virtual ~RecorderAudioSourceModel() = default;

    // So that avbase::RTTI::DynamicPointerCast works on shared models too.
    void* RTTI_CastTo(uint64_t classId) { return RTTI_DynamicCast(classId); }

    void setAudioId(int32_t id);
    int32_t getAudioId() const { return mAudioId.present ? mAudioId.value : 0; }
    bool hasAudioId() const { return mAudioId.present; }

    bool hasModify() const { return mModifyFlags != 0; }
    // True when every bit of `mask` is set.
    bool hasModifyFlag(uint64_t mask) const { return (mModifyFlags & mask) == mask; }
    void setModifyFlag(uint64_t mask, bool on);
    void clearModifyFlag() { mModifyFlags = 0; }
    uint64_t getModifyFlags() const { return mModifyFlags; }

    bool isFixedTempo() const { return mFixedTempo; }

    void setState(State state);
    State getState() const { return mState; }
    // Any difference of the float values is a change (a NaN always is).
    void setMixWeight(float weight);
    float getMixWeight() const { return mMixWeight; }
    void setNeedRender(bool on);
    bool getNeedRender() const { return mNeedRender; }
    void setNeedMix(bool on);
    bool getNeedMix() const { return mNeedMix; }
    void setUsingVoiceProcessingIO(bool on);
    bool getUsingVoiceProcessingIO() const { return mUsingVoiceProcessingIO; }
    // An optional changes when its presence changes or both are present with different values.
    void setDenoiseWeight(const Optional<float>& weight);
    const Optional<float>& getDenoiseWeight() const { return mDenoiseWeight; }
    void setEffect(const Optional<AudioEffect>& effect);
    const Optional<AudioEffect>& getEffect() const { return mEffect; }

  protected:
    explicit RecorderAudioSourceModel(bool fixedTempo) : mFixedTempo(fixedTempo) {}
    RecorderAudioSourceModel(const RecorderAudioSourceModel&) = default;
    RecorderAudioSourceModel& operator=(const RecorderAudioSourceModel&) = default;

    // Sets `flag` when `value` differs from `*field`, then stores it.
    template <class T>
    void assignFlagged(T* field, const T& value, uint64_t flag) {
        if (!(*field == value)) setModifyFlag(flag, true);
        *field = value;
    }

  private:
    uint64_t mModifyFlags = 0;
    bool mFixedTempo = false;
    Optional<int32_t> mAudioId;
    State mState = kStateRunning;
    float mMixWeight = 1.0f;
    bool mNeedRender = false;
    bool mNeedMix = true;
    Optional<float> mDenoiseWeight;
    Optional<AudioEffect> mEffect;
    bool mUsingVoiceProcessingIO = false;
};

// PCM that the application pushes; channel, sampleRate and format describe its buffers.
class RecorderAudioBufferSource : public RecorderAudioSourceModel {
  public:
    AVBASE_RTTI_CLASS_ID(RecorderAudioBufferSource)

    // 1 channel, 44100 Hz, signed 16-bit interleaved.
    RecorderAudioBufferSource();
    RecorderAudioBufferSource(int32_t channel, int32_t sampleRate, int32_t format);  // SoundFormat

    void* RTTI_DynamicCast(uint64_t classId) override;
    int32_t getType() const override { return kTypeBuffer; }
    // At least one channel, a rate of at least 1 Hz, and a format other than -1.
    bool isValid() const override;

    // Store the value and answer true until the model has an audio id; false after.
    bool setChannel(int32_t channel);
    bool setSampleRate(int32_t sampleRate);
    bool setFormat(int32_t format);
    int32_t getChannel() const { return mChannel; }
    int32_t getSampleRate() const { return mSampleRate; }
    int32_t getFormat() const { return mFormat; }

  private:
    int32_t mChannel = 1;
    int32_t mSampleRate = 44100;
    int32_t mFormat = kSoundFormatS16;
};

// An audio file whose stretch [startTime, startTime + duration) (µs) plays, looping, into the
// recording.
class RecorderAudioFileSource : public RecorderAudioSourceModel {
  public:
    AVBASE_RTTI_CLASS_ID(RecorderAudioFileSource)

    RecorderAudioFileSource(std::string filePath, int64_t startTime, int64_t duration,
                            bool fixedTempo);

    void* RTTI_DynamicCast(uint64_t classId) override;
    int32_t getType() const override { return kTypeFile; }
    // The path is not empty.
    bool isValid() const override;

    // Store the value and answer true until the model has an audio id; false after.
    bool setStartTime(int64_t startTime);
    bool setDuration(int64_t duration);
    // Never locked; flags 0x200 and 0x400.
    void setFadeIn(const Optional<AudioFade>& fade);
    void setFadeOut(const Optional<AudioFade>& fade);

    const std::string& getFilePath() const { return mFilePath; }
    int64_t getStartTime() const { return mStartTime; }
    int64_t getDuration() const { return mDuration; }
    const Optional<AudioFade>& getFadeIn() const { return mFadeIn; }
    const Optional<AudioFade>& getFadeOut() const { return mFadeOut; }

  private:
    std::string mFilePath;
    int64_t mStartTime = 0;
    int64_t mDuration = 0;
    Optional<AudioFade> mFadeIn;
    Optional<AudioFade> mFadeOut;
};

// The model as T when it is one (by class id), else null.
template <class T>
T* RecorderAudioSourceCast(RecorderAudioSourceModel* model) {
    if (!model) return nullptr;
    return static_cast<T*>(model->RTTI_DynamicCast(T::RTTI_GetClsId()));
}

}  // namespace zerivo::nerbo
