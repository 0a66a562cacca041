// The shader filter node at 640 x 360 over testsrc2 and smptebars: a negating program equals
// ffmpeg's negate; lookup images reach the program under inputImageTexture2 to 4; the vertex
// source rules of setShaders; a program that does not build shows the input unchanged. The blur
// filter node (two radius-19 passes) equals ffmpeg's convolution with the same taps.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/BlurFilterNode.h"
#include "renderer/nodes/GaussianBlurNode.h"
#include "renderer/nodes/ShaderFilterNode.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::EffectTest;

// Draws filter nodes over a test picture and compares the result with one that ffmpeg computes
// from the same file, or checks which program texts the node settled on. The fixture links a
// picture leaf as input for a single draw and unlinks it again, so a test only configures the node
// and reads pixels. Comparisons with ffmpeg ask for 45 dB, which leaves room for small rounding
// differences, while the fallback to the input has to match exactly.
const char* kNegate =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main()\n"
    "{\n"
    "    vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
    "    gl_FragColor = vec4(1.0 - c.rgb, 1.0);\n"
    "}\n";

class ShaderFilterTest : public EffectTest {
  protected:
    std::vector<uint8_t> Draw(RenderNode& node, const std::string& png) {
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a
        // function that returns void.
        EXPECT_TRUE(node.SetInput(leaf.get(), 0));
        std::vector<uint8_t> drawn = DrawToScreen(node);
        // The leaf dies when this function returns, so the node must let go of its raw pointer
        // first; several tests draw the same node again.
        node.ClearInputs();
        return drawn;
    }

    // A solid 64 x 64 PNG of `color` (0xRRGGBB).
    static std::string Solid(const std::string& name, const std::string& color) {
        // The path depends on the name alone, so pictures that are used together need different
        // names.
        const std::string path = Folder() + "/" + name + ".png";
        // The colour source has no end of its own; the limit of one frame stops it.
        EXPECT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i " +
            testkit::ShellQuote("color=c=0x" + color + ":size=64x64:rate=1,format=rgb24") +
            " -frames:v 1 " + testkit::ShellQuote(path)));
        return path;
    }
};

TEST_F(ShaderFilterTest, NegatingProgramEqualsFfmpegNegate) {
    for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
        SCOPED_TRACE(png);
        ShaderFilterNode node(1);
        node.SetEngine(&engine());
        node.setShaders(nullptr, kNegate);
        std::vector<uint8_t> reference;
        ASSERT_TRUE(testing::FilteredPicture(Folder(), "negate", png, "negate", kWidth, kHeight,
                                             &reference));
        EXPECT_TRUE(testing::RgbPsnrAtLeast("shader_filter_negate", Draw(node, png), reference,
                                            kWidth, kHeight, 45.0));
        // Has to be asked after the draw, which is when the node finds out whether its program
        // builds.
        EXPECT_TRUE(node.RanOwnProgram());
    }
}

TEST_F(ShaderFilterTest, LookupImagesLandOnUnitsTwoToFour) {
    // Each output channel comes from a different lookup picture, and each picture is non-zero only
    // in that channel. Two swapped units would therefore give 0 instead of, say, 0x50 in red.
    const char* fragment =
        "#ifdef GL_ES\n"
        "precision mediump float;\n"
        "#endif\n"
        "varying vec2 textureCoordinate;\n"
        "uniform sampler2D inputImageTexture;\n"
        "uniform sampler2D inputImageTexture2;\n"
        "uniform sampler2D inputImageTexture3;\n"
        "uniform sampler2D inputImageTexture4;\n"
        "void main()\n"
        "{\n"
        "    gl_FragColor = vec4(texture2D(inputImageTexture2, textureCoordinate).r,\n"
        "                        texture2D(inputImageTexture3, textureCoordinate).g,\n"
        "                        texture2D(inputImageTexture4, textureCoordinate).b,\n"
        "                        texture2D(inputImageTexture, textureCoordinate).a);\n"
        "}\n";
    ShaderFilterNode node(1);
    node.SetEngine(&engine());
    node.setShaders(nullptr, fragment);
    // List order decides the name: the first picture is read as inputImageTexture2, the third as
    // inputImageTexture4.
    node.setLookupImages(
        {Solid("red", "500000"), Solid("green", "00A000"), Solid("blue", "0000F0")});
    ASSERT_EQ(node.GetLookupTextures().size(), 3u);
    const std::vector<uint8_t> drawn = Draw(node, pictures_.colourA);
    for (uint32_t y : {0u, kHeight / 2, kHeight - 1}) {
        const std::vector<uint8_t> pixel = testing::PixelAt(drawn, kWidth, kWidth / 3, y);
        EXPECT_EQ(pixel, (std::vector<uint8_t>{0x50, 0xA0, 0xF0, 0xFF})) << "row " << y;
    }
    // Setting the list again replaces it; clearing drops it.
    node.setLookupImages({Solid("grey", "808080")});
    EXPECT_EQ(node.GetLookupTextures().size(), 1u);
    node.clearLookupTextures();
    EXPECT_TRUE(node.GetLookupTextures().empty());
}

