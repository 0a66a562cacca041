#pragma once
// Removal of emulation prevention bytes: every 00 00 03 becomes 00 00. Pure function.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zerivo::nerbo {

// A copy of `size` bytes without emulation prevention bytes (empty for null data).
std::vector<uint8_t> unescapeRbsp(const uint8_t* data, size_t size);

}  // namespace zerivo::nerbo
