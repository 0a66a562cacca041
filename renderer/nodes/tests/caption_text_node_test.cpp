// The caption glyph node, the colour fill node and the caption group with its box, over a synthetic
// distance field (a disc of radius 20 in a 64 x 64 field, code 128 + 2 x signed distance as the
// glyph cache writes it), drawn 1:1 into a 640 x 360 target: shader defines and uniforms per
// setting, fill, outline ring, shadow shift and fill image measured on the picture, visibility by
// time range and bad input; the box (inset, border line, depth 0.9 under the glyphs) and
// overlapping glyphs under the group, drawn through a render target (the device's scratch
// framebuffer) and straight into a FrameBuffer.

#include <GLES2/gl2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/CaptionShaders.h"
#include "renderer/nodes/CaptionTextNode.h"
#include "renderer/nodes/ColorFillNode.h"
#include "renderer/nodes/CompositeImageNode.h"
#include "renderer/nodes/DrawnArea.h"
#include "renderer/nodes/InclusiveTimeRange.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/UniformSet.h"

namespace tolm {
namespace {

using Color = CaptionTextNode::Color;
using Colors = std::array<Color, 4>;

using testing::kFrameHeight;
using testing::kFrameWidth;
constexpr uint32_t kField = 64;
constexpr float kRadius = 20.0f;
// The quad's top-left pixel when drawn 1:1 at the target's centre.
constexpr int kFieldLeft = int(kFrameWidth - kField) / 2;
constexpr int kFieldTop = int(kFrameHeight - kField) / 2;

const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};
const Color kTransparent{0, 0, 0, 0};

// The disc's distance field: green the code, red its low part, alpha the coverage.
std::vector<uint8_t> DiscField() {
    std::vector<uint8_t> rgba(size_t(kField) * kField * 4);
    for (uint32_t y = 0; y < kField; ++y) {
        for (uint32_t x = 0; x < kField; ++x) {
            const float dist = std::hypot(float(x) + 0.5f - 32.0f, float(y) + 0.5f - 32.0f);
            const int code = std::clamp(int(std::lround(128 + 2 * (kRadius - dist))), 0, 255);
            uint8_t* p = &rgba[(size_t(y) * kField + x) * 4];
            p[0] = uint8_t((256 - code) % 256);
            p[1] = uint8_t(code);
            p[2] = 0;
            p[3] = uint8_t(std::lround(std::clamp(kRadius + 0.5f - dist, 0.0f, 1.0f) * 255));
        }
    }
    return rgba;
}

// The target's picture, rows top first; helpers on one channel.
struct TargetPicture {
    std::vector<uint8_t> rgba;
    int At(int x, int y, int channel) const {
        return rgba[(size_t(y) * kFrameWidth + size_t(x)) * 4 + size_t(channel)];
    }
    // Pixels whose channel is above 128, and their box.
    int Count(int channel) const {
        int n = 0;
        for (size_t i = size_t(channel); i < rgba.size(); i += 4) n += rgba[i] > 128;
        return n;
    }
    std::array<int, 4> Box(int channel) const {  // x0, y0, x1, y1 (inclusive); x0 > x1 if none
        std::array<int, 4> box{int(kFrameWidth), int(kFrameHeight), -1, -1};
        for (int y = 0; y < int(kFrameHeight); ++y) {
            for (int x = 0; x < int(kFrameWidth); ++x) {
                if (At(x, y, channel) <= 128) continue;
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x),
                       std::max(box[3], y)};
            }
        }
        return box;
    }
    bool Empty() const {
        return std::all_of(rgba.begin(), rgba.end(), [](uint8_t v) { return v == 0; });
    }
};

std::set<std::string> ShaderDefines(const std::string& fragment) {
    static const char* kNames[] = {"DIFF_TEXTURE",    "OUTLINE1", "OUTLINE1_COLOR2",
                                   "OUTLINE1_COLOR3", "OUTLINE2", "OUTLINE2_COLOR2",
                                   "OUTLINE2_COLOR3", "SHADOW"};
    std::set<std::string> found;
    std::istringstream lines(fragment);
    for (std::string line; std::getline(lines, line);) {
        for (const char* name : kNames) {
            if (line == std::string("#define ") + name) found.insert(name);
        }
    }
    return found;
}

