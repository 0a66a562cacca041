#pragma once
// Plain geometry values of the public objects, in place of the platform's size, point and
// rectangle structures: double-precision, pixels unless a field says otherwise.

namespace zanfo {

struct ZanfoPoint {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const ZanfoPoint&) const = default;
};

struct ZanfoSize {
    double width = 0.0;
    double height = 0.0;

    bool operator==(const ZanfoSize&) const = default;
};

// Origin at the top left, y downward.
struct ZanfoRect {
    ZanfoPoint origin;
    ZanfoSize size;

    bool operator==(const ZanfoRect&) const = default;
};

}  // namespace zanfo
