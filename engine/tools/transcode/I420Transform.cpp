/*
 * Runs one picture through crop, chroma split, turn and scale by passing along three plane
 * pointers with their strides. The crop only moves the pointers; the NV12 split and the turn each
 * write scratch memory and point at it instead, so the scaler at the end sees planar I420 whatever
 * came in. An unturned picture's luma is therefore still read from the source while scaling, which
 * is why the source stays locked until the function returns. A stage that fails returns null, and
 * the half-made output is dropped with its reference.
 */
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
#include "engine/media/decode/video/PooledVideoFrame.h"
#include "engine/tools/transcode/AreaScale.h"

namespace Ob {
namespace {

constexpr const char* kI420TransformTag = "VideoFilterRenderEngine";

// Y, Cb, Cr of a 0xRRGGBB colour, BT.601, full or video range.
std::array<uint8_t, 3> I420TransformFill(int32_t fill, bool fullRange) {
    // The bits above the low 24 are masked away, so an alpha byte in the colour has no effect.
    const double r = (fill >> 16) & 0xFF, g = (fill >> 8) & 0xFF, b = fill & 0xFF;
    // Clamping has to come before the cast: full-range pure blue gives Cb = 128 + 0.5 * 255 =
    // 255.5, which would round to 256 and wrap to 0 in a byte.
    auto c = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    if (fullRange) {
        return {c(0.299 * r + 0.587 * g + 0.114 * b),
                c(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
                c(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
    }
    // The luma weights add up to 219, so black gives 16 and white 16 + 219 = 235; chroma stays
    // within 128 plus or minus 112.
    return {c(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
            c(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
            c(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

// Clears the lowest bit, so 7 becomes 6 and 6 stays 6. Even luma positions halve exactly into
// chroma positions.
int32_t I420TransformEven(int32_t v) {
    return v & ~1;
}

// The planes of a picture in its block or in its pixel buffer, locked read-only while this lives.
class I420TransformSource {
  public:
    explicit I420TransformSource(const zerivo::nerbo::VideoFrame& frame)
        : image_(frame.ImagePixelBuffer()) {
        // NV12 has a luma plane and one interleaved chroma plane; its third pointer stays null and
        // is not tested below.
        const uint32_t planes = frame.format == zerivo::nerbo::IMAGE_FORMAT_NV12 ? 2 : 3;
        if (image_) {
            // After a failed lock the buffer is let go with locked_ and valid_ still false, so the
            // destructor does not unlock what was never locked.
            if (image_->Lock(platform::kLockReadOnly) != 0) {
                image_.reset();
                return;
            }
            locked_ = true;
            for (uint32_t p = 0; p < planes; ++p) {
                data_[p] = image_->BaseAddressOfPlane(p);
                strides_[p] = int32_t(image_->BytesPerRowOfPlane(p));
            }
        } else {
            for (uint32_t p = 0; p < planes; ++p) {
                data_[p] = frame.PlaneData(p);
                strides_[p] = int32_t(frame.strides[p]);
            }
        }
        valid_ = std::all_of(data_.begin(), data_.begin() + planes,
                             [](const uint8_t* d) { return d != nullptr; });
    }
    ~I420TransformSource() {
        if (locked_) image_->Unlock(platform::kLockReadOnly);
    }
    // A copy would unlock the same buffer a second time.
    I420TransformSource(const I420TransformSource&) = delete;
    I420TransformSource& operator=(const I420TransformSource&) = delete;

    bool valid() const { return valid_; }
    const uint8_t* data(size_t plane) const { return data_[plane]; }
    int32_t stride(size_t plane) const { return strides_[plane]; }

  private:
    std::shared_ptr<platform::PixelBuffer> image_;
    bool locked_ = false;
    bool valid_ = false;
    std::array<const uint8_t*, 3> data_{};
    std::array<int32_t, 3> strides_{};
};

// An I420 output picture: over a block of `pool` when there is one (pixels not cleared), else in a
// block of its own.
zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> I420TransformOutput(
    zerivo::nerbo::FrameBufferPool* pool, const zerivo::nerbo::VideoFrame& frame, int32_t ow,
    int32_t oh) {
    // Rounded up so that an odd last column still has chroma: a width of 5 needs 3 samples.
    const uint32_t cwOut = uint32_t(ow + 1) / 2;
    const zerivo::nerbo::VideoFrame::Strides strides{uint32_t(ow), cwOut, cwOut, 0};
    const auto format = uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P);
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> out;
    if (pool) {
        out = zerivo::nerbo::MakePooledVideoFrame(*pool, uint32_t(ow), uint32_t(oh), strides,
                                                  format, frame.pts, frame.duration);
        if (!out) return nullptr;
        // The pooled maker is given no colour description, so it is set here; the other branch
        // passes it to the constructor.
        out->colorSpace = frame.colorSpace;
        out->colorRange = frame.colorRange;
        return out;
    }
    return zerivo::nerbo::MakeRefPtr<zerivo::nerbo::VideoFrame>(
        uint32_t(ow), uint32_t(oh), strides, format, frame.pts, frame.duration, 0u,
        frame.colorSpace, frame.colorRange);
}

}  // namespace

bool I420TransformAccepts(const zerivo::nerbo::VideoFrame& frame) {
    if (frame.format != zerivo::nerbo::IMAGE_FORMAT_YUV420P &&
        frame.format != zerivo::nerbo::IMAGE_FORMAT_NV12) {
        return false;
    }
    // The rotation must be a multiple of 90 below 360: 270 passes, 45 and 360 do not. A display
    // matrix is refused along with the flips, since the transform below applies rotation only.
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
                                                         bool fit, int32_t fillColor,
                                                         I420TransformBuffers* buffers) {
    if (!I420TransformAccepts(frame)) return nullptr;
    const int32_t w = int32_t(frame.width), h = int32_t(frame.height);
    // The rectangle clamped to the picture, at even coordinates.
    const int32_t x0 = I420TransformEven(std::clamp(stored.x, 0, w));
    const int32_t y0 = I420TransformEven(std::clamp(stored.y, 0, h));
    // Both edges are rounded down, not the width: x = 3 with width 5 gives x0 = 2 and x1 = 8, so 6
    // columns. In a picture 7 wide the right edge stops at 6 and the last column is left out.
    const int32_t x1 = I420TransformEven(std::clamp(stored.x + stored.width, 0, w));
    const int32_t y1 = I420TransformEven(std::clamp(stored.y + stored.height, 0, h));
    const int32_t cw = x1 - x0, ch = y1 - y0;
    const int32_t rotation = int32_t(frame.rotation);
    const bool quarter = rotation == 90 || rotation == 270;
    const int32_t uw = quarter ? ch : cw, uh = quarter ? cw : ch;  // upright size
    // A rectangle wholly outside the picture has both edges clamped to the same side and ends up
    // here with size 0. Past this test cw and ch are even and at least 2, which the halvings below
    // count on.
    if (cw < 2 || ch < 2) {
        UMB_LOGE(kI420TransformTag, "I420Transform: empty crop (%d, %d, %d, %d)", stored.x,
                 stored.y, stored.width, stored.height);
        return nullptr;
    }
    // A size of zero or less means the upright size of the crop, each dimension on its own.
    const int32_t ow = outputWidth > 0 ? outputWidth : uw;
    const int32_t oh = outputHeight > 0 ? outputHeight : uh;

    // Must outlive the scaling at the end, because the plane pointers may still lead into the
    // locked buffer.
    const I420TransformSource source(frame);
    if (!source.valid()) {
        UMB_LOGE(kI420TransformTag, "I420Transform: the picture's planes cannot be read");
        return nullptr;
    }
    const uint8_t* sy = source.data(0) + size_t(y0) * source.stride(0) + x0;
    int32_t syStride = source.stride(0);
    const uint8_t* su = nullptr;
    const uint8_t* sv = nullptr;
    int32_t suStride = 0, svStride = 0;
    std::vector<uint8_t> ownChroma;
    if (frame.format == zerivo::nerbo::IMAGE_FORMAT_NV12) {
        // The rectangle's interleaved chroma split into two planes (cw / 2 by ch / 2 each).
        const int32_t hw = cw / 2, hh = ch / 2;
        // The caller's vector keeps its capacity between pictures; the local one is freed on
        // return.
        std::vector<uint8_t>& chroma = buffers ? buffers->chroma : ownChroma;
        chroma.resize(size_t(hw) * hh * 2);
        uint8_t* u = chroma.data();
        uint8_t* v = u + size_t(hw) * hh;
        // The column offset is x0, not x0 / 2, because each chroma sample is a pair of bytes: x0 =
        // 6 is sample 3, which starts at byte 6. An even x0 always lands on the first byte of a
        // pair.
        libyuv::SplitUVPlane(source.data(1) + size_t(y0 / 2) * source.stride(1) + x0,
                             source.stride(1), u, hw, v, hw, hw, hh);
        su = u;
        sv = v;
        suStride = svStride = hw;
    } else {
        su = source.data(1) + size_t(y0 / 2) * source.stride(1) + x0 / 2;
        sv = source.data(2) + size_t(y0 / 2) * source.stride(2) + x0 / 2;
        suStride = source.stride(1);
        svStride = source.stride(2);
    }
    std::vector<uint8_t> ownUpright;
    std::vector<uint8_t>& uprightBytes = buffers ? buffers->upright : ownUpright;
    if (rotation != 0) {
        // Both sides are even, so the three planes fit exactly: 360x640 takes 230400 bytes of luma
        // and twice 57600 of chroma, 345600 in all.
        uprightBytes.resize(size_t(uw) * uh * 3 / 2);
        uint8_t* ry = uprightBytes.data();
        uint8_t* ru = ry + size_t(uw) * uh;
        uint8_t* rv = ru + size_t(uw / 2) * (uh / 2);
        const auto mode = rotation == 90    ? libyuv::kRotate90
                          : rotation == 180 ? libyuv::kRotate180
                                            : libyuv::kRotate270;
        // The size passed is the one before the turn, while the output strides follow the upright
        // width: 640x360 turned by 90 is written with a luma stride of 360.
        if (libyuv::I420Rotate(sy, syStride, su, suStride, sv, svStride, ry, uw, ru, uw / 2, rv,
                               uw / 2, cw, ch, mode) != 0) {
            UMB_LOGE(kI420TransformTag, "I420Transform: rotate %d failed", rotation);
            return nullptr;
        }
        sy = ry;
        su = ru;
        sv = rv;
        syStride = uw;
        suStride = svStride = uw / 2;
    }

    // Where the picture lands: the whole output, or fitted inside at even offsets.
    int32_t dw = ow, dh = oh, dx = 0, dy = 0;
    if (fit) {
        // Compares the aspect ratios without dividing, in 64 bits so that the products cannot
        // overflow. 1920x1080 into 1080x1080 is the wider one, so it keeps the full width and gets
        // 1080 * 1080 / 1920 = 607.5, rounded to 608 rows; dy is then (1080 - 608) / 2 = 236.
        if (int64_t(uw) * oh > int64_t(uh) * ow) {
            dh = std::max(2, I420TransformEven(int32_t(std::lround(double(ow) * uh / uw))));
        } else {
            dw = std::max(2, I420TransformEven(int32_t(std::lround(double(oh) * uw / uh))));
        }
        // Even offsets put the chroma at exactly half the luma position, so row 236 goes with
        // chroma row 118.
        dx = I420TransformEven((ow - dw) / 2);
        dy = I420TransformEven((oh - dh) / 2);
    }
    const uint32_t cwOut = uint32_t(ow + 1) / 2;
    if (buffers && !buffers->pool) buffers->pool = zerivo::nerbo::FrameBufferPool::Create();
    auto out = I420TransformOutput(buffers ? buffers->pool.get() : nullptr, frame, ow, oh);
    if (!out) {
        UMB_LOGE(kI420TransformTag, "I420Transform: no memory for a %dx%d picture", ow, oh);
        return nullptr;
    }
    uint8_t* dyp = out->PlaneData(0);
    uint8_t* dup = out->PlaneData(1);
    uint8_t* dvp = out->PlaneData(2);
    // Pooled blocks come with old pixels, so bars have to be painted; a picture that covers the
    // whole output overwrites everything and skips this. Rows are packed without padding, so one
    // memset fills a plane.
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
        // Reached, for example, by 1080 rows shrunk to 480, a ratio of 2.25; 540 rows is exactly 2
        // to 1 and goes to libyuv. Output chroma is rounded up because a stretched output may have
        // odd sides, while the source sides are even.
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
    // Takes all remaining cases, equal sizes and enlargements among them.
    if (libyuv::I420Scale(sy, syStride, su, suStride, sv, svStride, uw, uh, oy, ow, ou,
                          int32_t(cwOut), ov, int32_t(cwOut), dw, dh, libyuv::kFilterBox) != 0) {
        UMB_LOGE(kI420TransformTag, "I420Transform: scale %dx%d -> %dx%d failed", uw, uh, dw, dh);
        return nullptr;
    }
    return zerivo::nerbo::ToShared(std::move(out));
}

}  // namespace Ob
