/*
 * Builds the 9-bit exp-Golomb lookup tables behind the inline readers and turns NAL payload bytes
 * into input for the bit reader. CreateGetBitContext copies the payload through ExtractRbsp and
 * points the context into that copy. Codes too long for the tables reach ReadUeGolombSlow from
 * ReadUeGolomb.
 */
#include "engine/media/container/GetBitContext.h"

#include "engine/media/container/ContainerLog.h"

namespace zerivo::nerbo {

namespace golomb_detail {
namespace {

// Lengths and values of the exp-Golomb codes that the next 9 bits decide. Codes longer than 9
// bits get their true length (2k + 1 for k leading zeros, k = 9 for nine zeros) and the value 32,
// except the prefix 000001000, which gives 31.
UeTables BuildTables() {
    UeTables t{};
    for (uint32_t i = 0; i < 512; ++i) {
        int k = 0;
        while (k < 9 && !(i & (0x100u >> k))) ++k;
        const int len = 2 * k + 1;
        t.len[i] = static_cast<uint8_t>(len);
        if (len <= 9) {
            // For i = 011xxxxxx, k is 1 and len is 3, so i >> 6 gives 3: ue is 2 and se is -1.
            const uint32_t code_plus1 = i >> (9 - len);
            t.ue[i] = static_cast<uint8_t>(code_plus1 - 1);
            t.se[i] = static_cast<int8_t>(MapSigned(code_plus1));
        } else {
            t.ue[i] = i == 8 ? 31 : 32;
            t.se[i] = 0;
        }
    }
    return t;
}

}  // namespace

const UeTables& Tables() {
    static const UeTables tables = BuildTables();
    return tables;
}

}  // namespace golomb_detail

int32_t ReadUeGolombSlow(GetBitContext* gb, uint32_t buf) {
    const int log = golomb_detail::Log2(buf);
    // The position moves before the range check, so a rejected code is consumed too. The check
    // also keeps the shift below from going negative. With buf = 1 << 26 the length is 11 and the
    // value (buf >> 21) - 1 = 31.
    golomb_detail::Advance(gb, 63 - 2 * log);
    if (log < 19) {
        CONTAINER_LOGE("golomb", "Invalid UE golomb code\n");
        return -1;
    }
    return static_cast<int32_t>((buf >> (2 * log - 31)) - 1);
}

int32_t ExtractRbsp(uint8_t* out, int32_t* out_size, const uint8_t* in, int32_t in_size) {
    int32_t i = 0;
    int32_t o = 0;
    if (!in || in_size <= 0) {
        if (out_size) *out_size = 0;
        return 0;
    }
    while (i + 2 < in_size) {
        // A byte above 3 can belong neither to 00 00 03 nor to a start code, so three bytes go
        // across at once.
        if (in[i + 2] > 3) {
            out[o++] = in[i];
            out[o++] = in[i + 1];
            out[o++] = in[i + 2];
            i += 3;
        } else if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 3) {
            out[o++] = 0;
            out[o++] = 0;
            i += 3;
        } else {
            if (in[i] == 0 && in[i + 1] == 0 && (in[i + 2] == 1 || in[i + 2] == 2)) {
                CONTAINER_LOGE("sps", "nal occur startcode. return.");
            }
            out[o++] = in[i++];
        }
    }
    while (i < in_size) out[o++] = in[i++];
    if (out_size) *out_size = o;
    return i;
}

std::unique_ptr<uint8_t[]> CreateGetBitContext(GetBitContext* ctx, const uint8_t* data,
                                               int32_t size, bool trim_trailing_zero_bytes) {
    if (!data || size < 0) size = 0;
    auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(size) + 32);
    int32_t written = 0;
    ExtractRbsp(copy.get(), &written, data, size);
    if (!ctx) return copy;
    ctx->data = copy.get();
    ctx->data_end = copy.get() + written;
    ctx->bit_pos = 0;
    int32_t bytes = written;
    if (trim_trailing_zero_bytes) {
        while (bytes > 0 && copy[bytes - 1] == 0) --bytes;
    }
    if (bytes == 0) {
        ctx->bit_count = 0;
    } else if (bytes > 0x0FFFFFFF) {
        // From here on bytes * 8 would leave int32_t; -1 makes BitsLeft negative from the first
        // read.
        ctx->bit_count = -1;
    } else {
        // A last byte of 0x68 has three zero bits below its stop bit, so 4 bits are taken off.
        const uint8_t last = copy[bytes - 1];
        // The rbsp_stop_one_bit and the zero bits after it are not counted.
        ctx->bit_count = bytes * 8 - (last ? __builtin_ctz(last) + 1 : 0);
    }
    ctx->bit_count_plus8 = ctx->bit_count + 8;
    return copy;
}

}  // namespace zerivo::nerbo
