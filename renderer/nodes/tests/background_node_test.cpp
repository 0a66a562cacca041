// The background node on a 720 x 1280 window: crop-to-fill, fit and stretch of ffmpeg-made
// pictures equal ffmpeg's scale with crop, pad and plain scale; the worked layout numbers of a
// square image; bad images draw the clear colour only.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/BackgroundNode.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/BackgroundOption.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using zerivo::nerbo::BackgroundOption;

using testing::kPortraitFrameHeight;
using testing::kPortraitFrameWidth;
// Three different channel values, none of them 0 or 255, so a swapped channel or a black target
// cannot match. The mode 1 graph pads with the same 0x204060, and the translucent test works with
// the same three numbers, so they must change together.
const Color4B kClear(0x20, 0x40, 0x60, 255);

// Does not check that pixels holds width x height x 4 bytes; the bad-image cases rely on that.
std::shared_ptr<BackgroundOption> MakeOption(std::vector<uint8_t> pixels, uint32_t width,
                                             uint32_t height, uint32_t mode) {
    auto option = std::make_shared<BackgroundOption>();
    option->color = kClear;
    option->pixels = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
    option->imageWidth = width;
    option->imageHeight = height;
    option->displayMode = mode;
    return option;
}

class BackgroundNodeTest : public testing::NodeTest {
  protected:
    BackgroundNodeTest() : NodeTest(kPortraitFrameWidth, kPortraitFrameHeight) {}

    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>();
        // As wide as the window but 2:1, so crop, fit and stretch each give a different layout.
        ASSERT_TRUE(testing::MakeReferencePictures(folder_->path(), 720, 360, &pictures_));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // The node's picture in top-first row order.
    std::vector<uint8_t> Draw(const std::shared_ptr<BackgroundOption>& option) {
        // A new node for each call, so no texture or layout carries over from the case before.
        BackgroundNode node(1);
        node.SetEngine(&engine());
        node.setOption(option);
        // The row length is in bytes: 720 x 4 = 2880.
        return testing::FlipRows(DrawToScreen(node), size_t(kPortraitFrameWidth) * 4);
    }

    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline testing::ReferencePictures pictures_;
};

TEST_F(BackgroundNodeTest, ModesEqualFfmpegScaleCropPadAndStretch) {
    struct Case {
        uint32_t mode;
        const char* graph;
    };
    // Mode 0 scales 720 x 360 by 1280/360 to 2560 x 1280 and cuts (2560 - 720) / 2 = 920 columns
    // from each side. Mode 1 keeps the size and pads (1280 - 360) / 2 = 460 rows above and below.
    // Mode 2 stretches the height alone.
    const Case cases[] = {
        {0, "[0]scale=2560:1280:flags=bilinear,crop=720:1280:920:0,format=rgba[out]"},
        {1, "[0]scale=720:360:flags=bilinear,pad=720:1280:0:460:color=0x204060,format=rgba[out]"},
        {2, "[0]scale=720:1280:flags=bilinear,format=rgba[out]"},
    };
    for (const std::string& picture : {pictures_.colourA, pictures_.colourB}) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels = testing::DecodedPixels(picture, &w, &h);
        // The offsets 920 and 460 in the graphs hold for this picture size only.
        ASSERT_EQ(w, 720u);
        ASSERT_EQ(h, 360u);
        for (const Case& c : cases) {
            const std::string name = "background_mode" + std::to_string(c.mode) + "_" +
                                     std::to_string(&picture == &pictures_.colourA);
            SCOPED_TRACE(name + " " + picture);
            std::vector<uint8_t> expected;
            ASSERT_TRUE(testing::FfmpegGraphToRgba(folder_->path(), name, {picture}, c.graph,
                                                   kPortraitFrameWidth, kPortraitFrameHeight,
                                                   &expected));
            // MakeOption takes the pixels by value, so this call copies them and the next mode
            // still has them all.
            const std::vector<uint8_t> drawn = Draw(MakeOption(pixels, w, h, c.mode));
            // 35 dB is a root mean square error of about 4.5 in 255, which leaves room for the two
            // scalers to round differently.
            EXPECT_TRUE(testing::RgbPsnrAtLeast(name, drawn, expected, kPortraitFrameWidth,
                                                kPortraitFrameHeight, 35.0));
        }
    }
}

