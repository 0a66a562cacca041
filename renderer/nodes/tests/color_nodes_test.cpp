// The colour nodes drawn the way the canvas makes them (input bound, drawn by the node itself) at
// 640 x 360 over testsrc2: each equals ffmpeg's filter of the same arithmetic (colorlevels,
// colorchannelmixer, convolution); parameters follow the caller's value, clamped; the vignette
// holds its formula on a solid colour.

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/BrightnessNode.h"
#include "renderer/nodes/ContrastNode.h"
#include "renderer/nodes/SaturationNode.h"
#include "renderer/nodes/SharpnessNode.h"
#include "renderer/nodes/VignetteNode.h"
#include "renderer/nodes/tests/support/ColorTestSupport.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/ColorAdjustOption.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::NodeTest;
using testing::PictureNode;
using testing::ProbeNode;

using testing::kFrameHeight;
using testing::kFrameWidth;

// Checks the colour nodes in two ways: by the pixels they draw and by the parameters they report.
// The drawing tests share the fixture's engine and window. They give a node its engine, value and
// input, draw it with DrawToScreen, and compare the bytes read back with an ffmpeg picture or with
// a formula recomputed on the CPU. The parameter test needs no drawing and reads each getter
// before and after SetValue. The last test covers the option structs alone and uses no fixture.
class ColorNodesTest : public testing::EffectTest {};

// One row of the ffmpeg comparison. The value is what a caller passes to SetValue, while the
// filter is built from the parameter the node should derive from it, so a wrong mapping shows up
// as a wrong picture.
struct FilterCase {
    const char* name;
    // A factory rather than a node, so that each case draws with a fresh object that carries no
    // state over from the case before.
    std::function<std::unique_ptr<ColorAdjustNode>()> make;
    float value;
    std::string filter;
};

TEST_F(ColorNodesTest, EachNodeEqualsFfmpegOnTestsrc2) {
    // The pairs fix the mappings: brightness is 2 * value - 1 (0.6 gives 0.2, 0.35 gives -0.3),
    // contrast is 4 * value (0.4 gives 1.6), saturation is 2 * value (0.8 gives 1.6) and sharpness
    // is 4 * value (0.125 gives 0.5).
    const FilterCase cases[] = {
        {"brightness_up", [] { return std::make_unique<BrightnessNode>(1); }, 0.6f,
         testing::BrightnessFilter(0.2f)},
        {"brightness_down", [] { return std::make_unique<BrightnessNode>(1); }, 0.35f,
         testing::BrightnessFilter(-0.3f)},
        {"contrast_up", [] { return std::make_unique<ContrastNode>(1); }, 0.4f,
         testing::ContrastFilter(1.6f)},
        {"contrast_down", [] { return std::make_unique<ContrastNode>(1); }, 0.15f,
         testing::ContrastFilter(0.6f)},
        {"saturation_grey", [] { return std::make_unique<SaturationNode>(1); }, 0.0f,
         testing::SaturationFilter(0.0f)},
        {"saturation_down", [] { return std::make_unique<SaturationNode>(1); }, 0.2f,
         testing::SaturationFilter(0.4f)},
        {"saturation_up", [] { return std::make_unique<SaturationNode>(1); }, 0.8f,
         testing::SaturationFilter(1.6f)},
        {"sharpness", [] { return std::make_unique<SharpnessNode>(1); }, 0.125f,
         testing::SharpnessFilter(0.5f)},
        {"sharpness_strong", [] { return std::make_unique<SharpnessNode>(1); }, 0.5f,
         testing::SharpnessFilter(2.0f)},
    };
    // FilteredPicture of every case, from one ffmpeg run.
    std::vector<testing::GraphPicture> graphs;
    // The graphs are pushed in the order of the cases, because the loop below finds the reference
    // of case i at references[i].
    for (const FilterCase& c : cases) {
        graphs.push_back({c.name,
                          {pictures_.colourA},
                          testing::FilteredGraph(c.filter),
                          kFrameWidth,
                          kFrameHeight});
    }
    std::vector<std::vector<uint8_t>> references;
    // An assertion, not an expectation: without the references the indexing below would have
    // nothing to read.
    ASSERT_TRUE(testing::FfmpegGraphsToRgba(folder_->path(), graphs, &references));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FilterCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& reference = references[i];
        PictureNode leaf(10);
        leaf.SetEngine(&engine());
        Ref<GLTexture2D> texture = testing::TextureFromFile(device(), pictures_.colourA);
        ASSERT_TRUE(texture);
        leaf.SetTexture(texture);
        // The reference is far from the unchanged picture, so the bound below means something.
        const double untouched = testing::PsnrRgb(DrawToScreen(leaf), reference);
        // 35 dB lies below the 40 dB demanded of the node, so a node that merely passed its input
        // through would fail the later check.
        EXPECT_LT(untouched, 35.0);

        std::unique_ptr<ColorAdjustNode> node = c.make();
        node->SetEngine(&engine());
        node->SetValue(c.value);
        ASSERT_TRUE(node->setSingleInput(&leaf, 0));
        // Twice: the input is drawn again by the node at every frame.
        for (int frame = 0; frame < 2; ++frame) {
            const std::vector<uint8_t> drawn = DrawToScreen(*node, frame * 33'000);
            EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("colour_") + c.name, drawn, reference,
                                                kFrameWidth, kFrameHeight, 40.0))
                << "frame " << frame;
        }
        node.reset();
    }
}

