#pragma once
// AudioDecoderPort: the input side of a conference port. It queues 16-bit PCM records (up to
// 10 ms, any of the twelve rates, mono or stereo), and when prepared converts them to 44100 Hz,
// cross-fades discontinuities over an 11-sample tail (so its audio is 11 samples late), applies
// fades and sound effects, and keeps the result in left and right output rings from which the
// mixer takes 441 samples per channel per tick. A mono port keeps both rings equal.
// Thread contract: none of its own. Put, prepare, settings and the echo step run on the
// conference user's thread; GetFrame runs inside the mixer's tick (under the mixer lock) on that
// same thread. Everything per record is allocated at creation; effect handles and fade curves when
// switched on, the echo step's staging when echo or noise processing is first switched on.
// Retirement: once told that its stream has ended (EndInput), a port that has played out all it
// holds as silence gives back its rings and work area and only counts the silence it holds and
// converts; it answers, mixes and logs as before. Real input or a setting puts the counted
// silence back into new rings, so the output never differs from a port that was not retired.

#include <cstdint>
#include <memory>

#include "engine/audio/AudioConfTypes.h"
#include "engine/audio/AudioFade.h"
#include "engine/audio/AudioMixer.h"
#include "engine/audio/AudioResample.h"
#include "engine/audio/SoundEffectApi.h"
#include "engine/audio/VoiceProcessorApi.h"
#include "engine/audio/dsp/RtcRingBuffer.h"

namespace zerivo::nerbo {

struct AudioDecoderConfig {
    uint32_t rateIndex = 7;
    uint32_t portId = 0;
    uint32_t channels = 1;
};

class AudioDecoderPort : public MixSource {
  public:
    static constexpr int kInputRecords = 20;
    static constexpr int kOutputSamples = 10240;
    static constexpr int kTail = 11;

    // Null when the config is out of range (rate index >= 12, channels not 1..2) or memory is
    // short.
    static std::unique_ptr<AudioDecoderPort> Create(uint32_t conferenceId,
                                                    const AudioDecoderConfig& config);
    ~AudioDecoderPort() override;

    // 0 queued; -1 fewer than 2 free input records, or no memory to revive; -2 a malformed record
    // (logged).
    int Put(const AudioInputRecord& record);
    int FreeSlots() const;
    // Converts queued records into the output rings; at most `limit` records when limit >= 1.
    void PrepareInput(int limit);
    size_t PreparedSamples() const;  // left output ring
    MixSourceStatus GetFrame(int16_t* planar) override;

    // The stream feeding the port has ended: what follows is silence records. Real input undoes it.
    void EndInput();
    // Retires the port when its input has ended and everything it holds plays out as silence: the
    // last record converted was silence, the queued records are silence at the port's rate, the
    // output rings hold only zeros, and no effect, voice, echo or noise work or running fade could
    // make sound of silence. True when retired (now or before).
    bool RetireIfPlayedOut();
    // Takes rings and work area again, holding the silence counted meanwhile; false when memory is
    // short (the port stays retired).
    bool Revive();
    bool retired() const { return retired_; }

    // Settings (values as the conference API takes them).
    void SetEffect(uint32_t effect, float value);
    void SetVoiceChange(uint32_t command, float value);
    void SetNoiseSuppression(float value);
    void SetFade(uint32_t shape, int32_t durationMs);
    void SetEchoCancellation(bool on);
    void SetFarSilenced(bool silenced) { farSilenced_ = silenced; }

    // Echo step with this port as near end and `far` as far end; records processed.
    int EchoStep(AudioDecoderPort* far);

    uint32_t portId() const { return portId_; }
    uint32_t channels() const { return channels_; }
    uint32_t rateIndex() const { return rateIndex_; }
    bool aecOn() const { return aecOn_; }
    bool nsOn() const { return nsOn_; }
    VoiceProcessor* voiceProcessor() const { return processor_; }
    RtcRingBuffer* inputRing() const { return input_.get(); }
    RtcRingBuffer* outputRing(int channel) const { return output_[channel & 1].get(); }

