// A layer tree changed from one thread while another draws it: the drawing sees whole states (the
// tree lock), never a torn one, and nothing races.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/view/ViewSnapshot.h"

namespace {
namespace view_tree_threads_test {

TEST(ViewTreeThreadsTest, ChangesFromAnotherThreadWaitForTheDrawing) {
    auto root = platform::Layer::Create();
    root->setFrame({{0, 0}, {40, 40}});
    root->setBackgroundColor(platform::PlatformColor::RGBA(1, 1, 1, 1));
    auto moving = platform::Layer::Create();
    moving->setBackgroundColor(platform::PlatformColor::RGBA(1, 0, 0, 0.5));
    root->addSublayer(moving);
    const auto picture = platform::RgbaImage::Create(2, 1, {0, 0, 255, 255, 0, 255, 0, 255},
                                                     platform::ImageAlphaInfo::kLast);
    std::thread editor([&] {
        for (int i = 0; i < 300; ++i) {
            moving->setFrame({{double(i % 30), double(i % 20)}, {10, 10}});
            moving->setContents(i % 2 ? picture : nullptr);
            moving->setCornerRadius(i % 4);
            if (i % 3 == 0) {
                moving->removeFromSuperlayer();
            } else {
                root->addSublayer(moving);
            }
        }
    });
    platform::ViewSnapshot snapshot;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(snapshot.draw(*root, 20, 20));
        const uint8_t* corner = snapshot.pixels() + 19 * snapshot.bytesPerRow() + 19 * 4;
        EXPECT_EQ(corner[3], 255);  // the opaque background under whatever moved
    }
    editor.join();
}

}  // namespace view_tree_threads_test
}  // namespace
