/*
 * Rearranges pixels on the CPU between caller-owned buffers and supplies the matrices that turn
 * YUV into RGB. The functions are independent, keep no state and allocate nothing, so buffer sizes
 * and strides are the caller's duty. Failure is reported differently: the two BGRA converters
 * return -2, qcom_to_nv12 returns 0, and yuva_to_i420 returns nothing and expects valid arguments.
 */
#include "engine/media/decode/convert/TesqoColorSpace.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kColorSpaceTag = "color_space";

// Column-major: columns (1, 1, 1, 0), (0, -g_b, b_b, 0), (r_r, -g_r, 0, 0), (0, 0, 0, 1).
constexpr float kBt601[16] = {1.0f,   1.0f,       1.0f, 0.0f, 0.0f, -0.344136f, 1.772f, 0.0f,
                              1.402f, -0.714136f, 0.0f, 0.0f, 0.0f, 0.0f,       0.0f,   1.0f};
// No column holds an offset, so chroma must already be centred on zero. Y 0.5 with V 0.1 and U 0
// gives R 0.5 + 0.15748 = 0.65748.
constexpr float kBt709[16] = {1.0f,    1.0f,       1.0f, 0.0f, 0.0f, -0.187324f, 1.8556f, 0.0f,
                              1.5748f, -0.468124f, 0.0f, 0.0f, 0.0f, 0.0f,       0.0f,    1.0f};
constexpr float kBt2020[16] = {1.0f,    1.0f,       1.0f, 0.0f, 0.0f, -0.164553f, 1.8814f, 0.0f,
                               1.4746f, -0.571353f, 0.0f, 0.0f, 0.0f, 0.0f,       0.0f,    1.0f};

constexpr int32_t kTileWidth = 64;
constexpr int32_t kTileHeight = 32;
constexpr int32_t kTileBytes = kTileWidth * kTileHeight;  // 2048
constexpr int32_t kTileGroupBytes = 4 * kTileBytes;       // the luma area is a multiple of this

// True means the arguments were refused and logged; strides are not examined.
bool BadArguments(const void* src, const void* dst, int32_t width, int32_t height) {
    if (src && dst && width >= 1 && height >= 1) return false;
    UMB_LOGE(kColorSpaceTag, "src(%p):dst(%p):width(%d):height(%d)", src, dst, width, height);
    return true;
}

// Index of the tile holding tile column x of tile row y, in a plane of `columns` (even) tile
// columns and `rows` tile rows: tiles run in zig-zag order over pairs of tile rows.
int64_t TileIndex(int32_t x, int32_t y, int32_t columns, int32_t rows) {
    // With 4 columns and 3 rows, row 0 holds tiles 0, 1, 6, 7 and row 1 holds 2, 3, 4, 5. Row 2
    // has no partner row, so it runs straight from 8 to 11.
    int64_t index = x + int64_t{y & ~1} * columns;
    if (y & 1) {
        index += (x & ~3) + 2;
    } else if ((rows & 1) == 0 || y != rows - 1) {
        index += (x + 2) & ~3;
    }
    return index;
}

}  // namespace

// Any value other than 6 and 1 falls back to BT.601, so the result is never null; it points to 16
// constant floats that must not be freed.
const float* getConversionFactor(int32_t colorSpace) {
    if (colorSpace == 6) return kBt2020;
    if (colorSpace == 1) return kBt709;
    return kBt601;
}

int32_t rgba64be_to_bgra(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                         int32_t width, int32_t height, bool flip) {
    if (BadArguments(src, dst, width, height)) return -2;
    // Flipping reads the source from its last row upwards while the output is still written from
    // the top.
    const int64_t step = flip ? -srcStride : srcStride;
    const uint8_t* row = flip ? src + srcStride * (height - 1) : src;
    for (int32_t y = 0; y < height; ++y, row += step) {
        uint8_t* out = dst + dstStride * y;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + int64_t{x} * 8;  // R, G, B, A: 16-bit big-endian each
            // The high byte comes first in big-endian samples, so the even offsets keep the top 8
            // bits. This truncates: 0x12FF becomes 0x12.
            out[4 * x + 0] = p[4];
            out[4 * x + 1] = p[2];
            out[4 * x + 2] = p[0];
            out[4 * x + 3] = p[6];
        }
    }
    return 0;
}

