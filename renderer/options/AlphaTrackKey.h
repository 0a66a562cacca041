#pragma once
// AlphaTrackKey: one key of a keyframed alpha track, the plain record the alpha-track option
// carries and the alpha-track node reads. AlphaTrack maps key times (microseconds, signed) to keys
// in time order; the option's owner holds it by shared pointer and the node reads it through a
// weak one. Plain values: copy freely, guard shared tracks as the owner's thread rule says.

#include <cstdint>
#include <map>

namespace zerivo::nerbo {

struct AlphaTrackKey {
    float alpha = 1.0f;
    float rotation = 0.0f;  // radians
    // The size x and y are measured in; (x, y) = (width / 2, height / 2) is the centre.
    float referenceWidth = 1.0f;
    float referenceHeight = 1.0f;
    float x = 0.5f;  // origin top left
    float y = 0.5f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    // The rotation centre in normalised device coordinates (-1 to 1, y upwards).
    float centreX = 0.0f;
    float centreY = 0.0f;
};

using AlphaTrack = std::map<int64_t, AlphaTrackKey>;

}  // namespace zerivo::nerbo
