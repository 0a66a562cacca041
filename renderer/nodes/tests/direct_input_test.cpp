// Inputs that hand their texture to the parent instead of being drawn into its target: a leaf
// that would only copy its texture 1:1 gives the same read-back as the copy, with no draw and no
// clear of the input target; every leaf set-up where the copy would differ takes the copy path,
// and the clear is left out only where the input's draw overwrites the whole target.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/ColorFillNode.h"
#include "renderer/nodes/MaskedMixNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::ProbeNode;
using zerivo::nerbo::AlphaTrack;
using zerivo::nerbo::AlphaTrackKey;

constexpr uint32_t kSmallWindowWidth = 96;
constexpr uint32_t kSmallWindowHeight = 54;
constexpr int64_t kPeriod = 2'000'000;
constexpr int64_t kPts = 500'000;            // between the track's keys
constexpr int64_t kInactivePts = 1'500'000;  // after the last key

// A leaf that always draws into its target, clearing it first: the copy path.
class CopyingLeaf : public AlphaTrackNode {
  public:
    using AlphaTrackNode::AlphaTrackNode;
    Ref<Texture> DirectTexture(uint32_t, uint32_t) override { return nullptr; }
    bool FillsInputTarget() override { return false; }
};

// A texture node that never reports covering its target: its target is cleared first.
class ClearedTextureNode : public TextureNode {
  public:
    using TextureNode::TextureNode;
    bool FillsInputTarget() override { return false; }
};

// A texture node that hands its input's texture back in the middle of its own draw.
class ReleasingTextureNode : public TextureNode {
  public:
    using TextureNode::TextureNode;
    bool OnDraw(const Mat4& world) override {
        const bool drawn = TextureNode::OnDraw(world);
        if (!GetInputs().empty()) ReleaseInput(GetInputs()[0].node);
        return drawn;
    }
};

// RGBA bytes with every alpha level somewhere, so straight and premultiplied readings differ.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, uint32_t seed, int channels = 4) {
    std::vector<uint8_t> bytes(size_t(width) * height * channels);
    uint32_t state = seed * 2654435761u + 1u;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return bytes;
}

AlphaTrackKey FullFrameKey() {
    AlphaTrackKey key;
    key.referenceWidth = kSmallWindowWidth;
    key.referenceHeight = kSmallWindowHeight;
    key.x = kSmallWindowWidth / 2.0f;
    key.y = kSmallWindowHeight / 2.0f;
    return key;
}

std::shared_ptr<AlphaTrack> TrackOf(const AlphaTrackKey& key) {
    auto track = std::make_shared<AlphaTrack>();
    (*track)[0] = key;
    (*track)[1'000'000] = key;
    return track;
}

struct Work {
    size_t draws = 0;
    size_t clears = 0;
};

class DirectInputTest : public NodeTest {
  protected:
    DirectInputTest() : NodeTest(kSmallWindowWidth, kSmallWindowHeight) {}

    Ref<Texture> MakeTexture(uint8_t format, uint32_t width, uint32_t height, uint32_t seed) {
        const std::vector<uint8_t> bytes =
            Picture(width, height, seed, format == kTextureFormatRGB888 ? 3 : 4);
        return device().AcquireTexture(
            MakeRef<TextureDescriptor>(nullptr, format, width, height, 1u, 0u, 0u), bytes.data());
    }

    // Draws `root` at `pts` and answers the read-back; `work` gets the GL draws and clears.
    std::vector<uint8_t> Frame(QVNNode& root, int64_t pts, Work* work) {
        testing::GLCallRecorder recorder;
        std::vector<uint8_t> pixels = DrawToScreen(root, pts);
        work->draws = recorder.Count("glDrawArrays") + recorder.Count("glDrawElements");
        work->clears = recorder.Count("glClear");
        return pixels;
    }
};

