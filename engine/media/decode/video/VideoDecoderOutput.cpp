/*
 * Takes each decoded frame from a decoder to its callback. A frame in a format the receivers are
 * not given (PAL8, 16-bit RGBA) first becomes BGRA, then a configured output format is applied, by
 * a direct chroma interleave where possible and by the general image matrix otherwise. The result
 * is marked with the configured rotation, flips, ratio and colour fields before delivery.
 * Converted pictures live in blocks of one pool owned by this stage; a frame that cannot be
 * converted is dropped and reported as a code.
 */
#include "engine/media/decode/video/VideoDecoderOutput.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "engine/media/decode/convert/ImageMatrix.h"
#include "engine/media/decode/convert/TesqoColorSpace.h"
#include "engine/media/decode/video/PooledVideoFrame.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderLog.h"

namespace zerivo::nerbo {

namespace {

// The frame itself when its planes are in its block; otherwise a frame over a pool block with a
// copy of its pixel buffer's planes (same strides). Null when the planes cannot be read.
RefPtr<VideoFrame> InMemory(FrameBufferPool& pool, const RefPtr<VideoFrame>& frame) {
    auto image = frame->ImagePixelBuffer();
    if (!image) return frame->CheckPlanes() == FramePlaneStatus::kOk ? frame : nullptr;
    if (frame->CheckPlanes() != FramePlaneStatus::kOk) return nullptr;
    const ImageFormatPlaneInfo* info = FindImageFormat(frame->format);
    VideoFrame::Strides strides = {0, 0, 0, 0};
    for (uint32_t p = 0; p < info->planes; ++p) {
        // Taking over the buffer's own strides, padding included, lets each plane be copied below
        // with a single memcpy.
        strides[p] = static_cast<uint32_t>(image->BytesPerRowOfPlane(p));
    }
    auto copy = MakePooledVideoFrame(pool, frame->width, frame->height, strides, frame->format,
                                     frame->pts, frame->duration);
    if (!copy) return nullptr;
    // The maker is given only the times, so rotation and the decode-task stamp have to be carried
    // over by hand; the other conversions here do the same.
    copy->rotation = frame->rotation;
    copy->stamp = frame->stamp;
    // Plane addresses are read only between Lock and Unlock. The copy is allocated before the
    // lock, so a failed allocation leaves nothing to unlock.
    if (image->Lock(platform::kLockReadOnly) != 0) return nullptr;
    for (uint32_t p = 0; p < info->planes; ++p) {
        const uint8_t* from = image->BaseAddressOfPlane(p);
        uint8_t* to = copy->PlaneData(p);
        if (from && to) std::memcpy(to, from, copy->planeSizes[p]);
    }
    image->Unlock(platform::kLockReadOnly);
    return copy->CheckPlanes() == FramePlaneStatus::kOk ? copy : nullptr;
}

// PAL8 or 16-bit RGBA to BGRA with stride width x 4.
RefPtr<VideoFrame> ToBgra(FrameBufferPool& pool, const RefPtr<VideoFrame>& source) {
    // The converters read plain memory, so a frame backed by a pixel buffer is copied into a pool
    // block first.
    RefPtr<VideoFrame> frame = InMemory(pool, source);
    if (!frame) return nullptr;
    auto out = MakePooledVideoFrame(pool, frame->width, frame->height, {frame->width * 4, 0, 0, 0},
                                    IMAGE_FORMAT_BGRA, frame->pts, frame->duration);
    if (!out) return nullptr;
    uint8_t* to = out->PlaneData(0);
    const auto w = static_cast<int32_t>(frame->width);
    const auto h = static_cast<int32_t>(frame->height);
    const int32_t rv =
        frame->format == IMAGE_FORMAT_PAL8
            ? pal8_to_bgra(frame->PlaneData(0), to, w, h, static_cast<int32_t>(frame->strides[0]))
            : rgba64be_to_bgra(frame->PlaneData(0), frame->strides[0], to, w * 4, w, h, false);
    if (rv != 0) return nullptr;
    out->rotation = frame->rotation;
    out->stamp = frame->stamp;
    return out;
}

// Chroma stride the image matrix reads for a planar source whose luma stride is `luma`.
int64_t MatrixChromaStride(uint32_t format, int64_t luma) {
    switch (format) {
        case IMAGE_FORMAT_NV12:
        case IMAGE_FORMAT_NV21:
        case IMAGE_FORMAT_NATIVE_NV12:
        case IMAGE_FORMAT_YUVJ444P:
        case IMAGE_FORMAT_YUV444P:
            return luma;
        default:
            // Half the luma stride, rounded up: 128 gives 64, and 5 gives 3.
            return (luma + 1) / 2;
    }
}

// Whether the planes lie one after another exactly as the table sizes them (what the image
// matrix reads); a decoder's own picture may have larger planes.
bool TableLayout(const VideoFrame& frame) {
    std::array<uint32_t, 4> sizes;
    if (!ImagePlaneSizes(frame.format, frame.height, frame.strides, sizes)) return false;
    const ImageFormatPlaneInfo* info = FindImageFormat(frame.format);
    // The last plane is not compared: extra bytes at its end move no other plane, while a larger
    // earlier plane would shift the start of the next one.
    for (uint32_t p = 0; p + 1 < info->planes; ++p) {
        if (frame.planeSizes[p] != sizes[p]) return false;
    }
    return true;
}

// 4:2:0 planar to NV12 or NV21 with tight strides into a pool block: the chroma planes are
// interleaved, nothing else changes. Null when the pair is not one of these or the size is odd.
RefPtr<VideoFrame> InterleaveChroma(FrameBufferPool& pool, const VideoFrame& frame,
                                    int32_t format) {
    const bool planar420 =
        frame.format == IMAGE_FORMAT_YUV420P || frame.format == IMAGE_FORMAT_YUVJ420P;
    const bool semiPlanar = format == IMAGE_FORMAT_NV12 || format == IMAGE_FORMAT_NV21;
    // Null here means not applicable, and the caller goes on to the matrix. Odd sizes are left out
    // because the tight stride would be too short: width 5 needs 3 chroma pairs, 6 bytes, in a row
    // of 5.
    if (!planar420 || !semiPlanar || frame.width % 2 != 0 || frame.height % 2 != 0) {
        return nullptr;
    }
    // A chroma row holds width / 2 pairs of 2 bytes, so it is as long as a luma row.
    const VideoFrame::Strides strides = {frame.width, frame.width, 0, 0};
    auto out = MakePooledVideoFrame(pool, frame.width, frame.height, strides,
                                    static_cast<uint32_t>(format), frame.pts, frame.duration);
    if (!out) return nullptr;
    const auto w = static_cast<int>(frame.width);
    const auto h = static_cast<int>(frame.height);
    // NV21 is NV12 with the chroma order swapped.
    const bool swap = format == IMAGE_FORMAT_NV21;
    // With swap set, planes 2 and 1 trade places together with their strides, so the byte from
    // plane 2 comes first in each pair.
    const int rv = libyuv::I420ToNV12(
        frame.PlaneData(0), static_cast<int>(frame.strides[0]), frame.PlaneData(swap ? 2 : 1),
        static_cast<int>(frame.strides[swap ? 2 : 1]), frame.PlaneData(swap ? 1 : 2),
        static_cast<int>(frame.strides[swap ? 1 : 2]), out->PlaneData(0), w, out->PlaneData(1), w,
        w, h);
    if (rv != 0) return nullptr;
    out->stamp = frame.stamp;
    out->rotation = frame.rotation;
    return out;
}

// Tight copy of the frame's planes: each row exactly its bytes, planes one after another.
std::vector<uint8_t> PackTight(const VideoFrame& frame) {
    const ImageFormatPlaneInfo* info = FindImageFormat(frame.format);
    std::vector<uint8_t> packed;
    for (uint32_t p = 0; p < info->planes; ++p) {
        const auto rowBytes = static_cast<size_t>(ImagePlaneRowBytes(frame.format, p, frame.width));
        const auto rows = static_cast<size_t>(ImagePlaneRows(frame.format, p, frame.height));
        const uint8_t* plane = frame.PlaneData(p);
        // Row by row, so the padding between rowBytes and the stride is left behind: a 6 x 4
        // YUV420P picture with luma stride 8 packs to 24 + 6 + 6 = 36 bytes.
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* row = plane + r * frame.strides[p];
            packed.insert(packed.end(), row, row + rowBytes);
        }
    }
    return packed;
}

}  // namespace

