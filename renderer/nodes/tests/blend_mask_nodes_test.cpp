// The two-texture blend and mask nodes drawn directly at 640 x 360: on PNGs made by ffmpeg, handed
// to alpha-track leaves, each node equals ffmpeg's own blend or masked merge of the same PNGs; on
// solid colours the mask and clamping cases hold exactly.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/AddBlendNode.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/MaskMultiplyNode.h"
#include "renderer/nodes/MaskedMixNode.h"
#include "renderer/nodes/MaskedOverlayNode.h"
#include "renderer/nodes/ScreenBlendNode.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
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
// Inside the track below: t = 500 000 lies between its keys.
constexpr int64_t kPts = 500'000;

// Returns null for a tag outside 29 to 33. The callers use the result unchecked, so a new tag in a
// loop or a case table needs its line here first.
std::unique_ptr<TwoTextureNode> MakeNode(int tag, uint32_t id) {
    switch (tag) {
        case 29:
            return std::make_unique<AddBlendNode>(id);
        case 30:
            return std::make_unique<MaskMultiplyNode>(id);
        case 31:
            return std::make_unique<MaskedOverlayNode>(id);
        case 32:
            return std::make_unique<ScreenBlendNode>(id);
        case 33:
            return std::make_unique<MaskedMixNode>(id);
        default:
            return nullptr;
    }
}

// Whole frame, alpha 1, at every t between 0 and 1 000 000 of a 2 000 000 period.
std::shared_ptr<AlphaTrack> FullFrameTrack() {
    AlphaTrackKey key;
    key.referenceWidth = kFrameWidth;
    key.referenceHeight = kFrameHeight;
    // The centre in pixels of the reference size, 320 and 180 here; with the reference equal to
    // the frame, nothing is scaled or moved.
    key.x = kFrameWidth / 2.0f;
    key.y = kFrameHeight / 2.0f;
    // Both keys are the same, so a time between them gives the same full frame whatever the
    // interpolation does.
    auto track = std::make_shared<AlphaTrack>();
    (*track)[0] = key;
    (*track)[1'000'000] = key;
    return track;
}

class BlendMaskNodesTest : public testing::EffectTest {};

TEST_F(BlendMaskNodesTest, EachNodeEqualsFfmpegOnTheSamePictures) {
    const std::shared_ptr<AlphaTrack> track = FullFrameTrack();
    for (int tag = 29; tag <= 33; ++tag) {
        SCOPED_TRACE("tag " + std::to_string(tag));
        std::vector<uint8_t> reference;
        ASSERT_TRUE(testing::FfmpegReference(folder_->path(), tag, pictures_, &reference));

        // The list also decides how many inputs the node gets: one leaf is made for each entry,
        // and its index becomes the input slot.
        const std::vector<std::string> slots = testing::SlotPictures(tag, pictures_);
        std::vector<std::unique_ptr<AlphaTrackNode>> leaves;
        for (size_t slot = 0; slot < slots.size(); ++slot) {
            // Ids from 10 up stay clear of the blend node's id 1.
            auto leaf = std::make_unique<AlphaTrackNode>(uint32_t(10 + slot));
            leaf->SetEngine(&engine());
            Ref<GLTexture2D> texture = testing::TextureFromFile(device(), slots[slot]);
            ASSERT_TRUE(texture);
            leaf->SetTexture(texture);
            leaf->SetTrack(track, 2'000'000);
            leaves.push_back(std::move(leaf));
        }
        std::unique_ptr<TwoTextureNode> node = MakeNode(tag, 1);
        node->SetEngine(&engine());
        // SetInput gets raw pointers; the leaves vector remains the owner and has to outlive the
        // node.
        for (size_t slot = 0; slot < leaves.size(); ++slot) {
            ASSERT_TRUE(node->SetInput(leaves[slot].get(), uint32_t(slot)));
        }

        // The leaves follow the track, so the time must lie between its keys, 0 and 1 000 000.
        const std::vector<uint8_t> drawn = DrawToScreen(*node, kPts);
        // 45 dB is a root mean square error of about 1.4 in 255, so little more than rounding is
        // allowed.
        EXPECT_TRUE(testing::RgbPsnrAtLeast("blend_tag_" + std::to_string(tag), drawn, reference,
                                            kFrameWidth, kFrameHeight, 45.0));
        // The output's alpha is colour A's, opaque here.
        size_t notOpaque = 0;
        // Alpha is the fourth byte of each pixel, hence the start at 3.
        for (size_t i = 3; i < drawn.size(); i += 4) notOpaque += drawn[i] != 255;
        EXPECT_EQ(notOpaque, 0u);
        node.reset();  // before its inputs
    }
}

