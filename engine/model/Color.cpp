/*
 * Converts colours between four floats and packed 32-bit words, clamping through ClampColorChannel
 * before a byte is formed.
 */
#include "engine/model/Color.h"

#include <cmath>

namespace zerivo::nerbo {
float ClampColorChannel(float v) {
    if (!(v > 0)) return 0;  // also NaN
    return v > 1 ? 1 : v;
}

namespace {

uint32_t Byte(float c) {
    // Rounds up, so a faint channel does not vanish: 0.001 gives 1, and 0.5 gives 127.5 and then
    // 128.
    return static_cast<uint32_t>(std::ceil(ClampColorChannel(c) * 255.0f)) & 0xFFu;
}

}  // namespace

void Color::set(uint32_t v) {
    // 0x80FF0000 gives alpha 128/255, while 0x00FF0000 turns out opaque red, so this form cannot
    // express alpha 0.
    alpha = v > 0xFFFFFFu ? static_cast<float>(v >> 24) / 255.0f : 1.0f;
    red = static_cast<float>((v >> 16) & 0xFFu) / 255.0f;
    green = static_cast<float>((v >> 8) & 0xFFu) / 255.0f;
    blue = static_cast<float>(v & 0xFFu) / 255.0f;
}

void Color::set(float r, float g, float b, float a) {
    red = ClampColorChannel(r);
    green = ClampColorChannel(g);
    blue = ClampColorChannel(b);
    alpha = ClampColorChannel(a);
}

uint32_t Color::toRGBA() const {
    return Byte(red) << 24 | Byte(green) << 16 | Byte(blue) << 8 | Byte(alpha);
}

uint32_t Color::toARGB() const {
    return Byte(alpha) << 24 | Byte(red) << 16 | Byte(green) << 8 | Byte(blue);
}

}  // namespace zerivo::nerbo
