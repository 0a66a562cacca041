#pragma once
// PureColorBorderParam: the border of a mix track: line width and corner radius as fractions of
// the output frame's width, colour 0xAARRGGBB. All zero means no border. Plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct PureColorBorderParam {
    float width = 0.0f;
    uint32_t color = 0;
    float cornerRadius = 0.0f;
};

}  // namespace zerivo::nerbo
