#pragma once
// Colour description of a video frame: primaries, transfer, matrix (ISO/IEC 23091-2 code points)
// and range. Setters refuse values outside the valid sets and keep the old value. A plain value.

#include <cstdint>

namespace avbase {

class ColorSpace {
  public:
    static constexpr uint8_t kUnspecified = 2;

    ColorSpace() = default;

    uint8_t primaries() const { return primaries_; }
    uint8_t transfer() const { return transfer_; }
    uint8_t matrix() const { return matrix_; }
    uint32_t range() const { return range_; }

    // Valid: 1, 2, 4 to 12, 22.
    bool set_primaries(uint8_t value);
    // Valid: 1, 2, 4 to 18.
    bool set_transfer(uint8_t value);
    // Valid: 0, 1, 2, 4 to 14.
    bool set_matrix(uint8_t value);
    // Valid: 0 to 3.
    bool set_range(uint8_t value);

    bool operator==(const ColorSpace&) const = default;

  private:
    uint8_t primaries_ = kUnspecified;
    uint8_t transfer_ = kUnspecified;
    uint8_t matrix_ = kUnspecified;
    uint32_t range_ = 0;
};

}  // namespace avbase
