// The chain group: three filters chained in mode 0 equal the same ffmpeg filter chain, with one
// target per feeding node; mode 1 runs the last active member alone; no active member shows the
// input; targets follow the window size and go with their members.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/ChainNodeGroup.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/nodes/tests/support/TransitionTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::ExpressionFilter;
using testing::NodeTest;
using testing::ProbeNode;

using testing::kFrameHeight;
using testing::kFrameWidth;
// Time values in these tests are microseconds, so this is one second.
constexpr int64_t kPts = 1'000'000;

// Each test draws the group through DrawToScreen and then looks at which members ran, which
// targets exist and what the screen shows. The group gets raw pointers to the input and filters,
// so the fixture owns them and has to keep them alive as long as the group.
class ChainGroupTest : public testing::EffectTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        leaf_ = std::make_unique<testing::TextureLeaf>(
            10, testing::TextureFromFile(device(), pictures_.colourA));
        leaf_->SetEngine(&engine());
        // Doubled and clamped, negated, mirrored: no two of them commute.
        filters_.push_back(std::make_unique<ExpressionFilter>(21, "min(c.rgb * 2.0, 1.0)"));
        // Doubling has to come before this step: a channel at 0.25 doubles to 0.5 and negates to
        // 0.5, while negating first gives 0.75, which doubling clamps to 1.0.
        filters_.push_back(std::make_unique<ExpressionFilter>(22, "1.0 - c.rgb"));
        // The third argument is the coordinate the filter samples at, so a pixel at t.x = 0.25
        // takes its colour from 0.75.
        filters_.push_back(std::make_unique<ExpressionFilter>(23, "c.rgb", "vec2(1.0 - t.x, t.y)"));
        for (auto& filter : filters_) filter->SetEngine(&engine());
        group_ = std::make_unique<ChainNodeGroup>(1);
        group_->SetEngine(&engine());
        ASSERT_TRUE(group_->SetInput(leaf_.get(), 0));
        // The order of these calls is the order of the chain: filters_[0] reads the input and
        // filters_[2] gives the final picture.
        for (auto& filter : filters_) ASSERT_TRUE(group_->addNode(filter.get()));
    }
    // The members would otherwise outlive this method, as the fixture's destructor runs after it.
    // They are released here, the group before the nodes it points to, while the base fixture is
    // still set up.
    void TearDown() override {
        group_.reset();
        filters_.clear();
        leaf_.reset();
        NodeTest::TearDown();
    }

    ::testing::AssertionResult Reference(const std::string& name, const std::string& chain,
                                         std::vector<uint8_t>* rgba) {
        // The chain text is glued straight onto the format filter, so it must be empty or start
        // with a comma. The planar RGB format makes lutrgb and negate work on the same RGB values
        // as the shader expressions.
        return testing::FfmpegGraphToRgba(folder_->path(), name, {pictures_.colourA},
                                          "[0:v]setsar=1,format=gbrp" + chain + "[out]",
                                          kFrameWidth, kFrameHeight, rgba);
    }

    std::unique_ptr<testing::TextureLeaf> leaf_;
    std::vector<std::unique_ptr<ExpressionFilter>> filters_;
    std::unique_ptr<ChainNodeGroup> group_;
};