  private:
    AudioDecoderPort() = default;
    bool AllocateBuffers();  // rings and work area
    void FreeBuffers();
    void PrepareSilence(int limit);  // PrepareInput of a retired port
    void WarnShortRecord(uint32_t payloadLength) const;
    // The next input slot to fill (the ring rewound when empty), already counted as written.
    AudioInputRecord* AppendInputSlot();
    const AudioInputRecord& QueuedInputSlot(size_t k) const;  // k-th record still to convert
    bool FadesRunOut() const;
    bool EnsureEffects();
    void EnsureStaging();  // the echo step's staging, allocated when echo or noise work starts
    void CrossFade(int channel, const int16_t* in, int m, bool discontinuity, int16_t* out,
                   int* outCount);
    void ApplyEffects(int16_t* left, int16_t* right, int* count);

    uint32_t conferenceId_ = 0;
    uint32_t portId_ = 0;
    uint32_t channels_ = 1;
    uint32_t createRateHz_ = 44100;
    uint32_t rateIndex_ = 7;
    bool farSilenced_ = false;
    bool processorInitialised_ = false;
    AudioResampler resamplers_[2];
    RtcRingBufferPtr input_;
    RtcRingBufferPtr output_[2];
    const SoundEffectApi* effectApi_ = nullptr;
    SoundEffect* effects_[2] = {nullptr, nullptr};
    bool pitchOn_ = false;
    bool tempoOn_ = false;
    bool rateOn_ = false;
    bool effect3On_ = false;
    bool voiceOn_ = false;
    bool aecOn_ = false;
    bool nsOn_ = false;
    uint16_t nsLevel_ = 3;
    bool fadeInOn_ = false;
    bool fadeOutOn_ = false;
    int16_t tails_[2][kTail] = {};
    int32_t previousOutCount_ = 0;
    int64_t previousTimestamp_ = -1;
    AudioFadePtr fadeIn_[2];
    AudioFadePtr fadeOut_[2];
    const VoiceProcessorApi* processorApi_ = nullptr;
    VoiceProcessor* processor_ = nullptr;
    uint64_t pendingBytes_ = 0;
    // Retirement bookkeeping: real (not silent) records queued; output samples written and read
    // since creation; the written count up to which the output may hold sound.
    bool inputEnded_ = false;
    bool lastConvertedSilent_ = false;
    int realQueued_ = 0;
    uint64_t outputWritten_ = 0;
    uint64_t outputRead_ = 0;
    uint64_t soundUntil_ = 0;
    bool retired_ = false;
    struct QueuedSilence {
        uint16_t payloadLength = 0;
        uint32_t channels = 1;
    };
    struct {
        QueuedSilence queued[kInputRecords];
        int head = 0;
        int count = 0;
        size_t held = 0;  // converted samples (a channel)
    } silence_;           // what a retired port holds, counted
    // Work areas, allocated once (the staging pair only for echo or noise processing).
    std::unique_ptr<AudioInputRecord[]> nearStaging_;
    std::unique_ptr<AudioInputRecord[]> farStaging_;
    struct Work {
        AudioInputRecord record;
        int16_t split[2][kAudioResampleMaxIn];
        int16_t resampled[2][kAudioResampleMaxOut];
        int16_t faded[2][kAudioResampleMaxOut];
        int16_t effected[2][4096];
        int16_t mono[2][kAudioResampleMaxIn];
        int16_t processed[kAudioResampleMaxIn];
    };
    struct WorkUnmap {
        void operator()(Work* work) const noexcept;
    };
    // Zeroed pages of their own: resident only where used, given back to the system with the port.
    std::unique_ptr<Work, WorkUnmap> work_;
};

}  // namespace zerivo::nerbo
