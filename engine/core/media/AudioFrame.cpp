/*
 * Builds PCM frames over memory blocks, measures them in time, and cuts or joins them. The
 * zero-filled path runs from CreateWithSamples or CreateWithSize into CreateZeroed, which Split
 * and Merge also use for their results. A size that cannot be used yields an empty frame there,
 * not a null one, so Split and Merge compare payload sizes before they copy. Split and Skip share
 * one sequence: CanCut approves the request, WholeFrames rounds it, and Drop moves the read
 * position and the times together. That order matters, because the later steps divide by fields
 * that CanCut has checked.
 */
#include "engine/core/media/AudioFrame.h"

#include <cstring>
#include <utility>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kLogFile = "frame_data_def";
constexpr const char* kAudioFrameTag = "AudioFrame";
constexpr uint32_t kPayloadSlack = 32;
// Largest payload whose size plus the slack still fits 32 bits: 4294967295 - 32 = 4294967263
// bytes.
constexpr uint64_t kMaxPayload = UINT32_MAX - kPayloadSlack;

#define AUDIO_LOG_ERROR(...)                                                                    \
    UMB_LOG_AS(umb_logger::kLevelError, umb_logger::kModuleFramework, kLogFile, kAudioFrameTag, \
               __VA_ARGS__)

}  // namespace

AudioFrame::AudioFrame(RefPtr<MemoryBlock> block, int32_t sampleRate, int32_t channels,
                       int32_t format, int64_t pts)
    : MediaFrame(std::move(block)),
      UgcPluginData(kDataType),
      format(format),
      sampleDepth(SoundFormatDepth(format)),
      channels(channels),
      sampleRate(sampleRate) {
    this->pts = pts;
}

AudioFrame::AudioFrame(const AudioFrame& source, MallocBytes data, uint32_t dataSize)
    : MediaFrame(source, std::move(data), dataSize),
      UgcPluginData(kDataType),
      format(source.format),
      sampleDepth(source.sampleDepth),
      channels(source.channels),
      sampleRate(source.sampleRate) {}

// This base constructor receives just the block, so the four timing fields are copied by hand in
// the body; without that a view would lose its source's place on the timeline.
AudioFrame::AudioFrame(const AudioFrame& source, RefPtr<MemoryBlock> block)
    : MediaFrame(std::move(block)),
      UgcPluginData(kDataType),
      format(source.format),
      sampleDepth(source.sampleDepth),
      channels(source.channels),
      sampleRate(source.sampleRate) {
    pts = source.pts;
    dts = source.dts;
    duration = source.duration;
    stamp = source.stamp;
}

AudioFrame::~AudioFrame() = default;

RefPtr<AudioFrame> AudioFrame::CreateZeroed(uint64_t bytes, int32_t sampleRate, int32_t channels,
                                            int32_t format, int64_t pts) {
    // Must come before the cast to 32 bits below, which would otherwise wrap a huge request into a
    // small, plausible size.
    if (bytes > kMaxPayload) {
        AUDIO_LOG_ERROR("audioframe size %llu too large", static_cast<unsigned long long>(bytes));
        bytes = 0;
    }
    return MakeRefPtr<AudioFrame>(
        MemoryBlock::Allocate(static_cast<uint32_t>(bytes), kPayloadSlack), sampleRate, channels,
        format, pts);
}

RefPtr<AudioFrame> AudioFrame::CreateWithSamples(int32_t sampleRate, int32_t channels,
                                                 int32_t format, int32_t samplesPerChannel,
                                                 int64_t pts) {
    // The 64-bit first operand makes the whole product 64-bit. For example, 1024 samples x 2
    // channels x depth 2 gives 4096 bytes.
    const int64_t bytes = int64_t{samplesPerChannel} * channels * SoundFormatDepth(format);
    if (bytes < 0) {
        AUDIO_LOG_ERROR("audioframe negative size. samples %d channel %d", samplesPerChannel,
                        channels);
    }
    return CreateZeroed(bytes < 0 ? 0 : static_cast<uint64_t>(bytes), sampleRate, channels, format,
                        pts);
}

