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
    EXPECT_EQ(seen.size(), 128u);
}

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
        fs::remove_all(Documents());
        switch (c.before) {
            case Before::kNothing:
                break;
            case Before::kFolderWithFile:
                fs::create_directories(Root());
                ASSERT_TRUE(testkit::WriteFileText(Root() + "/keep.txt", "kept"));
                break;
            case Before::kFile:
                fs::create_directories(Documents());
                ASSERT_TRUE(testkit::WriteFileText(Root(), "a file"));
                break;
            case Before::kDocumentsIsAFile:
                ASSERT_TRUE(testkit::WriteFileText(Documents(), "in the way"));
                break;
        }
        testkit::UmbLogCapture capture;
        EXPECT_EQ(pemrik_zanfoSDKRootDir(), Root());
        EXPECT_EQ(fs::is_directory(Root()), c.folder);
        EXPECT_EQ(capture.Contains("cannot create " + Root(), "ZanfoSDKPath"), c.warning);
        if (c.before == Before::kFolderWithFile)
            EXPECT_EQ(testkit::ReadFileText(Root() + "/keep.txt"), "kept");
        if (c.before == Before::kFile) EXPECT_EQ(testkit::ReadFileText(Root()), "a file");
    }
}

}  // namespace
}  // namespace zanfo
