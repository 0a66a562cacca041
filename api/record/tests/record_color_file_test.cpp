// Colours to and from 32-bit ARGB values (a table of colours), and the folder helpers on real
// files: existing folders, files in the way, missing parents.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "api/record/ZanfoColorCategory.h"
#include "api/record/ZanfoFileCategory.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace color_file_test {

using platform::PlatformColor;

TEST(RecordColorCategory, ColoursToArgbAndRgb) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::optional<PlatformColor> color;
        uint32_t argb;
    } cases[] = {
        {"opaque red", PlatformColor::RGBA(1, 0, 0, 1), 0xFFFF0000u},
        {"opaque white", PlatformColor::RGBA(1, 1, 1, 1), 0xFFFFFFFFu},
        {"clear black", PlatformColor::RGBA(0, 0, 0, 0), 0x00000000u},
        {"components truncate", PlatformColor::RGBA(0.5, 0.25, 0.999, 0.5), 0x7F7F3FFEu},
        {"grey gives its white to all three", PlatformColor::Grey(0.2, 1), 0xFF333333u},
        {"out of range is held within 0..1", PlatformColor::RGBA(1.5, -0.5, nan, 2), 0xFFFF0000u},
        {"another space gives 0", PlatformColor::Other({1, 1, 1}), 0u},
        {"a malformed colour gives 0", PlatformColor::Other({}), 0u},
        {"no colour gives 0", std::nullopt, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zanfo_argbHex(c.color), c.argb) << c.name;
        EXPECT_EQ(zanfo_rgbHex(c.color), c.argb & 0xFFFFFFu) << c.name;
    }
}

// The top byte is read as alpha even when it is 0, so 0xFF0000 becomes a transparent red and keeps
// its red component.
TEST(RecordColorCategory, ArgbToColourAndBack) {
    const struct {
        uint32_t argb;
        double red, green, blue, alpha;
    } cases[] = {
        {0xFF0000u, 1, 0, 0, 0},  // no alpha bits: a fully transparent red
        {0xFFFF0000u, 1, 0, 0, 1},
        {0x80402010u, 64 / 255.0, 32 / 255.0, 16 / 255.0, 128 / 255.0},
        {0u, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const PlatformColor color = zanfo_colorFromHex(c.argb);
        EXPECT_EQ(color, PlatformColor::RGBA(c.red, c.green, c.blue, c.alpha)) << c.argb;
        // The way back cuts fractions, so this demands that 64 / 255.0 returns as 64 and does not
        // slip to 63 through floating-point error.
        EXPECT_EQ(zanfo_argbHex(color), c.argb);
    }
}

// The function reports nothing back here, so each outcome is read from the disk.
TEST(RecordFileCategory, MkdirMakesMissingFoldersAndLeavesWhatIsThere) {
    testkit::TempDir dir;
    const std::string nested = dir.File("a/b/c");
    zanfo_mkdir(nested);
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    // A marker file inside the folder shows whether the second call emptied or recreated it.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("a/b/c/keep.txt"), "kept"));
    zanfo_mkdir(nested);  // an existing folder: nothing happens
    EXPECT_EQ(testkit::ReadFileText(dir.File("a/b/c/keep.txt")), "kept");

    const std::string file = dir.File("file");
    ASSERT_TRUE(testkit::WriteFileText(file, "in the way"));
    // A regular file already has this name. It must remain a file and keep its text.
    zanfo_mkdir(file);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(testkit::ReadFileText(file), "in the way");
    zanfo_mkdir(dir.File("file/below"));  // a file as a parent: no folder, no crash
    EXPECT_FALSE(std::filesystem::exists(dir.File("file/below")));
    zanfo_mkdir("");
}

// A dangling link exists as a directory entry, but its target was not created. The expected false
// shows that the check follows links.
TEST(RecordFileCategory, IsFileExistSeesFilesAndFolders) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::WriteFileText(dir.File("f"), "x"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
    const struct {
        std::optional<std::string> path;
        bool exists;
    } cases[] = {
        {dir.path(), true},           {dir.File("f"), true},
        {dir.File("missing"), false}, {dir.File("dangling"), false},
        {std::string(), false},       {std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The fallback text is for the failure message, as the path may be absent.
        EXPECT_EQ(zanfo_isFileExist(c.path), c.exists) << c.path.value_or("(none)");
    }
}

}  // namespace color_file_test
}  // namespace zanfo
