// Fuzzes the encoders' parameter text: every pair comes from one ":"-separated item.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/media/encode/ParameterText.h"

using namespace zerivo::nerbo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ParameterList pairs = ParseParameterText(text);
    size_t bytes = 0;
    for (const auto& [key, value] : pairs) {
        // A colon left in a key or value means the pair ran across an item boundary.
        if (key.find(':') != std::string::npos || value.find(':') != std::string::npos) {
            __builtin_trap();
        }
        // The extra byte counts the divider between key and value.
        bytes += key.size() + value.size() + 1;
    }
    // Pairs cannot add up to more than the text they came from: a one-byte text returned as a key
    // with no value would count 2 and trap.
    if (bytes > size) __builtin_trap();
    return 0;
}
