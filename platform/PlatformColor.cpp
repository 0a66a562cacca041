/*
 * Builds colour values through three factories, each pairing a space with its component order for
 * the private constructor to store. Components are kept as given; staying within 0 to 1 is the
 * caller's part.
 */
#include "platform/PlatformColor.h"

#include <utility>

namespace platform {

PlatformColor::PlatformColor(Space space, std::vector<double> components)
    : space_(space), components_(std::move(components)) {}

PlatformColor PlatformColor::Grey(double white, double alpha) {
    return PlatformColor(Space::kGrey, {white, alpha});
}

PlatformColor PlatformColor::RGBA(double red, double green, double blue, double alpha) {
    return PlatformColor(Space::kRGB, {red, green, blue, alpha});
}

PlatformColor PlatformColor::Other(std::vector<double> components) {
    return PlatformColor(Space::kOther, std::move(components));
}

}  // namespace platform
