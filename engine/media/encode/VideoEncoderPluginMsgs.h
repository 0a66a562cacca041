#pragma once
// Messages of the video encoder plugin: its state and input progress to the event address, and
// the flush and rate update it accepts from its facade. The produce-stop and produce-start
// messages to the producer are the render plugin's (engine/layout/VideoEncoderPluginProduceMsgs.h).
// Ids from the encoder family. Immutable once sent; held by shared pointer.

#include <cstdint>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

// A state code: queue pressure (10003001 resumed, 10003002 paused), encoder events
// (10003003..10003007, -10013003) or the failure code of a frame.
class VideoEncoderPluginStateRsp : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoEncoderPluginStateRsp)
    explicit VideoEncoderPluginStateRsp(int32_t c) : PluginMsg(s_type_id), code(c) {}
    const int32_t code;
};
ZERIVO_TYPE_ID_INITIALIZER(VideoEncoderPluginStateRsp, ::zerivo::type_id::kVideoEncoderMsgs)

// Input progress: pts + duration (microseconds) of an accepted frame.
class VideoEncodeProgressMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoEncodeProgressMsg)
    VideoEncodeProgressMsg(bool input, int64_t p)
        : PluginMsg(s_type_id), isInput(input), progress(p) {}
    const bool isInput;
    const int64_t progress;
};
ZERIVO_TYPE_ID_INITIALIZER(VideoEncodeProgressMsg, ::zerivo::type_id::kVideoEncoderMsgs)

// Encode every queued frame and drain the encoder.
class VideoEncoderPluginFlushMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoEncoderPluginFlushMsg)
    VideoEncoderPluginFlushMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(VideoEncoderPluginFlushMsg, ::zerivo::type_id::kVideoEncoderMsgs)

// New rates in kbps.
class VideoEncoderPluginUpdateConfigMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoEncoderPluginUpdateConfigMsg)
    VideoEncoderPluginUpdateConfigMsg(uint32_t avg, uint32_t max)
        : PluginMsg(s_type_id), avgBitRate(avg), maxBitRate(max) {}
    const uint32_t avgBitRate;
    const uint32_t maxBitRate;
};
ZERIVO_TYPE_ID_INITIALIZER(VideoEncoderPluginUpdateConfigMsg, ::zerivo::type_id::kVideoEncoderMsgs)

}  // namespace zerivo::nerbo