// What a depth-tested group is drawn into: the fixture's render target, which draws through the
// device's scratch framebuffer, or a FrameBuffer with a GL framebuffer of its own.
enum class TargetKind { kRenderTarget, kFrameBuffer };
const TargetKind kTargetKinds[] = {TargetKind::kRenderTarget, TargetKind::kFrameBuffer};
const char* Name(TargetKind kind) {
    return kind == TargetKind::kRenderTarget ? "render target" : "frame buffer";
}

class CaptionTextNodeTest : public testing::NodeTest {
  protected:
    CaptionTextNodeTest() : NodeTest(kFrameWidth, kFrameHeight) {}

    // A disc node placed 1:1 at the centre, filled with `fill`.
    void Prepare(CaptionTextNode& node, const Color& fill) {
        node.SetEngine(&engine());
        const std::vector<uint8_t> field = DiscField();
        node.SetTextTexture(field.data(), kField, kField, 0);
        node.SetFillColor(fill);
        node.SetLayout(Vec2(0.5f, 0.5f),
                       Vec2(float(kField) / kFrameWidth, float(kField) / kFrameHeight), 0, 1);
    }
    TargetPicture Draw(QVNNode& node, int64_t pts = 0) {
        return TargetPicture{FlipRows(DrawToScreen(node, pts), size_t(kFrameWidth) * 4)};
    }
    TargetPicture Draw(QVNNode& node, TargetKind kind) {
        if (kind == TargetKind::kRenderTarget) return Draw(node);
        // A new frame buffer each time, as the group meets a target it has not seen before.
        std::shared_ptr<FrameBuffer> target =
            FrameBuffer::create(int32_t(kFrameWidth), int32_t(kFrameHeight), TextureOptions{});
        EXPECT_TRUE(target);
        if (!target) return {};
        target->setEngine(&engine());
        node.Update(0);
        target->bind();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        node.Draw(Mat4());
        target->unbind();
        std::vector<uint8_t> rgba(size_t(kFrameWidth) * kFrameHeight * 4);
        EXPECT_TRUE(target->readPixels(rgba.data()));
        return TargetPicture{FlipRows(rgba, size_t(kFrameWidth) * 4)};
    }
    static std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& rows, size_t rowBytes) {
        return testing::FlipRows(rows, rowBytes);
    }
};

TEST_F(CaptionTextNodeTest, DefinesAndUniformsFollowTheSettings) {
    Ref<Image> image = Image::Create(&engine());
    const uint8_t blue[4] = {0, 0, 255, 255};
    ASSERT_TRUE(image->InitWithRawData(blue, sizeof(blue), 1, 1, false));
    struct Case {
        const char* name;
        std::function<void(CaptionTextNode&)> set;
        std::set<std::string> defines;
        std::set<std::string> uniforms;  // of the outline and shadow families
    };
    const Colors colors{kRed, kGreen, kRed, kGreen};
    const Case cases[] = {
        {"fill only", [](CaptionTextNode&) {}, {}, {}},
        {"one width also emits colour 2",
         [&](CaptionTextNode& n) {
             n.SetOutline1(colors, {0.1f, 0, 0, 0});
         },
         {"OUTLINE1", "OUTLINE1_COLOR2"},
         {"_Outline1Color1", "_Outline1ColorPercent", "_Outline1Scale", "_Outline1Color2"}},
        {"outline 2 alone emits nothing",
         [&](CaptionTextNode& n) {
             n.SetOutline2(colors, {0.2f, 0.3f, 0, 0});
         },
         {},
         {}},
        {"both outlines with three colours",
         [&](CaptionTextNode& n) {
             n.SetOutline1(colors, {0.05f, 0.1f, 0.15f, 0});
             n.SetOutline2(colors, {0.2f, 0.25f, 0, 0});
         },
         {"OUTLINE1", "OUTLINE1_COLOR2", "OUTLINE1_COLOR3", "OUTLINE2", "OUTLINE2_COLOR2",
          "OUTLINE2_COLOR3"},
         {"_Outline1Color1", "_Outline1ColorPercent", "_Outline1Scale", "_Outline1Color2",
          "_Outline1Color3", "_Outline2Color1", "_Outline2ColorPercent", "_Outline2Scale",
          "_Outline2Color2", "_Outline2Color3"}},
        {"shadow colour without offset",
         [&](CaptionTextNode& n) {
             n.SetShadow(kGreen, {0, 0});
         },
         {},
         {}},
        {"shadow with offset",
         [&](CaptionTextNode& n) {
             n.SetShadow(kGreen, {0.02f, 0});
         },
         {"SHADOW"},
         {"_ShadowColor", "_ShadowOffset", "_ShadowSmooth"}},
        {"fill image", [&](CaptionTextNode& n) { n.SetDiffImage(image); }, {"DIFF_TEXTURE"}, {}},
    };
    const std::set<std::string> families = {
        "_Outline1Color1", "_Outline1ColorPercent", "_Outline1Scale",        "_Outline1Color2",
        "_Outline1Color3", "_Outline2Color1",       "_Outline2ColorPercent", "_Outline2Scale",
        "_Outline2Color2", "_Outline2Color3",       "_ShadowColor",          "_ShadowOffset",
        "_ShadowSmooth"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptionTextNode node(1);
        Prepare(node, kRed);
        c.set(node);
        const TargetPicture picture = Draw(node);
        ASSERT_TRUE(node.ProgramBuilt());
        const std::string& fragment = node.GetProgram().fragment;
        EXPECT_EQ(fragment.rfind("#version 300 es\n", 0) == 0, engine().IsGles3());
        EXPECT_EQ(ShaderDefines(fragment), c.defines);
        const UniformSet* set = node.GetShaderPass().GetUniformSet().get();
        ASSERT_TRUE(set);
        // The fill image replaces the colour, whose uniform is then not used.
        EXPECT_EQ(set->Find("_Color1") != nullptr, c.defines.count("DIFF_TEXTURE") == 0);
        std::set<std::string> present;
        for (const std::string& name : families) {
            if (set->Find(name)) present.insert(name);
        }
        EXPECT_EQ(present, c.uniforms);
        EXPECT_GT(picture.Count(0) + picture.Count(2), 1000);  // the disc is drawn
    }
}

