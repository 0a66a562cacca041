// The SDK's root folder under the data root's Documents (made when nothing is there, a failure
// only logged) and its random names.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "platform/DataRoot.h"
#include "sdk/ZanfoNerboUtils.h"
#include "sdk/ZanfoSDKPath.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// Checks the SDK's random names and the places it uses under the data root. The name tests match
// each result against the upper-case UUID form and look for repeats. The folder tests run on a
// fixture that points the data root at a temporary folder; they prepare what stands at the root
// beforehand, call the path functions, and look at the disk and the captured log afterwards.
// Asking for a fixed file's path creates the root folder but not the file, while a random cache
// path creates nothing.
TEST(ZanfoSDKPathTest, RandomStringIsANewUpperCaseUuid) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string random = pemrik_randomString();
        const std::string uuid = ZanfoNerboUtils::generateUUID();
        EXPECT_TRUE(std::regex_match(random, form)) << random;
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(random);
        seen.insert(uuid);
    }
    // 64 rounds with two names each give 128. Both generators feed the same set, so a clash
    // between them would show as well as a repeat within one.
    EXPECT_EQ(seen.size(), 128u);
}

// Points the process-wide data root at a new temporary folder for each test. TearDown takes that
// path away again before dir_ is destroyed, so the setting does not outlive the folder.
class ZanfoSDKRootDirTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDataRoot(dir_.path()); }
    void TearDown() override { platform::SetDataRoot(""); }
    std::string Documents() const { return dir_.path() + "/Documents"; }
    std::string Root() const { return Documents() + "/com.kelbri.sdk"; }

    testkit::TempDir dir_{"zanfo_sdk_root"};
};

TEST_F(ZanfoSDKRootDirTest, RootIsMadeWhenNothingIsThere) {
    enum class Before { kNothing, kFolderWithFile, kFile, kDocumentsIsAFile };
    const struct {
        const char* name;
        Before before;
        bool folder;   // a folder at the root afterwards
        bool warning;  // a failure to create was logged
    } cases[] = {
        {"nothing, nor Documents", Before::kNothing, true, false},
        {"folder kept as it is", Before::kFolderWithFile, true, false},
        {"a file stands there", Before::kFile, false, false},
        {"Documents cannot be a folder", Before::kDocumentsIsAFile, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works for a file, a folder or nothing at all, so each case starts without Documents
        // whatever the one before left there.
        fs::remove_all(Documents());
        switch (c.before) {
            case Before::kNothing:
                break;
            case Before::kFolderWithFile:
                fs::create_directories(Root());
                ASSERT_TRUE(testkit::WriteFileText(Root() + "/keep.txt", "kept"));
                break;
            case Before::kFile:
                // Only the parent is made, which leaves the root's own name free for a regular
                // file.
                fs::create_directories(Documents());
                ASSERT_TRUE(testkit::WriteFileText(Root(), "a file"));
                break;
            case Before::kDocumentsIsAFile:
                ASSERT_TRUE(testkit::WriteFileText(Documents(), "in the way"));
                break;
        }
        // Created inside the loop, so a warning of an earlier case cannot count for this one.
        testkit::UmbLogCapture capture;
        // The path comes back the same even when the folder could not be made, so the return value
        // alone does not tell a caller that the folder exists.
        EXPECT_EQ(pemrik_zanfoSDKRootDir(), Root());
        EXPECT_EQ(fs::is_directory(Root()), c.folder);
        // A file at the root's place gives no folder and no warning either, because creation is
        // tried only when nothing is there. The warning belongs to the case where Documents itself
        // is a file.
        EXPECT_EQ(capture.Contains("cannot create " + Root(), "ZanfoSDKPath"), c.warning);
        if (c.before == Before::kFolderWithFile)
            EXPECT_EQ(testkit::ReadFileText(Root() + "/keep.txt"), "kept");
        if (c.before == Before::kFile) EXPECT_EQ(testkit::ReadFileText(Root()), "a file");
    }
}

TEST_F(ZanfoSDKRootDirTest, FixedFilesLieInTheRootAndCachePathsAreNewAndNotMade) {
    const struct {
        std::string (*path)();
        const char* name;
    } files[] = {
        {pemrik_tailWaterMarkPath, "tail.png"},
        {pemrik_waterMarkPath, "watermark.png"},
        {pemrik_dubTempPath, "dub.mp4"},
        {pemrik_dubMusicTempPath, "dubmusic.m4a"},
    };
    for (const auto& f : files) {
        // Removed for every entry so that each path function has to create the root by itself and
        // cannot rely on an earlier one.
        fs::remove_all(Documents());
        EXPECT_EQ(f.path(), Root() + "/" + f.name);
        EXPECT_TRUE(fs::is_directory(Root())) << f.name;
        EXPECT_FALSE(fs::exists(Root() + "/" + f.name)) << f.name;
    }

    const std::regex form(dir_.path() + "/Caches/[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}");
    const std::string first = pemrik_randomCachesPath();
    const std::string second = pemrik_randomCachesPath();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(first));
    // Not even the parent folder is made, so a caller must create it before writing to the path.
    EXPECT_FALSE(fs::exists(dir_.path() + "/Caches"));
}

}  // namespace
}  // namespace zanfo
