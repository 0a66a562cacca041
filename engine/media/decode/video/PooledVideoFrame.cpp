/*
 * Builds memory frames over blocks owned elsewhere, without copying pixels. MakePooledVideoFrame
 * works out the plane sizes, takes one block for all planes and passes it to WrapVideoFrame, which
 * also accepts a caller's own block and owner. Either returns null on failure.
 */
#include "engine/media/decode/video/PooledVideoFrame.h"

#include <utility>

#include "engine/core/media/ImageFormat.h"

namespace zerivo::nerbo {

RefPtr<VideoFrame> MakePooledVideoFrame(FrameBufferPool& pool, uint32_t width, uint32_t height,
                                        const VideoFrame::Strides& strides, uint32_t format,
                                        int64_t pts, int64_t duration) {
    std::array<uint32_t, 4> sizes;
    if (!FindImageFormat(format) || !ImagePlaneSizes(format, height, strides, sizes)) {
        return nullptr;
    }
    // Summed in 64 bits because four 32-bit sizes could wrap; a total above UINT32_MAX is refused
    // since the frame's size is 32-bit.
    const uint64_t total = uint64_t{sizes[0]} + sizes[1] + sizes[2] + sizes[3];
    if (total == 0 || total > UINT32_MAX) return nullptr;
    std::shared_ptr<uint8_t> block = pool.Acquire(static_cast<size_t>(total));
    if (!block) return nullptr;
    // Read before the call, because argument order is unspecified and the move could empty block
    // first.
    uint8_t* data = block.get();
    return WrapVideoFrame(std::move(block), data, static_cast<uint32_t>(total), width, height,
                          strides, sizes, format, pts, duration);
}

RefPtr<VideoFrame> WrapVideoFrame(std::shared_ptr<const void> keepAlive, uint8_t* data,
                                  uint32_t size, uint32_t width, uint32_t height,
                                  const VideoFrame::Strides& strides,
                                  const std::array<uint32_t, 4>& planeSizes, uint32_t format,
                                  int64_t pts, int64_t duration) {
    if (!keepAlive || !data) return nullptr;
    auto frame = MakeRefPtr<VideoFrame>(MemoryBlock::Borrow(data, size), width, height, strides,
                                        format, pts, duration);
    frame->planeSizes = planeSizes;
    // The frame holds the owner, so the borrowed bytes stay valid as long as it keeps this entry.
    frame->sideData.push_back(std::move(keepAlive));
    if (frame->CheckPlanes() != FramePlaneStatus::kOk) return nullptr;
    return frame;
}

}  // namespace zerivo::nerbo