TEST_F(ColorNodesTest, ParametersFollowTheClampedValue) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ColorAdjustNode>()> make;
        // Reads the derived parameter back through the base class. A row must pair this reader
        // with a factory of the same class, since the readers dereference the result of their cast
        // directly.
        std::function<float(ColorAdjustNode&)> parameter;
        float initial;
        float value;
        float expected;
    };
    auto brightness = [](ColorAdjustNode& n) {
        return RTTI_Cast<BrightnessNode>(&n)->GetBrightness();
    };
    auto contrast = [](ColorAdjustNode& n) { return RTTI_Cast<ContrastNode>(&n)->GetContrast(); };
    auto saturation = [](ColorAdjustNode& n) {
        return RTTI_Cast<SaturationNode>(&n)->GetSaturation();
    };
    auto sharpness = [](ColorAdjustNode& n) {
        return RTTI_Cast<SharpnessNode>(&n)->GetSharpness();
    };
    auto vignette = [](ColorAdjustNode& n) {
        return RTTI_Cast<VignetteNode>(&n)->GetVignetteStart();
    };
    auto makeBrightness = [] { return std::make_unique<BrightnessNode>(1); };
    auto makeContrast = [] { return std::make_unique<ContrastNode>(1); };
    auto makeSaturation = [] { return std::make_unique<SaturationNode>(1); };
    auto makeSharpness = [] { return std::make_unique<SharpnessNode>(1); };
    auto makeVignette = [] { return std::make_unique<VignetteNode>(1); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows cover both clamps: -3 is taken as 0, so brightness is 2 * 0 - 1 = -1, and 1.5 is
    // taken as 1, so contrast is 4 * 1 = 4. The vignette start falls from 0.75 by 0.45 * value, so
    // 0.5 gives 0.75 - 0.225 = 0.525.
    const Case cases[] = {
        {"brightness 0.6", makeBrightness, brightness, 0.0f, 0.6f, 0.2f},
        {"brightness below 0", makeBrightness, brightness, 0.0f, -3.0f, -1.0f},
        {"contrast 1.5 clamps to 1", makeContrast, contrast, 1.0f, 1.5f, 4.0f},
        {"contrast neutral", makeContrast, contrast, 1.0f, 0.25f, 1.0f},
        {"saturation 0", makeSaturation, saturation, 1.0f, 0.0f, 0.0f},
        {"sharpness 0.25", makeSharpness, sharpness, 0.0f, 0.25f, 1.0f},
        {"vignette 1", makeVignette, vignette, 0.75f, 1.0f, 0.3f},
        {"vignette through SetValue", makeVignette, vignette, 0.75f, 0.5f, 0.525f},
        {"NaN keeps the value", makeContrast, contrast, 1.0f, nan, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No engine is set here, so construction, SetValue and the getters have to work without
        // one.
        std::unique_ptr<ColorAdjustNode> node = c.make();
        EXPECT_FLOAT_EQ(c.parameter(*node), c.initial);
        node->SetValue(c.value);
        // The tolerance absorbs float rounding in the mapping. A NaN that reached the parameter
        // would still fail, because a comparison with NaN is false.
        EXPECT_NEAR(c.parameter(*node), c.expected, 1e-6);
    }
    VignetteNode vignetteNode(1);
    vignetteNode.setVignette(1.0f);
    // The end stays at 0.75 even at full strength; only the start moves, which widens the darkened
    // band inwards.
    EXPECT_FLOAT_EQ(vignetteNode.GetVignetteEnd(), 0.75f);
    EXPECT_EQ(BrightnessNode(1).GetName(), "BrightnessNode");
    EXPECT_EQ(ContrastNode(1).GetName(), "ContrastNode");
    EXPECT_EQ(SaturationNode(1).GetName(), "SaturationNode");
    EXPECT_EQ(SharpnessNode(1).GetName(), "SharpnessNode");
    EXPECT_EQ(vignetteNode.GetName(), "VignetteNode");
}

// p of the vignette at the pixel centre (x, y) of the window, as the program computes it.
float VignetteWeight(uint32_t x, uint32_t y, float start, float end) {
    // The half pixel moves from the pixel's corner to its centre, where a fragment is sampled.
    // Both axes are scaled to -0.5..0.5, so the vignette is an ellipse on a window that is not
    // square.
    const float u = (x + 0.5f) / kFrameWidth - 0.5f;
    const float v = (y + 0.5f) / kFrameHeight - 0.5f;
    const float d = std::sqrt(u * u + v * v);
    // Value 0 makes start equal to end, and the division below would then be by zero. A hard step
    // takes its place.
    if (start >= end) return d >= end ? 1.0f : 0.0f;
    const float t = std::clamp((d - start) / (end - start), 0.0f, 1.0f);
    // The smoothstep polynomial. For pixel (0, 0) with start 0.3 and end 0.75, d is about 0.7056,
    // t about 0.901 and p about 0.973, so a red of 0.8 is left at about 5.6 of 255.
    return t * t * (3.0f - 2.0f * t);
}

TEST_F(ColorNodesTest, VignetteDarkensTowardsTheCornersAndIsOpaque) {
    struct Case {
        const char* name;
        float value;
        float start;
    };
    // Value 0: start and end both 0.75, beyond every pixel (the corners lie at 0.707).
    const Case cases[] = {{"vignette 0 changes nothing", 0.0f, 0.75f},
                          {"vignette 1", 1.0f, 0.3f},
                          {"vignette 0.5", 0.5f, 0.525f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeNode leaf(10);
        leaf.SetEngine(&engine());
        // The three colour channels differ, so swapped channels would be noticed, and the alpha of
        // 0.5 differs from the 255 expected at the output.
        leaf.SetColor(0.8f, 0.4f, 0.6f, 0.5f);
        VignetteNode node(1);
        node.SetEngine(&engine());
        node.setVignette(c.value);
        ASSERT_TRUE(node.setSingleInput(&leaf, 0));
        const std::vector<uint8_t> drawn = DrawToScreen(node);
        // The centre stays unchanged in all cases and the two corners are darkened most. The last
        // two points lie at distances of about 0.517 and 0.438, so they are darkened from start
        // 0.3 but not from 0.525.
        const uint32_t points[][2] = {{kFrameWidth / 2, kFrameHeight / 2},
                                      {0, 0},
                                      {kFrameWidth - 1, kFrameHeight - 1},
                                      {100, 40},
                                      {500, 300}};
        for (const auto& point : points) {
            const float p = VignetteWeight(point[0], point[1], c.start, 0.75f);
            const std::vector<uint8_t> pixel =
                testing::PixelAt(drawn, kFrameWidth, point[0], point[1]);
            ASSERT_EQ(pixel.size(), 4u);
            const float colour[3] = {0.8f, 0.4f, 0.6f};
            for (int ch = 0; ch < 3; ++ch) {
                // The bound is in 8-bit levels and leaves room for rounding both in the input
                // picture and in the node's own output.
                EXPECT_NEAR(pixel[ch], colour[ch] * (1.0f - p) * 255.0f, 1.5)
                    << point[0] << "," << point[1] << " channel " << ch;
            }
            EXPECT_EQ(pixel[3], 255) << point[0] << "," << point[1];
        }
    }
}

TEST_F(ColorNodesTest, SharpnessTexelFactorsFollowTheInputSize) {
    ProbeNode leaf(10);
    leaf.SetEngine(&engine());
    leaf.SetColor(0.5f, 0.5f, 0.5f, 1.0f);
    SharpnessNode node(1);
    node.SetEngine(&engine());
    node.SetValue(0.25f);
    ASSERT_TRUE(node.setSingleInput(&leaf, 0));
    // The factors are read only after a draw, since they depend on the size of the input picture,
    // here 1/640 and 1/360.
    DrawToScreen(node);
    EXPECT_FLOAT_EQ(node.GetWidthFactor(), 1.0f / kFrameWidth);
    EXPECT_FLOAT_EQ(node.GetHeightFactor(), 1.0f / kFrameHeight);

    // The input target follows the window; the neighbours follow the input.
    engine().SetWindowSize(320, 240);
    // The second draw has to pick up the new window size; factors kept from the first draw would
    // still be 1/640 and 1/360.
    DrawToScreen(node);
    EXPECT_FLOAT_EQ(node.GetWidthFactor(), 1.0f / 320);
    EXPECT_FLOAT_EQ(node.GetHeightFactor(), 1.0f / 240);
    engine().SetWindowSize(kFrameWidth, kFrameHeight);
}

TEST_F(ColorNodesTest, NodeWithoutInputPictureDrawsNothing) {
    BrightnessNode node(1);
    node.SetEngine(&engine());
    // Value 1 means brightness +1, which would light the picture if the node drew in spite of
    // having no input.
    node.SetValue(1.0f);
    const std::vector<uint8_t> drawn = DrawToScreen(node);
    size_t lit = 0;
    // Counts bytes of all four channels, so even an opaque black draw would be caught through its
    // alpha.
    for (uint8_t byte : drawn) lit += byte != 0;
    EXPECT_EQ(lit, 0u);
    EXPECT_FALSE(node.HasFlags(kNodeFlagDrawn));
}

TEST(ColorOptionsTest, NewOptionsAreNeutralOrUnchanged) {
    using zerivo::nerbo::ColorAdjustOption;
    // The constructor chooses the starting value from the tag alone: tag 55 starts at 0.25, for
    // example, while tag 1 starts at 0.
    const struct {
        int32_t tag;
        float value;
    } cases[] = {{54, 0.5f}, {55, 0.25f}, {56, 0.5f}, {57, 0.0f}, {58, 0.0f}, {1, 0.0f}};
    for (const auto& c : cases) {
        ColorAdjustOption option(c.tag);
        EXPECT_EQ(option.tag, c.tag);
        EXPECT_EQ(option.value, c.value) << c.tag;
        EXPECT_EQ(option.RTTI_CastTo(ColorAdjustOption::RTTI_GetClsId()), &option);
    }
    zerivo::nerbo::AugmentationOption eq;
    EXPECT_EQ(eq.tag, 59);
    // The fields start at -1, outside the 0..1 range that the nodes clamp to, so an untouched
    // field differs from one set to 0.
    for (float value : {eq.brightness, eq.contrast, eq.saturation, eq.sharpness, eq.vignette}) {
        EXPECT_EQ(value, -1.0f);
    }
    EXPECT_EQ(eq.streamId, 0);
    EXPECT_EQ(eq.RTTI_CastTo(zerivo::nerbo::AugmentationOption::RTTI_GetClsId()), &eq);
    // Casting to an unrelated option class has to give null, not the same address under another
    // type.
    EXPECT_EQ(eq.RTTI_CastTo(ColorAdjustOption::RTTI_GetClsId()), nullptr);
}

}  // namespace
}  // namespace tolm
