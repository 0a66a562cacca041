/*
 * Checks where the resource folder is found: in the environment variable if it has a value,
 * otherwise in share/zanfo beside the folder of the executable, and nowhere if that does not
 * exist. The fixture works on the real file system and the process environment, so it clears both
 * around each test.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/ResourceDir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The data folder beside this executable, where an installed library's resources go (the build
// tree has none); made by the test and removed again.
class ResourceDirBesideImage : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("ZANFO_RESOURCE_DIR");
        std::error_code error;
        // For an executable /b/bin/t this gives /b/bin/../share/zanfo. The dots stay in the path,
        // which is why the tests compare with its canonical form.
        folder_ =
            fs::read_symlink("/proc/self/exe", error).parent_path() / ".." / "share" / "zanfo";
        ASSERT_FALSE(error);
        ASSERT_FALSE(fs::exists(folder_)) << folder_ << " is left from an earlier run";
    }
    void TearDown() override {
        std::error_code error;
        // Removing takes only empty folders, so the inner one goes first and a share folder with
        // other content stays. The error argument keeps a missing folder from throwing.
        fs::remove(folder_, error);
        fs::remove(folder_.parent_path(), error);
        unsetenv("ZANFO_RESOURCE_DIR");
    }
    fs::path folder_;
};

TEST_F(ResourceDirBesideImage, FoundOnlyWhenTheFolderExists) {
    EXPECT_EQ(ResourceDir(), "");
    ASSERT_TRUE(fs::create_directories(folder_));
    EXPECT_EQ(ResourceDir(), fs::canonical(folder_).string());
}

TEST_F(ResourceDirBesideImage, EnvironmentOverridesTheInstalledFolder) {
    ASSERT_TRUE(fs::create_directories(folder_));
    struct Case {
        const char* given;
        const char* expected;
    };
    // Trailing slashes are dropped, however many, except where the slash is the whole path. A
    // relative path stays relative.
    for (const Case& c : {Case{"/opt/res/", "/opt/res"}, Case{"/opt/res", "/opt/res"},
                          Case{"/", "/"}, Case{"relative//", "relative"}}) {
        setenv("ZANFO_RESOURCE_DIR", c.given, 1);
        EXPECT_EQ(ResourceDir(), c.expected) << c.given;
    }
    setenv("ZANFO_RESOURCE_DIR", "", 1);  // empty counts as unset
    EXPECT_EQ(ResourceDir(), fs::canonical(folder_).string());
}

}  // namespace
}  // namespace platform
