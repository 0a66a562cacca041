#pragma once
// ImageMatrix: one crop -> rotate -> mirror -> scale -> convert pipeline over libyuv, configured
// once for a geometry and then applied to image after image. The picture is fitted into the
// destination keeping its aspect: when the two differ by 0.02 or more it is letter-boxed, centred
// on black (at even offsets, so chroma stays over its luma).
//
// Use: set mSrcWidth, mSrcHeight and mSrcPixFormat (SetSrcParam does it from an engine pixel
// format), SetCrop, SetDstParam, Init, then DetailImage per image, and UnInit before configuring
// another geometry. Planar sources are read in their packed layout: planes one after another,
// the first `mSrcWidth` bytes per row, chroma rows half of it rounded up.
// Buffers are allocated by Init and freed by UnInit; DetailImage allocates nothing. A failed
// DetailImage leaves the matrix configured for the next image.
// Thread contract: one owner thread; no shared state.

#include <cstdint>
#include <vector>

namespace zerivo::nerbo {

struct ImageMatrix {
    static constexpr uint32_t kUnsupported = 0xFFFFFFFFu;

    // Engine pixel-format id -> libyuv four-character code; kUnsupported (logged) for ids
    // outside 3 to 18 and for 8 and 14.
    static uint32_t FormatToFourCC(int32_t format);

    // mSrcWidth, mSrcHeight and the source code of an engine pixel format.
    void SetSrcParam(int32_t width, int32_t height, int32_t format);
    // Rotation (0, 90, 180, 270) and the rectangle of the source that is used.
    void SetCrop(int32_t rotate, int32_t x, int32_t y, int32_t width, int32_t height);
    // Destination size, engine pixel format and stride alignment in pixels (at least 1); the
    // destination stride is the width rounded up to the alignment.
    void SetDstParam(int32_t width, int32_t height, int32_t format, int32_t alignment);
    // 0, or -1 (logged) for a missing size or crop, a crop outside the source, an unsupported
    // code, or an image whose bytes exceed the int range. Decides copy mode and allocates the
    // buffers.
    int32_t Init();
    // Converts one source image into `dst` (DstImageSize() bytes). 0; -1 null argument or failed
    // conversion to I420 or mirror; -3 failed scale; -4 failed conversion to the destination.
    int32_t DetailImage(const uint8_t* src, uint8_t* dst);
    // Zeroes the geometry and flags, marks both codes unsupported and frees the buffers.
    void UnInit();

    // Bytes DetailImage writes: one image of the destination stride and height.
    int32_t DstImageSize() const;
    int32_t DstStride() const { return mDstStride; }

    int32_t mRotate = 0;
    int32_t mSrcWidth = 0;
    int32_t mSrcHeight = 0;
    int32_t mSrcDataSize = 0;  // bytes of one source image, computed by Init
    int32_t mDstWidth = 0;
    int32_t mDstStride = 0;
    int32_t mDstHeight = 0;
    int32_t mAlignment = 1;
    int32_t mCropX = 0;
    int32_t mCropY = 0;
    int32_t mCropWidth = 0;
    int32_t mCropHeight = 0;
    bool mJustCopy = false;           // source and destination are identical: copy only
    std::vector<uint8_t> mConverted;  // I420 after crop and rotation
    std::vector<uint8_t> mMirrored;   // I420 after the mirror
    std::vector<uint8_t> mScaled;     // I420 at the destination stride and height
    uint32_t mSrcPixFormat = 0;
    uint32_t mdstPixFormt = 0;
    bool mMirror = false;  // mirror horizontally before scaling
    // Shrink by averaging every source pixel (libyuv's box filter) rather than bilinearly from a
    // few: no aliasing on large reductions such as thumbnails, at the cost of reading the whole
    // source. Enlarging stays bilinear.
    bool mBoxDownscale = false;
};

}  // namespace zerivo::nerbo
