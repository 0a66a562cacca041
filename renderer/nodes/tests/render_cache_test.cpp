// The render-cache node: its subtree is drawn once per presentation time, every draw shows the
// same picture (also under a scaling parent, which the cached picture is not given twice), and a
// new time draws the subtree again.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/RenderCachesNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

class RenderCacheTest : public testing::NodeTest {};

TEST_F(RenderCacheTest, SubtreeDrawnOncePerPts) {
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "under a half-size parent" : "identity");
        QVNNode root(1);
        if (scaled) root.SetScale(0.5f, 0.5f, 1.0f);
        RenderCachesNode cache(2);
        cache.SetEngine(&engine());
        testing::ProbeNode probe(3);
        probe.SetEngine(&engine());
        probe.SetColor(0, 1, 0, 1);
        ASSERT_TRUE(root.AddChild(&cache));
        ASSERT_TRUE(cache.AddChild(&probe));

        const std::vector<uint8_t> first = DrawToScreen(root, 40'000);
        const std::vector<uint8_t> second = DrawToScreen(root, 40'000);
        EXPECT_EQ(probe.drawCalls, 1);
        EXPECT_EQ(cache.GetCachedPts(), 40'000);
        EXPECT_EQ(first, second);
        EXPECT_EQ(testing::PixelAt(second, width(), 320, 180),
                  (std::vector<uint8_t>{0, 255, 0, 255}));
        // The corner is covered only without the scaling parent.
        const std::vector<uint8_t> corner = testing::PixelAt(second, width(), 5, 5);
        EXPECT_EQ(corner[3], scaled ? 0 : 255);

        probe.SetColor(1, 0, 0, 1);
        const std::vector<uint8_t> third = DrawToScreen(root, 80'000);
        EXPECT_EQ(probe.drawCalls, 2);
        EXPECT_EQ(testing::PixelAt(third, width(), 320, 180),
                  (std::vector<uint8_t>{255, 0, 0, 255}));
        // A recycled node draws its new subtree even at the cached time.
        cache.Reset();
        testing::ProbeNode next(4);
        next.SetEngine(&engine());
        ASSERT_TRUE(cache.AddChild(&next));
        DrawToScreen(root, 80'000);
        EXPECT_EQ(next.drawCalls, 1);
        root.RemoveChild(&cache);
    }
}

TEST_F(RenderCacheTest, CacheFollowsTheWindowSize) {
    RenderCachesNode cache(2);
    cache.SetEngine(&engine());
    testing::ProbeNode probe(3);
    probe.SetEngine(&engine());
    ASSERT_TRUE(cache.AddChild(&probe));
    DrawToScreen(cache, 0);
    ASSERT_TRUE(cache.GetCacheTarget() && cache.GetCacheTarget()->GetTexture());
    EXPECT_EQ(cache.GetCacheTarget()->GetTexture()->GetSize().width, width());

    engine().SetWindowSize(320, 180);
    DrawToScreen(cache, 40'000);
    const TextureSize size = cache.GetCacheTarget()->GetTexture()->GetSize();
    EXPECT_EQ(size.width, 320u);
    EXPECT_EQ(size.height, 180u);
    EXPECT_EQ(probe.drawCalls, 2);
    engine().SetWindowSize(width(), height());
}

TEST_F(RenderCacheTest, InvisibleNodeDrawsNothing) {
    RenderCachesNode cache(2);
    cache.SetEngine(&engine());
    testing::ProbeNode probe(3);
    probe.SetEngine(&engine());
    ASSERT_TRUE(cache.AddChild(&probe));
    cache.SetVisible(0);
    const std::vector<uint8_t> drawn = DrawToScreen(cache, 0);
    EXPECT_EQ(probe.drawCalls, 0);
    EXPECT_EQ(testing::PixelAt(drawn, width(), 320, 180), (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tolm
