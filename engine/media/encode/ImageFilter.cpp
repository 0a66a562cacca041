/*
 * Converts video frames to the target pixel format through one cached matrix and one cached output
 * frame. Filter checks the incoming frame, compares its geometry with the cached key, and on a
 * mismatch builds a new output frame and matrix before running the conversion. The settings stored
 * by Init are read only during such a rebuild, so a changed alignment or format takes effect with
 * the next one. UnInit empties the cache and thereby forces a rebuild.
 */
#include "engine/media/encode/ImageFilter.h"

#include <cmath>

#include "engine/core/log/UmbLog.h"
#include "engine/media/decode/convert/ImageMatrix.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kImageFilterTag = "ImageFilter";

}  // namespace

// The four input fields are the cache key that Filter compares; alignment and targetFormat come
// from Init and are not part of that key.
struct ImageFilter::State {
    std::unique_ptr<ImageMatrix> matrix;
    uint32_t inputFormat = 0xFFFFFFFFu;
    int32_t alignment = 1;
    uint32_t targetFormat = IMAGE_FORMAT_YUV420P;
    uint32_t inputStride = 0;
    uint32_t inputWidth = 0;
    uint32_t inputHeight = 0;
    std::shared_ptr<VideoFrame> output;

    // Runs the matrix's own UnInit before freeing it, and does nothing when none is held, so it
    // may be called repeatedly.
    void DropMatrix(const char* where) {
        if (!matrix) return;
        UMB_LOGI(kImageFilterTag, "%s, delete mMatrix 0x%p", where,
                 static_cast<void*>(matrix.get()));
        matrix->UnInit();
        matrix.reset();
    }
};

ImageFilter::ImageFilter() : state_(std::make_shared<State>()) {}

ImageFilter::~ImageFilter() = default;

int32_t ImageFilter::Init(int32_t alignment, uint32_t format) {
    UMB_LOGI(kImageFilterTag, "image filter init");
    // A value of at least 1 keeps the modulo in Filter's rounding from dividing by zero.
    state_->alignment = alignment < 1 ? 1 : alignment;
    state_->targetFormat = format;
    return 0;
}

const ImageMatrix* ImageFilter::matrix() const {
    return state_->matrix.get();
}

