// The display and clip tasks of the editor service without media output: answers of the flip
// configuration, still-image clips on the main track, transition texts and the fill mode.

#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorDisplayArgs.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/layout/OptionCast.h"
#include "engine/model/Pip.h"
#include "renderer/options/VideoStreamOption.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

class EditorDisplayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=320x240:r=1:d=1 -frames:v 1 " +
                                    testkit::ShellQuote(dir_->File("still.png"))));
        ASSERT_TRUE(testkit::WriteFileText(dir_->File("notes.txt"), "not a picture\n"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override {
        service_->RunTask("Release");
        service_->CommonUninit();
        core_->UnInit();
    }

    static uint64_t FlipKey(uint32_t streamId, uint32_t kind = kCommonConfigHorizontalFlip) {
        return (uint64_t(streamId) << 32) | kind;
    }
    AddImageArgs Image(int64_t duration, int64_t overlap = 0) const {
        AddImageArgs args{dir_->File("still.png"), duration, {}, 0, 1.0f};
        args.transition.overlapDuration = overlap;
        return args;
    }

    // Each main stream of the layout and whether its picture turns about the y axis (read while
    // the service's queue is idle).
    std::map<int32_t, bool> MirroredStreams() {
        std::map<int32_t, bool> out;
        for (Action* action : service_->Layout().ActionsInCreationOrder()) {
            auto* stream = OptionAs<VideoStreamOption>(action->getOption());
            if (!stream) continue;
            out[stream->track.mid] = stream->rotation && stream->rotation->axis[1] == 1.0f;
        }
        return out;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorDisplayTest::dir_;

// A still image joins the main track like a clip (overlap bounded by the clip before it) with
// kind 0 and the file stretch [0, duration); refused images take no stream id.
TEST_F(EditorDisplayTest, StillImagesJoinTheMainTrack) {
    struct Refused {
        const char* name;
        AddImageArgs args;
        int32_t code;
    };
    const Refused refused[] = {
        {"missing file", {dir_->File("none.png"), 1'000'000, {}, 0, 1.0f}, -1},
        {"not a picture", {dir_->File("notes.txt"), 1'000'000, {}, 0, 1.0f}, -1},
        {"empty path", {"", 1'000'000, {}, 0, 1.0f}, kEditorBadArgument},
        {"zero duration", Image(0), kEditorBadArgument},
        {"negative overlap", Image(1'000'000, -1), kEditorBadArgument},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(service_->RunTask("AddImage", r.args), r.code);
    }
    EXPECT_EQ(service_->RunTask("AddImage", std::string("still.png")), kEditorBadArgument);
    EXPECT_TRUE(service_->MainVideoStreams().empty());

    ASSERT_EQ(service_->RunTask("AddVideo", AddVideoArgs{"a.mp4", 0, 2'000'000, {}, 0, 0}), 1);
    // 2.5 s asked after a 2 s clip without overlap: 2 s.
    ASSERT_EQ(service_->RunTask("AddImage", Image(3'000'000, 2'500'000)), 2);
    const auto video = service_->MainVideoStreams();
    const auto audio = service_->MainAudioStreams();
    ASSERT_EQ(video.size(), 2u);
    ASSERT_EQ(audio.size(), 2u);
    for (const auto* list : {&video, &audio}) {
        const FileStreamTrack& image = list->back();
        EXPECT_EQ(image.mStreamKind, 0);
        EXPECT_EQ(image.mFilePath, dir_->File("still.png"));
        EXPECT_EQ(image.mStartTime, 0);
        EXPECT_EQ(image.mEndTime, 3'000'000);
        EXPECT_EQ(image.mStreamAbsStartPts, 0);
        EXPECT_EQ(image.mStreamAbsEndPts, 3'000'000);
        EXPECT_EQ(image.mOverlapDuration, 2'000'000);
    }
    EXPECT_EQ(video.front().mStreamKind, 1);
    EXPECT_EQ(service_->TransitionOf(2).overlapDuration, 2'000'000);
    EXPECT_EQ(service_->TotalDuration(), 3'000'000);
}

// The flip configuration: answers, the recorded flips, and refused records.
TEST_F(EditorDisplayTest, HorizontalFlipConfiguration) {
    ASSERT_EQ(service_->RunTask("AddVideo", AddVideoArgs{"a.mp4", 0, 2'000'000, {}, 0, 0}), 1);
    ASSERT_EQ(service_->RunTask("AddImage", Image(1'000'000)), 2);
    struct Case {
        const char* name;
        std::any args;
        int32_t code;
        std::map<int32_t, bool> flips;
    };
    const Case cases[] = {
        {"flip the clip", CommonConfigArgs{FlipKey(1), 1}, 0, {{1, true}}},
        {"flip the image", CommonConfigArgs{FlipKey(2), 1}, 0, {{1, true}, {2, true}}},
        {"unflip the clip", CommonConfigArgs{FlipKey(1), 0}, 0, {{2, true}}},
        {"another kind", CommonConfigArgs{FlipKey(2, 2), 0}, kEditorBadArgument, {{2, true}}},
        {"kind 0", CommonConfigArgs{FlipKey(2, 0), 0}, kEditorBadArgument, {{2, true}}},
        {"unknown stream", CommonConfigArgs{FlipKey(9), 1}, -10008008, {{2, true}}},
        {"wrong record", int32_t(1), kEditorBadArgument, {{2, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service_->RunTask("SetCommonConfig", c.args), c.code);
        EXPECT_EQ(service_->Flips(), c.flips);
    }
    // A rebuilt layout lays the recorded flips out again; with the layout in place a flip goes
    // to it at once.
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 1'500'000}), 0);
    EXPECT_EQ(MirroredStreams(), (std::map<int32_t, bool>{{1, false}, {2, true}}));
    ASSERT_EQ(service_->RunTask("SetCommonConfig", CommonConfigArgs{FlipKey(1), 1}), 0);
    EXPECT_EQ(MirroredStreams(), (std::map<int32_t, bool>{{1, true}, {2, true}}));
    ASSERT_EQ(service_->RunTask("SetCommonConfig", CommonConfigArgs{FlipKey(2), 0}), 0);
    EXPECT_EQ(MirroredStreams(), (std::map<int32_t, bool>{{1, true}, {2, false}}));

    // A picture-in-picture clip keeps its flip in its own record, so a rebuild lays it out too.
    auto pip = std::make_shared<Pip>();
    pip->setFilePath("/nonexistent/pip.mp4");  // opened only at prepare
    pip->setClipStartTime(0);
    pip->setClipEndTime(1'000'000);
    pip->setTimeLineStartTime(0);
    pip->setVideoWidth(320);
    pip->setVideoHeight(180);
    ASSERT_EQ(service_->RunTask("AddPip", pip), 3);
    ASSERT_EQ(service_->RunTask("SetCommonConfig", CommonConfigArgs{FlipKey(3), 1}), 0);
    EXPECT_TRUE(pip->getHorizontalFlip());
    EXPECT_EQ(service_->Flips(), (std::map<int32_t, bool>{{1, true}}));
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 1'000'000}), 0);
    EXPECT_EQ(MirroredStreams(), (std::map<int32_t, bool>{{1, true}, {2, false}, {3, true}}));
}

