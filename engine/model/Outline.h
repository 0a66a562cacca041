#pragma once
// Outline: up to four colour bands around a glyph; colour k and width k belong together. Widths are
// in distance-field units: 0.5 is the glyph edge, a width is the distance from that edge. A plain
// value; no locks.

#include "engine/model/Color.h"

namespace zerivo::nerbo {

struct Outline {
    static constexpr int kBands = 4;

    Color color[kBands];  // all zero by default
    float width[kBands] = {0, 0, 0, 0};

    // Every colour opaque black, every width 0.
    void reset() {
        for (int i = 0; i < kBands; ++i) {
            color[i] = Color(0, 0, 0, 1);
            width[i] = 0;
        }
    }

    bool operator==(const Outline&) const = default;
};

}  // namespace zerivo::nerbo
