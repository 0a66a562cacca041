// Views and frame animations through the editor service's tasks: what each add hands to the
// layout, refused input (nothing added, a log line), the tail's place, deletion, frame-animation
// ids, and views that follow a time effect.

#include <gtest/gtest.h>

#include <any>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTimeEffect.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/FrameAnimationParamParser.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/TextImageOption.h"
#include "renderer/options/TextNodeOption.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// A 2 s view's option: image and text nodes draw the last microsecond of their range too, so the
// range stops one microsecond short of the view's end.
constexpr int64_t kTwoSecondRange = 1'999'999;

class EditorViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=160x90:r=30:d=20 -f lavfi -i sine=d=20 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=red@0.5:s=32x32,format=rgba -frames:v 1 " +
                                    testkit::ShellQuote(dir_->File("image.png"))));
        // A GIF package of two frames, and a folder without a configuration.
        const std::string gif = dir_->File("gif");
        testkit::RunCommand("mkdir -p " + testkit::ShellQuote(gif) + " " +
                            testkit::ShellQuote(dir_->File("empty")));
        for (const char* frame : {"/hat1.png", "/hat2.png"}) {
            ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=blue:s=16x16 -frames:v 1 " +
                                        testkit::ShellQuote(gif + frame)));
        }
        std::ofstream(gif + "/config.json")
            << R"({"n":"hat","du":1.0,"frameArry":[{"time":0,"pic":1},{"time":0.5,"pic":2}],)"
            << R"("timeArry":[]})";
        testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir_->File("bad")));
        std::ofstream(dir_->File("bad/config.json")) << R"({"n":"../x","frameArry":[)";
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
        AddVideoArgs clip{dir_->File("clip.mp4"), 0, 20'000'000, {}, 160, 90};
        ASSERT_EQ(service_->RunTask("AddVideo", clip), 1);
    }
    void TearDown() override {
        service_->RunTask("Release");
        service_->CommonUninit();
        core_->UnInit();
    }

    size_t Views() { return service_->Layout().views().size(); }

    static ImageViewArgs Image(int32_t type = 1) {
        ImageViewArgs a;
        a.path = dir_->File("image.png");
        a.x = 0.5f, a.y = 0.5f, a.width = 0.25f, a.height = 0.25f;
        a.start = 1'000'000;
        a.duration = 2'000'000;
        a.viewType = type;
        return a;
    }
    static GifViewArgs Gif(const std::string& folder) {
        return GifViewArgs{dir_->File(folder), 0.5f, 0.5f, 0.2f, 0.2f, 0, 0, 1'000'000, 2'000'000};
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorViewTest::dir_;

TEST_F(EditorViewTest, EachViewReachesTheLayout) {
    const int32_t image = service_->RunTask("AddImageView", Image());
    ASSERT_GT(image, 0);
    auto file = std::dynamic_pointer_cast<ImageFileOption>(service_->ViewOption(uint32_t(image)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->tag, kTagOfImageFile);
    EXPECT_EQ(file->start, 1'000'000);
    EXPECT_EQ(file->duration, kTwoSecondRange);
    EXPECT_FLOAT_EQ(file->stickerWidth, 0.25f);
    EXPECT_EQ(file->width, 640u);

    const int32_t gif = service_->RunTask("AddGifView", Gif("gif"));
    ASSERT_GT(gif, image);
    auto gifOption = std::dynamic_pointer_cast<GifOption>(service_->ViewOption(uint32_t(gif)));
    ASSERT_TRUE(gifOption);
    EXPECT_EQ(gifOption->framePaths.size(), 2u);
    EXPECT_EQ(gifOption->stretchThreshold, 1'000'000u);
    EXPECT_EQ(gifOption->start, 1'000'000);

    TextViewArgs text;
    text.text = "Ab";
    text.textColor = 0x1FF00FF00ull;  // only the low 32 bits are a colour
    text.box[0] = 0.1f, text.box[1] = 0.2f, text.box[2] = 0.3f, text.box[3] = 0.4f;
    text.box[4] = 0.5f;
    text.start = 4'000'000;
    text.duration = 1'000'000;
    const int32_t textId = service_->RunTask("AddTextView", text);
    ASSERT_GT(textId, gif);
    auto textOption =
        std::dynamic_pointer_cast<TextImageOption>(service_->ViewOption(uint32_t(textId)));
    ASSERT_TRUE(textOption);
    EXPECT_EQ(textOption->textColor, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(textOption->centerX, 0.1f);
    EXPECT_FLOAT_EQ(textOption->centerY, 0.2f);
    EXPECT_FLOAT_EQ(textOption->widthFraction, 0.3f);
    EXPECT_FLOAT_EQ(textOption->heightFraction, 0.4f);

    GifTextViewArgs gifText{Gif("gif"), text};
    const int32_t gifTextId = service_->RunTask("AddGifTextView", gifText);
    ASSERT_GT(gifTextId, textId);
    auto node =
        std::dynamic_pointer_cast<TextNodeOption>(service_->ViewOption(uint32_t(gifTextId)));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->textKind, kTagOfTextImage);
    EXPECT_EQ(node->gif.framePaths.size(), 2u);
    EXPECT_EQ(node->text.start, 4'000'000);
    EXPECT_EQ(node->start, 1'000'000);

    // Pixel data: rows padded to 12 bytes; the view keeps its own copy of all of them.
    std::vector<uint8_t> pixels(24, 0x80);
    ImageDataViewArgs data{pixels.data(), 2, 2, 12, 0.5f, 0.5f, 0.1f, 0.1f, 0, 0, 1'000'000};
    data.viewType = 1;
    const int32_t dataId = service_->RunTask("AddImageViewWithData", data);
    ASSERT_GT(dataId, gifTextId);
    pixels.assign(24, 0);
    auto buffer =
        std::dynamic_pointer_cast<ImageBufferOption>(service_->ViewOption(uint32_t(dataId)));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixels, std::vector<uint8_t>(24, 0x80));
    EXPECT_EQ(buffer->bytesPerRow, 12u);
    EXPECT_EQ(Views(), 5u);

    // Graffiti is not a view of the list; one at a time, removed by type 0.
    const int32_t graffiti = service_->RunTask("AddImageView", Image(0));
    ASSERT_GT(graffiti, 0);
    EXPECT_EQ(service_->RunTask("AddImageView", Image(0)), graffiti);
    EXPECT_EQ(Views(), 5u);
    EXPECT_EQ(service_->RunTask("DeleteView", DeleteViewArgs{graffiti, 1, 0}), 0);
    EXPECT_EQ(service_->Layout().FindAction(uint32_t(graffiti)), nullptr);

    // Deleting without refresh still takes the view away; unknown ids answer 0.
    EXPECT_EQ(service_->RunTask("DeleteView", DeleteViewArgs{gif, 0, 1}), 0);
    EXPECT_EQ(Views(), 4u);
    EXPECT_FALSE(service_->ViewOption(uint32_t(gif)));
    EXPECT_EQ(service_->RunTask("DeleteView", DeleteViewArgs{99999, 1, 1}), 0);
    EXPECT_EQ(Views(), 4u);
}

TEST_F(EditorViewTest, RefusedInputAddsNothing) {
    std::vector<uint8_t> pixels(64 * 4 * 64);
    struct Case {
        const char* name;
        const char* task;
        std::any args;
        int32_t code;
    };
    auto image = [](auto change) {
        ImageViewArgs a = Image();
        change(a);
        return std::any(a);
    };
    auto data = [&pixels](auto change) {
        ImageDataViewArgs a{pixels.data(), 64, 64, 256, 0.5f, 0.5f, 0.1f, 0.1f, 0, 0, 1'000'000};
        a.viewType = 1;
        change(a);
        return std::any(a);
    };
    auto gif = [](auto change) {
        GifViewArgs a = Gif("gif");
        change(a);
        return std::any(a);
    };
    const Case cases[] = {
        {"missing image", "AddImageView",
         image([](ImageViewArgs& a) { a.path = dir_->File("none.png"); }), -20011014},
        {"image folder", "AddImageView",
         image([](ImageViewArgs& a) { a.path = dir_->File("gif"); }), -20011014},
        {"view type 2", "AddImageView", image([](ImageViewArgs& a) { a.viewType = 2; }), -20011016},
        {"NaN x", "AddImageView", image([](ImageViewArgs& a) { a.x = kNan; }), -2},
        {"huge width", "AddImageView", image([](ImageViewArgs& a) { a.width = 1e30f; }), -2},
        {"infinite rotation", "AddImageView",
         image([](ImageViewArgs& a) { a.rotation = INFINITY; }), -2},
        {"negative duration", "AddImageView", image([](ImageViewArgs& a) { a.duration = -1; }), -2},
        {"span overflow", "AddImageView",
         image([](ImageViewArgs& a) { a.start = a.duration = INT64_MAX / 2 + 1; }), -2},
        {"null pixels", "AddImageViewWithData",
         data([](ImageDataViewArgs& a) { a.data = nullptr; }), -2},
        {"zero width", "AddImageViewWithData", data([](ImageDataViewArgs& a) { a.dataWidth = 0; }),
         -2},
        {"negative height", "AddImageViewWithData",
         data([](ImageDataViewArgs& a) { a.dataHeight = -64; }), -2},
        {"stride below width x 4", "AddImageViewWithData",
         data([](ImageDataViewArgs& a) { a.stride = 255; }), -2},
        {"width x 4 beyond 32 bits", "AddImageViewWithData",
         data([](ImageDataViewArgs& a) { a.dataWidth = INT32_MAX; }), -2},
        {"lying height", "AddImageViewWithData",
         data([](ImageDataViewArgs& a) { a.stride = INT32_MAX, a.dataHeight = INT32_MAX; }), -2},
        {"NaN pixel view", "AddImageViewWithData",
         data([](ImageDataViewArgs& a) { a.height = kNan; }), -2},
        {"missing gif folder", "AddGifView", gif([](GifViewArgs& a) { a.path = dir_->File("no"); }),
         -20011014},
        {"gif without config", "AddGifView",
         gif([](GifViewArgs& a) { a.path = dir_->File("empty"); }), -20011015},
        {"hostile gif config", "AddGifView",
         gif([](GifViewArgs& a) { a.path = dir_->File("bad"); }), -20011015},
        {"NaN gif", "AddGifView", gif([](GifViewArgs& a) { a.y = kNan; }), -2},
        {"gif text without config", "AddGifTextView",
         std::any(GifTextViewArgs{GifViewArgs{dir_->File("empty")}, {}}), -20011015},
        {"text NaN box", "AddTextView",
         std::any(TextViewArgs{"x", "", false, 0, 0, 0, {kNan, 0, 0, 0, 0}}), -2},
        {"tail missing", "SetTail", std::any(TailArgs{dir_->File("none.png")}), -20011014},
        {"tail negative", "SetTail",
         std::any(TailArgs{dir_->File("image.png"), 0.5f, 0.5f, 1, 1, -3}), -2},
        {"wrong record", "AddImageView", std::any(42), -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        EXPECT_EQ(service_->RunTask(c.task, c.args), c.code);
        EXPECT_FALSE(log.Lines().empty());
        EXPECT_EQ(Views(), 0u);
        EXPECT_FALSE(service_->TailOption());
    }
}

TEST_F(EditorViewTest, TailEndsWithTheMainTrack) {
    const int32_t tail = service_->RunTask(
        "SetTail", TailArgs{dir_->File("image.png"), 0.5f, 0.5f, 1, 1, 3'000'000});
    ASSERT_GT(tail, 0);
    auto option = service_->TailOption();
    ASSERT_TRUE(option);
    EXPECT_EQ(option->start, 17'000'000);
    EXPECT_EQ(option->duration, 3'000'000 - 1);
    // A shorter main track moves it; a second tail replaces the first.
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 10'000'000}), 0);
    EXPECT_EQ(service_->TailOption()->start, 7'000'000);
    ASSERT_GT(service_->RunTask("SetTail",
                                TailArgs{dir_->File("image.png"), 0.5f, 0.5f, 1, 1, 12'000'000}),
              0);
    EXPECT_EQ(service_->TailOption()->start, 0);
    EXPECT_EQ(service_->TailOption()->duration, 12'000'000 - 1);
    // It is drawn over the views, also over one added after it.
    ASSERT_GT(service_->RunTask("AddImageView", Image()), 0);
    ASSERT_EQ(Views(), 2u);
    EXPECT_EQ(service_->Layout().views().back()->getOption(), service_->TailOption());
}

