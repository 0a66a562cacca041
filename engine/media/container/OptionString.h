#pragma once
// Text form of configurations and parameter records: key=value pairs joined by "&", the separator
// written before every pair but the first. Strings as they are, booleans as 1 or 0, integers in
// decimal, floats in the stream's default format; nothing is escaped.

#include <sstream>
#include <string>
#include <type_traits>

namespace zerivo::nerbo {

template <typename T>
void AppendKeyValue(std::ostringstream& out, const char* key, const T& value) {
    if (out.tellp() > 0) out << '&';
    out << key << '=';
    if constexpr (std::is_same_v<T, bool>) {
        out << (value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
        out << static_cast<int>(value);  // u8 fields print as numbers, not characters
    } else {
        out << value;
    }
}

}  // namespace zerivo::nerbo
