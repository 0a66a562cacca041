#pragma once
// Colour matrices and the pixel-layout converters that libyuv does not cover: 16-bit big-endian
// RGBA, palettised 8-bit, the 64x32 tiled NV12 of some hardware decoders and packed YUVA. Free
// functions exported under their plain names; each works on caller-owned memory and keeps no
// state, so any thread may call them.

#include <cstdint>

namespace zerivo::nerbo {

// Full-range YCbCr (Y, Cb - 0.5, Cr - 0.5, 1) to RGBA: a constant 4x4 matrix in column-major
// order. 6 gives BT.2020, 1 BT.709, anything else BT.601.
const float* getConversionFactor(int32_t colorSpace);

// Big-endian 16-bit-per-channel RGBA to BGRA, keeping the high byte of each sample. Strides in
// bytes; `flip` reads the source from its last row upwards. 0, or -2 for a null pointer or a
// width or height below 1.
int32_t rgba64be_to_bgra(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                         int32_t width, int32_t height, bool flip);

// Palettised 8-bit to BGRA. The 256 32-bit palette entries (B, G, R, A in memory) follow the
// index plane at src + srcStride * height; destination rows are width * 4 bytes, packed.
// 0, or -2 for a null pointer or a width or height below 1.
int32_t pal8_to_bgra(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                     int32_t srcStride);

// NV12 stored in 64x32 tiles (luma tiles, then chroma tiles, in zig-zag pairs of tile rows) to
// linear NV12 with `dstStride` bytes per row for both planes (dstUV holds (height + 1) / 2 rows).
// Returns the number of luma tile rows; 0 for a size below 1 or null pointers.
int32_t qcom_to_nv12(const uint8_t* src, uint8_t* dstY, uint8_t* dstUV, int32_t width,
                     int32_t height, int32_t dstStride);

// Packed Y, U, V, A pixels (srcStride bytes per row) to I420 with strides width and width / 2:
// every luma sample, chroma from the top-left pixel of each 2x2 block, alpha dropped. Heights
// below 2 write nothing; an odd last row or column gets no chroma.
void yuva_to_i420(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* src,
                  int32_t srcStride, int32_t width, int32_t height);

}  // namespace zerivo::nerbo