TEST_F(EditorViewTest, FrameAnimationIds) {
    const int32_t view = service_->RunTask("AddImageView", Image());
    ASSERT_GT(view, 0);
    auto alpha = [](int64_t id) {
        FrameAniamtionParamStruct record;
        record.mAnimationType = kFrameAnimationAlpha;
        record.mActionId = id;
        return *nerbo_editor_parseFrameAnimationParam(record);
    };
    // Ids are given to animations without one; one with an id keeps it.
    EXPECT_EQ(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{view, 0, alpha(0)}), 1);
    EXPECT_EQ(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{view, 0, alpha(77)}), 1);
    FrameAnimationListArgs list{view, 0, {alpha(0), alpha(0)}};
    EXPECT_EQ(service_->RunTask("AddFrameAnimationList", list), 0);
    EXPECT_EQ(list.list[1].action->getId(), 3u);
    EXPECT_EQ(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{view, 0, alpha(0)}), 4);
    EXPECT_EQ(service_->RunTask("AddFrameAnimationList", FrameAnimationListArgs{view, 0, {}}), -2);
    EXPECT_EQ(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{view, 0, {}}), -2);
    // A part animation on a view without parts runs on the view; on a missing action it is
    // refused without using an id.
    FrameAnimationArgs part{view, 0, alpha(0)};
    part.animation.part = true;
    EXPECT_EQ(service_->RunTask("AddFrameAnimation", part), 5);
    part = FrameAnimationArgs{99999, 0, alpha(0)};
    part.animation.part = true;
    EXPECT_EQ(service_->RunTask("AddFrameAnimation", part), -1);
    EXPECT_EQ(part.animation.action->getId(), 0u);
    // Streams are named by stream id.
    EXPECT_EQ(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{1, 1, alpha(0)}), 6);
    EXPECT_EQ(
        service_->RunTask("RemoveFrameAnimation", RemoveFrameAnimationArgs{view, 77, false, 0}), 0);
    EXPECT_EQ(service_->RunTask("RemoveFrameAnimation", RemoveFrameAnimationArgs{-5, 1, false, 1}),
              -1);
    EXPECT_EQ(service_->RunTask("ClearFrameAnimation", ClearFrameAnimationArgs{view, 0}), 0);
}

