#pragma once
// VideoFrameRequester: how frame loaders ask the render plugin for a decoded frame. The answer
// arrives later, as a frame on the plugin's input link, never through this call.
// Thread contract: called on the render thread only.

#include <cstdint>

namespace zerivo::nerbo {

class VideoFrameRequester {
  public:
    virtual ~VideoFrameRequester() = default;

    // Asks for the frame of stream `streamId`, part `partIndex`, at `streamTime` in the stream's
    // file time, which the timeline shows at `timelineTime` (microseconds both).
    virtual void asyncReqVideoFrame(uint32_t streamId, uint32_t partIndex, int64_t streamTime,
                                    int64_t timelineTime) = 0;
};

}  // namespace zerivo::nerbo
