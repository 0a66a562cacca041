// The off-screen view in a view tree: its OpenGL layer follows the bounds and shows the last
// presented frame on screen, not in a layer's own drawing.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gl/OffscreenView.h"
#include "platform/view/View.h"
#include "platform/view/ViewSnapshot.h"

namespace {
namespace offscreen_view_layer_test {

// Repeats one pixel's bytes, so 8 pixels of RGBA give the 32 bytes that Present demands for a 4 x
// 2 frame.
std::vector<uint8_t> Solid(size_t pixels, std::vector<uint8_t> rgba) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels; ++i) out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

TEST(OffscreenViewLayerTest, LayerShowsTheLastPresentedFrameOnScreen) {
    platform::OffscreenView view(20, 10);
    view.Present(4, 2, Solid(8, {255, 0, 0, 255}));  // before the layer exists
    const auto layer = view.layer();
    EXPECT_EQ(view.layer(), layer);
    EXPECT_EQ(layer->kind(), platform::LayerKind::kOpenGL);
    EXPECT_EQ(layer->frame(), (platform::Rect{{0, 0}, {20, 10}}));
    ASSERT_NE(layer->contents(), nullptr);
    // The contents keep the frame's own 4 pixels, not the 20 points of the bounds.
    EXPECT_EQ(layer->contents()->width(), 4u);

    view.Present(2, 2, Solid(4, {0, 0, 255, 255}));
    // Plays the part of a tree that places the layer. SetBounds must then change the size alone
    // and keep the origin at (5, 5).
    layer->setFrame({{5, 5}, {20, 10}});
    view.SetBounds(10, 10);
    EXPECT_EQ(layer->frame(), (platform::Rect{{5, 5}, {10, 10}})) << "placed, then resized";

    auto root = platform::View::Create({{0, 0}, {20, 20}});
    root->addSubview(platform::View::CreateWithLayer(layer->frame(), layer));
    platform::ViewSnapshot snapshot;
    ASSERT_TRUE(snapshot.draw(*root->layer(), 20, 20, {.screenContent = true}));
    // Pixel (10, 10) lies inside the layer's span of 5 to 15. A layer that had fallen back to the
    // origin would end at 10 and miss it.
    const uint8_t* shown = snapshot.pixels() + 10 * snapshot.bytesPerRow() + 10 * 4;
    EXPECT_EQ((std::vector<uint8_t>(shown, shown + 4)), (std::vector<uint8_t>{0, 0, 255, 255}));
    ASSERT_TRUE(snapshot.draw(*root->layer(), 20, 20));
    // The + 3 picks the alpha byte, and 0 means nothing was drawn there.
    EXPECT_EQ(snapshot.pixels()[10 * snapshot.bytesPerRow() + 10 * 4 + 3], 0)
        << "a layer's own drawing leaves OpenGL contents out";
}

}  // namespace offscreen_view_layer_test
}  // namespace
