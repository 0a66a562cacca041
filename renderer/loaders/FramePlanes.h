#pragma once
// The plane textures of a frame pixel format: which planes a loader uploads, under which sampler
// names, in which texture formats and sizes.
//
// A plane's texture is as wide as its row stride holds texels (stride / bytes per texel) and as
// high as the plane has rows (rounded up for subsampled chroma), so each plane is uploaded with
// its own stride. The picture fills the first ImagePlaneRowBytes of every row; the rest is
// padding. Formats: 4 RGB, 6 BGRA, 7 RGBA (one plane); 9, 10, 13, 16, 17, 18 (three luminance
// planes); 11, 12, 15 (luminance and luminance-alpha). Others have no planes here.
// Thread contract: pure functions.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "renderer/rhi/TextureDescriptor.h"

namespace tolm {

class EngineContext;

struct FramePlane {
    std::string samplerName;  // "TOLM_Tex" and the plane index
    uint32_t plane = 0;
    Ref<TextureDescriptor> descriptor;  // rowStride = the plane's stride
};

// Bytes per texel of a texture format code used for planes (1, 2, 3 or 4); 0 for others.
uint32_t PlaneTexelBytes(uint8_t textureFormat);

// The planes of a picture of `format`, `height` rows and `strides`; descriptors are made for
// `owner`. False (and no planes) for a format without planes here, or when a plane would be empty.
bool FramePlaneLayout(uint32_t format, uint32_t height, const std::array<uint32_t, 4>& strides,
                      EngineContext* owner, std::vector<FramePlane>* planes);

// Whether two plane lists describe the same textures (names, planes, formats, sizes, strides).
bool SamePlaneLayout(const std::vector<FramePlane>& a, const std::vector<FramePlane>& b);

}  // namespace tolm
