#pragma once
// AudioEncoderPort: the output side of a conference port. It receives the planar 44100 Hz mix of
// each tick, converts both channels to its own rate, interleaves them (stereo) or averages them
// (mono), and hands an output record to its callback, or, without one, queues it in a ring of 10
// records that AudioConfGetEncoderData drains.
// Thread contract: PutFrame runs inside the mixer tick (under the mixer lock); the callback is
// called there and must not call back into the conference. Buffers are allocated at creation.

#include <cstdint>
#include <memory>

#include "engine/audio/AudioConfTypes.h"
#include "engine/audio/AudioMixer.h"
#include "engine/audio/AudioResample.h"
#include "engine/audio/dsp/RtcRingBuffer.h"

namespace zerivo::nerbo {

// Answers 0 when the record was taken.
using AudioEncoderPortOutput = int (*)(void* context, const AudioOutputRecord* record);

struct AudioEncoderConfig {
    uint32_t rateIndex = 7;
    uint32_t channels = 1;
    uint32_t portId = 0;
    AudioEncoderPortOutput callback = nullptr;
    void* context = nullptr;
};

class AudioEncoderPort : public MixSink {
  public:
    static constexpr int kOutputRecords = 10;

    // Null when the rate index or channels are out of range or memory is short.
    static std::unique_ptr<AudioEncoderPort> Create(uint32_t conferenceId,
                                                    const AudioEncoderConfig& config);
    void PutFrame(const int16_t* planar) override;
    // Oldest queued record (callback-less ports); false when none.
    bool Take(AudioOutputRecord* out);
    uint32_t failedCallbacks() const { return failed_; }

  private:
    AudioEncoderPort() = default;
    uint32_t conferenceId_ = 0;
    AudioEncoderConfig config_;
    AudioResampler resamplers_[2];
    RtcRingBufferPtr ring_;
    std::unique_ptr<AudioOutputRecord> record_;
    int16_t converted_[2][kAudioResampleMaxOut] = {};
    uint32_t failed_ = 0;
};

}  // namespace zerivo::nerbo
