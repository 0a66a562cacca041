// Bilinear scaling against ffmpeg's scale=...:flags=bilinear on a test picture, flat pictures kept
// exact at any ratio, and refused arguments. The reference scales planar float RGB: ffmpeg's 8-bit
// RGB path shrinks widths by more than 2 with errors of its own (about 25 dB from both its float
// path and a plain tent filter).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image/PngFile.h"
#include "platform/image/RgbaScale.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

// The crop gives odd source sides, 161 x 121, so that most ratios below are not whole numbers and
// the placing of pixel centres matters.
TEST(RgbaScaleTest, EqualsFfmpegBilinearEnlargingAndShrinking) {
    testkit::TempDir temp("zanfo_rgba_scale");
    const std::string source = temp.File("source.png");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=size=162x122 -vf format=rgba,crop=161:121 "
                        "-frames:v 1 " +
                        testkit::ShellQuote(source)));
    size_t sw = 0, sh = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(ReadPngRgba(source, &sw, &sh, &pixels));
    ASSERT_EQ(sw, 161u);
    // The cases enlarge, shrink, change one side only (400x121) and do both at once (33x200); 5x3
    // shrinks by more than 30 times. By the usual formula 60 dB allows about one byte in 15 to be
    // off by one. At the unchanged size a single such byte among 77924 would already give about 97
    // dB, so 99 asks for an exact copy.
    const struct {
        int width, height;
        double minPsnr;
    } cases[] = {
        {322, 242, 60}, {241, 181, 60}, {400, 121, 60}, {161, 121, 99},
        {100, 75, 60},  {70, 50, 60},   {33, 200, 60},  {5, 3, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> got(size_t(c.width) * c.height * 4);
        ASSERT_TRUE(ScaleRgbaBilinear(pixels.data(), sw * 4, int(sw), int(sh), got.data(),
                                      size_t(c.width) * 4, c.width, c.height));
        // The reference is scaled as planar float and turned into 8-bit RGBA only afterwards; the
        // final "-" sends the raw bytes to standard output, where they are taken from the
        // command's result.
        const testkit::CommandResult ref = testkit::RunCommand(testkit::FfmpegCommand(
            "-i " + testkit::ShellQuote(source) +
            " -vf format=gbrpf32le,scale=" + std::to_string(c.width) + ":" +
            std::to_string(c.height) + ":flags=bilinear,format=rgba -f rawvideo -pix_fmt rgba -"));
        ASSERT_TRUE(ref.ok());
        // Equal lengths are needed before Psnr reads both buffers with one count.
        ASSERT_EQ(ref.output.size(), got.size());
        const double psnr = testkit::Psnr(
            got.data(), reinterpret_cast<const uint8_t*>(ref.output.data()), got.size());
        EXPECT_GE(psnr, c.minPsnr);
        // Keeps the measured value in the test report, so a drift that stays above the limit can
        // still be seen.
        RecordProperty(std::to_string(c.width) + "x" + std::to_string(c.height),
                       std::to_string(psnr));
    }
}

TEST(RgbaScaleTest, FlatPicturesStayExactAtAnyRatio) {
    // 0 and 255 are the ends of the range, where a rounding overshoot would wrap or be cut off.
    // 254 and 17 would drift if the weights of a pixel did not add up to exactly one.
    const std::vector<uint8_t> flat = [] {
        std::vector<uint8_t> p(37 * 23 * 4);
        for (size_t i = 0; i < p.size(); i += 4)
            p[i] = 17, p[i + 1] = 254, p[i + 2] = 0, p[i + 3] = 255;
        return p;
    }();
    // The sizes sit at and next to the source's 37 x 23, where enlarging turns into shrinking, and
    // reach down to a single pixel and up to 1000.
    for (const int width : {1, 5, 36, 37, 38, 111, 1000}) {
        for (const int height : {1, 7, 23, 24, 300}) {
            // Eight guard bytes follow the last row, and the check after the loop looks at the
            // first of them.
            std::vector<uint8_t> out(size_t(width) * height * 4 + 8, 0xAB);
            ASSERT_TRUE(ScaleRgbaBilinear(flat.data(), 37 * 4, 37, 23, out.data(),
                                          size_t(width) * 4, width, height));
            for (size_t i = 0; i < size_t(width) * height * 4; i += 4) {
                ASSERT_EQ(out[i], 17) << width << "x" << height;
                ASSERT_EQ(out[i + 1], 254) << width << "x" << height;
                ASSERT_EQ(out[i + 2], 0) << width << "x" << height;
                ASSERT_EQ(out[i + 3], 255) << width << "x" << height;
            }
            EXPECT_EQ(out[size_t(width) * height * 4], 0xAB) << "wrote past the end";
        }
    }
}

// Two by two pixels with a stride of 8 fill the 16-byte buffers exactly. Each call spoils one
// argument of that valid set: a null pointer, a side below 1, or a stride under the 8 bytes of a
// row.
TEST(RgbaScaleTest, RefusesBadArguments) {
    std::vector<uint8_t> src(16, 1), dst(16, 2);
    EXPECT_FALSE(ScaleRgbaBilinear(nullptr, 8, 2, 2, dst.data(), 8, 2, 2));
    EXPECT_FALSE(ScaleRgbaBilinear(src.data(), 8, 2, 2, nullptr, 8, 2, 2));
    EXPECT_FALSE(ScaleRgbaBilinear(src.data(), 8, 0, 2, dst.data(), 8, 2, 2));
    EXPECT_FALSE(ScaleRgbaBilinear(src.data(), 8, 2, 2, dst.data(), 8, 2, -1));
    EXPECT_FALSE(ScaleRgbaBilinear(src.data(), 7, 2, 2, dst.data(), 8, 2, 2));
    EXPECT_FALSE(ScaleRgbaBilinear(src.data(), 8, 2, 2, dst.data(), 4, 2, 2));
    // The destination began as 2s and the source as 1s, so even a partly copied row would show.
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 2));
}

}  // namespace
}  // namespace platform
