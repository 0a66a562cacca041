#pragma once
// BitBuffer: reads bits, most significant first, and Exp-Golomb codes from a byte range that it
// does not own (the caller keeps the bytes alive). Every read checks the remaining bits first and
// fails without moving when too few remain; a failed Exp-Golomb read returns to where it started.
// Thread contract: one owner; no shared state.

#include <cstddef>
#include <cstdint>

namespace zerivo::nerbo {

class BitBuffer {
  public:
    BitBuffer(const uint8_t* data, size_t size);

    uint64_t RemainingBits() const;
    // The next n (at most 32) bits as a number without moving; n = 0 gives 0.
    bool PeekBits(uint32_t* out, size_t n) const;
    bool ReadBits(uint32_t* out, size_t n);
    bool ReadByte(uint8_t* out);
    bool AdvanceBits(uint64_t n);
    // Moves n bytes on, keeping the bit offset.
    bool AdvanceBytes(uint64_t n);
    // ue(v): values up to 2^32 - 2; codes of 32 or more leading zeros fail.
    bool ReadExponentialGolomb(uint32_t* out);
    // ue(v) and the length of its code in bits.
    bool ReadExponentialGolombAndGetBitsNum(uint32_t* out, uint32_t* bits);
    // se(v).
    bool ReadSignedExponentialGolomb(int32_t* out);
    // Valid positions: bit offset below 8 inside the data, or the very end (size, 0).
    bool Seek(uint64_t byte_offset, uint64_t bit_offset);

    uint64_t byte_offset() const { return byte_offset_; }
    uint64_t bit_offset() const { return bit_offset_; }

  private:
    friend class BitBufferTestPeer;

    // Returns to a position saved before a failed read. The saved position is always valid, so
    // failing here is a broken invariant and ends the process.
    void RestorePosition(uint64_t original_byte_offset, uint64_t original_bit_offset);

    const uint8_t* data_;
    uint64_t size_;
    uint64_t byte_offset_ = 0;
    uint64_t bit_offset_ = 0;
};

}  // namespace zerivo::nerbo