TEST_F(ShaderFilterTest, VertexSourceRules) {
    // Only the texts in the descriptor are compared and nothing is compiled, so this needs no
    // engine and does not have to be a complete program.
    const std::string twoCoordinate = "varying vec2 textureCoordinate2; void main() {}";
    const std::string own = "attribute vec4 position; void main() { gl_Position = position; }";
    struct Case {
        const char* name;
        const char* vertex;
        const char* fragment;
        std::string expectedVertex;
        std::string expectedFragment;
    };
    // A vertex text that is given wins. Without one, null or empty alike, a fragment that uses
    // textureCoordinate2 gets the two-coordinate source and others get the default. A missing
    // fragment is replaced by the default one, whichever vertex text is in use.
    const Case cases[] = {
        {"two coordinates", nullptr, twoCoordinate.c_str(),
         ShaderFilterNode::TwoCoordinateVertexSource(), twoCoordinate},
        {"empty vertex text", "", twoCoordinate.c_str(),
         ShaderFilterNode::TwoCoordinateVertexSource(), twoCoordinate},
        {"own vertex kept", own.c_str(), twoCoordinate.c_str(), own, twoCoordinate},
        {"one coordinate", nullptr, kNegate, ShaderFilterNode::DefaultVertexSource(), kNegate},
        {"no fragment", nullptr, nullptr, ShaderFilterNode::DefaultVertexSource(),
         ShaderFilterNode::DefaultFragmentSource()},
        {"vertex only", own.c_str(), "", own, ShaderFilterNode::DefaultFragmentSource()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderFilterNode node(1);
        node.setShaders(c.vertex, c.fragment);
        EXPECT_EQ(node.GetProgramDescriptor().kind, kProgramFromSource);
        EXPECT_EQ(node.GetProgramDescriptor().vertex, c.expectedVertex);
        EXPECT_EQ(node.GetProgramDescriptor().fragment, c.expectedFragment);
    }
}

TEST_F(ShaderFilterTest, ProgramThatDoesNotBuildShowsTheInput) {
    ShaderFilterNode node(1);
    node.SetEngine(&engine());
    node.setShaders(nullptr, "void main() { this is not a shader }");
    // Capturing starts after setShaders, so the message counted below comes from the draw.
    testing::LogCapture log;
    const std::vector<uint8_t> drawn = Draw(node, pictures_.colourA);
    EXPECT_FALSE(node.RanOwnProgram());
    EXPECT_EQ(log.CountContaining("filter program does not build"), 1u);
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    // At 640 x 360 a single byte off by one would still give a PSNR of about 107 dB, so 999.0 is
    // out of reach for pictures that differ at all.
    EXPECT_EQ(testing::PsnrRgb(drawn, DrawToScreen(*leaf)), 999.0);
    // The next frame neither compiles nor logs it again; a good text afterwards runs.
    Draw(node, pictures_.colourA);
    // The log was not cleared, so a count that is still 1 means the second draw added nothing.
    EXPECT_EQ(log.CountContaining("filter program does not build"), 1u);
    // A new text has to lift the remembered failure, or the node would go on showing its input.
    node.setShaders(nullptr, kNegate);
    Draw(node, pictures_.colourA);
    EXPECT_TRUE(node.RanOwnProgram());
    // Without an input the filter still draws (its clear colour) and nothing breaks.
    ShaderFilterNode alone(2);
    alone.SetEngine(&engine());
    alone.setShaders(nullptr, kNegate);
    DrawToScreen(alone);
    // A lookup file that does not decode is logged and keeps its unit empty.
    node.setLookupImages({Folder() + "/missing.png"});
    // No draw follows the call, so the file is read, and its failure logged, while the list is
    // being set.
    EXPECT_EQ(log.CountContaining("lookup image"), 1u);
}

TEST_F(ShaderFilterTest, BlurFilterNodeEqualsTwoConvolutions) {
    const std::vector<float> taps = GaussianBlurNode::Coefficients(19.0f);
    // Radius 19 gives 20 values: the centre and 19 steps to one side.
    ASSERT_EQ(taps.size(), 20u);
    const std::string convolution =
        testing::ConvolutionFilter(taps, "row") + "," + testing::ConvolutionFilter(taps, "column");
    // Within 19 pixels of an edge the result depends on how samples outside the picture are
    // treated, which may differ between the two sides. Cutting 32 from each edge avoids that and
    // leaves 576 x 296 pixels to compare.
    const uint32_t margin = 32;
    for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
        SCOPED_TRACE(png);
        BlurFilterNode node(1);
        node.SetEngine(&engine());
        std::vector<uint8_t> reference;
        ASSERT_TRUE(testing::FilteredPicture(Folder(), "blur_filter", png, convolution, kWidth,
                                             kHeight, &reference));
        const std::vector<uint8_t> drawn = Draw(node, png);
        EXPECT_TRUE(testing::RgbPsnrAtLeast("blur_filter",
                                            testing::Inner(drawn, kWidth, kHeight, margin),
                                            testing::Inner(reference, kWidth, kHeight, margin),
                                            kWidth - 2 * margin, kHeight - 2 * margin, 45.0));
    }
    // Without an input nothing is drawn and nothing breaks.
    BlurFilterNode alone(2);
    alone.SetEngine(&engine());
    DrawToScreen(alone);
}

}  // namespace
}  // namespace tolm
