// A sprite draws an image made by ffmpeg into a 640 x 360 frame buffer; the read-back equals the
// decoded image, mirrored as the flips say, or the part the texture rectangle names.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::Crop;
using testing::DecodedPixels;
using testing::FlipRows;
using testing::IdentityMvp;
using testing::ImagesMatch;
using testing::SpriteEngineTest;
using testkit::TempDir;

using testing::kFrameHeight;
using testing::kFrameWidth;

std::vector<uint8_t> Mirror(const std::vector<uint8_t>& rgba, size_t width) {
    std::vector<uint8_t> out(rgba.size());
    const size_t height = rgba.size() / (width * 4);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(&out[(y * width + x) * 4], &rgba[(y * width + width - 1 - x) * 4], 4);
        }
    }
    return out;
}

class SpriteRenderTest : public SpriteEngineTest {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        // Translucent, so premultiplication shows: alpha runs through every value.
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i \"testsrc2=size=640x360:rate=1,format=rgba,"
                            "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X+2*Y,256)'\" "
                            "-frames:v 1 " +
                            folder_->path() + "/picture.png"));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=1 -frames:v 1 " +
                                    folder_->path() + "/large.png"));
    }
    void SetUp() override {
        SpriteEngineTest::SetUp();
        frameBuffer_ = FrameBuffer::create(kFrameWidth, kFrameHeight, TextureOptions{});
        ASSERT_TRUE(frameBuffer_);
        frameBuffer_->setEngine(&engine());
    }
    void TearDown() override {
        frameBuffer_.reset();
        SpriteEngineTest::TearDown();
    }

    // Draws the sprite into the frame buffer and reads it back, GL's first row first.
    std::vector<uint8_t> Render() {
        frameBuffer_->bind();
        sprite_->Draw(IdentityMvp());
        frameBuffer_->unbind();
        std::vector<uint8_t> rgba(size_t(kFrameWidth) * kFrameHeight * 4);
        EXPECT_TRUE(frameBuffer_->readPixels(rgba.data()));
        return rgba;
    }

    std::shared_ptr<FrameBuffer> frameBuffer_;
};

TEST_F(SpriteRenderTest, ReadBackEqualsTheImageAndItsFlips) {
    const std::string path = folder_->path() + "/picture.png";
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> image = DecodedPixels(path, &width, &height);
    ASSERT_EQ(width, kFrameWidth);
    ASSERT_EQ(height, kFrameHeight);
    sprite_->SetTexture(testing::TextureFromFile(device(), path), 0);

    // The image's first row lands on GL's first row, where the read-back starts.
    EXPECT_TRUE(ImagesMatch("sprite_plain", Render(), image, kFrameWidth, kFrameHeight));
    sprite_->SetFlip(false, true);
    EXPECT_TRUE(ImagesMatch("sprite_flip_vertical", Render(), FlipRows(image, kFrameWidth * 4),
                            kFrameWidth, kFrameHeight));
    sprite_->SetFlip(true, false);
    EXPECT_TRUE(ImagesMatch("sprite_flip_horizontal", Render(), Mirror(image, kFrameWidth),
                            kFrameWidth, kFrameHeight));
}

TEST_F(SpriteRenderTest, TextureRectangleShowsThatPartOfTheImage) {
    const std::string path = folder_->path() + "/large.png";
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> image = DecodedPixels(path, &width, &height);
    ASSERT_EQ(width, 1280u);
    Ref<GLTexture2D> texture = testing::TextureFromFile(device(), path);
    // Texel for pixel: the 640 x 360 part whose corner is at (320, 180), and the one at (640, 0)
    // (a rectangle whose far edge is the texture's edge).
    sprite_->SetMainTexture(texture, Rect(320, 180, kFrameWidth, kFrameHeight));
    EXPECT_TRUE(ImagesMatch("sprite_rect_middle", Render(),
                            Crop(image, 1280, 320, 180, kFrameWidth, kFrameHeight), kFrameWidth,
                            kFrameHeight));
    sprite_->SetMainTexture(texture, Rect(640, 0, kFrameWidth, kFrameHeight));
    EXPECT_TRUE(ImagesMatch("sprite_rect_corner", Render(),
                            Crop(image, 1280, 640, 0, kFrameWidth, kFrameHeight), kFrameWidth,
                            kFrameHeight));
}

}  // namespace
}  // namespace tolm
