#pragma once
// VideoFrameOutput: where output nodes hand finished frames: the render plugin's output link, or
// another sink an output option names. Output nodes ask HasOutput first and produce nothing when
// it answers false.
// Thread contract: called on the render thread only.

#include <cstdint>
#include <memory>

#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {

class VideoFrameOutput {
  public:
    virtual ~VideoFrameOutput() = default;

    // Whether frames have somewhere to go (an output link exists).
    virtual bool HasOutput() = 0;
    // Takes one reference to `frame` and sends it on; answers whether it was sent.
    virtual bool Output(std::shared_ptr<VideoFrame> frame) = 0;
    // This sink's identity, an opaque handle that options carry to name their sink.
    virtual uint64_t GetOutputSink() = 0;
};

}  // namespace zerivo::nerbo
