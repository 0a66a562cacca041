/*
 * Replaces each length prefix of a compressed sample with a start code and notes where every
 * payload lands in the output. Parameter sets and picture units go through the same helper, so
 * both appear in the table in stream order. The table is built locally and handed over only as the
 * last step, which is why the caller gets one only together with a true result.
 */
#include "engine/media/encode/SampleBufferToAnnexB.h"

#include <limits>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/media/encode/EncodedVideoFrame.h"

namespace zerivo::nerbo {
namespace {

constexpr uint8_t kAnnexBHeaderBytes[4] = {0, 0, 0, 1};
constexpr size_t kAvccHeaderByteSize = 4;

struct Unit {
    uint64_t offset;
    uint64_t length;
};

// Writes one start code and one payload, then records the payload. For an empty buffer, the
// payload 65 88 gives 00 00 00 01 65 88 with offset 4 and length 2.
bool AppendUnit(AnnexBBuffer* buffer, const uint8_t* unit, size_t length,
                std::vector<Unit>* units) {
    if (!buffer->Append(kAnnexBHeaderBytes, sizeof(kAnnexBHeaderBytes))) return false;
    // Taken after the start code is written, so the offset points at the NAL header and not at the
    // start code.
    const uint64_t offset = buffer->size;
    if (!buffer->Append(unit, length)) return false;
    units->push_back({offset, length});
    return true;
}

}  // namespace

bool sampleBufferToAnnexB(const CompressedSampleBuffer* sample, bool isKeyframe,
                          AnnexBBuffer* buffer, std::unique_ptr<NaluFragmentation>* fragmentation,
                          uint32_t codecType) {
    // Cleared before any check, so that each early return leaves the caller without a stale table.
    if (fragmentation) fragmentation->reset();
    if (!sample || !buffer || !fragmentation) return false;
    const VideoFormatDescription* description = sample->GetFormatDescription().get();
    if (!description) {
        RTC_LOG(avbase::kRtcLsError) << "Failed to get sample buffer's description.";
        return false;
    }
    const auto codec = codecType == kEncodedCodecH264 ? VideoFormatDescription::Codec::kH264
                                                      : VideoFormatDescription::Codec::kHevc;
    size_t param_set_count = 0;
    int32_t nalu_header_size = 0;
    // The null outputs make this a query for the set count and the prefix size alone. It runs for
    // delta frames too, since the prefix size must be known before the payload can be walked.
    if (GetParameterSetAtIndex(description, codec, 0, nullptr, nullptr, &param_set_count,
                               &nalu_header_size) != 0) {
        RTC_LOG(avbase::kRtcLsError) << "Failed to get parameter set.";
        return false;
    }
    if (nalu_header_size != static_cast<int32_t>(kAvccHeaderByteSize)) {
        RTC_LOG(avbase::kRtcLsError) << "Unsupported NAL unit length size " << nalu_header_size
                                     << " (expected " << kAvccHeaderByteSize << ").";
        return false;
    }
    buffer->Clear();
    std::vector<Unit> units;
    if (isKeyframe) {
        for (size_t i = 0; i < param_set_count; ++i) {
            const uint8_t* set = nullptr;
            size_t set_size = 0;
            if (GetParameterSetAtIndex(description, codec, i, &set, &set_size, nullptr, nullptr) !=
                0) {
                RTC_LOG(avbase::kRtcLsError) << "Failed to get parameter set.";
                return false;
            }
            if (!AppendUnit(buffer, set, set_size, &units)) {
                RTC_LOG(avbase::kRtcLsError) << "Failed to grow the Annex B buffer.";
                return false;
            }
        }
    }
    const std::shared_ptr<BlockBuffer>& block = sample->GetDataBuffer();
    if (!block) {
        RTC_LOG(avbase::kRtcLsError) << "Failed to get sample buffer's block buffer.";
        return false;
    }
    std::shared_ptr<BlockBuffer> contiguous = block;
    // The walk below uses a single pointer and byte count, so a block made of several pieces is
    // first copied into one. The local shared pointer keeps that copy alive until the function
    // returns.
    if (!block->IsRangeContiguous()) {
        const int32_t status = block->CreateContiguousCopy(&contiguous);
        if (status != 0) {
            RTC_LOG(avbase::kRtcLsError)
                << "Failed to flatten non-contiguous block buffer: " << status;
            return false;
        }
    }
    const uint8_t* data = nullptr;
    size_t remaining = 0;
    if (contiguous->GetDataPointer(&data, &remaining) != 0) {
        RTC_LOG(avbase::kRtcLsError) << "Failed to get block buffer data.";
        return false;
    }
    while (remaining > 0) {
        // A length prefix cut off by the end of the data is as broken as a length that runs past.
        if (remaining < kAvccHeaderByteSize) {
            RTC_LOG(avbase::kRtcLsError) << "Truncated NAL unit length at the end of the sample.";
            return false;
        }
        // Big-endian length: the bytes 00 00 01 02 give 258. Widening to 64 bits before the shifts
        // keeps a first byte of 0x80 or more from reaching a sign bit.
        const uint64_t length = (static_cast<uint64_t>(data[0]) << 24) |
                                (static_cast<uint64_t>(data[1]) << 16) |
                                (static_cast<uint64_t>(data[2]) << 8) | data[3];
        // The check above guarantees at least 4 bytes, so the subtraction cannot wrap. With 10
        // bytes left, a length of 6 passes and 7 is refused.
        if (length > remaining - kAvccHeaderByteSize) {
            RTC_LOG(avbase::kRtcLsError) << "NAL unit length " << length << " exceeds the "
                                         << remaining - kAvccHeaderByteSize << " bytes left.";
            return false;
        }
        if (!AppendUnit(buffer, data + kAvccHeaderByteSize, length, &units)) {
            RTC_LOG(avbase::kRtcLsError) << "Failed to grow the Annex B buffer.";
            return false;
        }
        data += kAvccHeaderByteSize + length;
        remaining -= kAvccHeaderByteSize + length;
    }
    // The table's count has 16 bits; without this limit 65536 units would be stored as 0.
    if (units.size() > std::numeric_limits<uint16_t>::max()) {
        RTC_LOG(avbase::kRtcLsError)
            << "Too many NAL units for the fragmentation table: " << units.size();
        return false;
    }
    auto table = std::make_unique<NaluFragmentation>();
    table->count = static_cast<uint16_t>(units.size());
    for (const Unit& unit : units) {
        table->offset.push_back(unit.offset);
        table->length.push_back(unit.length);
        table->timeDiff.push_back(0);
        table->payloadType.push_back(0);
    }
    *fragmentation = std::move(table);
    return true;
}

}  // namespace zerivo::nerbo
