// The keyframed alpha node: where in the repeating track a pts falls and what it interpolates
// there (one table), the aspect-correct rotation of its model matrix, and what it draws: the
// given texture or its first input's, at the track's alpha, placed by its own matrix.

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::ProbeNode;
using zerivo::nerbo::AlphaTrack;
using zerivo::nerbo::AlphaTrackKey;

using testing::kFrameHeight;
using testing::kFrameWidth;

AlphaTrackKey Key(float alpha, float x = 320, float y = 180, float scale = 1) {
    AlphaTrackKey key;
    key.alpha = alpha;
    key.referenceWidth = kFrameWidth;
    key.referenceHeight = kFrameHeight;
    key.x = x;
    key.y = y;
    key.scaleX = key.scaleY = scale;
    return key;
}

// Each channel of pixel (x, y) within one level of `expected`.
::testing::AssertionResult PixelNear(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y,
                                     std::vector<int> expected) {
    const std::vector<uint8_t> pixel = testing::PixelAt(rgba, kFrameWidth, x, y);
    if (pixel.size() != 4) return ::testing::AssertionFailure() << "no pixel";
    for (size_t ch = 0; ch < 4; ++ch) {
        if (std::abs(int(pixel[ch]) - expected[ch]) > 1) {
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << " "
                   << int(pixel[1]) << " " << int(pixel[2]) << " " << int(pixel[3]);
        }
    }
    return ::testing::AssertionSuccess();
}

class AlphaTrackNodeTest : public NodeTest {};

