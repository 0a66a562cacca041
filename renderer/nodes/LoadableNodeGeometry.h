#pragma once
// Geometry of the loadable node: texture coordinates of the quad by rotation and mirror flags,
// the fit scale, the crop-to-fill texture matrix and the scale factor that picks the area filter.
// Texture coordinates are four (u, v) pairs for the vertices top-left, top-right, bottom-left and
// bottom-right. Pure functions; any thread.

#include <array>
#include <cstdint>

#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/Rect.h"
#include "renderer/rhi/Vector.h"

namespace tolm::loadable {

using Texcoords = std::array<float, 8>;

// Fill modes of the node.
inline constexpr int32_t kFillStretch = 0;
inline constexpr int32_t kFillCrop = 1;
inline constexpr int32_t kFillFit = 2;
inline constexpr int32_t kFillDisplayRect = 3;

// The coordinates of `region` for the rotation code and flips; an unknown code leaves `current`.
Texcoords ComputeTexcoords(const Rect& region, int32_t rotation, bool flipHorizontal,
                           bool flipVertical, const Texcoords& current);

// Input texels per output pixel: fit takes the larger ratio, crop the smaller, other modes 1.
// Sizes of zero or less give 1.
float FillScaleFactor(int32_t fillMode, int32_t inW, int32_t inH, int32_t outW, int32_t outH);
// 0 for s <= 1, 1 below 2, 2 from 2 on (area filter).
int32_t ScaleRange(float s);

// Fit: the quad scale that letterboxes an input of aspect inW/inH into the output. (1, 1, 1) when
// an aspect is not positive.
Vec3 FitScale(int32_t inW, int32_t inH, int32_t outW, int32_t outH);
// Crop to fill: the texture matrix that shows the centred part of the frame (in its own
// orientation: sizes are swapped for rotations 90 and 270) with the output's aspect. Identity
// when an aspect is not positive.
Mat4 CropMatrix(int32_t rotation, int32_t inW, int32_t inH, int32_t outW, int32_t outH,
                float alignment = 0.5f);

}  // namespace tolm::loadable