int32_t pal8_to_bgra(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                     int32_t srcStride) {
    if (BadArguments(src, dst, width, height)) return -2;
    uint32_t palette[256];
    // The palette follows the index rows, so src must hold srcStride * height + 1024 bytes.
    // Entries are copied unchanged and must already be in BGRA byte order.
    std::memcpy(palette, src + int64_t{srcStride} * height, sizeof(palette));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* indexes = src + int64_t{srcStride} * y;
        uint8_t* out = dst + int64_t{width} * 4 * y;
        for (int32_t x = 0; x < width; ++x) std::memcpy(out + 4 * x, &palette[indexes[x]], 4);
    }
    return 0;
}

int32_t qcom_to_nv12(const uint8_t* src, uint8_t* dstY, uint8_t* dstUV, int32_t width,
                     int32_t height, int32_t dstStride) {
    // Zero cannot be mistaken for success, which returns at least one tile row.
    if (!src || !dstY || !dstUV || width < 1 || height < 1) return 0;
    const int32_t columns = (width - 1) / kTileWidth + 1;
    // Tiles are stored in pairs of columns. At 1080x720 there are 17 columns, stored as 18, and 23
    // luma rows: 414 tiles, rounded up to 416, so chroma starts at byte 851968.
    const int32_t columnsEven = (columns + 1) & ~1;
    const int32_t lumaRows = (height - 1) / kTileHeight + 1;
    // The max keeps a height of 1 at one chroma row.
    const int32_t chromaRows = std::max(0, (height / 2 - 1)) / kTileHeight + 1;
    int64_t lumaBytes = int64_t{columnsEven} * lumaRows * kTileBytes;
    lumaBytes = (lumaBytes + kTileGroupBytes - 1) / kTileGroupBytes * kTileGroupBytes;

    int32_t rowsLeft = height;
    for (int32_t y = 0; y < lumaRows; ++y, rowsLeft -= kTileHeight) {
        const int32_t tileRows = std::min(rowsLeft, kTileHeight);
        int32_t columnsLeft = width;
        for (int32_t x = 0; x < columns; ++x, columnsLeft -= kTileWidth) {
            const int32_t tileWidth = std::min(columnsLeft, kTileWidth);
            const uint8_t* luma = src + TileIndex(x, y, columnsEven, lumaRows) * kTileBytes;
            // A chroma tile spans 64 luma rows, so two luma tile rows share it and the odd one
            // starts in its second half.
            const uint8_t* chroma =
                src + lumaBytes + TileIndex(x, y / 2, columnsEven, chromaRows) * kTileBytes;
            if (y & 1) chroma += kTileBytes / 2;
            const int64_t firstRow = int64_t{y} * kTileHeight;
            const int64_t column = int64_t{x} * kTileWidth;
            // Two luma rows and the chroma row between them per step.
            for (int32_t r = 0; r < tileRows; r += 2) {
                const int64_t row = firstRow + r;
                std::memcpy(dstY + row * dstStride + column, luma, size_t(tileWidth));
                luma += kTileWidth;
                // An odd height leaves the last pair without a second row; the source pointer
                // still moves past it to stay in step.
                if (r + 1 < tileRows) {
                    std::memcpy(dstY + (row + 1) * dstStride + column, luma, size_t(tileWidth));
                }
                luma += kTileWidth;
                std::memcpy(dstUV + (row / 2) * dstStride + column, chroma, size_t(tileWidth));
                chroma += kTileWidth;
            }
        }
    }
    return lumaRows;
}

void yuva_to_i420(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* src,
                  int32_t srcStride, int32_t width, int32_t height) {
    const int32_t chromaStride = width / 2;
    // Rows are taken in pairs, so an unpaired last row is not written. The output planes are
    // packed, with strides width and width / 2.
    for (int32_t y = 0; y + 1 < height; y += 2) {
        const uint8_t* top = src + int64_t{srcStride} * y;
        const uint8_t* bottom = top + srcStride;
        uint8_t* y0 = dstY + int64_t{width} * y;
        uint8_t* y1 = y0 + width;
        for (int32_t x = 0; x < width; ++x) {
            y0[x] = top[4 * x];
            y1[x] = bottom[4 * x];
        }
        uint8_t* u = dstU + int64_t{chromaStride} * (y / 2);
        uint8_t* v = dstV + int64_t{chromaStride} * (y / 2);
        for (int32_t x = 0; x + 1 < width; x += 2) {
            // Chroma comes from the top left pixel of each 2x2 block, without averaging; the
            // fourth byte of a pixel is ignored.
            u[x / 2] = top[4 * x + 1];
            v[x / 2] = top[4 * x + 2];
        }
    }
}

}  // namespace zerivo::nerbo