TEST_F(DirectInputTest, MaskedMixOfDirectLeavesEqualsTheCopiesWithoutDrawingThem) {
    const std::shared_ptr<AlphaTrack> track = TrackOf(FullFrameKey());
    std::vector<Ref<Texture>> textures;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        textures.push_back(
            MakeTexture(kTextureFormatRGBA8888, kSmallWindowWidth, kSmallWindowHeight, slot + 1));
        ASSERT_TRUE(textures.back());
    }
    // The same scene with leaves that may go direct and with leaves that always copy.
    auto drawScene = [&](bool copying, std::vector<std::vector<uint8_t>>* frames,
                         std::vector<Work>* work) {
        std::vector<std::unique_ptr<AlphaTrackNode>> leaves;
        auto mix = std::make_unique<MaskedMixNode>(1);
        mix->SetEngine(&engine());
        for (uint32_t slot = 0; slot < 3; ++slot) {
            leaves.push_back(copying ? std::make_unique<CopyingLeaf>(10 + slot)
                                     : std::make_unique<AlphaTrackNode>(10 + slot));
            leaves.back()->SetEngine(&engine());
            leaves.back()->SetTexture(textures[slot]);
            leaves.back()->SetTrack(track, kPeriod);
            ASSERT_TRUE(mix->SetInput(leaves.back().get(), slot));
        }
        for (int frame = 0; frame < 3; ++frame) {
            work->emplace_back();
            frames->push_back(Frame(*mix, kPts, &work->back()));
        }
        // The targets have their own textures back after each draw.
        for (size_t slot = 0; slot < 3; ++slot) {
            const Ref<Texture> own = mix->GetInputs()[slot].target->GetTexture();
            ASSERT_TRUE(own);
            for (const Ref<Texture>& texture : textures) EXPECT_NE(own.get(), texture.get());
        }
        mix.reset();  // before its inputs
    };
    std::vector<std::vector<uint8_t>> direct, copied;
    std::vector<Work> directWork, copiedWork;
    drawScene(false, &direct, &directWork);
    drawScene(true, &copied, &copiedWork);
    ASSERT_EQ(direct.size(), 3u);
    ASSERT_EQ(copied.size(), 3u);
    ASSERT_EQ(direct[0].size(), size_t(kSmallWindowWidth) * kSmallWindowHeight * 4);
    for (size_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_TRUE(direct[frame] == copied[frame]);
        // Copy path: the screen's clear, one clear and one draw per leaf, the mix pass.
        EXPECT_EQ(copiedWork[frame].draws, 4u);
        EXPECT_EQ(copiedWork[frame].clears, 4u);
    }
    // The first frame makes the leaves' programs (copy path); later ones go direct: the mix pass
    // alone and the screen's clear.
    EXPECT_EQ(directWork[0].draws, 4u);
    for (size_t frame = 1; frame < 3; ++frame) {
        EXPECT_EQ(directWork[frame].draws, 1u) << "frame " << frame;
        EXPECT_EQ(directWork[frame].clears, 1u) << "frame " << frame;
    }
}

