/*
 * Paints the mix's background once in RGB and converts it to I420. Make starts from a plain colour
 * and answers just that when there is no usable picture. Otherwise it premultiplies the picture,
 * works out where its quad lies and which part of it shows, blends it over a canvas of the colour
 * and converts the canvas. Colour and canvas go through the same conversion, so a flat background
 * and the bars around a fitted picture have equal samples.
 */
#include "engine/tools/mix_composer/MixCpuBackground.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "engine/tools/mix_composer/MixColourMatrix.h"
#include "engine/tools/mix_composer/MixServiceLog.h"

namespace zerivo::nerbo {

namespace {

// RGBA rows (top first) to I420 as the encoder converts drawn pixels (MixColourMatrix.h), chroma
// from each 2x2 block's sums (a last odd row or column counted twice).
void MixRgbaToI420(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* y, uint8_t* u,
                   uint8_t* v) {
    const size_t stride = size_t(width) * 4;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* s = rgba + size_t(row) * stride;
        uint8_t* d = y + size_t(row) * size_t(width);
        for (int32_t col = 0; col < width; ++col) {
            d[col] = MixLumaOfRgb(s[4 * col], s[4 * col + 1], s[4 * col + 2]);
        }
    }
    // Chroma sizes round up, so a width of 5 gives 3 columns. The last one then pairs column 4
    // with itself, which keeps four samples in each sum, as the division by 1024 in
    // MixChromaOfRgbSums expects.
    const int32_t cw = (width + 1) / 2;
    for (int32_t row = 0; row < (height + 1) / 2; ++row) {
        const uint8_t* s0 = rgba + size_t(2 * row) * stride;
        const uint8_t* s1 = rgba + size_t(std::min(2 * row + 1, height - 1)) * stride;
        for (int32_t col = 0; col < cw; ++col) {
            const size_t c0 = size_t(2 * col) * 4;
            const size_t c1 = size_t(std::min(2 * col + 1, width - 1)) * 4;
            const int32_t r = s0[c0] + s0[c1] + s1[c0] + s1[c1];
            const int32_t g = s0[c0 + 1] + s0[c1 + 1] + s1[c0 + 1] + s1[c1 + 1];
            const int32_t b = s0[c0 + 2] + s0[c1 + 2] + s1[c0 + 2] + s1[c1 + 2];
            const size_t at = size_t(row) * size_t(cw) + size_t(col);
            MixChromaOfRgbSums(r, g, b, &u[at], &v[at]);
        }
    }
}

}  // namespace

void MixRgbToYuv(uint32_t rgb, uint8_t yuv[3]) {
    uint8_t block[16];
    // A 2x2 block of the one colour goes through the picture path, so its rounding is shared.
    // 0xFF0000 gives Y 82, U 90 and V 240.
    for (int i = 0; i < 4; ++i) {
        block[4 * i + 0] = uint8_t(rgb >> 16);
        block[4 * i + 1] = uint8_t(rgb >> 8);
        block[4 * i + 2] = uint8_t(rgb);
        block[4 * i + 3] = 255;
    }
    uint8_t y[4];
    MixRgbaToI420(block, 2, 2, y, &yuv[1], &yuv[2]);
    yuv[0] = y[0];
}

