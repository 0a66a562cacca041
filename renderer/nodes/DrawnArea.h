#pragma once
// DrawnArea: a rectangle of window pixels (x0, y0 inclusive, x1, y1 exclusive, GL window
// coordinates) for the depth clears of a caption group. A quad is the unit quad (corners at +-1,
// z 0) through a model-view-projection matrix into a viewport.
// - Add grows the rectangle by every pixel whose centre the quad may reach (a 1/32-pixel margin
//   for the rasteriser's rounding); it refuses (false) a matrix it cannot bound: non-finite, or a
//   corner at or behind the eye (w <= 0), where clipping could reach any pixel.
// - Cover sets the rectangle to pixels the quad certainly draws: an axis-aligned quad without
//   perspective whose depth lies inside the clip range, pixel centres 1/32 pixel inside its
//   edges; otherwise the rectangle stays empty.
// Thread contract: a plain value, no GL calls.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

#include "renderer/rhi/GLStateManager.h"
#include "renderer/rhi/Mat4.h"

namespace tolm {

struct DrawnArea {
    int32_t x0 = INT32_MAX;
    int32_t y0 = INT32_MAX;
    int32_t x1 = INT32_MIN;
    int32_t y1 = INT32_MIN;

    static constexpr double kMargin = 1.0 / 32;

    bool Empty() const { return x1 <= x0 || y1 <= y0; }

    bool Add(const Mat4& mvp, const GLViewportRect& viewport) {
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (const float cx : {-1.0f, 1.0f}) {
            for (const float cy : {-1.0f, 1.0f}) {
                const double x = double(mvp.m[0]) * cx + double(mvp.m[4]) * cy + mvp.m[12];
                const double y = double(mvp.m[1]) * cx + double(mvp.m[5]) * cy + mvp.m[13];
                const double w = double(mvp.m[3]) * cx + double(mvp.m[7]) * cy + mvp.m[15];
                if (!std::isfinite(x) || !std::isfinite(y) || !(w > 1e-6)) return false;
                minX = std::min(minX, x / w);
                maxX = std::max(maxX, x / w);
                minY = std::min(minY, y / w);
                maxY = std::max(maxY, y / w);
            }
        }
        // Outside the clip volume nothing is drawn: the viewport bounds the rectangle.
        minX = std::max(minX, -1.0), minY = std::max(minY, -1.0);
        maxX = std::min(maxX, 1.0), maxY = std::min(maxY, 1.0);
        if (maxX < minX || maxY < minY) return true;
        // Pixel i is drawn when its centre i + 0.5 lies inside the quad.
        const auto first = [](double edge) { return int32_t(std::ceil(edge - kMargin - 0.5)); };
        const auto end = [](double edge) { return int32_t(std::floor(edge + kMargin - 0.5)) + 1; };
        Unite(first(Window(minX, viewport.x, viewport.width)),
              first(Window(minY, viewport.y, viewport.height)),
              end(Window(maxX, viewport.x, viewport.width)),
              end(Window(maxY, viewport.y, viewport.height)));
        return true;
    }

    void Cover(const Mat4& mvp, const GLViewportRect& viewport) {
        *this = DrawnArea();
        const float* m = mvp.m;
        if (!std::all_of(m, m + 16, [](float v) { return std::isfinite(v); })) return;
        if (m[1] != 0 || m[4] != 0 || m[3] != 0 || m[7] != 0 || !(m[15] > 1e-6)) return;
        for (const float cx : {-1.0f, 1.0f}) {
            for (const float cy : {-1.0f, 1.0f}) {
                const double z = (double(m[2]) * cx + double(m[6]) * cy + m[14]) / m[15];
                if (!(std::fabs(z) < 0.999)) return;
            }
        }
        const double ax = Window((double(m[12]) - m[0]) / m[15], viewport.x, viewport.width);
        const double bx = Window((double(m[12]) + m[0]) / m[15], viewport.x, viewport.width);
        const double ay = Window((double(m[13]) - m[5]) / m[15], viewport.y, viewport.height);
        const double by = Window((double(m[13]) + m[5]) / m[15], viewport.y, viewport.height);
        const auto first = [](double edge) { return int32_t(std::ceil(edge + kMargin - 0.5)); };
        const auto end = [](double edge) { return int32_t(std::floor(edge - kMargin - 0.5)) + 1; };
        // Within the viewport: the clip volume cuts the rest.
        const auto lowX = std::max(first(std::min(ax, bx)), viewport.x);
        const auto lowY = std::max(first(std::min(ay, by)), viewport.y);
        const auto highX = std::min(end(std::max(ax, bx)), viewport.x + viewport.width);
        const auto highY = std::min(end(std::max(ay, by)), viewport.y + viewport.height);
        if (highX > lowX && highY > lowY) Unite(lowX, lowY, highX, highY);
    }

    void Unite(int32_t left, int32_t bottom, int32_t right, int32_t top) {
        x0 = std::min(x0, left);
        y0 = std::min(y0, bottom);
        x1 = std::max(x1, right);
        y1 = std::max(y1, top);
    }
    void Unite(const DrawnArea& other) {
        if (!other.Empty()) Unite(other.x0, other.y0, other.x1, other.y1);
    }

    // Keeps the part inside [0, width) x [0, height).
    void Clamp(int32_t width, int32_t height) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
    }

    // This rectangle without `hole`: up to four rectangles (below, above, left, right of it);
    // returns how many.
    int Minus(const DrawnArea& hole, std::array<DrawnArea, 4>& parts) const {
        if (Empty()) return 0;
        const int32_t hx0 = std::max(hole.x0, x0), hx1 = std::min(hole.x1, x1);
        const int32_t hy0 = std::max(hole.y0, y0), hy1 = std::min(hole.y1, y1);
        if (hole.Empty() || hx1 <= hx0 || hy1 <= hy0) {
            parts[0] = *this;
            return 1;
        }
        int count = 0;
        const auto add = [&](int32_t l, int32_t b, int32_t r, int32_t t) {
            DrawnArea part;
            part.Unite(l, b, r, t);
            if (!part.Empty()) parts[size_t(count++)] = part;
        };
        add(x0, y0, x1, hy0);
        add(x0, hy1, x1, y1);
        add(x0, hy0, hx0, hy1);
        add(hx1, hy0, x1, hy1);
        return count;
    }

  private:
    static double Window(double ndc, int32_t origin, int32_t size) {
        return double(origin) + (ndc + 1.0) * 0.5 * double(size);
    }
};

}  // namespace tolm