// One leaf under a texture node (which copies its input over the screen) per set-up: the
// read-back equals the copy path's, and the draws and clears show which path was taken.
TEST_F(DirectInputTest, LeafSetUpsThatWouldDifferTakeTheCopyPath) {
    struct Case {
        const char* name;
        void (*key)(AlphaTrackKey*);
        int64_t pts;
        bool invisible;
        bool child;            // a probe child drawn over the leaf
        bool ownInput;         // a probe input of the leaf's own
        bool callerTarget;     // bound with the caller's target
        uint8_t format;        // of the leaf's texture
        uint32_t sizeDivisor;  // of the leaf's texture against the target; 0: the screen's
        size_t draws;          // second frame, screen included
        size_t clears;
    };
    auto none = [](AlphaTrackKey*) {};
    const Case cases[] = {
        {"identity goes direct", none, kPts, false, false, false, false, kTextureFormatRGBA8888, 1,
         1, 1},
        {"alpha below 1", [](AlphaTrackKey* k) { k->alpha = 0.5f; }, kPts, false, false, false,
         false, kTextureFormatRGBA8888, 1, 2, 1},
        {"half scale", [](AlphaTrackKey* k) { k->scaleX = k->scaleY = 0.5f; }, kPts, false, false,
         false, false, kTextureFormatRGBA8888, 1, 2, 2},
        {"moved", [](AlphaTrackKey* k) { k->x += 10.0f; }, kPts, false, false, false, false,
         kTextureFormatRGBA8888, 1, 2, 2},
        {"rotated", [](AlphaTrackKey* k) { k->rotation = 0.3f; }, kPts, false, false, false, false,
         kTextureFormatRGBA8888, 1, 2, 2},
        {"mirrored", [](AlphaTrackKey* k) { k->scaleX = -1.0f; }, kPts, false, false, false, false,
         kTextureFormatRGBA8888, 1, 2, 1},
        {"inactive in time", none, kInactivePts, false, false, false, false, kTextureFormatRGBA8888,
         1, 1, 2},
        {"invisible", none, kPts, true, false, false, false, kTextureFormatRGBA8888, 1, 1, 2},
        {"with a child", none, kPts, false, true, false, false, kTextureFormatRGBA8888, 1, 3, 1},
        {"with an input", none, kPts, false, false, true, false, kTextureFormatRGBA8888, 1, 3, 2},
        {"caller's target", none, kPts, false, false, false, true, kTextureFormatRGBA8888, 1, 2, 1},
        {"RGB texture", none, kPts, false, false, false, false, kTextureFormatRGB888, 1, 2, 1},
        {"smaller texture", none, kPts, false, false, false, false, kTextureFormatRGBA8888, 2, 2,
         1},
        {"the texture drawn into", none, kPts, false, false, false, false, kTextureFormatRGBA8888,
         0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlphaTrackKey key = FullFrameKey();
        c.key(&key);
        const std::shared_ptr<AlphaTrack> track = TrackOf(key);
        const Ref<Texture> texture = c.sizeDivisor == 0
                                         ? screen()->GetTexture()
                                         : MakeTexture(c.format, kSmallWindowWidth / c.sizeDivisor,
                                                       kSmallWindowHeight / c.sizeDivisor, 7);
        ASSERT_TRUE(texture);

        auto drawSecondFrame = [&](bool copying, Work* work) {
            std::unique_ptr<AlphaTrackNode> leaf =
                copying ? std::make_unique<CopyingLeaf>(10) : std::make_unique<AlphaTrackNode>(10);
            leaf->SetEngine(&engine());
            leaf->SetTexture(texture);
            leaf->SetTrack(track, kPeriod);
            leaf->SetVisible(c.invisible ? 0 : 1);
            ProbeNode extra(20);
            extra.SetEngine(&engine());
            extra.SetColor(0.2f, 0.4f, 0.6f, 0.5f);
            if (c.child) {
                EXPECT_TRUE(leaf->AddChild(&extra));
            }
            if (c.ownInput) {
                EXPECT_TRUE(leaf->SetInput(&extra, 0));
            }
            auto parent = std::make_unique<TextureNode>(1);
            parent->SetEngine(&engine());
            if (c.callerTarget) {
                EXPECT_TRUE(parent->SetInputWithTarget(
                    leaf.get(),
                    device().CreateRenderTargetWithSize(kSmallWindowWidth, kSmallWindowHeight,
                                                        kTextureFormatRGBA8888),
                    0));
            } else {
                EXPECT_TRUE(parent->SetInput(leaf.get(), 0));
            }
            Work first;
            Frame(*parent, c.pts, &first);
            std::vector<uint8_t> pixels = Frame(*parent, c.pts, work);
            EXPECT_NE(parent->GetInputs()[0].target->GetTexture().get(), texture.get());
            parent.reset();
            leaf.reset();  // before the probe it may hold
            return pixels;
        };
        Work direct, copied;
        const std::vector<uint8_t> directPixels = drawSecondFrame(false, &direct);
        const std::vector<uint8_t> copiedPixels = drawSecondFrame(true, &copied);
        ASSERT_EQ(directPixels.size(), size_t(kSmallWindowWidth) * kSmallWindowHeight * 4);
        EXPECT_TRUE(directPixels == copiedPixels);
        EXPECT_EQ(direct.draws, c.draws);
        EXPECT_EQ(direct.clears, c.clears);
    }
}

// A texture node between the leaf and the screen's texture node: its target is cleared only
// where its quad leaves pixels uncovered, and the picture equals the one with the clear.
TEST_F(DirectInputTest, TextureNodeInputSkipsTheClearOnlyWhenItCoversItsTarget) {
    struct Case {
        const char* name;
        Vec3 scale;
        Vec3 position;
        float angle;    // about z, radians
        size_t clears;  // second frame, the screen's included
    };
    const Case cases[] = {
        {"identity", Vec3(1, 1, 1), Vec3(0, 0, 0), 0.0f, 1},
        {"mirrored", Vec3(-1, 1, 1), Vec3(0, 0, 0), 0.0f, 1},
        {"enlarged and moved", Vec3(2, 2, 1), Vec3(0.5f, -0.5f, 0), 0.0f, 1},
        {"half size", Vec3(0.5f, 0.5f, 1), Vec3(0, 0, 0), 0.0f, 2},
        {"moved", Vec3(1, 1, 1), Vec3(0.25f, 0, 0), 0.0f, 2},
        {"rotated", Vec3(1, 1, 1), Vec3(0, 0, 0), 0.3f, 2},
    };
    const std::shared_ptr<AlphaTrack> track = TrackOf(FullFrameKey());
    const Ref<Texture> texture =
        MakeTexture(kTextureFormatRGBA8888, kSmallWindowWidth, kSmallWindowHeight, 5);
    ASSERT_TRUE(texture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto drawSecondFrame = [&](bool cleared, Work* work) {
            AlphaTrackNode leaf(10);
            leaf.SetEngine(&engine());
            leaf.SetTexture(texture);
            leaf.SetTrack(track, kPeriod);
            std::unique_ptr<TextureNode> middle = cleared ? std::make_unique<ClearedTextureNode>(2)
                                                          : std::make_unique<TextureNode>(2);
            middle->SetEngine(&engine());
            middle->GetTransform().SetScale(c.scale);
            middle->GetTransform().SetPosition(c.position);
            if (c.angle != 0.0f) middle->GetTransform().SetRotation(Vec3(0, 0, 1), c.angle);
            EXPECT_TRUE(middle->SetInput(&leaf, 0));
            TextureNode top(1);
            top.SetEngine(&engine());
            EXPECT_TRUE(top.SetInput(middle.get(), 0));
            Work first;
            Frame(top, kPts, &first);
            std::vector<uint8_t> pixels = Frame(top, kPts, work);
            top.RemoveAllInputs();
            middle.reset();
            return pixels;
        };
        Work skipped, cleared;
        const std::vector<uint8_t> skippedPixels = drawSecondFrame(false, &skipped);
        const std::vector<uint8_t> clearedPixels = drawSecondFrame(true, &cleared);
        ASSERT_EQ(skippedPixels.size(), size_t(kSmallWindowWidth) * kSmallWindowHeight * 4);
        EXPECT_TRUE(skippedPixels == clearedPixels);
        // The leaf goes direct; the middle and top passes remain.
        EXPECT_EQ(skipped.draws, 2u);
        EXPECT_EQ(skipped.clears, c.clears);
        EXPECT_EQ(cleared.clears, 2u);
    }
}

// An input released while its texture is lent hands back the target's own texture, never the
// leaf's picture, which stays the leaf's and is not given out again by the device.
TEST_F(DirectInputTest, ReleaseDuringTheDrawKeepsTheLentTexture) {
    const Ref<Texture> texture =
        MakeTexture(kTextureFormatRGBA8888, kSmallWindowWidth, kSmallWindowHeight, 9);
    ASSERT_TRUE(texture);
    const std::shared_ptr<AlphaTrack> track = TrackOf(FullFrameKey());
    AlphaTrackNode leaf(10);
    leaf.SetEngine(&engine());
    leaf.SetTexture(texture);
    leaf.SetTrack(track, kPeriod);
    ReleasingTextureNode parent(1);
    parent.SetEngine(&engine());
    ASSERT_TRUE(parent.SetInput(&leaf, 0));
    const std::vector<uint8_t> expected = DrawToScreen(parent, kPts);  // copy path
    Work work;
    EXPECT_TRUE(Frame(parent, kPts, &work) == expected);  // direct, released in the draw
    EXPECT_EQ(work.draws, 1u);
    EXPECT_FALSE(parent.GetInputs()[0].target->GetTexture());
    std::vector<Ref<Texture>> given;
    for (int i = 0; i < 4; ++i) {
        given.push_back(device().AcquireTexture(
            MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, kSmallWindowWidth,
                                       kSmallWindowHeight, 1u, 0u, 0u),
            nullptr));
        EXPECT_NE(given.back().get(), texture.get());
    }
    // Later frames still show the picture.
    EXPECT_TRUE(DrawToScreen(parent, kPts) == expected);
    parent.RemoveAllInputs();
}