MixCpuBackground MixCpuBackground::Make(int32_t width, int32_t height, uint32_t rgb,
                                        const std::shared_ptr<const std::vector<uint8_t>>& pixels,
                                        int32_t imageWidth, int32_t imageHeight,
                                        int32_t displayMode) {
    MixCpuBackground background;
    background.width = width;
    background.height = height;
    MixRgbToYuv(rgb, background.colour);
    if (!pixels || width < 1 || height < 1) return background;
    // Negative sizes count as 0 and end in the colour-only answer below. Bytes beyond the needed
    // size are ignored.
    const size_t need = size_t(std::max(imageWidth, 0)) * size_t(std::max(imageHeight, 0)) * 4;
    if (need == 0 || pixels->size() < need) {
        UMB_LOGE(kMixCpuComposeTag, "background image %dx%d has %zu bytes; colour only", imageWidth,
                 imageHeight, pixels->size());
        return background;
    }
    // The picture premultiplied in 8 bits, as the background node uploads it.
    std::vector<uint8_t> image(pixels->begin(), pixels->begin() + ptrdiff_t(need));
    for (size_t i = 0; i < need; i += 4) {
        const uint32_t a = image[i + 3];
        // Alpha 255 would leave the values as they are. Otherwise a value of 200 at alpha 128
        // becomes (25600 + 127) / 255 = 100.
        if (a == 255) continue;
        for (size_t c = 0; c < 3; ++c) image[i + c] = uint8_t((image[i + c] * a + 127) / 255);
    }
    // The quad in pixels and its texture coordinates by display mode.
    const double W = width, H = height, iw = imageWidth, ih = imageHeight;
    double qx0 = 0, qx1 = W, qy0 = 0, qy1 = H;
    double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    // Taller means narrower in proportion than the frame: 1000x1000 in 1280x720 is, as 1 / 0.5625
    // compares heights to widths at 1.39 against 0.78 once both are scaled by 1280 / 720.
    const bool taller = ih / H > iw / W;
    if (displayMode == 0) {
        if (taller) {
            // For 1000x1000 in 1280x720 the visible share of the height is 0.5625, so v runs from
            // 0.21875 to 0.78125 and the quad still covers the frame.
            v0 = (1 - iw * H / W / ih) * 0.5;
            v1 = 1 - v0;
        } else {
            u0 = (1 - ih * W / H / iw) * 0.5;
            u1 = 1 - u0;
        }
    } else if (displayMode == 1) {
        if (taller) {
            // The same picture fitted inside leaves 280 pixels on either side, so the quad spans x
            // 280 to 1000.
            const double d = (1 - iw * H / ih / W) * W * 0.5;
            qx0 = d;
            qx1 = W - d;
        } else {
            const double d = (1 - ih * W / iw / H) * H * 0.5;
            qy0 = d;
            qy1 = H - d;
        }
    }
    // The canvas is filled with the colour first, both for the area outside the quad and as the
    // backdrop of translucent pixels.
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = uint8_t(rgb >> 16);
        rgba[i + 1] = uint8_t(rgb >> 8);
        rgba[i + 2] = uint8_t(rgb);
        rgba[i + 3] = 255;
    }
    // Clamping the coordinates repeats the edge texels, so the four taps below may lie one step
    // outside the picture.
    const auto texel = [&](int32_t x, int32_t y, int c) {
        x = std::clamp(x, 0, imageWidth - 1);
        y = std::clamp(y, 0, imageHeight - 1);
        return double(image[(size_t(y) * size_t(imageWidth) + size_t(x)) * 4 + size_t(c)]);
    };
    // A pixel is drawn when its centre lies in the quad, left edge included and right edge
    // excluded. A quad from 280 to 1000 gives columns 280 to 999.
    const int32_t x0 = std::max(0, int32_t(std::ceil(qx0 - 0.5)));
    const int32_t x1 = std::min(width, int32_t(std::ceil(qx1 - 0.5)));
    const int32_t y0 = std::max(0, int32_t(std::ceil(qy0 - 0.5)));
    const int32_t y1 = std::min(height, int32_t(std::ceil(qy1 - 0.5)));
    for (int32_t y = y0; y < y1; ++y) {
        const double v = v0 + (y + 0.5 - qy0) / (qy1 - qy0) * (v1 - v0);
        // Texel centres sit at half positions, hence the 0.5: at equal sizes row 0 lands exactly
        // on texel 0. An enlarged picture can give -0.25, where floor yields texel -1 and weight
        // 0.75; a plain cast would yield a negative weight.
        const double cy = v * ih - 0.5;
        const int32_t ty = int32_t(std::floor(cy));
        const double fy = cy - ty;
        for (int32_t x = x0; x < x1; ++x) {
            const double u = u0 + (x + 0.5 - qx0) / (qx1 - qx0) * (u1 - u0);
            const double cx = u * iw - 0.5;
            const int32_t tx = int32_t(std::floor(cx));
            const double fx = cx - tx;
            double s[4];
            for (int c = 0; c < 4; ++c) {
                const double top = texel(tx, ty, c) * (1 - fx) + texel(tx + 1, ty, c) * fx;
                const double bottom =
                    texel(tx, ty + 1, c) * (1 - fx) + texel(tx + 1, ty + 1, c) * fx;
                s[c] = top * (1 - fy) + bottom * fy;
            }
            uint8_t* d = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // The samples already carry their alpha, so just the backdrop is scaled. A sample of
            // 100 at alpha 128 over 50 gives 100 + 0.498 * 50, rounded to 125.
            const double keep = 1.0 - s[3] / 255.0;
            for (int c = 0; c < 3; ++c) {
                d[c] = uint8_t(std::clamp(std::lround(s[c] + keep * d[c]), 0L, 255L));
            }
        }
    }
    const int32_t cw = (width + 1) / 2;
    const int32_t ch = (height + 1) / 2;
    background.planes[0].resize(size_t(width) * size_t(height));
    background.planes[1].resize(size_t(cw) * size_t(ch));
    background.planes[2].resize(size_t(cw) * size_t(ch));
    MixRgbaToI420(rgba.data(), width, height, background.planes[0].data(),
                  background.planes[1].data(), background.planes[2].data());
    // Cleared once the planes are filled; the earlier returns leave it true with the planes empty.
    background.flat = false;
    return background;
}

}  // namespace zerivo::nerbo
