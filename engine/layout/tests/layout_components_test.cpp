// Layout components on a base layout: animation effects, background, beauty, custom render,
// filter, views, mirror and the MV effect graph, each with the chain Request builds from them.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/layout/AnimationEffect.h"
#include "engine/layout/Background.h"
#include "engine/layout/BaseLayout.h"
#include "engine/layout/Beauty.h"
#include "engine/layout/CustomRender.h"
#include "engine/layout/Effect.h"
#include "engine/layout/Image.h"
#include "engine/layout/MvEffect.h"
#include "engine/model/StickerOptions.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/options/ViewSizeOption.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace zerivo::nerbo {
namespace {

// Scans the (action, slot) pairs and answers the first one bound to the slot, or null when there
// is none. A second binding to the same slot would stay hidden here, so a test that cares must
// also check the number of inputs.
Action* Input(const Action* action, uint32_t slot) {
    for (const auto& [input, s] : action->getInputs())
        if (s == slot) return input;
    return nullptr;
}

// Holds one layout with one display. The tests reach the actions behind it through layout.slots(),
// whose maps are keyed by display id, and through findActionById with the ids that the components
// hand out.
class LayoutComponentsTest : public ::testing::Test {
  protected:
    // The display takes half the output each way, 0.5 x 720 = 360 by 0.5 x 1280 = 640 pixels.
    // ViewsByDisplay reads these numbers back, so a change here must be carried over there.
    void SetUp() override {
        layout.SetOutputSize(720, 1280);
        DisplayLayoutParam p;
        p.width = 0.5f;
        p.height = 0.5f;
        display = layout.CreateLayout(p);
        auto buffer = std::make_shared<BufferOutputOption>();
        buffer->width = 720;
        buffer->height = 1280;
        layout.ApplyBufferOutput(nullptr, buffer);
    }
    // The chain from the display's placement down to its stream layer.
    std::vector<Action*> Chain() {
        // Request has to run first, because it binds the inputs that the loop follows. The walk
        // takes slot 0 only, leaves out the placement itself and stops at the first action with
        // nothing in slot 0.
        layout.Request();
        std::vector<Action*> chain;
        for (Action* at = Input(layout.getPlacementAction(display), 0); at; at = Input(at, 0))
            chain.push_back(at);
        return chain;
    }

