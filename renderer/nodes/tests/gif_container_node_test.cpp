// The GIF container at 640 x 360: its GIF fills the node and its children sit in the node's unit
// square; a custom-shader action (kind 5, alone or inside a set) makes it compose GIF and children
// in a window-sized target first and shade that picture as a whole, and the target goes when the
// action does.

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/ColorFillNode.h"
#include "renderer/nodes/GifContainerNode.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/KeyframeActionSet.h"
#include "renderer/nodes/PlainTextureShaders.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::kFrameHeight;
using testing::kFrameWidth;
using testing::kSecondUs;

// Colour channels rotated (r, g, b) -> (g, b, r): red shows blue, yellow shows magenta.
const char* const kRotateFragment =
    "precision mediump float;\n"
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float uAlpha;\n"
    "void main()\n"
    "{\n"
    "    vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
    "    gl_FragColor = vec4(c.g, c.b, c.r, c.a) * uAlpha;\n"
    "}\n";

std::shared_ptr<KeyframeAction> RotateColours(uint32_t id) {
    auto action = std::make_shared<CustomKeyframeAction>();
    action->setShaders(plain_texture::VertexWithoutFlip(), kRotateFragment);
    action->setStartTime(0);
    action->setDuration(kSecondUs);
    action->setId(id);
    return action;
}

// Colours within 3 levels (the PNG frame comes through ffmpeg's colour conversion).
::testing::AssertionResult Close(const std::array<int, 3>& actual, const std::array<int, 3>& want) {
    for (size_t i = 0; i < 3; ++i) {
        if (std::abs(actual[i] - want[i]) > 3) {
            return ::testing::AssertionFailure()
                   << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ") is not ("
                   << want[0] << ", " << want[1] << ", " << want[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

class GifContainerNodeTest : public testing::NodeTest {
  protected:
    GifContainerNodeTest() : NodeTest(kFrameWidth, kFrameHeight) {}

    void SetUp() override {
        NodeTest::SetUp();
        ASSERT_FALSE(dir_.path().empty());
        frame_ = dir_.File("red.png");
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=red:s=32x32 -frames:v 1 " +
                                    testkit::ShellQuote(frame_)));
    }

    // A container over the middle of the target (320 x 180 from (160, 90)) showing the red frame,
    // with a yellow child over the top-left quarter of its unit square.
    void Prepare(GifContainerNode& node, ColorFillNode& child) {
        node.SetEngine(&engine());
        GifDescription description;
        description.framePaths = {frame_};
        description.frameOrder = {0};
        description.frameTimes = {0};
        description.duration = kSecondUs;
        node.SetGif(description);
        node.SetLayout(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0, 1);
        node.SetTimeRange(0, kSecondUs);
        child.SetEngine(&engine());
        child.SetColor({1, 1, 0, 1});
        ASSERT_TRUE(node.AddChild(&child));
        child.SetLayout(Vec2(0.25f, 0.25f), Vec2(0.5f, 0.5f), 0, 1);
    }
    // RGB at (x, y) from the top.
    std::array<int, 3> Rgb(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) {
        const std::vector<uint8_t> p = testing::PixelAt(rgba, kFrameWidth, x, kFrameHeight - 1 - y);
        return {p[0], p[1], p[2]};
    }

    testkit::TempDir dir_;
    std::string frame_;
};

TEST_F(GifContainerNodeTest, CustomShaderActionComposesInATargetWhileItIsThere) {
    const std::array<int, 3> red{255, 0, 0}, yellow{255, 255, 0}, blue{0, 0, 255},
        magenta{255, 0, 255}, clear{0, 0, 0};
    struct Case {
        const char* name;
        std::function<std::shared_ptr<KeyframeAction>()> action;
    };
    const Case cases[] = {
        {"custom action", [] { return RotateColours(7); }},
        {"custom action inside a set",
         [] {
             auto set = std::make_shared<SetKeyframeAction>(1);
             set->addChild(RotateColours(8));
             set->setId(7);
             return std::shared_ptr<KeyframeAction>(set);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifContainerNode node(1);
        ColorFillNode child(2);
        Prepare(node, child);

        std::vector<uint8_t> picture = DrawToScreen(node, 0);
        EXPECT_FALSE(node.GetTarget());
        EXPECT_TRUE(Close(Rgb(picture, 400, 200), red));     // the GIF fills the node
        EXPECT_TRUE(Close(Rgb(picture, 200, 120), yellow));  // the child in the node's unit square
        EXPECT_TRUE(Close(Rgb(picture, 330, 200), red));
        EXPECT_TRUE(Close(Rgb(picture, 100, 50), clear));

        const std::shared_ptr<KeyframeAction> action = c.action();
        node.AddAction(action);
        picture = DrawToScreen(node, kSecondUs / 2);
        ASSERT_TRUE(node.GetTarget());
        EXPECT_EQ(node.GetTarget()->GetWidth(), kFrameWidth);
        EXPECT_EQ(node.GetTarget()->GetHeight(), kFrameHeight);
        EXPECT_TRUE(Close(Rgb(picture, 400, 200), blue));  // one shader over GIF and child
        EXPECT_TRUE(Close(Rgb(picture, 200, 120), magenta));
        EXPECT_TRUE(Close(Rgb(picture, 100, 50), clear));

        node.RemoveAction(action);
        picture = DrawToScreen(node, kSecondUs / 2);
        EXPECT_FALSE(node.GetTarget());
        EXPECT_TRUE(Close(Rgb(picture, 400, 200), red));
        EXPECT_TRUE(Close(Rgb(picture, 200, 120), yellow));
    }
}

TEST_F(GifContainerNodeTest, AlphaAndTimeRangeReachTheParts) {
    GifContainerNode node(1);
    ColorFillNode child(2);
    Prepare(node, child);
    auto fade = std::make_shared<AlphaKeyframeAction>(0.5f, 0.5f);
    fade->setStartTime(0);
    fade->setDuration(kSecondUs);
    node.AddAction(fade);
    node.SetTimeRange(0, kSecondUs / 2);
    EXPECT_EQ(node.GetGif().GetDuration(), kSecondUs / 2);
    const std::vector<uint8_t> picture = DrawToScreen(node, kSecondUs / 4);
    EXPECT_FLOAT_EQ(child.GetAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(node.GetGif().GetAlpha(), 0.5f);
    EXPECT_NEAR(Rgb(picture, 200, 120)[1], 128, 2);
    // Past the end the container draws nothing.
    const std::vector<uint8_t> after = DrawToScreen(node, kSecondUs / 2 + 1);
    EXPECT_TRUE(Close(Rgb(after, 400, 200), (std::array<int, 3>{0, 0, 0})));
}

}  // namespace
}  // namespace tolm
