#pragma once
// MixCpuBackground: the mix's background as an I420 picture (BT.601 video range), made once per
// mix the way the render engine's background node draws it and the encoder converts it: the
// colour, and over it the optional RGBA picture (straight alpha, premultiplied in 8 bits, sampled
// bilinearly at each pixel centre, clamped at its edges) by its display mode: 0 crops it to fill
// the frame (centred), 1 fits it inside (centred; the rest keeps the colour), anything else
// stretches it.
// Thread contract: plain value; Make runs on the caller's thread.

#include <cstdint>
#include <memory>
#include <vector>

namespace zerivo::nerbo {

struct MixCpuBackground {
    int32_t width = 0;
    int32_t height = 0;
    // A single colour: the planes are not kept and every sample is colour[plane].
    bool flat = true;
    uint8_t colour[3] = {16, 128, 128};
    // Otherwise the planes: Y (width x height), U and V ((width + 1) / 2 x (height + 1) / 2).
    std::vector<uint8_t> planes[3];

    // rgb 0xRRGGBB; pixels may be null (or too short for its size: logged, colour only).
    static MixCpuBackground Make(int32_t width, int32_t height, uint32_t rgb,
                                 const std::shared_ptr<const std::vector<uint8_t>>& pixels,
                                 int32_t imageWidth, int32_t imageHeight, int32_t displayMode);
};

// The Y, U and V of an opaque colour as a drawn picture's conversion gives them (BT.601 video
// range, the encoder's BGRA conversion: coefficients in 1/256, rounded).
void MixRgbToYuv(uint32_t rgb, uint8_t yuv[3]);

}  // namespace zerivo::nerbo
