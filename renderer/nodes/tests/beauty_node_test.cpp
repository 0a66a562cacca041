// The beauty node at 640 x 360 over testsrc2 and smptebars: level 0 is an exact copy; level 100
// equals a double-precision transcription of the smoothing formula (bilinear reads at the same
// offsets); the uniforms follow level and window; the program is swapped only when the level
// crosses zero.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/BeautyNode.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/rhi/UniformSet.h"

namespace tolm {
namespace {

using testing::EffectTest;

struct Rgb {
    double r, g, b;
};

// RGBA bytes as a texture sampled bilinearly with clamped edges (coordinates 0..1, row 0 at v 0).
class Picture {
  public:
    Picture(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height)
        : rgba_(rgba), width_(int(width)), height_(int(height)) {}

    Rgb Texel(int x, int y) const {
        x = std::clamp(x, 0, width_ - 1);
        y = std::clamp(y, 0, height_ - 1);
        const uint8_t* p = &rgba_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    }

    Rgb Sample(double u, double v) const {
        const double x = u * width_ - 0.5;
        const double y = v * height_ - 0.5;
        const int x0 = int(std::floor(x));
        const int y0 = int(std::floor(y));
        const double fx = x - x0;
        const double fy = y - y0;
        const Rgb a = Texel(x0, y0), b = Texel(x0 + 1, y0), c = Texel(x0, y0 + 1),
                  d = Texel(x0 + 1, y0 + 1);
        auto mix = [&](double p, double q, double s, double t) {
            return (p * (1 - fx) + q * fx) * (1 - fy) + (s * (1 - fx) + t * fx) * fy;
        };
        return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b)};
    }

  private:
    const std::vector<uint8_t>& rgba_;
    int width_;
    int height_;
};

double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}

// The smoothing formula at level `level` for every pixel, as RGBA bytes.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& input, uint32_t width, uint32_t height,
                               int level) {
    const Picture picture(input, width, height);
    const double stepX = height / 700.0 / width;
    const double stepY = height / 700.0 / height;
    const double param[4] = {0.44, 0.76, 0.32, 0.14};
    struct Tap {
        double weight, x, y;
    };
    const Tap taps[] = {{4, 0, -3}, {4, 0, 3},   {4, -3, 0},  {4, 3, 0},   {2, 2, 6},  {2, 6, 2},
                        {2, 4, -5}, {2, -2, -6}, {2, -6, -2}, {2, -4, 5},  {1, 4, 9},  {1, 9, 4},
                        {1, 9, -4}, {1, 4, -9},  {1, -4, -9}, {1, -9, -4}, {1, -9, 4}, {1, -4, 9}};
    std::vector<uint8_t> out(input.size());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            const double v = (y + 0.5) / height;
            const Rgb c = picture.Sample(u, v);
            double sum = 20.0 * c.g;
            for (const Tap& t : taps)
                sum += t.weight * picture.Sample(u + t.x * stepX, v + t.y * stepY).g;
            double h = c.g - sum / 56.0 + 0.5;
            for (int i = 0; i < 5; ++i) h = h <= 0.5 ? 2 * h * h : 1 - 2 * (1 - h) * (1 - h);
            const double luma = c.r * 0.299 + c.g * 0.587 + c.b * 0.114;
            const double a = std::pow(luma, param[0]);
            const double cc[3] = {c.r, c.g, c.b};
            double o[3];
            for (int k = 0; k < 3; ++k) {
                const double s = std::clamp(
                    std::pow(std::max(cc[k] + (cc[k] - h) * a * 0.1, 0.0), param[1]), 0.0, 1.0);
                const double screen = 1 - (1 - s) * (1 - cc[k]);
                const double lighten = std::max(s, cc[k]);
                const double soft = 2 * cc[k] * s + cc[k] * cc[k] - 2 * cc[k] * cc[k] * s;
                o[k] = Mix(Mix(Mix(cc[k], screen, a), lighten, a), soft, param[2]);
            }
            const double t[3] = {
                std::clamp(1.1102 * o[0] - 0.0774 * o[1] - 0.0228 * o[2], 0.0, 1.0),
                std::clamp(-0.0598 * o[0] + 1.0826 * o[1] - 0.0228 * o[2], 0.0, 1.0),
                std::clamp(-0.061 * o[0] - 0.1186 * o[1] + 1.1772 * o[2], 0.0, 1.0)};
            uint8_t* p = &out[(size_t(y) * width + x) * 4];
            for (int k = 0; k < 3; ++k) {
                const double value = Mix(cc[k], Mix(o[k], t[k], param[3]), level / 100.0);
                p[k] = uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
            }
            p[3] = 255;
        }
    }
    return out;
}