TEST_F(AlphaTrackNodeTest, WhereThePtsFallsInTheTrack) {
    struct Case {
        const char* name;
        AlphaTrack track;
        int64_t period;
        int64_t pts;
        bool active;
        float alpha;  // exact when active
        std::optional<Vec3> position;
        std::optional<Vec3> scale;
    };
    const AlphaTrack zeroToOne = {{0, Key(0)}, {1'000'000, Key(1)}};
    const Case cases[] = {
        {"t = pts mod period, f = 0.5", zeroToOne, 2'000'000, 2'500'000, true, 0.5f, {}, {}},
        {"t on the first key", zeroToOne, 2'000'000, 0, false, 0, {}, {}},
        {"t after the last key", zeroToOne, 2'000'000, 1'500'000, false, 0, {}, {}},
        {"t on the last key", zeroToOne, 2'000'000, 3'000'000, true, 1.0f, {}, {}},
        {"negative pts, negative remainder", zeroToOne, 2'000'000, -1'500'000, false, 0, {}, {}},
        {"period 0", zeroToOne, 0, 500'000, false, 0, {}, {}},
        {"negative period", zeroToOne, -2'000'000, 500'000, false, 0, {}, {}},
        {"one key", {{0, Key(1)}}, 2'000'000, 500'000, false, 0, {}, {}},
        {"empty track", {}, 2'000'000, 500'000, false, 0, {}, {}},
        // f = 1/3: the same alpha comes back bit for bit, not through a*(1-f) + b*f.
        {"equal alphas kept exactly",
         {{0, Key(0.1f)}, {3'000'000, Key(0.1f)}},
         4'000'000,
         1'000'000,
         true,
         0.1f,
         {},
         {}},
        // Equal positions: prev's, at z = 1; moving ones interpolate at z = 0. (480, 90) is
        // (0.5, 0.5) in device coordinates.
        {"still position",
         {{0, Key(1, 480, 90)}, {1'000'000, Key(1, 480, 90)}},
         2'000'000,
         250'000,
         true,
         1,
         Vec3(0.5f, 0.5f, 1),
         Vec3(1, 1, 1)},
        {"moving and scaling",
         {{0, Key(1, 320, 180, 1)}, {1'000'000, Key(1, 640, 0, 3)}},
         2'000'000,
         250'000,
         true,
         1,
         Vec3(0.25f, 0.25f, 0),
         Vec3(1.5f, 1.5f, 1)},
        {"a key without a reference size",
         {{0, Key(1)},
          {1'000'000,
           [] {
               AlphaTrackKey k = Key(1);
               k.referenceWidth = 0;
               return k;
           }()}},
         2'000'000,
         500'000,
         false,
         0,
         {},
         {}},
        {"times beyond the signed span",
         {{std::numeric_limits<int64_t>::min(), Key(0)},
          {std::numeric_limits<int64_t>::max(), Key(1)}},
         std::numeric_limits<int64_t>::max(),
         0,
         true,
         0.5f,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = std::make_shared<AlphaTrack>(c.track);
        AlphaTrackNode node(1);
        node.SetEngine(&engine());
        node.SetTrack(track, c.period);
        node.Update(c.pts);
        EXPECT_EQ(node.IsActive(), c.active);
        if (!c.active || !node.IsActive()) continue;
        EXPECT_EQ(node.GetAlpha(), c.alpha);
        if (c.position) {
            EXPECT_FLOAT_EQ(node.GetPosition().x, c.position->x);
            EXPECT_FLOAT_EQ(node.GetPosition().y, c.position->y);
            EXPECT_FLOAT_EQ(node.GetPosition().z, c.position->z);
        }
        if (c.scale) {
            EXPECT_FLOAT_EQ(node.GetScaleValue().x, c.scale->x);
            EXPECT_FLOAT_EQ(node.GetScaleValue().y, c.scale->y);
            EXPECT_FLOAT_EQ(node.GetScaleValue().z, c.scale->z);
        }
    }
}

TEST_F(AlphaTrackNodeTest, ExpiredTrackMakesTheNodeInactive) {
    auto track = std::make_shared<AlphaTrack>(AlphaTrack{{0, Key(0)}, {1'000'000, Key(1)}});
    AlphaTrackNode node(1);
    node.SetEngine(&engine());
    node.SetTrack(track, 2'000'000);
    node.Update(500'000);
    EXPECT_TRUE(node.IsActive());
    track.reset();
    node.Update(500'000);
    EXPECT_FALSE(node.IsActive());
}

TEST_F(AlphaTrackNodeTest, BadPeriodAndKeysAreLoggedNotRepeatedPerFrame) {
    testing::LogCapture log;
    AlphaTrackKey sizeless = Key(1);
    sizeless.referenceHeight = 0;
    auto track = std::make_shared<AlphaTrack>(AlphaTrack{{0, Key(1)}, {1'000'000, sizeless}});
    AlphaTrackNode node(1);
    node.SetEngine(&engine());
    node.SetTrack(track, 0);
    for (int64_t pts : {500'000, 600'000}) node.Update(pts);
    EXPECT_EQ(log.CountContaining("period 0"), 1u);

    node.SetTrack(track, 2'000'000);
    for (int64_t pts : {500'000, 600'000, 700'000}) node.Update(pts);
    EXPECT_FALSE(node.IsActive());
    EXPECT_EQ(log.CountContaining("no reference size"), 1u);
}

TEST_F(AlphaTrackNodeTest, RotationKeepsPixelsSquare) {
    // A quarter turn about the centre of a 640 x 360 window: the full-window quad's corner (1, 1)
    // goes to (-360 / 640, 640 / 360), the picture standing upright at its own pixel size.
    AlphaTrackKey key = Key(1);
    key.rotation = float(M_PI / 2);
    auto track = std::make_shared<AlphaTrack>(AlphaTrack{{0, key}, {1'000'000, key}});
    AlphaTrackNode node(1);
    node.SetEngine(&engine());
    node.SetTrack(track, 2'000'000);
    node.Update(500'000);
    ASSERT_TRUE(node.IsActive());
    Vec3 corner;
    node.GetModelMatrix().TransformVector(1, 1, 0, 1, &corner);
    EXPECT_NEAR(corner.x, -360.0 / 640.0, 1e-5);
    EXPECT_NEAR(corner.y, 640.0 / 360.0, 1e-5);
}

TEST_F(AlphaTrackNodeTest, DrawsItsTextureAtTheTrackAlphaWhereTheTrackPlacesIt) {
    ProbeNode input(2);
    input.SetEngine(&engine());
    input.SetColor(1, 0.5f, 0, 1);
    // Alpha 0.5; moved right by a quarter of the width.
    auto track = std::make_shared<AlphaTrack>(
        AlphaTrack{{0, Key(0.5f, 480, 180)}, {1'000'000, Key(0.5f, 480, 180)}});
    AlphaTrackNode node(1);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(&input, 0));
    node.SetTrack(track, 2'000'000);

    std::vector<uint8_t> drawn = DrawToScreen(node, 500'000);
    // Blending is off: the colour as it is, its alpha multiplied.
    EXPECT_TRUE(PixelNear(drawn, 400, 180, {255, 128, 0, 128}));
    EXPECT_TRUE(PixelNear(drawn, 100, 180, {0, 0, 0, 0}));

    // Outside the track: nothing drawn.
    drawn = DrawToScreen(node, 1'500'000);
    EXPECT_TRUE(PixelNear(drawn, 400, 180, {0, 0, 0, 0}));

    // A given texture replaces the input's.
    ProbeNode other(3);
    other.SetEngine(&engine());
    other.SetColor(0, 0, 1, 1);
    ASSERT_TRUE(node.SetInput(&other, 1));
    DrawToScreen(node, 500'000);
    node.SetTexture(node.GetInputTexture(1));
    drawn = DrawToScreen(node, 500'000);
    EXPECT_TRUE(PixelNear(drawn, 400, 180, {0, 0, 255, 128}));
}

TEST_F(AlphaTrackNodeTest, TextureTakenFromAnInputGoesWithTheInput) {
    ProbeNode input(2);
    input.SetEngine(&engine());
    input.SetColor(0, 1, 0, 1);
    auto track = std::make_shared<AlphaTrack>(AlphaTrack{{0, Key(1)}, {1'000'000, Key(1)}});
    AlphaTrackNode node(1);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(&input, 0));
    node.SetTrack(track, 2'000'000);
    std::vector<uint8_t> drawn = DrawToScreen(node, 500'000);
    EXPECT_TRUE(PixelNear(drawn, 320, 180, {0, 255, 0, 255}));

    // Recycled: the input's texture went back to the device; nothing is drawn from it.
    node.Reset();
    drawn = DrawToScreen(node, 500'000);
    EXPECT_TRUE(PixelNear(drawn, 320, 180, {0, 0, 0, 0}));
    EXPECT_FALSE(node.HasFlags(kNodeFlagDrawn));

    // Bound again (the next scene): the new input shows.
    ProbeNode next(3);
    next.SetEngine(&engine());
    next.SetColor(1, 0, 1, 1);
    ASSERT_TRUE(node.SetInput(&next, 0));
    drawn = DrawToScreen(node, 500'000);
    EXPECT_TRUE(PixelNear(drawn, 320, 180, {255, 0, 255, 255}));
}

}  // namespace
}  // namespace tolm
