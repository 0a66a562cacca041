// MV templates: the repeating parts of a clip over the timeline, the blend options and layout
// operations a configuration gives, and "ApplyMV" on a 10 s edit with good and broken templates.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorMvTemplate.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/tools/MvEffectConfig.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

using Span = std::pair<int64_t, int64_t>;

std::vector<Span> Parts(const FileStreamTrack& track) {
    std::vector<Span> parts;
    for (const TimeEffect& part : track.mTimeEffectList) {
        parts.emplace_back(part.mStartTime, part.mEndTime);
        EXPECT_EQ(part.mStreamRelativelyStartPts, 0);
        EXPECT_EQ(part.mStreamRelativelyEndPts, part.mEndTime - part.mStartTime);
        EXPECT_EQ(part.mType, TimeEffect::kTypePlain);
    }
    return parts;
}

TEST(EditorMvTemplateTest, RepeatsCoverTheTimeline) {
    struct Case {
        const char* name;
        int64_t total, length;
        bool ok;
        std::vector<Span> parts;
    };
    const Case cases[] = {
        {"4 s on 10 s",
         10'000'000,
         4'000'000,
         true,
         {{0, 4'000'000}, {4'000'000, 8'000'000}, {8'000'000, 10'000'000}}},
        {"4 s on 12 s, no empty part",
         12'000'000,
         4'000'000,
         true,
         {{0, 4'000'000}, {4'000'000, 8'000'000}, {8'000'000, 12'000'000}}},
        {"longer than the timeline", 3'000'000, 4'000'000, true, {{0, 3'000'000}}},
        {"as long as the timeline", 4'000'000, 4'000'000, true, {{0, 4'000'000}}},
        {"no duration", 10'000'000, 0, false, {}},
        {"negative duration", 10'000'000, -5, false, {}},
        {"no timeline", 0, 4'000'000, false, {}},
        {"too many parts", 3'600'000'000, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileStreamTrack track;
        track.mid = 77;
        EXPECT_EQ(LayMvRepeats(track, "clip.mp4", 5, c.total, c.length), c.ok);
        if (!c.ok) {
            EXPECT_EQ(track.mid, 77);  // left as it was
            continue;
        }
        EXPECT_EQ(track.mid, 5);
        EXPECT_EQ(track.mStartTime, 0);
        EXPECT_EQ(track.mEndTime, c.total);
        EXPECT_EQ(track.mStreamAbsEndPts, c.length);
        EXPECT_EQ(Parts(track), c.parts);
    }
}

TEST(EditorMvTemplateTest, BlendNamesSelectLayoutOperations) {
    struct Case {
        const char* name;
        MvOperation operation;
        int32_t type;
    };
    const Case cases[] = {
        {"Screen", MvOperation::kBlend, 0},
        {"ColorMinusAlphaColor", MvOperation::kBlend, 1},
        {"AddColorColor", MvOperation::kBlend, 2},
        {"MixColorAlpha", MvOperation::kBlend, 3},
        {"MixColorColorAlpha", MvOperation::kBlend, 4},
        {"Animation", MvOperation::kAnimation, -1},
        {"LookColor", MvOperation::kFilter, -1},
        {"BlackWhite", MvOperation::kFilter, -1},
        {"MixColorGaussianCircle", MvOperation::kFilter, -1},
        {"Freeze", MvOperation::kFreeze, -1},
        {"Sparkle", MvOperation::kPlainVideo, -1},
        {"", MvOperation::kPlainVideo, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t type = -1;
        EXPECT_EQ(MvOperationOf(c.name, &type), c.operation);
        EXPECT_EQ(type, c.type);
    }
}

class EditorMvTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=10 -c:v libx264 -preset "
                            "ultrafast -pix_fmt yuv420p " +
                            testkit::ShellQuote(dir_->File("main.mp4"))));
        const std::string good = R"({"music":"music.m4a","effects":[
            {"eid":1,"video":"clip.mp4"},{"eid":3,"video":"main"},
            {"eid":2,"src":"1,3","filterName":"Screen"},
            {"eid":4,"src":"2","filterName":"LookColor"}],
            "filters":[{"name":"LookColor","fragment":"f","vertex":"v","images":["lut.png"]}]})";
        Template("good", good);
        Template("silent_music", good);
        Template("no_video_clip", good);
        Template(
            "main_only",
            R"({"effects":[{"eid":3,"video":"main"},{"eid":2,"src":"3","filterName":"Freeze"}]})");
        Template("escape", R"({"music":"../music.m4a","effects":[]})");
        Template("garbage", "{\"effects\":[{\"eid\":");
        Template("cycle", R"({"effects":[{"eid":1,"src":"2"},{"eid":2,"src":"1"}]})");
        for (const char* name : {"good", "main_only"}) {
            ASSERT_TRUE(
                testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=4 -c:v libx264 "
                                "-preset ultrafast -pix_fmt yuv420p " +
                                testkit::ShellQuote(dir_->File(name + std::string("/clip.mp4")))));
        }
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=f=440:d=3 -c:a aac " +
                                    testkit::ShellQuote(dir_->File("good/music.m4a"))));
        // A "music" file with video only, and a "clip" with audio only.
        ASSERT_EQ(
            testkit::RunCommand("cp " + testkit::ShellQuote(dir_->File("good/clip.mp4")) + " " +
                                testkit::ShellQuote(dir_->File("silent_music/clip.mp4")) +
                                " && cp " + testkit::ShellQuote(dir_->File("good/clip.mp4")) + " " +
                                testkit::ShellQuote(dir_->File("silent_music/music.m4a")) +
                                " && cp " + testkit::ShellQuote(dir_->File("good/music.m4a")) +
                                " " + testkit::ShellQuote(dir_->File("no_video_clip/clip.mp4")))
                .status,
            0);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static void Template(const std::string& name, const std::string& json) {
        ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir_->File(name))).ok());
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File(name + "/config.json"),
                                            std::vector<uint8_t>(json.begin(), json.end())));
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }
    void AddMain() {
        AddVideoArgs main{dir_->File("main.mp4"), 0, 10'000'000, {}, 160, 90};
        ASSERT_EQ(service_->RunTask("AddVideo", main), 1);
    }
    void ExpectNoMv() {
        EXPECT_TRUE(service_->MvVideoStreams().empty());
        EXPECT_TRUE(service_->MvAudioStreams().empty());
        EXPECT_EQ(service_->MvAudioStreamId(), 0u);
        EXPECT_TRUE(service_->FilterState().mvBlends.empty());
        EXPECT_TRUE(service_->Layout().mvItems().empty());
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorMvTest::dir_;

TEST_F(EditorMvTest, BlendOptionsFromTheConfiguration) {
    auto config = zerivo::ParseMvEffectConfig(dir_->File("good").c_str());
    ASSERT_TRUE(config);
    const auto options = BuildMvBlendOptions(*config, dir_->File("good"));
    ASSERT_EQ(options.size(), 4u);
    // Inputs come before the effects that use them.
    std::map<int32_t, std::shared_ptr<MvBlendOption>> byId;
    for (const auto& option : options) byId[option->itemId] = option;
    // The clip is handed on as the file the reader found and holds open, not by its name.
    const auto& clip = config->members.at("clip.mp4");
    EXPECT_EQ(byId.at(1)->track.mFilePath, clip->path());
    EXPECT_EQ(clip->path(), MvFilePath(*config, dir_->File("good"), "clip.mp4"));
    EXPECT_EQ(testkit::ReadFileBytes(clip->path()),
              testkit::ReadFileBytes(dir_->File("good/clip.mp4")));
    EXPECT_TRUE(MvOptionHasClip(*byId.at(1)));
    EXPECT_FALSE(MvOptionHasClip(*byId.at(3)));
    EXPECT_TRUE(byId.at(3)->track.mFilePath.empty());
    EXPECT_EQ(byId.at(2)->inputIds, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(byId.at(2)->blendName, "Screen");
    EXPECT_EQ(byId.at(4)->filterText1, "v");
    EXPECT_EQ(byId.at(4)->filterText2, "f");
    // A missing image keeps its name, for the renderer to report.
    EXPECT_EQ(byId.at(4)->filterPaths, std::vector<std::string>{dir_->File("good/lut.png")});
}

TEST_F(EditorMvTest, ApplyRefusesBrokenTemplatesAndLeavesNoMv) {
    AddMain();
    struct Case {
        const char* name;
        int32_t result;
    };
    const Case cases[] = {
        {"none", kEditorPathMissing},           {"garbage", kEditorPackageUnreadable},
        {"escape", kEditorPackageUnreadable},   {"cycle", kEditorPackageUnreadable},
        {"silent_music", kEditorMvMediaFailed}, {"no_video_clip", kEditorMvMediaFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A template in force first: a failed apply takes it away too.
        ASSERT_EQ(service_->RunTask("ApplyMV", dir_->File("good")), 0);
        EXPECT_EQ(service_->RunTask("ApplyMV", dir_->File(c.name)), c.result);
        if (c.result != kEditorPathMissing) ExpectNoMv();
    }
    EXPECT_EQ(service_->RunTask("ApplyMV", int32_t(1)), kEditorBadArgument);
}

TEST_F(EditorMvTest, ApplyWithoutTimelineIsRefused) {
    EXPECT_EQ(service_->RunTask("ApplyMV", dir_->File("good")), kEditorWrongState);
    ExpectNoMv();
}

TEST_F(EditorMvTest, ClipAndMusicRepeatOverTheEdit) {
    AddMain();
    ASSERT_EQ(service_->RunTask("ApplyMV", dir_->File("good")), 0);
    const auto video = service_->MvVideoStreams();
    const auto audio = service_->MvAudioStreams();
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    // Ids take the counter's value, then move it on: the main clip has 1.
    EXPECT_EQ(video[0].mid, 2);
    EXPECT_EQ(audio[0].mid, 3);
    EXPECT_EQ(service_->MvAudioStreamId(), 3u);
    EXPECT_TRUE(video[0].mFreezeEnd);
    EXPECT_EQ(Parts(video[0]),
              (std::vector<Span>{{0, 4'000'000}, {4'000'000, 8'000'000}, {8'000'000, 10'000'000}}));
    const auto music = Parts(audio[0]);
    ASSERT_EQ(music.size(), 4u);
    EXPECT_EQ(music.back(), Span(9'000'000, 10'000'000));
    // A second template replaces the first; its clip takes the next id.
    ASSERT_EQ(service_->RunTask("ApplyMV", dir_->File("main_only")), 0);
    EXPECT_TRUE(service_->MvVideoStreams().empty());
    EXPECT_TRUE(service_->MvAudioStreams().empty());
    EXPECT_EQ(service_->FilterState().mvBlends.size(), 2u);
    ASSERT_EQ(service_->RunTask("ApplyMV", dir_->File("good")), 0);
    EXPECT_EQ(service_->MvVideoStreams()[0].mid, 4);
    EXPECT_EQ(service_->MvAudioStreamId(), 5u);
    // Reset of the MV audio keeps the clip and the id; reset of the MV takes everything.
    EXPECT_EQ(service_->RunTask("ResetEffect", kResetMvAudio), 0);
    EXPECT_TRUE(service_->MvAudioStreams().empty());
    EXPECT_EQ(service_->MvVideoStreams().size(), 1u);
    EXPECT_EQ(service_->MvAudioStreamId(), 5u);
    EXPECT_EQ(service_->RunTask("ResetEffect", kResetMv), 0);
    ExpectNoMv();
}

TEST_F(EditorMvTest, TemplateFollowsTheTimelinesLength) {
    AddMain();
    ASSERT_EQ(service_->RunTask("ApplyMV", dir_->File("good")), 0);
    // The main clip cut to 6 s: the clip and the music end there too.
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 6'000'000}), 0);
    EXPECT_EQ(Parts(service_->MvVideoStreams()[0]),
              (std::vector<Span>{{0, 4'000'000}, {4'000'000, 6'000'000}}));
    EXPECT_EQ(Parts(service_->MvAudioStreams()[0]),
              (std::vector<Span>{{0, 3'000'000}, {3'000'000, 6'000'000}}));
    EXPECT_EQ(service_->FilterState().mvBlends.front()->track.mEndTime, 6'000'000);
    // A rate effect shortens the timeline in force; the template covers it exactly.
    ASSERT_GT(service_->RunTask("Rate", RateArgs{2.0f, 0, 6'000'000, 0}), 0);
    const int64_t total = service_->TotalDuration();
    EXPECT_LT(total, 6'000'000);
    EXPECT_EQ(service_->MvVideoStreams()[0].mTimeEffectList.back().mEndTime, total);
    EXPECT_EQ(service_->MvAudioStreams()[0].mTimeEffectList.back().mEndTime, total);
}

}  // namespace
}  // namespace editor_test
