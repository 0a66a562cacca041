/*
 * Creates shared compressed samples and answers queries about the parameter sets in a format
 * description.
 */
#include "engine/media/codec/CompressedSampleBuffer.h"

namespace zerivo::nerbo {

std::shared_ptr<CompressedSampleBuffer> CompressedSampleBuffer::Create(
    std::shared_ptr<BlockBuffer> data, std::shared_ptr<const VideoFormatDescription> format,
    const platform::SampleTimingInfo& timing, bool notSync) {
    return std::make_shared<CompressedSampleBuffer>(std::move(data), std::move(format), timing,
                                                    notSync);
}

int32_t GetParameterSetAtIndex(const VideoFormatDescription* format,
                               VideoFormatDescription::Codec codec, size_t index,
                               const uint8_t** set, size_t* size, size_t* count,
                               int32_t* nalUnitHeaderLength) {
    if (!format || format->codec() != codec) return kFormatDescriptionErrorInvalidParameter;
    const auto& sets = format->parameterSets();
    // Count and prefix size are written before the index is checked, so they are filled in even
    // when the index is refused: with 2 sets, index 2 returns the error but count is 2.
    if (count) *count = sets.size();
    if (nalUnitHeaderLength) *nalUnitHeaderLength = format->nalUnitHeaderLength();
    // Asking for just one of the two still needs a valid index.
    if (!set && !size) return 0;
    if (index >= sets.size()) return kFormatDescriptionErrorInvalidParameter;
    if (set) *set = sets[index].data();
    if (size) *size = sets[index].size();
    return 0;
}

}  // namespace zerivo::nerbo
