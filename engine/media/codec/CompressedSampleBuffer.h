#pragma once
// CompressedSampleBuffer: the stand-in platform's sample of compressed video, as a hardware
// encoder hands it out: the access unit's length-prefixed NAL units in a BlockBuffer, the
// stream's format description (parameter sets, their count and the NAL length-prefix size),
// timing and whether the sample is not a sync sample. GetParameterSetAtIndex answers the
// description's indexed parameter sets the way the platform's query does.
// Ownership: shared (std::shared_ptr); immutable once made. Thread contract: any thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/media/codec/BlockBuffer.h"
#include "engine/media/codec/VideoFormatDescription.h"
#include "platform/media/SampleBuffer.h"

namespace zerivo::nerbo {

class CompressedSampleBuffer {
  public:
    // Null data or description are allowed: the sample then answers null for them.
    static std::shared_ptr<CompressedSampleBuffer> Create(
        std::shared_ptr<BlockBuffer> data, std::shared_ptr<const VideoFormatDescription> format,
        const platform::SampleTimingInfo& timing, bool notSync);

    const std::shared_ptr<BlockBuffer>& GetDataBuffer() const { return data_; }
    const std::shared_ptr<const VideoFormatDescription>& GetFormatDescription() const {
        return format_;
    }
    const platform::SampleTimingInfo& Timing() const { return timing_; }
    bool NotSync() const { return notSync_; }

    CompressedSampleBuffer(std::shared_ptr<BlockBuffer> data,
                           std::shared_ptr<const VideoFormatDescription> format,
                           const platform::SampleTimingInfo& timing, bool notSync)
        : data_(std::move(data)), format_(std::move(format)), timing_(timing), notSync_(notSync) {}

  private:
    std::shared_ptr<BlockBuffer> data_;
    std::shared_ptr<const VideoFormatDescription> format_;
    platform::SampleTimingInfo timing_;
    bool notSync_;
};

// The parameter set at `index` of a description of `codec` (VideoFormatDescription::Codec):
// 0 and the set (from its NAL header on), the number of sets and the prefix size; each output
// may be null. With `set` and `size` null only the count and prefix size are asked for, and any
// index is accepted. kFormatDescriptionErrorInvalidParameter for a null description, another
// codec, or an index beyond the sets.
int32_t GetParameterSetAtIndex(const VideoFormatDescription* format,
                               VideoFormatDescription::Codec codec, size_t index,
                               const uint8_t** set, size_t* size, size_t* count,
                               int32_t* nalUnitHeaderLength);

}  // namespace zerivo::nerbo
