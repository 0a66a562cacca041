#pragma once
// The record a frame loader fills for the loadable node that shows a frame: size, first-plane row
// stride, times, pixel format, rotation, frame matrix, colour information, flags and the named
// textures of its planes. The loader owns it; releaseTextures runs before it is refilled or
// dropped. Render thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/Rect.h"
#include "renderer/rhi/Texture.h"

namespace zerivo::nerbo {

struct NamedTexture {
    std::string name;  // sampler uniform
    uint32_t unit = 0;
    tolm::Ref<tolm::Texture> texture;
};

class LoadedTextureFrame {
  public:
    LoadedTextureFrame() = default;

    // Drops every named texture and the list's storage.
    void releaseTextures();
    // The part of the texture that holds picture when rows are padded: (0, 0, factor, 1), or
    // (0, 0, 1, factor) at a rotation of 90 or 270, where factor is the picture's row bytes over
    // the row stride, at most 1. The whole texture when the region is switched off, for format
    // 21, for formats without a known pixel size, and when no stride is known.
    tolm::Rect validRegion() const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t rowStride = 0;   // bytes of one row of the first plane
    int64_t pts = 0;         // microseconds
    int64_t secondTime = 0;  // microseconds
    int32_t pixelFormat = -1;
    int32_t rotation = 0;  // degrees
    tolm::Mat4 matrix;
    uint8_t colorSpace = 0;
    uint32_t range = 0;
    uint8_t regionOff = 0;
    uint8_t ignoreOrientation = 0;
    std::vector<NamedTexture> textures;
    uint8_t horizontalFlip = 0;
    uint8_t verticalFlip = 0;
};

// Bytes per pixel of the first plane of a frame pixel format, 0 when unknown.
uint32_t FirstPlaneBytesPerPixel(int32_t pixelFormat);

}  // namespace zerivo::nerbo