    BaseLayout layout;
    // The 0 is only a starting value; SetUp overwrites it with the id from CreateLayout.
    int32_t display = 0;
};

// Chain lists actions from the placement inwards, so a picture passes them in reverse: stream
// layer, custom hook, beauty, filter, then the animation group.
TEST_F(LayoutComponentsTest, EffectChainOrder) {
    uint32_t hook = 0, filter = 0, effect = 0;
    // The one callback given answers its first argument unchanged. A single non-null callback is
    // enough for an action to be made, while the call with none further down takes it away.
    CustomRender::set(
        layout, &hook, nullptr, [](uint32_t t, uint32_t, uint32_t, int64_t) { return t; }, nullptr,
        display);
    Beauty::setLevel(layout, 30, display);
    Effect::applyFilter(layout, &filter, std::make_shared<ShaderFilterOption>(), display);
    AnimationEffect::apply(layout, &effect, std::make_shared<AnimationFilterOption>(41), display);
    // The group exists as soon as the first effect is applied, before any Request; at() would
    // throw if the display had no entry.
    ActionGroup* group = layout.slots().animationFilterGroups.at(display);
    const std::vector<Action*> chain = Chain();
    EXPECT_EQ(chain, (std::vector<Action*>{
                         group, layout.findActionById(filter), layout.slots().beauties.at(display),
                         layout.findActionById(hook), layout.getStreamLayer(display)}));
    EXPECT_EQ(group->getGroupType(), 1u);
    // 720 is the width of the whole output, not the 360 pixels of the display.
    EXPECT_EQ(group->getOption()->width, 720u);

    // Removal takes each out of the chain.
    Beauty::remove(layout, display);
    // A null option means removal, and no id is needed for it because the filter is found by its
    // display.
    Effect::applyFilter(layout, nullptr, nullptr, display);
    CustomRender::set(layout, nullptr, nullptr, nullptr, nullptr, display);  // all empty: removes
    EXPECT_EQ(layout.findActionById(hook), nullptr);
    const std::vector<Action*> shorter = Chain();
    // The group is still there because its effect with tag 41 was not removed, and it now takes
    // the stream layer directly.
    EXPECT_EQ(shorter, (std::vector<Action*>{group, layout.getStreamLayer(display)}));

    // Beauty keeps its action and option across levels.
    Beauty::setLevel(layout, 10, display);
    // Holding the shared pointer keeps this option alive, so a newly made one could not turn up at
    // the same address and pass the comparison by chance.
    auto beauty = layout.slots().beauties.at(display)->getOption();
    Beauty::setLevel(layout, 70, display);
    EXPECT_EQ(layout.slots().beauties.at(display)->getOption(), beauty);
    EXPECT_EQ(static_cast<BeautyOption*>(beauty.get())->level, 70u);
}

TEST_F(LayoutComponentsTest, AnimationEffects) {
    // The capture has to exist before the refused calls, whose log lines are counted below.
    tolm::testing::LogCapture log(tolm::kLogDebug);
    // The 5 is a marker: if a refused call wrote to its id parameter, even a 0, the check would
    // notice.
    uint32_t first = 0, second = 0, refused = 5;
    AnimationEffect::apply(layout, &first, std::make_shared<AnimationFilterOption>(40), display);
    AnimationEffect::apply(layout, &second, std::make_shared<AnimationFilterOption>(45), display);
    // These tags lie just outside 40 and 45, the two accepted ones above, so the loop pins both
    // ends of the range.
    for (int32_t tag : {39, 46}) {
        AnimationEffect::apply(layout, &refused, std::make_shared<AnimationFilterOption>(tag),
                               display);
    }
    EXPECT_EQ(refused, 5u);
    EXPECT_EQ(log.CountContaining("option is invalid"), 2u);
    ActionGroup* group = layout.slots().animationFilterGroups.at(display);
    // Stops the test here on a wrong count, since the next lines index into the vector. The inner
    // actions keep the order in which they were applied.
    ASSERT_EQ(group->getInnerActions().size(), 2u);
    EXPECT_EQ(group->getInnerActions()[0]->getId(), first);
    EXPECT_EQ(group->getInnerActions()[1]->getId(), second);

    auto params = std::make_shared<AnimationEffect::Params>();
    EXPECT_TRUE(AnimationEffect::setParams(layout, second, params, display));
    // Shared pointers compare by address, so this demands that the option holds the very object
    // passed in and not a copy of it.
    EXPECT_EQ(static_cast<AnimationFilterOption*>(layout.findActionById(second)->getOption().get())
                  ->params,
              params);
    // Two ways to miss: an id that no action has, and a real id asked for under a display that
    // does not own it.
    EXPECT_FALSE(AnimationEffect::setParams(layout, 999999, params, display));
    EXPECT_FALSE(AnimationEffect::setParams(layout, second, params, display + 1));

    // Removing the first keeps the group, the second deletes it; removed effects are deleted.
    AnimationEffect::apply(layout, &first, nullptr, display);
    // Applying null with the id held in first removed that one effect. The second is still inside,
    // so the group must stay.
    EXPECT_EQ(layout.slots().animationFilterGroups.count(display), 1u);
    EXPECT_EQ(layout.findActionById(first), nullptr);
    // The id is read now because removing the last effect deletes the group, after which the group
    // pointer must not be used.
    const uint32_t groupId = group->getId();
    AnimationEffect::remove(layout, second, display);
    EXPECT_EQ(layout.slots().animationFilterGroups.count(display), 0u);
    EXPECT_EQ(layout.findActionById(groupId), nullptr);
    EXPECT_EQ(layout.findActionById(second), nullptr);
}

// Follows the background action from refusal through creation, colour and pixels to removal,
// watching the attachments of the output group after each Request.
TEST_F(LayoutComponentsTest, Background) {
    // Only the whole picture (-1) takes a background.
    EXPECT_EQ(Background::setColor(layout, 0x102030, display), -1);
    EXPECT_EQ(Background::setDisplayMode(layout, 1, display), -1);
    EXPECT_EQ(Background::clear(layout, display), -1);
    // A refused call must not leave an empty action behind in the slot.
    EXPECT_EQ(layout.slots().background, nullptr);

    layout.Request();
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments().size(), 1u);  // no background yet
    // Mode 7 is accepted with 0 yet stored as 2, so the return value does not tell a caller that
    // the mode was changed.
    EXPECT_EQ(Background::setDisplayMode(layout, 7, -1), 0);
    // A raw pointer into the background's option. The calls below must keep writing to this same
    // object, and it is not read again once clear has removed the background.
    auto* option = static_cast<BackgroundOption*>(layout.slots().background->getOption().get());
    EXPECT_EQ(option->displayMode, 2u);
    EXPECT_EQ(option->visible, 0);  // made disabled
    layout.Request();
    // The background exists now but is not visible, so the count stays at the one attachment seen
    // before it was made.
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments().size(), 1u);

    // The colour is 0xRRGGBB: 0x10 = 16, 0x20 = 32, 0x30 = 48. It carries no alpha, which becomes
    // 255, and setting it also switches the background on.
    EXPECT_EQ(Background::setColor(layout, 0x102030, -1), 0);
    EXPECT_EQ(option->color.r, 16);
    EXPECT_EQ(option->color.g, 32);
    EXPECT_EQ(option->color.b, 48);
    EXPECT_EQ(option->color.a, 255);
    EXPECT_EQ(option->visible, 1);
    layout.Request();
    // The background goes to the front of the list, ahead of the attachment that was already
    // there.
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments().front(), layout.slots().background);

    // Buffers: packed copies; padded rows lose their padding; bad input changes nothing.
    std::vector<uint8_t> pixels(2880 * 1280, 7);
    // The stride 2880 is exactly 720 x 4, so the rows have no padding and the stored size equals
    // the input size.
    EXPECT_EQ(Background::setBuffer(layout, pixels.data(), 720, 1280, 2880, -1), 0);
    EXPECT_EQ(option->pixels->size(), 2880u * 1280u);
    // Three rows of 12 bytes, of which a width of 2 uses 2 x 4 = 8. The markers 1, 2, 3 sit at
    // bytes 4, 16 and 28 and must land at 4, 12 and 20 once the padding is gone.
    std::vector<uint8_t> padded(3 * 12, 0);
    for (int row = 0; row < 3; ++row) padded[row * 12 + 4] = static_cast<uint8_t>(row + 1);
    EXPECT_EQ(Background::setBuffer(layout, padded.data(), 2, 3, 12, -1), 0);
    EXPECT_EQ(*option->pixels, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                                     2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
    // Keeps the current pixel buffer so that its address shows whether one of the refused calls
    // replaced it.
    auto kept = option->pixels;
    EXPECT_EQ(Background::setBuffer(layout, nullptr, 2, 3, 12, -1), -1);
    // Four pixels need 16 bytes a row, but the stride offers 12.
    EXPECT_EQ(Background::setBuffer(layout, padded.data(), 4, 3, 12, -1), -1);  // rows too short
    EXPECT_EQ(Background::setBuffer(layout, padded.data(), 0, 3, 12, -1), -1);
    // The stride fits, as 70000 x 4 = 280000, but the total of 19,600,000,000 bytes exceeds 32
    // bits. The call must refuse before it reads, since the vector holds only 36 bytes.
    EXPECT_EQ(Background::setBuffer(layout, padded.data(), 70000, 70000, 280000, -1), -1);
    EXPECT_EQ(option->pixels, kept);

    EXPECT_EQ(Background::clear(layout, -1), 0);
    EXPECT_EQ(layout.slots().background, nullptr);
    layout.Request();
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments().size(), 1u);
}

