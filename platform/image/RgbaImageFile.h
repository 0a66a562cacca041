#pragma once
// PNG files of the public RGBA image. Stateless; safe from any thread.

#include <string>

#include "platform/image/RgbaImage.h"

namespace platform {

// Any PNG as R, G, B, A bytes, scale 1, orientation up: straight alpha (ImageAlphaInfo::kLast)
// when a pixel is not opaque, else kNoneSkipLast. Null, with a log line, when the file is
// missing, not a PNG, or has a side above RgbaImage::kMaxSide.
RgbaImageRef LoadRgbaImagePng(const std::string& path);
// The stored pixels, converted to straight RGBA, as an 8-bit RGBA PNG (scale and orientation are
// not written). False when the image is null or the file cannot be written.
bool SaveRgbaImagePng(const RgbaImageRef& image, const std::string& path);

}  // namespace platform
