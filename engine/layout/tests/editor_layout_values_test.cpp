// Editor layout: pip geometry, borders, blur indexes, effect updates, the MV chain, views and the
// refused inputs.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/OptionCast.h"
#include "engine/layout/tests/support/EditorSceneDump.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace zerivo::nerbo {
namespace {

// Gives the stream a track from 0 to 3'000'000, the span behind the duration of 3'000'000 expected
// for a plain main stream further down. The default size has the same shape as the 720x1280
// layout, so tests that care about fitting pass their own size and mode.
std::shared_ptr<VideoStreamOption> Stream(int32_t mid, int32_t width = 720, int32_t height = 1280,
                                          int32_t mode = 2) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track.mid = mid;
    option->track.mStartTime = 0;
    option->track.mEndTime = 3'000'000;
    option->track.mWidth = width;
    option->track.mHeight = height;
    option->fillMode = mode;
    return option;
}

// The single input bound to `slot`, or null.
Action* InputAt(const Action* action, uint32_t slot) {
    // Returns the first input found on the slot. Several tests rely on the slot number to tell
    // blend inputs apart, so the binding matters here and not the position in the input list.
    for (const auto& [input, bound] : action->getInputs()) {
        if (bound == slot) return input;
    }
    return nullptr;
}

// Runs the static calculation directly, without a layout object, so the numbers depend on the
// video size, the fill mode and the layout size alone.
TEST(EditorLayoutValuesTest, CalcPipLayoutTable) {
    struct Case {
        const char* name;
        int32_t videoWidth, videoHeight, mode, layoutWidth, layoutHeight;
        PipLayout expected;
    };
    // Serves both as the starting layout and as the expected result of the refused cases. Its
    // values differ from what the other modes write, so a field that was reset or half written by
    // a refused call shows up.
    const PipLayout unchanged{0.7f, 0.6f, 0.4f, 0.3f, 2.0f, 0.5f, 0.9f};
    // Sizes are fractions of the layout. Fit: 1920x1080 in 720x1280 scales by 720/1920 = 0.375,
    // the height becomes 405, and 405/1280 = 0.31640625. Fill: it scales by 1280/1080, the width
    // becomes about 2275.56, and 2275.56/720 is about 3.160494, so the picture runs past the
    // sides. Stretch takes 1 for both.
    const Case cases[] = {
        {"fit", 1920, 1080, 2, 720, 1280, {1.0f, 0.31640625f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f}},
        {"fill", 1920, 1080, 1, 720, 1280, {3.160494f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f}},
        {"fit, tall video", 720, 1280, 2, 1280, 720, {0.31640625f, 1.0f, 0.5f, 0.5f, 1, 0, 1}},
        {"stretch", 1920, 1080, 0, 720, 1280, {1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f}},
        // The option's own rectangle keeps the scale and rotation already in the layout.
        {"own rectangle", 1920, 1080, 3, 720, 1280, {0.5f, 0.5f, 0.25f, 0.75f, 2.0f, 0.5f, 0.8f}},
        {"unknown mode", 1920, 1080, 7, 720, 1280, unchanged},
        {"video width 0", 0, 1080, 2, 720, 1280, unchanged},
        {"video height 0", 1920, 0, 1, 720, 1280, unchanged},
        {"layout width 0", 1920, 1080, 2, 0, 1280, unchanged},
        {"layout height 0", 1920, 1080, 1, 720, 0, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto option = Stream(5, c.videoWidth, c.videoHeight, c.mode);
        // The rectangle is read as centre x, centre y, width, height: {0.25, 0.75, 0.5, 0.5} comes
        // back as centre 0.25/0.75 and size 0.5 by 0.5. In this mode the alpha also comes from the
        // option, while fit, fill and stretch are expected to give 1.
        if (c.mode == 3) {
            option->displayRect = {0.25f, 0.75f, 0.5f, 0.5f};
            option->alpha = 0.8f;
        }
        // Every case starts from a layout other than the default.
        PipLayout layout = unchanged;
        NerboEditorLayout::CalcPipLayout(layout, *option, c.layoutWidth, c.layoutHeight);
        // A tolerance is used for the two sizes because the table holds 3.160494, a rounded form
        // of 3.1604938 and so on.
        EXPECT_NEAR(layout.width, c.expected.width, 1e-6);
        EXPECT_NEAR(layout.height, c.expected.height, 1e-6);
        EXPECT_FLOAT_EQ(layout.centerX, c.expected.centerX);
        EXPECT_FLOAT_EQ(layout.centerY, c.expected.centerY);
        EXPECT_FLOAT_EQ(layout.scale, c.expected.scale);
        EXPECT_FLOAT_EQ(layout.rotation, c.expected.rotation);
        EXPECT_FLOAT_EQ(layout.alpha, c.expected.alpha);
        // Sizes of 0 would sit in a divisor of the aspect calculation, so the result must hold
        // neither infinity nor NaN.
        EXPECT_TRUE(std::isfinite(layout.width) && std::isfinite(layout.height));
    }
}

// Follows a pip from AddPip to the option of its layout action, then covers adding a known stream
// id again and swapping the option through UpdatePip.
TEST(EditorLayoutValuesTest, PipLayoutReachesTheLayoutOption) {
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    uint32_t streamId = 0, layoutId = 0;
    auto option = Stream(11, 1920, 1080, 2);
    option->start = 1'000'000;
    option->duration = 2'000'000;
    layout.AddPip(&streamId, &layoutId, option);
    // The second id returned by AddPip belongs to the layout action. The placement is looked up
    // through that id, the way a caller would reach it.
    auto* placed = OptionAs<VideoLayoutOption>(layout.GetActionOption(layoutId));
    ASSERT_TRUE(placed);
    EXPECT_FLOAT_EQ(placed->size[1], 0.31640625f);
    // The option carries the width of the layout, 720, and not the 1920 of the video; the video's
    // shape shows up in size[1] instead.
    EXPECT_EQ(placed->width, 720u);
    // The layout action takes over the start and duration set on the pip's option, so the
    // placement covers the same span as the picture it places.
    EXPECT_EQ(placed->start, 1'000'000);
    EXPECT_EQ(placed->duration, 2'000'000);
    EXPECT_FLOAT_EQ(layout.pipLayouts().at(11).height, 0.31640625f);

    // AddPip again under the same stream id: one entry, first position, the new augmentation.
    layout.AddPip(nullptr, nullptr, Stream(12));
    // Kept for comparison by address alone. It must not be dereferenced after the next AddPip,
    // which puts another augmentation in its place.
    Action* firstAugmentation = layout.pips()[0].second;
    layout.AddPip(nullptr, nullptr, Stream(11));
    // Stream 11 was added, then 12, then 11 again. A second entry would give three pips, and
    // moving 11 to the end would put 12 first.
    ASSERT_EQ(layout.pips().size(), 2u);
    EXPECT_EQ(layout.pips()[0].first, 11);
    EXPECT_NE(layout.pips()[0].second, firstAugmentation);

    // UpdatePip gives the stream a new option and recomputes the layout.
    auto update = Stream(12, 1080, 1920, 1);
    // 1080x1920 has the same 9:16 shape as the 720x1280 layout, so fill scales both sides by 2/3
    // and the width comes out as exactly 1.
    layout.UpdatePip(12, update);
    Action* augmentation = layout.pips()[1].second;
    // Slot 0 of the augmentation holds the pip's stream action. Comparing the pointers shows that
    // the layout uses the caller's option object itself and not a copy.
    EXPECT_EQ(InputAt(augmentation, 0)->getOption(), update);
    EXPECT_FLOAT_EQ(layout.pipLayouts().at(12).width, 1.0f);
}

// Checks which content size a border ends up with, reading it from the scene graph after Request
// has linked border, pip and stream layer.
TEST(EditorLayoutValuesTest, BorderContentSize) {
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    struct Case {
        float width, height, expectedWidth, expectedHeight;
    };
    // A width of 0 selects the whole layout for both sides: {0, 50} gives 720x1280 and the height
    // of 50 is dropped. With both sides set, as in {360, 640}, the values are kept.
    const Case cases[] = {{0, 0, 720, 1280}, {0, 50, 720, 1280}, {360, 640, 360, 640}};
    for (const Case& c : cases) {
        // The border is set before pip 11 exists. It is stored under the stream id and finds its
        // pip when the scene is linked, so the two calls may come in this order.
        layout.SetPureColorBorder(11, 0xFF00FF00u, c.width, c.height, 0.1f, 0.2f);
        // The border is only reachable through the scene: link a pip to find it.
        layout.AddStream(nullptr, Stream(1));
        layout.AddPip(nullptr, nullptr, Stream(11));
        layout.SetDisplayOutput(nullptr, std::make_shared<DisplayOutputOption>());
        auto scene = layout.Request();
        ASSERT_TRUE(scene);
        // The stream layer's first attachment is the pip's layout action. With a border set, slot
        // 0 of that action holds the border; a pip without one has its augmentation there, as a
        // later test shows.
        const Action* placed = layout.streamGroup()->getAttachments().at(0);
        const Action* border = InputAt(placed, 0);
        auto* option = OptionAs<PureColorBorderOption>(border->getOption());
        ASSERT_TRUE(option);
        EXPECT_EQ(option->nodeSize[0], c.expectedWidth);
        EXPECT_EQ(option->nodeSize[1], c.expectedHeight);
        EXPECT_EQ(option->lineWidth, 0.1f);
        EXPECT_EQ(option->cornerRadius, 0.2f);
        EXPECT_EQ(option->color, 0xFF00FF00u);
        // Lets the next case use the ids 1 and 11 afresh. The size given to Init survives Reset:
        // no case calls Init again, yet the second one still expects 720x1280.
        layout.Reset();
    }
}

// Returns the base type so that the result goes straight into AddBlurBackgroundDisplay, which
// accepts any option and has to check the record itself.
std::shared_ptr<Option> Blur(int32_t target, int64_t start = 0, int64_t duration = 1'000'000) {
    auto request = std::make_shared<BlurBackgroundOption>();
    request->targetStreamId = target;
    request->start = start;
    request->duration = duration;
    request->blurRadius = 12.0f;
    return request;
}

// Pins down how blur ranges are numbered once one has been deleted, and that a refused request
// leaves the stored ranges alone.
TEST(EditorLayoutValuesTest, BlurIndexes) {
    struct Case {
        int32_t deleted;
        int32_t next;
    };
    // The next index is the highest one left plus one. Deleting 2 from {0, 1, 2} leaves {0, 1} and
    // gives 2 again; deleting 1 leaves {0, 2} and gives 3. Counting the ranges would give 2 both
    // times and clash with the index 2 still in use.
    for (const Case c : {Case{2, 2}, Case{1, 3}}) {
        SCOPED_TRACE(c.deleted);
        NerboEditorLayout layout;
        ASSERT_EQ(layout.Init(720, 1280), 0);
        uint32_t streamAction = 0;
        layout.AddStream(&streamAction, Stream(7));
        EXPECT_EQ(layout.AddBlurBackgroundDisplay(Blur(7, 0)), 0);
        EXPECT_EQ(layout.AddBlurBackgroundDisplay(Blur(7, 1'000'000)), 1);
        EXPECT_EQ(layout.AddBlurBackgroundDisplay(Blur(7, 2'000'000)), 2);
        layout.DeleteBlurBackgroundDisplay(c.deleted, 7);
        EXPECT_EQ(layout.AddBlurBackgroundDisplay(Blur(7)), c.next);
        // The ranges live in the option of the stream's group, reached here by the id of the
        // stream action. The pointer stays in use below, so the refused calls are checked against
        // the same object.
        auto* option = OptionAs<BackgroundDisplayOption>(
            layout.GetStreamGroupOption(static_cast<int32_t>(streamAction), nullptr));
        ASSERT_TRUE(option);
        // Three ranges were added, one was deleted and one was added again.
        ASSERT_EQ(option->blurRanges.size(), 3u);
        // The range stores an end instead of a duration: start 0 plus duration 1'000'000.
        EXPECT_EQ(option->blurRanges[0].end, 1'000'000);
        EXPECT_EQ(option->blurRanges[0].radius, 12.0f);
        // Not a main stream, or no request: -1, nothing added.
        EXPECT_EQ(layout.AddBlurBackgroundDisplay(Blur(8)), -1);
        EXPECT_EQ(layout.AddBlurBackgroundDisplay(nullptr), -1);
        EXPECT_EQ(option->blurRanges.size(), 3u);
    }
}

// Covers partial updates of an effect and the lifetime of the group that holds the effects.
TEST(EditorLayoutValuesTest, AnimationEffectUpdateAndRemoval) {
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    // The test keeps this pointer and reads the results through it, which works because
    // UpdateAnimationEffect writes into the applied option in place.
    auto effect = std::make_shared<AnimationFilterOption>(kTagOfSoul);
    effect->start = 500'000;
    effect->duration = 1'000'000;
    uint32_t a = 0, b = 0;
    layout.ApplyAnimationEffect(&a, effect);
    layout.ApplyAnimationEffect(&b, std::make_shared<AnimationFilterOption>(kTagOfShake));
    // Applying the effect also fills in the layout's width, which the caller had left unset.
    EXPECT_EQ(effect->width, 720u);

    struct Case {
        int64_t start, duration, expectedStart, expectedDuration;
    };
    // A value of -1 means leave the field alone. The rows build on each other: the first keeps the
    // start of 500'000 from the setup, the second keeps the duration of 2'000'000 set by the
    // first, and the third keeps both. Changing their order changes the expected values.
    const Case cases[] = {{-1, 2'000'000, 500'000, 2'000'000},
                          {700'000, -1, 700'000, 2'000'000},
                          {-1, -1, 700'000, 2'000'000}};
    for (const Case& c : cases) {
        auto update = std::make_shared<AnimationEffectUpdateOption>();
        update->start = c.start;
        update->duration = c.duration;
        EXPECT_TRUE(layout.UpdateAnimationEffect(a, update));
        EXPECT_EQ(effect->start, c.expectedStart);
        EXPECT_EQ(effect->duration, c.expectedDuration);
    }
    // An id that was never handed out returns false, while an update with nothing to change, as in
    // the last row above, still returns true.
    EXPECT_FALSE(
        layout.UpdateAnimationEffect(a + 1000, std::make_shared<AnimationEffectUpdateOption>()));

    // The id is copied now because the group does not outlive its last effect, so it cannot be
    // asked for it later.
    const uint32_t firstGroup = layout.animationFilterGroup()->getId();
    layout.RemoveAnimationEffect(a);
    layout.RemoveAnimationEffect(b);
    // Removing the last effect drops the group as well. The next ApplyAnimationEffect builds a new
    // one under a different id, so a group id must not be kept across that point.
    EXPECT_EQ(layout.animationFilterGroup(), nullptr);
    layout.ApplyAnimationEffect(nullptr, std::make_shared<AnimationFilterOption>(kTagOfShake));
    EXPECT_NE(layout.animationFilterGroup()->getId(), firstGroup);
}

// One builder serves all MV item kinds, since the SetMV calls take the same option type. The order
// of `inputs` decides the slots, and the name "main" marks the item that stands for the main
// composition.
std::shared_ptr<MvBlendOption> BlendItem(int32_t id, std::string blend, std::vector<int32_t> inputs,
                                         std::string name = "") {
    auto option = std::make_shared<MvBlendOption>();
    option->itemId = id;
    option->blendName = std::move(blend);
    option->inputIds = std::move(inputs);
    option->itemName = std::move(name);
    return option;
}

Action* MvItem(const NerboEditorLayout& layout, int32_t id) {
    // The lookup throws when the id is missing, so a refused item ends the test here instead of
    // passing on a null pointer.
    return layout.mvItems().at(id);
}

// Builds several item graphs on one layout and checks the output action, the slot of each input
// and the cleanup. ClearMV separates the examples, so leftovers of one cannot become inputs or
// outputs of the next.
TEST(EditorLayoutValuesTest, MvChainExamples) {
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    layout.AddStream(nullptr, Stream(1));
    Action* main = layout.streamGroup();

    // Items 1 (video), 2 (Screen of [1, 3]), 3 (video "main"): each input takes its own slot,
    // so the main composition goes to slot 1.
    layout.SetMVVideoStream(BlendItem(1, "", {}));
    // Item 2 names item 3 before that item is set. Inputs are resolved by BuildMVChain and not by
    // the setters, so the items may arrive in any order as long as they are complete by then.
    layout.SetMVBlend(BlendItem(2, "Screen", {1, 3}), 0);
    layout.SetMVVideoStream(BlendItem(3, "", {}, "main"));
    // The output is the item that no other item lists as an input. Items 1 and 3 are both named by
    // 2, which leaves 2.
    EXPECT_EQ(layout.BuildMVChain(main), MvItem(layout, 2));
    EXPECT_EQ(MvItem(layout, 2)->getOption()->tag, kTagOfScreenBlend);
    EXPECT_EQ(InputAt(MvItem(layout, 2), 0), MvItem(layout, 1));
    // Item 3 is named "main", so the action passed to BuildMVChain takes its place in slot 1
    // instead of the action of item 3 itself.
    EXPECT_EQ(InputAt(MvItem(layout, 2), 1), main);
    EXPECT_TRUE(layout.ClearMV());

    // Items 4 (video), 5 (LookColor of [4]), 6 (Screen of [7, 5]), 7 (video "main").
    layout.SetMVVideoStream(BlendItem(4, "", {}));
    auto look = BlendItem(5, "LookColor", {4});
    look->filterText1 = "vertex";
    look->filterPaths = {"lut.png"};
    layout.SetMVFilter(look);
    // With the inputs {7, 5} the main composition comes first and lands in slot 0, the reverse of
    // the first example. The filtered picture goes to slot 1.
    layout.SetMVBlend(BlendItem(6, "Screen", {7, 5}), 0);
    layout.SetMVVideoStream(BlendItem(7, "", {}, "main"));
    EXPECT_EQ(layout.BuildMVChain(main), MvItem(layout, 6));
    EXPECT_EQ(InputAt(MvItem(layout, 5), 0), MvItem(layout, 4));
    EXPECT_EQ(InputAt(MvItem(layout, 6), 0), main);
    EXPECT_EQ(InputAt(MvItem(layout, 6), 1), MvItem(layout, 5));
    auto* filter = OptionAs<MvFilterOption>(MvItem(layout, 5)->getOption());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->tag, kTagOfLayoutFilter);
    EXPECT_EQ(filter->vertexText, "vertex");
    EXPECT_EQ(filter->lookupPaths, std::vector<std::string>{"lut.png"});
    // The filter item lives outside the factory: FindAction and OnChange do not reach it.
    EXPECT_EQ(layout.FindAction(MvItem(layout, 5)->getId()), nullptr);
    ASSERT_EQ(layout.OnChange(360, 640), 0);
    // The width is still 0 after a successful resize, while the blend item, which the factory does
    // own, has moved to 360. Code that needs a size in the filter option cannot count on OnChange
    // for it.
    EXPECT_EQ(filter->width, 0u);
    EXPECT_EQ(MvItem(layout, 6)->getOption()->width, 360u);
    EXPECT_TRUE(layout.ClearMV());

    // Two items nobody names: only the later key is the output; the other is not linked.
    layout.SetMVVideoStream(BlendItem(1, "", {}));
    layout.SetMVBlend(BlendItem(8, "AddColorColor", {1}), 2);
    // The type argument selects the tag and the name does not: type 3 gives the mask multiply tag
    // here, as type 0 gave the screen blend tag above.
    layout.SetMVBlend(BlendItem(9, "MixColorAlpha", {1}), 3);
    EXPECT_EQ(layout.BuildMVChain(main), MvItem(layout, 9));
    EXPECT_TRUE(MvItem(layout, 8)->getInputs().empty());
    EXPECT_EQ(MvItem(layout, 9)->getOption()->tag, kTagOfMaskMultiply);

    // The request puts the chain right over the stream layer.
    layout.SetDisplayOutput(nullptr, std::make_shared<DisplayOutputOption>());
    auto scene = layout.Request();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->getRootActions()[0]->getAttachments(),
              std::vector<Action*>{MvItem(layout, 9)});
    const size_t before = layout.size();
    EXPECT_TRUE(layout.ClearMV());
    EXPECT_TRUE(layout.ClearMV());  // nothing left: still true
    // The items 1, 8 and 9 go away. The main stream's actions and the display output are not part
    // of the MV set and stay.
    EXPECT_EQ(layout.size(), before - 3);
}

// Covers animation items, which become a group with one action per track, and the rule that the
// first item under an id wins.
TEST(EditorLayoutValuesTest, MvAnimationAndDuplicates) {
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    auto table = std::make_shared<MvAnimationMap>();
    auto animation = std::make_shared<MvAnimation>();
    for (const char* track : {"t1", "t2", "t3"}) {
        animation->tracks[track] = std::make_shared<AlphaTrack>();
    }
    (*table)["move"] = animation;
    // The second argument is the MV end time, which the tracks take over when the animation item
    // is created. The table must be set first, because the item finds its animation in it by name.
    layout.SetMVAnimationMap(table, 4'000'000);
    auto option = BlendItem(3, "Animation", {1});
    option->animationName = "move";
    layout.SetMVAnimation(option);
    // The cast is unchecked, so the class name is asserted right after it, before any member that
    // only a group has is used.
    auto* group = static_cast<ActionGroup*>(MvItem(layout, 3));
    ASSERT_EQ(group->getClassName(), "ActionGroup");
    EXPECT_EQ(group->getGroupType(), 2u);
    ASSERT_EQ(group->getInnerActions().size(), 3u);
    const char* names[] = {"t1", "t2", "t3"};
    for (size_t i = 0; i < 3; ++i) {
        auto* track = OptionAs<MvAnimationTrackOption>(group->getInnerActions()[i]->getOption());
        ASSERT_TRUE(track);
        EXPECT_EQ(track->tag, kTagOfAlphaTrack);
        // The track option points at the same record as the animation table, so the record is
        // shared and not copied.
        EXPECT_EQ(track->record, animation->tracks[names[i]]);
        EXPECT_EQ(track->mvEndTime, 4'000'000);
        EXPECT_EQ(track->item.animationName, "move");
    }
    // A later video raises the MV end time; the next chain hands it to the tracks.
    auto video = BlendItem(1, "", {});
    // 9'000'000 lies beyond the 4'000'000 given with the table, so it becomes the new end time.
    // The tracks that already exist learn of it in BuildMVChain, which is why that call comes
    // before the check.
    video->track.mStreamAbsEndPts = 9'000'000;
    layout.SetMVVideoStream(video);
    layout.AddStream(nullptr, Stream(1));
    layout.BuildMVChain(layout.streamGroup());
    EXPECT_EQ(OptionAs<MvAnimationTrackOption>(group->getInnerActions()[0]->getOption())->mvEndTime,
              9'000'000);

    // Every kind under an id already taken: the first item stays and nothing is left behind.
    const size_t actions = layout.ActionsInCreationOrder().size();
    layout.SetMVVideoStream(BlendItem(3, "", {}));
    layout.SetMVBlend(BlendItem(3, "Screen", {1}), 0);
    layout.SetMVFreeze(BlendItem(3, "Freeze", {1}));
    layout.SetMVFilter(BlendItem(3, "BlackWhite", {1}));
    layout.SetMVAnimation(option);
    EXPECT_EQ(MvItem(layout, 3), group);
    EXPECT_EQ(layout.ActionsInCreationOrder().size(), actions);

    EXPECT_TRUE(layout.ClearMV());
    // ClearMV empties the caller's own table, because the layout holds it as a shared pointer. A
    // caller who wants to use the animations again has to fill the table anew.
    EXPECT_TRUE(table->empty());
    EXPECT_TRUE(layout.mvItems().empty());
}

// Covers the edges of the main track: refused sizes, background colour before and after adding a
// stream, the frozen end, resizing and colour adjustments.
TEST(EditorLayoutValuesTest, MainTrackEdges) {
    NerboEditorLayout layout;
    EXPECT_EQ(layout.Init(720, 1280), 0);
    EXPECT_EQ(layout.Init(0, 720), NerboEditorLayout::kErrorSize);
    // The refused Init leaves the earlier size in place, so the layout stays usable after the
    // error.
    EXPECT_EQ(layout.width(), 720);

    uint32_t frozenId = 0, plainId = 0;
    auto frozen = Stream(1);
    frozen->track.mStartTime = 1'000'000;
    frozen->track.mEndTime = 3'000'000;
    frozen->track.mFreezeEnd = true;
    layout.AddStream(&frozenId, frozen);
    // Called between the two streams on purpose. The stream already present takes the colour with
    // alpha 0, since 0x112233 has nothing in its top byte. The stream added later takes the same
    // colour with alpha 255. The bytes are 0x11 = 17 for red and 0x33 = 51 for blue.
    layout.SetBackgroundColor(0x112233);
    EXPECT_EQ(frozen->backgroundColor.a, 0);
    EXPECT_EQ(frozen->backgroundColor.r, 17);
    auto plain = Stream(2);
    layout.AddStream(&plainId, plain);
    EXPECT_EQ(plain->backgroundColor.b, 51);
    EXPECT_EQ(plain->backgroundColor.a, 255);

    EXPECT_EQ(frozen->start, 1'000'000);
    // The times come from the track: 3'000'000 - 1'000'000 = 2'000'000.
    EXPECT_EQ(frozen->duration, 2'000'000);
    uint32_t groupId = 0;
    auto group = layout.GetStreamGroupOption(static_cast<int32_t>(frozenId), &groupId);
    // With mFreezeEnd set, the group around the stream gets the default duration instead of the
    // 2'000'000 of the stream itself, while both keep the same start. The plain stream's group
    // ends with its track.
    EXPECT_EQ(group->duration, kOptionDefaultDuration);
    EXPECT_EQ(group->start, 1'000'000);
    EXPECT_EQ(layout.FindAction(groupId)->getOption(), group);
    EXPECT_EQ(layout.GetStreamGroupOption(static_cast<int32_t>(plainId), nullptr)->duration,
              3'000'000);

    // OnChange resizes every action's option.
    ASSERT_EQ(layout.size(), 7u);
    EXPECT_EQ(layout.OnChange(1280, 720), 0);
    for (Action* action : layout.ActionsInCreationOrder()) {
        EXPECT_EQ(action->getOption()->width, 1280u);
        EXPECT_EQ(action->getOption()->height, 720u);
    }

    // Colour adjustments reach pips and main streams; unknown stream ids change nothing.
    layout.AddPip(nullptr, nullptr, Stream(11));
    layout.SetBrightness(11, 0.3f);
    layout.SetVignette(2, 0.4f);
    layout.SetContrast(99, 0.9f);
    auto* pipAugmentation = OptionAs<AugmentationOption>(layout.pips()[0].second->getOption());
    EXPECT_EQ(pipAugmentation->brightness, 0.3f);
    // Contrast was set for stream 99, which does not exist. The -1 is the untouched value, so the
    // call did not spill over to the pip.
    EXPECT_EQ(pipAugmentation->contrast, -1.0f);
}

// Checks the return code together with the rotation, so that a refused flip also proves to have
// left the stream option alone.
TEST(EditorLayoutValuesTest, PipFlipTable) {
    struct Case {
        const char* name;
        bool withMain;
        int32_t streamId;
        bool flip;
        int32_t result;
        bool rotated;
    };
    const Case cases[] = {
        {"before any main stream", false, 1, true, NerboEditorLayout::kFlipNoStream, false},
        {"main stream, no flip", true, 1, false, 0, false},
        {"main stream, flip", true, 1, true, 0, true},
        {"pip, flip", true, 11, true, 0, true},
        {"unknown stream", true, 99, true, NerboEditorLayout::kFlipUnknownStream, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NerboEditorLayout layout;
        ASSERT_EQ(layout.Init(720, 1280), 0);
        auto main = Stream(1);
        auto pip = Stream(11);
        if (c.withMain) layout.AddStream(nullptr, main);
        layout.AddPip(nullptr, nullptr, pip);
        EXPECT_EQ(layout.SetPipFlip(c.streamId, c.flip), c.result);
        // For the unknown id 99 this picks the main stream, which must then show no rotation.
        auto& target = c.streamId == 11 ? pip : main;
        // Has to stop the test on failure, because the checks below dereference the rotation.
        ASSERT_EQ(target->rotation != nullptr, c.rotated);
        if (c.rotated) {
            EXPECT_EQ(target->rotation->axis, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
            // The flip is a half turn, pi radians, about the vertical axis, which mirrors left and
            // right. Turning it off removes the rotation object instead of setting the angle to 0.
            EXPECT_EQ(target->rotation->angle, 3.1415927f);
            EXPECT_EQ(target->rotation->end, -1);
            EXPECT_EQ(layout.SetPipFlip(c.streamId, false), 0);
            EXPECT_EQ(target->rotation, nullptr);
        }
    }
}

// Covers captions with their images, and what happens when a tailer, a custom interface or a
// filter is set a second time.
TEST(EditorLayoutValuesTest, ViewsCaptionsTailer) {
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    layout.AddStream(nullptr, Stream(1));
    const size_t base = layout.size();
    uint32_t caption = 0;
    layout.AddCompoundTextGroup(
        &caption, std::make_shared<Option>(kTagOfTextNode),
        std::make_shared<Option>(kTagOfImageGroup),
        {std::make_shared<Option>(kTagOfTextImage), std::make_shared<Option>(kTagOfTextImage)});
    // A caption is a small tree: the returned id is the text node, its first attachment is the
    // image group, and the images hang below that group.
    Action* group = layout.FindAction(caption)->getAttachments().at(0);
    EXPECT_EQ(group->getAttachments().size(), 2u);
    // A null item is skipped, never made into an action without option.
    layout.UpdateCompoundTextGroup(group, {nullptr, std::make_shared<Option>(kTagOfTextImage)});
    // An update replaces the whole list, it does not append: two images were there, and one null
    // plus one valid item leave one.
    EXPECT_EQ(group->getAttachments().size(), 1u);
    layout.UpdateCompoundTextGroup(group, {std::make_shared<Option>(kTagOfTextImage)});
    EXPECT_EQ(group->getAttachments().size(), 1u);
    layout.UpdateCompoundTextGroup(group, {});
    EXPECT_TRUE(group->getAttachments().empty());
    // The text node and the image group remain. The images dropped by the updates have left the
    // layout too and are not merely detached.
    EXPECT_EQ(layout.size(), base + 2);
    // Gives the group an image again, so that DeleteView has the full depth of the tree to remove.
    layout.UpdateCompoundTextGroup(group, {std::make_shared<Option>(kTagOfTextImage)});
    layout.DeleteView(caption);
    EXPECT_EQ(layout.size(), base);
    EXPECT_TRUE(layout.views().empty());

    uint32_t first = 0, second = 0;
    layout.ApplyTailer(&first, std::make_shared<ImageFileOption>());
    layout.ApplyTailer(&second, std::make_shared<ImageFileOption>());
    // A second tailer reuses the action of the first, so the id a caller holds stays valid. Custom
    // interfaces behave the other way: the new one gets its own action and the old id is no longer
    // found.
    EXPECT_EQ(first, second);
    uint32_t hookA = 0, hookB = 0;
    layout.SetCustomInterface(&hookA, nullptr, nullptr, nullptr);
    layout.SetCustomInterface(&hookB, nullptr, nullptr, nullptr);
    EXPECT_EQ(layout.FindAction(hookA), nullptr);
    EXPECT_NE(layout.FindAction(hookB), nullptr);
    uint32_t filterA = 0, filterB = 0;
    auto secondFilter = std::make_shared<ShaderFilterOption>();
    layout.ApplyFilter(&filterA, std::make_shared<ShaderFilterOption>(), 1);
    layout.ApplyFilter(&filterB, secondFilter, 1);
    EXPECT_EQ(filterA, filterB);
    // The filter action of target 1 stays and takes the new option, so a filter can be exchanged
    // without the id changing.
    EXPECT_EQ(layout.GetActionOption(filterA), secondFilter);
    EXPECT_TRUE(layout.UpdateFilter(std::make_shared<ShaderFilterOption>(), 1));
    EXPECT_FALSE(layout.UpdateFilter(std::make_shared<ShaderFilterOption>(), 5));
}

// Everything the layout holds, with the options' sizes and times, to show that nothing changed.
std::string State(const NerboEditorLayout& layout) {
    std::string text = editor_dump::Dump(layout, nullptr);
    // Reads each option without a null check, so it relies on the layout never holding an action
    // without one.
    for (Action* action : layout.ActionsInCreationOrder()) {
        const Option* option = action->getOption().get();
        text += std::to_string(option->width) + "x" + std::to_string(option->height) + "@" +
                std::to_string(option->start) + "+" + std::to_string(option->duration) + " ";
    }
    // Looks at the first main stream's group for the blur ranges. Before any stream has been added
    // there is no stream layer, so null goes in and the part is left out.
    if (auto* blur = OptionAs<BackgroundDisplayOption>(
            layout.streamGroup() ? layout.streamGroup()->getInnerActions().at(0)->getOption()
                                 : nullptr)) {
        text += " blur " + std::to_string(blur->blurRanges.size());
    }
    return text + " size " + std::to_string(layout.width()) + "x" + std::to_string(layout.height());
}

// Runs each refused call on a prepared layout, compares the state before and after, and requires
// the reason to appear in the log.
TEST(EditorLayoutValuesTest, RefusedInputChangesNothing) {
    using Op = std::function<void(NerboEditorLayout&)>;
    struct Case {
        const char* name;
        Op op;
        const char* message;  // expected log text
    };
    // A plain option that carries nothing but a tag. It reaches the calls that take the base type
    // with a tag or record they must turn down.
    auto tagged = [](int32_t tag) { return std::make_shared<Option>(tag); };
    // Has the right C++ type and the wrong tag, so the calls must look at the tag and cannot rely
    // on the type alone. The MV helper below is the same idea the other way round.
    auto wrongStream = [] {
        auto option = std::make_shared<VideoStreamOption>();
        option->tag = kTagOfMvBlend;
        return option;
    };
    auto wrongMv = [] {
        auto option = std::make_shared<MvBlendOption>();
        option->tag = kTagOfVideoStream;
        return option;
    };
    const Case cases[] = {
        {"init 0", [](auto& l) { l.Init(0, 720); }, "editorlayout init size error"},
        {"init negative", [](auto& l) { l.Init(720, -1); }, "editorlayout init size error"},
        {"onchange 0", [](auto& l) { l.OnChange(1280, 0); }, "editorlayout onchange size error"},
        {"stream null", [](auto& l) { l.AddStream(nullptr, nullptr); }, "stream option is invalid"},
        {"stream tag", [&](auto& l) { l.AddStream(nullptr, wrongStream()); },
         "stream option is invalid"},
        {"transition ids", [&](auto& l) { l.AddTransition(nullptr, 1, 2, tagged(45)); },
         "AddTransition stream id1 1 or id2 2 not found"},
        // The setup's main stream is the second action made (after the stream layer).
        {"transition without option",
         [](auto& l) {
             const uint32_t id = l.ActionsInCreationOrder().at(1)->getId();
             l.AddTransition(nullptr, id, id, nullptr);
         },
         "transition option is invalid"},
        {"transition of one stream with itself",
         [&](auto& l) {
             const uint32_t id = l.ActionsInCreationOrder().at(1)->getId();
             // The stream exists and an option is given, which leaves the equal ids as the reason
             // for the refusal.
             l.AddTransition(nullptr, id, id, tagged(51));
         },
         "equals id2"},
        {"pip null", [](auto& l) { l.AddPip(nullptr, nullptr, nullptr); },
         "pip stream option is invalid"},
        {"pip tag", [&](auto& l) { l.AddPip(nullptr, nullptr, wrongStream()); },
         "pip stream option is invalid"},
        {"update pip unknown", [](auto& l) { l.UpdatePip(77, Stream(77)); },
         "UpdatePip id = 77 failed, pip not found"},
        {"remove pip unknown", [](auto& l) { l.RemovePip(77); },
         "RemovePip id = 77 failed, pip not found"},
        {"sort no pips", [](auto& l) { l.SortPip(); }, "SortPip mPips is empty"},
        {"update filter null", [](auto& l) { l.UpdateFilter(nullptr, 1); },
         "effect option is invalid"},
        {"update filter tag", [&](auto& l) { l.UpdateFilter(tagged(36), 1); },
         "effect option is invalid"},
        {"effect tag 39", [&](auto& l) { l.ApplyAnimationEffect(nullptr, tagged(39)); },
         "option is invalid"},
        {"effect tag 46", [&](auto& l) { l.ApplyAnimationEffect(nullptr, tagged(46)); },
         "option is invalid"},
        {"effect update tag", [&](auto& l) { l.UpdateAnimationEffect(1, tagged(45)); },
         "option is invalid"},
        {"blur not main", [](auto& l) { l.AddBlurBackgroundDisplay(Blur(99)); },
         "is not a main stream"},
        {"blur wrong record", [&](auto& l) { l.AddBlurBackgroundDisplay(tagged(23)); },
         "blur request is invalid"},
        {"mv video tag", [&](auto& l) { l.SetMVVideoStream(wrongMv()); }, "option is invalid"},
        {"mv blend null", [](auto& l) { l.SetMVBlend(nullptr, 0); }, "option is invalid"},
        {"mv blend -1", [](auto& l) { l.SetMVBlend(BlendItem(5, "Screen", {}), -1); },
         "SetMVBlend filterName:Screen undefined type:-1"},
        {"mv blend 5", [](auto& l) { l.SetMVBlend(BlendItem(5, "Screen", {}), 5); },
         "undefined type:5"},
        {"mv animation without table",
         [](auto& l) { l.SetMVAnimation(BlendItem(5, "Animation", {})); },
         "option is mMVAnimationMap is null or size <= 0"},
        {"mv freeze tag", [&](auto& l) { l.SetMVFreeze(wrongMv()); }, "option is invalid"},
        {"mv filter tag", [&](auto& l) { l.SetMVFilter(wrongMv()); }, "option is invalid"},
        {"gif tag", [&](auto& l) { l.AddGifView(nullptr, tagged(17)); }, "option is invalid"},
        {"image data null", [](auto& l) { l.AddImageDataView(nullptr, nullptr); },
         "option is invalid"},
        {"image tag 16",
         [](auto& l) { l.AddImageView(nullptr, std::make_shared<ImageBufferOption>()); },
         "option is invalid"},
        {"text null", [](auto& l) { l.AddTextView(nullptr, nullptr); }, "option is invalid"},
        {"caption null", [&](auto& l) { l.AddCompoundTextGroup(nullptr, nullptr, tagged(25), {}); },
         "option is invalid"},
        {"unknown view", [](auto& l) { l.DeleteView(12345); }, "DeleteView id 12345 not found"},
        {"unknown effect", [](auto& l) { l.RemoveAnimationEffect(12345); },
         "remove animation effect id:12345"},
        {"unknown effect update",
         [](auto& l) {
             l.UpdateAnimationEffect(12345, std::make_shared<AnimationEffectUpdateOption>());
         },
         "update animation effect id 12345 not found"},
        {"filter update without filter",
         [](auto& l) { l.UpdateFilter(std::make_shared<ShaderFilterOption>(), 5); },
         "update filter target 5 has no filter"},
        {"unknown border", [](auto& l) { l.RemovePureColorBorder(12345); }, "has no border"},
        {"unknown blur range", [](auto& l) { l.DeleteBlurBackgroundDisplay(3, 1); },
         "DeleteBlurBackgroundDisplay index 3 of stream 1 not found"},
        {"unknown blur stream", [](auto& l) { l.DeleteBlurBackgroundDisplay(0, 9); },
         "DeleteBlurBackgroundDisplay index 0 of stream 9 not found"},
        {"unknown colour stream", [](auto& l) { l.SetBrightness(12345, 0.5f); },
         "stream 12345 has no colour adjustment"},
        {"unknown flip stream", [](auto& l) { l.SetPipFlip(12345, true); },
         "SetPipFlip stream 12345 not found"},
        {"mv animation name missing",
         [](auto& l) {
             // The table does hold an animation, under another name, so the call passes the check
             // for an empty table and fails at the lookup of "nope".
             auto table = std::make_shared<MvAnimationMap>();
             (*table)["move"] = std::make_shared<MvAnimation>();
             l.SetMVAnimationMap(table, 0);
             auto item = BlendItem(5, "Animation", {});
             item->animationName = "nope";
             l.SetMVAnimation(item);
         },
         "SetMVAnimation animation nope not found"},
        {"foreign text group",
         [&](auto& l) {
             // An action that the layout did not make. It is turned down although the item in the
             // list is valid, so no image action may be created on its behalf.
             Action stranger(0);
             l.UpdateCompoundTextGroup(&stranger, {tagged(19)});
         },
         "UpdateCompoundTextGroup unknown text group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own layout with a stream, a blur range and a view. The state then has
        // something to lose, and one case cannot hide the effect of another.
        NerboEditorLayout layout;
        ASSERT_EQ(layout.Init(720, 1280), 0);
        uint32_t streamId = 0;
        layout.AddStream(&streamId, Stream(1));
        layout.AddBlurBackgroundDisplay(Blur(1));
        layout.AddGifView(nullptr, std::make_shared<GifOption>());
        const std::string before = State(layout);
        // Starts after the setup, so that the messages counted below come from the refused call.
        tolm::testing::LogCapture log(tolm::kLogDebug);
        c.op(layout);
        EXPECT_EQ(State(layout), before);
        EXPECT_GE(log.CountContaining(c.message), 1u);
    }
    // Quiet by design: removing a tailer or graffiti that is not there, and lookups.
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    layout.AddStream(nullptr, Stream(1));
    const std::string before = State(layout);
    layout.ApplyTailer(nullptr, nullptr);
    layout.ApplyGraffiti(nullptr, nullptr);
    EXPECT_EQ(layout.GetActionOption(12345), nullptr);
    EXPECT_EQ(layout.GetStreamGroupOption(12345, nullptr), nullptr);
    EXPECT_EQ(State(layout), before);
}

// A pip may carry the very number that stands for the main target. The filter must then still go
// over the main composition and not over that pip.
TEST(EditorLayoutValuesTest, PipWithTheMainTargetIdKeepsTheMainFilterWhole) {
    NerboEditorLayout layout;
    ASSERT_EQ(layout.Init(720, 1280), 0);
    layout.AddStream(nullptr, Stream(5));
    layout.AddPip(nullptr, nullptr, Stream(NerboEditorLayout::kMainTarget));
    uint32_t filter = 0;
    layout.ApplyFilter(&filter, std::make_shared<ShaderFilterOption>(),
                       NerboEditorLayout::kMainTarget);
    layout.SetDisplayOutput(nullptr, std::make_shared<DisplayOutputOption>());
    auto scene = layout.Request();
    ASSERT_TRUE(scene);
    const Action* main = layout.FindAction(filter);
    // The whole stream layer is the filter's single input. A second input would mean that the pip
    // had been drawn into the filter as well.
    ASSERT_EQ(main->getInputs().size(), 1u);
    EXPECT_EQ(InputAt(main, 0), layout.streamGroup());
    // The pip still lies over the filtered picture, through its layout action.
    ASSERT_EQ(main->getAttachments().size(), 1u);
    EXPECT_EQ(InputAt(main->getAttachments()[0], 0), layout.pips()[0].second);
}

// Without Init there is no size, so the stream layer cannot be made and the stream is dropped. The
// id stays 0, nothing is stored and Request returns null.
TEST(EditorLayoutValuesTest, StreamWithoutSizeIsRefused) {
    tolm::testing::LogCapture log(tolm::kLogDebug);
    NerboEditorLayout layout;
    uint32_t id = 0;
    layout.AddStream(&id, Stream(1));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(layout.size(), 0u);
    EXPECT_EQ(layout.Request(), nullptr);
    EXPECT_EQ(log.CountContaining("stream layer size error"), 1u);
    EXPECT_EQ(log.CountContaining("refused: no stream layer"), 1u);
    // After Init the same stream joins.
    ASSERT_EQ(layout.Init(720, 1280), 0);
    layout.AddStream(&id, Stream(1));
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(layout.Request());
}

}  // namespace
}  // namespace zerivo::nerbo
