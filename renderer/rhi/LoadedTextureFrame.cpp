#include "renderer/rhi/LoadedTextureFrame.h"

#include <algorithm>

namespace zerivo::nerbo {

uint32_t FirstPlaneBytesPerPixel(int32_t pixelFormat) {
    switch (pixelFormat) {
        case 3:
        case 4:
            return 3;
        case 5:
        case 6:
        case 7:
        case 21:
        case 22:
            return 4;
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 15:
        case 16:
        case 17:
        case 18:
        case 24:
            return 1;
        case 25:
            return 8;
        default:
            return 0;
    }
}

void LoadedTextureFrame::releaseTextures() {
    std::vector<NamedTexture>().swap(textures);
}

tolm::Rect LoadedTextureFrame::validRegion() const {
    float factor = 1.0f;
    const uint32_t bytesPerPixel = FirstPlaneBytesPerPixel(pixelFormat);
    // A missing stride (0 or below) means rows are not padded; dividing by it would give no
    // region at all. A stride below the row (bad input) cannot widen the region past the texture.
    if (regionOff == 0 && pixelFormat != 21 && bytesPerPixel != 0 && rowStride > 0) {
        factor =
            std::min(1.0f, float(int64_t(float(width) * float(bytesPerPixel))) / float(rowStride));
    }
    if (rotation == 90 || rotation == 270) return tolm::Rect(0, 0, 1, factor);
    return tolm::Rect(0, 0, factor, 1);
}

}  // namespace zerivo::nerbo
