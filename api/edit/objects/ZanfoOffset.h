#pragma once
// A shadow offset of the public objects, in place of the platform's offset structure: horizontal
// and vertical, double precision, in the owning object's unit.

namespace zanfo {

struct ZanfoOffset {
    double horizontal = 0.0;
    double vertical = 0.0;

    bool operator==(const ZanfoOffset&) const = default;
};

}  // namespace zanfo
