#pragma once
// FontStyle: the font of a caption. fontPath is a font file path or font name (empty: none set);
// fontSizeRatio is the size as a fraction of the view's shorter side, fontSize the size in view
// pixels derived from it; typeface is handed to text generation. A plain value.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

struct FontStyle {
    std::string fontPath;
    float fontSizeRatio = 0;
    float fontSize = 0;
    int32_t typeface = 0;

    bool operator==(const FontStyle&) const = default;
};

}  // namespace zerivo::nerbo
