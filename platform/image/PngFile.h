#pragma once
// PNG files of 8-bit RGBA pixels through libpng: writing frames (views, test output) and reading
// them back. Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Writes `height` rows of `width` RGBA pixels, each row `stride` bytes apart (top row first).
// False when the size is zero, the stride too small, or the file cannot be written.
bool WritePngRgba(const std::string& path, size_t width, size_t height, const uint8_t* rgba,
                  size_t stride);

// Reads any PNG as 8-bit RGBA, top row first, rows packed. False when the file is missing or not a
// PNG; the outputs are then untouched.
bool ReadPngRgba(const std::string& path, size_t* width, size_t* height,
                 std::vector<uint8_t>* rgba);

}  // namespace platform