TEST_F(LayoutComponentsTest, ViewsByDisplay) {
    // A second display, so that lookups, edits and removals can be tried with a view that belongs
    // to the other one.
    const int32_t other = layout.CreateLayout(DisplayLayoutParam{});
    uint32_t gif = 0, text = 0, image = 0, sized = 0, whole = 0, refused = 9;
    Image::addGif(layout, &gif, std::make_shared<GifOption>(), display);
    Image::addText(layout, &text, std::make_shared<ImageBufferOption>(), display);
    EXPECT_TRUE(Image::addImage(layout, &image, std::make_shared<ImageFileOption>(), other));
    // Each add function wants its own option type: a gif given as an image, an image given as a
    // gif and a null text are all refused. Two of these calls answer nothing, so the untouched 9
    // is the sign of refusal.
    EXPECT_FALSE(Image::addImage(layout, &refused, std::make_shared<GifOption>(), other));
    Image::addGif(layout, &refused, std::make_shared<ImageFileOption>(), other);
    Image::addText(layout, &refused, nullptr, other);
    EXPECT_EQ(refused, 9u);
    auto viewSize = std::make_shared<ViewSizeOption>();
    // This view is pushed straight into the slot, past Image, to show that Request also fills in
    // the size of a plain ViewSizeOption.
    layout.slots().views[display].push_back(layout.createAction());
    layout.slots().views[display].back()->setOption(viewSize);
    sized = layout.slots().views[display].back()->getId();
    Image::addGif(layout, &whole, std::make_shared<GifOption>(), -1);

    // Views hang on the chain's end with the display's pixel size; whole-picture ones on the
    // output group with the output size.
    layout.Request();
    Action* layer = layout.getStreamLayer(display);
    // Guards the indexing below. The attachments follow the order of adding: gif, text, then the
    // sized view.
    ASSERT_EQ(layer->getAttachments().size(), 3u);  // the views; no stream was set
    EXPECT_EQ(layer->getAttachments()[0]->getId(), gif);
    EXPECT_EQ(layer->getAttachments()[2]->getId(), sized);
    auto* gifOption = static_cast<GifOption*>(layout.findActionById(gif)->getOption().get());
    EXPECT_EQ(gifOption->viewportWidth, 360.0f);
    EXPECT_EQ(gifOption->viewportHeight, 640.0f);
    EXPECT_EQ(viewSize->viewSize, (std::array<float, 2>{360.0f, 640.0f}));
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments().back()->getId(), whole);

    // Edits: position and size for 16 and 14; 17 answered unchanged; rotation only 14 and 17.
    EXPECT_EQ(layout.updateViewPosition(display, text, 0.1f, 0.2f)->tag, kTagOfImageBuffer);
    EXPECT_EQ(
        static_cast<ImageBufferOption*>(layout.findActionById(text)->getOption().get())->centerY,
        0.2f);
    // The image's option is answered although its centre stays at 0, so a non-null result does not
    // prove that an edit took place. The pointer is shared with the view, and the rotation check
    // below reads through it.
    auto imageOption = layout.updateViewPosition(other, image, 0.1f, 0.2f);
    ASSERT_TRUE(imageOption);
    EXPECT_EQ(static_cast<ImageFileOption*>(imageOption.get())->centerX, 0.0f);
    // The lookup needs both parts to match: the view exists, but under the other display.
    EXPECT_EQ(layout.updateViewSize(display, image, 1, 1), nullptr);  // not on this display
    EXPECT_EQ(layout.updateViewSize(other, gif, 1, 1), nullptr);
    layout.updateViewSize(display, gif, 0.3f, 0.4f);
    EXPECT_EQ(gifOption->stickerHeight, 0.4f);

    // Takes no display, only the view's id. Null is answered for the text, the sized view and an
    // unknown id, and the text's rotation stays at 0.
    EXPECT_NE(Image::setViewRotation(layout, gif, 30), nullptr);
    EXPECT_EQ(gifOption->rotation, 30.0f);
    EXPECT_NE(Image::setViewRotation(layout, image, 45), nullptr);
    EXPECT_EQ(static_cast<ImageFileOption*>(imageOption.get())->rotation, 45.0f);
    EXPECT_EQ(Image::setViewRotation(layout, text, 60), nullptr);
    EXPECT_EQ(
        static_cast<ImageBufferOption*>(layout.findActionById(text)->getOption().get())->rotation,
        0.0f);
    EXPECT_EQ(Image::setViewRotation(layout, sized, 60), nullptr);
    EXPECT_EQ(Image::setViewRotation(layout, 999999, 60), nullptr);

    // A view of another display is not removed; removeAllViews empties one display.
    Image::removeView(layout, image, display);
    EXPECT_NE(layout.findActionById(image), nullptr);
    Image::removeView(layout, gif, display);
    EXPECT_EQ(layout.findActionById(gif), nullptr);
    // The text and the sized view are left; the other display still has its image.
    EXPECT_EQ(layout.slots().views.at(display).size(), 2u);
    EXPECT_EQ(layout.slots().views.at(other).size(), 1u);
    Image::removeAllViews(layout, display);
    // The display's entry itself has to go, not just become an empty list.
    EXPECT_EQ(layout.slots().views.count(display), 0u);
    EXPECT_EQ(layout.findActionById(text), nullptr);
}

