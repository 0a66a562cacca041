/*
 * Builds frames over plane memory or platform buffers and later answers whether their planes can
 * be read. The allocating and adopting constructors delegate to the one that takes a finished
 * block, and SetGeometry derives planeSizes from format, height and strides. PlaneData and
 * CheckPlanes work from the public fields as they stand when called, so code that changes format,
 * height or strides after construction must bring planeSizes into line itself.
 */
#include "engine/core/media/VideoFrame.h"

#include <string>
#include <utility>
#include <variant>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kVideoFrameTag = "VideoFrame";

// The block of an allocating frame: exactly the sum of its plane sizes, zero-filled.
RefPtr<MemoryBlock> AllocatePlanes(uint32_t format, uint32_t height,
                                   const VideoFrame::Strides& strides) {
    // Width plays no part, since the strides already include any row padding. A 4:2:0 picture 48
    // rows high with strides 64, 32 and 32 takes 3072 + 768 + 768 = 4608 bytes.
    std::array<uint32_t, 4> sizes;
    ImagePlaneSizes(format, height, strides, sizes);
    return MemoryBlock::Allocate(sizes[0] + sizes[1] + sizes[2] + sizes[3]);
}

// A missing attachment, one that is not a string and an unknown matrix name all end as
// unspecified. The attachment stays in a local because the string pointer points into it.
uint32_t ColorSpaceOfMatrix(const platform::PixelBuffer& image) {
    const auto value = image.GetAttachment(platform::kImageBufferYCbCrMatrixKey);
    const std::string* matrix = value ? std::get_if<std::string>(&*value) : nullptr;
    if (!matrix) return kColorSpaceUnspecified;
    if (*matrix == platform::kYCbCrMatrixBT601) return kColorSpaceBT601;
    if (*matrix == platform::kYCbCrMatrixBT709) return kColorSpaceBT709;
    if (*matrix == platform::kYCbCrMatrixBT2020) return kColorSpaceBT2020;
    return kColorSpaceUnspecified;
}

// Saturates, because a plain cast would wrap: 4294967296 would turn into 0 and pass for an empty
// size, while here it becomes 4294967295.
uint32_t Clamp32(size_t value) {
    return value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
}

}  // namespace

VideoFrame::VideoFrame(uint32_t width, uint32_t height, const Strides& strides, uint32_t format,
                       int64_t pts, int64_t duration, uint32_t rotation, uint32_t colorSpace,
                       uint32_t colorRange)
    : VideoFrame(AllocatePlanes(format, height, strides), width, height, strides, format, pts,
                 duration, rotation, colorSpace, colorRange) {}

VideoFrame::VideoFrame(MallocBytes buffer, uint32_t size, uint32_t width, uint32_t height,
                       const Strides& strides, uint32_t format, int64_t pts, int64_t duration,
                       uint32_t rotation, uint32_t colorSpace, uint32_t colorRange)
    : VideoFrame(MemoryBlock::Adopt(std::move(buffer), size), width, height, strides, format, pts,
                 duration, rotation, colorSpace, colorRange) {}

VideoFrame::VideoFrame(RefPtr<MemoryBlock> block, uint32_t width, uint32_t height,
                       const Strides& strides, uint32_t format, int64_t pts, int64_t duration,
                       uint32_t rotation, uint32_t colorSpace, uint32_t colorRange)
    : MediaFrame(std::move(block)),
      UgcPluginData(kDataType),
      rotation(rotation),
      colorSpace(colorSpace),
      colorRange(colorRange) {
    // These two fields are inherited, so they cannot stand in the initializer list; the prefix
    // tells them from the parameters of the same name.
    this->pts = pts;
    this->duration = duration;
    SetGeometry(width, height, strides, format);
}