RefPtr<AudioFrame> AudioFrame::CreateOnBlock(RefPtr<MemoryBlock> block, int32_t sampleRate,
                                             int32_t channels, int32_t format, int64_t pts) {
    // A null block is replaced by the empty one, so the frame is built over a block either way.
    return MakeRefPtr<AudioFrame>(block ? std::move(block) : MemoryBlock::Empty(), sampleRate,
                                  channels, format, pts);
}

RefPtr<AudioFrame> AudioFrame::CreateWithSize(int32_t dataSize, int32_t sampleRate,
                                              int32_t channels, int32_t format, int64_t pts) {
    if (dataSize < 0) AUDIO_LOG_ERROR("audioframe negative size %d", dataSize);
    return CreateZeroed(dataSize < 0 ? 0 : static_cast<uint64_t>(dataSize), sampleRate, channels,
                        format, pts);
}

RefPtr<AudioFrame> AudioFrame::CreateAdopting(MallocBytes data, int32_t dataSize,
                                              int32_t sampleRate, int32_t channels, int32_t format,
                                              int64_t pts) {
    if (dataSize < 0) AUDIO_LOG_ERROR("audioframe negative size %d", dataSize);
    // With a negative size the buffer is still handed to the block, so ownership passes from the
    // caller in that case too.
    const uint32_t size = dataSize < 0 ? 0 : static_cast<uint32_t>(dataSize);
    return MakeRefPtr<AudioFrame>(MemoryBlock::Adopt(std::move(data), size), sampleRate, channels,
                                  format, pts);
}

RefPtr<AudioFrame> AudioFrame::CreateLike(const AudioFrame& source, MallocBytes data,
                                          uint32_t dataSize) {
    return MakeRefPtr<AudioFrame>(source, std::move(data), dataSize);
}

// If the allocation fails, the result is a frame with the same timing and format but no samples,
// not null; a caller tells by its payload size.
RefPtr<AudioFrame> AudioFrame::Copy() const {
    const uint32_t size = payloadSize();
    MallocBytes bytes = AllocateMallocBytes(size);
    if (bytes) std::memcpy(bytes.get(), payload(), size);
    // Read before the move: argument evaluation order is unspecified.
    const uint32_t copied = bytes ? size : 0;
    return CreateLike(*this, std::move(bytes), copied);
}

void* AudioFrame::RTTI_CastTo(uint64_t clsId) {
    if (clsId == AudioFrame::RTTI_GetClsId()) return static_cast<AudioFrame*>(this);
    // UgcPluginData is the second base, so its part may lie at another address than the frame. The
    // cast adjusts the pointer before it becomes void*, and the receiver must read it as exactly
    // the type it asked for.
    if (clsId == UgcPluginData::RTTI_GetClsId()) return static_cast<UgcPluginData*>(this);
    return nullptr;
}

int64_t AudioFrame::GetDuration() const {
    if (sampleDepth <= 0 || channels <= 0 || sampleRate <= 0) {
        AUDIO_LOG_ERROR(
            "get audioframe duration. format %d sampleDepth %d channel %d, sampleRate %d.", format,
            sampleDepth, channels, sampleRate);
        return 0;
    }
    const uint32_t samples = payloadSize() / uint32_t(sampleDepth) / uint32_t(channels);
    // Widened before multiplying, since 4295 samples x 1,000,000 already exceeds 32 bits. 4096
    // bytes at depth 2 with 2 channels are 1024 samples, which at 48000 per second give 21333
    // microseconds, the fraction dropped.
    return static_cast<int64_t>(uint64_t{samples} * 1000000u / uint32_t(sampleRate));
}

uint32_t AudioFrame::GetSampleCount() const {
    if (sampleDepth <= 0 || channels <= 0) {
        AUDIO_LOG_ERROR(
            "get audioframe duration. format %d sampleDepth %d channel %d, sampleRate %d.", format,
            sampleDepth, channels, sampleRate);
        return 0;
    }
    return payloadSize() / uint32_t(sampleDepth) / uint32_t(channels);
}