TEST_F(EditorViewTest, BatchesAndRelease) {
    ASSERT_EQ(service_->RunTask("BatchOperationReq", int32_t(1)), 0);
    const int32_t view = service_->RunTask("AddImageView", Image());
    ASSERT_GT(view, 0);
    FrameAniamtionParamStruct record;
    record.mAnimationType = kFrameAnimationAlpha;
    // The deferred rebuild runs first, so the view's action exists when the animation is sent.
    EXPECT_EQ(service_->RunTask(
                  "AddFrameAnimation",
                  FrameAnimationArgs{view, 0, *nerbo_editor_parseFrameAnimationParam(record)}),
              1);
    ASSERT_EQ(service_->RunTask("BatchOperationReq", int32_t(0)), 0);
    EXPECT_EQ(Views(), 1u);
    ASSERT_GT(service_->RunTask("SetTail",
                                TailArgs{dir_->File("image.png"), 0.5f, 0.5f, 1, 1, 1'000'000}),
              0);

    // Release drops the views and the tail; animation ids keep growing.
    ASSERT_EQ(service_->RunTask("Release"), 0);
    EXPECT_FALSE(service_->ViewOption(uint32_t(view)));
    EXPECT_FALSE(service_->TailOption());
    EditorInitParams params;
    params.width = 640;
    params.height = 360;
    ASSERT_EQ(service_->RunTask("Init", params), 0);
    AddVideoArgs clip{dir_->File("clip.mp4"), 0, 20'000'000, {}, 160, 90};
    ASSERT_GT(service_->RunTask("AddVideo", clip), 0);
    const int32_t again = service_->RunTask("AddImageView", Image());
    ASSERT_GT(again, view);
    EXPECT_EQ(Views(), 1u);
    EXPECT_EQ(service_->RunTask(
                  "AddFrameAnimation",
                  FrameAnimationArgs{again, 0, *nerbo_editor_parseFrameAnimationParam(record)}),
              2);
}