// The strides come from the caller and are not compared with the buffer here. With the empty block
// PlaneData returns null, so readers go through ImagePixelBuffer.
VideoFrame::VideoFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer, uint32_t width,
                       uint32_t height, uint32_t format, const Strides& strides, int64_t pts,
                       int64_t duration, uint32_t rotation, uint32_t colorSpace)
    : MediaFrame(MemoryBlock::Empty()),
      UgcPluginData(kDataType),
      rotation(rotation),
      pixelBuffer(std::move(pixelBuffer)),
      colorSpace(colorSpace),
      colorRange(kColorRangeVideo) {
    this->pts = pts;
    this->duration = duration;
    SetGeometry(width, height, strides, format);
}

VideoFrame::VideoFrame(std::shared_ptr<platform::SampleBuffer> sample)
    : MediaFrame(MemoryBlock::Empty()), UgcPluginData(kDataType), sampleBuffer(std::move(sample)) {
    const platform::PixelBuffer* image = sampleBuffer ? sampleBuffer->ImageBuffer().get() : nullptr;
    // Returning here leaves the field defaults in place: width and height stay 0, which
    // CheckPlanes reports as kEmptyPicture.
    if (!image) {
        UMB_LOGW(kVideoFrameTag, "sample buffer without image buffer");
        return;
    }
    Strides bytesPerRow = {0, 0, 0, 0};
    for (size_t p = 0; p < image->PlaneCount() && p < 4; ++p) {
        bytesPerRow[p] = Clamp32(image->BytesPerRowOfPlane(p));
    }
    const uint32_t mapped = ImageFormatOfPixelBuffer(image->Format());
    // Only a warning: the frame still receives the image's size and strides below, with format
    // IMAGE_FORMAT_NONE.
    if (mapped == IMAGE_FORMAT_NONE) {
        UMB_LOGW(kVideoFrameTag, "unsupported pixel buffer format %s",
                 platform::PixelFormatName(image->Format()).c_str());
    }
    SetGeometry(Clamp32(image->Width()), Clamp32(image->Height()), bytesPerRow, mapped);
    colorSpace = ColorSpaceOfMatrix(*image);
    colorRange = ColorRangeOfPixelBuffer(image->Format());
}

VideoFrame::~VideoFrame() = default;

void VideoFrame::SetGeometry(uint32_t w, uint32_t h, const Strides& s, uint32_t f) {
    width = w;
    height = h;
    strides = s;
    format = f;
    // ImagePlaneSizes can also fail for a format outside the table; the second test keeps that
    // case silent, so the error line is written only for known formats. Construction goes on
    // either way, and readers learn of trouble through CheckPlanes.
    if (!ImagePlaneSizes(format, height, strides, planeSizes) && FindImageFormat(format)) {
        UMB_LOGE(kVideoFrameTag, "planes of format %u at %ux%u, stride %u do not fit 32 bits",
                 format, width, height, strides[0]);
    }
}

// Each id needs its own static_cast: with two base classes the UgcPluginData part lies at a
// different address from the MediaFrame part, and the caller gets a bare void pointer that can no
// longer be adjusted.
void* VideoFrame::RTTI_CastTo(uint64_t clsId) {
    if (clsId == VideoFrame::RTTI_GetClsId()) return static_cast<VideoFrame*>(this);
    if (clsId == UgcPluginData::RTTI_GetClsId()) return static_cast<UgcPluginData*>(this);
    return MediaFrame::RTTI_CastTo(clsId);
}

std::shared_ptr<platform::PixelBuffer> VideoFrame::ImagePixelBuffer() const {
    if (pixelBuffer) return pixelBuffer;
    return platform::SafeSampleBufferGetImageBuffer(sampleBuffer);
}

// The offset is summed in 64 bits so that large plane sizes cannot wrap past the payload test.
// With sizes 3072, 768 and 768, plane 2 starts at 3840 and ends at 4608; in a payload of 4600
// bytes it gives null, while planes 0 and 1 are still returned.
uint8_t* VideoFrame::PlaneData(uint32_t plane) const {
    if (plane >= 4 || planeSizes[plane] == 0 || !payload()) return nullptr;
    uint64_t start = 0;
    for (uint32_t p = 0; p < plane; ++p) start += planeSizes[p];
    if (start + planeSizes[plane] > payloadSize()) return nullptr;
    return payload() + start;
}

