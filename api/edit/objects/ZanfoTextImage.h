#pragma once
// The picture of a paster's text that the application draws and the editor adds with the paster:
// RGBA bytes, four per pixel, rows top to bottom without padding. The data side only holds it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zanfo {

struct ZanfoTextImage {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> rgba;
};

}  // namespace zanfo
