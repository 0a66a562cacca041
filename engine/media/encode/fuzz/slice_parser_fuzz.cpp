// Fuzzes the slice parser with its parameter-set parsers, the unescaping and the bit reader.
// The first input byte picks the codec (bit 0) and whether the data also drives a bit-reader
// program (bit 1); the rest is an Annex B stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/media/encode/BitBuffer.h"
#include "engine/media/encode/H264BitstreamParser.h"
#include "engine/media/encode/ParameterSetParser.h"
#include "engine/media/encode/UnescapeRbsp.h"

using namespace zerivo::nerbo;

namespace {

// Reads the data with the bit reader, each byte of `program` choosing the next operation.
void RunBitReader(const std::vector<uint8_t>& data, const uint8_t* program, size_t size) {
    BitBuffer b(data.data(), data.size());
    uint32_t u = 0;
    int32_t s = 0;
    uint8_t byte = 0;
    uint32_t bits = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t op = program[i];
        const uint64_t before = b.RemainingBits();
        bool ok = true;
        switch (op % 8) {
            case 0:
                ok = b.ReadBits(&u, op >> 3);
                break;
            case 1:
                ok = b.PeekBits(&u, op >> 3);
                break;
            case 2:
                ok = b.ReadExponentialGolomb(&u);
                break;
            case 3:
                ok = b.ReadSignedExponentialGolomb(&s);
                break;
            case 4:
                ok = b.ReadExponentialGolombAndGetBitsNum(&u, &bits);
                break;
            case 5:
                ok = b.AdvanceBits(op >> 3);
                break;
            case 6:
                ok = b.AdvanceBytes(op >> 5);
                break;
            case 7:
                ok = b.ReadByte(&byte) && b.Seek(op >> 4, (op >> 1) & 7);
                break;
        }
        // A failed read never moves the reader, and the reader never passes the end.
        if ((!ok && op % 8 != 7 && b.RemainingBits() != before) || b.byte_offset() > data.size()) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const uint8_t mode = data[0];
    // An exact-size copy, so that a read past the end is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);

    H264BitstreamParser parser;
    int32_t qp = 0;
    if (mode & 1) {
        parser.parseH265Stream(bytes.data(), bytes.size());
    } else {
        parser.parseH264Stream(bytes.data(), bytes.size());
    }
    if (parser.lastSliceQp(&qp) && (qp < 0 || qp > 51)) __builtin_trap();
    // The same bytes once more, as one stream of the other codec and unit by unit.
    if (mode & 1) {
        parser.parseH264Stream(bytes.data(), bytes.size());
    } else {
        parser.parseH265Stream(bytes.data(), bytes.size());
    }
    for (const auto& unit : H264BitstreamParser::splitAnnexB(bytes.data(), bytes.size())) {
        if (unit.payload_start_offset + unit.payload_size > bytes.size()) __builtin_trap();
        const std::vector<uint8_t> payload(
            bytes.begin() + unit.payload_start_offset,
            bytes.begin() + unit.payload_start_offset + unit.payload_size);
        parseSps(payload.data(), payload.size());
        parsePps(payload.data(), payload.size());
        parseH265Sps(payload.data(), payload.size());
        parseH265Pps(payload.data(), payload.size());
        const auto rbsp = unescapeRbsp(payload.data(), payload.size());
        if (rbsp.size() > payload.size()) __builtin_trap();
    }
    if (mode & 2) {
        const auto rbsp = unescapeRbsp(bytes.data(), bytes.size());
        RunBitReader(rbsp, bytes.data(), std::min<size_t>(bytes.size(), 4096));
    }
    return 0;
}
