// The PCM dump file.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/media/decode/audio/PcmDumpFile.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Dumps land in the data root's Documents folder, made when missing; a name that would leave it
// is refused.
TEST(PcmDumpFileTest, WritesOnlyInsideDocuments) {
    testkit::TempDir dir;
    platform::SetDataRoot(dir.path());
    {
        PcmDumpFile dump("pcm.raw", "wb");
        EXPECT_TRUE(dump.IsOpen());
        EXPECT_EQ(dump.path(), dir.File("Documents/pcm.raw"));
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(dump.Write("abcd", 4));
    }
    EXPECT_EQ(std::filesystem::file_size(dir.File("Documents/pcm.raw")), 80u);
    for (const char* name : {"none/pcm.raw", "../escape.raw", "..", ".", ""}) {
        testkit::UmbLogCapture log;
        PcmDumpFile refused(name, "wb");
        EXPECT_FALSE(refused.IsOpen()) << name;
        EXPECT_FALSE(refused.Write("abcd", 4)) << name;
        EXPECT_TRUE(refused.path().empty()) << name;
        EXPECT_EQ(log.Count("pcm_dump", "pcm dump file not opened: bad name"), 1u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("escape.raw")));
    platform::SetDataRoot("");
}

}  // namespace
}  // namespace zerivo::nerbo
