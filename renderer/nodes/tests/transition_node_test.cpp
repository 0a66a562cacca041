// The package transition node and the transition group: progress and elapsed time by pts, the
// fade tree against ffmpeg's xfade, what two few inputs draw, and which member a group runs.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/TransitionNode.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/nodes/tests/support/TransitionTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::ProbeNode;

using testing::kFrameHeight;
using testing::kFrameWidth;

// Pictures come from files for the comparison with ffmpeg. The test that only checks numbers uses
// a bare node, with neither sources nor engine.
class TransitionNodeTest : public testing::EffectTest {
  protected:
    std::unique_ptr<testing::TextureLeaf> Leaf(uint32_t id, const std::string& path) {
        Ref<GLTexture2D> texture = testing::TextureFromFile(device(), path);
        EXPECT_TRUE(texture);
        auto leaf = std::make_unique<testing::TextureLeaf>(id, texture);
        leaf->SetEngine(&engine());
        return leaf;
    }
};

// Progress is (pts - start) / duration and elapsed time is pts - start in milliseconds: 125'000 of
// 500'000 µs gives 0.25 and 125 ms.
TEST_F(TransitionNodeTest, ProgressAndElapsedFollowTheTimeRange) {
    struct Case {
        int64_t start, duration, pts;
        float progress, elapsedMs;
        bool active;
    };
    const Case cases[] = {
        {2'000'000, 500'000, 2'125'000, 0.25f, 125.0f, true},
        {2'000'000, 500'000, 2'000'000, 0.0f, 0.0f, true},
        {2'000'000, 500'000, 2'500'000, 1.0f, 500.0f, false},
        // Not clamped before or after the range; the elapsed time is.
        {2'000'000, 500'000, 3'000'000, 2.0f, 500.0f, false},
        {2'000'000, 500'000, 1'500'000, -1.0f, 0.0f, false},
        // A transition without length: never active, progress 0.
        {2'000'000, 0, 2'000'000, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.duration) + " at " +
                     std::to_string(c.pts));
        // OnUpdate is called directly on a node without an engine, as working out the times needs
        // no drawing.
        TransitionNode node(1);
        node.SetTimeRange(c.start, c.duration);
        node.OnUpdate(c.pts);
        EXPECT_FLOAT_EQ(node.GetProgress(), c.progress);
        // Kept between 0 and the length: at 3'000'000 the progress reaches 2 but the elapsed time
        // stays at 500 ms, and before the start it stays at 0.
        EXPECT_FLOAT_EQ(node.GetElapsedMs(), c.elapsedMs);
        EXPECT_EQ(node.IsActiveAt(c.pts), c.active);
        // The time-range flag does not count.
        node.RemoveFlags(kNodeFlagTimeRange);
        // Asked again without the flag, so a node outside its range or without length must not
        // become active just because the flag is gone.
        EXPECT_EQ(node.IsActiveAt(c.pts), c.active);
    }
}

TEST_F(TransitionNodeTest, FadeTreeAtAQuarterEqualsXfade) {
    std::vector<uint8_t> reference;
    // One reference serves both passes, because the binding order must not change the picture.
    ASSERT_TRUE(testing::XfadeQuarter(folder_->path(), "fade", pictures_.colourA, pictures_.colourB,
                                      kFrameWidth, kFrameHeight, &reference));
    // Bound newest-first and in the other slot order: input index follows the slot.
    for (bool outgoingFirst : {true, false}) {
        SCOPED_TRACE(outgoingFirst ? "outgoing bound first" : "incoming bound first");
        auto outgoing = Leaf(10, pictures_.colourA);
        auto incoming = Leaf(11, pictures_.colourB);
        TransitionNode node(1);
        node.SetEngine(&engine());
        // Set before the draw, as the node has no picture of its own without a tree.
        node.SetRenderTree(testing::MakeFadeTree(engine()));
        node.SetTimeRange(2'000'000, 1'000'000);
        if (outgoingFirst) {
            ASSERT_TRUE(node.SetInput(outgoing.get(), 0));
            ASSERT_TRUE(node.SetInput(incoming.get(), 1));
        } else {
            // If the inputs followed the order of binding, this pass would fade from the incoming
            // picture to the outgoing one and miss the reference.
            ASSERT_TRUE(node.SetInput(incoming.get(), 1));
            ASSERT_TRUE(node.SetInput(outgoing.get(), 0));
        }
        // 2.25 s is a quarter into the range from 2 s to 3 s.
        const std::vector<uint8_t> drawn = DrawToScreen(node, 2'250'000);
        EXPECT_FLOAT_EQ(node.GetProgress(), 0.25f);
        EXPECT_TRUE(node.HasFlags(kNodeFlagDrawn));
        EXPECT_TRUE(testing::RgbPsnrAtLeast("transition_fade", drawn, reference, kFrameWidth,
                                            kFrameHeight, 45.0));
    }
}

// Takes away one requirement at a time, first the tree and then the second input, and checks both
// the drawn flag and a pixel that must stay transparent black.
TEST_F(TransitionNodeTest, FewerThanTwoInputsOrNoPackageDrawNothing) {
    auto outgoing = Leaf(10, pictures_.colourA);
    auto incoming = Leaf(11, pictures_.colourB);
    TransitionNode node(1);
    node.SetEngine(&engine());
    node.SetTimeRange(0, 1'000'000);
    ASSERT_TRUE(node.SetInput(outgoing.get(), 0));
    ASSERT_TRUE(node.SetInput(incoming.get(), 1));
    // Two inputs but no tree yet.
    std::vector<uint8_t> drawn = DrawToScreen(node, 500'000);
    EXPECT_FALSE(node.HasFlags(kNodeFlagDrawn));
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 10, 10), (std::vector<uint8_t>{0, 0, 0, 0}));

    node.SetRenderTree(testing::MakeFadeTree(engine()));
    // Drops both inputs so that only the outgoing one is bound again. The tree is now present,
    // which leaves the missing picture as the sole reason not to draw.
    node.ClearInputs();
    ASSERT_TRUE(node.SetInput(outgoing.get(), 0));
    for (int frame = 0; frame < 2; ++frame) {
        drawn = DrawToScreen(node, 500'000);
        EXPECT_FALSE(node.HasFlags(kNodeFlagDrawn));
        EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 10, 10), (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    // Recovers once the second picture is bound.
    ASSERT_TRUE(node.SetInput(incoming.get(), 1));
    // Binding the slot is enough; the tree set earlier is still in use.
    DrawToScreen(node, 500'000);
    EXPECT_TRUE(node.HasFlags(kNodeFlagDrawn));
}

// Solid colours are enough here, so the plain node fixture is used without picture files.
class TransitionGroupTest : public NodeTest {};

// The clip covers 0 to 3 s and the transition 2.5 to 3 s, so both are active in the last half
// second and the group has to choose. The transition's two sources are not members of the group.
TEST_F(TransitionGroupTest, PrefersAnActiveTransitionAndKeepsItsChoice) {
    ProbeNode clip(2);
    clip.SetEngine(&engine());
    clip.SetColor(1, 0, 0, 1);
    clip.SetTimeRange(0, 3'000'000);
    ProbeNode from(10), to(11);
    for (ProbeNode* probe : {&from, &to}) probe->SetEngine(&engine());
    from.SetColor(0, 0, 1, 1);
    to.SetColor(0, 1, 0, 1);
    TransitionNode transition(3);
    transition.SetEngine(&engine());
    transition.SetRenderTree(testing::MakeFadeTree(engine()));
    transition.SetTimeRange(2'500'000, 500'000);
    ASSERT_TRUE(transition.SetInput(&from, 0));
    ASSERT_TRUE(transition.SetInput(&to, 1));

    // Declared after its members and so destroyed before them.
    TransitionNodeGroup group(1);
    group.SetEngine(&engine());
    EXPECT_EQ(group.GetName(), "TransitionNodeGroup");
    // Nothing chosen yet: nothing drawn.
    std::vector<uint8_t> drawn = DrawToScreen(group, 0);
    EXPECT_EQ(group.GetCurrentNode(), nullptr);
    EXPECT_FALSE(group.HasFlags(kNodeFlagDrawn));

    // The clip goes in first, so a group that simply ran the first active member would fail at 2.6
    // s.
    ASSERT_TRUE(group.addNode(&clip));
    ASSERT_TRUE(group.addNode(&transition));

    struct Step {
        // The steps run in order on one group, since the result at 3.2 s depends on the choice
        // made at 2.6 s. The last step goes back in time to show that a kept choice gives way once
        // another member is active.
        int64_t pts;
        QVNNode* runs;
        std::vector<uint8_t> pixel;
    };
    // At 2.6 s the transition is a fifth in: 0.2 of green over blue.
    const Step steps[] = {
        {2'400'000, &clip, {255, 0, 0, 255}},
        {2'600'000, &transition, {0, 51, 204, 255}},
        // Past both ranges: the last choice stays.
        {3'200'000, &transition, {0, 255, 0, 255}},
        {1'000'000, &clip, {255, 0, 0, 255}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pts);
        // The counter runs over the whole test, so only its growth within this step counts.
        const int clipUpdates = clip.updateCalls;
        drawn = DrawToScreen(group, step.pts);
        EXPECT_EQ(group.GetCurrentNode(), step.runs);
        // Only the chosen member is updated; the clip must stay untouched while the transition
        // runs.
        EXPECT_EQ(clip.updateCalls - clipUpdates, step.runs == &clip ? 1 : 0);
        const std::vector<uint8_t> pixel = testing::PixelAt(drawn, kFrameWidth, 320, 180);
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(pixel[ch], step.pixel[ch], 1) << ch;
    }

    // A member leaving the group takes the choice with it.
    transition.Unlink();
    // The last step had chosen the clip, so removing the other member leaves that choice alone.
    // Removing the clip itself then resets it to null at once, with no update in between.
    EXPECT_EQ(group.GetCurrentNode(), &clip);
    clip.Unlink();
    EXPECT_EQ(group.GetCurrentNode(), nullptr);
    EXPECT_TRUE(group.GetNodes().empty());
}

}  // namespace
}  // namespace tolm
