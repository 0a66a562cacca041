// The time-driven effect nodes: shake and soul curves by table, the soul node against ffmpeg's
// blend of the picture and its centre zoom, the blur image node's strength, radius and drawing
// (the input drawn once per frame), the GIF segment mapping, the customized effect node's progress
// and the uniforms it hands its package components, and engine-owned images.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/nodes/BlurImageNode.h"
#include "renderer/nodes/CustomizedEffectNode.h"
#include "renderer/nodes/GaussianBlurNode.h"
#include "renderer/nodes/GifTimeSegment.h"
#include "renderer/nodes/LutGlitchNode.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/nodes/ShakeNode.h"
#include "renderer/nodes/SoulNode.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"

namespace tolm {
namespace {

using testing::EffectTest;

// Feeds render nodes timestamps in microseconds and checks first the numbers they derive, then the
// pixels they draw. The curve tests go through OnUpdate or Update and need no drawing, while the
// picture tests set the engine, connect an input and read back what DrawToScreen returns. Expected
// pictures come from ffmpeg, from the plain input, or from a second node chain built by hand. PSNR
// 999.0 stands for a picture with no difference, and upper bounds on PSNR prove that an effect
// really changed the image. Inputs are passed as raw pointers, so each test declares its sources
// before the nodes that use them.
class EffectTimeNodesTest : public EffectTest {};

TEST_F(EffectTimeNodesTest, ShakeAndSoulCurves) {
    struct ShakeCase {
        int64_t pts;
        float scale;
    };
    // The scale leaves 1.0 only while the period index n is odd; there it is 1 + 0.5 * sqrt(x), x
    // being the seconds since that period began. At 300 ms x = 0.3 - 0.24347 = 0.0565, which gives
    // about 1.1189.
    const ShakeCase shakes[] = {
        {0, 1.0f},
        {300'000, 1.118899f},                                      // n = 1, x = 0.0565
        {200'000, 1.0f},                                           // n = 0, even period
        {480'000, 1.0f + 0.5f * std::sqrt(0.480f - 0.24347343f)},  // n = 1, near the top
        {600'000, 1.0f},                                           // n = 2
        {-300'000, 1.0f},                                          // negative times count as rest
    };
    for (const ShakeCase& c : shakes) {
        SCOPED_TRACE(c.pts);
        // A new node per case keeps one timestamp's state from leaking into the next.
        ShakeNode node(1);
        node.OnUpdate(c.pts);
        EXPECT_NEAR(node.GetScale(), c.scale, 1e-4);
    }

    struct SoulCase {
        int64_t pts;
        float scale;
        float mix;
    };
    // The rows fit a 1 s period cut into 30 ms steps, each adding 0.05 to the scale and taking
    // 0.01 from the mix. 1'950'000 is 950 ms into its period, so 31 whole steps: scale 1 + 1.55 =
    // 2.55, and mix 0.3 - 0.31 stops at 0. 29'999 is still step 0. Negative times are neither
    // wrapped nor held at rest: -60'000 is step -2, giving 0.9 and 0.32.
    const SoulCase souls[] = {
        {0, 1.0f, 0.3f},      {1'950'000, 2.55f, 0.0f},  {300'000, 1.5f, 0.2f},
        {29'999, 1.0f, 0.3f}, {1'030'000, 1.05f, 0.29f}, {-60'000, 0.9f, 0.32f},
    };
    for (const SoulCase& c : souls) {
        SCOPED_TRACE(c.pts);
        SoulNode node(1);
        node.OnUpdate(c.pts);
        EXPECT_NEAR(node.GetScalePercent(), c.scale, 1e-6);
        EXPECT_NEAR(node.GetMixturePercent(), c.mix, 1e-6);
    }
}

TEST_F(EffectTimeNodesTest, SoulEqualsTheBlendOfThePictureAndItsCentreZoom) {
    // Scale 1.5 and mix 0.2 at 300 ms: the zoom is a bilinear upscale to 960 x 540 cropped about
    // the centre, which samples the same points as the node.
    const std::string graph =
        "[0:v]setsar=1,format=gbrp,split[a][b];[b]scale=960:540:flags=bilinear,"
        "crop=640:360:160:90[z];[a][z]blend=all_expr='A*0.8+B*0.2'[out]";
    for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
        SCOPED_TRACE(png);
        std::vector<uint8_t> reference;
        // Fatal on failure, because without the reference picture the comparison below has nothing
        // to measure against.
        ASSERT_TRUE(testing::FfmpegGraphToRgba(Folder(), "soul", {png}, graph, kWidth, kHeight,
                                               &reference));
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        SoulNode node(1);
        node.SetEngine(&engine());
        ASSERT_TRUE(node.SetInput(leaf.get(), 0));
        // The bound is 35 dB and not equality, since ffmpeg and the node each do their own
        // filtering and rounding.
        EXPECT_TRUE(testing::RgbPsnrAtLeast("soul", DrawToScreen(node, 300'000), reference, kWidth,
                                            kHeight, 35.0));
        // Past 0.9 s of the period the ghost is gone.
        EXPECT_EQ(testing::PsnrRgb(DrawToScreen(node, 950'000), DrawToScreen(*leaf)), 999.0);
    }
}

TEST_F(EffectTimeNodesTest, ShakeAtRestShowsTheInputAndZoomsInItsPulse) {
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    const std::vector<uint8_t> picture = DrawToScreen(*leaf);
    ShakeNode node(1);
    node.SetEngine(&engine());
    ASSERT_TRUE(node.SetInput(leaf.get(), 0));
    // 100 ms lies in the even period n = 0, where the scale is exactly 1 and the input must come
    // through unchanged; 300 ms lies in n = 1, with a zoom of about 1.119.
    EXPECT_EQ(testing::PsnrRgb(DrawToScreen(node, 100'000), picture), 999.0);
    EXPECT_LT(testing::PsnrRgb(DrawToScreen(node, 300'000), picture), 30.0);
}

TEST_F(EffectTimeNodesTest, BlurImageStrengthRadiusAndDrawing) {
    struct Case {
        int64_t pts;
        float strength;
        int32_t radius;
    };
    // Inside the range the strength is the time in seconds plus 0.09, held at 1, and the radius is
    // 20 times the strength cut to a whole number: 0.59 * 20 = 11.8 gives 11. The end of the range
    // still counts, since 1'000'000 has full strength, but one microsecond past it, or before the
    // start, both values drop to 0.
    const Case cases[] = {
        {0, 0.09f, 1},        {500'000, 0.59f, 11}, {1'000'000, 1.0f, 20},
        {1'000'001, 0.0f, 0}, {-1, 0.0f, 0},
    };
    testing::ProbeNode probe(100);
    probe.SetEngine(&engine());
    probe.SetColor(0.9f, 0.2f, 0.4f, 1.0f);
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    const std::vector<uint8_t> picture = DrawToScreen(*leaf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pts);
        BlurImageNode node(1);
        node.SetEngine(&engine());
        node.SetTimeRange(0, 1'000'000);
        node.OnUpdate(c.pts);
        EXPECT_NEAR(node.GetStrength(), c.strength, 1e-6);
        EXPECT_EQ(node.GetBlurRadius(), c.radius);

        // Drawn: the two passes of the radius, or the picture itself.
        ASSERT_TRUE(node.SetInput(leaf.get(), 0));
        const std::vector<uint8_t> drawn = DrawToScreen(node, c.pts);
        if (c.radius == 0) {
            EXPECT_EQ(testing::PsnrRgb(drawn, picture), 999.0);
            continue;
        }
        // The reference chain is vertical first, then horizontal reading the vertical result. The
        // match below is exact, so the order and the rounding between passes have to agree with
        // the node's own.
        GaussianBlurNode vertical(2), horizontal(3);
        vertical.SetEngine(&engine());
        horizontal.SetEngine(&engine());
        vertical.setBlurRadius(float(c.radius));
        horizontal.setBlurRadius(float(c.radius));
        // Each pass steps one texel along its own axis, in texture coordinates: 1/360 down the
        // picture and 1/640 across it.
        vertical.setTexelOffsets(0.0f, 1.0f / kHeight);
        horizontal.setTexelOffsets(1.0f / kWidth, 0.0f);
        ASSERT_TRUE(vertical.SetInput(leaf.get(), 0));
        ASSERT_TRUE(horizontal.SetInput(&vertical, 0));
        EXPECT_EQ(testing::PsnrRgb(drawn, DrawToScreen(horizontal)), 999.0);
        // Guards against both chains merely passing the picture through, which would satisfy the
        // equality above.
        EXPECT_LT(testing::PsnrRgb(drawn, picture), 40.0);
    }

    // The input is drawn once per frame, blurred or not.
    BlurImageNode node(1);
    node.SetEngine(&engine());
    node.SetTimeRange(0, 1'000'000);
    ASSERT_TRUE(node.SetInput(&probe, 0));
    // 500'000 falls in the range and takes the blurred path; 2'000'000 is past its end and takes
    // the plain one. The probe's counter runs on across draws, hence the difference.
    for (int64_t pts : {500'000, 2'000'000}) {
        const int before = probe.drawCalls;
        DrawToScreen(node, pts);
        EXPECT_EQ(probe.drawCalls - before, 1) << pts;
    }
    // Only the stored description is read back here; nothing is drawn afterwards.
    node.setImage("sticker.png", Vec2(0.1f, 0.2f), Vec2(0.5f, 0.5f), 0.3f);
    EXPECT_EQ(node.GetImage().path, "sticker.png");
    EXPECT_FLOAT_EQ(node.GetImage().rotation, 0.3f);
}

TEST_F(EffectTimeNodesTest, RecycledCompositeNodesDrawTheirNewInput) {
    std::unique_ptr<testing::PictureNode> first = Leaf(pictures_.colourA);
    std::unique_ptr<testing::PictureNode> second = Leaf(pictures_.colourB);
    // Draws one picture, resets the node, gives it another, and expects the same result as from a
    // node that never saw the first. Anything kept across Reset, such as a cached pass still
    // reading the old input, would show up here. A failed ASSERT leaves only this lambda, so the
    // next block still runs.
    auto drawTwice = [&](RenderNode& node, RenderNode& fresh, int64_t pts) {
        ASSERT_TRUE(node.SetInput(first.get(), 0));
        DrawToScreen(node, pts);
        node.Reset();
        ASSERT_TRUE(node.SetInput(second.get(), 0));
        ASSERT_TRUE(fresh.SetInput(second.get(), 0));
        EXPECT_EQ(testing::PsnrRgb(DrawToScreen(node, pts), DrawToScreen(fresh, pts)), 999.0);
        // The result must also be far from the first picture, so a stale image cannot pass.
        EXPECT_LT(testing::PsnrRgb(DrawToScreen(node, pts), DrawToScreen(*first)), 20.0);
    };
    {
        SCOPED_TRACE("blur image");
        BlurImageNode node(1), fresh(2);
        node.SetEngine(&engine());
        fresh.SetEngine(&engine());
        drawTwice(node, fresh, 500'000);
    }
    {
        SCOPED_TRACE("lookup and glitch");
        LutGlitchNode node(1), fresh(2);
        node.SetEngine(&engine());
        fresh.SetEngine(&engine());
        drawTwice(node, fresh, 0);
    }
}

TEST(EffectGifTimeSegment, MapsTimesOntoTheSpan) {
    struct Case {
        const char* name;
        int64_t start, end, cap;
        int32_t fit;
        int64_t total, t, expected;
    };
    // With fit on and a play length shorter than the span, time wraps at the play length and is
    // stretched over the span: 600 mod 500 = 100, times 1000 / 500 = 200. A play length that
    // covers the span loops it instead of slowing it: 2500 mod 1000 = 500, plus the start 100 =
    // 600. An empty span gives 0, not its start.
    const Case cases[] = {
        {"fit scales to the capped play length", 0, 1000, 500, 1, 2000, 600, 200},
        {"no fit wraps", 0, 1000, 500, 0, 2000, 600, 600},
        {"cap 0 takes the total", 0, 1000, 0, 1, 500, 250, 500},
        {"play length covering the span", 100, 1100, 0, 1, 4000, 2500, 600},
        {"empty span", 500, 500, 0, 1, 2000, 300, 0},
        {"play length 0 divides by nothing", 0, 1000, 0, 1, 0, 300, 300},
        {"result capped at the end", 0, 1000, 0, 0, 1000, 999, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifTimeSegment segment;
        segment.init(c.start, c.end, 42, c.cap, c.fit);
        // Has to be read before setPlayLength, as init leaves the play length equal to the span.
        EXPECT_EQ(segment.GetPlayLength(), c.end - c.start);
        segment.setPlayLength(c.total);
        EXPECT_EQ(segment.mapTime(c.t), c.expected);
        // The caller's value must come back untouched by the mapping.
        EXPECT_EQ(segment.GetCallerValue(), 42);
    }
}

TEST_F(EffectTimeNodesTest, CustomizedEffectProgressAndBuiltinUniforms) {
    struct Case {
        const char* name;
        int64_t start, duration;
        std::vector<int64_t> pts;
        float progress, elapsed;
    };
    // The second argument of SetTimeRange is a duration, not an end: (1.5 s - 1 s) / 2 s = 0.25,
    // with 500 ms elapsed. In the last row the node is new, so the values it keeps are the initial
    // zeros.
    const Case cases[] = {
        {"a quarter in", 1'000'000, 2'000'000, {1'500'000}, 0.25f, 500.0f},
        {"before the start clamps to 0", 1'000'000, 2'000'000, {200'000}, 0.0f, 0.0f},
        {"past the end clamps to the duration", 1'000'000, 2'000'000, {9'000'000}, 1.0f, 2000.0f},
        {"duration 0 keeps the last values", 0, 0, {700'000}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomizedEffectNode node(1);
        node.SetTimeRange(c.start, c.duration);
        for (int64_t pts : c.pts) node.Update(pts);
        EXPECT_FLOAT_EQ(node.GetProgress(), c.progress);
        EXPECT_FLOAT_EQ(node.GetElapsedMs(), c.elapsed);
    }

    // A package of one component that writes its built-in uniforms as colour; its main texture
    // comes from the node's input 0.
    Ref<RenderTreeComponent> tree = MakeRef<RenderTreeComponent>(&engine());
    Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(&engine());
    sprite->SetEngine(&engine());
    // Each colour channel carries one uniform, scaled to fit 0..1. Adding 0.0 * source.r leaves
    // blue unchanged but keeps the sampler referenced, so the input binding is exercised.
    sprite->SetShader(
        ProgramDescriptor{kProgramFromSource, SpriteComponent::DefaultVertexSource(),
                          "precision highp float;\n"
                          "uniform sampler2D TOLM_Tex0;\n"
                          "uniform float BUILTIN_WIDTH;\n"
                          "uniform float BUILTIN_HEIGHT;\n"
                          "uniform float BUILTIN_PROGRESS;\n"
                          "uniform float BUILTIN_PTS;\n"
                          "varying mediump vec2 v_texCoord;\n"
                          "void main()\n"
                          "{\n"
                          "    vec4 source = texture2D(TOLM_Tex0, v_texCoord);\n"
                          "    gl_FragColor = vec4(BUILTIN_PROGRESS, BUILTIN_PTS / 1000.0,\n"
                          "                        BUILTIN_WIDTH / 1280.0 + 0.0 * source.r, "
                          "BUILTIN_HEIGHT / 720.0);\n"
                          "}\n"});
    tree->AddRenderComponent(sprite);
    tree->AddInputBinding(sprite, "TOLM_Tex0", 0, 0);
    testing::ProbeNode probe(100);
    probe.SetEngine(&engine());
    CustomizedEffectNode node(1);
    node.SetEngine(&engine());
    node.SetRenderTree(tree);
    node.SetTimeRange(0, 2'000'000);
    ASSERT_TRUE(node.SetInput(&probe, 0));
    const std::vector<uint8_t> drawn = DrawToScreen(node, 500'000);
    const std::vector<uint8_t> pixel = testing::PixelAt(drawn, kWidth, 320, 180);
    ASSERT_EQ(pixel.size(), 4u);
    // At 500 ms of 2 s, red is 0.25; green is 500 / 1000, so the time uniform is in milliseconds;
    // blue and alpha are 640 / 1280 and 360 / 720. The tolerance of 1 covers rounding of values
    // such as 127.5. Red at full value also shows that the output was not multiplied by its alpha
    // of 0.5.
    EXPECT_NEAR(pixel[0], 0.25 * 255, 1.0);
    EXPECT_NEAR(pixel[1], 0.5 * 255, 1.0);
    EXPECT_NEAR(pixel[2], 0.5 * 255, 1.0);
    EXPECT_NEAR(pixel[3], 0.5 * 255, 1.0);
    EXPECT_EQ(probe.drawCalls, 1);
}

TEST_F(EffectTimeNodesTest, EngineImagesAndTextures) {
    Ref<Image> image = NewEngineImage(&engine());
    ASSERT_TRUE(image);
    // The cast makes both sides the same pointer type, since the owner is held as the engine's
    // context base.
    EXPECT_EQ(image->GetOwner(), static_cast<EngineContext*>(&engine()));
    EXPECT_EQ(image->GetWidth(), 0u);
    Ref<GLTexture2D> texture = LoadEngineTexture(&engine(), pictures_.colourB);
    // Loading a good file first shows that the two failures below come from the missing path and
    // the null engine; both give an empty reference.
    ASSERT_TRUE(texture);
    EXPECT_FALSE(LoadEngineTexture(&engine(), Folder() + "/missing.png"));
    EXPECT_FALSE(LoadEngineTexture(nullptr, pictures_.colourB));
}

}  // namespace
}  // namespace tolm
