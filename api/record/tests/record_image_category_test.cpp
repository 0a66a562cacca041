// Image conversions: the BGRA pixel buffer and sample buffer of an image, its raw bitmap (against
// ffmpeg's RGBA of a PNG), the preconditions reported through the assertion reporter, bitmaps
// refused, and NV12 frames of both ranges to images against `ffmpeg -pix_fmt rgba`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/record/ZanfoBitmapData.h"
#include "api/record/ZanfoImageCategory.h"
#include "api/record/ZanfoRecordAssert.h"
#include "platform/image/RgbaImageFile.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace image_category_test {

using platform::ImageAlphaInfo;
using platform::PixelBuffer;
using platform::PixelFormat;
using platform::RgbaImage;

// Three straight-alpha pixels over two rows: opaque red, half-transparent green, clear blue;
// white, black, a grey at alpha 51.
platform::RgbaImageRef StraightImage() {
    // The values are chosen so that premultiplying gives whole numbers: green 255 at alpha 128
    // becomes 128, grey 100 at alpha 51 becomes 100 * 51 / 255 = 20, and the clear blue becomes 0.
    // No result depends on how a fraction is rounded.
    return RgbaImage::Create(3, 2, {255, 0,   0,   255, 0, 255, 0, 128, 0,   0,   255, 0,  //
                                    255, 255, 255, 255, 0, 0,   0, 255, 100, 100, 100, 51},
                             ImageAlphaInfo::kLast);
}

// The same, premultiplied, as R, G, B, A.
const std::vector<uint8_t> kPremultipliedRgba = {
    255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 20, 20, 20, 51};

// Copies a plane without its row padding. The buffer's rows may be longer than its pixels, so each
// row starts at y * BytesPerRowOfPlane while only width times bytes per pixel is kept: 12 bytes
// for 3 BGRA pixels. The base address is used only while the lock is held, and the bytes returned
// are a copy.
std::vector<uint8_t> PlaneBytes(PixelBuffer& buffer, size_t plane) {
    std::vector<uint8_t> bytes;
    buffer.Lock(platform::kLockReadOnly);
    const uint8_t* base = buffer.BaseAddressOfPlane(plane);
    const size_t row = buffer.WidthOfPlane(plane) * buffer.BytesPerPixelOfPlane(plane);
    for (size_t y = 0; y < buffer.HeightOfPlane(plane); ++y) {
        const uint8_t* line = base + y * buffer.BytesPerRowOfPlane(plane);
        bytes.insert(bytes.end(), line, line + row);
    }
    buffer.Unlock(platform::kLockReadOnly);
    return bytes;
}

// Turns RGBA into BGRA and back, since the swap undoes itself. It works on its own copy, so the
// shared constant stays unchanged. The i + 3 bound skips an incomplete last pixel.
std::vector<uint8_t> SwapRedBlue(std::vector<uint8_t> pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

TEST(RecordImageCategory, PixelBufferSampleBufferAndBitmapHoldThePremultipliedPixels) {
    const auto image = StraightImage();
    const auto buffer = zanfo_cvPiexelBuffer(image);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->Format(), PixelFormat::kBGRA32);
    EXPECT_EQ(buffer->Width(), 3u);
    EXPECT_EQ(buffer->Height(), 2u);
    // The buffer holds blue first and is already premultiplied, hence the swapped constant.
    EXPECT_EQ(PlaneBytes(*buffer, 0), SwapRedBlue(kPremultipliedRgba));

    const auto back = zanfo_imageFromCVPixelBuffer(buffer);
    ASSERT_TRUE(back);
    // The way back restores the channel order but not the straight alpha: the grey stays 20 and
    // does not return to 100, and the colour of the clear blue pixel is lost.
    EXPECT_EQ(back->pixels(), kPremultipliedRgba);

    const auto sample = zanfo_sampleBuffer(image);
    ASSERT_TRUE(sample);
    ASSERT_TRUE(sample->ImageBuffer());
    EXPECT_EQ(PlaneBytes(*sample->ImageBuffer(), 0), SwapRedBlue(kPremultipliedRgba));
    // A still image has no place in time, so both times are invalid and not zero, which would be a
    // real timestamp.
    EXPECT_FALSE(sample->PresentationTimeStamp().IsValid());
    EXPECT_FALSE(sample->Duration().IsValid());

    const auto bitmap = zanfo_bitmapData(image);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width(), 3u);
    EXPECT_EQ(bitmap->height(), 2u);
    // Rows are tight: 3 pixels of 4 bytes make 12, and two rows make 24.
    EXPECT_EQ(bitmap->bytesPreRow(), 12u);
    EXPECT_EQ(bitmap->dataSize(), 24u);
    EXPECT_EQ(bitmap->bytes(), kPremultipliedRgba);

    // No image gives no result in all four conversions, so callers must check what they get.
    EXPECT_EQ(zanfo_cvPiexelBuffer(nullptr), nullptr);
    EXPECT_EQ(zanfo_sampleBuffer(nullptr), nullptr);
    EXPECT_EQ(zanfo_bitmapData(nullptr), nullptr);
    EXPECT_EQ(zanfo_imageFromCVPixelBuffer(nullptr), nullptr);
}

