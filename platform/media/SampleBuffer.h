#pragma once
// SampleBuffer: one media sample with its timing, as capture devices, players and encoders hand
// them on. It carries either an image (a PixelBuffer, its "image buffer") or interleaved or planar
// PCM bytes with their format, plus presentation time, decode time and duration, and a dictionary
// of attachments (for example whether a sample is a sync sample).
//
// Ownership: always held by std::shared_ptr. The sample retains its image buffer for its whole
// life; PCM bytes are owned by the sample. The media content is immutable after creation.
// Thread contract: every method may be called from any thread; the attachments are guarded by a
// mutex of their own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace platform {

// Sample attachment: an integer, non-zero when the sample is not a sync (key) sample.
inline constexpr const char* kSampleAttachmentNotSyncKey = "NotSync";

struct SampleTimingInfo {
    MediaTime duration = MediaTime::Invalid();
    MediaTime presentationTimeStamp = MediaTime::Invalid();
    MediaTime decodeTimeStamp = MediaTime::Invalid();
};

// Linear PCM. Interleaved: frames of `channels` samples one after another. Planar: one block per
// channel, the blocks one after another, each holding every sample of its channel.
struct PcmFormat {
    uint32_t sampleRate = 0;  // frames per second
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;  // 8, 16, 32 or 64
    bool isFloat = false;        // float samples (32 or 64 bits), else signed (8 bits: unsigned)
    bool isPlanar = false;

    // Bytes of one frame (one sample of every channel); 0 for an invalid format.
    uint32_t BytesPerFrame() const { return IsValid() ? channels * bitsPerSample / 8 : 0; }
    bool IsValid() const;
};

class SampleBuffer {
  public:
    // A sample over an image. Null for a null image buffer.
    static std::shared_ptr<SampleBuffer> CreateForImageBuffer(std::shared_ptr<PixelBuffer> image,
                                                              const SampleTimingInfo& timing);
    // A sample of PCM frames; the sample count is bytes / BytesPerFrame. An invalid duration is
    // replaced by count / sampleRate. Null for an invalid format, no bytes, or bytes that are not
    // a whole number of frames.
    static std::shared_ptr<SampleBuffer> CreateForPcm(const PcmFormat& format,
                                                      std::vector<uint8_t> bytes,
                                                      const SampleTimingInfo& timing);

    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // The image, or null for a PCM sample.
    const std::shared_ptr<PixelBuffer>& ImageBuffer() const { return image_; }
    // The PCM format, or empty for an image sample.
    const std::optional<PcmFormat>& AudioFormat() const { return pcm_; }
    // The PCM bytes; empty for an image sample.
    std::span<const uint8_t> DataBytes() const { return bytes_; }
    // 1 for an image; the number of PCM frames otherwise.
    size_t NumSamples() const { return numSamples_; }

    const SampleTimingInfo& Timing() const { return timing_; }
    MediaTime PresentationTimeStamp() const { return timing_.presentationTimeStamp; }
    MediaTime DecodeTimeStamp() const { return timing_.decodeTimeStamp; }
    MediaTime Duration() const { return timing_.duration; }

    void SetAttachment(const std::string& key, AttachmentValue value);
    std::optional<AttachmentValue> GetAttachment(const std::string& key) const;
    void RemoveAttachment(const std::string& key);

  private:
    // Only the Create functions can make one.
    struct Key {
        explicit Key() = default;
    };

  public:
    explicit SampleBuffer(Key) {}

  private:
    std::shared_ptr<PixelBuffer> image_;
    std::optional<PcmFormat> pcm_;
    std::vector<uint8_t> bytes_;
    size_t numSamples_ = 0;
    SampleTimingInfo timing_;

    mutable platform::Mutex attachmentsMutex_;
    std::map<std::string, AttachmentValue> attachments_ GUARDED_BY(attachmentsMutex_);
};

// The image buffer of `sample`; null for a null sample or a PCM sample.
std::shared_ptr<PixelBuffer> SafeSampleBufferGetImageBuffer(
    const std::shared_ptr<SampleBuffer>& sample);

}  // namespace platform
