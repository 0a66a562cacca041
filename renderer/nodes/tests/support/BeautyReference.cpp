/*
 * Turns an RGBA byte picture into a smoothed one, pixel by pixel. A weighted blur of the green
 * channel is subtracted from the centre pixel and the difference steepened into a mask; the mask
 * and the pixel's luma then drive a chain of blends, a colour matrix and a fade by level. Picture
 * supplies the samples as doubles in 0..1, and rounding to bytes happens once, at the end.
 */
#include "renderer/nodes/tests/support/BeautyReference.h"

#include <algorithm>
#include <cmath>

namespace tolm::testing {
namespace {

struct Rgb {
    double r, g, b;
};

// RGBA bytes as a texture sampled bilinearly with clamped edges (coordinates 0..1, row 0 at v 0).
class Picture {
  public:
    Picture(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height)
        : rgba_(rgba), width_(int(width)), height_(int(height)) {}

    Rgb Texel(int x, int y) const {
        // Clamping makes a tap beyond the border read the nearest edge texel.
        x = std::clamp(x, 0, width_ - 1);
        y = std::clamp(y, 0, height_ - 1);
        const uint8_t* p = &rgba_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    }

    Rgb Sample(double u, double v) const {
        // Texel centres sit at half steps: with width 4, u = 0.375 gives x = 1, so texel 1 comes
        // back unmixed.
        const double x = u * width_ - 0.5;
        const double y = v * height_ - 0.5;
        // Floor, not truncation: at u = 0, x is -0.5 and must give x0 = -1 with fx = 0.5.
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
    // A reference, so the byte vector must outlive the Picture.
    const std::vector<uint8_t>& rgba_;
    int width_;
    int height_;
};

double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}

}  // namespace

std::vector<uint8_t> BeautyReference(const std::vector<uint8_t>& input, uint32_t width,
                                     uint32_t height, int level) {
    const Picture picture(input, width, height);
    // One tap unit is height / 700 pixels on both axes; at height 1400 an offset of 3 lies 6
    // pixels away.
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
            // The weights total 20 + 4 x 4 + 6 x 2 + 8 x 1 = 56, the divisor below.
            double sum = 20.0 * c.g;
            for (const Tap& t : taps)
                sum += t.weight * picture.Sample(u + t.x * stepX, v + t.y * stepY).g;
            double h = c.g - sum / 56.0 + 0.5;
            // Each round pushes h away from 0.5, which stays fixed: 0.6 becomes 0.68, then 0.7952.
            for (int i = 0; i < 5; ++i) h = h <= 0.5 ? 2 * h * h : 1 - 2 * (1 - h) * (1 - h);
            const double luma = c.r * 0.299 + c.g * 0.587 + c.b * 0.114;
            const double a = std::pow(luma, param[0]);
            const double cc[3] = {c.r, c.g, c.b};
            double o[3];
            for (int k = 0; k < 3; ++k) {
                // The inner max comes before pow because a negative base with a fractional
                // exponent gives NaN.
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
                // Level 0 leaves the source colour, level 100 the full effect.
                const double value = Mix(cc[k], Mix(o[k], t[k], param[3]), level / 100.0);
                p[k] = uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
            }
            p[3] = 255;
        }
    }
    return out;
}

}  // namespace tolm::testing
