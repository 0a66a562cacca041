// The picture-in-picture manager over a native editor made by the flat functions: tracks, their
// indexes and layers across adds, removals and moves (a table of steps), clips sharing a track in
// start-time order, hit tests, the edit bracket reaching the engine once, refused updates not
// recorded, frame animations handed to the editor (a refused one taken back), the display size,
// and the refusals: no native editor, files missing, corrupt, truncated or audio-only, no clip or
// controller, tracks and controllers of another manager, the engine's own refusals; each with its
// code, a log line, and nothing half-added.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoPipManager.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/tests/support/PipTestSupport.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace pip_test {
namespace {

using namespace zanfo;

class PipManagerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("pip_manager");
        ASSERT_TRUE(MakeTestsrc2Clip(dir_->File("main.mp4"), 360, 640, 4.0));
        ASSERT_TRUE(MakeTestsrc2Clip(dir_->File("pip.mp4"), 640, 360, 3.0));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=f=330:d=2 -c:a aac " +
                                    testkit::ShellQuote(dir_->File("tone.m4a"))));
        std::vector<uint8_t> noise(4096);
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("noise.mp4"), noise));
        // The front of an MP4 whose index is at its end.
        std::vector<uint8_t> whole = testkit::ReadFileBytes(dir_->File("pip.mp4"));
        whole.resize(whole.size() / 3);
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("truncated.mp4"), whole));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        native_ = std::make_unique<NativePipEditor>(720, 1280, dir_->File("main.mp4"), 4.0);
        ASSERT_NE(native_->handle(), 0);
        editor_ = std::make_shared<PipTestEditor>();
        editor_->handle = native_->handle();
        manager_ = ZanfoPipManager::initWithEditor(editor_);
        delegate_ = std::make_shared<RecordingPipDelegate>();
        manager_->setInnerDelegate(delegate_);
    }

    // A clip model over the test clip, placed at `start` s for `length` s of its source.
    static std::shared_ptr<ZanfoPipClip> Model(double start = 0.0, double length = 2.0) {
        auto clip = ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, dir_->File("pip.mp4"));
        clip->setStartTime(start);
        clip->setClipEndTime(length);
        return clip;
    }

    std::shared_ptr<ZanfoPipClipController> Add(
        double start = 0.0, const std::shared_ptr<ZanfoPipTrackController>& track = nullptr) {
        ZanfoError error;
        auto controller = manager_->addClipWithModel(Model(start), track, &error);
        EXPECT_TRUE(controller) << error.description;
        return controller;
    }

    // The engine's picture-in-picture streams as "id:start-end" (milliseconds).
    std::vector<std::string> EngineStreams() const {
        std::vector<std::string> out;
        auto editor = zerivo::nerbo::NerboEditorForTesting(native_->handle());
        if (!editor || !editor->Service()) return out;
        for (const auto& track : editor->Service()->PipStreams()) {
            out.push_back(std::to_string(track.mid) + ":" +
                          std::to_string(track.mStartTime / 1000) + "-" +
                          std::to_string(track.mEndTime / 1000));
        }
        return out;
    }

    // (index, layer) of each track, bottom first.
    std::vector<std::pair<int32_t, int32_t>> Tracks() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const auto& track : manager_->trackControllers())
            out.emplace_back(track->index(), track->zPosition());
        return out;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::unique_ptr<NativePipEditor> native_;
    std::shared_ptr<PipTestEditor> editor_;
    std::shared_ptr<ZanfoPipManager> manager_;
    std::shared_ptr<RecordingPipDelegate> delegate_;
};
std::unique_ptr<testkit::TempDir> PipManagerTest::dir_;