VideoDecoderOutput::VideoDecoderOutput(VideoDecoder* decoder)
    : decoder_(decoder), pool_(FrameBufferPool::Create()) {}

void VideoDecoderOutput::SetCallback(VideoDecoderCallback* callback) {
    // Each delivery loads this pointer once and uses that value to its end, so a change takes
    // effect from the next delivery. Null turns delivery off.
    callback_.store(callback);
}

RefPtr<VideoFrame> VideoDecoderOutput::ConvertOutputFormat(const RefPtr<VideoFrame>& source,
                                                           int32_t format) {
    RefPtr<VideoFrame> frame = InMemory(*pool_, source);
    if (!frame) return nullptr;
    // Null from the fast path is not an error; the matrix below then handles the pair.
    if (auto fast = InterleaveChroma(*pool_, *frame, format)) return fast;
    const ImageFormatPlaneInfo* info = FindImageFormat(frame->format);
    const bool packed = info->planes == 1;
    // The bytes of a row one pixel wide, that is, the bytes per pixel of plane 0. It is used only
    // for packed formats.
    const auto bpp = static_cast<uint32_t>(ImagePlaneRowBytes(frame->format, 0, 1));

    // The matrix reads a packed layout derived from its source width: use the frame's block
    // when it already has that layout, else a tight copy.
    const uint8_t* src = frame->PlaneData(0);
    int32_t srcWidth = 0;
    // Declared out here because src may point into it until DetailImage has run.
    std::vector<uint8_t> tight;
    if (packed && bpp > 0 && frame->strides[0] % bpp == 0) {
        // The padding is passed off as extra pixels: a stride of 448 at 4 bytes per pixel gives a
        // source width of 112 for a picture 100 wide, and the crop below drops the other 12.
        srcWidth = static_cast<int32_t>(frame->strides[0] / bpp);
    } else if (!packed && TableLayout(*frame) &&
               std::all_of(frame->strides.begin() + 1, frame->strides.begin() + info->planes,
                           [&](uint32_t s) {
                               return s == MatrixChromaStride(frame->format, frame->strides[0]);
                           })) {
        // Planar formats take the luma stride as the source width, which holds only if each chroma
        // stride is the one the matrix derives from it: a YUV420P luma stride of 128 needs chroma
        // strides of 64. Any mismatch goes to the tight copy.
        srcWidth = static_cast<int32_t>(frame->strides[0]);
    } else {
        tight = PackTight(*frame);
        src = tight.data();
        srcWidth = static_cast<int32_t>(frame->width);
    }

    ImageMatrix matrix;
    matrix.SetSrcParam(srcWidth, static_cast<int32_t>(frame->height),
                       static_cast<int32_t>(frame->format));
    // Cropping to the real picture size keeps padding columns out of the output when srcWidth came
    // from a stride.
    matrix.SetCrop(0, 0, 0, static_cast<int32_t>(frame->width),
                   static_cast<int32_t>(frame->height));
    matrix.SetDstParam(static_cast<int32_t>(frame->width), static_cast<int32_t>(frame->height),
                       format, 1);
    if (matrix.Init() != 0) return nullptr;
    VideoFrame::Strides strides = {0, 0, 0, 0};
    const ImageFormatPlaneInfo* outInfo = FindImageFormat(static_cast<uint32_t>(format));
    if (!outInfo) return nullptr;
    for (uint32_t p = 0; p < outInfo->planes; ++p) {
        strides[p] = static_cast<uint32_t>(
            ImagePlaneRowBytes(static_cast<uint32_t>(format), p, frame->width));
    }
    std::array<uint32_t, 4> sizes;
    if (!ImagePlaneSizes(static_cast<uint32_t>(format), frame->height, strides, sizes)) {
        return nullptr;
    }
    // The block must hold both what the matrix writes and what the plane sizes describe, so the
    // larger of the two counts.
    const uint32_t bytes = std::max<uint32_t>(static_cast<uint32_t>(matrix.DstImageSize()),
                                              sizes[0] + sizes[1] + sizes[2] + sizes[3]);
    std::shared_ptr<uint8_t> block = pool_->Acquire(bytes);
    if (!block || matrix.DetailImage(src, block.get()) != 0) return nullptr;
    matrix.UnInit();
    // Taken before the block is moved into the frame, since the moved-from pointer no longer gives
    // the address.
    uint8_t* data = block.get();
    auto out = WrapVideoFrame(std::move(block), data, bytes, frame->width, frame->height, strides,
                              sizes, static_cast<uint32_t>(format), frame->pts, frame->duration);
    if (!out) return nullptr;
    out->stamp = frame->stamp;
    out->rotation = frame->rotation;
    return out;
}

