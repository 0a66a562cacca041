#include "engine/tools/mix_composer/MixTrackBorder.h"

#include <algorithm>
#include <cmath>

#include "engine/tools/mix_composer/MixCpuBackground.h"

namespace zerivo::nerbo {

namespace {

// The soft edges' width, in pixels.
constexpr float kMixBorderBlur = 2.0f;
// The farthest edge, line or radius, in pixels.
constexpr double kMixBorderLimit = 1 << 20;

float MixSmoothStep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Distance from p to the box [line, size - line] on both axes.
float MixBoxDistance(const float p[2], const float size[2], float line) {
    float sum = 0.0f;
    for (int a = 0; a < 2; ++a) {
        const float q = std::clamp(p[a], line, size[a] - line);
        sum += (p[a] - q) * (p[a] - q);
    }
    return std::sqrt(sum);
}

}  // namespace

MixTrackBorder::MixTrackBorder(const LayoutParam& rect, const PureColorBorderParam& border,
                               int32_t width, int32_t height) {
    // Sizes are cut to kMixBorderLimit pixels: a rectangle that reaches that far past the
    // frame shows the same inside it, and every distance stays a finite float.
    const auto cut = [](double v) { return std::clamp(v, -kMixBorderLimit, kMixBorderLimit); };
    const float W = float(width);
    const double left = cut((double(rect.centerX) - double(rect.width) * 0.5) * double(width));
    const double right = cut((double(rect.centerX) + double(rect.width) * 0.5) * double(width));
    const double top = cut((double(rect.centerY) - double(rect.height) * 0.5) * double(height));
    const double bottom = cut((double(rect.centerY) + double(rect.height) * 0.5) * double(height));
    left_ = left;
    top_ = top;
    size_[0] = float(right - left);
    size_[1] = float(bottom - top);
    const double half = std::min(double(rect.width), double(rect.height)) * 0.5;
    float lw = float(cut(double(W) * std::min(double(border.width), half)));
    if (lw > 0) lw = std::max(lw, 3.0f);
    const float r = float(cut(double(W) * std::min(double(border.cornerRadius), half)));
    outerLine_ = r <= kMixBorderBlur ? r - kMixBorderBlur : r;
    outerBlur_ = r <= kMixBorderBlur ? 0.0f : r - kMixBorderBlur;
    innerLine_ = lw + kMixBorderBlur <= r ? r : lw + kMixBorderBlur;
    innerBlur_ = lw + kMixBorderBlur <= r ? r - lw - kMixBorderBlur : 0.0f;
    // A line of 0 leaves only the rounded mask: the colour is transparent.
    alpha_ = lw > 0 ? float(border.color >> 24) / 255.0f : 0.0f;
    MixRgbToYuv(border.color & 0xFFFFFFu, colour_);
    band_ = std::max(double(innerLine_), double(outerLine_)) + 1.0;
}

void MixTrackBorder::At(int32_t x, int32_t y, float* line, float* opacity) const {
    const float p[2] = {float(double(x) + 0.5 - left_), float(double(y) + 0.5 - top_)};
    const float outside = MixBoxDistance(p, size_, outerLine_);
    *opacity = 1.0f - MixSmoothStep(outerBlur_, outerBlur_ + kMixBorderBlur, outside);
    const float inside = MixBoxDistance(p, size_, innerLine_);
    *line = MixSmoothStep(innerBlur_, innerBlur_ + kMixBorderBlur, inside) * alpha_;
}

}  // namespace zerivo::nerbo