TEST_F(ChainGroupTest, ModeZeroChainsEveryActiveMemberLikeTheFilterChain) {
    std::vector<uint8_t> reference;
    ASSERT_TRUE(Reference("chain3",
                          ",lutrgb=r='min(val*2,255)':g='min(val*2,255)':b='min(val*2,255)'"
                          ",negate,hflip",
                          &reference));
    // A leftover child on the middle member, there to show that chaining clears it.
    ProbeNode stray(30);
    ASSERT_TRUE(filters_[1]->AddChild(&stray));
    // Needed because a new group starts in mode 1.
    group_->SetMode(0);
    // The second frame shows that running again neither draws a member twice nor piles up inputs
    // and targets. The draw counters are never reset, so after each pass they equal the frame
    // number.
    for (int frame = 1; frame <= 2; ++frame) {
        SCOPED_TRACE(frame);
        const std::vector<uint8_t> drawn = DrawToScreen(*group_, kPts);
        EXPECT_TRUE(testing::RgbPsnrAtLeast("chain_mode0", drawn, reference, kFrameWidth,
                                            kFrameHeight, 40.0));
        // Each member and the input drawn once a frame.
        for (auto& filter : filters_) EXPECT_EQ(filter->drawCalls, frame);
        EXPECT_EQ(leaf_->drawCalls, frame);
    }
    ASSERT_EQ(group_->GetRunning().size(), 3u);
    // Members lose their children; each feed has its target, bound at slot 0 of the next member.
    EXPECT_TRUE(filters_[1]->GetChildren().empty());
    // The input, the first and the second filter each feed another node and so need a texture to
    // draw into. The last filter feeds none and has no target.
    EXPECT_EQ(group_->GetTargetCount(), 3u);
    // Lined up with filters_: feeds[i] is the node whose picture filters_[i] reads.
    const QVNNode* feeds[] = {leaf_.get(), filters_[0].get(), filters_[1].get()};
    for (size_t i = 0; i < 3; ++i) {
        Ref<RenderTarget> target = group_->GetTargetOf(feeds[i]);
        ASSERT_TRUE(target);
        EXPECT_TRUE(filters_[i]->HasInput(feeds[i], target.get(), 0));
        EXPECT_EQ(filters_[i]->GetInputs().size(), 1u);
    }
    EXPECT_FALSE(group_->GetTargetOf(filters_[2].get()));

    // A member that goes away takes its target along; emptying the members empties the map.
    filters_[0]->Unlink();
    // The targets of the input and of filters_[1] remain, without another update in between.
    EXPECT_EQ(group_->GetTargetCount(), 2u);
    group_->ClearNodes();
    EXPECT_EQ(group_->GetTargetCount(), 0u);
    EXPECT_TRUE(filters_[1]->GetInputs().empty());
}

TEST_F(ChainGroupTest, OtherModesRunTheLastActiveMemberOnTheInput) {
    std::vector<uint8_t> negated;
    ASSERT_TRUE(Reference("negate", ",negate", &negated));
    // The range ends at 0 + kPts and its end is excluded, so at kPts this filter is already
    // inactive and filters_[1] becomes the last active one.
    filters_[2]->SetTimeRange(0, kPts);  // over before kPts
    EXPECT_EQ(group_->GetMode(), 1);
    const std::vector<uint8_t> drawn = DrawToScreen(*group_, kPts);
    ASSERT_EQ(group_->GetRunning().size(), 1u);
    EXPECT_EQ(group_->GetRunning()[0], filters_[1].get());
    // This member is active too but must be skipped; had it run first, the negation would have
    // worked on doubled colours.
    EXPECT_EQ(filters_[0]->drawCalls, 0);
    EXPECT_TRUE(filters_[1]->HasInput(leaf_.get(), group_->GetTargetOf(leaf_.get()).get(), 0));
    EXPECT_TRUE(
        testing::RgbPsnrAtLeast("chain_mode1", drawn, negated, kFrameWidth, kFrameHeight, 40.0));
}

TEST_F(ChainGroupTest, NoActiveMemberShowsTheInput) {
    std::vector<uint8_t> plain;
    ASSERT_TRUE(Reference("plain", "", &plain));
    // The ranges cover 5 s up to 6 s, well after the frame drawn at 1 s.
    for (auto& filter : filters_) filter->SetTimeRange(5 * kPts, kPts);
    group_->SetMode(0);
    const std::vector<uint8_t> drawn = DrawToScreen(*group_, kPts);
    EXPECT_TRUE(group_->GetRunning().empty());
    // No member samples the input, so no texture is kept for it.
    EXPECT_EQ(group_->GetTargetCount(), 0u);
    EXPECT_TRUE(
        testing::RgbPsnrAtLeast("chain_none", drawn, plain, kFrameWidth, kFrameHeight, 45.0));
}

TEST_F(ChainGroupTest, TargetsFollowTheWindowSize) {
    group_->SetMode(0);
    // Creates the targets at the normal frame size, so that the new size has to replace existing
    // ones.
    DrawToScreen(*group_, kPts);
    engine().SetWindowSize(320, 180);
    // Updating alone must bring the targets to the new size, with no draw needed.
    group_->Update(kPts);
    // The casts give the braced list one element type; the leaf and filter pointers differ, and
    // the loop could not deduce a type from them.
    for (const QVNNode* feed :
         {static_cast<const QVNNode*>(leaf_.get()), static_cast<const QVNNode*>(filters_[0].get()),
          static_cast<const QVNNode*>(filters_[1].get())}) {
        Ref<RenderTarget> target = group_->GetTargetOf(feed);
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->GetTexture());
        EXPECT_EQ(target->GetTexture()->GetSize().width, 320u);
        EXPECT_EQ(target->GetTexture()->GetSize().height, 180u);
    }
    engine().SetWindowSize(kFrameWidth, kFrameHeight);
}

}  // namespace
}  // namespace tolm