TEST_F(BlendMaskNodesTest, SolidColoursGiveTheFormulaExactly) {
    struct Case {
        const char* name;
        int tag;
        // Colours of inputs 0, 1 and 2. For tag 30 the mask is b; m is left at zero where the node
        // has only two inputs.
        float a[4];
        float b[4];
        float m[4];
        int expected[4];
    };
    // Per channel, with r the mask's red: add is A + B, multiply is A x r, overlay is A x (1 - M)
    // + B, screen is 1 - (1 - A)(1 - B), mix is A x (1 - r) + B x r. Screen of 0.5 and 0.5 gives
    // 0.75, so 191; the first mix case has red 0.75 x 0.8 = 0.6, so 153. In the multiply case the
    // mask's green is 0 but 51 is expected, which shows that red alone is used.
    const Case cases[] = {
        // Not clamped by the program: the target clamps each channel at 255.
        {"add clamps in the target",
         29,
         {0.8f, 0.2f, 0.0f, 1},
         {0.6f, 0.2f, 0.0f, 1},
         {},
         {255, 102, 0, 255}},
        {"multiply by the mask's red",
         30,
         {0.8f, 0.4f, 1.0f, 1},
         {0.5f, 0.0f, 0.0f, 1},
         {},
         {102, 51, 128, 255}},
        {"overlay, white mask: B alone",
         31,
         {0.8f, 0.4f, 0.2f, 1},
         {0.2f, 0.4f, 0.6f, 1},
         {1, 1, 1, 1},
         {51, 102, 153, 255}},
        {"overlay, black mask: A + B",
         31,
         {0.8f, 0.4f, 0.2f, 1},
         {0.4f, 0.4f, 0.6f, 1},
         {0, 0, 0, 1},
         {255, 204, 204, 255}},
        {"screen", 32, {0.5f, 0.0f, 1.0f, 1}, {0.5f, 0.6f, 0.2f, 1}, {}, {191, 153, 255, 255}},
        {"mix, mask red 0.25: 0.75 A + 0.25 B",
         33,
         {0.8f, 0.4f, 0.0f, 1},
         {0.0f, 0.8f, 1.0f, 1},
         {0.25f, 0.9f, 0.9f, 1},
         {153, 128, 64, 255}},
        // The mask's red alone counts; the output alpha is A's whatever B's and M's are.
        {"alpha is A's",
         33,
         {0.4f, 0.4f, 0.4f, 0.5f},
         {0.8f, 0.8f, 0.8f, 1},
         {0.5f, 0.0f, 0.0f, 0.2f},
         {153, 153, 153, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the node, so that even when an ASSERT leaves the loop early the node is
        // destroyed before its inputs.
        ProbeNode a(10), b(11), m(12);
        for (ProbeNode* probe : {&a, &b, &m}) probe->SetEngine(&engine());
        a.SetColor(c.a[0], c.a[1], c.a[2], c.a[3]);
        b.SetColor(c.b[0], c.b[1], c.b[2], c.b[3]);
        m.SetColor(c.m[0], c.m[1], c.m[2], c.m[3]);
        std::unique_ptr<TwoTextureNode> node = MakeNode(c.tag, 1);
        node->SetEngine(&engine());
        ASSERT_TRUE(node->SetInput(&a, 0));
        ASSERT_TRUE(node->SetInput(&b, 1));
        // Only the overlay and the mix have a third slot.
        if (c.tag == 31 || c.tag == 33) {
            ASSERT_TRUE(node->SetInput(&m, 2));
        }
        const std::vector<uint8_t> drawn = DrawToScreen(*node);
        // The first, middle and last rows, so a quad that misses either edge of the frame is
        // noticed.
        for (uint32_t y : {0u, kFrameHeight / 2, kFrameHeight - 1}) {
            const std::vector<uint8_t> pixel =
                testing::PixelAt(drawn, kFrameWidth, kFrameWidth / 2, y);
            ASSERT_EQ(pixel.size(), 4u);
            // A value such as 0.5 x 255 = 127.5 may be rounded either way, hence the tolerance of
            // 1.
            for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(pixel[ch], c.expected[ch], 1) << ch;
        }
        node.reset();
    }
}

TEST_F(BlendMaskNodesTest, DropsTheTexturesOfRemovedInputs) {
    ProbeNode a(10), b(11);
    a.SetEngine(&engine());
    b.SetEngine(&engine());
    a.SetColor(0.2f, 0.4f, 0.6f, 1);
    b.SetColor(0.2f, 0.2f, 0.2f, 1);
    AddBlendNode node(1);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(&a, 0));
    ASSERT_TRUE(node.SetInput(&b, 1));
    DrawToScreen(node);
    // Shows that both inputs were bound, so the empty list after the reset means something.
    EXPECT_EQ(node.GetShaderPass().GetBindings().size(), 2u);

    // The input textures went back to the device's pool: a draw must not sample them any more.
    node.Reset();
    // The engine is not set again: a reset node can still be drawn.
    DrawToScreen(node);
    EXPECT_TRUE(node.GetShaderPass().GetBindings().empty());
    // The draw still counts as done without inputs, unlike the border node, which leaves this flag
    // unset.
    EXPECT_TRUE(node.HasFlags(kNodeFlagDrawn));
}

}  // namespace
}  // namespace tolm
