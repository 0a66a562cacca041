// The beauty node at 640 x 360 over testsrc2 and smptebars: level 0 is an exact copy; level 100
// equals a double-precision transcription of the smoothing formula (bilinear reads at the same
// offsets); the uniforms follow level and window; the program is swapped only when the level
// crosses zero.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/BeautyNode.h"
#include "renderer/nodes/tests/support/BeautyReference.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/rhi/UniformSet.h"

namespace tolm {
namespace {

using testing::EffectTest;

class BeautyNodeTest : public EffectTest {
  protected:
    // The node keeps its level and program between calls, while the leaf lives for one call only.
    // The input check is EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> Draw(BeautyNode& node, const std::string& png) {
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        EXPECT_TRUE(node.SetInput(leaf.get(), 0));
        std::vector<uint8_t> drawn = DrawToScreen(node);
        // The leaf is destroyed on return, so the node must let go of it first.
        node.ClearInputs();
        return drawn;
    }

    // Goes through the same kind of leaf and the same read-back as Draw, so the two results can be
    // compared byte for byte.
    std::vector<uint8_t> Plain(const std::string& png) {
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        return DrawToScreen(*leaf);
    }
};

// Gives an empty vector when the pass has no uniform set yet or the name is not in it.
std::vector<float> Uniform(const BeautyNode& node, const char* name) {
    const UniformValue* value =
        node.GetPass().GetUniformSet() ? node.GetPass().GetUniformSet()->Find(name) : nullptr;
    if (!value) return {};
    // Only uStep is read as two floats; another vector uniform would need its own count here, or
    // just its first float would be returned.
    const size_t count = std::strcmp(name, "uStep") == 0 ? 2 : 1;
    std::vector<float> out(count);
    std::memcpy(out.data(), value->GetData(), count * sizeof(float));
    return out;
}

TEST_F(BeautyNodeTest, LevelZeroCopiesAndLevelHundredFollowsTheFormula) {
    for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
        SCOPED_TRACE(png);
        const std::vector<uint8_t> input = Plain(png);
        BeautyNode node(1);
        node.SetEngine(&engine());
        // No level has been set yet, so this also pins the starting level to 0. 999 is the score
        // expected of identical pictures.
        EXPECT_EQ(testing::PsnrRgb(Draw(node, png), input), 999.0);

        node.setLevel(100);
        const std::vector<uint8_t> drawn = Draw(node, png);
        EXPECT_TRUE(testing::RgbPsnrAtLeast("beauty_100", drawn,
                                            testing::BeautyReference(input, kWidth, kHeight, 100),
                                            kWidth, kHeight, 40.0));
        // The smoothing changes the picture, so the bound says something.
        EXPECT_LT(testing::PsnrRgb(drawn, input), 40.0);
    }
}

TEST_F(BeautyNodeTest, UniformsFollowLevelAndWindow) {
    BeautyNode node(1);
    node.SetEngine(&engine());
    node.setLevel(50);
    // The window size must be in place before the draw, which is when the uniforms are filled in.
    engine().SetWindowSize(720, 1280);
    Draw(node, pictures_.colourA);
    engine().SetWindowSize(kWidth, kHeight);
    EXPECT_EQ(Uniform(node, "uStrength"), std::vector<float>{0.5f});
    const std::vector<float> step = Uniform(node, "uStep");
    ASSERT_EQ(step.size(), 2u);
    // Both steps are the same distance in pixels: 1280/700, about 1.83, divided by the width 720
    // here and by the height 1280 below, which leaves 1/700.
    EXPECT_FLOAT_EQ(step[0], 1280.0f / 700.0f / 720.0f);
    EXPECT_FLOAT_EQ(step[1], 1.0f / 700.0f);
}

TEST_F(BeautyNodeTest, ProgramSwapsOnlyAcrossZero) {
    BeautyNode node(1);
    node.SetEngine(&engine());
    node.setLevel(30);
    Draw(node, pictures_.colourA);
    EXPECT_TRUE(node.IsEnabled());
    // Counted after the first draw, so the builds needed to reach a non-zero level are already
    // included.
    const int builds = node.GetProgramBuilds();
    node.setLevel(60);
    Draw(node, pictures_.colourA);
    EXPECT_EQ(node.GetProgramBuilds(), builds);
    node.setLevel(0);
    EXPECT_FALSE(node.IsEnabled());
    // A node that is not enabled still draws: it copies its input.
    EXPECT_EQ(testing::PsnrRgb(Draw(node, pictures_.colourA), Plain(pictures_.colourA)), 999.0);
    EXPECT_EQ(node.GetProgramBuilds(), builds + 1);
}

TEST_F(BeautyNodeTest, LevelsOutsideTheRangeAreClamped) {
    BeautyNode node(1);
    // Has to exist before the first setLevel, or that call's message is missed.
    testing::LogCapture log;
    node.setLevel(250);
    EXPECT_EQ(node.GetLevel(), 100);
    node.setLevel(-5);
    EXPECT_EQ(node.GetLevel(), 0);
    EXPECT_FALSE(node.IsEnabled());
    // One message for 250 and one for -5.
    EXPECT_EQ(log.CountContaining("out of 0..100"), 2u);
}

}  // namespace
}  // namespace tolm