TEST_F(EditorViewTest, ViewSpansFollowTimeEffects) {
    // Under an inversion a GIF view is mirrored over the 20 s, also when added afterwards.
    const int32_t before = service_->RunTask("AddGifView", Gif("gif"));
    ASSERT_GT(before, 0);
    const int32_t still = service_->RunTask("AddImageView", Image());  // no text flag: stays
    ImageViewArgs following = Image();
    following.isText = true;
    const int32_t text = service_->RunTask("AddImageView", following);
    ASSERT_GT(text, 0);
    ASSERT_EQ(service_->RunTask("Invert"), 0);
    const int32_t after = service_->RunTask("AddGifView", Gif("gif"));
    ASSERT_GT(after, 0);
    for (int32_t id : {before, after, text}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(service_->ViewOption(uint32_t(id))->start, 17'000'000);
        EXPECT_EQ(service_->ViewOption(uint32_t(id))->duration, kTwoSecondRange);
    }
    EXPECT_EQ(service_->ViewOption(uint32_t(still))->start, 1'000'000);
    // The views are laid out again after the rebuild, under their view ids.
    EXPECT_NE(service_->ViewActionId(uint32_t(before)), 0u);
    EXPECT_NE(service_->Layout().FindAction(service_->ViewActionId(uint32_t(before))), nullptr);
    EXPECT_EQ(Views(), 4u);
    // Without the effect the spans come back.
    ASSERT_EQ(service_->RunTask("ResetEffect", int32_t(0)), 0);
    EXPECT_EQ(service_->ViewOption(uint32_t(before))->start, 1'000'000);

    // At twice the rate over the whole clip the following views take half their times, and the
    // tail ends with the 10 s the main track lasts then.
    ASSERT_GT(service_->RunTask("SetTail",
                                TailArgs{dir_->File("image.png"), 0.5f, 0.5f, 1, 1, 3'000'000}),
              0);
    ASSERT_GT(service_->RunTask("Rate", RateArgs{2.0f, 0, 20'000'000, 0}), 0);  // its id
    for (int32_t id : {before, after, text}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(service_->ViewOption(uint32_t(id))->start, 500'000);
        EXPECT_EQ(service_->ViewOption(uint32_t(id))->duration, 1'000'000 - 1);
    }
    EXPECT_EQ(service_->ViewOption(uint32_t(still))->start, 1'000'000);
    EXPECT_EQ(service_->TailOption()->start, 7'000'000);
}

// Pixel data of view type 0 becomes the paint layer, marked as such; other types are image views.
// The function interface hands premultiplied pixels, and the option says so.
TEST_F(EditorViewTest, PixelDataGraffitiIsMarkedAndPremultiplied) {
    std::vector<uint8_t> pixels(16, 0x40);
    struct Case {
        int32_t viewType;
        bool isText;
        uint8_t graffiti;
    };
    for (const Case& c : {Case{0, false, 1}, Case{1, false, 0}, Case{4, true, 0}}) {
        SCOPED_TRACE(c.viewType);
        const size_t views = Views();
        ImageDataViewArgs data{pixels.data(), 2, 2, 8, 0.5f, 0.5f, 0.1f, 0.1f, 0, 0, 1'000'000};
        data.viewType = c.viewType;
        data.isText = c.isText;
        const int32_t id = service_->RunTask("AddImageViewWithData", data);
        ASSERT_GT(id, 0);
        Action* action = service_->Layout().FindAction(uint32_t(id));
        ASSERT_NE(action, nullptr);
        auto buffer = std::dynamic_pointer_cast<ImageBufferOption>(action->getOption());
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->graffiti, c.graffiti);
        EXPECT_EQ(buffer->pixelFlag, 1);
        // The paint layer is not one of the views.
        EXPECT_EQ(Views(), views + (c.graffiti ? 0u : 1u));
    }
}

