/*
 * Turns a pixel format, a picture height and row strides into a list of plane textures, and
 * compares two such lists. FormatsOf picks the texture format of each plane, PlaneTexelBytes turns
 * a stride into a width, and FramePlaneLayout joins these with the row count into descriptors.
 * SamePlaneLayout compares two results by value.
 */
#include "renderer/loaders/FramePlanes.h"

#include "engine/core/media/ImageFormat.h"

namespace tolm {

namespace {

// Texture format of each plane; 0 ends the list.
struct PlaneFormats {
    // Filled from plane 0 on. A three-plane format leaves no closing 0, so a reader has to stop at
    // index 3 as well.
    uint8_t formats[3];
};

bool FormatsOf(uint32_t format, PlaneFormats* out) {
    using namespace zerivo::nerbo;
    switch (format) {
        case IMAGE_FORMAT_RGB24:
            *out = {{kTextureFormatRGB888, 0, 0}};
            return true;
        case IMAGE_FORMAT_BGRA:
            *out = {{kTextureFormatBGRA8888, 0, 0}};
            return true;
        case IMAGE_FORMAT_RGBA:
            *out = {{kTextureFormatRGBA8888, 0, 0}};
            return true;
        // Subsampling makes no difference here: it shows only in the strides and row counts.
        case IMAGE_FORMAT_YUV420P:
        case IMAGE_FORMAT_YV12:
        case IMAGE_FORMAT_YUVJ420P:
        case IMAGE_FORMAT_YUVJ444P:
        case IMAGE_FORMAT_YUVJ422P:
        case IMAGE_FORMAT_YUV444P:
            *out = {{kTextureFormatL8, kTextureFormatL8, kTextureFormatL8}};
            return true;
        case IMAGE_FORMAT_NV21:
        case IMAGE_FORMAT_NV12:
        case IMAGE_FORMAT_NATIVE_NV12:
            *out = {{kTextureFormatL8, kTextureFormatLA88, 0}};
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t PlaneTexelBytes(uint8_t textureFormat) {
    switch (textureFormat) {
        case kTextureFormatL8:
            return 1;
        case kTextureFormatLA88:
            return 2;
        case kTextureFormatRGB888:
            return 3;
        case kTextureFormatBGRA8888:
        case kTextureFormatRGBA8888:
            return 4;
        default:
            return 0;
    }
}

bool FramePlaneLayout(uint32_t format, uint32_t height, const std::array<uint32_t, 4>& strides,
                      EngineContext* owner, std::vector<FramePlane>* planes) {
    planes->clear();
    PlaneFormats formats{};
    if (!FormatsOf(format, &formats)) return false;
    for (uint32_t p = 0; p < 3 && formats.formats[p] != 0; ++p) {
        const uint8_t textureFormat = formats.formats[p];
        // FormatsOf yields only formats that PlaneTexelBytes knows, so the divisor is never 0. The
        // division rounds down: an RGB24 stride of 1000 gives 333 texels, while the descriptor
        // keeps 1000 as its row stride.
        const uint32_t width = strides[p] / PlaneTexelBytes(textureFormat);
        const int64_t rows = zerivo::nerbo::ImagePlaneRows(format, p, height);
        if (width == 0 || rows <= 0) {
            // Planes pushed before the failing one go too, so false comes with an empty list.
            planes->clear();
            return false;
        }
        planes->push_back(
            FramePlane{"TOLM_Tex" + std::to_string(p), p,
                       MakeRef<TextureDescriptor>(owner, textureFormat, width, uint32_t(rows), 1u,
                                                  strides[p], 0u)});
    }
    return true;
}

bool SamePlaneLayout(const std::vector<FramePlane>& a, const std::vector<FramePlane>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Each layout call makes new descriptors, so contents are compared, not pointers; none may
        // be null.
        const TextureDescriptor& x = *a[i].descriptor;
        const TextureDescriptor& y = *b[i].descriptor;
        if (a[i].samplerName != b[i].samplerName || a[i].plane != b[i].plane ||
            x.format != y.format || x.width != y.width || x.height != y.height ||
            x.rowStride != y.rowStride) {
            return false;
        }
    }
    return true;
}

}  // namespace tolm
