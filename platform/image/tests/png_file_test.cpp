/*
 * Writes a small picture whose rows have spare bytes, reads it back packed and compares the rows,
 * then checks the refusals of a short stride, a missing file and a file that is not a PNG.
 */
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/PngFile.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

TEST(PngFile, WritesStridedRowsAndReadsThemBack) {
    testkit::TempDir temp("zanfo_png");
    const std::filesystem::path path = temp.File("picture.png");
    const size_t width = 3, height = 2, stride = 16;  // 12 bytes of pixels, 4 spare
    std::vector<uint8_t> pixels(stride * height, 0xEE);
    for (size_t y = 0; y < height; ++y) {
        // Row 0 holds 0 to 11 and row 1 holds 100 to 111, so swapped rows, shifted bytes or
        // padding (0xEE) taken for pixels would show.
        for (size_t b = 0; b < width * 4; ++b) pixels[y * stride + b] = uint8_t(y * 100 + b);
    }
    ASSERT_TRUE(WritePngRgba(path, width, height, pixels.data(), stride));
    size_t w = 0, h = 0;
    std::vector<uint8_t> read;
    ASSERT_TRUE(ReadPngRgba(path, &w, &h, &read));
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    for (size_t y = 0; y < height; ++y) {
        // The two sides step differently: 12 bytes a row in the packed result, 16 in the source.
        EXPECT_EQ(0,
                  std::memcmp(read.data() + y * width * 4, pixels.data() + y * stride, width * 4));
    }
    // Removed first so that the read after the refused write finds no file, which also requires
    // that the refusal created none.
    std::filesystem::remove(path);

    EXPECT_FALSE(WritePngRgba(path, width, height, pixels.data(), 8));  // stride below a row
    EXPECT_FALSE(ReadPngRgba(path, &w, &h, &read));                     // gone
    const auto notPng = path.string() + ".txt";
    ASSERT_TRUE(testkit::WriteFileText(notPng, "not a png"));
    EXPECT_FALSE(ReadPngRgba(notPng, &w, &h, &read));
}

}  // namespace
}  // namespace platform
