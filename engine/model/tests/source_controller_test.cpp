// Source controllers: modify bits, effect-info replacement and removal through the action wrapper,
// the preview option, controller lookup, and a writer racing a reader-clearer on the mask.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/model/ActionFactory.h"
#include "engine/model/ActionSourceExtension.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/media_source/AudioSourceController.h"
#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo::media_source {
namespace {

// Each audio setter raises its own bit, and only when the value differs from the held one.
TEST(SourceController, AudioModifyBits) {
    struct Step {
        const char* name;
        std::function<void(AudioSourceController&)> set;
        uint64_t bits;  // expected mask after the step (the mask is cleared before each)
    };
    // The steps share one controller and build on each other, so their order matters: "volume 0.5
    // again" expects 0 only because the step before it stored 0.5. An absent denoise weight and a
    // weight of 0 are different values, so going from one to the other sets bit 2.
    const Step steps[] = {
        {"volume 1.0 is the default", [](auto& c) { c.setVolume(1.0f); }, 0},
        {"volume 0.5", [](auto& c) { c.setVolume(0.5f); }, 1},
        {"volume 0.5 again", [](auto& c) { c.setVolume(0.5f); }, 0},
        {"denoise absent", [](auto& c) { c.setDenoiseWeight({}); }, 0},
        {"denoise 0", [](auto& c) { c.setDenoiseWeight(0.0f); }, 2},
        {"denoise 0 again", [](auto& c) { c.setDenoiseWeight(0.0f); }, 0},
        {"effect",
         [](auto& c) {
             c.setEffect(AudioEffect{3, 0.5f});
         },
         4},
        {"effect other weight",
         [](auto& c) {
             c.setEffect(AudioEffect{3, 0.6f});
         },
         4},
        {"fade in",
         [](auto& c) {
             c.setFadeIn(AudioFade{1, 1000});
         },
         8},
        {"fade out",
         [](auto& c) {
             c.setFadeOut(AudioFade{1, 1000});
         },
         16},
        {"fade out cleared", [](auto& c) { c.setFadeOut({}); }, 16},
        {"far source", [](auto& c) { c.setAECFarSourceId(uint64_t{4}); }, 32},
        {"voice unit", [](auto& c) { c.setUsingVPIO(true); }, 64},
        {"voice unit again", [](auto& c) { c.setUsingVPIO(true); }, 0},
        {"source id sets no bit", [](auto& c) { c.setSourceId(5); }, 0},
    };
    AudioSourceController controller(std::make_shared<AudioSourceInfo>());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Clears every bit but leaves the stored values alone, so the next mask shows that step's
        // change only.
        controller.setModifyFlag(~uint64_t{0}, false);
        step.set(controller);
        EXPECT_EQ(controller.getModifyMask(), step.bits);
    }
    // Values left after the last step. A repeated setter raised no bit but lost nothing either.
    EXPECT_EQ(controller.getVolume(), 0.5f);
    EXPECT_FALSE(controller.getFadeOut().hasValue());
    EXPECT_EQ(controller.getEffect()->weight, 0.6f);
    EXPECT_EQ(controller.getAECFarSourceId().value, 4u);
    EXPECT_EQ(controller.getSourceId(), 5u);
    EXPECT_NE(controller.RTTI_Cast(MediaControllerBase::RTTI_GetClsId()), nullptr);
}

// The callback runs only if all the asked bits are set. The mask starts as 1 | 8 = 9: asking for 1
// | 2 finds bit 2 missing and clears nothing, not even bit 1. Asking for 1 alone calls back,
// clears it and leaves 8.
TEST(SourceController, HandleModifyFlagClearsOnlyHandledBits) {
    AudioSourceController controller(nullptr);
    controller.setModifyFlag(1 | 8, true);
    uint64_t seen = 0;
    controller.handleModifyFlag(1 | 2, [&](uint64_t b) { seen = b; });
    EXPECT_EQ(seen, 0u);  // bit 2 not set: nothing
    controller.handleModifyFlag(1, [&](uint64_t b) { seen = b; });
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(controller.getModifyMask(), 8u);
}

// Only the horizontal centre can be chosen; the vertical one stays at 0.5.
VideoLayoutInfo Layout(float w, float h, uint32_t dw, uint32_t dh, float cx = 0.5f) {
    VideoLayoutInfo layout;
    layout.size = {w, h};
    layout.center = {cx, 0.5f};
    layout.displayWidth = dw;
    layout.displayHeight = dh;
    return layout;
}

