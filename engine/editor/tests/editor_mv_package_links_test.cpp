// "ApplyMV" against the link tricks: a template whose clip or music is reached through a link
// leaving its folder, or is a FIFO, is refused with a code and a log line before anything is
// opened or decoded; a link to a clip inside still plays. A template naming one clip from many
// effects opens and probes it once.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/EditorLogTag.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/tools/tests/support/PackageTricks.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;
using packagetest::AllTricks;
using packagetest::TrickFolders;

// The full path of the file `path` names, every link resolved.
std::string Resolved(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

class EditorMvPackageLinksTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = std::make_unique<testkit::TempDir>("mv_links_media");
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc2=s=160x90:r=25:d=6 -c:v libx264 -preset ultrafast -pix_fmt "
            "yuv420p " +
                testkit::ShellQuote(media_->File("main.mp4")),
            "-f lavfi -i testsrc2=s=160x90:r=25:d=2 -c:v libx264 -preset ultrafast -pix_fmt "
            "yuv420p " +
                testkit::ShellQuote(media_->File("clip.mp4")),
            "-f lavfi -i sine=f=440:d=2 -c:a aac " + testkit::ShellQuote(media_->File("music.m4a")),
        }));
    }
    static void TearDownTestSuite() { media_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 320, 180, service_));
        AddVideoArgs main{media_->File("main.mp4"), 0, 6'000'000, {}, 160, 90};
        ASSERT_EQ(service_->RunTask("AddVideo", main), 1);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    static std::unique_ptr<testkit::TempDir> media_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorMvPackageLinksTest::media_;

TEST_F(EditorMvPackageLinksTest, TricksInClipOrMusicAreRefusedBeforeAnyOpen) {
    struct Kind {
        const char* name;
        const char* media;   // the file the member is (and the sentinel a copy of)
        const char* config;  // @ is the member's name
    };
    const Kind kinds[] = {
        {"clip", "clip.mp4", R"({"effects":[{"eid":1,"video":"@"},{"eid":2,"video":"main"}]})"},
        {"music", "music.m4a", R"({"music":"@","effects":[{"eid":2,"video":"main"}]})"},
    };
    for (const Kind& kind : kinds) {
        const std::string media = media_->File(kind.media);
        const std::string ext = std::string(kind.media).substr(std::string(kind.media).find('.'));
        // The outside config.json names the package's own file: only the link to it is wrong.
        std::string outside = kind.config;
        outside.replace(outside.find('@'), 1, "real1" + ext);
        const TrickFolders f(media, ext, outside);
        int index = 0;
        for (const auto& c : AllTricks()) {
            SCOPED_TRACE(std::string(kind.name) + " / " + c.name);
            std::string config = kind.config;
            config.replace(config.find('@'), 1, f.MemberName(c.trick));
            const std::string folder = f.Make(std::to_string(index++), c.trick, media, config);
            testkit::UmbLogCapture log;
            const int32_t rc = service_->RunTask("ApplyMV", folder);
            if (c.loads) {
                EXPECT_EQ(rc, 0);
                // The stream names the package's own file by its resolved path, not the link.
                const bool clip = std::string(kind.name) == "clip";
                const auto streams = clip ? service_->MvVideoStreams() : service_->MvAudioStreams();
                ASSERT_EQ(streams.size(), 1u);
                EXPECT_EQ(streams[0].mFilePath, Resolved(folder + "/real1" + ext));
                EXPECT_EQ((clip ? service_->MvAudioStreams() : service_->MvVideoStreams()).size(),
                          0u);
                continue;
            }
            EXPECT_EQ(rc, kEditorPackageUnreadable);
            EXPECT_TRUE(log.Contains("mv config file resolve failed", kEditorServiceTag));
            EXPECT_TRUE(log.Contains(folder, "ObCore-RCE-Dev"));
            EXPECT_TRUE(service_->MvVideoStreams().empty());
            EXPECT_TRUE(service_->MvAudioStreams().empty());
        }
    }
}

TEST_F(EditorMvPackageLinksTest, MissingClipOrMusicFailsTheMedia) {
    const TrickFolders f(media_->File("clip.mp4"), ".mp4", "{}");
    const std::string configs[] = {R"({"effects":[{"eid":1,"video":"absent.mp4"}]})",
                                   R"({"music":"absent.m4a","effects":[]})"};
    for (size_t i = 0; i < std::size(configs); ++i) {
        SCOPED_TRACE(configs[i]);
        const std::string folder =
            f.Make("missing" + std::to_string(i), packagetest::Trick::kLinkInside,
                   media_->File("clip.mp4"), configs[i]);
        testkit::UmbLogCapture log;
        EXPECT_EQ(service_->RunTask("ApplyMV", folder), kEditorMvMediaFailed);
        EXPECT_TRUE(log.Contains("missing in " + folder, kEditorServiceTag));
    }
}

TEST_F(EditorMvPackageLinksTest, ManyEffectsNamingOneClipShareOneOpenedFile) {
    const TrickFolders f(media_->File("clip.mp4"), ".mp4", "{}");
    std::string effects = R"({"eid":0,"video":"main"})";
    for (int i = 1; i <= 1000; ++i)
        effects += R"(,{"eid":)" + std::to_string(i) + R"(,"video":"real1.mp4"})";
    const std::string folder = f.Make("many", packagetest::Trick::kLinkInside,
                                      media_->File("clip.mp4"), R"({"effects":[)" + effects + "]}");
    ASSERT_EQ(service_->RunTask("ApplyMV", folder), 0);
    const auto video = service_->MvVideoStreams();
    ASSERT_EQ(video.size(), 1000u);
    const std::string path = Resolved(folder + "/real1.mp4");
    std::set<std::string> paths;
    std::set<int32_t> ids;
    for (const FileStreamTrack& track : video) {
        paths.insert(track.mFilePath);
        ids.insert(track.mid);
        // Every copy laid out over the 6 s edit from the 2 s clip.
        EXPECT_EQ(track.mTimeEffectList.size(), 3u);
    }
    EXPECT_EQ(paths, std::set<std::string>{path});
    EXPECT_EQ(ids.size(), 1000u);
    // The template going takes its streams with it.
    EXPECT_EQ(service_->RunTask("ResetEffect", kResetMv), 0);
    EXPECT_TRUE(service_->MvVideoStreams().empty());
}

}  // namespace
}  // namespace editor_test
