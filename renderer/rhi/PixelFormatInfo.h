#pragma once
// The table of texture pixel formats: for each format code, the GL internal format, format and
// type passed to texture creation, the bits per pixel and two flags. Codes 0, 1, 4, 6 and above
// 28 are not in the table. Built once; safe to read from any thread.

#include <cstdint>

namespace tolm {

struct PixelFormatInfo {
    uint32_t internalFormat;
    uint32_t format;  // all ones for compressed formats
    uint32_t type;    // all ones for compressed formats
    uint32_t bitsPerPixel;
    bool compressed;
    bool hasAlpha;
};

// The row of `code`, or null when the table has none.
const PixelFormatInfo* GetPixelFormatInfo(uint8_t code);

// The unpack or pack alignment for rows of `rowBytes` bytes: 8, 4, 1 for odd, else 2.
uint32_t RowAlignment(uint32_t rowBytes);

}  // namespace tolm
