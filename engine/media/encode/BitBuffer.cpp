/*
 * Keeps a position as a byte offset plus a bit offset below 8, and builds every read from a bounds
 * check, a peek and an advance. Exp-Golomb reads move while they count zeros, so they save the
 * position first and restore it on failure.
 */
#include "engine/media/encode/BitBuffer.h"

#include "engine/media/encode/FatalCheck.h"

namespace zerivo::nerbo {

// Null data counts as size 0, so reads of one bit or more fail before touching the pointer.
BitBuffer::BitBuffer(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

uint64_t BitBuffer::RemainingBits() const {
    return (size_ - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::PeekBits(uint32_t* out, size_t n) const {
    if (!out || n > 32 || RemainingBits() < n) return false;
    uint64_t value = 0;
    uint64_t byte = byte_offset_;
    uint64_t bit = bit_offset_;
    for (size_t i = 0; i < n; ++i) {
        value = (value << 1) | ((data_[byte] >> (7 - bit)) & 1u);
        if (++bit == 8) {
            bit = 0;
            ++byte;
        }
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

bool BitBuffer::ReadBits(uint32_t* out, size_t n) {
    return PeekBits(out, n) && AdvanceBits(n);
}

bool BitBuffer::ReadByte(uint8_t* out) {
    uint32_t value = 0;
    if (!out || !ReadBits(&value, 8)) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

bool BitBuffer::AdvanceBits(uint64_t n) {
    if (RemainingBits() < n) return false;
    // From bit offset 6, advancing 5 bits gives 11: one byte on, bit offset 3.
    const uint64_t total = bit_offset_ + n;
    byte_offset_ += total / 8;
    bit_offset_ = total % 8;
    return true;
}

bool BitBuffer::AdvanceBytes(uint64_t n) {
    // Whole bytes are counted from the remaining bits, so the kept bit offset stays inside the
    // data: at bit 3 of 2 bytes, 13 bits remain and only 1 byte may be skipped.
    if (n > RemainingBits() / 8) return false;
    byte_offset_ += n;
    return true;
}

bool BitBuffer::ReadExponentialGolomb(uint32_t* out) {
    uint32_t bits = 0;
    return ReadExponentialGolombAndGetBitsNum(out, &bits);
}

bool BitBuffer::ReadExponentialGolombAndGetBitsNum(uint32_t* out, uint32_t* bits) {
    if (!out || !bits) return false;
    const uint64_t original_byte_offset = byte_offset_;
    const uint64_t original_bit_offset = bit_offset_;
    uint32_t zeros = 0;
    uint32_t bit = 0;
    // Peeking leaves the first 1 bit unread, since it is the top bit of the value read below.
    while (zeros < 32 && PeekBits(&bit, 1) && bit == 0) {
        AdvanceBits(1);
        ++zeros;
    }
    uint32_t value = 0;
    // For 00101, two zeros are counted, then three bits give 101 = 5; the result is 4 and the
    // length 5. At most 31 zeros keeps this read within 32 bits.
    if (zeros >= 32 || !ReadBits(&value, zeros + 1)) {
        RestorePosition(original_byte_offset, original_bit_offset);
        return false;
    }
    *out = value - 1;
    *bits = 2 * zeros + 1;
    return true;
}

bool BitBuffer::ReadSignedExponentialGolomb(int32_t* out) {
    uint32_t k = 0;
    if (!out || !ReadExponentialGolomb(&k)) return false;
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
    const int64_t value =
        (k & 1) ? (static_cast<int64_t>(k) + 1) / 2 : -static_cast<int64_t>(k / 2);
    *out = static_cast<int32_t>(value);
    return true;
}

bool BitBuffer::Seek(uint64_t byte_offset, uint64_t bit_offset) {
    const bool inside = bit_offset < 8 && byte_offset < size_;
    const bool at_end = byte_offset == size_ && bit_offset == 0;
    if (!inside && !at_end) return false;
    byte_offset_ = byte_offset;
    bit_offset_ = bit_offset;
    return true;
}

void BitBuffer::RestorePosition(uint64_t original_byte_offset, uint64_t original_bit_offset) {
    ZANFO_FATAL_CHECK(Seek(original_byte_offset, original_bit_offset));
}

}  // namespace zerivo::nerbo
