// The separable Gaussian blur at 640 x 360 over testsrc2 and smptebars: a vertical then a
// horizontal pass equal ffmpeg's convolution with the same taps (radius 19) and gblur (the
// generated sigma-1 program of radius 0.3) away from the border; the paired-tap loop equals the
// plain one on random input; the radius rules.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/GaussianBlurNode.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::EffectTest;

// Checks the blur node as a chain of two one-directional passes and as a set of radius rules. Blur
// links leaf, vertical and horizontal pass and draws the last one, which pulls the others through
// its input. Its result is compared with ffmpeg, or with the same chain using the other tap loop.
// The ffmpeg convolution takes its taps from the node's own Coefficients, so that comparison tests
// how they are applied, while RadiusRules tests their count and sum.
class EffectBlurTest : public EffectTest {
  protected:
    // Vertical, then horizontal pass of `radius` over the PNG.
    std::vector<uint8_t> Blur(const std::string& png, float radius, bool paired = true) {
        // Declared before the passes so that it is destroyed after them: the horizontal pass goes
        // first, then the vertical one, then the leaf, and no input disappears under a linked
        // node.
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        GaussianBlurNode vertical(1), horizontal(2);
        for (GaussianBlurNode* pass : {&vertical, &horizontal}) {
            pass->SetEngine(&engine());
            pass->setPairedTaps(paired);
            pass->setBlurRadius(radius);
        }
        // One pixel's step in texture coordinates along one axis and zero along the other is what
        // makes each pass one-directional.
        vertical.setTexelOffsets(0.0f, 1.0f / kHeight);
        horizontal.setTexelOffsets(1.0f / kWidth, 0.0f);
        EXPECT_TRUE(vertical.SetInput(leaf.get(), 0));
        EXPECT_TRUE(horizontal.SetInput(&vertical, 0));
        return DrawToScreen(horizontal);
    }
};

TEST_F(EffectBlurTest, TwoPassesEqualFfmpegAwayFromTheBorder) {
    struct Case {
        const char* name;
        float radius;
        std::string filter;
        double minimumDb;
    };
    const std::vector<float> taps = GaussianBlurNode::Coefficients(19.0f);
    // Row before column, the reverse of the node's order. A separable blur gives the same picture
    // either way, apart from rounding.
    const std::string convolution =
        testing::ConvolutionFilter(taps, "row") + "," + testing::ConvolutionFilter(taps, "column");
    const Case cases[] = {
        {"radius_19", 19.0f, convolution, 45.0},
        {"radius_0.3", 0.3f, "gblur=sigma=1:steps=6", 40.0},
    };
    // Wider than the reach of 19 pixels, so no compared pixel of that blur depends on how either
    // side treats samples beyond the edge. At 640 x 360 an area of 576 x 296 remains.
    const uint32_t margin = 32;
    for (const Case& c : cases) {
        for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
            SCOPED_TRACE(std::string(c.name) + " " + png);
            std::vector<uint8_t> reference;
            ASSERT_TRUE(testing::FilteredPicture(Folder(), std::string("blur_") + c.name, png,
                                                 c.filter, kWidth, kHeight, &reference));
            const std::vector<uint8_t> drawn = Blur(png, c.radius);
            EXPECT_TRUE(testing::RgbPsnrAtLeast(
                std::string("blur_") + c.name, testing::Inner(drawn, kWidth, kHeight, margin),
                testing::Inner(reference, kWidth, kHeight, margin), kWidth - 2 * margin,
                kHeight - 2 * margin, c.minimumDb));
            // The blur changed the picture, so the bound above says something.
            std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
            EXPECT_LT(testing::PsnrRgb(DrawToScreen(*leaf), drawn), 40.0);
        }
    }
}

