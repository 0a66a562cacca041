// Transitions and clip properties of the main track: the engine's transition record of each
// project transition, applying, updating and removing transitions (read back from the saved
// project), colour adjustments with their defaults, and the horizontal flip.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPTransitionEffect.h"
#include "testing/TestKit.h"

namespace editor_video_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

class EditorVideoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_video_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {160, 90, 3, 440}));
        ASSERT_TRUE(MakeClip(media_->File("b.mp4"), {160, 90, 3, 880}));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }

    // A (0.5 s + 2 s), B (0.5 s + 1 s) without a transition.
    std::shared_ptr<ZanfoEditor> NewEditor(const std::string& name) {
        task_ = dir_.File(name);
        ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        shape.aStart = 0.5;
        shape.bStart = 0.5;
        shape.length = 1.0;
        shape.fade = 0;
        EXPECT_TRUE(MakeTwoClipProject(task_, media_->File("a.mp4"), media_->File("b.mp4"), shape));
        return ZanfoEditor::initWithPath(task_, nullptr);
    }
    // The saved project's main clip i.
    std::shared_ptr<KTPVideoTrackClip> SavedClip(size_t i) {
        auto manager = KTPManager::initWithTaskPath(task_, true);
        if (!manager) return nullptr;
        auto track = manager->project()->timeline()->mainVideoTrack();
        if (!track || track->clipList().size() <= i) return nullptr;
        return std::dynamic_pointer_cast<KTPVideoTrackClip>(track->clipList()[i]);
    }

    static std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_video"};
    std::string task_;
};
std::unique_ptr<testkit::TempDir> EditorVideoTest::media_;

TEST_F(EditorVideoTest, EngineRecordOfEachTransition) {
    auto shuffer = std::make_shared<KTPTransitionShufferEffect>();
    shuffer->setOrientation(1);
    shuffer->setLineWidth(0.25f);
    auto translate = std::make_shared<KTPTransitionTranslateEffect>();
    translate->setDirection(3);
    auto localCustom = std::make_shared<KTPTransitionCustomEffect>();
    localCustom->source()->setPath(media_->path());
    localCustom->setParamString("{\"k\":1}");
    auto remoteCustom = std::make_shared<KTPTransitionCustomEffect>();
    remoteCustom->source()->setPath(media_->File("not_here"));
    remoteCustom->setParamString("{}");
    struct Case {
        const char* what;
        std::shared_ptr<KTPTransitionEffect> record;
        float overlap;
        uint32_t type;
        int64_t orientation, direction;
        float lineWidth;
        const char* path;
        const char* parameters;
    };
    const std::string packagePath = media_->path();
    const Case cases[] = {
        {"none", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr},
        {"shutter lines", shuffer, 0.5f, 0, 1, 0, 0.25f, nullptr, nullptr},
        {"translate", translate, 0.75f, 1, 0, 3, 0, nullptr, nullptr},
        {"circle", std::make_shared<KTPTransitionCircleEffect>(), 1.0f, 2, 0, 0, 0, nullptr,
         nullptr},
        {"star", std::make_shared<KTPTransitionStarEffect>(), 1.0f, 3, 0, 0, 0, nullptr, nullptr},
        {"fade", std::make_shared<KTPTransitionFadeEffect>(), 1.0f, 4, 0, 0, 0, nullptr, nullptr},
        {"local custom", localCustom, 0.5f, 5, 0, 0, 0, packagePath.c_str(), "{\"k\":1}"},
        {"custom not on this device: a fade", remoteCustom, 0.5f, 4, 0, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.record) c.record->setOverlapDuration(c.overlap);
        const auto record = ZanfoEditor::transitionEffectStruct(c.record);
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(record.overlapDuration, static_cast<int64_t>(c.overlap * 1e6));
        EXPECT_EQ(record.orientation, c.orientation);
        EXPECT_EQ(record.direction, c.direction);
        EXPECT_EQ(record.lineWidth, c.lineWidth);
        EXPECT_STREQ(record.path, c.path);
        EXPECT_STREQ(record.parameterText, c.parameters);
    }
}