// Both shading-language dialects of the colour and distance-field programs build with every
// combination of defines the glyph node emits (the GLES 2 one as GLSL ES 1.00 on this context).
TEST_F(CaptionTextNodeTest, BothDialectsBuildWithEveryDefineSet) {
    const std::vector<std::string> defineSets = {
        "",
        "#define DIFF_TEXTURE\n#define SHADOW\n",
        "#define OUTLINE1\n",
        "#define OUTLINE1\n#define OUTLINE1_COLOR2\n#define OUTLINE1_COLOR3\n#define OUTLINE2\n"
        "#define OUTLINE2_COLOR2\n#define OUTLINE2_COLOR3\n#define SHADOW\n#define DIFF_TEXTURE\n",
    };
    for (const bool gles3 : {false, true}) {
        if (gles3 && !engine().IsGles3()) continue;
        SCOPED_TRACE(gles3 ? "GLES 3" : "GLES 2");
        ProgramDescriptor color;
        color.vertex = caption_shader::VertexPrefix(gles3) + caption_shader::ColorVertexSource();
        color.fragment =
            caption_shader::FragmentPrefix(gles3) + caption_shader::ColorFragmentSource();
        EXPECT_TRUE(CreateProgram(color, &device()));
        for (const std::string& defines : defineSets) {
            SCOPED_TRACE(defines);
            ProgramDescriptor field;
            field.vertex =
                caption_shader::VertexPrefix(gles3) + caption_shader::DistanceFieldVertexSource();
            field.fragment = caption_shader::FragmentPrefix(gles3) + defines +
                             caption_shader::DistanceFieldFragmentSource();
            EXPECT_TRUE(CreateProgram(field, &device()));
        }
    }
}

TEST(CaptionTextNodeSettings, OutlinePercentsAndScales) {
    CaptionTextNode node(1);
    const Colors colors{kRed, kGreen, kRed, kGreen};
    node.SetOutline1(colors, {0.1f, 0, 0, 0});
    EXPECT_FLOAT_EQ(node.GetOutline1().scale, 0.1f);
    EXPECT_EQ(node.GetOutline1().percent, (std::array<float, 4>{0, 0.1f, 0, 0}));
    node.SetOutline1(colors, {0.05f, 0.1f, 0.15f, 0.9f});  // the fourth width is not read
    node.SetOutline2(colors, {0.2f, 0.25f, -1, 0});
    EXPECT_FLOAT_EQ(node.GetOutline1().scale, 0.15f);
    EXPECT_EQ(node.GetOutline2().percent, (std::array<float, 4>{0.15f, 0.2f, 0.25f, 0}));
    EXPECT_FLOAT_EQ(node.GetOutline2().scale, 0.25f);
    node.SetOutline2(colors, {-0.2f, 0, 0, 0});
    EXPECT_FLOAT_EQ(node.GetOutline2().scale, 0.0f);
    node.SetShadow(kGreen, {0.01f, 0.02f});
    EXPECT_FLOAT_EQ(node.GetShadowSmooth(), 0.03f);
}

