#pragma once
// DrawnArea: the window pixels a set of quads can touch, as one rectangle (x0, y0 inclusive,
// x1, y1 exclusive, GL window coordinates). A quad is the unit quad (corners at +-1, z 0) through
// a model-view-projection matrix into a viewport; its rectangle is grown by a pixel on each side.
// Add refuses (false) a matrix it cannot bound: non-finite, or a corner at or behind the eye
// (w <= 0), where clipping could reach any pixel.
// Thread contract: a plain value, no GL calls.

#include <algorithm>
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
        const auto pixel = [](double ndc, int32_t origin, int32_t size) {
            return double(origin) + (ndc + 1.0) * 0.5 * double(size);
        };
        Unite(int32_t(std::floor(pixel(minX, viewport.x, viewport.width))) - 1,
              int32_t(std::floor(pixel(minY, viewport.y, viewport.height))) - 1,
              int32_t(std::ceil(pixel(maxX, viewport.x, viewport.width))) + 1,
              int32_t(std::ceil(pixel(maxY, viewport.y, viewport.height))) + 1);
        return true;
    }

    void Unite(int32_t left, int32_t bottom, int32_t right, int32_t top) {
        x0 = std::min(x0, left);
        y0 = std::min(y0, bottom);
        x1 = std::max(x1, right);
        y1 = std::max(y1, top);
    }

    // Keeps the part inside [0, width) x [0, height).
    void Clamp(int32_t width, int32_t height) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
    }
};

}  // namespace tolm