TEST(SourceController, VideoSettersAndBits) {
    VideoSourceController c(std::make_shared<VideoSourceInfo>(1280, 720));
    // A resolution with a zero side is dropped as a whole, so the width does not become 720
    // either. The valid one that follows is stored without raising a bit.
    c.setDisplayResolution(720, 0);
    EXPECT_EQ(c.getDisplayWidth(), 0u);
    EXPECT_EQ(c.getDisplayHeight(), 0u);
    c.setDisplayResolution(720, 1280);
    EXPECT_EQ(c.getDisplayHeight(), 1280u);
    EXPECT_EQ(c.getModifyMask(), 0u);

    c.setLayoutInfo(Layout(1, 1, 720, 1280));
    EXPECT_TRUE(c.hasModifyFlag(16));
    c.setModifyFlag(16, false);
    // A move of the centre is stored but raises nothing, while the change of width to 0.5 further
    // down raises bit 16.
    c.setLayoutInfo(Layout(1, 1, 720, 1280, 0.25f));  // only the centre moves
    EXPECT_EQ(c.getModifyMask(), 0u);
    EXPECT_EQ(c.getLayoutInfo().center[0], 0.25f);
    c.setLayoutInfo(Layout(0.5f, 1, 720, 1280));
    EXPECT_TRUE(c.hasModifyFlag(16));

    PureColorBorderInfo border;
    border.lineWidth = 0.01f;
    c.setBorderInfo(border);
    // The border was given no layout size of its own; the controller fills it in from the current
    // layout, so the layout has to be set before the border for these values to match.
    EXPECT_EQ(c.getBorderInfo()->layoutWidth, c.getLayoutInfo().layoutWidth());
    EXPECT_EQ(c.getBorderInfo()->layoutHeight, c.getLayoutInfo().layoutHeight());

    c.setModifyFlag(~uint64_t{0}, false);
    c.setDisplayMirrorInfo(VideoMirrorInfo(1));
    c.setBeautifyInfo(VideoBeautifyInfo(50));
    c.setFilterInfo(EffectFilterInfo("/nowhere"));
    c.setAnimationFilterInfo(AnimationFilterInfo("/nowhere", ""));
    c.setCustomRenderInfo(CustomRenderInfo());
    // Five setters, five separate bits, 47 in total. Bit 16 stays clear because the layout was not
    // touched after the reset.
    EXPECT_EQ(c.getModifyMask(), 1u | 2 | 4 | 8 | 32);
    c.setModifyFlag(~uint64_t{0}, false);
    c.setBeautifyInfo(VideoBeautifyInfo(50));   // equal: nothing
    c.setCustomRenderInfo(CustomRenderInfo());  // no callbacks: equal
    EXPECT_EQ(c.getModifyMask(), 0u);
    CustomRenderInfo withCallback;
    withCallback.destroyCallback = [] {};
    // An info that carries a callback counts as changed even against its own copy, so setting it
    // again raises bit 8 each time. Callers who want no update must not repeat the call.
    c.setCustomRenderInfo(withCallback);
    c.setModifyFlag(~uint64_t{0}, false);
    c.setCustomRenderInfo(withCallback);  // never equal
    EXPECT_EQ(c.getModifyMask(), 8u);
}

// The controller remembers the action ids of infos it drops, so that the next update can remove
// their actions. Whether an id is queued depends on the held id and the new one, not on the
// folder.
TEST(SourceController, ReplacingAnInfoQueuesTheOldActionId) {
    VideoSourceController c(nullptr);
    EffectFilterInfo seven("/a");
    seven.setActionId(7);
    c.setFilterInfo(seven);
    EXPECT_TRUE(c.takeRemovedActionIds().empty());

    EffectFilterInfo sameId("/b");
    sameId.setActionId(7);
    // The same id with another folder is a change to the same action: the folder is taken over and
    // nothing is queued.
    c.setFilterInfo(sameId);
    EXPECT_TRUE(c.takeRemovedActionIds().empty());
    EXPECT_EQ(c.getFilterInfo()->folder, "/b");

    EffectFilterInfo nine("/c");
    nine.setActionId(9);
    c.setFilterInfo(nine);
    // Taking the ids also empties the set, so one removal is not reported twice.
    EXPECT_EQ(c.takeRemovedActionIds(), std::set<uint64_t>{7});
    EXPECT_EQ(c.getFilterInfo()->getActionId(), 9u);
    EXPECT_TRUE(c.takeRemovedActionIds().empty());  // handed over once

    // An info of another id (0 here) drops the held one.
    c.setFilterInfo(EffectFilterInfo("/d"));
    EXPECT_EQ(c.getFilterInfo()->getActionId(), 0u);
    EXPECT_EQ(c.takeRemovedActionIds(), std::set<uint64_t>{9});

    // Still present (id 0, not yet attached): it keeps its own id over the new info's.
    c.setFilterInfo(nine);
    EXPECT_EQ(c.getFilterInfo()->getActionId(), 0u);
    c.setModifyFlag(~uint64_t{0}, false);
    c.setFilterInfo(nine);  // equal folder: nothing
    EXPECT_EQ(c.getModifyMask(), 0u);
    c.setFilterInfo({});
    EXPECT_TRUE(c.takeRemovedActionIds().empty());  // an unattached info has nothing to remove
    EXPECT_FALSE(c.getFilterInfo().hasValue());
    // Clearing still raises the filter bit although no id was queued, so the update learns that
    // the filter is gone.
    EXPECT_TRUE(c.hasModifyFlag(2));
}