// With the picture turned by 90 or 270 degrees the flip moves to y (1, -1); at 0 and 180 it is on
// x (-1, 1).
TEST_F(LayoutComponentsTest, MirrorFollowsTheRotationAxis) {
    struct Step {
        uint32_t rotation;
        float x, y;
    };
    // The first step repeats the rotation that was set before the mirror was made, so it checks
    // creation. The other three change the rotation while the mirror already exists.
    const Step steps[] = {{90, 1, -1}, {180, -1, 1}, {0, -1, 1}, {270, 1, -1}};
    layout.SetRotation(90);
    layout.SetMirror(display, true);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.rotation);
        layout.SetRotation(s.rotation);
        // Looked up again in each round, so the test does not depend on the action or its option
        // surviving a rotation.
        auto* mirror =
            static_cast<MirrorOption*>(layout.slots().mirrors.at(display)->getOption().get());
        EXPECT_EQ(mirror->scale, (std::array<float, 3>{s.x, s.y, 1.0f}));
    }
    // The mirror sits right under the placement.
    EXPECT_EQ(Chain().front(), layout.slots().mirrors.at(display));
    layout.SetMirror(display, false);
    EXPECT_EQ(layout.slots().mirrors.count(display), 0u);
    const std::vector<Action*> chain = Chain();
    EXPECT_EQ(chain, std::vector<Action*>{layout.getStreamLayer(display)});
}

