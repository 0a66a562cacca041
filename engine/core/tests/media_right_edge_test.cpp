// Right-edge replication of frame planes: which samples are written, that nothing past a row or
// in a frame held elsewhere is, and that frames whose planes do not hold their rows are refused.

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/RightEdgeReplication.h"
#include "platform/media/PixelBuffer.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using Strides = VideoFrame::Strides;

// A memory frame whose every byte tells its plane, row and column apart.
RefPtr<VideoFrame> Patterned(uint32_t format, uint32_t width, uint32_t height,
                             const Strides& strides) {
    auto frame = MakeRefPtr<VideoFrame>(width, height, strides, format, 1234, 40000, 90,
                                        kColorSpaceBT709, kColorRangeFull);
    for (uint32_t p = 0; p < 4; ++p) {
        uint8_t* plane = frame->PlaneData(p);
        for (uint32_t i = 0; plane && i < frame->planeSizes[p]; ++i) {
            plane[i] = uint8_t(p * 71 + (i / strides[p]) * 13 + i % strides[p]);
        }
    }
    return frame;
}

std::vector<uint8_t> Bytes(const VideoFrame& frame) {
    return std::vector<uint8_t>(frame.payload(), frame.payload() + frame.payloadSize());
}

// Where a plane's replicated sample goes: after `rowBytes` picture bytes of each of `rows` rows,
// `sample` bytes (0: the plane is left alone).
struct PlaneEdge {
    uint32_t rowBytes, rows, sample;
};

// `after` equals `before` except that each row of each plane repeats its last sample once.
void ExpectReplicated(const VideoFrame& frame, const std::vector<uint8_t>& before,
                      const std::vector<PlaneEdge>& edges) {
    std::vector<uint8_t> expected = before;
    size_t start = 0;
    for (uint32_t p = 0; p < edges.size(); ++p) {
        const PlaneEdge& edge = edges[p];
        for (uint32_t r = 0; edge.sample != 0 && r < edge.rows; ++r) {
            uint8_t* row = expected.data() + start + size_t(r) * frame.strides[p];
            std::memcpy(row + edge.rowBytes, row + edge.rowBytes - edge.sample, edge.sample);
        }
        start += frame.planeSizes[p];
    }
    const std::vector<uint8_t> after = Bytes(frame);
    ASSERT_EQ(after.size(), expected.size());
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i], expected[i]) << "byte " << i;
    }
}