std::shared_ptr<VideoFrame> ImageFilter::Filter(const VideoFrame& frame) {
    State& s = *state_;
    UMB_LOGD(kImageFilterTag, "%s enter", "detailImage");
    // Only pictures in the frame's block whose planes really hold the picture are read.
    if (!frame.payload() || frame.payloadSize() == 0 ||
        frame.CheckPlanes() != FramePlaneStatus::kOk) {
        UMB_LOGE(kImageFilterTag, "invalid input frame");
        return nullptr;
    }
    // The matrix test matters even when the key matches: a failed rebuild has already stored the
    // new key but leaves the matrix null, and the code below dereferences it.
    const bool same = s.matrix && frame.format == s.inputFormat &&
                      frame.strides[0] == s.inputStride && frame.width == s.inputWidth &&
                      frame.height == s.inputHeight;
    if (!same) {
        s.DropMatrix("detailImage");
        // This gives up only the filter's reference; a caller still holding the old frame keeps it
        // alive.
        s.output.reset();
        s.inputFormat = frame.format;
        s.inputStride = frame.strides[0];
        s.inputWidth = frame.width;
        s.inputHeight = frame.height;

        // Rounding in 64 bits keeps the sum from wrapping for large sizes. With alignment 16,
        // width 1270 gives 1285 - 5 = 1280 and height 1080 gives 1095 - 7 = 1088.
        const uint64_t a = static_cast<uint64_t>(s.alignment);
        const uint64_t alignedWidth = (frame.width + a - 1) - (frame.width + a - 1) % a;
        const uint64_t alignedHeight = (frame.height + a - 1) - (frame.height + a - 1) % a;
        // The aligned height is later passed to the matrix as int32_t, so larger values stop here,
        // before anything is built.
        if (alignedWidth > INT32_MAX || alignedHeight > INT32_MAX) {
            UMB_LOGE(kImageFilterTag, "%s, size %ux%u too large", "detailImage", frame.width,
                     frame.height);
            return nullptr;
        }
        VideoFrame::Strides strides = {0, 0, 0, 0};
        const ImageFormatPlaneInfo* info = FindImageFormat(s.targetFormat);
        for (uint32_t p = 0; p < 4; ++p) {
            if (!info) {
                strides[p] = 0xFFFFFFFFu;  // -1: no layout for the target format
            } else if (s.targetFormat == IMAGE_FORMAT_PAL8 && p == 1) {
                // The palette plane has a fixed size that does not depend on the picture width.
                strides[p] = kPalettePlaneBytes;
            } else {
                // Bytes per row of the aligned width; a plane with a factor of 0.5 gets 640 bytes
                // for an aligned width of 1280.
                strides[p] = static_cast<uint32_t>(
                    std::trunc(static_cast<double>(alignedWidth) * info->bytesPerPixel[p]));
            }
        }
        // The frame keeps the real width, with the padding only in its strides, but takes the
        // aligned height.
        auto output = ToShared(MakeRefPtr<VideoFrame>(
            frame.width, static_cast<uint32_t>(alignedHeight), strides, s.targetFormat, 0,
            frame.GetDuration(), 0, frame.colorSpace, frame.colorRange));

        auto matrix = std::make_unique<ImageMatrix>();
        const uint32_t stride = frame.strides[0];
        // The source width is the whole row in pixels, padding included, so that rows start where
        // the stride puts them. A BGRA stride of 5120 gives 1280 pixels, an RGB24 stride of 3840
        // also 1280; formats not listed below use the stride unchanged.
        uint32_t srcWidth = stride;
        if (frame.format == IMAGE_FORMAT_ARGB || frame.format == IMAGE_FORMAT_BGRA ||
            frame.format == IMAGE_FORMAT_RGBA) {
            srcWidth = stride / 4;
        } else if (frame.format == IMAGE_FORMAT_BGR24 || frame.format == IMAGE_FORMAT_RGB24) {
            srcWidth = stride / 3;
        }
        matrix->mSrcWidth = static_cast<int32_t>(srcWidth);
        matrix->mSrcHeight = static_cast<int32_t>(frame.height);
        matrix->mSrcPixFormat = ImageMatrix::FormatToFourCC(static_cast<int32_t>(frame.format));
        matrix->mdstPixFormt = matrix->mSrcPixFormat;
        matrix->mCropWidth = matrix->mSrcWidth;
        matrix->mCropHeight = matrix->mSrcHeight;
        UMB_LOGI(kImageFilterTag,
                 "create image matrix ,video frame, width %d heihgt %d linesize[0] %d "
                 "planarsize[0] %d,data %p",
                 static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height),
                 static_cast<int32_t>(output->strides[0]),
                 static_cast<int32_t>(output->planeSizes[0]),
                 static_cast<void*>(output->payload()));
        // The source width set above may include row padding, so the visible picture size is
        // passed separately here.
        matrix->SetCrop(0, 0, 0, static_cast<int32_t>(frame.width),
                        static_cast<int32_t>(frame.height));
        matrix->SetDstParam(static_cast<int32_t>(frame.width), static_cast<int32_t>(alignedHeight),
                            static_cast<int32_t>(s.targetFormat), s.alignment);
        if (matrix->Init() != 0) {
            UMB_LOGE(kImageFilterTag, "%s, matrix init failed, delete mMatrix 0x%p, ",
                     "detailImage", static_cast<void*>(matrix.get()));
            return nullptr;
        }
        // Both objects stay local until Init has succeeded, so an earlier return frees them and
        // leaves the cache empty.
        s.matrix = std::move(matrix);
        s.output = std::move(output);
    }
    // The matrix reads one whole source image and writes one whole destination image: both
    // blocks must hold them (a frame of the same geometry may still bring a shorter block).
    if (frame.payloadSize() < static_cast<uint64_t>(s.matrix->mSrcDataSize) ||
        s.output->payloadSize() < static_cast<uint64_t>(s.matrix->DstImageSize())) {
        UMB_LOGE(kImageFilterTag, "image filter failed");
        return nullptr;
    }
    if (s.matrix->DetailImage(frame.payload(), s.output->payload()) != 0) {
        // A failed conversion keeps the matrix and output, so the next frame of the same geometry
        // tries again without a rebuild.
        UMB_LOGE(kImageFilterTag, "image filter failed");
        return nullptr;
    }
    // Only the pts is refreshed per frame; the other frame fields were set at the rebuild.
    s.output->pts = frame.pts;
    return s.output;
}

void ImageFilter::UnInit() {
    UMB_LOGI(kImageFilterTag, "image_filter release");
    state_->output.reset();
    state_->DropMatrix("release");
}

}  // namespace zerivo::nerbo