// Divides without checking, so the caller must have ruled out zero fields; Drop relies on CanCut
// for this.
int64_t AudioFrame::DurationOfBytes(uint32_t bytes) const {
    return static_cast<int64_t>(uint64_t{bytes} * 1000000u / uint32_t(sampleRate) /
                                uint32_t(channels) / uint32_t(sampleDepth));
}

RefPtr<AudioFrame> AudioFrame::View() const {
    return MakeRefPtr<AudioFrame>(*this, MemoryBlock::View(blockRef()));
}

bool AudioFrame::CanCut(uint32_t bytes, const char* what) const {
    // A request equal to the payload passes and empties the frame.
    if (bytes > payloadSize()) {
        AUDIO_LOG_ERROR("audioframe %s. offset %d mDataSize %d.", what, static_cast<int32_t>(bytes),
                        static_cast<int32_t>(payloadSize()));
        return false;
    }
    if (sampleDepth <= 0 || channels <= 0 || sampleRate <= 0) {
        AUDIO_LOG_ERROR("audioframe %s. format %d sampleDepth %d channel %d, sampleRate %d.", what,
                        format, sampleDepth, channels, sampleRate);
        return false;
    }
    return true;
}

uint32_t AudioFrame::WholeFrames(uint32_t bytes) const {
    const uint64_t frameBytes = uint64_t(sampleDepth) * uint64_t(channels);
    // With depth 2 and 2 channels a sample frame is 4 bytes, so 1001 becomes 1000 and 3 becomes 0.
    return static_cast<uint32_t>(bytes - bytes % frameBytes);
}

void AudioFrame::Drop(uint32_t taken) {
    block().Advance(taken);
    const int64_t advance = DurationOfBytes(taken);
    pts += advance;
    dts += advance;
}

// Example at 48000 per second, 2 channels, depth 2: asking for 1922 bytes takes 1920, which is 480
// samples. The piece keeps the old pts and this frame's pts and dts move on by 10000 microseconds.
RefPtr<AudioFrame> AudioFrame::Split(uint32_t bytes) {
    if (!CanCut(bytes, "split")) return nullptr;
    const uint32_t taken = WholeFrames(bytes);
    RefPtr<AudioFrame> piece = CreateZeroed(taken, sampleRate, channels, format, pts);
    // Checked before this frame is touched, so a failed allocation leaves its samples and times as
    // they were.
    if (piece->payloadSize() != taken) return nullptr;  // no memory; logged by the block
    if (taken > 0) std::memcpy(piece->payload(), payload(), taken);
    piece->dts = dts;
    piece->stamp = stamp;
    // Has to follow the copy, because it moves the position that payload() reads from.
    Drop(taken);
    return piece;
}

// A result of 0 can also mean that the request was smaller than one sample frame, so a loop that
// skips until done must not count on progress.
uint32_t AudioFrame::Skip(uint32_t bytes) {
    if (!CanCut(bytes, "skip")) return 0;
    const uint32_t taken = WholeFrames(bytes);
    Drop(taken);
    return taken;
}

RefPtr<AudioFrame> AudioFrame::Merge(const AudioFrame& other) const {
    // Summed in 64 bits so that two large payloads cannot wrap past the limit check.
    const uint64_t total = uint64_t{payloadSize()} + other.payloadSize();
    if (total > kMaxPayload) {
        AUDIO_LOG_ERROR("audioframe merge. size %u + %u too large", payloadSize(),
                        other.payloadSize());
        return nullptr;
    }
    RefPtr<AudioFrame> merged = CreateZeroed(total, sampleRate, channels, format, pts);
    // Null is also the answer when memory runs out; both source frames stay unchanged either way.
    if (merged->payloadSize() != total) return nullptr;  // no memory; logged by the block
    if (payloadSize() > 0) std::memcpy(merged->payload(), payload(), payloadSize());
    if (other.payloadSize() > 0) {
        std::memcpy(merged->payload() + payloadSize(), other.payload(), other.payloadSize());
    }
    merged->dts = dts;
    merged->stamp = stamp;
    return merged;
}

#undef AUDIO_LOG_ERROR

}  // namespace zerivo::nerbo
