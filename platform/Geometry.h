#pragma once
// Plain geometry values in place of the platform's size, point and rectangle structures:
// double-precision, in whatever unit the user states (points or pixels). Origin at the top left,
// y downward.

namespace platform {

struct Point {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0.0;
    double height = 0.0;

    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    bool operator==(const Rect&) const = default;
};

}  // namespace platform
