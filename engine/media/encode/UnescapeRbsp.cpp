/*
 * Copies a byte sequence in one pass, and because matching resumes after a dropped 03, 00 00 03 00
 * 00 03 01 becomes 00 00 00 00 01.
 */
#include "engine/media/encode/UnescapeRbsp.h"

namespace zerivo::nerbo {

std::vector<uint8_t> unescapeRbsp(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    if (!data) return out;
    out.reserve(size);
    size_t i = 0;
    while (i < size) {
        if (size - i >= 3 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
            out.push_back(0);
            out.push_back(0);
            i += 3;
        } else {
            out.push_back(data[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace zerivo::nerbo
