#pragma once
// ParseHexColor: a colour text "#RRGGBB" (opaque) or "#AARRGGBB" as 0xAARRGGBB. Any other text
// (empty, without "#", another length) gives 0; digits that do not parse give 0 before the alpha
// rule, so a malformed 7-character text is opaque black. Pure; any thread.

#include <cstdint>
#include <string_view>

namespace zerivo::nerbo {

uint32_t ParseHexColor(std::string_view text);

}  // namespace zerivo::nerbo