// Both sides decode the same PNG, so any loss from making it is shared. The picture is opaque and
// not scaled, so premultiplying changes nothing and the bytes must be equal, not just close.
TEST(RecordImageCategory, BitmapOfAnFfmpegPngEqualsFfmpegRgba) {
    testkit::TempDir dir;
    const std::string png = dir.File("bars.png");
    const std::string raw = dir.File("bars.rgba");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=96x54:rate=1 -frames:v 1 " +
                                testkit::ShellQuote(png)));
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(png) + " -pix_fmt rgba -f rawvideo " +
                                testkit::ShellQuote(raw)));
    const auto bitmap = zanfo_bitmapData(platform::LoadRgbaImagePng(png));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width(), 96u);
    EXPECT_EQ(bitmap->height(), 54u);
    EXPECT_EQ(bitmap->bytes(), testkit::ReadFileBytes(raw));
}

TEST(RecordImageCategory, FailedPreconditionsAreReportedAndGiveNoBuffer) {
    std::vector<std::string> reports;
    // Failed preconditions arrive here for as long as the handler is in scope, which lets the test
    // go on and read their text.
    ScopedRecordAssertHandler handler(
        [&](const ZanfoRecordAssertion& assertion) { reports.push_back(assertion.description); });
    const auto image = StraightImage();
    const struct {
        const char* name;
        // Stands in for the buffer's allocation and receives the image's width and height, so that
        // each failure can be forced without running out of memory.
        std::function<std::shared_ptr<PixelBuffer>(size_t, size_t)> make;
        const char* report;
    } cases[] = {
        {"no buffer", [](size_t, size_t) { return nullptr; },
         "Invalid parameter not satisfying: status == kCVReturnSuccess && pxbuffer != nil"},
        {"not BGRA",
         [](size_t w, size_t h) { return PixelBuffer::Create(w, h, PixelFormat::kNV12FullRange); },
         "Invalid parameter not satisfying: context"},
        {"too small",
         [](size_t w, size_t h) { return PixelBuffer::Create(w - 1, h, PixelFormat::kBGRA32); },
         "Invalid parameter not satisfying: context"},
    };
    // The reports are cleared for each case, so the comparison demands exactly one report with
    // exactly this text. In the last two cases a buffer was made, but it is given up and null is
    // returned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        EXPECT_EQ(record_image_detail::DrawIntoPixelBuffer(image, c.make), nullptr);
        EXPECT_EQ(reports, std::vector<std::string>{c.report});
    }
    reports.clear();
    EXPECT_EQ(zanfo_cvPiexelBuffer(nullptr), nullptr);  // no image: a log line, no report
    EXPECT_TRUE(reports.empty());
}

// A bitmap needs rows of at least 4 bytes a pixel and enough data for them, but the last row may
// go without padding. With rows of 16 for 3x2 pixels that is 16 + 12 = 28 bytes: 28 is accepted
// and 24 refused.
TEST(RecordImageCategory, BitmapsThatDoNotFitAreRefused) {
    const struct {
        const char* name;
        // The real length of the data is kept apart from the size claimed for it, so that the two
        // can disagree, as in the case with 24 and 32.
        size_t bytes, dataSize, bytesPreRow, width, height;
        bool made;
    } cases[] = {
        {"tight rows", 24, 24, 12, 3, 2, true},
        {"padded rows", 28, 28, 16, 3, 2, true},
        {"short last row", 24, 24, 16, 3, 2, false},
        {"size not the data's", 24, 32, 12, 3, 2, false},
        {"not 4 bytes a pixel", 18, 18, 9, 3, 2, false},
        {"zero width", 0, 0, 0, 0, 2, false},
        {"side above 16384", 16385 * 4, 16385 * 4, 16385 * 4, 16385, 1, false},
        {"huge rows", 24, 24, SIZE_MAX / 2, 3, 2, false},
    };
    for (const auto& c : cases) {
        // The fill value 7 is arbitrary; only the sizes decide. The 16385-pixel row has all its
        // 65540 bytes, so nothing but the limit on the side refuses it, and the 9-byte rows agree
        // with their 18 bytes but fall short of 12.
        const auto bitmap = ZanfoBitmapData::initWithData(
            std::vector<uint8_t>(c.bytes, 7), c.dataSize, c.bytesPreRow, c.width, c.height);
        EXPECT_EQ(bitmap != nullptr, c.made) << c.name;
    }
}

