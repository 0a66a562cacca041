#pragma once
// A float rectangle: an origin and a size. Plain value; see Vector.h for the threading rule.

#include "renderer/rhi/Vector.h"

namespace tolm {

struct Rect {
    Vec2 origin;
    Vec2 size;  // x is the width, y the height

    Rect() = default;
    Rect(float x, float y, float width, float height) : origin(x, y), size(width, height) {}
    Rect(const Vec2& origin_, const Vec2& size_) : origin(origin_), size(size_) {}

    void SetRect(float x, float y, float width, float height) {
        origin.Set(x, y);
        size.Set(width, height);
    }
    float GetMaxX() const { return origin.x + size.x; }
    float GetMaxY() const { return origin.y + size.y; }
    // Origins equal by Vec2::Equals and width and height each within kMathEpsilon.
    bool Equals(const Rect& other) const;
};

}  // namespace tolm
