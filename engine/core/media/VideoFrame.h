#pragma once
// VideoFrame: one picture moving through the engine (decoded, captured, rendered or about to be
// encoded), with its geometry, orientation and colour description. The picture lives either in
// the frame's block, planes one after another (plane p starts at the sum of the sizes of planes
// 0 to p-1), or in a platform pixel buffer that the frame retains: its own `pixelBuffer`, or the
// image buffer of its `sampleBuffer`. With a pixel buffer the block is empty.
//
// Plane sizes come from kImageFormatPlaneTable (ImageFormat.h): stride times rows. Producers
// fill the public fields right after construction; consumers call CheckPlanes before they read
// or upload the planes of a frame they did not make.
// Ownership: heap-only, held through RefPtr or shared pointers (RefCounted.h); link data carries
// it in RcPluginData<VideoFrame>. The last reference releases the block, the pixel buffer and
// the sample buffer.
// Thread contract: as MediaFrame: filled by its producer, then only read, on any thread.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/MediaFrame.h"
#include "engine/core/media/UgcPluginData.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace zerivo::nerbo {

// Why a frame's planes cannot be read; kOk when they can.
enum class FramePlaneStatus : int32_t {
    kOk = 0,
    kEmptyPicture = -1,         // width or height is 0
    kUnknownFormat = -2,        // the format is not in the plane table
    kStrideTooSmall = -3,       // a stride is below the bytes of one row
    kPlaneTooSmall = -4,        // a plane size is below stride times rows
    kBeyondBlock = -5,          // the planes do not fit in the block's payload
    kPixelBufferMismatch = -6,  // the pixel buffer's planes do not hold the picture
};

class VideoFrame : public MediaFrame, public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(VideoFrame)
    static constexpr uint32_t kDataType = 11;

    using Strides = std::array<uint32_t, 4>;

    // Allocating: one zero-filled block of exactly the sum of the plane sizes.
    VideoFrame(uint32_t width, uint32_t height, const Strides& strides, uint32_t format,
               int64_t pts, int64_t duration, uint32_t rotation = 0,
               uint32_t colorSpace = kColorSpaceUnspecified,
               uint32_t colorRange = kColorRangeUnspecified);
    // Adopting: the block takes over `buffer` (malloc'd, `size` bytes, freed with free).
    VideoFrame(MallocBytes buffer, uint32_t size, uint32_t width, uint32_t height,
               const Strides& strides, uint32_t format, int64_t pts, int64_t duration,
               uint32_t rotation = 0, uint32_t colorSpace = kColorSpaceUnspecified,
               uint32_t colorRange = kColorRangeUnspecified);
    // Over an existing block, shared (for example MemoryBlock::Borrow over a caller's storage).
    VideoFrame(RefPtr<MemoryBlock> block, uint32_t width, uint32_t height, const Strides& strides,
               uint32_t format, int64_t pts, int64_t duration, uint32_t rotation = 0,
               uint32_t colorSpace = kColorSpaceUnspecified,
               uint32_t colorRange = kColorRangeUnspecified);
    // Over a platform pixel buffer, retained; no pixel is copied. Colour range video.
    VideoFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer, uint32_t width, uint32_t height,
               uint32_t format, const Strides& strides, int64_t pts, int64_t duration,
               uint32_t rotation = 0, uint32_t colorSpace = kColorSpaceUnspecified);
    // Over a platform sample buffer (capture sources), retained: size, strides, format, colour
    // space and range from its image buffer. A sample without an image, or of a pixel format
    // the engine lacks, gives a frame of format IMAGE_FORMAT_NONE (logged).
    explicit VideoFrame(std::shared_ptr<platform::SampleBuffer> sampleBuffer);

    void* RTTI_CastTo(uint64_t clsId) override;

    // The pixel buffer that holds the picture: `pixelBuffer`, else the sample buffer's image
    // buffer; null for a picture in the block.
    std::shared_ptr<platform::PixelBuffer> ImagePixelBuffer() const;

    // First byte of plane `plane` in the block; null with a pixel buffer, for a plane the format
    // lacks, or when the plane lies beyond the block's payload.
    uint8_t* PlaneData(uint32_t plane) const;

    // Whether the planes can be read as described: for a picture in the block, each stride holds
    // a row, each plane size holds stride times rows and all planes fit in the payload; for a
    // pixel buffer, its planes hold the picture. Failures are logged with the frame's geometry.
    FramePlaneStatus CheckPlanes() const;

    uint32_t format = IMAGE_FORMAT_NONE;  // ImageFormat id
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rotation = 0;  // display rotation in degrees: 0, 90, 180 or 270
    Strides strides = {0, 0, 0, 0};
    std::array<uint32_t, 4> planeSizes = {0, 0, 0, 0};
    std::shared_ptr<platform::PixelBuffer> pixelBuffer;
    std::shared_ptr<platform::SampleBuffer> sampleBuffer;
    uint32_t colorSpace = kColorSpaceUnspecified;  // VideoColorSpace
    uint32_t colorRange = kColorRangeUnspecified;  // VideoColorRange
    // Display aspect: when not 1.0 the display height is width times this ratio.
    float displayRatio = 1.0f;
    uint8_t displayMatrix = 0;  // 1: the source's display matrix replaces rotation and flips
    uint8_t flipHorizontal = 0;
    uint8_t flipVertical = 0;
    // Carried for the transcoding path, which copies it into VideoEncoderFrameData.
    uint8_t sourceFlag = 0;
    // Set by the video capture plugin: the capture surface's value (camera frames) and a mark
    // that the frame came in through capture.
    int32_t surfaceParam = 0;
    uint8_t captureFlag = 0;

  protected:
    ~VideoFrame() override;

  private:
    void SetGeometry(uint32_t width, uint32_t height, const Strides& strides, uint32_t format);
    FramePlaneStatus CheckPixelBuffer(const platform::PixelBuffer& buffer) const;
};

}  // namespace zerivo::nerbo