TEST_F(DirectInputTest, AFillUnderAFrameBufferGoesDirectThoughItsPictureWasTheLastTargetDrawn) {
    // The parent draws into a frame buffer of its own, so the device's shared framebuffer, which
    // still holds the fill's picture from making it, is not what the parent draws into.
    std::shared_ptr<FrameBuffer> frame =
        FrameBuffer::create(kSmallWindowWidth, kSmallWindowHeight, TextureOptions{});
    ASSERT_TRUE(frame);
    frame->setEngine(&engine());
    ColorFillNode fill(2);
    fill.SetEngine(&engine());
    fill.SetLayout(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0, 1);
    fill.SetColor({0, 0, 1, 1});
    ProbeNode parent(1);
    parent.SetEngine(&engine());
    parent.SampleInput(0);
    ASSERT_TRUE(parent.SetInput(&fill, 0));
    std::vector<uint8_t> pixels(size_t(kSmallWindowWidth) * kSmallWindowHeight * 4);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        testing::GLCallRecorder recorder;
        parent.Update(kPts);
        ASSERT_TRUE(frame->bind());
        parent.Draw(Mat4());
        frame->unbind();
        // The first frame makes the fill's picture; later ones only sample it.
        if (n > 0) {
            EXPECT_EQ(recorder.Count("glDrawArrays") + recorder.Count("glDrawElements"), 1u);
            EXPECT_EQ(recorder.Count("glClear"), 0u);
        }
        ASSERT_TRUE(frame->readPixels(pixels.data()));
        auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = &pixels[(size_t(y) * kSmallWindowWidth + x) * 4];
            return std::vector<uint8_t>(p, p + 4);
        };
        EXPECT_EQ(at(kSmallWindowWidth / 2, kSmallWindowHeight / 2),
                  (std::vector<uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    }
}

}  // namespace
}  // namespace tolm