// Transition texts are kept for the clip they lead into; unknown clips change nothing.
TEST_F(EditorDisplayTest, TransitionTextsAreKept) {
    AddVideoArgs second{"b.mp4", 0, 2'000'000, {}, 0, 0};
    second.transition.type = 7;
    second.transition.overlapDuration = 500'000;
    ASSERT_EQ(service_->RunTask("AddVideo", AddVideoArgs{"a.mp4", 0, 2'000'000, {}, 0, 0}), 1);
    ASSERT_EQ(service_->RunTask("AddVideo", second), 2);
    EXPECT_EQ(service_->RunTask("UpdateTransition", UpdateTransitionArgs{2, "{\"speed\":2}"}), 0);
    EXPECT_EQ(service_->TransitionOf(2).parameterText, "{\"speed\":2}");
    EXPECT_EQ(service_->TransitionOf(2).type, 7);
    EXPECT_EQ(service_->TransitionOf(2).overlapDuration, 500'000);
    EXPECT_EQ(service_->RunTask("UpdateTransition", UpdateTransitionArgs{9, "x"}), 0);
    EXPECT_EQ(service_->TransitionOf(9).parameterText, "");
    EXPECT_EQ(service_->RunTask("UpdateTransition", std::string("x")), kEditorBadArgument);
}

// The display mode picks the fill mode (0 crop to fill, 1 fit; others keep it); sizes below 1
// or above 16384 are refused.
// A display mode change lays every main stream's option again and, with it, the span of the group
// the layout keeps around the stream; the last stream holds its picture, so its group keeps its
// duration.
TEST_F(EditorDisplayTest, DisplayModeRefreshesTheSpansAroundTheStreams) {
    ASSERT_EQ(service_->RunTask("AddImage", Image(2'000'000)), 1);
    ASSERT_EQ(service_->RunTask("AddImage", Image(3'000'000, 500'000)), 2);
    EncodeParams params{25.0, 25, 1'000'000, 23, 640, 360, 48000, 1, 1, 3};
    ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, dir_->File("mode.mp4")));
    struct Span {
        int32_t mid;
        uint32_t groupId;
        int64_t start, end;
        bool freeze;
    };
    std::vector<Span> spans;
    for (Action* action : service_->Layout().ActionsInCreationOrder()) {
        auto* stream = OptionAs<VideoStreamOption>(action->getOption());
        if (!stream) continue;
        Span span{stream->track.mid, 0, stream->track.mStartTime, stream->track.mEndTime,
                  stream->track.mFreezeEnd};
        auto group =
            service_->Layout().GetStreamGroupOption(int32_t(action->getId()), &span.groupId);
        ASSERT_NE(group, nullptr);
        // Spans gone stale, as after edits that left the layout as it was.
        group->start = 123;
        group->duration = 456;
        spans.push_back(span);
    }
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_FALSE(spans[0].freeze);
    EXPECT_TRUE(spans[1].freeze);
    EXPECT_EQ(spans[1].start, 1'500'000);
    ASSERT_EQ(service_->RunTask("SetDisplayMode", int32_t(0)), 0);
    for (const Span& span : spans) {
        SCOPED_TRACE(span.mid);
        auto group = service_->Layout().GetActionOption(span.groupId);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->start, span.start);
        EXPECT_EQ(group->duration, span.freeze ? 456 : span.end - span.start);
    }
}

TEST_F(EditorDisplayTest, DisplayModeAndSize) {
    EXPECT_EQ(service_->ScalePolicy(), 2);
    const std::pair<int32_t, int32_t> modes[] = {{0, 1}, {5, 1}, {1, 2}, {-1, 2}, {0, 1}};
    for (const auto& [mode, policy] : modes) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(service_->RunTask("SetDisplayMode", mode), 0);
        EXPECT_EQ(service_->ScalePolicy(), policy);
    }
    EXPECT_EQ(service_->RunTask("SetDisplaySize", DisplaySizeArgs{0, 10}), kEditorBadArgument);
    EXPECT_EQ(service_->RunTask("SetDisplaySize", DisplaySizeArgs{10, -1}), kEditorBadArgument);
    EXPECT_EQ(service_->RunTask("SetDisplaySize", DisplaySizeArgs{1 << 20, 1 << 20}),
              kEditorBadArgument);
    EXPECT_EQ(service_->RunTask("SetDisplaySize", DisplaySizeArgs{320, 240}), 0);
    EXPECT_EQ(service_->RunTask("SetDisplaySize", int64_t(1)), kEditorBadArgument);
}

}  // namespace
}  // namespace editor_test
