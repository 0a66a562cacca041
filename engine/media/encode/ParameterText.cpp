/*
 * Splits a colon-separated string into key and value pairs in one left-to-right scan that never
 * fails.
 */
#include "engine/media/encode/ParameterText.h"

namespace zerivo::nerbo {

ParameterList ParseParameterText(std::string_view text) {
    ParameterList pairs;
    size_t start = 0;
    // At start == text.size() the scan finds one last empty item, which has no "=" and is skipped.
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        const size_t equals = item.find('=');
        if (equals != std::string_view::npos) {
            pairs.emplace_back(std::string(item.substr(0, equals)),
                               std::string(item.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace zerivo::nerbo
