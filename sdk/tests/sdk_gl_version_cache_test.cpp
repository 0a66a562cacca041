// The device's OpenGL ES version kept between processes: which files are taken, which make the
// probe run again, and what is written back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/DataRoot.h"
#include "sdk/public/DeviceGLVersionCache.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// Each row sets up a cache file of a given content and age, asks once, and checks the answer, the
// number of probe calls and the file left behind. A count of 0 is what proves that the answer came
// from the file.
TEST(DeviceGLVersionCacheTest, TakesAFreshValidFileElseProbesAndWritesBack) {
    constexpr std::time_t kDay = 24 * 3600;
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        std::time_t age;      // seconds before now; negative: in the future
        const char* probed;
        const char* answer;
        int probes;
        const char* after;  // the file afterwards; nullptr: none
    };
    // One day is young enough and 31 days is too old; the exact limit between them is not pinned
    // here. "3\n" shows that the content must match exactly, without trimming.
    const Case cases[] = {
        {"no file", nullptr, 0, "3", "3", 1, "3"},
        {"fresh", "2", kDay, "3", "2", 0, "2"},
        {"stale", "2", 31 * kDay, "3", "3", 1, "3"},
        {"from the future", "2", -kDay, "3", "3", 1, "3"},
        {"not a version", "3\n", kDay, "2", "2", 1, "2"},
        {"too long", "33333333333333333333", kDay, "0", "0", 1, "0"},
        {"an invalid probe answer is not kept", nullptr, 0, "", "", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("gl_version");
        const std::string path = dir.File("device/gl_version");
        if (c.content) {
            fs::create_directories(dir.File("device"));
            ASSERT_TRUE(testkit::WriteFileText(path, c.content));
            // The age is subtracted, so the row with -kDay gets a time stamp one day ahead. It has
            // to be set after the file is written, because writing sets the time to now.
            const std::time_t when = std::time(nullptr) - c.age;
            struct timespec times[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        int probes = 0;
        const std::string answer = DeviceGLVersionCached(path, [&] {
            ++probes;
            return std::string(c.probed);
        });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(probes, c.probes);
        if (c.after) {
            EXPECT_EQ(testkit::ReadFileText(path), c.after);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

TEST(DeviceGLVersionCacheTest, AFolderThatTakesNoFileOnlyCostsAProbe) {
    testkit::TempDir dir("gl_version");
    // A file where the cache's folder would be.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("device"), "x"));
    int probes = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(DeviceGLVersionCached(dir.File("device/gl_version"),
                                        [&] {
                                            ++probes;
                                            return std::string("3");
                                        }),
                  "3");
    }
    // Nothing could be stored after the first round, so the second has to probe again, and both
    // still return the probe's answer.
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(DeviceGLVersionCached("", [] { return std::string("2"); }), "2");
}

TEST(DeviceGLVersionCacheTest, LivesUnderTheDataRootsCaches) {
    testkit::TempDir dir("gl_version_root");
    platform::SetDataRoot(dir.path());
    EXPECT_EQ(DeviceGLVersionCachePath(), dir.File("Caches/device/gl_version"));
    // The data root is process-wide. The check above is an EXPECT, not an ASSERT, so this reset is
    // reached even when it fails.
    platform::SetDataRoot("");
}

}  // namespace
}  // namespace zanfo
