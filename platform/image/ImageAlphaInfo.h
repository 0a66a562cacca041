#pragma once
// The layout of a four-byte pixel (and, for kNone and kOnly, of the formats with three bytes or
// one byte): where alpha sits and whether the colours are multiplied by it. The render
// foundation's decoded images and the public RGBA image share this one enumeration.

#include <cstdint>

namespace platform {

enum class ImageAlphaInfo : uint8_t {
    kNone,                // no alpha (three bytes R, G, B)
    kPremultipliedLast,   // R, G, B, A with colours multiplied by alpha
    kPremultipliedFirst,  // A, R, G, B with colours multiplied by alpha
    kLast,                // R, G, B, A with straight alpha
    kFirst,               // A, R, G, B with straight alpha
    kNoneSkipLast,        // R, G, B and a byte that is not alpha
    kNoneSkipFirst,       // a byte that is not alpha, then R, G, B
    kOnly,                // one alpha byte per pixel
};

// Layouts with an alpha byte: premultiplied or straight, first or last.
bool ImageAlphaInfoHasAlpha(ImageAlphaInfo info);
// Layouts whose alpha (or skipped) byte comes first: A, R, G, B.
bool ImageAlphaInfoIsFirst(ImageAlphaInfo info);

}  // namespace platform
