#pragma once
// DisplayLayoutParam: one display of the multi-display recorder: its rectangle (centre and size as
// fractions of the output picture), its level (ascending drawing order), the fit mode the owner
// gives to the display's stream option, and the main flag (the display takes id 0). A plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct DisplayLayoutParam {
    float centerX = 0.5f;
    float centerY = 0.5f;
    float width = 1.0f;
    float height = 1.0f;
    int32_t level = 0;
    int32_t fitMode = 0;
    uint8_t main = 0;
};

}  // namespace zerivo::nerbo