// Radii and shifts in pixels from the picture: the disc edge, the outline ring's outer edge at
// 0.5 - width (distance code 127.5 - 255 width), the shadow's far edges moved by offset x 64.
TEST_F(CaptionTextNodeTest, FillOutlineShadowAndFillImageOnThePicture) {
    {
        SCOPED_TRACE("fill");
        CaptionTextNode node(1);
        Prepare(node, kGreen);
        const TargetPicture p = Draw(node);
        EXPECT_NEAR(std::sqrt(p.Count(1) / std::numbers::pi), kRadius, 0.5);
        EXPECT_EQ(p.At(kFieldLeft + 32, kFieldTop + 32, 1), 255);
        EXPECT_EQ(p.At(kFieldLeft + 32, kFieldTop + 32, 0), 0);
        EXPECT_EQ(p.At(kFieldLeft + 2, kFieldTop + 2, 3), 0);
    }
    for (const float width : {2.0f / 128, 4.0f / 128, 8.0f / 128}) {
        SCOPED_TRACE("outline width " + std::to_string(width));
        CaptionTextNode node(1);
        Prepare(node, kGreen);
        node.SetOutline1({kRed, kRed, kRed, kRed}, {width, 0, 0, 0});
        const TargetPicture p = Draw(node);
        // Red ring outside the green disc; both together make the outer disc.
        const double outer = std::sqrt((p.Count(0) + p.Count(1)) / std::numbers::pi);
        EXPECT_NEAR(outer, kRadius + 0.25 + 127.5 * width + 0.5, 1.0);
        EXPECT_NEAR(std::sqrt(p.Count(1) / std::numbers::pi), kRadius, 1.0);
        EXPECT_EQ(p.At(kFieldLeft + 32 + int(kRadius) + 1, kFieldTop + 32, 0), 255);
    }
    {
        SCOPED_TRACE("shadow");
        CaptionTextNode plain(1);
        Prepare(plain, kRed);
        const std::array<int, 4> disc = Draw(plain).Box(0);
        const std::array<float, 2> offset{6.0f / kField, 10.0f / kField};
        CaptionTextNode node(2);
        Prepare(node, kRed);
        node.SetShadow(kGreen, offset);
        const std::array<int, 4> shadow = Draw(node).Box(1);
        EXPECT_NEAR(shadow[2] - disc[2], 6, 1);
        EXPECT_NEAR(shadow[3] - disc[3], 10, 1);
    }
    {
        SCOPED_TRACE("fill image");
        Ref<Image> image = Image::Create(&engine());
        const uint8_t pixels[16] = {0,   0,   255, 255, 0,   0,   255, 255,
                                    255, 255, 0,   255, 255, 255, 0,   255};
        ASSERT_TRUE(image->InitWithRawData(pixels, sizeof(pixels), 4, 1, false));
        CaptionTextNode node(1);
        Prepare(node, kRed);
        node.SetDiffImage(image);
        const TargetPicture p = Draw(node);
        const int y = kFieldTop + 32;
        EXPECT_EQ((std::array<int, 3>{p.At(kFieldLeft + 16, y, 0), p.At(kFieldLeft + 16, y, 1),
                                      p.At(kFieldLeft + 16, y, 2)}),
                  (std::array<int, 3>{0, 0, 255}));
        EXPECT_EQ((std::array<int, 3>{p.At(kFieldLeft + 47, y, 0), p.At(kFieldLeft + 47, y, 1),
                                      p.At(kFieldLeft + 47, y, 2)}),
                  (std::array<int, 3>{255, 255, 0}));
        node.SetDiffImage(nullptr);
        EXPECT_EQ(Draw(node).At(kFieldLeft + 16, y, 0), 255);
    }
}

