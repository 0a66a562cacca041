#pragma once
// LayoutParam: where a mix track sits in the output frame: centre x, centre y, width and height as
// fractions of the output's width and height (y downwards), then three fields that the mix
// carries but does not read. Plain value; copied by every holder.

#include <cstdint>

namespace zerivo::nerbo {

struct LayoutParam {
    float centerX = 0.5f;
    float centerY = 0.5f;
    float width = 1.0f;
    float height = 1.0f;
    int32_t reserved0 = 0;
    int32_t reserved1 = 1;
    bool reservedFlag = false;
};

}  // namespace zerivo::nerbo
