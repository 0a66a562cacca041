// Option application: the base fields every tag ends with, the branches of tags 15, 34 and 52, the
// view-size rule of tag 13, group options, and the refusals (node or option of another class,
// null arguments), on real nodes with a headless GL context.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/SettingOption.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/ViewOption.h"
#include "renderer/options/ViewSizeOption.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/Quaternion.h"

namespace tolm {
namespace {

using setting_option::ApplyGroupOption;
using setting_option::ApplyOption;
using testing::LogCapture;
using zerivo::nerbo::AlphaTrack;
using zerivo::nerbo::AlphaTrackKey;
using zerivo::nerbo::AlphaTrackOption;
using zerivo::nerbo::MirrorOption;
using zerivo::nerbo::Option;
using zerivo::nerbo::ViewOption;
using zerivo::nerbo::ViewSizeOption;

template <class T>
std::shared_ptr<T> WithBase(std::shared_ptr<T> option, int64_t start, int64_t duration,
                            uint8_t visible) {
    option->start = start;
    option->duration = duration;
    option->visible = visible;
    return option;
}

void ExpectVec3(const Vec3& actual, float x, float y, float z) {
    EXPECT_NEAR(actual.x, x, 1e-6);
    EXPECT_NEAR(actual.y, y, 1e-6);
    EXPECT_NEAR(actual.z, z, 1e-6);
}

class SettingOptionTest : public testing::NodeTest {
  protected:
    // A frame-animation node bound to the engine, as the canvas makes nodes.
    std::unique_ptr<FrameAnimationNode> AnimationNode() {
        auto node = std::make_unique<FrameAnimationNode>(7);
        node->SetEngine(&engine());
        return node;
    }
};

TEST_F(SettingOptionTest, BaseFieldsReachTheNodeWhateverTheTag) {
    // Tags without a branch, tags of other node kinds and tags outside the table: only the time
    // range and the visible byte change, and nothing is logged.
    for (int32_t tag : {-3, 0, 1, 7, 10, 13, 22, 29, 31, 33, 38, 46, 62, 64, 1000}) {
        SCOPED_TRACE(tag);
        TextureNode node(3);
        LogCapture log;
        ApplyOption(&node, WithBase(std::make_shared<Option>(tag), 1234, 5678, 0), &engine());
        EXPECT_EQ(node.GetStart(), 1234);
        EXPECT_EQ(node.GetDuration(), 5678);
        EXPECT_EQ(node.GetVisible(), 0);
        EXPECT_TRUE(node.IsActiveAt(1234));
        EXPECT_FALSE(node.IsActiveAt(1234 + 5678));
        ExpectVec3(node.GetTransform().GetScale(), 1, 1, 1);
        EXPECT_EQ(log.Lines().size(), 0u);
    }
    // A node without a time range still takes the visible byte; the time range is logged.
    QVNNode plain(4);
    LogCapture log;
    ApplyOption(&plain, WithBase(std::make_shared<Option>(1), 0, 10, 0), &engine());
    EXPECT_EQ(plain.GetVisible(), 0);
    EXPECT_EQ(log.CountContaining("has no time range"), 1u);
}

TEST_F(SettingOptionTest, MirrorPlacesTheTextureNode) {
    TextureNode node(5);
    auto mirror = WithBase(std::make_shared<MirrorOption>(), 10, 20, 1);
    mirror->scale = {-1.0f, 1.0f, 1.0f};
    mirror->position = {0.25f, -0.5f, 0.0f};
    mirror->angle = 2;  // handed over as 2.0f
    ApplyOption(&node, mirror, &engine());
    ExpectVec3(node.GetTransform().GetScale(), -1, 1, 1);
    ExpectVec3(node.GetTransform().GetPosition(), 0.25f, -0.5f, 0);
    Quaternion expected;
    Quaternion::CreateFromAxisAngle(Vec3(0, 0, 1), 2.0f, &expected);
    const Quaternion& rotation = node.GetTransform().GetRotation();
    EXPECT_NEAR(rotation.z, expected.z, 1e-6);
    EXPECT_NEAR(rotation.w, expected.w, 1e-6);
    EXPECT_EQ(node.GetStart(), 10);
    EXPECT_EQ(node.GetDuration(), 20);
}

TEST_F(SettingOptionTest, MirroredTextureNodeDrawsItsInputFlipped) {
    // Left half red, right half blue, drawn by an alpha node as the texture node's input.
    const uint32_t w = width(), h = height();
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &picture[(size_t(y) * w + x) * 4];
            p[0] = x < w / 2 ? 255 : 0;
            p[2] = x < w / 2 ? 0 : 255;
            p[3] = 255;
        }
    }
    Ref<Image> image = Image::Create(&engine());
    ASSERT_TRUE(image->InitWithRawData(picture.data(), picture.size(), w, h, true));
    auto track = std::make_shared<AlphaTrack>();
    (*track)[0] = AlphaTrackKey{};
    (*track)[1'000'000] = AlphaTrackKey{};
    AlphaTrackNode leaf(1);
    leaf.SetEngine(&engine());
    leaf.SetTrack(track, 2'000'000);
    leaf.SetTexture(device().AcquireImageTexture(image));
    TextureNode node(2);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(&leaf, 0));

    auto mirror = std::make_shared<MirrorOption>();
    mirror->scale = {-1.0f, 1.0f, 1.0f};
    ApplyOption(&node, mirror, &engine());
    const std::vector<uint8_t> drawn = DrawToScreen(node, 500'000);
    ASSERT_EQ(drawn.size(), picture.size());
    EXPECT_EQ(testing::PixelAt(drawn, w, 10, h / 2), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(testing::PixelAt(drawn, w, w - 10, h / 2), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(SettingOptionTest, AlphaTrackReachesTheAlphaNode) {
    auto track = std::make_shared<AlphaTrack>();
    AlphaTrackKey low, high;
    low.alpha = 0.25f;
    high.alpha = 0.75f;
    (*track)[0] = low;
    (*track)[1'000'000] = high;
    auto option = WithBase(std::make_shared<AlphaTrackOption>(), 0, 50'000'000, 1);
    option->track = track;
    option->period = 2'000'000;
    AlphaTrackNode node(6);
    node.SetEngine(&engine());
    ApplyOption(&node, option, &engine());
    node.Update(2'500'000);
    EXPECT_TRUE(node.IsActive());
    EXPECT_NEAR(node.GetAlpha(), 0.5f, 1e-6);
    EXPECT_EQ(node.GetDuration(), 50'000'000);

    // The node reads the track through the option's weak reference: once dropped, nothing draws.
    track.reset();
    node.Update(2'500'000);
    EXPECT_FALSE(node.IsActive());
}

TEST_F(SettingOptionTest, ViewOptionPlacesAFrameAnimationNode) {
    std::unique_ptr<FrameAnimationNode> node = AnimationNode();
    node->SetLayout(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 2.0f);
    auto view = WithBase(std::make_shared<ViewOption>(), 3, 4, 1);
    view->position = {0.25f, 0.75f};
    view->size = {0.5f, 0.25f};
    view->rotation = 0.3f;
    ApplyOption(node.get(), view, &engine());
    ExpectVec3(node->GetBasePosition(), -0.5f, -0.5f, 0);
    ExpectVec3(node->GetSize(), 0.5f, 0.25f, 1);
    ExpectVec3(node->GetBaseScale(), 1, 1, 1);  // a view option always sets scale 1
    EXPECT_NEAR(node->GetRotationAngle(), 0.3f, 1e-6);
    EXPECT_EQ(node->GetStart(), 3);
}

TEST_F(SettingOptionTest, ViewSizeRuleTakesOnlyPositiveSizesOfImageNodes) {
    auto node = std::make_unique<ImageNode>(7);
    node->SetEngine(&engine());
    auto viewSize = std::make_shared<ViewSizeOption>();
    viewSize->viewSize = {320.0f, 240.0f};
    viewSize->position = {0.0f, 0.0f};  // the view fields are not applied for tag 13
    ApplyOption(node.get(), viewSize, &engine());
    EXPECT_EQ(node->GetViewportSize().x, 320.0f);
    EXPECT_EQ(node->GetViewportSize().y, 240.0f);
    ExpectVec3(node->GetBasePosition(), 0, 0, 0);

    viewSize->viewSize = {0.0f, 100.0f};
    ApplyOption(node.get(), viewSize, &engine());
    EXPECT_EQ(node->GetViewportSize().x, 320.0f);
    EXPECT_EQ(node->GetViewportSize().y, 240.0f);

    // Another kind of node only takes the base fields, quietly; so does a frame-animation node
    // that is not an image node.
    TextureNode other(8);
    LogCapture log;
    viewSize->viewSize = {320.0f, 240.0f};
    viewSize->visible = 0;
    ApplyOption(&other, viewSize, &engine());
    EXPECT_EQ(other.GetVisible(), 0);
    std::unique_ptr<FrameAnimationNode> animated = AnimationNode();
    ApplyOption(animated.get(), viewSize, &engine());
    EXPECT_EQ(animated->GetViewportSize().x, 0.0f);
    EXPECT_EQ(animated->GetVisible(), 0);
    EXPECT_EQ(log.Lines().size(), 0u);
}

TEST_F(SettingOptionTest, BranchesSkipNodesAndOptionsOfAnotherClass) {
    struct Case {
        const char* name;
        std::shared_ptr<Option> option;
        const char* line;
    };
    auto track = std::make_shared<AlphaTrack>();
    auto alpha = std::make_shared<AlphaTrackOption>();
    alpha->track = track;
    alpha->period = 1000;
    const Case cases[] = {
        {"mirror on an alpha node", std::make_shared<MirrorOption>(), "needs a TextureNode"},
        {"view on an alpha node", std::make_shared<ViewOption>(), "needs a FrameAnimationNode"},
        {"tag 52 without a mirror option", std::make_shared<Option>(zerivo::nerbo::kTagOfMirror),
         nullptr},
        {"tag 34 without an alpha-track option",
         std::make_shared<Option>(zerivo::nerbo::kTagOfAlphaTrack), "is not a AlphaTrackOption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlphaTrackNode node(9);
        node.SetEngine(&engine());
        c.option->start = 77;
        c.option->visible = 0;
        LogCapture log;
        ApplyOption(&node, c.option, &engine());
        // The branch is skipped with one line; the base fields still apply.
        EXPECT_EQ(log.Lines().size(), 1u);
        if (c.line) {
            EXPECT_EQ(log.CountContaining(c.line), 1u);
        }
        EXPECT_EQ(node.GetStart(), 77);
        EXPECT_EQ(node.GetVisible(), 0);
        ExpectVec3(node.GetTransform().GetScale(), 1, 1, 1);
    }
    // A tag-52 option that is no mirror option on a texture node: refused, transform unchanged.
    TextureNode texture(10);
    LogCapture log;
    ApplyOption(&texture, std::make_shared<Option>(zerivo::nerbo::kTagOfMirror), &engine());
    EXPECT_EQ(log.CountContaining("is not a MirrorOption"), 1u);
    ExpectVec3(texture.GetTransform().GetScale(), 1, 1, 1);
}

TEST_F(SettingOptionTest, GroupOptionSetsTimeRangeAndVisible) {
    NodeGroup group(11);
    ApplyGroupOption(&group, WithBase(std::make_shared<Option>(1), 500, 600, 0), &engine());
    EXPECT_EQ(group.GetStart(), 500);
    EXPECT_EQ(group.GetDuration(), 600);
    EXPECT_EQ(group.GetVisible(), 0);
}

TEST_F(SettingOptionTest, NullArgumentsAreLoggedAndIgnored) {
    TextureNode node(12);
    LogCapture log;
    ApplyOption(nullptr, std::make_shared<Option>(1), &engine());
    ApplyOption(&node, nullptr, &engine());
    ApplyGroupOption(nullptr, std::make_shared<Option>(1), &engine());
    ApplyGroupOption(&node, nullptr, &engine());
    EXPECT_EQ(log.CountContaining("is null"), 4u);
    EXPECT_EQ(node.GetVisible(), 1);
    EXPECT_EQ(node.GetDuration(), RenderNode::kDefaultDuration);
}

}  // namespace
}  // namespace tolm
