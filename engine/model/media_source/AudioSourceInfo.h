#pragma once
// AudioSourceInfo: channel count, sample rate and sample format of an audio source (0, 0 and
// unset at start). The single setters answer false and change nothing once the info is bound;
// reset writes all three together and is accepted also when bound.
// Thread contract: values read and written under the info's mutex; any thread.

#include <mutex>

#include "engine/model/media_source/protocol/IAudioInfo.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo::media_source {

class AudioSourceInfo : public protocol::IAudioInfo {
  public:
    AVBASE_RTTI_CLASS_ID(AudioSourceInfo)

    void* RTTI_CastTo(uint64_t clsId) override;
    int32_t getChannel() const override;
    int32_t getSampleRate() const override;
    SoundFormat getFormat() const override;

    bool setChannel(int32_t channels);
    bool setSampleRate(int32_t rate);
    bool setFormat(SoundFormat format);
    void reset(int32_t channels, int32_t rate, SoundFormat format);

  private:
    mutable platform::Mutex mutex_;
    int32_t channels_ GUARDED_BY(mutex_) = 0;
    int32_t sampleRate_ GUARDED_BY(mutex_) = 0;
    SoundFormat format_ GUARDED_BY(mutex_) = kSoundFormatNone;
};

}  // namespace zerivo::nerbo::media_source