int32_t VideoDecoderOutput::OnDecoded(const RefPtr<VideoFrame>& in) {
    // The result is 0 on every path, dropped frames included; a failed conversion reaches the
    // receiver only as a message code.
    if (!in) return 0;
    VDEC_LOGD(kVideoDecoderTag, "OnDecoded. pts %lld", static_cast<long long>(in->pts));
    VideoDecoderCallback* callback = callback_.load();
    // Checked before any conversion, so without a receiver no pixels are processed.
    if (!callback) return 0;

    RefPtr<VideoFrame> frame = in;
    const VideoDecodeConfig& config = decoder_->config();
    // Done even when mOutputFormat is -1. A PAL8 frame with BGRA configured is finished after this
    // step, because the formats then match below.
    if (frame->format == IMAGE_FORMAT_PAL8 || frame->format == IMAGE_FORMAT_RGBA64BE) {
        frame = ToBgra(*pool_, frame);
    }
    if (frame && config.mOutputFormat != -1 &&
        static_cast<uint32_t>(config.mOutputFormat) != frame->format) {
        frame = ConvertOutputFormat(frame, config.mOutputFormat);
    }
    if (!frame) {
        // The log reads from in, as frame is null by now.
        VDEC_LOGE(kVideoDecoderTag,
                  "convert frame failed, drop it. pts %lld format %u output format %d",
                  static_cast<long long>(in->pts), in->format, config.mOutputFormat);
        callback->OnDecodedMsgHandle(kVdecErrorConvertFrame);
        return 0;
    }
    // Written last, so the configured rotation replaces the one carried through a conversion.
    // Without a conversion, frame is the decoder's own object and the marks are set on it
    // directly.
    frame->rotation = config.mRotate;
    frame->flipHorizontal = config.mHFlip ? 1 : 0;
    frame->flipVertical = config.mVFlip ? 1 : 0;
    frame->displayRatio = config.mDisplayAspectRatio;
    frame->colorSpace = config.mColorSpace;
    frame->colorRange = config.mColorRange;
    // The monitor is given the size and format as delivered, after conversion.
    decoder_->monitor().NoteFirstFrame(frame->width, frame->height, frame->format);
    callback->OnDecoded(frame);
    return 0;
}

int32_t VideoDecoderOutput::OnDecodedMsgHandle(int32_t code) {
    VideoDecoderCallback* callback = callback_.load();
    if (!callback) return 0;
    VDEC_LOGI(kVideoDecoderTag, "OnDecodedMsgHandle msgId = %d", code);
    callback->OnDecodedMsgHandle(code);
    return 0;
}

void VideoDecoderOutput::OnDeliveryIdle() {
    // A single load serves both the null test and the call, so the pointer cannot change between
    // them.
    if (VideoDecoderCallback* callback = callback_.load()) callback->OnDeliveryIdle();
}

}  // namespace zerivo::nerbo