using Layout = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(PipManagerTest, TrackIndexesAndLayersAcrossAddsRemovalsAndMoves) {
    std::vector<std::shared_ptr<ZanfoPipClipController>> clips;
    for (int i = 0; i < 4; ++i) clips.push_back(Add(0.5 * i));
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(Tracks(), (Layout{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(clips[i]->trackIndex(), i);
        EXPECT_EQ(clips[i]->clip()->zPosition(), i + 1);
        EXPECT_EQ(clips[i]->clip()->nativePip()->getLayerIndex(), i + 1);
        EXPECT_GE(clips[i]->clip()->streamId(), 0);
        EXPECT_EQ(clips[i]->service().get(), manager_.get());
    }
    EXPECT_EQ(EngineStreams().size(), 4u);

    struct Step {
        const char* what;
        std::function<bool()> run;
        Layout tracks;
        int32_t nextZPosition;
    };
    const std::vector<Step> steps = {
        {"remove the only clip of the bottom track",
         [&] { return manager_->removePipClipController(clips[0]); },
         {{0, 2}, {1, 3}, {2, 4}},
         5},
        {"a new clip gets a new top layer",
         [&] { return Add(0.0) != nullptr; },
         {{0, 2}, {1, 3}, {2, 4}, {3, 5}},
         6},
        {"remove a middle track's clip",
         [&] { return manager_->removePipClipController(clips[2]); },
         {{0, 2}, {1, 4}, {2, 5}},
         6},
        {"move the bottom clip onto the top track (which keeps its layer)",
         [&] {
             return manager_->movePipClipController(clips[1], manager_->trackControllers()[2], 1.0);
         },
         {{0, 4}, {1, 5}},
         6},
        {"move a clip to a new track",
         [&] { return manager_->movePipClipController(clips[3], nullptr, 0.25); },
         {{0, 5}, {1, 6}},
         7},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.run());
        EXPECT_EQ(Tracks(), step.tracks);
        EXPECT_EQ(manager_->nextZPosition(), step.nextZPosition);
    }
    // Every clip stands on the layer of its track, in the model and in the record.
    for (const auto& track : manager_->trackControllers()) {
        for (const auto& c : track->clipControllers()) {
            EXPECT_EQ(c->clip()->zPosition(), track->zPosition());
            EXPECT_EQ(c->clip()->nativePip()->getLayerIndex(), track->zPosition());
            EXPECT_EQ(c->trackIndex(), track->index());
            EXPECT_EQ(c->track(), track);
        }
    }
    EXPECT_EQ(clips[1]->clip()->startTime(), 1.0);
    EXPECT_EQ(clips[3]->clip()->startTime(), 0.25);
    // A removed controller has no track, reads index 0 and is no longer the manager's.
    EXPECT_FALSE(clips[0]->track());
    EXPECT_EQ(clips[0]->trackIndex(), 0);
    EXPECT_FALSE(clips[0]->service());
    EXPECT_EQ(EngineStreams().size(), 3u);
    const std::string s0 = std::to_string(clips[0]->clip()->streamId());
    const std::string s1 = std::to_string(clips[1]->clip()->streamId());
    const std::string s3 = std::to_string(clips[3]->clip()->streamId());
    const std::vector<std::string>& calls = delegate_->calls;
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "add " + s0 + " 0");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "remove " + s0 + " 0"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "move " + s1 + " 0 1"), calls.end());
    EXPECT_EQ(calls.back(), "move " + s3 + " 0 1");
}

TEST_F(PipManagerTest, ClipsShareATrackInStartOrder) {
    auto first = Add(2.0);
    ASSERT_TRUE(first);
    const auto track = manager_->trackControllers()[0];
    auto second = Add(0.5, track);
    auto third = Add(2.0, track);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(manager_->trackControllers().size(), 1u);
    EXPECT_EQ(third->clip()->zPosition(), 1);
    EXPECT_EQ(track->clipControllers(),
              (std::vector<std::shared_ptr<ZanfoPipClipController>>{second, first, third}));
    EXPECT_EQ(track->startTime(), 0.5);
    EXPECT_EQ(track->endTime(), 4.0);
    // A new start re-sorts at once, also during an edit, and the engine follows at its end.
    third->beginEdit();
    third->clip()->setStartTime(0.0);
    EXPECT_EQ(track->clipControllers().front(), third);
    EXPECT_EQ(track->startTime(), 0.0);
    third->endEdit();
    const std::string id = std::to_string(third->clip()->streamId());
    bool moved = false;
    for (const std::string& s : EngineStreams()) moved |= s == id + ":0-2000";
    EXPECT_TRUE(moved);
    // Moving to its own track only re-times it.
    delegate_->calls.clear();
    ASSERT_TRUE(manager_->movePipClipController(second, track, 3.0));
    EXPECT_EQ(track->clipControllers().back(), second);
    EXPECT_EQ(delegate_->calls,
              std::vector<std::string>{"update " + std::to_string(second->clip()->streamId())});
    EXPECT_EQ(track->endTime(), 5.0);
}

