// Distance fields of arbitrary glyph bytes: byte 0 and 1 give the size (below 64), byte 2 the
// padding (below 16), the rest the alpha values (missing ones are 0). Checks that inside pixels
// get codes of 130 and up, outside pixels 126 and down, and that the alpha is carried over.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/model/SdfGenerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t w = data[0] % 64, h = data[1] % 64, p = data[2] % 16;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 0; i < static_cast<size_t>(w) * h && 3 + i < size; ++i)
        rgba[i * 4 + 3] = data[3 + i];
    zerivo::nerbo::SdfGenerator generator;
    auto field = generator.generate(rgba.data(), w, h, p);
    const uint32_t W = w + 2 * p, H = h + 2 * p;
    if (W == 0 || H == 0) {
        if (field) std::abort();
        return 0;
    }
    if (!field) std::abort();
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* px = field.get() + (static_cast<size_t>(y) * W + x) * 4;
            const bool inGlyph = x >= p && y >= p && x < p + w && y < p + h;
            const uint8_t alpha = inGlyph ? rgba[((y - p) * w + (x - p)) * 4 + 3] : 0;
            if (px[3] != alpha || px[2] != 0) std::abort();
            if (alpha >= 128 ? px[1] < 130 : px[1] > 126) std::abort();
            if (static_cast<uint8_t>(px[0] + px[1]) != 0 && px[1] != 255) std::abort();
        }
    return 0;
}
