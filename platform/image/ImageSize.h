#pragma once
// An image's pixel size read from its file header (PNG, JPEG, GIF), without decoding the pixels.
// Stateless; safe from any thread.

#include <cstdint>
#include <string>

namespace platform {

struct ImageSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The size in the file's header; false (outputs untouched) when the file is missing, is none of
// the three formats, or its header is cut short or names a side of 0.
bool ReadImageSize(const std::string& path, ImageSize* size);

}  // namespace platform
