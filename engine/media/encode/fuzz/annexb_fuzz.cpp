// Fuzzes the rewriting of compressed samples into Annex B with lying NAL lengths and parameter
// set tables. Input: a flags byte (bit 0 HEVC, bit 1 key frame, bit 2 block in pieces, bits 3-4
// the length-prefix size 4, 1, 2 or 4), a set count byte, then each set as a 2-byte big-endian
// length and its bytes, then the sample's bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/media/encode/EncodedVideoFrame.h"
#include "engine/media/encode/H264BitstreamParser.h"
#include "engine/media/encode/SampleBufferToAnnexB.h"

using namespace zerivo::nerbo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    const uint8_t flags = data[0];
    const bool hevc = flags & 1;
    const bool key = flags & 2;
    const bool pieces = flags & 4;
    const int32_t prefixes[4] = {4, 1, 2, 4};
    const int32_t prefix = prefixes[(flags >> 3) & 3];
    size_t pos = 2;
    std::vector<std::vector<uint8_t>> sets;
    for (uint32_t i = 0; i < data[1] % 8 && pos + 2 <= size; ++i) {
        const size_t n = std::min<size_t>((size_t{data[pos]} << 8) | data[pos + 1], size - pos - 2);
        sets.emplace_back(data + pos + 2, data + pos + 2 + n);
        pos += 2 + n;
    }
    const std::vector<uint8_t> sample(data + pos, data + size);

    std::shared_ptr<const VideoFormatDescription> description;
    if (hevc) {
        VideoFormatDescription::CreateFromHevcParameterSets(sets, prefix, &description);
    } else {
        VideoFormatDescription::CreateFromH264ParameterSets(sets, prefix, &description);
    }
    std::shared_ptr<BlockBuffer> block;
    if (pieces) {
        // Cut into pieces of 1 to 8 bytes, sizes taken from the sample itself.
        std::vector<std::vector<uint8_t>> parts;
        for (size_t i = 0; i < sample.size();) {
            const size_t n = std::min<size_t>(1 + sample[i] % 8, sample.size() - i);
            parts.emplace_back(sample.begin() + i, sample.begin() + i + n);
            i += n;
        }
        block = BlockBuffer::CreateWithPieces(std::move(parts));
    } else {
        block = BlockBuffer::CreateContiguous(sample);
    }
    const auto compressed = CompressedSampleBuffer::Create(block, description, {}, !key);

    AnnexBBuffer buffer;
    std::unique_ptr<NaluFragmentation> table;
    const bool ok = sampleBufferToAnnexB(compressed.get(), key, &buffer, &table,
                                         hevc ? kEncodedCodecHevc : kEncodedCodecH264);
    if (ok != (table != nullptr)) __builtin_trap();
    if (!ok) return 0;
    // Every unit of the table lies behind a start code inside the output.
    if (table->offset.size() != table->count || table->length.size() != table->count) {
        __builtin_trap();
    }
    for (size_t i = 0; i < table->count; ++i) {
        if (table->offset[i] < 4 || table->offset[i] + table->length[i] > buffer.size ||
            buffer.Data()[table->offset[i] - 1] != 1) {
            __builtin_trap();
        }
    }
    // The encoder hands the result to the slice parser next.
    H264BitstreamParser parser;
    const std::vector<uint8_t> annexb(buffer.Data(), buffer.Data() + buffer.size);
    if (hevc) {
        parser.parseH265Stream(annexb.data(), annexb.size());
    } else {
        parser.parseH264Stream(annexb.data(), annexb.size());
    }
    return 0;
}
