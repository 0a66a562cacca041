#pragma once
// A colour as the platform's colour objects hold it: components in a colour space, each from 0 to
// 1. Grey colours carry (white, alpha), RGB colours (red, green, blue, alpha); any other space
// carries its own components, which the library does not interpret. Immutable; share freely.

#include <vector>

namespace platform {

class PlatformColor {
  public:
    enum class Space { kGrey, kRGB, kOther };

    static PlatformColor Grey(double white, double alpha);
    static PlatformColor RGBA(double red, double green, double blue, double alpha);
    static PlatformColor Other(std::vector<double> components);

    Space space() const { return space_; }
    // The components in the order of the space (two for grey, four for RGB).
    const std::vector<double>& components() const { return components_; }

    bool operator==(const PlatformColor&) const = default;

  private:
    PlatformColor(Space space, std::vector<double> components);

    Space space_;
    std::vector<double> components_;
};

}  // namespace platform
