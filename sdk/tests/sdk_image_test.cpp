// Image conversions: quarter turns, mirrors and the inverted raw copy move pixels exactly as
// ffmpeg's transpose, hflip and vflip; other angles, pixel buffers and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/RgbaImageFile.h"
#include "platform/media/PixelBuffer.h"
#include "sdk/ZanfoSDKImage.h"
#include "sdk/tests/support/ImageReference.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::ImageAlphaInfo;
using platform::RgbaImage;
using platform::RgbaImageRef;

// Runs the SDK's image functions on one generated picture and on small hand-made buffers, and
// holds the results against ffmpeg's output or against values worked out by hand. The suite writes
// the picture once into a shared temporary directory, and the tests load it through Source()
// without changing it, so they do not depend on each other's order. Bytes must match exactly where
// pixels merely move; a tolerance applies where YUV is converted or the picture is sampled at 45
// degrees. Bad input must give a null image and a log line tagged ZanfoSDKImage.
class ZanfoSDKImageTest : public ::testing::Test {
  protected:
    // Runs once before the first test. The directory has to exist before Source() is called,
    // because Source() dereferences dir_.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("zanfo_sdk_image");
        // Odd sides, so that a turn that swaps or shifts by one shows.
        ASSERT_TRUE(zanfo_sdk_test::WriteTestPicture(Source(), 97, 61));
    }
    // Clears the pointer after the delete, so that a later set-up starts from null and not from a
    // dangling pointer.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while dir_ is set.
    static std::string Source() { return dir_->File("source.png"); }

    // Static because gtest makes a new fixture object for each test, while the picture is shared
    // by the suite. SetUpTestSuite allocates it and TearDownTestSuite frees it.
    static testkit::TempDir* dir_;
};

testkit::TempDir* ZanfoSDKImageTest::dir_ = nullptr;

// Pairs each result with the ffmpeg filter that must produce the same bytes from the same PNG. The
// source is loaded with its fourth byte marked as skipped, yet the results must be marked
// premultiplied.
TEST_F(ZanfoSDKImageTest, TurnsAndMirrorsEqualFfmpegExactly) {
    const RgbaImageRef source = platform::LoadRgbaImagePng(Source());
    ASSERT_TRUE(source);
    ASSERT_EQ(source->alphaInfo(), ImageAlphaInfo::kNoneSkipLast);
    const std::vector<uint8_t> raw = source->pixels();
    // The images are made while the table is built, before the loop starts.
    // pemrik_imageWithRawImage turns clockwise for positive angles and takes them modulo 360, so
    // 450 acts as 90 and -90 as 270. pemrik_rotateImage turns the other way. Its mirror acts
    // before the turn: hflip followed by a counterclockwise quarter sends pixel (x, y) to (y, x),
    // which is cclock_flip, while the opposite order would give clock_flip.
    const struct {
        const char* name;
        RgbaImageRef result;
        const char* filter;
    } cases[] = {
        {"raw image 90", pemrik_imageWithRawImage(source, 90), "transpose=clock"},
        {"raw image 180", pemrik_imageWithRawImage(source, 180), "hflip,vflip"},
        {"raw image 270", pemrik_imageWithRawImage(source, 270), "transpose=cclock"},
        {"raw image -90", pemrik_imageWithRawImage(source, -90), "transpose=cclock"},
        {"raw image 450", pemrik_imageWithRawImage(source, 450), "transpose=clock"},
        {"raw image 0", pemrik_imageWithRawImage(source, 0), "null"},
        // Just off a quarter: the sampling path lands on the same pixels.
        {"raw image sampled", pemrik_imageWithRawImage(source, 90.000001), "transpose=clock"},
        {"rotate sampled", pemrik_rotateImage(source, 90.000001, true), "transpose=cclock_flip"},
        {"rotate 90", pemrik_rotateImage(source, 90, false), "transpose=cclock"},
        {"rotate -90", pemrik_rotateImage(source, -90, false), "transpose=clock"},
        {"rotate 90 mirrored", pemrik_rotateImage(source, 90, true), "transpose=cclock_flip"},
        {"rotate 270 mirrored", pemrik_rotateImage(source, 270, true), "transpose=clock_flip"},
        {"rotate 0 mirrored", pemrik_rotateImage(source, 0, true), "hflip"},
        {"rotate 180 mirrored", pemrik_rotateImage(source, 180, true), "vflip"},
        {"raw data inverted", pemrik_imageWithRawData(raw, 97, 61, true), "vflip"},
        {"raw data", pemrik_imageWithRawData(raw, 97, 61, false), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.result);
        EXPECT_EQ(c.result->alphaInfo(), ImageAlphaInfo::kPremultipliedLast);
        EXPECT_EQ(c.result->scale(), 1.0);
        const std::vector<uint8_t> expected = zanfo_sdk_test::FfmpegRgba(Source(), c.filter);
        // Stops here when ffmpeg gave no reference, so that the size check below does not put the
        // blame on the SDK's image.
        ASSERT_FALSE(expected.empty());
        // In this table the transpose filters are the ones that exchange the sides, 97 x 61
        // becoming 61 x 97. Half turns, mirrors and "null" keep them.
        const bool swapped = std::string(c.filter).find("transpose") != std::string::npos;
        EXPECT_EQ(c.result->width(), swapped ? 61u : 97u);
        EXPECT_EQ(c.result->height(), swapped ? 97u : 61u);
        const std::vector<uint8_t>& got = c.result->pixels();
        // Must be an assertion that stops the test: memcmp reads got.size() bytes from both
        // buffers and would run past a shorter reference.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size()), 0);
    }
}