TEST_F(EffectBlurTest, PairedTapsEqualThePlainLoopOnRandomInput) {
    // Noise makes neighbouring pixels differ strongly, so a misplaced or wrongly weighted pair
    // shows where a smooth picture would hide it.
    const std::string noise = Folder() + "/noise.png";
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i " +
                                testkit::ShellQuote("color=c=gray:size=640x360:rate=1,format=rgb24,"
                                                    "noise=alls=100:allf=u,setsar=1") +
                                " -frames:v 1 " + testkit::ShellQuote(noise)));
    // Odd and even numbers of side taps, a single side tap, and 29, the largest radius drawn.
    for (float radius : {19.0f, 6.0f, 1.0f, 29.0f}) {
        SCOPED_TRACE(radius);
        const std::vector<uint8_t> paired = Blur(noise, radius, true);
        const std::vector<uint8_t> plain = Blur(noise, radius, false);
        ASSERT_EQ(paired.size(), plain.size());
        int worst = 0;
        for (size_t i = 0; i < paired.size(); ++i) {
            worst = std::max(worst, std::abs(int(paired[i]) - int(plain[i])));
        }
        // The two bounds complement each other: this one limits any single byte, alpha included,
        // and the PSNR limits the error over the whole picture.
        EXPECT_LE(worst, 2);
        EXPECT_GE(testing::PsnrRgb(paired, plain), 50.0);
    }
}

TEST_F(EffectBlurTest, RadiusRules) {
    struct Case {
        const char* name;
        std::vector<float> requests;
        float radius;
        bool generated;
    };
    const Case cases[] = {
        {"19 keeps the loop", {19.0f}, 19.0f, false},
        {"2.5 rounds away from zero", {2.5f}, 3.0f, false},
        {"0.3 makes the sigma-1 program", {0.3f}, 1.0f, true},
        {"0 makes the sigma-1 program", {0.0f}, 1.0f, true},
        {"a radius after the generated one goes back to the loop", {0.3f, 5.0f}, 5.0f, false},
        {"NaN is ignored", {7.0f, std::nanf("")}, 7.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No engine is set: the radius and the choice of program follow from the setter calls
        // alone, applied in order.
        GaussianBlurNode node(1);
        for (float request : c.requests) node.setBlurRadius(request);
        EXPECT_EQ(node.GetRadius(), c.radius);
        EXPECT_EQ(node.UsesGeneratedProgram(), c.generated);
    }

    std::vector<double> offsets;
    const ProgramDescriptor generated = GaussianBlurNode::GeneratedProgram(1.0f, &offsets);
    // Each offset merges two neighbouring taps into one read at their weighted position. For sigma
    // 1 the weights at 1 and 2 are about 0.242 and 0.054, giving (0.242 + 2 * 0.054) / 0.296 =
    // 1.182; taps 3 and 4 give 3.029.
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_NEAR(offsets[0], 1.182426, 1e-5);
    EXPECT_NEAR(offsets[1], 3.029312, 1e-5);
    // Five coordinates are the centre plus both offsets on either side. The offsets stand in the
    // shader text as literals.
    EXPECT_NE(generated.vertex.find("blurCoordinates[5]"), std::string::npos);
    EXPECT_NE(generated.vertex.find("1.182426"), std::string::npos);

    // 20 coefficients for radius 19, summing to 1 with the mirrored half.
    const std::vector<float> coefs = GaussianBlurNode::Coefficients(19.0f);
    ASSERT_EQ(coefs.size(), 20u);
    // The centre weight comes last and counts once; the 19 before it count twice, for 39 taps in
    // all.
    double sum = coefs.back();
    for (size_t i = 0; i + 1 < coefs.size(); ++i) sum += 2.0 * coefs[i];
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // The same limit holds here: 29 side weights and the centre.
    EXPECT_EQ(GaussianBlurNode::Coefficients(40.0f).size(), 30u);

    // Radius 40 is clamped to 29 when drawn.
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    GaussianBlurNode node(1);
    node.SetEngine(&engine());
    node.setBlurRadius(40.0f);
    node.setTexelOffsets(1.0f / kWidth, 0.0f);
    ASSERT_TRUE(node.SetInput(leaf.get(), 0));
    // The setter keeps the request as it is, and the draw writes the clamped value back, so
    // GetRadius answers differently before and after the first draw.
    EXPECT_EQ(node.GetRadius(), 40.0f);
    DrawToScreen(node);
    EXPECT_EQ(node.GetRadius(), 29.0f);
}

}  // namespace
}  // namespace tolm