TEST_F(PipManagerTest, HitTests) {
    // Two 320x180 boxes (scale 0.5 of 640x360 fitted to 720 wide) overlapping around (360, 640).
    auto low = Model(0.0, 2.0);
    low->setCenter({300.0, 600.0});
    low->setScale(0.5);
    auto high = Model(1.0, 2.0);
    high->setCenter({420.0, 680.0});
    high->setScale(0.5);
    auto lower = manager_->addClipWithModel(low, nullptr);
    auto upper = manager_->addClipWithModel(high, nullptr);
    ASSERT_TRUE(lower && upper);
    ASSERT_EQ(lower->clip()->size(), (ZanfoSize{360.0, 202.5}));
    struct Case {
        ZanfoPoint point;
        double time;
        std::shared_ptr<ZanfoPipClipController> answer;
    };
    const Case cases[] = {
        {{360.0, 640.0}, 1.5, upper},  // both: the higher track
        {{360.0, 640.0}, 0.5, lower},  // the upper one has not started
        {{360.0, 640.0}, 3.0, upper},  // the end belongs to the clip
        {{360.0, 640.0}, 3.01, nullptr}, {{130.0, 510.0}, 1.5, lower},  // only in the lower box
        {{590.0, 770.0}, 1.5, upper},    {{700.0, 100.0}, 1.5, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager_->hitTest(c.point, c.time), c.answer)
            << c.point.x << "," << c.point.y << " at " << c.time;
    }
    // A turned box: a quarter turn makes the box 202.5 wide and 360 high.
    upper->clip()->setRotation(M_PI / 2);
    EXPECT_EQ(manager_->hitTest({420.0, 840.0}, 1.5), upper);
    EXPECT_EQ(manager_->hitTest({590.0, 690.0}, 1.5), nullptr);
}

TEST_F(PipManagerTest, AnEditReachesTheEngineOnce) {
    auto controller = Add(0.0);
    ASSERT_TRUE(controller);
    const auto clip = controller->clip();
    delegate_->calls.clear();
    controller->beginEdit();
    clip->setAlpha(0.5);
    clip->setScale(0.5);
    clip->setHorizontalFlip(true);
    clip->augmentation()->setBrightnessValue(0.7f);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(clip->nativePip()->getAlpha(), 0.5f) << "the record follows during the edit";
    controller->endEdit();
    const std::string update = "update " + std::to_string(clip->streamId());
    EXPECT_EQ(delegate_->calls, std::vector<std::string>{update});
    // Outside an edit each change is one update; a change of absolute geometry alone is none.
    clip->setAlpha(0.25);
    clip->audio()->setVolume(10);
    EXPECT_EQ(delegate_->calls.size(), 3u);
    // A cancelled edit reaches the engine with the values from before it (the restore is heard
    // as a change, then the whole clip is pushed).
    controller->beginEdit();
    clip->setAlpha(0.9);
    controller->cancelEdit();
    EXPECT_EQ(delegate_->calls.size(), 5u);
    EXPECT_EQ(clip->alpha(), 0.25);
    EXPECT_EQ(clip->nativePip()->getAlpha(), 0.25f);
}

