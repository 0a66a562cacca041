// The encoder frame records: I420 plane placement and its bounds, buffer and pixel-buffer
// ownership, the encoded payload block, and the fatal-check report of a failed comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/media/encode/EncodedVideoFrame.h"
#include "engine/media/encode/EncoderInputFrame.h"
#include "engine/media/encode/FatalCheck.h"
#include "platform/media/PixelBuffer.h"

namespace zerivo::nerbo {
namespace {

MallocBytes AllocBytes(size_t n) {
    return AllocateMallocBytes(n);
}

TEST(EncoderInputFrameTest, I420PlanesFollowTheStrides) {
    struct Case {
        uint32_t width, height;
        EncoderInputFrame::Strides strides;
        uint32_t data_size;
        long u_offset, v_offset;  // -1: no chroma planes
        bool valid;
    };
    const std::vector<Case> cases = {
        {8, 5, {8, 4, 4, 0}, 64, 40, 52, true},    // 40 + 3 x 4 = 52; V ends at 64
        {8, 5, {8, 4, 4, 0}, 63, 40, 52, false},   // one byte short of V's last row
        {7, 5, {8, 4, 4, 0}, 64, 40, 52, true},    // odd width: 4 chroma columns
        {8, 5, {8, 3, 3, 0}, 64, 40, 49, false},   // chroma stride below ceil(8 / 2)
        {8, 5, {6, 4, 4, 0}, 64, 30, 42, false},   // luma stride below the width
        {8, 5, {8, 4, 4, 0}, 30, -1, -1, false},   // U would start beyond the data
        {8, 5, {-8, 4, 4, 0}, 64, -1, -1, false},  // negative stride
        {0, 5, {8, 4, 4, 0}, 64, 40, 52, false},   // no width
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EncoderInputFrame frame(AllocBytes(c.data_size), c.data_size, c.strides, c.width, c.height,
                                kEncoderInputI420, 90);
        const uint8_t* base = frame.Buffer();
        ASSERT_TRUE(base) << i;
        EXPECT_EQ(frame.DataY(), base) << i;
        if (c.u_offset < 0) {
            EXPECT_EQ(frame.DataU(), nullptr) << i;
            EXPECT_EQ(frame.DataV(), nullptr) << i;
        } else {
            EXPECT_EQ(frame.DataU() - base, c.u_offset) << i;
            EXPECT_EQ(frame.DataV() - base, c.v_offset) << i;
        }
        EXPECT_EQ(frame.HasValidI420Planes(), c.valid) << i;
        EXPECT_EQ(frame.rotation, 90u);
    }
}

TEST(EncoderInputFrameTest, OtherConstructorsAndFormats) {
    EncoderInputFrame empty;
    EXPECT_EQ(empty.format, kEncoderInputNone);
    EXPECT_EQ(empty.Buffer(), nullptr);
    EXPECT_FALSE(empty.HasValidI420Planes());
    EXPECT_EQ(empty.colorSpace.primaries(), avbase::ColorSpace::kUnspecified);

    // Over given planes: the pointers are kept as they are.
    MallocBytes buffer = AllocBytes(100);
    uint8_t* base = buffer.get();
    EncoderInputFrame planes(std::move(buffer), base, base + 64, base + 80, 100, {8, 4, 4, 0}, 8, 8,
                             kEncoderInputI420, 0);
    EXPECT_EQ(planes.DataU(), base + 64);
    EXPECT_EQ(planes.DataV(), base + 80);
    EXPECT_TRUE(planes.HasValidI420Planes());

    // A metadata-only format derives no planes; strides stay 0 without them.
    EncoderInputFrame metadata(AllocBytes(16), 16, 4, 4, 7, 0);
    EXPECT_EQ(metadata.DataU(), nullptr);
    EXPECT_EQ(metadata.strides, (EncoderInputFrame::Strides{0, 0, 0, 0}));
    EXPECT_FALSE(metadata.HasValidI420Planes());

    // A pixel buffer is retained for the frame's life and released with it.
    auto pixels = platform::PixelBuffer::Create(16, 16, platform::PixelFormat::kNV12VideoRange);
    ASSERT_TRUE(pixels);
    std::weak_ptr<platform::PixelBuffer> watch = pixels;
    {
        EncoderInputFrame native(std::move(pixels), 384, 16, 16, 180);
        EXPECT_EQ(native.format, kEncoderInputPixelBuffer);
        EXPECT_FALSE(watch.expired());
        EXPECT_EQ(native.GetPixelBuffer(), watch.lock());
        EXPECT_EQ(native.DataY(), nullptr);
        EXPECT_FALSE(native.HasValidI420Planes());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(EncoderInputFrameTest, SharedPlanesKeepTheirHolderAliveAndStayInItsBytes) {
    // The holder's 100 bytes: planes checked against them, never copied.
    auto holder = std::make_shared<std::vector<uint8_t>>(100, 7);
    uint8_t* base = holder->data();
    struct Case {
        long u_offset, v_offset;
        uint32_t data_size;
        bool valid;
    };
    const Case cases[] = {
        {64, 80, 100, true},   // Y 8 x 8, U and V 4 x 4 each
        {64, 86, 100, false},  // V's last row ends past the shared bytes
        {64, 80, 90, false},   // the shared range ends inside V
    };
    for (const Case& c : cases) {
        std::weak_ptr<std::vector<uint8_t>> watch = holder;
        {
            EncoderInputFrame shared(holder, base, base, base + c.u_offset, base + c.v_offset,
                                     c.data_size, {8, 4, 4, 0}, 8, 8, 270);
            EXPECT_EQ(shared.format, kEncoderInputI420);
            EXPECT_EQ(shared.rotation, 270u);
            EXPECT_EQ(shared.Buffer(), base);
            EXPECT_EQ(shared.DataU(), base + c.u_offset);
            EXPECT_EQ(shared.HasValidI420Planes(), c.valid) << c.v_offset << " " << c.data_size;
            // The frame alone keeps the memory alive.
            holder.reset();
            EXPECT_FALSE(watch.expired());
            EXPECT_EQ(shared.DataY()[0], 7);
            holder = watch.lock();
        }
        EXPECT_EQ(watch.use_count(), 1);
    }
}

TEST(EncodedVideoFrameTest, PayloadBlockAndLength) {
    MallocBytes payload = AllocBytes(32);
    std::memset(payload.get(), 0x5A, 32);
    EncodedVideoFrame frame(std::move(payload), 32, 720, 1280, 7, 33, 33366, kEncodedFrameKey, 90,
                            kEncodedCodecH264);
    ASSERT_TRUE(frame.Data());
    EXPECT_EQ(frame.Data()[31], 0x5A);
    EXPECT_EQ(frame.length, 32u);
    EXPECT_EQ(frame.Capacity(), 32u);
    EXPECT_EQ(frame.Payload()->RefCount(), 1);
    EXPECT_EQ(frame.encodedWidth, 720u);
    EXPECT_EQ(frame.encodedHeight, 1280u);
    EXPECT_EQ(frame.streamId, 7u);
    EXPECT_EQ(frame.timeMs, 33);
    EXPECT_EQ(frame.timeUs, 33366);
    EXPECT_EQ(frame.frameType, kEncodedFrameKey);
    EXPECT_EQ(frame.rotation, 90u);
    EXPECT_EQ(frame.codecType, kEncodedCodecH264);
    EXPECT_TRUE(frame.SetLength(20));
    EXPECT_EQ(frame.length, 20u);
    EXPECT_FALSE(frame.SetLength(33));
    EXPECT_EQ(frame.length, 20u);

    // The block outlives the frame while someone shares it.
    RefPtr<MemoryBlock> shared;
    {
        EncodedVideoFrame owner(AllocBytes(8), 8, 1, 1, 0, 0, 0, kEncodedFrameDelta, 0,
                                kEncodedCodecHevc);
        shared = owner.Payload();
        EXPECT_EQ(shared->RefCount(), 2);
    }
    EXPECT_EQ(shared->RefCount(), 1);

    EncodedVideoFrame none(nullptr, 100, 1, 1, 0, 0, 0, kEncodedFrameDelta, 0, kEncodedCodecHevc);
    EXPECT_EQ(none.Data(), nullptr);
    EXPECT_EQ(none.length, 0u);
    EXPECT_FALSE(none.SetLength(1));
}

TEST(FatalCheckDeathTest, FailedComparisonReportsBothValues) {
    const int written = 3;
    const int expected = 4;
    EXPECT_DEATH(ZANFO_FATAL_CHECK_EQ(written, expected) << "library wrote a short unit",
                 "\n\n#\n# Fatal error in encoder_frame_records_test.cpp, line [0-9]+\n"
                 "# last system error: [0-9]+\n"
                 "# Check failed: written == expected \\(3 vs. 4\\)\n"
                 "# library wrote a short unit\n#\n");
}

}  // namespace
}  // namespace zerivo::nerbo
