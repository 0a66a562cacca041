// The pure-colour border node at 640 x 360 over a solid input: option rules (cuts, node size
// fallback), the drawn line (widened to 3 pixels), the rounded mask, the alpha flag, a
// rectangle narrower than the node, and an input shown in place under the rectangle or fitted
// into it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/PureColorBorderNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/PureColorBorderOption.h"

namespace tolm {
namespace {

using zerivo::nerbo::PureColorBorderOption;

using testing::kFrameHeight;
using testing::kFrameWidth;

// Line width and radius are fractions of the frame width, so callers divide pixels by kFrameWidth:
// 20 pixels are 20/640 = 0.03125.
PureColorBorderOption MakeOption(float lineWidth, float radius, uint8_t alphaFlag) {
    PureColorBorderOption option;
    option.width = kFrameWidth;
    option.height = kFrameHeight;
    option.lineWidth = lineWidth;
    option.cornerRadius = radius;
    // The bytes from the top are alpha, red, green and blue; the in-place test's 0xff0000ff is
    // blue.
    option.color = 0xff00ff00u;  // opaque green
    option.alphaFlag = alphaFlag;
    // Centre x, centre y, width and height as fractions of the node, with y counted from the top;
    // this one covers the whole node.
    option.rect = {0.5f, 0.5f, 1.0f, 1.0f};
    return option;
}

// Needs no engine or window: SetBorder applies the rules at once and the getters show the results.
TEST(BorderNodeOption, CutsAndNodeSize) {
    struct Case {
        const char* name;
        float lineWidth;
        float radius;
        std::array<float, 4> rect;
        std::array<float, 2> nodeSize;
        float wantLine;
        float wantRadius;
        uint32_t wantWidth;
        uint32_t wantHeight;
    };
    // Line and radius are both limited to half the smaller side, compared as fractions and not as
    // pixels: 0.4 x 1.0 allows 0.2, so 0.5 becomes 0.2 while the radius 0.1 stays; 1.0 x 0.6
    // allows 0.3, so 0.9 becomes 0.3. The node size is used only if both parts are non-zero, and
    // 100.7 x 50.2 becomes 100 x 50; otherwise the option's 640 x 360 applies.
    const Case cases[] = {
        {"line cut to half the smaller side",
         0.5f,
         0.1f,
         {0.5f, 0.5f, 0.4f, 1.0f},
         {0, 0},
         0.2f,
         0.1f,
         640,
         360},
        {"radius cut too", 0.01f, 0.9f, {0.5f, 0.5f, 1.0f, 0.6f}, {0, 0}, 0.01f, 0.3f, 640, 360},
        {"node size truncated", 0.0f, 0.0f, {0.5f, 0.5f, 1, 1}, {100.7f, 50.2f}, 0, 0, 100, 50},
        {"one zero part falls back",
         0.0f,
         0.0f,
         {0.5f, 0.5f, 1, 1},
         {100.0f, 0.0f},
         0,
         0,
         640,
         360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PureColorBorderOption option = MakeOption(c.lineWidth, c.radius, 0);
        // The rectangle has to be replaced before SetBorder, since the limits are taken from its
        // sides.
        option.rect = c.rect;
        option.nodeSize = c.nodeSize;
        PureColorBorderNode node(1);
        node.SetBorder(option);
        EXPECT_FLOAT_EQ(node.GetLineWidth(), c.wantLine);
        EXPECT_FLOAT_EQ(node.GetCornerRadius(), c.wantRadius);
        EXPECT_EQ(node.GetNodeWidth(), c.wantWidth);
        EXPECT_EQ(node.GetNodeHeight(), c.wantHeight);
    }
}

class BorderNodeTest : public testing::NodeTest {};

TEST_F(BorderNodeTest, DrawnBorderMaskAndAlpha) {
    struct Probe {
        uint32_t x;
        uint32_t y;  // from the bottom
        std::array<int, 4> rgba;
    };
    struct Case {
        const char* name;
        PureColorBorderOption option;
        std::array<float, 4> input;
        std::vector<Probe> probes;
    };
    const std::array<int, 4> red = {255, 0, 0, 255};
    const std::array<int, 4> green = {0, 255, 0, 255};
    const std::array<int, 4> clear = {0, 0, 0, 0};
    PureColorBorderOption half = MakeOption(0.0f, 0.0f, 0);
    // Centred at a quarter of the width and half as wide as the node, so it covers columns 0 to
    // 319; the probe at 500 must find nothing drawn.
    half.rect = {0.25f, 0.5f, 0.5f, 1.0f};
    // With a radius of 20 pixels the corner's arc is centred at (20, 20). Pixel (0, 0) lies about
    // 27.6 from there, outside the arc, so it is clear. With the alpha flag, red at alpha 0.5
    // comes back as 128 in both red and alpha; without it the same input gives full, opaque red.
    const Case cases[] = {
        // 1.5 pixels are drawn 3 wide: columns 0 to 2 are border, from column 6 the input.
        {"thin line widened",
         MakeOption(1.5f / kFrameWidth, 0.0f, 0),
         {1, 0, 0, 1},
         {{0, 180, green}, {2, 180, green}, {6, 180, red}, {320, 180, red}, {320, 1, green}}},
        {"line 0 leaves the square mask",
         MakeOption(0.0f, 0.0f, 0),
         {1, 0, 0, 1},
         {{0, 0, red}, {0, 180, red}, {639, 359, red}}},
        // The outer edge fades over its last 2 pixels: row 2 is fully inside.
        {"rounded corners",
         MakeOption(0.0f, 20.0f / kFrameWidth, 0),
         {1, 0, 0, 1},
         {{0, 0, clear}, {639, 359, clear}, {320, 2, red}, {320, 180, red}}},
        {"alpha flag takes the input's alpha",
         MakeOption(0.0f, 0.0f, 1),
         {1, 0, 0, 0.5f},
         {{320, 180, {128, 0, 0, 128}}}},
        {"no alpha flag stays opaque",
         MakeOption(0.0f, 0.0f, 0),
         {1, 0, 0, 0.5f},
         {{320, 180, red}}},
        {"rectangle of the left half", half, {1, 0, 0, 1}, {{100, 180, red}, {500, 180, clear}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the node, so the node is destroyed first if an ASSERT leaves the loop
        // early.
        testing::ProbeNode input(2);
        input.SetEngine(&engine());
        input.SetColor(c.input[0], c.input[1], c.input[2], c.input[3]);
        PureColorBorderNode node(1);
        node.SetEngine(&engine());
        node.SetBorder(c.option);
        ASSERT_TRUE(node.SetInput(&input, 0));
        const std::vector<uint8_t> drawn = DrawToScreen(node);
        for (const Probe& p : c.probes) {
            const std::vector<uint8_t> px = testing::PixelAt(drawn, kFrameWidth, p.x, p.y);
            ASSERT_EQ(px.size(), 4u);
            for (int i = 0; i < 4; ++i) {
                // Without the pixel and channel in the message, a failure would name only the
                // case.
                EXPECT_NEAR(px[i], p.rgba[i], 2)
                    << "pixel " << p.x << "," << p.y << " channel " << i;
            }
        }
        node.RemoveAllInputs();
    }
}

// An input that is not uniform (red, a green square at pixels 400..560 x 225..315 from the
// bottom) under a rectangle over the top right quarter: in place the square stays where it lies;
// fitted, the whole input shrinks into the rectangle and the square moves with it.
TEST_F(BorderNodeTest, InPlaceInputIsShownWhereItLies) {
    struct Probe {
        uint32_t x;
        uint32_t y;  // from the bottom
        std::array<int, 4> rgba;
    };
    const std::array<int, 4> red = {255, 0, 0, 255};
    const std::array<int, 4> green = {0, 255, 0, 255};
    const std::array<int, 4> blue = {0, 0, 255, 255};
    const std::array<int, 4> clear = {0, 0, 0, 0};
    struct Case {
        const char* name;
        uint8_t inPlace;
        std::vector<Probe> probes;
    };
    // The rectangle covers columns 320 to 639 and rows 180 to 359, and its 3-pixel border takes
    // columns 320 to 322 on the left. Fitted, input pixel (x, y) lands at (320 + x/2, 180 + y/2),
    // so the square moves to columns 520 to 600 and rows 292.5 to 337.5. Probes (480, 270) and
    // (580, 320) therefore swap colours between the two cases.
    const Case cases[] = {
        {"in place",
         1,
         {{480, 270, green},
          {401, 226, green},
          {580, 320, red},
          {330, 190, red},
          {321, 270, blue},
          {639, 270, blue},
          {480, 181, blue},
          {100, 100, clear},
          {480, 100, clear}}},
        {"fitted", 0, {{480, 270, red}, {580, 320, green}, {321, 270, blue}, {100, 100, clear}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ProbeNode input(2);
        input.SetEngine(&engine());
        input.SetColor(1, 0, 0, 1);
        testing::ProbeNode square(3);
        square.SetEngine(&engine());
        square.SetColor(0, 1, 0, 1);
        // Positions run from -1 to 1 with y upwards: 0.5 puts the centre at 0.75 of each side,
        // pixel (480, 270), and a scale of 0.25 makes the square 160 x 90.
        square.SetPosition(0.5f, 0.5f, 0.0f);
        square.SetScale(0.25f, 0.25f, 1.0f);
        // As a child of the input, the square is drawn as part of the input's picture and not as a
        // second input.
        ASSERT_TRUE(input.AddChild(&square));
        // Exactly 3 pixels, the least width that is drawn, so no widening shifts the inner edge.
        PureColorBorderOption option = MakeOption(3.0f / kFrameWidth, 0.0f, 0);
        option.color = 0xff0000ffu;
        // A centre y of 0.25 from the top means the upper half, which is rows 180 and up in the
        // probes' bottom-first count.
        option.rect = {0.75f, 0.25f, 0.5f, 0.5f};
        option.inputInPlace = c.inPlace;
        PureColorBorderNode node(1);
        node.SetEngine(&engine());
        node.SetBorder(option);
        EXPECT_EQ(node.GetInputInPlace(), c.inPlace != 0);
        ASSERT_TRUE(node.SetInput(&input, 0));
        const std::vector<uint8_t> drawn = DrawToScreen(node);
        for (const Probe& p : c.probes) {
            const std::vector<uint8_t> px = testing::PixelAt(drawn, kFrameWidth, p.x, p.y);
            ASSERT_EQ(px.size(), 4u);
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(px[i], p.rgba[i], 2)
                    << "pixel " << p.x << "," << p.y << " channel " << i;
            }
        }
        node.RemoveAllInputs();
    }
}

TEST_F(BorderNodeTest, NoInputDrawsNothing) {
    PureColorBorderNode node(1);
    node.SetEngine(&engine());
    // A line of 0.01 x 640 = 6.4 pixels would leave green pixels if the border were drawn without
    // an input.
    node.SetBorder(MakeOption(0.01f, 0.0f, 0));
    const std::vector<uint8_t> drawn = DrawToScreen(node);
    size_t lit = 0;
    // Counts bytes of every channel, so a black but opaque pixel is caught through its alpha.
    for (uint8_t v : drawn) lit += v != 0;
    EXPECT_EQ(lit, 0u);
    // The flag tells a skipped draw from one that drew only transparent pixels, which the byte
    // count cannot do.
    EXPECT_FALSE(node.HasFlags(kNodeFlagDrawn));
}

}  // namespace
}  // namespace tolm