TEST_F(PipManagerTest, AnUpdateTheEngineRefusesIsNotRecorded) {
    auto controller = Add(0.0);
    ASSERT_TRUE(controller);
    const std::vector<std::string> before = EngineStreams();
    delegate_->calls.clear();
    testkit::UmbLogCapture log;
    controller->beginEdit();
    controller->clip()->setClipStartTime(1.5);
    controller->clip()->setClipEndTime(0.5);
    controller->endEdit();
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_TRUE(log.Contains("the update was refused", "ZanfoPipClipController")) << log.Tail(5);
    EXPECT_EQ(EngineStreams(), before);
    // A sound change afterwards goes through with everything since.
    controller->clip()->setClipEndTime(2.5);
    EXPECT_EQ(delegate_->calls.size(), 1u);
}

TEST_F(PipManagerTest, FrameAnimationsGoToTheEditor) {
    // An action the model held before it was placed reaches the editor at the add, aimed at the
    // new stream.
    auto model = Model();
    auto early = std::make_shared<ZanfoAlphaAction>();
    ASSERT_EQ(model->addFrameAnimation(early), 0);
    auto controller = manager_->addClipWithModel(model, nullptr);
    ASSERT_TRUE(controller);
    const int32_t stream = controller->clip()->streamId();
    const std::string add = "add " + std::to_string(stream);
    EXPECT_EQ(editor_->animations, std::vector<std::string>{add});
    EXPECT_EQ(model->getAllActionList()[0]->targetID(), stream) << "the copy shares the action";

    auto fade = std::make_shared<ZanfoAlphaAction>();
    EXPECT_EQ(controller->addFrameAnimation(fade), 0);
    EXPECT_TRUE(fade->isStream());
    EXPECT_EQ(controller->clip()->getAllActionList().size(), 2u);
    EXPECT_EQ(controller->addFrameAnimation(fade), -1) << "already held";
    EXPECT_EQ(controller->addFrameAnimation(nullptr), -2);
    EXPECT_EQ(manager_->addFrameAnimation(nullptr), -2);

    // A refused action is not half-added; a refused removal keeps the action.
    editor_->animationAnswer = -4;
    auto refused = std::make_shared<ZanfoAlphaAction>();
    EXPECT_EQ(controller->addFrameAnimation(refused), -4);
    EXPECT_EQ(controller->clip()->getAllActionList().size(), 2u);
    EXPECT_EQ(controller->removeFrameAnimation(fade), -4);
    EXPECT_EQ(controller->clip()->getAllActionList().size(), 2u);
    editor_->animationAnswer = 0;
    EXPECT_EQ(controller->removeFrameAnimation(fade), 0);
    EXPECT_EQ(controller->clip()->getAllActionList().size(), 1u);
    EXPECT_EQ(controller->removeFrameAnimation(fade), -1);
    EXPECT_EQ(editor_->animations.back(), "remove " + std::to_string(stream));

    // A controller without a service refuses (-1) and keeps nothing.
    auto loose = ZanfoPipClipController::initWithClip(Model());
    EXPECT_EQ(loose->addFrameAnimation(std::make_shared<ZanfoAlphaAction>()), -1);
    EXPECT_TRUE(loose->clip()->getAllActionList().empty());
}

TEST_F(PipManagerTest, DisplaySizeReachesEveryClip) {
    testkit::UmbLogCapture log;
    auto controller = manager_->addClipWithType(ZanfoPipClip::kVideo, dir_->File("pip.mp4"));
    ASSERT_TRUE(controller);
    const auto clip = controller->clip();
    EXPECT_EQ(clip->center(), (ZanfoPoint{360.0, 640.0}));
    EXPECT_EQ(clip->normalizedCenter(), (ZanfoPoint{0.5, 0.5}));
    EXPECT_EQ(clip->size(), (ZanfoSize{720.0, 405.0}));
    manager_->setDisplaySize({360.0, 640.0});
    EXPECT_EQ(clip->center(), (ZanfoPoint{180.0, 320.0}));
    EXPECT_EQ(clip->size(), (ZanfoSize{360.0, 202.5}));
    // A side of 0 is logged; the record stays finite and keeps the relative values.
    manager_->setDisplaySize({0.0, 640.0});
    EXPECT_TRUE(log.Contains("has no area")) << log.Tail(5);
    EXPECT_EQ(clip->nativePip()->getCenterX(), 0.5f);
    EXPECT_TRUE(std::isfinite(clip->nativePip()->getScale()));
    manager_->setDisplaySize({NAN, 640.0});
    EXPECT_EQ(manager_->displaySize(), (ZanfoSize{0.0, 640.0}));
}