// A turn by a quarter at scale 2 lands on a canvas of points; an angle between quarters turns
// about the bounds with nearest pixels and leaves the corners transparent.
TEST_F(ZanfoSDKImageTest, OtherScalesAndAngles) {
    const RgbaImageRef source = platform::LoadRgbaImagePng(Source());
    ASSERT_TRUE(source);

    // 4 x 2 pixels at scale 2: 2 x 1 points; turned 90 degrees: 1 x 2 pixels.
    std::vector<uint8_t> small(4 * 2 * 4);
    // Red numbers the pixels in steps of 30, so a result's red value tells which source pixel it
    // came from. The largest, 7 * 30 = 210, still fits a byte. Alpha is 255, so premultiplied and
    // straight colours are the same.
    for (size_t i = 0; i < small.size(); i += 4) {
        small[i] = uint8_t(i / 4 * 30), small[i + 1] = 0, small[i + 2] = 0, small[i + 3] = 255;
    }
    const RgbaImageRef doubled =
        RgbaImage::Create(4, 2, small, ImageAlphaInfo::kPremultipliedLast, 2.0);
    const RgbaImageRef turned = pemrik_imageWithRawImage(doubled, 90);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width(), 1u);
    EXPECT_EQ(turned->height(), 2u);
    // Clockwise: the top takes the bottom left of the source, each pixel the source pixel under
    // its centre (pixel 5 of the source, then pixel 7).
    EXPECT_EQ(turned->pixels()[0], 150);
    // The lower output pixel has its centre at (1.5, 0.5) in source points, which is (3.0, 1.0) in
    // source pixels: row 1, column 3, so pixel 1 * 4 + 3 = 7 and red 210.
    EXPECT_EQ(turned->pixels()[4], 210);

    const RgbaImageRef diagonal = pemrik_imageWithRawImage(source, 45);
    ASSERT_TRUE(diagonal);
    // At 45 degrees sine and cosine are equal, so both sides of the bounding box are (97 + 61) /
    // sqrt(2), about 111.72. The canvas drops the fraction and is 111 x 111.
    const double side = (97 + 61) / std::sqrt(2.0);
    EXPECT_EQ(diagonal->width(), static_cast<uint32_t>(side));
    EXPECT_EQ(diagonal->height(), static_cast<uint32_t>(side));
    EXPECT_EQ(diagonal->pixels()[3], 0) << "top-left corner is transparent";
    // The centre shows the source's centre pixel.
    const size_t c = (size_t(diagonal->height() / 2) * diagonal->width() + diagonal->width() / 2);
    // Row 61 / 2 = 30 and column 97 / 2 = 48 of the source.
    const size_t sc = size_t(30) * 97 + 48;
    // The wide tolerance lets a neighbouring pixel of similar colour pass, since nearest-pixel
    // sampling may land beside the exact centre. Alpha is left out of the loop and checked
    // exactly.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(diagonal->pixels()[c * 4 + k], source->pixels()[sc * 4 + k], 80) << k;
    }
    EXPECT_EQ(diagonal->pixels()[c * 4 + 3], 255);
}

