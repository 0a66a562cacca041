/*
 * Turns the frame's rotation, flips and sizes into plain numbers for the quad, keeping no state
 * between calls. Rotation and flips are first reduced to one of ten corner orders, which are then
 * filled from the region. The fit scale shrinks the quad, whereas the crop matrix narrows the
 * texture coordinates and leaves the quad whole. Degenerate sizes fall back to a neutral scale or
 * matrix instead of dividing by zero.
 */
#include "renderer/nodes/LoadableNodeGeometry.h"

#include <algorithm>
#include <cmath>

namespace tolm::loadable {

namespace {

enum Case { kA, kB, kC, kD, kE, kF, kG, kH, kI, kJ, kNone };

// Codes 271 to 278 already contain a mirror, so the flip arguments are ignored for them. They run
// through turns 0, 90, 180 and 270, vertical flip before horizontal: 273 picks the same case as 90
// with flipV.
Case SelectCase(int32_t rotation, bool flipH, bool flipV) {
    const bool flagCode = rotation >= 271 && rotation <= 278;
    if (!flagCode) {
        if (flipV && !flipH) {
            switch (rotation) {
                case 0:
                    return kE;
                case 90:
                    return kG;
                case 180:
                    return kF;
                case 270:
                    return kI;
                default:
                    return kNone;
            }
        }
        // Mirroring both axes equals a half turn, so 270 with both flips becomes 90 and ends in
        // the last switch as kB.
        if (flipV && flipH) rotation = (rotation + 180) % 360;
        if (flipH && !flipV) {
            switch (rotation) {
                case 0:
                    return kF;
                case 90:
                    return kH;
                case 180:
                    return kE;
                case 270:
                    return kJ;
                default:
                    return kNone;
            }
        }
    }
    switch (rotation) {
        case 0:
            return kA;
        case 90:
            return kB;
        case 180:
            return kC;
        case 270:
            return kD;
        case 271:
        case 276:
            return kE;
        case 272:
        case 275:
            return kF;
        case 273:
            return kG;
        case 274:
            return kH;
        case 277:
            return kI;
        case 278:
            return kJ;
        default:
            return kNone;
    }
}

bool Positive(float a) {
    return std::isfinite(a) && a > 0.0f;
}

}  // namespace

Texcoords ComputeTexcoords(const Rect& region, int32_t rotation, bool flipHorizontal,
                           bool flipVertical, const Texcoords& current) {
    const float x0 = region.origin.x, y0 = region.origin.y;
    const float x1 = region.GetMaxX(), y1 = region.GetMaxY();
    switch (SelectCase(rotation, flipHorizontal, flipVertical)) {
        case kA:
            return {x0, y0, x1, y0, x0, y1, x1, y1};
        case kB:
            // For the full region the corners read (0,1), (0,0), (1,1), (1,0): the output's
            // top-left shows the texture's u 0, v 1 corner.
            return {y0, 1 - x0, y0, 1 - x1, y1, 1 - x0, y1, 1 - x1};
        case kC:
            return {x1, y1, x0, y1, x1, y0, x0, y0};
        case kD:
            return {y1, 1 - x1, y1, 1 - x0, y0, 1 - x1, y0, 1 - x0};
        case kE:
            return {x0, y1, x1, y1, x0, y0, x1, y0};
        case kF:
            return {x1, y0, x0, y0, x1, y1, x0, y1};
        case kG:
            // With a region centred on 0.5 this equals kJ, and kH equals kI; off centre they
            // select different parts, so the pairs can't be merged.
            return {y0, 1 - x1, y0, 1 - x0, y1, 1 - x1, y1, 1 - x0};
        case kH:
            return {y1, 1 - x0, y1, 1 - x1, y0, 1 - x0, y0, 1 - x1};
        case kI:
            return {1 - y0, x1, 1 - y0, x0, 1 - y1, x1, 1 - y1, x0};
        case kJ:
            return {1 - y1, x0, 1 - y1, x1, 1 - y0, x0, 1 - y0, x1};
        case kNone:
            break;
    }
    return current;
}

float FillScaleFactor(int32_t fillMode, int32_t inW, int32_t inH, int32_t outW, int32_t outH) {
    if (inW <= 0 || inH <= 0 || outW <= 0 || outH <= 0) return 1.0f;
    // For 3840x2160 into 1280x1080 the ratios are 3 and 2: fit returns 3, crop returns 2.
    const float sx = float(inW) / float(outW);
    const float sy = float(inH) / float(outH);
    if (fillMode == kFillFit) return std::max(sx, sy);
    if (fillMode == kFillCrop) return std::min(sx, sy);
    return 1.0f;
}

int32_t ScaleRange(float s) {
    if (s <= 1.0f) return 0;
    if (s < 2.0f) return 1;
    return 2;
}

Vec3 FitScale(int32_t inW, int32_t inH, int32_t outW, int32_t outH) {
    Vec3 scale(1, 1, 1);
    if (inH <= 0 || outH <= 0) return scale;
    const float a = float(inW) / float(inH);
    const float b = float(outW) / float(outH);
    if (!Positive(a) || !Positive(b)) return scale;
    if (a > b) {
        // 1920x1080 into a square output gives a = 1.78 and b = 1, so the height shrinks to
        // 0.5625.
        scale.y = b / a;
    } else {
        scale.x = a / b;
    }
    return scale;
}

Mat4 CropMatrix(int32_t rotation, int32_t inW, int32_t inH, int32_t outW, int32_t outH,
                float alignment) {
    Mat4 matrix;
    // On a quarter turn the frame's u axis runs along the output's height, so both aspects are
    // inverted before they are compared.
    const bool quarter = rotation == 90 || rotation == 270;
    const float a = quarter ? (inW > 0 ? float(inH) / float(inW) : 0.0f)
                            : (inH > 0 ? float(inW) / float(inH) : 0.0f);
    const float b = quarter ? (outW > 0 ? float(outH) / float(outW) : 0.0f)
                            : (outH > 0 ? float(outW) / float(outH) : 0.0f);
    if (!Positive(a) || !Positive(b)) return matrix;
    Mat4 translate, scale;
    if (a > b) {
        const float k = b / a;
        Mat4::CreateTranslation(Vec3((1 - k) * alignment, 0, 0), &translate);
        Mat4::CreateScale(Vec3(k, 1, 1), &scale);
    } else {
        const float k = a / b;
        Mat4::CreateTranslation(Vec3(0, (1 - k) * alignment, 0), &translate);
        Mat4::CreateScale(Vec3(1, k, 1), &scale);
    }
    // Scale applies first, then the shift: k = 0.5625 with alignment 0.5 maps 0..1 to
    // 0.21875..0.78125. The other order would scale the shift too and lose the centring.
    return translate * scale;
}

}  // namespace tolm::loadable
