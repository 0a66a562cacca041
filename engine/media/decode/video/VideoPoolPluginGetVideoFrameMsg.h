#pragma once
// VideoPoolPluginGetVideoFrameMsg: the render plugin's request for the frame of one stream at
// one time, sent to the plugin at the source end of its input link without waiting; the answer
// comes later as RenderVideoFrameData on the link. Immutable once sent; class id from the video
// pool message family.

#include <cstdint>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

class VideoPoolPluginGetVideoFrameMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoPoolPluginGetVideoFrameMsg)
    VideoPoolPluginGetVideoFrameMsg(uint32_t stream, uint32_t part, int64_t streamTimeUs,
                                    int64_t timelineTimeUs)
        : PluginMsg(s_type_id),
          streamId(stream),
          partIndex(part),
          streamTime(streamTimeUs),
          timelineTime(timelineTimeUs) {}

    const uint32_t streamId;     // the stream; the id of its texture loader
    const uint32_t partIndex;    // the part of the stream's file track the time falls in
    const int64_t streamTime;    // microseconds, in the stream's own time
    const int64_t timelineTime;  // microseconds, the same moment on the timeline
};
ZERIVO_TYPE_ID_INITIALIZER(VideoPoolPluginGetVideoFrameMsg, ::zerivo::type_id::kVideoPoolMsgs)

}  // namespace zerivo::nerbo