// A GIF text view's text part keeps a span of its own inside the view's: each time effect moves
// it with the view, for a view added before the effect and for one added under it.
TEST_F(EditorViewTest, GifTextPartFollowsTimeEffects) {
    GifTextViewArgs args{Gif("gif"), {}};  // the view over [1 s, 3 s)
    args.text.text = "Ab";
    args.text.start = 1'500'000;  // the text over [1.5 s, 2.5 s)
    args.text.duration = 1'000'000;
    struct Step {
        const char* name;
        const char* task;
        std::any record;
        int64_t start, duration;
        int32_t entryKind;  // of the text part's one time-map entry; 0: none
    };
    const Step steps[] = {
        {"as given", nullptr, {}, 1'500'000, 1'000'000, 0},
        {"inverted over 20 s", "Invert", {}, 17'500'000, 1'000'000, 3},
        {"effects reset", "ResetEffect", int32_t(0), 1'500'000, 1'000'000, 0},
        {"twice the rate", "Rate", RateArgs{2.0f, 0, 20'000'000, 0}, 750'000, 500'000, 1},
    };
    std::vector<int32_t> ids;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.task) ASSERT_GE(service_->RunTask(step.task, step.record), 0);
        // One more view under each step's effect; every view so far follows it.
        const int32_t id = service_->RunTask("AddGifTextView", args);
        ASSERT_GT(id, 0);
        ids.push_back(id);
        for (int32_t view : ids) {
            SCOPED_TRACE(view);
            auto node =
                std::dynamic_pointer_cast<TextNodeOption>(service_->ViewOption(uint32_t(view)));
            ASSERT_TRUE(node);
            EXPECT_EQ(node->text.start, step.start);
            EXPECT_EQ(node->text.duration, step.duration);
            ASSERT_EQ(node->text.timeMap.size(), step.entryKind == 0 ? 0u : 1u);
            if (step.entryKind != 0) EXPECT_EQ(node->text.timeMap[0].kind, step.entryKind);
            // The view's own span moved the same way.
            EXPECT_LE(node->start, node->text.start);
            EXPECT_GE(node->start + node->duration + 1, node->text.start + node->text.duration);
        }
    }
}

}  // namespace
}  // namespace editor_test
