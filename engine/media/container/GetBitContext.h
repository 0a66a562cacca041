#pragma once
// RBSP bit reader with fixed-length and exp-Golomb readers for H.264 and HEVC syntax.
//
// A GetBitContext reads an RBSP copy made by CreateGetBitContext (emulation prevention bytes
// removed). Reads never check bit_count: parsers compare BitsLeft() with zero after a structure.
// Reads never touch memory outside [data, data_end): bits past the end read as zero however far
// the position has run. The context does not own its bytes; the owner returned by
// CreateGetBitContext must outlive it. Not thread-safe; one parser uses one context.

#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

struct GetBitContext {
    const uint8_t* data = nullptr;      // first RBSP byte
    const uint8_t* data_end = nullptr;  // one past the last RBSP byte
    int32_t bit_pos = 0;                // bits consumed
    int32_t bit_count = 0;              // meaningful bits (without the stop bit and what follows)
    int32_t bit_count_plus8 = 8;
};

// Copies `in` to `out` without emulation prevention bytes (00 00 03 loses its 03). `out` must hold
// in_size bytes. Sets *out_size to the bytes written and returns the input bytes consumed.
int32_t ExtractRbsp(uint8_t* out, int32_t* out_size, const uint8_t* in, int32_t in_size);

// Sets up `ctx` over an RBSP copy of `data` (size bytes; null or a negative size read as empty)
// and returns the copy, which holds size + 32 zero-padded bytes. With trim_trailing_zero_bytes,
// zero bytes at the end are not counted.
std::unique_ptr<uint8_t[]> CreateGetBitContext(GetBitContext* ctx, const uint8_t* data,
                                               int32_t size, bool trim_trailing_zero_bytes);

namespace golomb_detail {

inline constexpr int32_t kMaxBitPos = 0x7FFFFF00;  // positions saturate here (no overflow)

// The 64 bits starting at byte `byte_index`, big-endian, zero beyond the data.
inline uint64_t Load64(const GetBitContext& gb, int64_t byte_index) {
    const int64_t avail = gb.data_end - gb.data;
    uint64_t v = 0;
    if (byte_index >= 0 && byte_index + 8 <= avail) {
        const uint8_t* p = gb.data + byte_index;
        for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
        return v;
    }
    for (int i = 0; i < 8; ++i) {
        const int64_t idx = byte_index + i;
        v = (v << 8) | ((idx >= 0 && idx < avail) ? gb.data[idx] : 0u);
    }
    return v;
}

// The next 32 bits without consuming them.
inline uint32_t Peek32(const GetBitContext& gb) {
    const uint64_t w = Load64(gb, gb.bit_pos >> 3);
    return static_cast<uint32_t>((w << (gb.bit_pos & 7)) >> 32);
}

inline void Advance(GetBitContext* gb, int64_t n) {
    const int64_t next = static_cast<int64_t>(gb->bit_pos) + (n > 0 ? n : 0);
    gb->bit_pos = next > kMaxBitPos ? kMaxBitPos : static_cast<int32_t>(next);
}

// floor(log2(v)) for v > 0; 0 for v == 0.
inline int Log2(uint32_t v) {
    return v == 0 ? 0 : 31 - __builtin_clz(v);
}

struct UeTables {
    uint8_t len[512];
    uint8_t ue[512];
    int8_t se[512];
};
const UeTables& Tables();

}  // namespace golomb_detail

inline uint32_t ShowBitsLong(const GetBitContext* gb) {
    return golomb_detail::Peek32(*gb);
}

// n from 1 to 25.
inline uint32_t ReadBits(GetBitContext* gb, int n) {
    if (n <= 0) return 0;
    const uint32_t v = golomb_detail::Peek32(*gb) >> (32 - n);
    golomb_detail::Advance(gb, n);
    return v;
}

inline uint32_t ReadBit(GetBitContext* gb) {
    return ReadBits(gb, 1);
}

// Up to 32 bits, as two reads of at most 16 bits.
inline uint32_t ReadBitsLong(GetBitContext* gb, int n) {
    if (n <= 0) return 0;
    if (n <= 16) return ReadBits(gb, n);
    const uint32_t hi = ReadBits(gb, 16);
    return (hi << (n - 16)) | ReadBits(gb, n - 16);
}

inline void SkipBits(GetBitContext* gb, int64_t n) {
    golomb_detail::Advance(gb, n);
}

inline int32_t BitsLeft(const GetBitContext* gb) {
    return gb->bit_count - gb->bit_pos;
}

// ue(v) for elements the standards keep small: codes of up to 25 bits (values 0 to 8190); a
// longer code logs "Invalid UE golomb code" and gives -1.
int32_t ReadUeGolombSlow(GetBitContext* gb, uint32_t buf);
inline int32_t ReadUeGolomb(GetBitContext* gb) {
    const uint32_t buf = golomb_detail::Peek32(*gb);
    if (buf >= (1u << 27)) {
        const auto& t = golomb_detail::Tables();
        const uint32_t idx = buf >> 23;
        golomb_detail::Advance(gb, t.len[idx]);
        return t.ue[idx];
    }
    return ReadUeGolombSlow(gb, buf);
}

// ue(v) through the 9-bit table only: longer codes give 32 (31 for the prefix 000001000).
inline uint32_t ReadUeGolomb31(GetBitContext* gb) {
    const auto& t = golomb_detail::Tables();
    const uint32_t idx = golomb_detail::Peek32(*gb) >> 23;
    golomb_detail::Advance(gb, t.len[idx]);
    return t.ue[idx];
}

// ue(v) of up to 63 bits with a 32-bit result: all-zero 32 bits give 0xFFFFFFFF.
inline uint32_t ReadUeGolombLongPlus1(GetBitContext* gb) {
    const uint32_t buf = golomb_detail::Peek32(*gb);
    const int n = buf == 0 ? 31 : __builtin_clz(buf);
    golomb_detail::Advance(gb, n);
    return ReadBitsLong(gb, n + 1);
}
inline uint32_t ReadUeGolombLong(GetBitContext* gb) {
    return ReadUeGolombLongPlus1(gb) - 1u;
}

inline int32_t MapSigned(uint32_t k) {
    // k = codeNum + 1: even k gives k / 2, odd k gives -(k / 2).
    const int64_t half = static_cast<int64_t>(k >> 1);
    return static_cast<int32_t>((k & 1) ? -half : half);
}

inline int32_t ReadSeGolomb(GetBitContext* gb) {
    const uint32_t buf = golomb_detail::Peek32(*gb);
    if (buf >= (1u << 27)) {
        const auto& t = golomb_detail::Tables();
        const uint32_t idx = buf >> 23;
        golomb_detail::Advance(gb, t.len[idx]);
        return t.se[idx];
    }
    return MapSigned(ReadUeGolombLongPlus1(gb));
}

inline int32_t ReadSeGolombLong(GetBitContext* gb) {
    return MapSigned(ReadUeGolombLongPlus1(gb));
}

}  // namespace zerivo::nerbo