// One accessor returns the bytes in the order the image was created with, the other reorders them
// to R, G, B, A and multiplies colour by alpha. White at alpha 128 becomes 255 * 128 / 255 = 128
// in each channel; opaque blue keeps its values and only changes order.
TEST_F(ZanfoSDKImageTest, PixelDataInTheImageLayoutAndAsPremultipliedRgba) {
    // Straight alpha: half-transparent white and opaque blue, A, R, G, B first.
    const std::vector<uint8_t> argb = {128, 255, 255, 255, 255, 0, 0, 255};
    const RgbaImageRef image = RgbaImage::Create(2, 1, argb, ImageAlphaInfo::kFirst);
    ASSERT_TRUE(image);
    EXPECT_EQ(pemrik_dataFromImage(image), argb);
    EXPECT_EQ(pemrik_dataRGBAFromImage(image),
              (std::vector<uint8_t>{128, 128, 128, 128, 0, 0, 255, 255}));
    // A null image gives an empty vector from both accessors.
    EXPECT_TRUE(pemrik_dataFromImage(nullptr).empty());
    EXPECT_TRUE(pemrik_dataRGBAFromImage(nullptr).empty());
}

TEST_F(ZanfoSDKImageTest, PixelBuffersOfEachFormat) {
    // BGRA and RGB24 move bytes exactly.
    auto bgra = platform::PixelBuffer::Create(3, 2, platform::PixelFormat::kBGRA32);
    ASSERT_TRUE(bgra);
    // The base addresses are used only between Lock and Unlock, and a return of 0 means the lock
    // was taken.
    ASSERT_EQ(bgra->Lock(platform::kLockReadWrite), 0);
    for (size_t y = 0; y < 2; ++y) {
        // Steps by the buffer's own row length, which may be larger than the 3 * 4 = 12 bytes of
        // pixels.
        uint8_t* row = bgra->BaseAddressOfPlane(0) + y * bgra->BytesPerRowOfPlane(0);
        for (size_t x = 0; x < 3; ++x) {
            row[x * 4 + 0] = uint8_t(10 * x);   // B
            row[x * 4 + 1] = uint8_t(100 + y);  // G
            row[x * 4 + 2] = uint8_t(200 + x);  // R
            row[x * 4 + 3] = 255;
        }
    }
    bgra->Unlock(platform::kLockReadWrite);
    const RgbaImageRef fromBgra = pemrik_imageWithCVPixelBuffer(bgra, false, false, 0);
    ASSERT_TRUE(fromBgra);
    EXPECT_EQ(fromBgra->width(), 3u);
    // The pixel at x = 2, y = 1 in RGBA order: red 200 + 2, green 100 + 1, blue 10 * 2. It is
    // pixel 3 + 2 = 5 of the tightly packed result.
    const uint8_t expectedLast[] = {202, 101, 20, 255};
    EXPECT_EQ(std::memcmp(&fromBgra->pixels()[(3 + 2) * 4], expectedLast, 4), 0);

    // I420 and NV12 from ffmpeg's own conversion of the test picture, against ffmpeg's RGBA.
    const std::string yuv = dir_->File("source.yuv");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=size=96x64 -frames:v 1 -f rawvideo "
                        "-pix_fmt yuv420p " +
                        testkit::ShellQuote(yuv)));
    const std::vector<uint8_t> planes = testkit::ReadFileBytes(yuv);
    // 6144 luma bytes and two chroma planes of 1536 make 9216. The pointer arithmetic below relies
    // on this size.
    ASSERT_EQ(planes.size(), 96u * 64 * 3 / 2);
    // ffmpeg reads back the same YUV file that fills the buffers, so the two sides differ only in
    // how they convert it to RGB.
    const std::vector<uint8_t> reference = zanfo_sdk_test::FfmpegRgbaOf(
        "-f rawvideo -pix_fmt yuv420p -s 96x64 -i " + testkit::ShellQuote(yuv), "null");
    for (const bool nv12 : {false, true}) {
        SCOPED_TRACE(nv12 ? "NV12" : "I420");
        auto buffer = platform::PixelBuffer::Create(
            96, 64,
            nv12 ? platform::PixelFormat::kNV12VideoRange : platform::PixelFormat::kI420VideoRange);
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->Lock(platform::kLockReadWrite), 0);
        for (size_t y = 0; y < 64; ++y) {
            std::memcpy(buffer->BaseAddressOfPlane(0) + y * buffer->BytesPerRowOfPlane(0),
                        &planes[y * 96], 96);
        }
        // U starts right after the 96 * 64 luma bytes, and V follows after 48 * 32 bytes of U.
        const uint8_t* u = &planes[96 * 64];
        const uint8_t* v = u + 48 * 32;
        // Chroma has half the width and half the height. NV12 keeps U and V interleaved in plane
        // 1, U first; I420 keeps them apart in planes 1 and 2.
        for (size_t y = 0; y < 32; ++y) {
            if (nv12) {
                uint8_t* row = buffer->BaseAddressOfPlane(1) + y * buffer->BytesPerRowOfPlane(1);
                for (size_t x = 0; x < 48; ++x)
                    row[2 * x] = u[y * 48 + x], row[2 * x + 1] = v[y * 48 + x];
            } else {
                std::memcpy(buffer->BaseAddressOfPlane(1) + y * buffer->BytesPerRowOfPlane(1),
                            u + y * 48, 48);
                std::memcpy(buffer->BaseAddressOfPlane(2) + y * buffer->BytesPerRowOfPlane(2),
                            v + y * 48, 48);
            }
        }
        buffer->Unlock(platform::kLockReadWrite);
        // The reference is neither turned nor mirrored, so the test demands that true, true and 90
        // leave the pixels of these formats where they are.
        const RgbaImageRef image = pemrik_imageWithCVPixelBuffer(buffer, true, true, 90);
        ASSERT_TRUE(image);
        // Rounding may differ between two YUV conversions, so this asks for closeness and not
        // equal bytes. By the usual definition 40 dB is a mean square error of about 6.5 on a 0 to
        // 255 scale.
        EXPECT_GE(zanfo_sdk_test::RgbPsnr(image->pixels(), reference), 40.0);
    }
}