class BeautyNodeTest : public EffectTest {
  protected:
    std::vector<uint8_t> Draw(BeautyNode& node, const std::string& png) {
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        EXPECT_TRUE(node.SetInput(leaf.get(), 0));
        std::vector<uint8_t> drawn = DrawToScreen(node);
        node.ClearInputs();
        return drawn;
    }

    std::vector<uint8_t> Plain(const std::string& png) {
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        return DrawToScreen(*leaf);
    }
};

std::vector<float> Uniform(const BeautyNode& node, const char* name) {
    const UniformValue* value =
        node.GetPass().GetUniformSet() ? node.GetPass().GetUniformSet()->Find(name) : nullptr;
    if (!value) return {};
    const size_t count = std::strcmp(name, "uStep") == 0 ? 2 : 1;
    std::vector<float> out(count);
    std::memcpy(out.data(), value->GetData(), count * sizeof(float));
    return out;
}

TEST_F(BeautyNodeTest, LevelZeroCopiesAndLevelHundredFollowsTheFormula) {
    for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
        SCOPED_TRACE(png);
        const std::vector<uint8_t> input = Plain(png);
        BeautyNode node(1);
        node.SetEngine(&engine());
        EXPECT_EQ(testing::PsnrRgb(Draw(node, png), input), 999.0);

        node.setLevel(100);
        const std::vector<uint8_t> drawn = Draw(node, png);
        EXPECT_TRUE(testing::RgbPsnrAtLeast(
            "beauty_100", drawn, Reference(input, kWidth, kHeight, 100), kWidth, kHeight, 40.0));
        // The smoothing changes the picture, so the bound says something.
        EXPECT_LT(testing::PsnrRgb(drawn, input), 40.0);
    }
}

TEST_F(BeautyNodeTest, UniformsFollowLevelAndWindow) {
    BeautyNode node(1);
    node.SetEngine(&engine());
    node.setLevel(50);
    engine().SetWindowSize(720, 1280);
    Draw(node, pictures_.colourA);
    engine().SetWindowSize(kWidth, kHeight);
    EXPECT_EQ(Uniform(node, "uStrength"), std::vector<float>{0.5f});
    const std::vector<float> step = Uniform(node, "uStep");
    ASSERT_EQ(step.size(), 2u);
    EXPECT_FLOAT_EQ(step[0], 1280.0f / 700.0f / 720.0f);
    EXPECT_FLOAT_EQ(step[1], 1.0f / 700.0f);
}

TEST_F(BeautyNodeTest, ProgramSwapsOnlyAcrossZero) {
    BeautyNode node(1);
    node.SetEngine(&engine());
    node.setLevel(30);
    Draw(node, pictures_.colourA);
    EXPECT_TRUE(node.IsEnabled());
    const int builds = node.GetProgramBuilds();
    node.setLevel(60);
    Draw(node, pictures_.colourA);
    EXPECT_EQ(node.GetProgramBuilds(), builds);
    node.setLevel(0);
    EXPECT_FALSE(node.IsEnabled());
    EXPECT_EQ(testing::PsnrRgb(Draw(node, pictures_.colourA), Plain(pictures_.colourA)), 999.0);
    EXPECT_EQ(node.GetProgramBuilds(), builds + 1);
}

TEST_F(BeautyNodeTest, LevelsOutsideTheRangeAreClamped) {
    BeautyNode node(1);
    testing::LogCapture log;
    node.setLevel(250);
    EXPECT_EQ(node.GetLevel(), 100);
    node.setLevel(-5);
    EXPECT_EQ(node.GetLevel(), 0);
    EXPECT_FALSE(node.IsEnabled());
    EXPECT_EQ(log.CountContaining("out of 0..100"), 2u);
}

}  // namespace
}  // namespace tolm