// The tests run from general to specific and the first failure decides the status. The format must
// be found before the pixel buffer is examined, because CheckPixelBuffer relies on its table row.
FramePlaneStatus VideoFrame::CheckPlanes() const {
    FramePlaneStatus status = FramePlaneStatus::kOk;
    uint32_t badPlane = 0;
    const ImageFormatPlaneInfo* info = FindImageFormat(format);
    if (width == 0 || height == 0) {
        status = FramePlaneStatus::kEmptyPicture;
    } else if (!info) {
        status = FramePlaneStatus::kUnknownFormat;
    } else if (auto image = ImagePixelBuffer()) {
        status = CheckPixelBuffer(*image);
    } else {
        uint64_t total = 0;
        for (uint32_t p = 0; p < info->planes && status == FramePlaneStatus::kOk; ++p) {
            badPlane = p;
            // Plane 1 of a PAL8 picture is the colour table, not rows of pixels: it needs its row
            // bytes once, and its stride is not checked.
            const bool palette = format == IMAGE_FORMAT_PAL8 && p == 1;
            const uint64_t rowBytes = uint64_t(ImagePlaneRowBytes(format, p, width));
            // Widened before multiplying, since 65536 times 65536 would be 0 in 32 bits. A
            // one-byte-per-pixel plane 50 wide and 48 high with stride 64 needs 3072 bytes; with
            // stride 48 it fails as kStrideTooSmall.
            const uint64_t needed =
                palette ? rowBytes
                        : uint64_t{strides[p]} * uint64_t(ImagePlaneRows(format, p, height));
            if (!palette && strides[p] < rowBytes) {
                status = FramePlaneStatus::kStrideTooSmall;
            } else if (planeSizes[p] < needed) {
                status = FramePlaneStatus::kPlaneTooSmall;
            }
            total += planeSizes[p];
        }
        // The total adds the recorded plane sizes, not the needed bytes, because PlaneData places
        // the planes by those sizes. On this failure the log names the last plane.
        if (status == FramePlaneStatus::kOk && (!payload() || total > payloadSize())) {
            status = FramePlaneStatus::kBeyondBlock;
        }
    }
    if (status != FramePlaneStatus::kOk) {
        UMB_LOGE(kVideoFrameTag,
                 "unreadable planes (%d): format %u %ux%u plane %u strides %u %u %u sizes %u %u %u "
                 "block %u",
                 static_cast<int32_t>(status), format, width, height, badPlane, strides[0],
                 strides[1], strides[2], planeSizes[0], planeSizes[1], planeSizes[2],
                 payloadSize());
    }
    return status;
}

// Call only with a format known to the table, as the row is used without a null test. The frame's
// own strides and planeSizes are not consulted.
FramePlaneStatus VideoFrame::CheckPixelBuffer(const platform::PixelBuffer& image) const {
    const ImageFormatPlaneInfo* info = FindImageFormat(format);
    if (image.PlaneCount() != info->planes) return FramePlaneStatus::kPixelBufferMismatch;
    for (uint32_t p = 0; p < info->planes; ++p) {
        // The buffer may be larger than the picture but not smaller: a 1280x720 frame fits a
        // 1280x736 buffer of its format and fails on a 1280x704 one. The buffer's row stride must
        // also hold the buffer's own full row.
        const uint64_t rowBytes = uint64_t{image.WidthOfPlane(p)} * image.BytesPerPixelOfPlane(p);
        if (rowBytes < uint64_t(ImagePlaneRowBytes(format, p, width)) ||
            image.BytesPerRowOfPlane(p) < rowBytes ||
            image.HeightOfPlane(p) < uint64_t(ImagePlaneRows(format, p, height))) {
            return FramePlaneStatus::kPixelBufferMismatch;
        }
    }
    return FramePlaneStatus::kOk;
}

}  // namespace zerivo::nerbo