// Builds one node of the graph. Each entry of inputs is the itemId of another node, and its place
// in the list is the slot it should be bound to.
std::shared_ptr<MvBlendOption> Item(int32_t id, const char* name, std::vector<int32_t> inputs,
                                    const char* output = "") {
    auto option = std::make_shared<MvBlendOption>();
    option->itemId = id;
    option->itemName = name;
    option->inputIds = std::move(inputs);
    option->outputName = output;
    return option;
}

TEST_F(LayoutComponentsTest, MvGraphBindsEachInputToItsOwnSlot) {
    // Item 1 is the display's stream ("main"); 2 is a picture; 3 blends (2, main) into an output
    // that 4 takes with main again.
    Action* picture = MvEffect::add(layout, Item(2, "picture", {}), display);
    // Slot 0 is item 2 and slot 1 is item 1. Item 1 is added only afterwards, so ids cannot be
    // resolved while adding; link does it later.
    Action* blend = MvEffect::add(layout, Item(3, "blend", {2, 1}, "out"), display);
    MvEffect::add(layout, Item(1, "main", {}), display);
    // The cast is unchecked and holds only while add answers a group for this call. The test needs
    // a group here to put the track inside it.
    ActionGroup* last =
        static_cast<ActionGroup*>(MvEffect::add(layout, Item(4, "final", {1, 3}), display, 0));
    Action* track = layout.createAction();
    auto trackOption = Item(9, "track", {});
    // Changed before the option is set, so the action carries the alpha track tag from the start.
    trackOption->tag = kTagOfAlphaTrack;
    track->setOption(trackOption);
    last->addInnerAction(track);
    Action* target = layout.createAction();
    layout.slots().mvTargets[display] = target;

    ActionGroup* layer = layout.AddStreamLayer(display, 720, 1280);
    // The items, the inner track and the display's target must all be in place by now, because
    // link connects them and answers the last action of the graph.
    Action* end = MvEffect::link(layout, layer, display);
    EXPECT_EQ(end, last);
    EXPECT_EQ(Input(blend, 0), picture);
    EXPECT_EQ(Input(blend, 1), layer);  // "main" in slot 1, not a second slot 0
    // Input stops at the first match, so only the count can reveal an extra binding.
    EXPECT_EQ(blend->getInputs().size(), 2u);
    EXPECT_EQ(Input(last, 0), layer);
    EXPECT_EQ(Input(last, 1), blend);
    // The track is an inner action of the last group, so link has to look inside groups to hand it
    // the display's target.
    EXPECT_EQ(trackOption->targetAction, target);

    // In the scene the graph's end is what the effects take.
    Effect::applyFilter(layout, nullptr, std::make_shared<ShaderFilterOption>(), display);
    // Index 0 is the filter, so index 1 is what the filter takes as its input.
    EXPECT_EQ(Chain()[1], last);

    // An empty graph answers the layer; removeAll deletes every item (inner ones too).
    const uint32_t trackId = track->getId(), lastId = last->getId();
    EXPECT_TRUE(MvEffect::removeAll(layout, display));
    EXPECT_EQ(layout.findActionById(trackId), nullptr);
    EXPECT_EQ(layout.findActionById(lastId), nullptr);
    EXPECT_EQ(MvEffect::link(layout, layer, display), layer);
}

