#pragma once
// Video frames whose pixels live in memory the frame does not own: a block of a FrameBufferPool
// (given back when the frame, the last holder, is released) or a decoder's own picture kept
// alive by a reference. The frame's block borrows the memory (block().owned() is false, so
// in-place writers make their own copy first) and the reference rides in the frame's side data.
// Pure functions; the pool is thread-safe.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/core/media/VideoFrame.h"
#include "engine/media/codec/FrameBufferPool.h"

namespace zerivo::nerbo {

// A frame of `format` over a pool block of exactly the table's plane sizes for `strides`; the
// pixels are not cleared. Null when the geometry is unknown or memory cannot be had.
RefPtr<VideoFrame> MakePooledVideoFrame(FrameBufferPool& pool, uint32_t width, uint32_t height,
                                        const VideoFrame::Strides& strides, uint32_t format,
                                        int64_t pts, int64_t duration);

// A frame over `size` bytes at `data` that `keepAlive` keeps valid; plane p starts at the sum
// of `planeSizes` before it (sizes may exceed stride times rows). Null when the planes do not
// hold the picture.
RefPtr<VideoFrame> WrapVideoFrame(std::shared_ptr<const void> keepAlive, uint8_t* data,
                                  uint32_t size, uint32_t width, uint32_t height,
                                  const VideoFrame::Strides& strides,
                                  const std::array<uint32_t, 4>& planeSizes, uint32_t format,
                                  int64_t pts, int64_t duration);

}  // namespace zerivo::nerbo