class ControllerWrapper : public ::testing::Test {
  protected:
    std::shared_ptr<ActionFactory> factory_ = std::make_shared<ActionFactory>();
};

// Follows one source through three passes on the same wrapper: first attachment, a change of level
// and a removal. Each pass depends on the state the previous one left.
TEST_F(ControllerWrapper, EffectInfosDecorateThePreviewAndClearedOnesAreRemoved) {
    testkit::UmbLogCapture log;
    auto source = VideoSourceController::Create(std::make_shared<VideoSourceInfo>(640, 480));
    auto controller = VideoSourceController::GetVideoController(source);
    ASSERT_NE(controller, nullptr);
    // The id is wider than 32 bits: 0x100000003 is 2^32 + 3, and the track mid checked below is
    // its low part, 3.
    controller->setSourceId(0x100000003ull);
    controller->setLayoutInfo(Layout(1, 1, 640, 480));
    controller->setBeautifyInfo(VideoBeautifyInfo(30));
    controller->setDisplayMirrorInfo(VideoMirrorInfo(0));
    // The folder exists but holds no package, so this info can be set like the others and fails
    // only when the update tries to link it.
    testkit::TempDir empty;
    controller->setAnimationFilterInfo(AnimationFilterInfo(empty.path(), ""));

    auto wrapper = ActionWrapper::Create(factory_, *source);
    ASSERT_NE(wrapper, nullptr);
    auto result = source->updateAction(wrapper.get(), 1, 1);
    EXPECT_TRUE(result->needRebuild());
    const auto& decorators = wrapper->getSubActionWrappers(ActionWrapper::kDecorator);
    ASSERT_EQ(decorators.size(), 2u);  // the animation filter without a package is left out
    // The mirror comes first although beauty was set before it: the order of decorators is fixed
    // by kind and not by the order of the setter calls.
    EXPECT_EQ(decorators[0].id, 1u);   // display mirror first
    EXPECT_EQ(decorators[1].id, 3u);
    EXPECT_EQ(log.Count("VideoSourceController", "not linked"), 1u);
    // The bit of the animation filter is cleared too, although it was not linked, so later passes
    // do not try it again until it is set anew.
    EXPECT_EQ(controller->getModifyMask(), 0u);

    auto stream = wrapper->getOption();
    auto* option = stream ? static_cast<VideoStreamOption*>(
                                stream->RTTI_CastTo(VideoStreamOption::RTTI_GetClsId()))
                          : nullptr;
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->track.mid, 3);
    EXPECT_EQ(option->width, controller->getLayoutInfo().layoutWidth());

    // A new level of the same info re-applies as an option, no rebuild.
    const uint64_t beautyId = controller->getBeautifyInfo()->getActionId();
    // A nonzero id shows that the pass attached the info and wrote the id back to the controller's
    // copy.
    ASSERT_NE(beautyId, 0u);
    VideoBeautifyInfo stronger(80);
    stronger.setActionId(beautyId);
    controller->setBeautifyInfo(stronger);
    result = source->updateAction(wrapper.get(), 1, 1);
    EXPECT_FALSE(result->needRebuild());
    // Options are keyed by action id, which is how the new level finds the beauty action that
    // already exists.
    ASSERT_EQ(result->getOptions().count(beautyId), 1u);

    // Cleared: its action is removed and not added again.
    controller->setBeautifyInfo({});
    result = source->updateAction(wrapper.get(), 1, 1);
    EXPECT_TRUE(result->needRebuild());
    EXPECT_EQ(wrapper->findSubActionWrapper(beautyId), nullptr);
    // Only the mirror is left, so removing one decorator does not disturb the others.
    EXPECT_EQ(wrapper->getSubActionWrappers(ActionWrapper::kDecorator).size(), 1u);
}