TEST_F(EditorVideoTest, TransitionsChangeTheProject) {
    auto editor = NewEditor("transitions");
    ASSERT_TRUE(editor);
    auto fade = [](float overlap) {
        auto t = std::make_shared<ZanfoTransitionEffectFade>();
        t->setOverlapDuration(overlap);
        return t;
    };
    struct Case {
        const char* what;
        std::shared_ptr<ZanfoTransitionEffect> transition;
        int32_t index;
        int32_t result;
        float savedOverlap;  // of clip 1 afterwards; -1: no transition
    };
    const Case cases[] = {
        {"nil", nullptr, 0, -2, -1},
        {"longer than the shorter clip", fade(1.5f), 0, -1, -1},
        {"after the last clip", fade(0.5f), 1, -1, -1},
        {"negative index", fade(0.5f), -1, -1, -1},
        {"fits", fade(0.5f), 0, 0, 0.5f},
        {"replaced", fade(0.25f), 0, 0, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(editor->applyTransition(c.transition, c.index), c.result);
        auto clip = SavedClip(1);
        ASSERT_TRUE(clip);
        auto transition = clip->transitionEffect();
        if (c.savedOverlap < 0) {
            EXPECT_FALSE(transition);
        } else {
            ASSERT_TRUE(transition);
            EXPECT_EQ(transition->overlapDuration(), c.savedOverlap);
        }
    }
    // Without an engine an update is refused; removal changes only the project.
    EXPECT_EQ(editor->updateTransition(fade(0.5f), 0), -1);
    EXPECT_EQ(editor->removeTransitionAtIndex(0), 0);
    EXPECT_FALSE(SavedClip(1)->transitionEffect());
    EXPECT_EQ(editor->removeTransitionAtIndex(1), -1);
    const auto interfaces = LastReporter()->Interfaces();
    EXPECT_EQ(interfaces.back(), "-[ZanfoEditor(Video) removeTransitionAtIndex:]");
    EXPECT_EQ(LastReporter()->Events(3000).back().params["index"], "1");

    // The engine sees a transition at the next replay: a new start adds clip 1 overlapping.
    EXPECT_EQ(editor->applyTransition(fade(0.5f), 0), 0);
    ASSERT_EQ(editor->startEditForExport(), 0);
    EXPECT_NEAR(editor->getDuration(), 1.5, 1e-6);
    // With an engine, an update goes to the engine first: a transition without a parameter text
    // (no package) is the engine's -2, and the project keeps what it had.
    EXPECT_EQ(editor->updateTransition(fade(0.25f), 0), -2);
    EXPECT_EQ(SavedClip(1)->transitionEffect()->overlapDuration(), 0.5f);
}

TEST_F(EditorVideoTest, ColourAdjustmentsAndFlip) {
    auto editor = NewEditor("colour");
    ASSERT_TRUE(editor);
    struct Reset {
        int32_t kind;
        float value;
    };
    const Reset resets[] = {{0, 0.5f}, {1, 0.25f}, {2, 0.5f}, {3, 0.0f}, {4, 0.0f}, {7, 1.0f}};
    for (const Reset& r : resets) EXPECT_EQ(ZanfoEditor::DefaultAugmentationValue(r.kind), r.value);

    // Without an engine the project records the values of the clip with that stream id.
    ASSERT_EQ(editor->projectManager()->videoClips().size(), 2u);
    auto first = editor->projectManager()->project()->timeline()->mainVideoTrack()->clipList()[0];
    const int32_t stream = first->mediaId();
    EXPECT_EQ(editor->setVideoAugmentation(0, 0.8f, stream), 0);
    EXPECT_EQ(editor->resetVideoAugmentation(1, stream), 0);
    EXPECT_EQ(editor->setVideoHorizontalFlip(true, stream), 0);
    auto saved = SavedClip(0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->brightnessValue(), 0.8f);
    EXPECT_EQ(saved->contrastValue(), 0.25f);
    EXPECT_TRUE(saved->horizontalFlip());
    // No clip with the stream id: -2, nothing recorded.
    EXPECT_EQ(editor->setVideoAugmentation(0, 0.1f, stream + 1000), -2);
    EXPECT_EQ(SavedClip(0)->brightnessValue(), 0.8f);

    // With an engine: the engine's refusal of an unknown kind comes back and nothing is
    // recorded; a flip of NO for set-up is recorded without the engine.
    ASSERT_EQ(editor->startEditForExport(), 0);
    const int32_t live = editor->projectManager()->videoClips()[0]->streamId();
    EXPECT_EQ(editor->resetVideoAugmentation(7, live), -2);
    EXPECT_EQ(editor->setVideoAugmentation(2, 0.7f, live), 0);
    EXPECT_EQ(SavedClip(0)->saturationValue(), 0.7f);
    EXPECT_EQ(editor->setVideoHorizontalFlip(false, live, true), 0);
    EXPECT_FALSE(SavedClip(0)->horizontalFlip());
}

}  // namespace
}  // namespace editor_video_test
