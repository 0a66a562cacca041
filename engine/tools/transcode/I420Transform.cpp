#include "engine/tools/transcode/I420Transform.h"

#include <libyuv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "engine/tools/transcode/AreaScale.h"

namespace Ob {
namespace {

constexpr const char* kI420TransformTag = "VideoFilterRenderEngine";

struct I420TransformPlanes {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;
    uint8_t* y() { return bytes.data(); }
    uint8_t* u() { return bytes.data() + size_t(width) * height; }
    uint8_t* v() { return u() + size_t(width / 2) * (height / 2); }
};

// Y, Cb, Cr of a 0xRRGGBB colour, BT.601, full or video range.
std::array<uint8_t, 3> I420TransformFill(int32_t fill, bool fullRange) {
    const double r = (fill >> 16) & 0xFF, g = (fill >> 8) & 0xFF, b = fill & 0xFF;
    auto c = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    if (fullRange) {
        return {c(0.299 * r + 0.587 * g + 0.114 * b),
                c(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
                c(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
    }
    return {c(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
            c(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
            c(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

int32_t I420TransformEven(int32_t v) {
    return v & ~1;
}

}  // namespace

bool I420TransformAccepts(const zerivo::nerbo::VideoFrame& frame) {
    if (frame.format != zerivo::nerbo::IMAGE_FORMAT_YUV420P || frame.ImagePixelBuffer()) {
        return false;
    }
    if (frame.rotation % 90 != 0 || frame.rotation >= 360 || frame.flipHorizontal ||
        frame.flipVertical || frame.displayMatrix) {
        return false;
    }
    return frame.width >= 2 && frame.height >= 2 &&
           frame.CheckPlanes() == zerivo::nerbo::FramePlaneStatus::kOk;
}

std::shared_ptr<zerivo::nerbo::VideoFrame> I420Transform(const zerivo::nerbo::VideoFrame& frame,
                                                         const CropRect& stored,
                                                         int32_t outputWidth, int32_t outputHeight,
                                                         bool fit, int32_t fillColor) {
    if (!I420TransformAccepts(frame)) return nullptr;
    const int32_t w = int32_t(frame.width), h = int32_t(frame.height);
    // The rectangle clamped to the picture, at even coordinates.
    const int32_t x0 = I420TransformEven(std::clamp(stored.x, 0, w));
    const int32_t y0 = I420TransformEven(std::clamp(stored.y, 0, h));
    const int32_t x1 = I420TransformEven(std::clamp(stored.x + stored.width, 0, w));
    const int32_t y1 = I420TransformEven(std::clamp(stored.y + stored.height, 0, h));
    const int32_t cw = x1 - x0, ch = y1 - y0;
    const int32_t rotation = int32_t(frame.rotation);
    const bool quarter = rotation == 90 || rotation == 270;
    const int32_t uw = quarter ? ch : cw, uh = quarter ? cw : ch;  // upright size
    if (cw < 2 || ch < 2) {
        UMB_LOGE(kI420TransformTag, "I420Transform: empty crop (%d, %d, %d, %d)", stored.x,
                 stored.y, stored.width, stored.height);
        return nullptr;
    }
    const int32_t ow = outputWidth > 0 ? outputWidth : uw;
    const int32_t oh = outputHeight > 0 ? outputHeight : uh;

    const uint8_t* sy = frame.PlaneData(0) + size_t(y0) * frame.strides[0] + x0;
    const uint8_t* su = frame.PlaneData(1) + size_t(y0 / 2) * frame.strides[1] + x0 / 2;
    const uint8_t* sv = frame.PlaneData(2) + size_t(y0 / 2) * frame.strides[2] + x0 / 2;
    int32_t syStride = int32_t(frame.strides[0]), suStride = int32_t(frame.strides[1]),
            svStride = int32_t(frame.strides[2]);
    I420TransformPlanes upright;
    if (rotation != 0) {
        upright.width = uw;
        upright.height = uh;
        upright.bytes.resize(size_t(uw) * uh * 3 / 2);
        const auto mode = rotation == 90    ? libyuv::kRotate90
                          : rotation == 180 ? libyuv::kRotate180
                                            : libyuv::kRotate270;
        if (libyuv::I420Rotate(sy, syStride, su, suStride, sv, svStride, upright.y(), uw,
                               upright.u(), uw / 2, upright.v(), uw / 2, cw, ch, mode) != 0) {
            UMB_LOGE(kI420TransformTag, "I420Transform: rotate %d failed", rotation);
            return nullptr;
        }
        sy = upright.y();
        su = upright.u();
        sv = upright.v();
        syStride = uw;
        suStride = svStride = uw / 2;
    }

    // Where the picture lands: the whole output, or fitted inside at even offsets.
    int32_t dw = ow, dh = oh, dx = 0, dy = 0;
    if (fit) {
        if (int64_t(uw) * oh > int64_t(uh) * ow) {
            dh = std::max(2, I420TransformEven(int32_t(std::lround(double(ow) * uh / uw))));
        } else {
            dw = std::max(2, I420TransformEven(int32_t(std::lround(double(oh) * uw / uh))));
        }
        dx = I420TransformEven((ow - dw) / 2);
        dy = I420TransformEven((oh - dh) / 2);
    }
    const uint32_t cwOut = uint32_t(ow + 1) / 2;
    auto out = zerivo::nerbo::MakeRefPtr<zerivo::nerbo::VideoFrame>(
        uint32_t(ow), uint32_t(oh),
        zerivo::nerbo::VideoFrame::Strides{uint32_t(ow), cwOut, cwOut, 0},
        uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), frame.pts, frame.duration, 0u,
        frame.colorSpace, frame.colorRange);
    uint8_t* dyp = out->PlaneData(0);
    uint8_t* dup = out->PlaneData(1);
    uint8_t* dvp = out->PlaneData(2);
    if (dw != ow || dh != oh) {
        const auto fill =
            I420TransformFill(fillColor, frame.colorRange == zerivo::nerbo::kColorRangeFull);
        const size_t chromaRows = size_t(oh + 1) / 2;
        std::memset(dyp, fill[0], size_t(ow) * oh);
        std::memset(dup, fill[1], cwOut * chromaRows);
        std::memset(dvp, fill[2], cwOut * chromaRows);
    }
    uint8_t* oy = dyp + size_t(dy) * ow + dx;
    uint8_t* ou = dup + size_t(dy / 2) * cwOut + dx / 2;
    uint8_t* ov = dvp + size_t(dy / 2) * cwOut + dx / 2;
    // libyuv's box filter (which it takes for shrinks by more than 2 rows to 1) is exact for
    // whole-number ratios only; such shrinks by other ratios take exact area weights.
    if (dw <= uw && dh * 2 < uh && !AreaScaleWholeRatio(uw, uh, dw, dh)) {
        const int32_t dcw = (dw + 1) / 2, dch = (dh + 1) / 2;
        if (!AreaScalePlane(sy, syStride, uw, uh, oy, ow, dw, dh) ||
            !AreaScalePlane(su, suStride, uw / 2, uh / 2, ou, int32_t(cwOut), dcw, dch) ||
            !AreaScalePlane(sv, svStride, uw / 2, uh / 2, ov, int32_t(cwOut), dcw, dch)) {
            UMB_LOGE(kI420TransformTag, "I420Transform: scale %dx%d -> %dx%d failed", uw, uh, dw,
                     dh);
            return nullptr;
        }
        return zerivo::nerbo::ToShared(std::move(out));
    }
    if (libyuv::I420Scale(sy, syStride, su, suStride, sv, svStride, uw, uh, oy, ow, ou,
                          int32_t(cwOut), ov, int32_t(cwOut), dw, dh, libyuv::kFilterBox) != 0) {
        UMB_LOGE(kI420TransformTag, "I420Transform: scale %dx%d -> %dx%d failed", uw, uh, dw, dh);
        return nullptr;
    }
    return zerivo::nerbo::ToShared(std::move(out));
}

}  // namespace Ob