// The lookup accepts a controller source or an extension directly around one, and both lead to the
// same controller object. Any other source, a null pointer and an extension of an extension give
// null.
TEST(SourceController, GetVideoControllerThroughAnExtension) {
    auto source = VideoSourceController::Create(nullptr);
    auto extension = std::make_shared<ActionSourceExtension>(source);
    auto outer = std::make_shared<ActionSourceExtension>(extension);
    EXPECT_EQ(VideoSourceController::GetVideoController(extension).get(),
              VideoSourceController::GetVideoController(source).get());
    EXPECT_NE(VideoSourceController::GetVideoController(extension.get()), nullptr);
    EXPECT_EQ(VideoSourceController::GetVideoController(outer), nullptr);  // one level only
    auto plain = std::make_shared<VideoBeautifyInfo>();
    EXPECT_EQ(VideoSourceController::GetVideoController(plain), nullptr);
    EXPECT_EQ(VideoSourceController::GetVideoController(std::shared_ptr<ActionSource>()), nullptr);
}

// One writer sets bits while a reader handles and clears them: every bit set is seen once.
TEST(SourceController, WriterAndReaderClearerLoseNoBit) {
    AudioSourceController controller(nullptr);
    constexpr int kRounds = 20000;
    std::atomic<int> seen{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (true) {
            // The flag is read before the bits are handled. Once it reads true, every bit was set
            // earlier, so the pass that follows picks up the last one. Reading it afterwards could
            // end the loop with a bit still set.
            const bool finished = done.load();
            controller.handleModifyFlag(1, [&](uint64_t) { seen.fetch_add(1); });
            // Bit 2 shares the mask and is cleared while bit 1 may be being set. It is not
            // counted, because the writer does not wait for it and several sets can merge into
            // one.
            controller.handleModifyFlag(2, [&](uint64_t) {});
            if (finished) break;
        }
    });
    int set = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Wait for the reader to take the last one, so each set is one distinct change.
        while (controller.hasModifyFlag(1)) std::this_thread::yield();
        // An equal value would raise no bit, so the volume alternates: 0.75, 0.25, 0.75 and so on,
        // starting from the default 1.0. The denoise weight differs in every round for the same
        // reason.
        controller.setVolume(static_cast<float>(i % 2 ? 0.25 : 0.75));
        controller.setDenoiseWeight(static_cast<float>(i));
        ++set;
    }
    done.store(true);
    reader.join();
    // The writer waited for bit 1 to be clear before each set, so no two sets can merge and both
    // counts must be 20000. A lost bit would make seen smaller.
    EXPECT_EQ(seen.load(), set);
    EXPECT_FALSE(controller.hasModifyFlag(1));
}

// The application sets infos while the recorder runs update passes: the last level set is the
// one the preview ends with.
TEST_F(ControllerWrapper, SettersRaceUpdatePasses) {
    auto source = VideoSourceController::Create(nullptr);
    auto controller = VideoSourceController::GetVideoController(source);
    auto wrapper = ActionWrapper::Create(factory_, *source);
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        while (!done.load()) source->updateAction(wrapper.get(), 1, 1);
    });
    for (uint32_t level = 1; level <= 2000; ++level) {
        VideoBeautifyInfo info(level % 100);
        // The id is read anew in every round because the recorder may have assigned one in the
        // meantime. Passing it on marks the new level as a change to the attached action and not
        // as a replacement.
        info.setActionId(controller->getBeautifyInfo()->getActionId());
        controller->setBeautifyInfo(info);
        // The parameter flips between 0 and 1, so each round changes the mirror as well as the
        // beauty level.
        controller->setDisplayMirrorInfo(VideoMirrorInfo(level % 2));
    }
    done.store(true);
    recorder.join();
    // The recorder may have stopped before it saw the last setters. One more pass, now without a
    // race, applies what is left, and only then must the mask be empty.
    source->updateAction(wrapper.get(), 1, 1);
    EXPECT_EQ(controller->getModifyMask(), 0u);
    auto beauty = wrapper->findSubActionWrapper(controller->getBeautifyInfo()->getActionId());
    ASSERT_NE(beauty, nullptr);
    auto* option =
        static_cast<BeautyOption*>(beauty->getOption()->RTTI_CastTo(BeautyOption::RTTI_GetClsId()));
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->level, 0u);  // 2000 % 100
    // Exactly the mirror and the beauty: no action from an earlier round was left behind and none
    // was added twice.
    EXPECT_EQ(wrapper->getSubActionWrappers(ActionWrapper::kDecorator).size(), 2u);
}

}  // namespace
}  // namespace zerivo::nerbo::media_source