// An NV12 frame of an ffmpeg source, converted by ffmpeg to RGBA as the reference. The buffer's
// chroma is replicated over each 2x2 block; ffmpeg's default interpolates it vertically. On
// smooth pictures (a camera's) the two agree; on the hard colour edges of the test pattern the
// reference replicates chroma too (nearest, accurate rounding), so that the colour maths are
// compared.
struct Nv12Case {
    const char* name;
    const char* source;  // lavfi source
    const char* flags;   // ffmpeg's scaler flags of the reference
    // Must agree with the range below: the video-range format goes with "tv", where luma runs from
    // 16 to 235, and the full-range format with "pc", from 0 to 255. A mismatched pair would
    // compare two different conversions.
    PixelFormat format;
    const char* range;  // ffmpeg's name of the input range
};

TEST(RecordImageCategory, Nv12FrameToImageMatchesFfmpegRgba) {
    constexpr size_t kWidth = 320;
    constexpr size_t kHeight = 180;
    // Both sources must keep the 320x180 of the constants above, since the raw files carry no size
    // of their own.
    const char* const kSmooth = "gradients=s=320x180:seed=3";
    const char* const kPattern = "testsrc2=size=320x180:rate=1";
    const char* const kDefaultFlags = "";
    const char* const kNearestChroma = "-sws_flags neighbor+accurate_rnd+full_chroma_int";
    const Nv12Case cases[] = {
        {"smooth, video range", kSmooth, kDefaultFlags, PixelFormat::kNV12VideoRange, "tv"},
        {"smooth, full range", kSmooth, kDefaultFlags, PixelFormat::kNV12FullRange, "pc"},
        {"pattern, video range", kPattern, kNearestChroma, PixelFormat::kNV12VideoRange, "tv"},
        {"pattern, full range", kPattern, kNearestChroma, PixelFormat::kNV12FullRange, "pc"},
    };
    testkit::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share these two file names; each one writes both files and reads them back
        // before the next begins.
        const std::string nv12 = dir.File("frame.nv12");
        const std::string ref = dir.File("frame.rgba");
        ASSERT_TRUE(testkit::Ffmpeg(std::string("-f lavfi -i ") + c.source +
                                    " -frames:v 1 -pix_fmt nv12 -f rawvideo " +
                                    testkit::ShellQuote(nv12)));
        // Raw NV12 has no header, so format and size are given before the input. The matrix is
        // fixed to BT.601 and the range is stated, because ffmpeg would otherwise have to assume
        // them and the reference might use different colour maths.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f rawvideo -pix_fmt nv12 -s 320x180 -i " + testkit::ShellQuote(nv12) + " " + c.flags +
            " -vf scale=in_range=" + c.range + ":in_color_matrix=bt601 -pix_fmt rgba -f rawvideo " +
            testkit::ShellQuote(ref)));
        const std::vector<uint8_t> yuv = testkit::ReadFileBytes(nv12);
        const std::vector<uint8_t> expected = testkit::ReadFileBytes(ref);
        // NV12 has one luma byte per pixel and half as many chroma bytes: 57600 + 28800 = 86400.
        // The checks come before the copies below, which index into the data without bounds.
        ASSERT_EQ(yuv.size(), kWidth * kHeight * 3 / 2);
        ASSERT_EQ(expected.size(), kWidth * kHeight * 4);

        const auto buffer = PixelBuffer::Create(kWidth, kHeight, c.format);
        ASSERT_TRUE(buffer);
        buffer->Lock(platform::kLockReadWrite);
        // Copied row by row, because the file's rows are tight at 320 bytes while the buffer's may
        // be padded.
        for (size_t y = 0; y < kHeight; ++y) {
            std::memcpy(buffer->BaseAddressOfPlane(0) + y * buffer->BytesPerRowOfPlane(0),
                        &yuv[y * kWidth], kWidth);
        }
        // Chroma has half the rows, 90, but each is still 320 bytes: 160 pairs of two interleaved
        // values. It begins right after the luma, at byte 57600.
        for (size_t y = 0; y < kHeight / 2; ++y) {
            std::memcpy(buffer->BaseAddressOfPlane(1) + y * buffer->BytesPerRowOfPlane(1),
                        &yuv[kWidth * kHeight + y * kWidth], kWidth);
        }
        // The write lock is given back before the conversion reads the buffer.
        buffer->Unlock(platform::kLockReadWrite);

        const auto image = zanfo_imageFromCVPixelBuffer(buffer);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width(), kWidth);
        ASSERT_EQ(image->height(), kHeight);
        const double psnr = testkit::Psnr(image->pixels().data(), expected.data(), expected.size());
        // Integer rounding differs between converters, so a small error is allowed: with a peak of
        // 255, 45 dB is a mean squared error of about 2. A wrong range or swapped chroma would
        // fall far below it.
        EXPECT_GE(psnr, 45.0);
        // Printed on success too, so that a shrinking margin can be seen before the check fails.
        std::printf("%s: %.2f dB\n", c.name, psnr);
    }
}

}  // namespace image_category_test
}  // namespace zanfo