TEST_F(LayoutComponentsTest, RemoveLayoutDeletesEverythingOfTheDisplay) {
    layout.Request();  // the fixture's display and the shared groups
    // Counted after a Request, because that makes the shared groups; without it they would look
    // like leftovers in the final comparison.
    const size_t before = layout.size();
    const int32_t id = layout.CreateLayout(DisplayLayoutParam{});
    auto stream = std::make_shared<VideoStreamOption>();
    layout.UpdateStreamOption(stream, id);
    Beauty::setLevel(layout, 1, id);
    Effect::applyFilter(layout, nullptr, std::make_shared<ShaderFilterOption>(), id);
    // Two effects share one group, so removing the display must delete several inner actions as
    // well as the group around them.
    AnimationEffect::apply(layout, nullptr, std::make_shared<AnimationFilterOption>(42), id);
    AnimationEffect::apply(layout, nullptr, std::make_shared<AnimationFilterOption>(42), id);
    CustomRender::set(
        layout, nullptr, [](int64_t*) {}, nullptr, nullptr, id);
    Image::addGif(layout, nullptr, std::make_shared<GifOption>(), id);
    layout.SetMirror(id, true);
    MvEffect::add(layout, Item(1, "main", {}), id);
    layout.Request();  // makes the stream layer and the placement
    // Makes sure that something was added, or the equality at the end would prove nothing.
    EXPECT_GT(layout.size(), before);
    EXPECT_EQ(layout.RemoveLayout(id), 0);
    // Requested again so that both counts are taken in the same state, right after a build.
    layout.Request();
    EXPECT_EQ(layout.size(), before);
}

}  // namespace
}  // namespace zerivo::nerbo
