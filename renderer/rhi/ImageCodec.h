#pragma once
// The platform image of the render foundation: a picture decoded from PNG or JPEG bytes (libpng,
// libjpeg) with the alpha layout of its pixels, before an Image maps its pixels. Decoding gives
// four bytes per pixel, R, G, B then alpha: straight alpha ("last") for PNGs with transparency,
// an opaque filler byte of 255 ("none, skip last") otherwise. The pixels are those ffmpeg decodes
// the same files to: 16-bit PNG samples keep their top 8 bits, no gamma or colour profile of a
// PNG is applied, and JPEG chroma is repeated over the pixels it covers rather than interpolated.
//
// Stateless functions over caller memory; safe from any thread. A decoded image is immutable and
// shared by std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/ImageAlphaInfo.h"

namespace tolm {

// The alpha layouts are the platform image's.
using ImageAlphaInfo = platform::ImageAlphaInfo;

struct PlatformImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 0;
    ImageAlphaInfo alpha = ImageAlphaInfo::kNone;
    std::vector<uint8_t> pixels;  // width * bytesPerPixel bytes per row, top row first
};
using PlatformImageRef = std::shared_ptr<const PlatformImage>;

// Sides longer than this are refused by the decoders (no texture can hold them, and a hostile
// header must not make the decoder allocate gigabytes).
inline constexpr uint32_t kMaxImageSide = 16384;
// Image files above this size are not read (an uncompressed picture of the largest side is 1 GiB).
inline constexpr uint64_t kMaxImageFileBytes = uint64_t(1) << 30;

namespace detail {

// Null when the bytes are not a PNG (or a JPEG) that decodes completely: data that ends early
// is refused, and so is a declared size the input's bytes could not hold (checked before the
// picture is allocated), a JPEG whose scans need more than 256 MB of coefficients besides the
// picture, and a JPEG of more than 100 scans. PNG chunks other than IHDR, PLTE, tRNS, IDAT and
// IEND are skipped unread.
PlatformImageRef DecodePng(const uint8_t* bytes, size_t size);
PlatformImageRef DecodeJpeg(const uint8_t* bytes, size_t size);
// The whole regular file; false when it cannot be read or is larger than kMaxImageFileBytes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace detail
}  // namespace tolm