TEST_F(PipManagerTest, RefusalsAddNothing) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<ZanfoPipClipController>(ZanfoError*)> add;
        int64_t code;
        const char* message;
    };
    auto foreign = ZanfoPipTrackController::initWithZPosition(9);
    const std::vector<Case> cases = {
        {"missing file",
         [&](ZanfoError* e) { return manager_->addClipWithType(0, dir_->File("gone.mp4"), e); }, -2,
         "invalid clip: no picture"},
        {"not a media file",
         [&](ZanfoError* e) { return manager_->addClipWithType(0, dir_->File("noise.mp4"), e); },
         -2, "invalid clip: no picture"},
        {"truncated file",
         [&](ZanfoError* e) {
             return manager_->addClipWithType(0, dir_->File("truncated.mp4"), e);
         },
         -2, "invalid clip: no picture"},
        {"audio only",
         [&](ZanfoError* e) { return manager_->addClipWithType(0, dir_->File("tone.m4a"), e); }, -2,
         "invalid clip: no picture"},
        {"empty path", [&](ZanfoError* e) { return manager_->addClipWithType(0, "", e); }, -2,
         "invalid clip: no source path"},
        {"no clip", [&](ZanfoError* e) { return manager_->addClipWithModel(nullptr, nullptr, e); },
         -2, "no clip"},
        {"empty range",
         [&](ZanfoError* e) { return manager_->addClipWithModel(Model(0.0, 0.0), nullptr, e); }, -2,
         "invalid clip: an empty clip range"},
        {"a track of no manager",
         [&](ZanfoError* e) { return manager_->addClipWithModel(Model(), foreign, e); }, -2,
         "the track is not one of the manager's"},
        {"the engine refuses a negative start",
         [&](ZanfoError* e) { return manager_->addClipWithModel(Model(-1.0), nullptr, e); }, -2,
         "inner error: -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::UmbLogCapture log;
        ZanfoError error;
        EXPECT_FALSE(c.add(&error));
        EXPECT_EQ(error.domain, "com.zanfo.nerbo.pip");
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.description.rfind(c.message, 0), 0u) << error.description;
        EXPECT_TRUE(log.Contains("nothing added")) << log.Tail(5);
        EXPECT_TRUE(manager_->trackControllers().empty());
        EXPECT_FALSE(c.add(nullptr)) << "no error out-parameter";
    }
    EXPECT_TRUE(manager_->trackControllers().empty());
    EXPECT_EQ(manager_->nextZPosition(), 1);
    EXPECT_TRUE(EngineStreams().empty());
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_TRUE(foreign->clipControllers().empty());
}

TEST_F(PipManagerTest, ForeignAndMissingControllersChangeNothing) {
    auto mine = Add(0.0);
    ASSERT_TRUE(mine);
    auto other = ZanfoPipManager::initWithEditor(editor_);
    ZanfoError error;
    auto theirs = other->addClipWithModel(Model(), nullptr, &error);
    ASSERT_TRUE(theirs) << error.description;
    delegate_->calls.clear();
    testkit::UmbLogCapture log;

    EXPECT_FALSE(manager_->removePipClipController(nullptr, &error));
    EXPECT_FALSE(manager_->movePipClipController(nullptr, nullptr, 0.0));
    EXPECT_FALSE(manager_->removePipClipController(theirs, &error));
    EXPECT_FALSE(manager_->movePipClipController(theirs, nullptr, 0.0));
    EXPECT_FALSE(manager_->movePipClipController(mine, other->trackControllers()[0], 0.0));
    EXPECT_FALSE(manager_->movePipClipController(mine, nullptr, -1.0));
    EXPECT_TRUE(log.Contains("a clip controller the manager does not hold")) << log.Tail(5);
    EXPECT_TRUE(log.Contains("no time on the timeline")) << log.Tail(5);
    EXPECT_EQ(theirs->service().get(), other.get()) << "still its own manager's";
    EXPECT_EQ(manager_->trackControllers().size(), 1u);
    EXPECT_EQ(other->trackControllers().size(), 1u);
    EXPECT_EQ(mine->clip()->startTime(), 0.0);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(EngineStreams().size(), 2u);

    // A controller removed twice: the second time it is no longer held.
    ASSERT_TRUE(manager_->removePipClipController(mine, &error));
    EXPECT_FALSE(manager_->removePipClipController(mine, &error));
    EXPECT_EQ(EngineStreams().size(), 1u);
}

