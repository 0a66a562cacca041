#pragma once
// ImageFilter: converts the frames fed to a software encoder into the encoder's pixel format,
// with the stride and the height rounded up to the encoder's alignment (the width stays). It
// keeps one ImageMatrix and one output VideoFrame for the current input geometry (format,
// plane-0 stride, width, height) and rebuilds both only when that geometry changes; a frame that
// differs only in its time reuses them, so the steady state allocates nothing.
// The output frame is overwritten by each conversion: a caller holds at most one at a time.
// Every failure answers null after one log line; a failed rebuild leaves no matrix, so the next
// frame rebuilds again. Call UnInit before destruction.
// Thread contract: one owner thread (the encoder plugin's).

#include <cstdint>
#include <memory>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {

struct ImageMatrix;

class ImageFilter {
  public:
    ImageFilter();
    ~ImageFilter();
    ImageFilter(const ImageFilter&) = delete;
    ImageFilter& operator=(const ImageFilter&) = delete;

    // Stores the alignment (values below 1 count as 1) and the target format; answers 0.
    int32_t Init(int32_t alignment, uint32_t format = IMAGE_FORMAT_YUV420P);
    // The converted frame (pts of the input), or null.
    std::shared_ptr<VideoFrame> Filter(const VideoFrame& frame);
    // Releases the output frame and the matrix.
    void UnInit();

    // For tests: the matrix currently built (null when none); its address changes on a rebuild.
    const ImageMatrix* matrix() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zerivo::nerbo