TEST(RightEdgeReplicationTest, LastSampleOfEveryRowIsRepeatedWhereTheStrideLeavesRoom) {
    struct Case {
        const char* name;
        uint32_t format, width, height;
        Strides strides;
        std::vector<PlaneEdge> edges;
    };
    const Case cases[] = {
        // Column 638 from 637, chroma column 319 from 318.
        {"yuv420p even",
         IMAGE_FORMAT_YUV420P,
         638,
         4,
         {640, 320, 320, 0},
         {{638, 4, 1}, {319, 2, 1}, {319, 2, 1}}},
        // An odd width has 319 chroma samples: the last real one (318) stays, 319 is filled; an
        // odd height has its last row replicated too.
        {"yuvj420p odd",
         IMAGE_FORMAT_YUVJ420P,
         637,
         5,
         {640, 320, 320, 0},
         {{637, 5, 1}, {319, 3, 1}, {319, 3, 1}}},
        // Whole pixels, not single bytes.
        {"bgra", IMAGE_FORMAT_BGRA, 5, 3, {32, 0, 0, 0}, {{20, 3, 4}}},
        {"rgb24", IMAGE_FORMAT_RGB24, 5, 2, {18, 0, 0, 0}, {{15, 2, 3}}},
        {"nv12", IMAGE_FORMAT_NV12, 6, 4, {8, 8, 0, 0}, {{6, 4, 1}, {6, 2, 2}}},
        // Luma has a spare byte, the chroma pairs fill their row: only luma is written.
        {"nv21 full chroma row", IMAGE_FORMAT_NV21, 7, 2, {8, 8, 0, 0}, {{7, 2, 1}, {8, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<VideoFrame> frame = Patterned(c.format, c.width, c.height, c.strides);
        const std::vector<uint8_t> before = Bytes(*frame);
        VideoFrame* const address = frame.get();
        RefPtr<VideoFrame> result = ReplicateRightEdge(std::move(frame));
        ASSERT_TRUE(result);
        EXPECT_EQ(result.get(), address);  // held by the argument alone: changed in place
        ExpectReplicated(*result, before, c.edges);
    }
}

TEST(RightEdgeReplicationTest, FramesWithoutRoomOrOfOtherKindsComeBackUntouched) {
    struct Case {
        const char* name;
        uint32_t format, width, height;
        Strides strides;
    };
    const Case cases[] = {
        {"yv12", IMAGE_FORMAT_YV12, 638, 4, {640, 320, 320, 0}},
        {"yuv444p", IMAGE_FORMAT_YUV444P, 6, 4, {8, 8, 8, 0}},
        {"rgba64be", IMAGE_FORMAT_RGBA64BE, 3, 2, {32, 0, 0, 0}},
        {"tight rows", IMAGE_FORMAT_YUV420P, 640, 4, {640, 320, 320, 0}},
        {"one row", IMAGE_FORMAT_BGRA, 5, 1, {32, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<VideoFrame> frame = Patterned(c.format, c.width, c.height, c.strides);
        const std::vector<uint8_t> before = Bytes(*frame);
        RefPtr<VideoFrame> result = ReplicateRightEdge(frame);
        EXPECT_EQ(result.get(), frame.get());
        EXPECT_EQ(Bytes(*frame), before);
    }
    auto buffer = platform::PixelBuffer::Create(6, 4, platform::PixelFormat::kBGRA32);
    auto overBuffer =
        MakeRefPtr<VideoFrame>(buffer, 5, 4, IMAGE_FORMAT_BGRA,
                               Strides{uint32_t(buffer->BytesPerRowOfPlane(0)), 0, 0, 0}, 0, 0);
    EXPECT_EQ(ReplicateRightEdge(overBuffer).get(), overBuffer.get());
}

TEST(RightEdgeReplicationTest, AFrameHeldElsewhereIsCopiedNeverWritten) {
    RefPtr<VideoFrame> decoded = Patterned(IMAGE_FORMAT_YUV420P, 638, 4, {640, 320, 320, 0});
    decoded->stamp = 7;
    decoded->displayRatio = 0.75f;
    decoded->flipVertical = 1;
    decoded->sourceFlag = 1;
    const std::vector<uint8_t> before = Bytes(*decoded);
    // Link data carries the frame to other consumers as well.
    auto linkData = std::make_shared<RcPluginData<VideoFrame>>(decoded.get());

    RefPtr<VideoFrame> result = ReplicateRightEdge(decoded);
    ASSERT_TRUE(result);
    EXPECT_NE(result.get(), decoded.get());
    EXPECT_EQ(Bytes(*decoded), before);
    ExpectReplicated(*result, before, {{638, 4, 1}, {319, 2, 1}, {319, 2, 1}});
    EXPECT_EQ(result->pts, 1234);
    EXPECT_EQ(result->duration, 40000);
    EXPECT_EQ(result->stamp, 7);
    EXPECT_EQ(result->rotation, 90u);
    EXPECT_EQ(result->colorSpace, uint32_t(kColorSpaceBT709));
    EXPECT_EQ(result->colorRange, uint32_t(kColorRangeFull));
    EXPECT_EQ(result->displayRatio, 0.75f);
    EXPECT_EQ(result->flipVertical, 1);
    EXPECT_EQ(result->sourceFlag, 1);

    // A frame over a caller's storage is not the frame's to write, even held alone.
    std::vector<uint8_t> storage(before);
    auto borrowed =
        MakeRefPtr<VideoFrame>(MemoryBlock::Borrow(storage.data(), uint32_t(storage.size())), 638,
                               4, Strides{640, 320, 320, 0}, IMAGE_FORMAT_YUV420P, 0, 0);
    VideoFrame* const address = borrowed.get();
    result = ReplicateRightEdge(std::move(borrowed));
    ASSERT_TRUE(result);
    EXPECT_NE(result.get(), address);
    EXPECT_EQ(storage, before);
    ExpectReplicated(*result, before, {{638, 4, 1}, {319, 2, 1}, {319, 2, 1}});
}

TEST(RightEdgeReplicationTest, PlanesThatDoNotHoldTheirRowsAreRefused) {
    testkit::UmbLogCapture log;
    // A block that ends inside the last chroma plane.
    std::vector<uint8_t> storage(640 * 4 + 320 * 2 + 100, 9);
    auto shortBlock =
        MakeRefPtr<VideoFrame>(MemoryBlock::Borrow(storage.data(), uint32_t(storage.size())), 638,
                               4, Strides{640, 320, 320, 0}, IMAGE_FORMAT_YUV420P, 0, 0);
    EXPECT_FALSE(ReplicateRightEdge(shortBlock));
    EXPECT_EQ(storage, std::vector<uint8_t>(storage.size(), 9));

    // A stride below the picture's row and a plane size below stride times rows.
    RefPtr<VideoFrame> narrow = Patterned(IMAGE_FORMAT_BGRA, 5, 3, {32, 0, 0, 0});
    narrow->strides[0] = 16;
    const std::vector<uint8_t> before = Bytes(*narrow);
    EXPECT_FALSE(ReplicateRightEdge(narrow));
    RefPtr<VideoFrame> shrunk = Patterned(IMAGE_FORMAT_NV12, 6, 4, {8, 8, 0, 0});
    shrunk->planeSizes[1] = 8;
    EXPECT_FALSE(ReplicateRightEdge(shrunk));
    EXPECT_EQ(Bytes(*narrow), before);
    EXPECT_EQ(log.Count("VideoFrame", "unreadable planes"), 3u);
}

}  // namespace
}  // namespace zerivo::nerbo