TEST_F(PipManagerTest, WithoutANativeEditor) {
    auto placed = Add(0.0);
    ASSERT_TRUE(placed);
    editor_->handle = 0;  // the editor stopped editing
    testkit::UmbLogCapture log;
    ZanfoError error;
    EXPECT_FALSE(manager_->addClipWithType(0, dir_->File("pip.mp4"), &error));
    EXPECT_EQ(error, (ZanfoError{"com.zanfo.nerbo.pip", -1, "Please call starEdit before add"}));
    EXPECT_FALSE(manager_->removePipClipController(placed, &error));
    EXPECT_EQ(error, (ZanfoError{"com.zanfo.nerbo.pip", -1, "Please call starEdit before remove"}));
    EXPECT_EQ(manager_->addPipClip(placed->clip()), -1);
    EXPECT_EQ(manager_->updatePipClip(placed->clip()), -1);
    EXPECT_EQ(manager_->removePipClip(placed->clip()), -1);
    EXPECT_EQ(manager_->addPipClip(nullptr), -2);
    EXPECT_TRUE(log.Contains("no native editor")) << log.Tail(5);
    // Still placed, and a change is not recorded (the engine did not take it).
    delegate_->calls.clear();
    placed->clip()->setAlpha(0.5);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(placed->track(), manager_->trackControllers()[0]);
    // A manager whose editor is gone.
    editor_->handle = native_->handle();
    manager_->destory();
    EXPECT_EQ(manager_->editHandler(), 0);
    EXPECT_FALSE(manager_->addClipWithType(0, dir_->File("pip.mp4"), &error));
    EXPECT_EQ(error.code, -1);
}

TEST_F(PipManagerTest, TheEngineRefusingARemovalKeepsTheClip) {
    auto controller = Add(0.0);
    ASSERT_TRUE(controller);
    // The engine already let the stream go.
    ASSERT_EQ(nerbo_remove_pip(native_->handle(), controller->clip()->streamId()), 0);
    delegate_->calls.clear();
    ZanfoError error;
    EXPECT_FALSE(manager_->removePipClipController(controller, &error));
    EXPECT_EQ(error.domain, "com.zanfo.nerbo.pip");
    EXPECT_LT(error.code, 0);
    EXPECT_EQ(error.description, "inner error: " + std::to_string(error.code));
    EXPECT_EQ(controller->track(), manager_->trackControllers()[0]);
    EXPECT_EQ(controller->service().get(), manager_.get());
    EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(PipManagerTest, ThePlacedClipIsACopy) {
    auto model = Model(0.5);
    model->setCenter({100.0, 200.0});
    auto controller = manager_->addClipWithModel(model, nullptr);
    ASSERT_TRUE(controller);
    EXPECT_NE(controller->clip(), model);
    EXPECT_EQ(model->streamId(), 0);
    EXPECT_EQ(model->displaySize(), ZanfoSize{});
    EXPECT_EQ(controller->clip()->displaySize(), (ZanfoSize{720.0, 1280.0}));
    EXPECT_EQ(controller->clip()->center(), (ZanfoPoint{100.0, 200.0}));
    EXPECT_EQ(controller->clip()->nativePip()->getMediaId(), controller->clip()->streamId());
    // Changing the caller's model reaches nothing.
    delegate_->calls.clear();
    model->setAlpha(0.1);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_EQ(controller->clip()->alpha(), 1.0);
}

}  // namespace
}  // namespace pip_test
