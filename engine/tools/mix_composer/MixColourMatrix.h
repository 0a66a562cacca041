#pragma once
// MixColourMatrix: the colour change a decoded picture takes through the render engine, as one
// affine map of (Y, U, V): the loadable node's YUV-to-RGB matrix of the frame's colour space
// (BT.709, BT.601, or the engine's matrix for an unspecified space) after its range (full, or
// video), then the conversion of drawn RGB into BT.601 video-range YUV that the encoder makes of
// the composed picture (coefficients in 1/256, rounded). RGB is not clamped: colours outside the
// RGB cube keep their YUV here where a drawn picture clips them.
// A BT.601 video-range picture maps onto itself: identity() is then true and the samples are
// copied as they are.
// Thread contract: plain value and pure functions.

#include <cstdint>

namespace zerivo::nerbo {

// BT.601 video-range Y of an 8-bit RGB pixel, as the encoder converts drawn pixels.
inline uint8_t MixLumaOfRgb(int32_t r, int32_t g, int32_t b) {
    return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
// BT.601 video-range U and V of a 2x2 block from the sums of its four pixels' R, G and B.
inline void MixChromaOfRgbSums(int32_t r, int32_t g, int32_t b, uint8_t* u, uint8_t* v) {
    *u = uint8_t(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
    *v = uint8_t(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
}

class MixColourMatrix {
  public:
    // colorSpace and colorRange as VideoFrame's; fullRangeFormat: a format that is full range
    // unless the frame says otherwise (the YUVJ formats).
    MixColourMatrix(uint32_t colorSpace, uint32_t colorRange, bool fullRangeFormat);

    bool identity() const { return identity_; }
    // Y in two steps, for pixels that share their chroma: LumaTerm of the chroma, then Luma of
    // each pixel's Y with it.
    int32_t LumaTerm(int32_t u, int32_t v) const {
        return m_[0][1] * (u - 128) + m_[0][2] * (v - 128) + offset_[0] + (1 << (kBits - 1));
    }
    uint8_t Luma(int32_t y, int32_t term) const {
        const int32_t value = (m_[0][0] * y + term) >> kBits;
        return uint8_t(value < 0 ? 0 : (value > 255 ? 255 : value));
    }
    // The converted sample of each plane from the picture's Y, U and V.
    uint8_t Y(int32_t y, int32_t u, int32_t v) const { return Apply(0, y, u, v); }
    uint8_t U(int32_t y, int32_t u, int32_t v) const { return Apply(1, y, u, v); }
    uint8_t V(int32_t y, int32_t u, int32_t v) const { return Apply(2, y, u, v); }

  private:
    static constexpr int32_t kBits = 14;

    uint8_t Apply(int32_t row, int32_t y, int32_t u, int32_t v) const {
        const int32_t value = (m_[row][0] * y + m_[row][1] * (u - 128) + m_[row][2] * (v - 128) +
                               offset_[row] + (1 << (kBits - 1))) >>
                              kBits;
        return uint8_t(value < 0 ? 0 : (value > 255 ? 255 : value));
    }

    int32_t m_[3][3] = {};
    int32_t offset_[3] = {};
    bool identity_ = true;
};

}  // namespace zerivo::nerbo
