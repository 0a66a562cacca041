// The texture node draws its slot-0 input unchanged: a PNG made by ffmpeg, handed to an
// alpha-track leaf, reads back byte for byte; the inputs of every slot are bound for one draw;
// the world matrix places the quad.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::ProbeNode;
using zerivo::nerbo::AlphaTrack;
using zerivo::nerbo::AlphaTrackKey;

using testing::kFrameHeight;
using testing::kFrameWidth;

class TextureNodeTest : public NodeTest {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>();
        // Translucent, so the alpha channel passes through as well.
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i \"testsrc2=size=640x360:rate=1,format=rgba,"
                            "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X+2*Y,256)'\" "
                            "-frames:v 1 " +
                            folder_->path() + "/picture.png"));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // An alpha-track leaf showing the picture whole at alpha 1 at pts 500 000.
    std::unique_ptr<AlphaTrackNode> PictureLeaf(uint32_t id) {
        AlphaTrackKey key;
        key.referenceWidth = kFrameWidth;
        key.referenceHeight = kFrameHeight;
        key.x = kFrameWidth / 2.0f;
        key.y = kFrameHeight / 2.0f;
        track_ = std::make_shared<AlphaTrack>(AlphaTrack{{0, key}, {1'000'000, key}});
        auto leaf = std::make_unique<AlphaTrackNode>(id);
        leaf->SetEngine(&engine());
        leaf->SetTexture(testing::TextureFromFile(device(), folder_->path() + "/picture.png"));
        leaf->SetTrack(track_, 2'000'000);
        return leaf;
    }

    static inline std::unique_ptr<testkit::TempDir> folder_;
    std::shared_ptr<AlphaTrack> track_;
};

TEST_F(TextureNodeTest, ReadsBackThePictureByteForByte) {
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> picture =
        testing::DecodedPixels(folder_->path() + "/picture.png", &width, &height);
    ASSERT_EQ(width, kFrameWidth);
    ASSERT_EQ(height, kFrameHeight);
    std::unique_ptr<AlphaTrackNode> leaf = PictureLeaf(2);
    TextureNode node(1);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(leaf.get(), 0));

    // The picture's first row is GL's first row, where the read-back starts.
    EXPECT_TRUE(testing::ImagesMatch("texture_node", DrawToScreen(node, 500'000), picture,
                                     kFrameWidth, kFrameHeight));
}

TEST_F(TextureNodeTest, BindsEverySlotBeforeOneDraw) {
    std::unique_ptr<AlphaTrackNode> leaf = PictureLeaf(2);
    ProbeNode second(3);
    second.SetEngine(&engine());
    second.SetColor(0, 1, 0, 1);
    TextureNode node(1);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(leaf.get(), 0));
    ASSERT_TRUE(node.SetInput(&second, 1));

    const std::vector<uint8_t> drawn = DrawToScreen(node, 500'000);
    const auto& bindings = node.GetShaderPass().GetBindings();
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings.at(0).texture, node.GetInputTexture(0));
    EXPECT_EQ(bindings.at(1).texture, node.GetInputTexture(1));
    EXPECT_EQ(bindings.at(1).name, "TOLM_Tex1");
    // Only unit 0 reaches the output.
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(testing::ImagesMatch(
        "texture_node_two_slots", drawn,
        testing::DecodedPixels(folder_->path() + "/picture.png", &width, &height), kFrameWidth,
        kFrameHeight));
}

TEST_F(TextureNodeTest, WorldMatrixPlacesTheQuad) {
    ProbeNode input(2);
    input.SetEngine(&engine());
    input.SetColor(1, 0, 0, 1);
    TextureNode node(1);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(&input, 0));
    node.SetScale(0.5f, 0.5f, 1);

    // Half size about the centre: pixels 160..479 by 90..269.
    const std::vector<uint8_t> drawn = DrawToScreen(node);
    const std::vector<uint8_t> red = {255, 0, 0, 255};
    const std::vector<uint8_t> clear = {0, 0, 0, 0};
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 320, 180), red);
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 161, 91), red);
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 478, 268), red);
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 158, 180), clear);
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 320, 271), clear);
    EXPECT_EQ(testing::PixelAt(drawn, kFrameWidth, 0, 0), clear);
}

}  // namespace
}  // namespace tolm
