/*
 * Builds the picture record that an encoder reads, and checks that its planes lie in memory. The
 * constructors with arguments fill the metadata and attach one backing: an owned buffer, borrowed
 * memory with its holder, or a platform pixel buffer. Where a caller gives no plane pointers for
 * an owned buffer, SetBuffer derives them from strides, height and dataSize, so those fields must
 * be set before it runs. Construction refuses nothing; HasValidI420Planes is the separate step
 * that compares the planes with the buffer.
 */
#include "engine/media/encode/EncoderInputFrame.h"

#include <utility>

namespace zerivo::nerbo {

EncoderInputFrame::EncoderInputFrame() = default;

EncoderInputFrame::EncoderInputFrame(MallocBytes buffer, uint8_t* y, uint8_t* u, uint8_t* v,
                                     uint32_t dataSize, const Strides& strides, uint32_t width,
                                     uint32_t height, uint32_t format, uint32_t rotation)
    : format(format),
      rotation(rotation),
      dataSize(dataSize),
      strides(strides),
      width(width),
      height(height),
      buffer_(std::move(buffer)),
      planeY_(y),
      planeU_(u),
      planeV_(v) {}

EncoderInputFrame::EncoderInputFrame(MallocBytes buffer, uint32_t dataSize, const Strides& strides,
                                     uint32_t width, uint32_t height, uint32_t format,
                                     uint32_t rotation)
    : rotation(rotation), dataSize(dataSize), strides(strides), width(width), height(height) {
    SetBuffer(std::move(buffer), format);
}

// With I420 and strides 0 all three planes start at the buffer's first byte; HasValidI420Planes
// then refuses the frame, because stride 0 is below any width above 0.
EncoderInputFrame::EncoderInputFrame(MallocBytes buffer, uint32_t dataSize, uint32_t width,
                                     uint32_t height, uint32_t format, uint32_t rotation)
    : EncoderInputFrame(std::move(buffer), dataSize, Strides{0, 0, 0, 0}, width, height, format,
                        rotation) {}

// buffer_ stays null here, which is what makes Buffer() return sharedBase_. dataSize counts from
// base, not from y.
EncoderInputFrame::EncoderInputFrame(std::shared_ptr<const void> holder, uint8_t* base, uint8_t* y,
                                     uint8_t* u, uint8_t* v, uint32_t dataSize,
                                     const Strides& strides, uint32_t width, uint32_t height,
                                     uint32_t rotation)
    : format(kEncoderInputI420),
      rotation(rotation),
      dataSize(dataSize),
      strides(strides),
      width(width),
      height(height),
      holder_(std::move(holder)),
      sharedBase_(base),
      planeY_(y),
      planeU_(u),
      planeV_(v) {}

EncoderInputFrame::EncoderInputFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer,
                                     uint32_t dataSize, uint32_t width, uint32_t height,
                                     uint32_t rotation)
    : format(kEncoderInputPixelBuffer),
      rotation(rotation),
      dataSize(dataSize),
      width(width),
      height(height),
      pixelBuffer_(std::move(pixelBuffer)) {}

EncoderInputFrame::~EncoderInputFrame() = default;

// For strides 640 and 320 and height 481, Y takes 307840 bytes and U takes 320 x 241 = 77120, so V
// starts at offset 384960.
void EncoderInputFrame::SetBuffer(MallocBytes buffer, uint32_t newFormat) {
    format = newFormat;
    buffer_ = std::move(buffer);
    // Cleared first, so that a null buffer or another format leaves no pointer into an earlier
    // buffer.
    planeY_ = planeU_ = planeV_ = nullptr;
    if (!buffer_ || newFormat != kEncoderInputI420) return;
    // Plane offsets in 64 bits: a lying stride or height must not wrap around.
    const uint64_t ySize = static_cast<uint64_t>(static_cast<uint32_t>(strides[0])) * height;
    const uint64_t uSize =
        static_cast<uint64_t>(static_cast<uint32_t>(strides[1])) * ((height + 1ull) / 2);
    planeY_ = buffer_.get();
    // U and V stay null if a stride is negative or V would start past dataSize, and
    // HasValidI420Planes fails on a null plane. V's own length is not tested here.
    if (strides[0] < 0 || strides[1] < 0 || ySize + uSize > dataSize) return;
    planeU_ = planeY_ + ySize;
    planeV_ = planeU_ + uSize;
}

bool EncoderInputFrame::HasValidI420Planes() const {
    const uint8_t* begin = Buffer();
    if (format != kEncoderInputI420 || !begin || width == 0 || height == 0) return false;
    if (!planeY_ || !planeU_ || !planeV_) return false;
    const int64_t chromaWidth = (static_cast<int64_t>(width) + 1) / 2;
    const int64_t chromaRows = (static_cast<int64_t>(height) + 1) / 2;
    if (strides[0] < static_cast<int64_t>(width) || strides[1] < chromaWidth ||
        strides[2] < chromaWidth) {
        return false;
    }
    const uint8_t* end = begin + dataSize;
    // The position is tested first so that end - plane cannot be negative, and the length is
    // compared with what remains instead of forming a pointer past the buffer.
    auto inside = [&](const uint8_t* plane, int64_t bytes) {
        return plane >= begin && plane <= end && bytes <= end - plane;
    };
    // The last row only needs its visible bytes.
    return inside(planeY_, strides[0] * (static_cast<int64_t>(height) - 1) + width) &&
           inside(planeU_, strides[1] * (chromaRows - 1) + chromaWidth) &&
           inside(planeV_, strides[2] * (chromaRows - 1) + chromaWidth);
}

}  // namespace zerivo::nerbo
