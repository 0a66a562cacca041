#pragma once
// AudioDecoder: the base of the engine's audio decoders, and AudioDecoderOutput, the output stage
// between a concrete decoder and its AudioDecoderCallback that turns decoded frames into the
// sample rate, channel count and sound format the configuration asks for (libswresample).
//
// A concrete decoder is configured with Init, decodes one AudioPacket per Decode call and hands
// every decoded frame to output().OnFrame, which passes it (converted when needed) to the
// callback. Time records carry each packet's stamp (the media pool's decode-task index) to the
// frame the codec makes from it, keyed by presentation time.
// Thread contract: driven by one thread at a time (the decoder plugin's queue or a transcoder's
// thread); only the time records are guarded, by the decoder's mutex. The callback runs on the
// decoding thread, inside Decode and Flush.
// Ownership: decoders are owned by std::unique_ptr (CreateAudioDecoder); the output stage belongs
// to its decoder; the callback is not owned and must outlive the decoder's use.
// Frame buffers are recycled per decoding thread (DecodedFrameBlocks): once every holder has let
// a frame go, its bytes serve a later frame of any decoder on that thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/BlockRecycler.h"
#include "engine/core/media/Packet.h"
#include "engine/media/decode/audio/AudioDecoderConfig.h"
#include "platform/Mutex.h"

struct SwrContext;

namespace zerivo::nerbo {

class AudioDecoder;

namespace detail {
struct SwrContextFree {
    void operator()(SwrContext* context) const;
};
}  // namespace detail

// The recycled buffers of the frames that audio decoding on the calling thread makes: the codecs'
// own frames, and the output stage's converted frames (kept apart, as their sizes differ).
BlockRecycler& DecodedFrameBlocks();
BlockRecycler& ConvertedFrameBlocks();

// {channels, rate, format} of a stream of PCM; 0 and -1 mean "any".
struct PcmFormat {
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t format = -1;
};
// Two formats differ when a field known on both sides (non-zero, or not -1 for the format) is
// unequal.
bool PcmFormatsDiffer(const PcmFormat& a, const PcmFormat& b);

class AudioDecoderOutput {
  public:
    explicit AudioDecoderOutput(const AudioDecoder* owner);
    virtual ~AudioDecoderOutput();
    AudioDecoderOutput(const AudioDecoderOutput&) = delete;
    AudioDecoderOutput& operator=(const AudioDecoderOutput&) = delete;

    // A decoded frame (borrowed: the stage takes its own reference). Hands the frame, converted
    // when its format differs from the configured target, to the callback. A frame of more than 8
    // channels is refused: the callback gets kAudioDecTooManyChannels instead. Answers 0, or that
    // code.
    virtual int32_t OnFrame(AudioFrame* frame);
    // A code for the callback's OnDecodedMsgHandle.
    virtual void OnCode(int32_t code);

    // Hands over the samples the converter still holds (its filter delay) as one last frame.
    void Drain();
    // Drops the converter and what it holds (after a seek the held samples no longer follow).
    void Reset();

    void SetCallback(AudioDecoderCallback* callback) { callback_ = callback; }
    AudioDecoderCallback* callback() const { return callback_; }
    float float_peak() const { return float_peak_; }

  private:
    struct Converter {
        std::unique_ptr<SwrContext, detail::SwrContextFree> context;
        PcmFormat in{0, 0, -1};
        PcmFormat out{0, 0, -1};
        int64_t next_pts = 0;  // after the last frame handed in, for the drained tail
        int64_t stamp = 0;
    };

    void ScaleFloatPeak(AudioFrame& frame);
    bool BuildConverter(const PcmFormat& in, const PcmFormat& target);
    // Converts `in_samples` samples per channel from `in_planes` (null for the drain) into a new
    // frame handed to the callback; nothing when the converter gives no sample.
    void ConvertAndDeliver(const uint8_t* const* in_planes, int32_t in_samples, int64_t pts,
                           int64_t stamp);

    const AudioDecoder* owner_;
    AudioDecoderCallback* callback_ = nullptr;
    std::unique_ptr<Converter> converter_;
    float float_peak_ = 1.0f;
};

class AudioDecoder {
  public:
    struct TimeRecord {
        int64_t pts = 0;
        int64_t stamp = 0;
        bool valid = false;
    };

    AudioDecoder();
    virtual ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Hands the callback to the output stage.
    virtual void SetCallback(AudioDecoderCallback* callback);
    // 0, or a negative code.
    virtual int32_t Init(const AudioDecoderPluginInitReq& config) = 0;
    // Decodes one packet; frames reach the callback during the call.
    virtual int32_t Decode(const AudioPacket& packet) = 0;
    // Drains the codec: every frame it still holds reaches the callback.
    virtual int32_t Flush() = 0;
    // Drops the time records (subclasses also drop the codec's buffered state).
    virtual void Clear();
    // Frees the codec resources.
    virtual void UnInit() = 0;

    const AudioDecoderPluginInitReq& config() const { return config_; }
    AudioDecoderOutput& output() { return *output_; }

    void AddTimeRecord(int64_t pts, int64_t stamp);
    // Copies out and removes the oldest record with this pts; false when there is none.
    bool TakeTimeRecord(int64_t pts, TimeRecord* record);
    void ClearTimeRecords();
    size_t TimeRecordCount() const;

  protected:
    // Keeps the configuration (the stream id is the caller's business and is copied too).
    void SetConfig(const AudioDecoderPluginInitReq& config) { config_ = config; }

  private:
    std::unique_ptr<AudioDecoderOutput> output_;
    AudioDecoderPluginInitReq config_;
    mutable platform::Mutex mutex_;
    std::deque<TimeRecord> records_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
