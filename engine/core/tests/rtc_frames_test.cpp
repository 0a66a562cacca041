/*
 * Checks how frames own their bytes and which colour codes are accepted. A raw frame shares a
 * reference-counted buffer with its copies, and it can also be laid over part of an existing
 * buffer, whereas an encoded frame copies the bytes it is given. The colour setters are tried with
 * every possible byte value against lists of the valid ones.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/rtc/ColorSpace.h"
#include "engine/core/rtc/EncodedFrame.h"
#include "engine/core/rtc/RawFrame.h"

namespace avbase {
namespace {

TEST(RawFrameTest, NewPayloadIsZeroFilledAndFieldsHaveTheirDefaults) {
    RawFrame frame(4096, 7, 2, 48000, 1024, 0, 1234, -1);
    ASSERT_NE(frame.data(), nullptr);
    // Without a range set, the frame's data starts at the beginning of its buffer.
    EXPECT_EQ(frame.data(), frame.buffer->data());
    EXPECT_EQ(frame.payload_size, 4096u);
    EXPECT_EQ(frame.buffer->capacity(), 4096u);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(frame.data()[i], 0) << i;
    EXPECT_EQ(frame.sample_rate, 48000u);
    EXPECT_EQ(frame.timestamp, 1234);
    EXPECT_EQ(frame.timestamp2, -1);
    EXPECT_EQ(frame.extra_u32[0], 4u);
    EXPECT_EQ(frame.extra_u32[1], 2u);
    EXPECT_EQ(frame.extra_i64[0], -1);
    EXPECT_TRUE(frame.side_data.empty());
}

TEST(RawFrameTest, PayloadLivesUntilTheLastReference) {
    FrameBufferRef kept;
    {
        RawFrame frame(16, 1, 1, 8000, 8, 0, 0, -1);
        frame.data()[3] = 0xAB;
        kept = frame.buffer;
        // One reference is held by the frame and one by `kept`; the copy below makes three.
        EXPECT_EQ(kept->ref_count(), 2);
        RawFrame copy = frame;  // copies share the payload
        EXPECT_EQ(copy.data(), frame.data());
        EXPECT_EQ(kept->ref_count(), 3);
    }
    // Both frames are gone, so `kept` alone keeps the bytes alive.
    EXPECT_EQ(kept->ref_count(), 1);
    EXPECT_EQ(kept->data()[3], 0xAB);
}

TEST(RawFrameTest, OverAnExistingBufferAndWithoutOne) {
    FrameBufferRef buffer = FrameByteBuffer::Create(64);
    // Offset 16 and size 32 end at 48, within the 64 bytes. The next call would end at 68 and is
    // refused, leaving this range in force.
    ASSERT_TRUE(buffer->SetRange(16, 32));
    EXPECT_FALSE(buffer->SetRange(60, 8));  // past the capacity
    RawFrame frame(buffer, 1, 2, 44100, 8, 0, 5, 6);
    // Size and start come from the buffer's range, not from its capacity.
    EXPECT_EQ(frame.payload_size, 32u);
    EXPECT_EQ(frame.data(), buffer->data() + 16);
    RawFrame empty(FrameBufferRef(), 1, 2, 44100, 8, 0, 5, 6);
    EXPECT_EQ(empty.data(), nullptr);
    // A size of zero gives no data pointer, just as an empty buffer reference does.
    RawFrame zero(0, 1, 1, 8000, 0, 0, 0, -1);
    EXPECT_EQ(zero.data(), nullptr);
}

TEST(EncodedFrameTest, KeepsAPrivateCopy) {
    uint8_t bytes[] = {0, 0, 0, 1, 0x65, 0x88};
    EncodedFrame frame(bytes, sizeof(bytes));
    // Changes the source after construction; the frame must still show 0x65.
    bytes[4] = 0;
    ASSERT_NE(frame.data(), nullptr);
    EXPECT_EQ(frame.payload_size, sizeof(bytes));
    EXPECT_EQ(frame.data()[4], 0x65);
    for (int64_t t : frame.timestamps) EXPECT_EQ(t, -1);
    // A null source with a length still yields a payload, whose first byte is zero.
    EncodedFrame from_null(nullptr, 4);
    EXPECT_EQ(from_null.data()[0], 0);
}

TEST(ColorSpaceTest, SettersAcceptOnlyValidCodePoints) {
    const ColorSpace defaults;
    EXPECT_EQ(defaults.primaries(), 2);
    EXPECT_EQ(defaults.transfer(), 2);
    EXPECT_EQ(defaults.matrix(), 2);
    EXPECT_EQ(defaults.range(), 0u);

    struct Field {
        const char* name;
        // Pointers to the setter and a getter let one loop test all four fields. The getters widen
        // to uint32_t so that they share one signature.
        bool (ColorSpace::*set)(uint8_t);
        uint32_t (*get)(const ColorSpace&);
        std::vector<int> valid;
    };
    auto primaries = [](const ColorSpace& c) -> uint32_t { return c.primaries(); };
    auto transfer = [](const ColorSpace& c) -> uint32_t { return c.transfer(); };
    auto matrix = [](const ColorSpace& c) -> uint32_t { return c.matrix(); };
    auto range = [](const ColorSpace& c) -> uint32_t { return c.range(); };
    const Field fields[] = {
        {"primaries",
         &ColorSpace::set_primaries,
         primaries,
         {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22}},
        {"transfer",
         &ColorSpace::set_transfer,
         transfer,
         {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"matrix",
         &ColorSpace::set_matrix,
         matrix,
         {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"range", &ColorSpace::set_range, range, {0, 1, 2, 3}},
    };
    for (const Field& f : fields) {
        for (int v = 0; v < 256; ++v) {
            // A fresh object for each value, so a refused value is compared with the default.
            // Primaries 3 is refused and stays 2, while 22 is accepted.
            ColorSpace cs;
            const uint32_t before = f.get(cs);
            const bool valid = std::find(f.valid.begin(), f.valid.end(), v) != f.valid.end();
            EXPECT_EQ((cs.*f.set)(static_cast<uint8_t>(v)), valid) << f.name << " " << v;
            EXPECT_EQ(f.get(cs), valid ? static_cast<uint32_t>(v) : before) << f.name << " " << v;
        }
    }
    ColorSpace copy;
    // 9 differs from the default of 2, so the equality below cannot hold just because both objects
    // are untouched.
    copy.set_primaries(9);
    ColorSpace other = copy;
    EXPECT_EQ(other, copy);
}

}  // namespace
}  // namespace avbase