TEST_F(ZanfoSDKImageTest, BadInputGivesNoImageAndALogLine) {
    const RgbaImageRef source = platform::LoadRgbaImagePng(Source());
    ASSERT_TRUE(source);
    // 64 bytes are exactly enough for 4 x 4 pixels, and too few for the 5 x 4 case, which needs
    // 80.
    const std::vector<uint8_t> pixels(16 * 4, 0);
    // The cases hold functions and not finished images, so each call runs inside the loop while
    // its own log capture is alive. The lambdas capture nothing, which lets them convert to plain
    // function pointers. The 0 x 0 case needs no bytes at all, so the buffer length cannot be the
    // reason for refusing it.
    const struct {
        const char* name;
        RgbaImageRef (*make)(const RgbaImageRef&, const std::vector<uint8_t>&);
    } cases[] = {
        {"no image",
         [](const RgbaImageRef&, const std::vector<uint8_t>&) {
             return pemrik_imageWithRawImage(nullptr, 90);
         }},
        {"NaN turn", [](const RgbaImageRef& s,
                        const std::vector<uint8_t>&) { return pemrik_imageWithRawImage(s, NAN); }},
        {"infinite angle",
         [](const RgbaImageRef& s, const std::vector<uint8_t>&) {
             return pemrik_rotateImage(s, std::numeric_limits<double>::infinity(), true);
         }},
        {"no image to rotate",
         [](const RgbaImageRef&, const std::vector<uint8_t>&) {
             return pemrik_rotateImage(nullptr, 0, false);
         }},
        {"0 x 0 raw data",
         [](const RgbaImageRef&, const std::vector<uint8_t>& p) {
             return pemrik_imageWithRawData(p, 0, 0, false);
         }},
        {"negative side",
         [](const RgbaImageRef&, const std::vector<uint8_t>& p) {
             return pemrik_imageWithRawData(p, -4, 4, false);
         }},
        {"side over 16384",
         [](const RgbaImageRef&, const std::vector<uint8_t>& p) {
             return pemrik_imageWithRawData(p, 16385, 1, true);
         }},
        {"short buffer",
         [](const RgbaImageRef&, const std::vector<uint8_t>& p) {
             return pemrik_imageWithRawData(p, 5, 4, false);
         }},
        {"no buffer",
         [](const RgbaImageRef&, const std::vector<uint8_t>&) {
             return pemrik_imageWithRawData({}, 1, 1, false);
         }},
        {"no pixel buffer",
         [](const RgbaImageRef&, const std::vector<uint8_t>&) {
             return pemrik_imageWithCVPixelBuffer(nullptr, false, false, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy the
        // count.
        testkit::UmbLogCapture capture;
        EXPECT_FALSE(c.make(source, pixels));
        EXPECT_GE(capture.Count("ZanfoSDKImage", ""), 1u);
    }
    // A canvas side above the largest: 10000 pixels at scale 0.5 are 20000 points.
    std::vector<uint8_t> thin(10000 * 4, 255);
    // Creating the image must succeed, because its pixel sides are within bounds. The refusal has
    // to come later, when the sides are divided by the scale to get the canvas: 10000 / 0.5 =
    // 20000, above 16384.
    const RgbaImageRef line = RgbaImage::Create(10000, 1, thin, ImageAlphaInfo::kNoneSkipLast, 0.5);
    ASSERT_TRUE(line);
    testkit::UmbLogCapture capture;
    EXPECT_FALSE(pemrik_imageWithRawImage(line, 0));
    EXPECT_TRUE(capture.Contains("refused", "ZanfoSDKImage"));
}

}  // namespace
}  // namespace zanfo
