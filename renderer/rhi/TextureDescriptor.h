#pragma once
// The description a texture is created from: pixel format code, size, row stride of the source
// pixels (0 = rows tightly packed) and a tag that keeps otherwise equal pool entries apart.
// Shared by reference: a texture keeps the descriptor it was created from. Render thread only.

#include <cstdint>

#include "renderer/rhi/Object.h"

namespace tolm {

// Texture format codes (see PixelFormatInfo.h for what each maps to in GL).
enum TextureFormat : uint8_t {
    kTextureFormatBGRA8888 = 2,
    kTextureFormatRGBA8888 = 3,
    kTextureFormatRGB888 = 5,
    kTextureFormatRGB565 = 7,
    kTextureFormatA8 = 8,
    kTextureFormatL8 = 9,
    kTextureFormatLA88 = 10,
    kTextureFormatR8 = 11,
    kTextureFormatR32F = 12,
    kTextureFormatRG8 = 13,
    kTextureFormatRed = 14,
    kTextureFormatRG = 15,
    kTextureFormatRGBA4444 = 16,
    kTextureFormatRGB5A1 = 17,
    kTextureFormatPVRTC4RGB = 18,
    kTextureFormatPVRTC4RGBA = 19,
    kTextureFormatPVRTC2RGB = 20,
    kTextureFormatPVRTC2RGBA = 21,
    kTextureFormatETC1 = 22,
    kTextureFormatDXT1 = 23,
    kTextureFormatDXT3 = 24,
    kTextureFormatDXT5 = 25,
    kTextureFormatATCRGB = 26,
    kTextureFormatATCExplicitAlpha = 27,
    kTextureFormatATCInterpolatedAlpha = 28,
};

class TextureDescriptor : public Object {
  public:
    TextureDescriptor() = default;
    TextureDescriptor(uint8_t format_, uint32_t width_, uint32_t height_, uint32_t depth_,
                      uint32_t rowStride_, uint32_t tag_)
        : format(format_),
          width(width_),
          height(height_),
          depth(depth_),
          rowStride(rowStride_),
          tag(tag_) {}

    uint8_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t rowStride = 0;  // bytes between source rows; 0 = tightly packed
    uint32_t tag = 0;
};

}  // namespace tolm
