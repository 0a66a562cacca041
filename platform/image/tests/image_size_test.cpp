// Image sizes from file headers: ffmpeg-made PNG, JPEG (two samplings) and GIF files
// against ffprobe's sizes, and files that are cut short, of another kind or name a side of 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image/ImageSize.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

using testkit::ShellQuote;

// Makes the pictures first, then takes ffprobe's answer for each file as the expected size, so the
// reader is checked against a second parser and not against the strings passed to ffmpeg.
TEST(ImageSizeTest, MatchesFfprobe) {
    testkit::TempDir dir("zanfo_image_size");
    const std::vector<std::string> names = {"a.png", "b.jpg", "c.gif", "d.jpg"};
    // Paired by index with `names`. Width and height differ in each pair, so swapped sides would
    // show, and sides above 255 need both bytes of a 16-bit field to be read.
    const std::vector<std::string> sizes = {"641x479", "333x17", "64x1000", "1280x720"};
    std::vector<std::string> runs;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string args = "-f lavfi -i testsrc=size=" + sizes[i] + " -frames:v 1 ";
        // Full 4:4:4 sampling for the second JPEG; the first keeps the sampling ffmpeg picks.
        if (names[i] == "d.jpg") args += "-pix_fmt yuvj444p ";
        runs.push_back(args + ShellQuote(dir.File(names[i])));
    }
    ASSERT_TRUE(testkit::FfmpegAll(runs));
    for (const std::string& name : names) {
        const rapidjson::Document probe = testkit::FfprobeJson("-show_streams", dir.File(name));
        // Checked before the lookup below, since rapidjson does not allow indexing a member that
        // is absent.
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams")) << name;
        const auto& stream = probe["streams"][0];
        ImageSize size;
        ASSERT_TRUE(ReadImageSize(dir.File(name), &size)) << name;
        EXPECT_EQ(size.width, stream["width"].GetInt()) << name;
        EXPECT_EQ(size.height, stream["height"].GetInt()) << name;
    }
}

TEST(ImageSizeTest, RefusesOtherFiles) {
    testkit::TempDir dir("zanfo_image_size_bad");
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    // The explicit length of 11 keeps the zero bytes; a string built from the bare literal would
    // end at the first of them, after four bytes.
    const std::string jpegZero = std::string("\xFF\xD8\xFF\xC0\0\x11\x08\0\0\0\x10", 11);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello, this is no image at all"},
        {"png_cut", std::string(png.data(), 16)},
        {"png_zero", std::string(png.data(), 16) + std::string(8, '\0')},
        {"png_no_ihdr", std::string(png.data(), 12) + "IDAT" + std::string(8, '\x01')},
        {"gif_cut", "GIF89a\x10"},
        {"jpeg_cut", "\xFF\xD8\xFF\xE0\x00\x10JFIF"},
        {"jpeg_zero_side", jpegZero},
        {"jpeg_bad_length", std::string("\xFF\xD8\xFF\xE0\0\x01", 6)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testkit::WriteFileText(dir.File(c.name), c.bytes));
        // Starting values that no case contains, so the checks below prove that a refusal leaves
        // the caller's size as it was.
        ImageSize size{7, 9};
        EXPECT_FALSE(ReadImageSize(dir.File(c.name), &size)) << c.name;
        EXPECT_EQ(size.width, 7) << c.name;
        EXPECT_EQ(size.height, 9) << c.name;
    }
    ImageSize size;
    EXPECT_FALSE(ReadImageSize(dir.File("missing.png"), &size));
    // A path that exists but is a folder must be refused just like a missing file.
    EXPECT_FALSE(ReadImageSize(dir.path(), &size));
}

}  // namespace
}  // namespace platform