TEST(CaptionTimeRange, InclusiveWithoutOverflow) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t start, duration, pts;
        bool in;
    } cases[] = {{0, 10, 0, true},         {0, 10, 10, true},         {0, 10, 11, false},
                 {0, 10, -1, false},       {5, -1, 5, false},         {kMin, kMax, kMax, false},
                 {kMin, kMax, -1, true},   {kMin + 1, kMax, 0, true}, {kMax, 0, kMax, true},
                 {kMax, kMax, kMin, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(InInclusiveTimeRange(c.start, c.duration, c.pts), c.in)
            << c.start << " " << c.duration << " " << c.pts;
    }
}

TEST_F(CaptionTextNodeTest, VisibleFromStartToEndInclusive) {
    CaptionTextNode node(1);
    Prepare(node, kGreen);
    node.SetTimeRange(1000, 500);
    const struct {
        int64_t pts;
        bool drawn;
    } cases[] = {{999, false}, {1000, true}, {1500, true}, {1501, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pts);
        EXPECT_EQ(!Draw(node, c.pts).Empty(), c.drawn);
    }
}

TEST_F(CaptionTextNodeTest, BadTexturesAndPlacementDrawNothing) {
    const std::vector<uint8_t> field = DiscField();
    struct Case {
        const char* name;
        std::function<void(CaptionTextNode&)> spoil;
    };
    const Case cases[] = {
        {"null pixels", [](CaptionTextNode& n) { n.SetTextTexture(nullptr, kField, kField, 0); }},
        {"zero width", [&](CaptionTextNode& n) { n.SetTextTexture(field.data(), 0, kField, 0); }},
        {"zero height", [&](CaptionTextNode& n) { n.SetTextTexture(field.data(), kField, 0, 0); }},
        {"NaN placement",
         [](CaptionTextNode& n) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             n.SetLayout(Vec2(nan, 0.5f), Vec2(0.1f, 0.1f), 0, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptionTextNode node(1);
        Prepare(node, kGreen);
        ASSERT_FALSE(Draw(node).Empty());
        c.spoil(node);
        EXPECT_TRUE(Draw(node).Empty());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// Options come again with every option request: the same picture keeps its texture (nothing
// uploaded), another picture (one byte changed) or size is uploaded.
TEST_F(CaptionTextNodeTest, SamePictureKeepsItsTexture) {
    std::vector<uint8_t> field = DiscField();
    CaptionTextNode node(1);
    Prepare(node, kGreen);
    ASSERT_TRUE(node.GetTextTexture());
    auto uploads = [&](uint32_t height) {
        testing::GLCallRecorder calls;
        node.SetTextTexture(field.data(), kField, height, 0);
        return calls.Count("glTexImage2D") + calls.Count("glTexSubImage2D");
    };
    EXPECT_EQ(uploads(kField), 0u);
    field[(32 * kField + 32) * 4 + 3] ^= 1;
    EXPECT_GT(uploads(kField), 0u);
    EXPECT_EQ(uploads(kField), 0u);
    EXPECT_GT(uploads(kField / 2), 0u);
    node.SetTextTexture(nullptr, kField, kField, 0);
    EXPECT_GT(uploads(kField), 0u);
    EXPECT_FALSE(Draw(node).Empty());
}

TEST_F(CaptionTextNodeTest, PlainBitmapIsDrawnAsItIs) {
    std::vector<uint8_t> pixels(size_t(kField) * kField * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 10;
        pixels[i + 1] = 200;
        pixels[i + 2] = 30;
        pixels[i + 3] = 255;
    }
    CaptionTextNode node(1);
    Prepare(node, kRed);
    node.SetTextTexture(pixels.data(), kField, kField, 1);
    const TargetPicture p = Draw(node);
    EXPECT_EQ(p.At(kFieldLeft, kFieldTop, 1), 200);
    EXPECT_EQ(p.At(kFieldLeft + 63, kFieldTop + 63, 0), 10);
    EXPECT_EQ(p.At(kFieldLeft - 1, kFieldTop, 3), 0);
}

TEST_F(CaptionTextNodeTest, ColorFillDrawsItsPlacedBoxUnlessTransparent) {
    ColorFillNode node(1);
    node.SetEngine(&engine());
    node.SetLayout(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0, 1);
    node.SetColor({0, 0, 1, 1});
    const TargetPicture p = Draw(node);
    EXPECT_EQ(p.Box(2), (std::array<int, 4>{160, 90, 479, 269}));
    node.SetColor({0, 0, 1, 0});
    EXPECT_TRUE(Draw(node).Empty());
}

// The group over the whole target: a blue box inset (0.1, 0.2) inside a green 4-pixel border line
// at the node's edge; a glyph disc (white, red outline) at the centre stays in front of the box.
TEST_F(CaptionTextNodeTest, BoxInsetBorderAndGlyphsInFront) {
    for (const auto& [pixelSize, kind] :
         {std::pair{true, TargetKind::kRenderTarget}, std::pair{false, TargetKind::kRenderTarget},
          std::pair{true, TargetKind::kFrameBuffer}}) {
        SCOPED_TRACE(pixelSize ? "node size in pixels" : "node size from the layout size");
        SCOPED_TRACE(Name(kind));
        zerivo::nerbo::CompositeImageOption option;
        option.fillColor = {0, 0, 1, 1};
        option.inset = {0.1f, 0.2f};
        option.lineWidth = 4.0f / kFrameWidth;
        option.borderColor = 0xff00ff00u;
        // The border takes the node's pixel size from the option, or its layout size without it.
        option.pixelWidth = pixelSize ? int32_t(kFrameWidth) : 0;
        option.pixelHeight = pixelSize ? int32_t(kFrameHeight) : 0;
        option.width = kFrameWidth;
        option.height = kFrameHeight;
        CompositeImageNode box(1);
        box.SetEngine(&engine());
        box.SetDepthStencil(1, 1);
        box.SetLayout(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
        box.SetFill(option.fillColor, option.inset);
        box.SetBorder(option);
        CaptionTextNode glyph(2);
        Prepare(glyph, {1, 1, 1, 1});
        glyph.SetOutline1({kRed, kRed, kRed, kRed}, {4.0f / 128, 0, 0, 0});
        ASSERT_TRUE(box.AddChild(&glyph));
        // In the group's unit square the disc keeps its 1:1 size.
        glyph.SetLayout(Vec2(0.5f, 0.5f),
                        Vec2(float(kField) / kFrameWidth, float(kField) / kFrameHeight), 0, 1);

        const TargetPicture p = Draw(box, kind);
        // Blue only in the box: 0.8 x 0.6 of the node.
        const std::array<int, 4> blue = p.Box(2);
        EXPECT_NEAR(blue[0], 64, 1);
        EXPECT_NEAR(blue[2], 575, 1);
        EXPECT_NEAR(blue[1], 72, 1);
        EXPECT_NEAR(blue[3], 287, 1);
        // The border line at the node's edge; between it and the box the border's plain inside.
        EXPECT_EQ(p.At(1, int(kFrameHeight) / 2, 1), 255);
        EXPECT_EQ(p.At(int(kFrameWidth) - 2, 10, 1), 255);
        EXPECT_EQ(p.At(30, int(kFrameHeight) / 2, 1) + p.At(30, int(kFrameHeight) / 2, 2), 0);
        // Glyph fill and outline ring over the box.
        const int cx = kFieldLeft + 32, cy = kFieldTop + 32;
        EXPECT_EQ((std::array<int, 3>{p.At(cx, cy, 0), p.At(cx, cy, 1), p.At(cx, cy, 2)}),
                  (std::array<int, 3>{255, 255, 255}));
        const int ring = cx + int(kRadius) + 2;
        EXPECT_EQ((std::array<int, 3>{p.At(ring, cy, 0), p.At(ring, cy, 1), p.At(ring, cy, 2)}),
                  (std::array<int, 3>{255, 0, 0}));
        // Beyond the ring the glyph quad leaves the box as it was.
        EXPECT_EQ(p.At(kFieldLeft + 1, kFieldTop + 1, 2), 255);

        // A transparent box leaves only the border and the glyph.
        box.SetFill({0, 0, 1, 0}, option.inset);
        const TargetPicture bare = Draw(box, kind);
        EXPECT_EQ(bare.At(100, 100, 2), 0);
        EXPECT_EQ(bare.At(kFieldLeft + 1, kFieldTop + 1, 2), 0);
        EXPECT_EQ(bare.At(1, int(kFrameHeight) / 2, 1), 255);
        EXPECT_EQ(bare.At(cx, cy, 0), 255);
    }
}

// The box's picture is drawn once and kept while it does not change: a second frame draws only the
// border; a new colour or alpha draws it again (and shows it).
TEST_F(CaptionTextNodeTest, BoxPictureIsKeptUntilItChanges) {
    zerivo::nerbo::CompositeImageOption option;
    option.pixelWidth = int32_t(kFrameWidth);
    option.pixelHeight = int32_t(kFrameHeight);
    CompositeImageNode box(1);
    box.SetEngine(&engine());
    box.SetLayout(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
    box.SetFill({0, 0, 1, 1}, {0.1f, 0.2f});
    box.SetBorder(option);
    auto draws = [&](TargetPicture* picture) {
        testing::GLCallRecorder calls;
        *picture = Draw(box);
        return calls.Count("glDrawArrays");
    };
    TargetPicture p;
    EXPECT_EQ(draws(&p), 2u);  // the fill into its picture, the border
    EXPECT_EQ(draws(&p), 1u);  // the border alone
    EXPECT_EQ(p.At(320, 180, 2), 255);
    box.SetFill({1, 0, 0, 1}, {0.1f, 0.2f});
    EXPECT_EQ(draws(&p), 2u);
    EXPECT_EQ(p.At(320, 180, 0), 255);
    box.SetAlpha(0.5f);
    EXPECT_EQ(draws(&p), 2u);
    EXPECT_NEAR(p.At(320, 180, 0), 128, 2);
    EXPECT_EQ(draws(&p), 1u);
}

// The pixels a quad is drawn on lie inside what DrawnArea::Add gives, and every pixel Cover gives
// is drawn: fractional, pixel and half-pixel edges, a turn, a quad leaving the target, sub-pixel
// quads with and without a pixel centre, and one beyond the depth range (Cover empty where it
// cannot be sure).
TEST_F(CaptionTextNodeTest, DrawnAreaBoundsTheDrawnPixels) {
    struct Case {
        const char* name;
        float left, bottom, width, height;  // window pixels, before the turn
        float turn;                         // radians about the centre
        float z;
    };
    const Case cases[] = {
        {"fractional", 100.37f, 50.81f, 200.45f, 120.13f, 0, 0},
        {"pixel edges", 100, 50, 200, 120, 0, 0},
        {"half-pixel edges", 100.5f, 50.5f, 200, 120, 0, 0},
        {"turned", 200.2f, 100.7f, 150, 90, 0.3f, 0},
        {"leaving the target", 560.3f, -30.6f, 200, 100, 0, 0},
        {"between pixel centres", 300.6f, 200.1f, 0.3f, 0.3f, 0, 0},
        {"around one pixel centre", 300.2f, 200.3f, 0.4f, 0.3f, 0, 0},
        {"beyond the depth range", 100, 50, 200, 120, 0, 1.5f},
    };
    testing::ProbeNode probe(1);
    probe.SetEngine(&engine());
    const GLViewportRect viewport{0, 0, int32_t(kFrameWidth), int32_t(kFrameHeight)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float ax = 2.0f / kFrameWidth, ay = 2.0f / kFrameHeight;
        const float co = std::cos(c.turn), si = std::sin(c.turn);
        Mat4 mvp;
        mvp.m[0] = ax * co * c.width / 2;
        mvp.m[1] = ay * si * c.width / 2;
        mvp.m[4] = -ax * si * c.height / 2;
        mvp.m[5] = ay * co * c.height / 2;
        mvp.m[12] = ax * (c.left + c.width / 2) - 1;
        mvp.m[13] = ay * (c.bottom + c.height / 2) - 1;
        mvp.m[14] = c.z;
        screen()->Begin();
        probe.Draw(mvp);
        screen()->End();
        const std::vector<uint8_t> rgba = testing::ReadTarget(*screen());  // rows from the bottom
        ASSERT_EQ(rgba.size(), size_t(kFrameWidth) * kFrameHeight * 4);
        DrawnArea reach, sure;
        ASSERT_TRUE(reach.Add(mvp, viewport));
        sure.Cover(mvp, viewport);
        const bool oneCentre = c.width < 1 && c.left < 300.5f;
        EXPECT_EQ(sure.Empty(), c.turn != 0 || c.z != 0 || (c.width < 1 && !oneCentre));
        const auto inside = [](const DrawnArea& a, int x, int y) {
            return x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1;
        };
        int drawn = 0, beyondReach = 0, missed = 0;
        for (int y = 0; y < int(kFrameHeight); ++y) {
            for (int x = 0; x < int(kFrameWidth); ++x) {
                const bool on = rgba[(size_t(y) * kFrameWidth + size_t(x)) * 4 + 3] > 0;
                drawn += on;
                beyondReach += on && !inside(reach, x, y);
                missed += !on && inside(sure, x, y);
            }
        }
        EXPECT_EQ(beyondReach, 0);
        EXPECT_EQ(missed, 0);
        if (c.z != 0 || (c.width < 1 && !oneCentre)) {
            EXPECT_EQ(drawn, 0);
        } else {
            EXPECT_GT(drawn, 0);
        }
    }
}

// Two glyph discs whose quads overlap (their centres 40 pixels apart, quads 64 wide) under the
// depth-tested group, the right one (drawn second) with a blue outline 10 pixels wide that reaches
// into the left quad. Each pixel keeps the glyph whose distance value is larger (the nearer depth):
// inside one quad only the pair equals that disc drawn alone; where the quads overlap and the left
// glyph is nearer it equals the left one alone, also where that is transparent and blocks the
// outline behind it; where the right one is nearer and opaque, the right one alone.
TEST_F(CaptionTextNodeTest, OverlappingQuadsKeepTheNearestGlyph) {
    auto place = [&](CaptionTextNode& node, int dx) {
        node.SetLayout(Vec2((float(kFrameWidth) / 2 + float(dx)) / kFrameWidth, 0.5f),
                       Vec2(float(kField) / kFrameWidth, float(kField) / kFrameHeight), 0, 1);
    };
    auto group = [&](std::vector<CaptionTextNode*> glyphs) {
        auto node = std::make_unique<ImageGroupNode>(9);
        node->SetEngine(&engine());
        node->SetDepthStencil(1, 0);
        node->SetLayout(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
        for (CaptionTextNode* glyph : glyphs) EXPECT_TRUE(node->AddChild(glyph));
        return node;
    };
    const Color blue{0, 0, 1, 1};
    for (const TargetKind kind : kTargetKinds) {
        SCOPED_TRACE(Name(kind));
        CaptionTextNode left(1), right(2);
        Prepare(left, kRed);
        Prepare(right, kGreen);
        // Distance codes step 2 per pixel, 1/128 of the distance range.
        right.SetOutline1({blue, blue, blue, blue}, {10.0f / 128, 0, 0, 0});
        TargetPicture alone[2];
        TargetPicture both;
        {
            auto g = group({&left});
            place(left, -20);
            alone[0] = Draw(*g, kind);
        }
        {
            auto g = group({&right});
            place(right, 20);
            alone[1] = Draw(*g, kind);
        }
        {
            auto g = group({&left, &right});
            place(left, -20);
            place(right, 20);
            both = Draw(*g, kind);
        }
        const int half = int(kField) / 2, cy = int(kFrameHeight) / 2;
        const int cx[2] = {int(kFrameWidth) / 2 - 20, int(kFrameWidth) / 2 + 20};
        int single = 0, leftNearer = 0, outlineBlocked = 0, rightNearer = 0;
        for (int y = cy - half; y < cy + half; ++y) {
            for (int x = cx[0] - half; x < cx[1] + half; ++x) {
                const bool in[2] = {x < cx[0] + half, x >= cx[1] - half};
                const float dist[2] = {std::hypot(float(x - cx[0]) + 0.5f, float(y - cy) + 0.5f),
                                       std::hypot(float(x - cx[1]) + 0.5f, float(y - cy) + 0.5f)};
                const TargetPicture* expected = nullptr;
                if (in[0] != in[1]) {
                    expected = &alone[in[0] ? 0 : 1];
                    ++single;
                } else if (std::abs(dist[0] - dist[1]) < 1.5f) {
                    continue;  // distance codes too close to tell
                } else if (dist[0] < dist[1]) {
                    expected = &alone[0];
                    ++leftNearer;
                    outlineBlocked += alone[1].At(x, y, 2) > 128 && alone[0].At(x, y, 3) == 0;
                } else if (alone[1].At(x, y, 3) == 255) {
                    expected = &alone[1];
                    ++rightNearer;
                } else {
                    continue;
                }
                for (int c = 0; c < 4; ++c) {
                    ASSERT_NEAR(both.At(x, y, c), expected->At(x, y, c), 2)
                        << "pixel " << x << ", " << y << " channel " << c;
                }
            }
        }
        EXPECT_GT(single, 4000);
        EXPECT_GT(leftNearer, 500);
        EXPECT_GT(outlineBlocked, 50);
        EXPECT_GT(rightNearer, 100);
    }
}

}  // namespace
}  // namespace tolm
