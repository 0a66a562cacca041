// The slice parser's bit reader and unescaping: bit fields, Exp-Golomb codes at their limits,
// positions after failures, and the fatal check on a broken restore invariant.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/media/encode/BitBuffer.h"
#include "engine/media/encode/UnescapeRbsp.h"
#include "engine/media/encode/tests/support/TestBitWriter.h"

namespace zerivo::nerbo {

// Checks BitBuffer and unescapeRbsp on small byte arrays and on streams built with TestBitWriter.
// The tests follow one cursor, a byte offset plus a bit offset, through reads, peeks and seeks,
// and compare RemainingBits() before and after a refused call to show that the cursor stayed put.
// The peer class forwards to RestorePosition so that the death test can hand it a position no
// normal read would have saved. It sits outside the unnamed namespace, so its full name is
// zerivo::nerbo::BitBufferTestPeer.
class BitBufferTestPeer {
  public:
    static void Restore(BitBuffer& buffer, uint64_t byte, uint64_t bit) {
        buffer.RestorePosition(byte, bit);
    }
};

namespace {

using streamtest::TestBitWriter;

TEST(BitBufferTest, ReadsBitsMostSignificantFirstAndRefusesBeyondTheEnd) {
    const uint8_t bytes[] = {0xA5, 0x0F, 0xFF, 0x00, 0x81};
    BitBuffer b(bytes, sizeof(bytes));
    uint32_t v = 0;
    EXPECT_EQ(b.RemainingBits(), 40u);
    ASSERT_TRUE(b.ReadBits(&v, 3));
    EXPECT_EQ(v, 0b101u);
    ASSERT_TRUE(b.PeekBits(&v, 9));
    // 0xA5 0x0F is 10100101 00001111; after the first three bits, the next nine are 00101 from the
    // first byte and 0000 from the second.
    EXPECT_EQ(v, 0b001010000u);
    EXPECT_EQ(b.RemainingBits(), 37u);  // peeking does not move
    ASSERT_TRUE(b.ReadBits(&v, 32));
    // The read covers bits 3 to 34, so it spans five bytes: the shift drops the last 5 of the 40
    // bits and the cast drops the 3 already read.
    EXPECT_EQ(v, static_cast<uint32_t>(0xA50FFF0081ull >> 5));
    EXPECT_EQ(b.RemainingBits(), 5u);
    EXPECT_FALSE(b.ReadBits(&v, 6));
    EXPECT_EQ(b.RemainingBits(), 5u);
    EXPECT_FALSE(b.PeekBits(&v, 33));
    // Five bits are still left, so the null output pointer alone causes this refusal.
    EXPECT_FALSE(b.PeekBits(nullptr, 1));
    ASSERT_TRUE(b.ReadBits(&v, 5));
    EXPECT_EQ(v, 1u);
    // A non-zero start value shows that the zero-bit peek really writes 0 to its output.
    v = 7;
    ASSERT_TRUE(b.PeekBits(&v, 0));  // zero bits succeed at the very end
    EXPECT_EQ(v, 0u);
    uint8_t byte = 0;
    EXPECT_FALSE(b.ReadByte(&byte));
}

TEST(BitBufferTest, AdvanceAndSeekKeepTheirBounds) {
    const uint8_t bytes[] = {1, 2, 3};
    BitBuffer b(bytes, sizeof(bytes));
    EXPECT_TRUE(b.AdvanceBits(3));
    EXPECT_TRUE(b.AdvanceBytes(2));  // keeps the bit offset
    EXPECT_EQ(b.byte_offset(), 2u);
    EXPECT_EQ(b.bit_offset(), 3u);
    EXPECT_FALSE(b.AdvanceBytes(1));  // 5 bits remain
    EXPECT_FALSE(b.AdvanceBits(6));
    EXPECT_EQ(b.RemainingBits(), 5u);

    struct Case {
        uint64_t byte, bit;
        bool ok;
    };
    // Byte 3 with bit 0 is the end position and is allowed, one bit further is not. Byte 1 with
    // bit 8 is refused although it lies inside the data, because a bit offset must stay within 0
    // to 7.
    for (const Case& c : {Case{0, 0, true}, Case{2, 7, true}, Case{3, 0, true}, Case{3, 1, false},
                          Case{4, 0, false}, Case{1, 8, false}}) {
        BitBuffer s(bytes, sizeof(bytes));
        EXPECT_EQ(s.Seek(c.byte, c.bit), c.ok) << c.byte << "." << c.bit;
        if (!c.ok) {
            EXPECT_EQ(s.RemainingBits(), 24u);
        }
    }
}

// A value v is coded as v + 1 in n binary digits after n - 1 zeros, 2n - 1 bits in total. For 254,
// 255 has 8 digits, which gives 15 bits; for 65535, 65536 has 17, which gives 33.
TEST(BitBufferTest, ExponentialGolombCodes) {
    struct Case {
        uint64_t value;
        uint32_t bits;
    };
    // Up to 31 leading zeros: the largest value is 2^32 - 2.
    const std::vector<Case> cases = {{0, 1},
                                     {1, 3},
                                     {2, 3},
                                     {3, 5},
                                     {6, 5},
                                     {7, 7},
                                     {254, 15},
                                     {65535, 33},
                                     {(1ull << 31) - 1, 63},
                                     {0xFFFFFFFEull, 63}};
    TestBitWriter w;
    for (const Case& c : cases) w.ue(c.value);
    w.u(1, 1);
    BitBuffer b(w.Bytes().data(), w.Bytes().size());
    // The codes are packed without alignment, so a wrong length in one of them would also spoil
    // the values after it.
    for (const Case& c : cases) {
        uint32_t value = 0, bits = 0;
        ASSERT_TRUE(b.ReadExponentialGolombAndGetBitsNum(&value, &bits)) << c.value;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(bits, c.bits);
    }
}

TEST(BitBufferTest, FailedExponentialGolombReadLeavesThePosition) {
    // 32 leading zeros (a value that does not fit), and a code cut off by the end of the data.
    const std::vector<std::vector<uint8_t>> streams = {
        {0xFF, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0xFF, 0x00, 0x10},
        {0xFF, 0x00, 0x00},
    };
    for (const auto& bytes : streams) {
        BitBuffer b(bytes.data(), bytes.size());
        // Starting at bit 8 tells a return to the saved position apart from a reset to the start
        // of the data.
        ASSERT_TRUE(b.AdvanceBits(8));
        const uint64_t before = b.RemainingBits();
        uint32_t value = 0;
        EXPECT_FALSE(b.ReadExponentialGolomb(&value));
        EXPECT_EQ(b.RemainingBits(), before);
        int32_t signed_value = 0;
        EXPECT_FALSE(b.ReadSignedExponentialGolomb(&signed_value));
        EXPECT_EQ(b.RemainingBits(), before);
    }
}

// Odd codes k map to (k + 1) / 2 and even ones to -(k / 2): 3 gives 2 and 4 gives -2. The largest
// code, 0xFFFFFFFE, gives -2147483647, so INT32_MIN is never produced.
TEST(BitBufferTest, SignedExponentialGolombMapping) {
    const std::vector<std::pair<uint64_t, int32_t>> cases = {{0, 0},
                                                             {1, 1},
                                                             {2, -1},
                                                             {3, 2},
                                                             {4, -2},
                                                             {0xFFFFFFFDull, 2147483647},
                                                             {0xFFFFFFFEull, -2147483647}};
    TestBitWriter w;
    for (const auto& c : cases) w.ue(c.first);
    BitBuffer b(w.Bytes().data(), w.Bytes().size());
    for (const auto& c : cases) {
        int32_t value = 0;
        ASSERT_TRUE(b.ReadSignedExponentialGolomb(&value)) << c.first;
        EXPECT_EQ(value, c.second);
    }
}

TEST(BitBufferTest, UnescapeRbspDropsOnlyEmulationPreventionBytes) {
    struct Case {
        std::vector<uint8_t> in, out;
    };
    // A 0x03 is dropped only after two zero bytes, and the zero count starts again after it, so
    // the fourth case loses both of its 0x03 bytes. In the fifth, 0x03 follows a single zero and
    // stays.
    const std::vector<Case> cases = {
        {{}, {}},
        {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {{0x25, 0x00, 0x00, 0x03}, {0x25, 0x00, 0x00}},  // at the very end
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x03, 0x00, 0x00, 0x02}, {0x00, 0x03, 0x00, 0x00, 0x02}},
        {{0x00, 0x00}, {0x00, 0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(unescapeRbsp(c.in.data(), c.in.size()), c.out);
    EXPECT_TRUE(unescapeRbsp(nullptr, 5).empty());
}

TEST(BitBufferDeathTest, BrokenRestoreInvariantEndsTheProcessWithItsReport) {
    const uint8_t bytes[] = {0x80};
    BitBuffer b(bytes, sizeof(bytes));
    // The buffer holds one byte, so byte offset 2 lies past the end and the Seek inside
    // RestorePosition fails. The pattern leaves the source line and the system error open, as both
    // can vary.
    EXPECT_DEATH(BitBufferTestPeer::Restore(b, 2, 0),
                 "# Fatal error in BitBuffer.cpp, line [0-9]+\n# last system error: [0-9]+\n# "
                 "Check failed: Seek\\(original_byte_offset, original_bit_offset\\)\n# \n#");
}

}  // namespace
}  // namespace zerivo::nerbo
