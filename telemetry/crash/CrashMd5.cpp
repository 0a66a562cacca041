/*
 * Computes an MD5 digest over bytes that arrive in arbitrary pieces. Update tops up a partly
 * filled 64-byte buffer first, hashes further whole blocks straight from the caller's memory and
 * keeps the remainder; Block folds one block into the four state words. Final feeds the padding
 * and the length through Update as well, so it changes the running state, and a second call
 * without Reset would not repeat the digest. CrashMd5Hex runs the whole sequence for one text.
 */
#include "telemetry/crash/CrashMd5.h"

#include <cstring>

namespace umb_crash {
namespace {

constexpr uint32_t kCrashMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint8_t kCrashMd5Shifts[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// bits must stay between 1 and 31, because shifting a 32-bit value by 32 is undefined; the shift
// table holds 4 to 23.
uint32_t CrashMd5Rotate(uint32_t value, uint32_t bits) {
    return (value << bits) | (value >> (32 - bits));
}

}  // namespace

void CrashMd5::Reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    used_ = 0;
}

void CrashMd5::Block(const uint8_t* block) {
    uint32_t words[16];
    for (size_t i = 0; i < 16; ++i) {
        // Words are put together byte by byte, so the result does not depend on the host's byte
        // order and block needs no alignment, which matters when Update passes the caller's
        // pointer.
        words[i] = static_cast<uint32_t>(block[i * 4]) |
                   (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
                   (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
                   (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The rounds visit the 16 words in different orders: here i = 16 picks word 1 and i =
            // 17 word 6, while the next two rounds start at words 5 and 0.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + CrashMd5Rotate(a + f + kCrashMd5Sines[i] + words[g], kCrashMd5Shifts[i]);
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void CrashMd5::Update(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    length_ += size;
    if (used_ > 0) {
        const size_t take = size < 64 - used_ ? size : 64 - used_;
        memcpy(buffer_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
        if (used_ < 64) return;
        Block(buffer_);
        used_ = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) Block(bytes);
    if (size > 0) {
        memcpy(buffer_, bytes, size);
        used_ = size;
    }
}

void CrashMd5::Final(uint8_t digest[16]) {
    // Taken before padding, since Update adds the pad bytes to length_ too.
    const uint64_t bits = length_ * 8;
    static constexpr uint8_t kPad[64] = {0x80};
    // Pad to 56 bytes past a block boundary, then the bit length, little-endian.
    const size_t pad = used_ < 56 ? 56 - used_ : 120 - used_;
    // With used_ at 3 the pad is 53 bytes, at 56 it is 64 and at 60 it is 60: between 1 and 64, so
    // kPad is long enough and its 0x80 marker is always sent.
    Update(kPad, pad);
    uint8_t tail[8];
    for (size_t i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    // These eight bytes fill the buffer to 64, which makes Update run the last Block before state_
    // is read.
    Update(tail, 8);
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
    }
}

void CrashMd5::FinalHex(char out[kCrashMd5HexBytes]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    uint8_t digest[16];
    Final(digest);
    for (size_t i = 0; i < 16; ++i) {
        out[i * 2] = kDigits[digest[i] >> 4];
        out[i * 2 + 1] = kDigits[digest[i] & 0x0f];
    }
    out[32] = '\0';
}

void CrashMd5Hex(std::string_view text, char out[kCrashMd5HexBytes]) {
    CrashMd5 md5;
    md5.Update(text.data(), text.size());
    md5.FinalHex(out);
}

}  // namespace umb_crash
