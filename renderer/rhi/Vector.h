#pragma once
// Two-, three- and four-component float vectors of the render code. Plain values: copied freely,
// no heap memory, no locks; a value is used by one thread at a time.

#include <cstdint>

namespace tolm {

// Tolerance of the vector and rectangle equality tests: the float epsilon 2^-23.
inline constexpr float kMathEpsilon = 1.1920929e-7f;

struct Vec2 {
    float x = 0;
    float y = 0;

    Vec2() = default;
    Vec2(float x_, float y_) : x(x_), y(y_) {}
    void Set(float x_, float y_) { x = x_, y = y_; }
    void SetInt(int32_t x_, int32_t y_) { x = float(x_), y = float(y_); }
    void SetArray(const float* v) { x = v[0], y = v[1]; }
    // True when both components differ by less than kMathEpsilon.
    bool Equals(const Vec2& other) const;
};

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    Vec3() = default;
    Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    void Set(float x_, float y_, float z_) { x = x_, y = y_, z = z_; }
    void SetArray(const float* v) { x = v[0], y = v[1], z = v[2]; }
    // Scales to unit length in place. Leaves the vector as it is when its squared length is
    // exactly 1 or its length is below 2e-37.
    void Normalize();
};

struct Vec4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    Vec4() = default;
    Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    void Set(float x_, float y_, float z_, float w_) { x = x_, y = y_, z = z_, w = w_; }
    void SetArray(const float* v) { x = v[0], y = v[1], z = v[2], w = v[3]; }
};

}  // namespace tolm