TEST_F(BackgroundNodeTest, SquareImageLayoutOnPortraitWindow) {
    const std::vector<uint8_t> pixels(1000u * 1000u * 4u, 200);
    BackgroundNode crop(1);
    crop.SetEngine(&engine());
    // Filling the height shows 720/1280 = 0.5625 of the square's width, so (1 - 0.5625) / 2 =
    // 0.21875 is cut from each side.
    crop.setOption(MakeOption(pixels, 1000, 1000, 0));
    ASSERT_TRUE(crop.Setup());
    // u of the left vertices, then of the right ones; v untouched.
    const std::array<float, 8> cropUv = {0.21875f, 0, 0.78125f, 0, 0.21875f, 1, 0.78125f, 1};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(crop.GetTexcoords()[i], cropUv[i], 1e-6) << i;

    BackgroundNode fit(2);
    fit.SetEngine(&engine());
    // Fitted to the width, the square covers 720 of 1280 rows, which is 0.5625 of the height.
    fit.setOption(MakeOption(pixels, 1000, 1000, 1));
    ASSERT_TRUE(fit.Setup());
    // d = 0.4375: the top y moves down to 0.5625, the bottom up to -0.5625.
    const std::array<float, 8> fitXy = {-1, 0.5625f, 1, 0.5625f, -1, -0.5625f, 1, -0.5625f};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(fit.GetPositions()[i], fitXy[i], 1e-6) << i;
}

TEST_F(BackgroundNodeTest, TranslucentImageBlendsOverTheClearColour) {
    std::vector<uint8_t> pixels;
    // Four equal texels, so filtering gives the same colour wherever the stretched image is read.
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {255, 0, 0, 128});
    const std::vector<uint8_t> drawn = Draw(MakeOption(pixels, 2, 2, 2));
    const std::vector<uint8_t> px = testing::PixelAt(drawn, kPortraitFrameWidth, 360, 640);
    // red 255 x 128/255, then the clear colour x 127/255
    const int expected[3] = {128 + 0x20 * 127 / 255, 0x40 * 127 / 255, 0x60 * 127 / 255};
    // The integer divisions round down to 143, 31 and 47; the tolerance of 2 covers that and the
    // target's own rounding.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], expected[c], 2) << c;
}

TEST_F(BackgroundNodeTest, BadImagesDrawTheClearColourOnly) {
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t width;
        uint32_t height;
        bool withPixels;
    };
    const Case cases[] = {
        {"short pixels", 64u * 64u * 4u - 1u, 64, 64, true},
        {"zero width", 64u * 64u * 4u, 0, 64, true},
        {"zero height", 64u * 64u * 4u, 64, 0, true},
        {"no pixels", 0, 64, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes of 255 are opaque white, so an image drawn by mistake would differ from kClear.
        std::shared_ptr<BackgroundOption> option =
            MakeOption(std::vector<uint8_t>(c.bytes, 255), c.width, c.height, 2);
        // For 0 bytes MakeOption still sets a pointer to an empty vector; this case needs a null
        // one.
        if (!c.withPixels) option->pixels.reset();
        const std::vector<uint8_t> drawn = Draw(option);
        // Without this check an empty read-back would count no wrong pixels and pass.
        ASSERT_EQ(drawn.size(), size_t(kPortraitFrameWidth) * kPortraitFrameHeight * 4);
        size_t other = 0;
        for (size_t i = 0; i < drawn.size(); i += 4) {
            other += Color4B(drawn[i], drawn[i + 1], drawn[i + 2], drawn[i + 3]) != kClear;
        }
        EXPECT_EQ(other, 0u);
    }
}

}  // namespace
}  // namespace tolm
