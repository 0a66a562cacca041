/*
 * Packages one image or a run of PCM audio frames with its timing, so that both kinds travel as
 * the same type. The two factories check their input and return null for what they cannot package;
 * the content is moved in, not copied. Attachments can change afterwards from several threads, so
 * they have a mutex of their own.
 */
#include "platform/media/SampleBuffer.h"

#include <utility>
#include "platform/MutexLock.h"

namespace platform {

// Integer samples may have 8, 16, 32 or 64 bits, float samples only 32 or 64; 24-bit audio is
// refused.
bool PcmFormat::IsValid() const {
    if (sampleRate == 0 || channels == 0) return false;
    if (isFloat) return bitsPerSample == 32 || bitsPerSample == 64;
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 32 || bitsPerSample == 64;
}

std::shared_ptr<SampleBuffer> SampleBuffer::CreateForImageBuffer(std::shared_ptr<PixelBuffer> image,
                                                                 const SampleTimingInfo& timing) {
    if (!image) return nullptr;
    auto sample = std::make_shared<SampleBuffer>(Key());
    sample->image_ = std::move(image);
    sample->numSamples_ = 1;
    sample->timing_ = timing;
    return sample;
}

std::shared_ptr<SampleBuffer> SampleBuffer::CreateForPcm(const PcmFormat& format,
                                                         std::vector<uint8_t> bytes,
                                                         const SampleTimingInfo& timing) {
    const uint32_t frameBytes = format.BytesPerFrame();
    // The zero test comes first because the remainder would otherwise divide by zero. A partial
    // frame at the end rejects the whole block.
    if (frameBytes == 0 || bytes.empty() || bytes.size() % frameBytes != 0) return nullptr;
    auto sample = std::make_shared<SampleBuffer>(Key());
    sample->pcm_ = format;
    // Counted before the move below, which takes the contents out of bytes.
    sample->numSamples_ = bytes.size() / frameBytes;
    sample->bytes_ = std::move(bytes);
    sample->timing_ = timing;
    // A valid duration from the caller is kept as given. Otherwise it follows from the frame
    // count: 480 frames at 48000 Hz become 480/48000, or 10 ms. A rate above INT32_MAX does not
    // fit a timescale, so the duration then stays invalid.
    if (!timing.duration.IsValid() && format.sampleRate <= INT32_MAX) {
        sample->timing_.duration = MediaTime::Make(static_cast<int64_t>(sample->numSamples_),
                                                   static_cast<int32_t>(format.sampleRate));
    }
    return sample;
}

void SampleBuffer::SetAttachment(const std::string& key, AttachmentValue value) {
    platform::MutexLock lock(attachmentsMutex_);
    attachments_[key] = std::move(value);
}

std::optional<AttachmentValue> SampleBuffer::GetAttachment(const std::string& key) const {
    platform::MutexLock lock(attachmentsMutex_);
    auto it = attachments_.find(key);
    if (it == attachments_.end()) return std::nullopt;
    return it->second;
}

void SampleBuffer::RemoveAttachment(const std::string& key) {
    platform::MutexLock lock(attachmentsMutex_);
    attachments_.erase(key);
}

// Lets callers pass a null sample and get null back.
std::shared_ptr<PixelBuffer> SafeSampleBufferGetImageBuffer(
    const std::shared_ptr<SampleBuffer>& sample) {
    return sample ? sample->ImageBuffer() : nullptr;
}

}  // namespace platform
