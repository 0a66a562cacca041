#pragma once
// AudioFrame: one stretch of PCM in one sample format, channel count and sample rate, with a
// presentation time; the engine's block of audio samples. Interleaved samples, or for the planar
// formats one block per channel one after another, in the frame's payload (data + offset, size).
// Its duration is computed from the payload: size / sampleDepth / channels samples at the rate.
//
// Made only through the Create functions (they answer a RefPtr holding the first reference).
// Link data carries it in RcPluginData<AudioFrame> or AddAudioFrameData. Its class-id cast
// answers the frame for AudioFrame's id and its plugin-data part for UgcPluginData's id; it does
// not answer MediaFrame's or MediaBuffer's id (hold it as MediaFrame by an ordinary upcast).
// Thread contract: as MediaFrame. Split and Skip change the frame (and its block's read
// position) and run on the one queue that holds the frame.

#include <cstdint>

#include "engine/core/media/MediaFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/media/UgcPluginData.h"

namespace zerivo::nerbo {

class AudioFrame : public MediaFrame, public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(AudioFrame)
    static constexpr uint32_t kDataType = 2;

    // samplesPerChannel x channels x depth zeroed bytes (silence for the signed formats). A
    // format the table lacks has depth 0 and gives an empty frame; a negative or oversized
    // product gives an empty frame with an error log.
    static RefPtr<AudioFrame> CreateWithSamples(int32_t sampleRate, int32_t channels,
                                                int32_t format, int32_t samplesPerChannel,
                                                int64_t pts);
    // `dataSize` zeroed bytes (a negative size is logged and taken as 0).
    static RefPtr<AudioFrame> CreateWithSize(int32_t dataSize, int32_t sampleRate, int32_t channels,
                                             int32_t format, int64_t pts);
    // Takes over `data` (malloc'd, freed with free) holding `dataSize` bytes of samples.
    static RefPtr<AudioFrame> CreateAdopting(MallocBytes data, int32_t dataSize, int32_t sampleRate,
                                             int32_t channels, int32_t format, int64_t pts);
    // A frame over `block`'s payload, which the caller has filled (a BlockRecycler's block, say).
    static RefPtr<AudioFrame> CreateOnBlock(RefPtr<MemoryBlock> block, int32_t sampleRate,
                                            int32_t channels, int32_t format, int64_t pts);
    // A frame over `data` (taken over, `dataSize` bytes) with the timing (pts, dts, duration,
    // stamp) and the audio fields of `source`.
    static RefPtr<AudioFrame> CreateLike(const AudioFrame& source, MallocBytes data,
                                         uint32_t dataSize);

    // A frame like this one over a private copy of its payload.
    RefPtr<AudioFrame> Copy() const;
    // A frame like this one that reads this frame's payload without copying it (a
    // MemoryBlock::View): Split or Skip on it moves only its own read position. Neither may
    // write the shared samples afterwards.
    RefPtr<AudioFrame> View() const;

    void* RTTI_CastTo(uint64_t clsId) override;

    // Microseconds: (size / sampleDepth / channels) x 1,000,000 / sampleRate. 0, with an error
    // log, when the depth, the channel count or the rate is not positive.
    int64_t GetDuration() const override;
    // Samples per channel: size / sampleDepth / channels. 0, with an error log, when the depth or
    // the channel count is not positive.
    uint32_t GetSampleCount() const;
    // Microseconds of `bytes` of samples in this frame's format: bytes x 1,000,000 / sampleRate /
    // channels / sampleDepth (the depth, channels and rate taken positive).
    int64_t DurationOfBytes(uint32_t bytes) const;

    // Takes the first `bytes` of the samples, rounded down to whole sample frames, into a new
    // frame with this frame's pts and dts; this frame keeps the rest (its read offset moves) and
    // its pts and dts advance by the duration taken. Null, with an error log and nothing
    // changed, when `bytes` exceeds the payload or the depth, channels or rate is not positive.
    RefPtr<AudioFrame> Split(uint32_t bytes);
    // Drops the first `bytes` of the samples, rounded down to whole sample frames, without
    // copying them: the read offset moves and pts and dts advance by the duration dropped.
    // Answers the bytes dropped; 0, with an error log and nothing changed, where Split refuses.
    uint32_t Skip(uint32_t bytes);
    // A new frame holding this frame's samples followed by `other`'s, with this frame's format,
    // rate, channels, pts and dts (`other` is taken to have the same format). Null, with an
    // error log, when the sum does not fit 32 bits.
    RefPtr<AudioFrame> Merge(const AudioFrame& other) const;

    int32_t format = kSoundFormatNone;  // SoundFormat
    int32_t sampleDepth = 0;            // bytes per sample, from the format table
    int32_t channels = 0;
    int32_t sampleRate = 0;  // samples per second

  protected:
    ~AudioFrame() override;

  private:
    template <class U, class... Args>
    friend RefPtr<U> MakeRefPtr(Args&&... args);

    AudioFrame(RefPtr<MemoryBlock> block, int32_t sampleRate, int32_t channels, int32_t format,
               int64_t pts);
    AudioFrame(const AudioFrame& source, MallocBytes data, uint32_t dataSize);
    AudioFrame(const AudioFrame& source, RefPtr<MemoryBlock> block);

    // Whether `bytes` can be cut from the front (logs why not, naming `what`).
    bool CanCut(uint32_t bytes, const char* what) const;
    // `bytes` rounded down to whole sample frames (the format checked by CanCut).
    uint32_t WholeFrames(uint32_t bytes) const;
    // Moves the read offset past `taken` bytes and the timing by their duration.
    void Drop(uint32_t taken);

    static RefPtr<AudioFrame> CreateZeroed(uint64_t bytes, int32_t sampleRate, int32_t channels,
                                           int32_t format, int64_t pts);
};

}  // namespace zerivo::nerbo
