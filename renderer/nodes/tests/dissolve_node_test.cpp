// The dissolve node: after a reset the first frame is a copy of the input, later frames follow the
// picture by 5 % (red), 20 % (green) and 50 % (blue) a frame; leaving the time range starts the
// trail afresh; without an input nothing is drawn.

#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/DissolveNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::ProbeNode;

class DissolveNodeTest : public NodeTest {
  protected:
    // The centre pixel after a frame at `pts` with the input `grey` (0..1).
    std::vector<uint8_t> Frame(DissolveNode& node, ProbeNode& input, float grey, int64_t pts) {
        input.SetColor(grey, grey, grey, 1.0f);
        return testing::PixelAt(DrawToScreen(node, pts), width(), width() / 2, height() / 2);
    }
};

::testing::AssertionResult Near(const std::vector<uint8_t>& pixel, double r, double g, double b) {
    const double expected[3] = {r * 255.0, g * 255.0, b * 255.0};
    for (int k = 0; k < 3; ++k) {
        if (std::abs(double(pixel[k]) - expected[k]) > 1.0) {
            return ::testing::AssertionFailure()
                   << "channel " << k << " is " << int(pixel[k]) << ", expected " << expected[k];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DissolveNodeTest, TrailFollowsThePictureChannelByChannel) {
    ProbeNode input(1);
    input.SetEngine(&engine());
    DissolveNode node(2);
    node.SetEngine(&engine());
    node.SetTimeRange(1'000'000, 1'000'000);
    ASSERT_TRUE(node.SetInput(&input, 0));

    EXPECT_TRUE(Near(Frame(node, input, 0.0f, 1'000'000), 0, 0, 0));
    EXPECT_TRUE(Near(Frame(node, input, 1.0f, 1'040'000), 0.05, 0.2, 0.5));
    EXPECT_TRUE(Near(Frame(node, input, 1.0f, 1'080'000), 0.0975, 0.36, 0.75));

    // Leaving the range (at its end) resets: the next frame is a plain copy again.
    node.Update(2'000'000);
    EXPECT_TRUE(node.GetResetFlag());
    EXPECT_TRUE(Near(Frame(node, input, 0.0f, 1'100'000), 0, 0, 0));
    EXPECT_FALSE(node.GetResetFlag());
    EXPECT_TRUE(Near(Frame(node, input, 1.0f, 1'140'000), 0.05, 0.2, 0.5));
    // Before the start resets too.
    node.Update(999'999);
    EXPECT_TRUE(node.GetResetFlag());
}

TEST_F(DissolveNodeTest, WithoutInputDrawsNothing) {
    DissolveNode node(2);
    node.SetEngine(&engine());
    const std::vector<uint8_t> drawn = DrawToScreen(node, 0);
    EXPECT_EQ(testing::PixelAt(drawn, width(), 3, 3), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(node.OnDraw(Mat4()));
}

}  // namespace
}  // namespace tolm
