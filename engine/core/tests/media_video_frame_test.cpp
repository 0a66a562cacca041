/*
 * Checks how a video frame lays out its planes, decides whether they can be read, and keeps the
 * storage behind them alive. Plane sizes follow from format, strides and height, and are compared
 * first with FFmpeg and then with fixed numbers. CheckPlanes then judges the finished frame, whose
 * sizes and strides are open fields that may no longer fit the picture or its storage. The storage
 * can be the frame's own block, borrowed memory, a pixel buffer or a sample buffer, and the
 * lifetime tests follow each of the last three until the frame lets go. The final tests derive
 * geometry, format and colour from a sample's image.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/VideoFrame.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using Strides = VideoFrame::Strides;

// One memory layout under two names: the engine value builds the frame under test, the FFmpeg
// value yields the reference numbers.
struct FFmpegPair {
    uint32_t engine;
    AVPixelFormat ffmpeg;
};

// Every frame format that FFmpeg has too.
constexpr FFmpegPair kFFmpegFormats[] = {
    {IMAGE_FORMAT_BGR24, AV_PIX_FMT_BGR24},       {IMAGE_FORMAT_RGB24, AV_PIX_FMT_RGB24},
    {IMAGE_FORMAT_ARGB, AV_PIX_FMT_ARGB},         {IMAGE_FORMAT_BGRA, AV_PIX_FMT_BGRA},
    {IMAGE_FORMAT_RGBA, AV_PIX_FMT_RGBA},         {IMAGE_FORMAT_YUV420P, AV_PIX_FMT_YUV420P},
    {IMAGE_FORMAT_NV21, AV_PIX_FMT_NV21},         {IMAGE_FORMAT_NV12, AV_PIX_FMT_NV12},
    {IMAGE_FORMAT_YUVJ420P, AV_PIX_FMT_YUVJ420P}, {IMAGE_FORMAT_YUVJ444P, AV_PIX_FMT_YUVJ444P},
    {IMAGE_FORMAT_YUVJ422P, AV_PIX_FMT_YUVJ422P}, {IMAGE_FORMAT_YUV444P, AV_PIX_FMT_YUV444P},
    {IMAGE_FORMAT_PAL8, AV_PIX_FMT_PAL8},         {IMAGE_FORMAT_RGBA64BE, AV_PIX_FMT_RGBA64BE},
};

TEST(VideoFramePlanesTest, LayoutMatchesFFmpegForEverySharedFormat) {
    struct Size {
        uint32_t width, height;
    };
    // The odd sizes matter for subsampled formats, whose chroma must round up: 641x361 in YUV420P
    // needs 321x181 chroma samples, and 1x1 still needs one.
    const Size sizes[] = {{640, 360}, {641, 361}, {1, 1}, {3, 5}, {1920, 1080}, {1279, 719}};
    for (const FFmpegPair& pair : kFFmpegFormats) {
        const char* name = av_get_pix_fmt_name(pair.ffmpeg);
        for (const Size& size : sizes) {
            SCOPED_TRACE(testing::Message() << name << " " << size.width << "x" << size.height);
            int linesizes[4] = {0, 0, 0, 0};
            ASSERT_GE(av_image_fill_linesizes(linesizes, pair.ffmpeg, int(size.width)), 0);
            // Minimal strides are the bytes of one row (the palette plane has no FFmpeg stride).
            for (uint32_t p = 0; p < 4; ++p) {
                // A zero here means either a plane the format lacks or the palette, so there is no
                // reference row to compare with.
                if (linesizes[p] == 0) continue;
                EXPECT_EQ(ImagePlaneRowBytes(pair.engine, p, size.width), linesizes[p]) << p;
            }
            // Minimal and padded strides give FFmpeg's plane sizes and plane offsets.
            for (int align : {1, 64}) {
                Strides strides = {0, 0, 0, 0};
                ptrdiff_t ffStrides[4] = {0, 0, 0, 0};
                for (int p = 0; p < 4; ++p) {
                    // Rounds up to a multiple of the alignment: a 321-byte chroma row becomes 384
                    // at 64 and stays 321 at 1. Zero stays zero, so absent planes do not gain a
                    // stride.
                    strides[p] = uint32_t(FFALIGN(linesizes[p], align));
                    ffStrides[p] = strides[p];
                }
                size_t ffSizes[4] = {0, 0, 0, 0};
                ASSERT_GE(
                    av_image_fill_plane_sizes(ffSizes, pair.ffmpeg, int(size.height), ffStrides),
                    0);
                RefPtr<VideoFrame> frame =
                    MakeRefPtr<VideoFrame>(size.width, size.height, strides, pair.engine, 0, 0);
                uint8_t* ffPlanes[4] = {nullptr, nullptr, nullptr, nullptr};
                // FFmpeg takes strides as ptrdiff_t for plane sizes but as int for plane pointers,
                // hence the second copy.
                int ffLinesizes[4];
                for (int p = 0; p < 4; ++p) ffLinesizes[p] = int(strides[p]);
                // Only computes addresses from the frame's payload and returns the total byte
                // count; no pixel is read or written.
                const int total = av_image_fill_pointers(ffPlanes, pair.ffmpeg, int(size.height),
                                                         frame->payload(), ffLinesizes);
                EXPECT_EQ(int64_t(frame->payloadSize()), total);
                for (uint32_t p = 0; p < 4; ++p) {
                    EXPECT_EQ(frame->planeSizes[p], ffSizes[p]) << "plane " << p;
                    // FFmpeg's pointer counts only for planes that have bytes; for an empty plane
                    // the frame must return null.
                    EXPECT_EQ(frame->PlaneData(p), ffSizes[p] ? ffPlanes[p] : nullptr) << p;
                }
                EXPECT_EQ(frame->CheckPlanes(), FramePlaneStatus::kOk);
            }
        }
    }
}

TEST(VideoFramePlanesTest, TableSizesAndUnknownFormats) {
    struct Case {
        uint32_t format, height;
        Strides strides;
        std::array<uint32_t, 4> sizes;
    };
    const Case cases[] = {
        {IMAGE_FORMAT_YUV420P, 360, {640, 320, 320, 0}, {230400, 57600, 57600, 0}},
        // An odd height has ceil(361 / 2) = 181 chroma rows.
        {IMAGE_FORMAT_YUV420P, 361, {640, 320, 320, 0}, {231040, 57920, 57920, 0}},
        {IMAGE_FORMAT_YUVJ422P, 5, {8, 4, 4, 0}, {40, 20, 20, 0}},
        {IMAGE_FORMAT_NV12, 3, {4, 4, 0, 0}, {12, 8, 0, 0}},
        // Stray strides of planes a format lacks count for nothing.
        {IMAGE_FORMAT_BGRA, 2, {16, 99, 99, 99}, {32, 0, 0, 0}},
        {IMAGE_FORMAT_RGBA, 2, {16, 16, 16, 16}, {32, 0, 0, 0}},
        // The palette is 1024 bytes whatever its stride.
        {IMAGE_FORMAT_PAL8, 10, {16, 7, 0, 0}, {160, 1024, 0, 0}},
        {IMAGE_FORMAT_NATIVE_NV12, 4, {8, 8, 0, 0}, {32, 16, 0, 0}},
        {IMAGE_FORMAT_BOTTOM_UP_32, 2, {8, 0, 0, 0}, {16, 0, 0, 0}},
        {IMAGE_FORMAT_RENDER_BOTTOM_UP_32, 2, {8, 0, 0, 0}, {16, 0, 0, 0}},
        {IMAGE_FORMAT_YV12, 2, {4, 2, 2, 0}, {8, 2, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " height " << c.height);
        // The width is 4 in every case, even beside a stride of 640: sizes come from stride times
        // rows, as in 640 * 360 = 230400, and the picture width plays no part.
        RefPtr<VideoFrame> frame = MakeRefPtr<VideoFrame>(4, c.height, c.strides, c.format, 0, 0);
        EXPECT_EQ(frame->planeSizes, c.sizes);
        EXPECT_EQ(frame->payloadSize(), c.sizes[0] + c.sizes[1] + c.sizes[2] + c.sizes[3]);
        EXPECT_EQ(frame->block().capacity(), frame->payloadSize());  // no slack
        // A frame that allocates its own block starts zeroed, so a picture that is never filled
        // shows no stale memory.
        for (uint32_t i = 0; i < frame->payloadSize(); ++i) ASSERT_EQ(frame->payload()[i], 0);
    }
    for (uint32_t unknown : {0u, 1u, 8u, 14u, 19u, 20u, 23u, 26u, 1000u}) {
        RefPtr<VideoFrame> frame =
            MakeRefPtr<VideoFrame>(640, 360, Strides{640, 320, 320, 0}, unknown, 0, 0);
        // Strides that would suit a real format do not help: without a known format there are no
        // planes and no payload is allocated.
        EXPECT_EQ(frame->planeSizes, (std::array<uint32_t, 4>{0, 0, 0, 0})) << unknown;
        EXPECT_EQ(frame->payload(), nullptr) << unknown;
        EXPECT_EQ(frame->payloadSize(), 0u) << unknown;
        // An unknown format answers -1, whereas a plane that a known format lacks answers 0, so
        // callers can tell the two apart.
        EXPECT_EQ(ImagePlaneRowBytes(unknown, 0, 640), -1);
        EXPECT_EQ(ImagePlaneRows(unknown, 0, 360), -1);
    }
    // Sizes that do not fit 32 bits give no planes instead of a wrapped size.
    RefPtr<VideoFrame> huge =
        MakeRefPtr<VideoFrame>(70000, 70000, Strides{280000, 0, 0, 0}, IMAGE_FORMAT_BGRA, 0, 0);
    // 280000 * 70000 is 19600000000. Cut to 32 bits it would be 2420130816, a believable size for
    // a block far too small; the zero is instead caught by CheckPlanes below.
    EXPECT_EQ(huge->planeSizes[0], 0u);
    EXPECT_EQ(huge->CheckPlanes(), FramePlaneStatus::kPlaneTooSmall);
}

// The integer subsampling columns say the same as the table's fractional columns.
TEST(VideoFramePlanesTest, SubsamplingAgreesWithTheTableFactors) {
    for (const ImageFormatPlaneInfo& row : kImageFormatPlaneTable) {
        SCOPED_TRACE(testing::Message() << "format " << row.format);
        for (uint32_t p = 0; p < row.planes; ++p) {
            // The palette has a fixed size that does not depend on the picture, so the per-pixel
            // factors do not describe it.
            if (row.format == IMAGE_FORMAT_PAL8 && p == 1) continue;
            // Plane 0 is never subsampled. For the others a shift of 1 must match a height factor
            // of 0.5.
            const uint32_t sy = p == 0 ? 0 : row.chromaShiftY;
            EXPECT_FLOAT_EQ(row.heightFactor[p], 1.0f / float(1u << sy));
            // At even sizes the exact layout is the table's plain product.
            EXPECT_EQ(ImagePlaneRowBytes(row.format, p, 640),
                      int64_t(std::trunc(640 * row.bytesPerPixel[p])));
            EXPECT_EQ(ImagePlaneRows(row.format, p, 360),
                      int64_t(std::trunc(360 * row.heightFactor[p])));
        }
        // The index one past the last plane is the first that the format lacks, and it has rows of
        // 0 bytes rather than an error.
        EXPECT_EQ(ImagePlaneRowBytes(row.format, row.planes, 640), 0);
    }
}

TEST(VideoFramePlanesTest, CheckPlanesRefusesPlanesThatDoNotHoldThePicture) {
    testkit::UmbLogCapture log;
    auto yuv = [](uint32_t width, uint32_t height) {
        // Rounded up, so the helper gives the smallest chroma stride that still holds the picture:
        // 321 for a width of 641.
        const uint32_t c = (width + 1) / 2;
        return MakeRefPtr<VideoFrame>(width, height, Strides{width, c, c, 0}, IMAGE_FORMAT_YUV420P,
                                      0, 0);
    };
    EXPECT_EQ(yuv(641, 361)->CheckPlanes(), FramePlaneStatus::kOk);
    // A frame that passes leaves no log line; the counts below therefore come from refusals only.
    EXPECT_EQ(log.Count("VideoFrame", "unreadable planes"), 0u);

    // A chroma stride one byte short of ceil(641 / 2).
    auto shortStride =
        MakeRefPtr<VideoFrame>(641, 361, Strides{641, 320, 321, 0}, IMAGE_FORMAT_YUV420P, 0, 0);
    EXPECT_EQ(shortStride->CheckPlanes(), FramePlaneStatus::kStrideTooSmall);
    // The message carries the numeric status, the format, the size and the plane at fault. Plane 2
    // has its full 321 bytes, so plane 1 is the one named.
    EXPECT_EQ(log.Count("VideoFrame", "unreadable planes (-3): format 9 641x361 plane 1"), 1u);

    auto shrunk = yuv(64, 64);
    // Sizes can be changed after construction, so the check must compare them again: 32 * 32 =
    // 1024 bytes are needed and 1023 are left.
    shrunk->planeSizes[2] -= 1;
    EXPECT_EQ(shrunk->CheckPlanes(), FramePlaneStatus::kPlaneTooSmall);

    // A caller buffer smaller than the planes it claims.
    MallocBytes small = AllocateMallocBytes(300);
    auto adopted = MakeRefPtr<VideoFrame>(std::move(small), 300, 16, 16, Strides{16, 8, 8, 0},
                                          IMAGE_FORMAT_YUV420P, 0, 0);
    // Sizes state what the strides claim, 384 bytes in all, not what the 300-byte buffer holds.
    // Plane 0 ends at 256 and stays reachable; plane 1 would end at 320.
    EXPECT_EQ(adopted->planeSizes, (std::array<uint32_t, 4>{256, 64, 64, 0}));
    EXPECT_EQ(adopted->CheckPlanes(), FramePlaneStatus::kBeyondBlock);
    EXPECT_EQ(adopted->PlaneData(0), adopted->payload());
    EXPECT_EQ(adopted->PlaneData(1), nullptr);  // would end past the payload

    EXPECT_EQ(yuv(0, 16)->CheckPlanes(), FramePlaneStatus::kEmptyPicture);
    auto unknown = MakeRefPtr<VideoFrame>(16, 16, Strides{16, 0, 0, 0}, 8u, 0, 0);
    // An unknown format also leaves every plane size at 0, yet the status names the format as the
    // cause instead of a plane that is too small.
    EXPECT_EQ(unknown->CheckPlanes(), FramePlaneStatus::kUnknownFormat);

    // Pixel-buffer pictures are checked against the buffer's own planes.
    auto nv12 = platform::PixelBuffer::Create(64, 48, platform::PixelFormat::kNV12VideoRange);
    // Taken from the buffer instead of computed from the width, because its rows may be padded.
    const Strides nv12Strides = {uint32_t(nv12->BytesPerRowOfPlane(0)),
                                 uint32_t(nv12->BytesPerRowOfPlane(1)), 0, 0};
    EXPECT_EQ(
        MakeRefPtr<VideoFrame>(nv12, 64, 48, IMAGE_FORMAT_NV12, nv12Strides, 0, 0)->CheckPlanes(),
        FramePlaneStatus::kOk);
    // The picture claims 50 rows of a buffer that has 48.
    EXPECT_EQ(
        MakeRefPtr<VideoFrame>(nv12, 64, 50, IMAGE_FORMAT_NV12, nv12Strides, 0, 0)->CheckPlanes(),
        FramePlaneStatus::kPixelBufferMismatch);
    EXPECT_EQ(
        MakeRefPtr<VideoFrame>(nv12, 64, 48, IMAGE_FORMAT_BGRA, nv12Strides, 0, 0)->CheckPlanes(),
        FramePlaneStatus::kPixelBufferMismatch);
    auto bgra = platform::PixelBuffer::Create(16, 16, platform::PixelFormat::kBGRA32);
    // 128 is the right stride for 16 pixels of 8 bytes, so the frame is consistent in itself. The
    // refusal comes from the buffer, which holds 4-byte pixels.
    EXPECT_EQ(
        MakeRefPtr<VideoFrame>(bgra, 16, 16, IMAGE_FORMAT_RGBA64BE, Strides{128, 0, 0, 0}, 0, 0)
            ->CheckPlanes(),
        FramePlaneStatus::kPixelBufferMismatch);
}

// A pixel buffer over test-owned memory that counts how often it was given back.
std::shared_ptr<platform::PixelBuffer> CountedBgra(std::vector<uint8_t>& memory,
                                                   std::atomic<int>& released) {
    // Four rows of 32 bytes. The address is taken only after this call, since assign may move the
    // vector's storage. The buffer merely points into it, so the vector must outlive the buffer
    // and keep its size.
    memory.assign(8 * 4 * 4, 0);
    uint8_t* const planes[] = {memory.data()};
    const size_t bytesPerRow[] = {32};
    // The callback holds a reference to the counter, which must therefore outlive the buffer too.
    return platform::PixelBuffer::CreateWithPlanes(8, 4, platform::PixelFormat::kBGRA32, planes,
                                                   bytesPerRow, [&released] { ++released; });
}

TEST(VideoFrameLifetimeTest, TheLastReferenceReleasesThePixelBuffer) {
    std::vector<uint8_t> memory;
    // Atomic because the final release may run on whichever thread drops the last reference.
    std::atomic<int> released{0};
    std::shared_ptr<RcPluginData<VideoFrame>> data;
    {
        auto buffer = CountedBgra(memory, released);
        RefPtr<VideoFrame> frame = MakeRefPtr<VideoFrame>(buffer, 8, 4, IMAGE_FORMAT_BGRA,
                                                          Strides{32, 0, 0, 0}, 1000, 33333);
        EXPECT_EQ(frame->colorRange, uint32_t(kColorRangeVideo));
        // The pixels stay in the pixel buffer, so the frame has no payload of its own, yet its
        // plane size still describes them: 32 * 4 = 128.
        EXPECT_EQ(frame->payloadSize(), 0u);
        EXPECT_EQ(frame->planeSizes[0], 128u);
        EXPECT_EQ(frame->ImagePixelBuffer(), buffer);
        // Built from a raw pointer, the link data takes its own reference, which raises the count
        // to 2 and lets the frame survive the end of this scope.
        data = std::make_shared<RcPluginData<VideoFrame>>(frame.get());
        EXPECT_EQ(frame->RefCount(), 2u);
        // The creator drops its references; the link data keeps the frame and the buffer.
    }
    EXPECT_EQ(released.load(), 0);
    EXPECT_EQ(data->frame()->RefCount(), 1u);

    // Copies of the link data travel to other threads; the last one to let go frees the buffer.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Each thread captures its own shared copy, so the reset below cannot end the frame while
        // a thread still reads it.
        threads.emplace_back([copy = data] { EXPECT_EQ(copy->frame()->pts, 1000); });
    }
    data.reset();
    // The counter is read only after joining, since until then a worker may hold the last copy.
    // Exactly 1 also rules out a second release.
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), 1);
}

TEST(VideoFrameLifetimeTest, SampleBufferFrameReleasesItsSampleAndImage) {
    std::vector<uint8_t> memory;
    std::atomic<int> released{0};
    std::weak_ptr<platform::SampleBuffer> weakSample;
    {
        // The counted buffer is passed as a temporary, which leaves the sample as its only owner.
        auto sample =
            platform::SampleBuffer::CreateForImageBuffer(CountedBgra(memory, released), {});
        weakSample = sample;
        RefPtr<VideoFrame> frame = MakeRefPtr<VideoFrame>(sample);
        // From here the frame alone keeps the sample alive, and through it the image.
        sample.reset();
        EXPECT_FALSE(weakSample.expired());
        EXPECT_EQ(frame->ImagePixelBuffer(), weakSample.lock()->ImageBuffer());
    }
    // The release runs down the chain: the frame drops the sample, the sample drops the image, and
    // the image calls back once.
    EXPECT_TRUE(weakSample.expired());
    EXPECT_EQ(released.load(), 1);
}

TEST(VideoFrameLifetimeTest, BorrowedStorageIsNeverFreedByTheFrame) {
    std::vector<uint8_t> storage(16 * 4 * 4, 0x5A);
    {
        RefPtr<VideoFrame> frame =
            MakeRefPtr<VideoFrame>(MemoryBlock::Borrow(storage.data(), uint32_t(storage.size())),
                                   16, 4, Strides{64, 0, 0, 0}, IMAGE_FORMAT_RGBA, 5, 6);
        EXPECT_FALSE(frame->block().owned());
        EXPECT_EQ(frame->PlaneData(0), storage.data());
        EXPECT_EQ(frame->CheckPlanes(), FramePlaneStatus::kOk);
        // Writes straight into the caller's vector, since borrowing makes no copy. The bytes are
        // read again after the frame is gone to show that they outlive it.
        frame->PlaneData(0)[0] = 1;
    }
    EXPECT_EQ(storage[0], 1);
    EXPECT_EQ(storage[1], 0x5A);
}

TEST(VideoFrameSampleBufferTest, GeometryFormatAndColourComeFromTheImageBuffer) {
    using platform::PixelFormat;
    struct Case {
        PixelFormat pixel;
        uint32_t format;
        uint32_t range;
    };
    // The two ranges of NV12 share one frame format and differ only in colorRange, while
    // full-range I420 also changes format, to YUVJ420P. RGB images are reported as video range.
    const Case cases[] = {
        {PixelFormat::kRGB24, IMAGE_FORMAT_RGB24, kColorRangeVideo},
        {PixelFormat::kBGRA32, IMAGE_FORMAT_BGRA, kColorRangeVideo},
        {PixelFormat::kRGBA32, IMAGE_FORMAT_RGBA, kColorRangeVideo},
        {PixelFormat::kNV12VideoRange, IMAGE_FORMAT_NV12, kColorRangeVideo},
        {PixelFormat::kNV12FullRange, IMAGE_FORMAT_NV12, kColorRangeFull},
        {PixelFormat::kI420VideoRange, IMAGE_FORMAT_YUV420P, kColorRangeVideo},
        {PixelFormat::kI420FullRange, IMAGE_FORMAT_YUVJ420P, kColorRangeFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::PixelFormatName(c.pixel));
        // Odd in both directions, so that chroma rounding shows: 17 rows of luma go with 9 of
        // chroma in the 4:2:0 formats.
        auto image = platform::PixelBuffer::Create(33, 17, c.pixel);
        ASSERT_TRUE(image);
        RefPtr<VideoFrame> frame =
            MakeRefPtr<VideoFrame>(platform::SampleBuffer::CreateForImageBuffer(image, {}));
        EXPECT_EQ(frame->format, c.format);
        EXPECT_EQ(frame->colorRange, c.range);
        EXPECT_EQ(frame->colorSpace, uint32_t(kColorSpaceUnspecified));
        EXPECT_EQ(frame->width, 33u);
        EXPECT_EQ(frame->height, 17u);
        for (uint32_t p = 0; p < 4; ++p) {
            const uint32_t stride = uint32_t(image->BytesPerRowOfPlane(p));
            EXPECT_EQ(frame->strides[p], stride);
            EXPECT_EQ(frame->planeSizes[p], stride * ImagePlaneRows(c.format, p, 17));
        }
        EXPECT_EQ(frame->payloadSize(), 0u);
        // The field stays null for a frame made from a sample; its image is reached through the
        // sample by ImagePixelBuffer.
        EXPECT_EQ(frame->pixelBuffer, nullptr);
        EXPECT_EQ(frame->CheckPlanes(), FramePlaneStatus::kOk);
    }

    struct Matrix {
        const char* value;
        uint32_t space;
    };
    for (const Matrix& m : {Matrix{platform::kYCbCrMatrixBT601, kColorSpaceBT601},
                            Matrix{platform::kYCbCrMatrixBT709, kColorSpaceBT709},
                            Matrix{platform::kYCbCrMatrixBT2020, kColorSpaceBT2020},
                            Matrix{"SMPTE_240M", kColorSpaceUnspecified}}) {
        auto image = platform::PixelBuffer::Create(8, 8, platform::PixelFormat::kNV12FullRange);
        // Attached before the frame is built, because the constructor turns the matrix into the
        // colorSpace field. A matrix that has no engine value ends up as unspecified.
        image->SetAttachment(platform::kImageBufferYCbCrMatrixKey, std::string(m.value),
                             platform::AttachmentMode::kShouldPropagate);
        auto frame =
            MakeRefPtr<VideoFrame>(platform::SampleBuffer::CreateForImageBuffer(image, {}));
        EXPECT_EQ(frame->colorSpace, m.space) << m.value;
    }
}

TEST(VideoFrameSampleBufferTest, ASampleWithoutAnImageGivesAnEmptyFrame) {
    testkit::UmbLogCapture log;
    platform::PcmFormat pcm;
    pcm.sampleRate = 48000;
    pcm.channels = 1;
    pcm.bitsPerSample = 16;
    // 64 bytes are 32 whole mono frames, so this is a valid sample that merely lacks an image.
    auto audio = platform::SampleBuffer::CreateForPcm(pcm, std::vector<uint8_t>(64), {});
    ASSERT_TRUE(audio);
    // A null sample must behave like an audio one: construction succeeds, the frame is empty, and
    // each of the two logs one line.
    for (auto sample : {audio, std::shared_ptr<platform::SampleBuffer>()}) {
        auto frame = MakeRefPtr<VideoFrame>(sample);
        EXPECT_EQ(frame->format, uint32_t(IMAGE_FORMAT_NONE));
        EXPECT_EQ(frame->width, 0u);
        EXPECT_EQ(frame->ImagePixelBuffer(), nullptr);
        EXPECT_EQ(frame->CheckPlanes(), FramePlaneStatus::kEmptyPicture);
    }
    EXPECT_EQ(log.Count("VideoFrame", "sample buffer without image buffer"), 2u);
}

}  // namespace
}  // namespace zerivo::nerbo
