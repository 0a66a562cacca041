#pragma once
// The video encoder's back-pressure messages to the render plugin: produce-stop when its input
// queue is full, produce-start when it accepts frames again. Ids from the encoder family.
// Immutable once sent; held by shared pointer.

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

class VideoEncoderPluginProduceStartMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoEncoderPluginProduceStartMsg)
    VideoEncoderPluginProduceStartMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(VideoEncoderPluginProduceStartMsg, ::zerivo::type_id::kVideoEncoderMsgs)

class VideoEncoderPluginProduceStopMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoEncoderPluginProduceStopMsg)
    VideoEncoderPluginProduceStopMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(VideoEncoderPluginProduceStopMsg, ::zerivo::type_id::kVideoEncoderMsgs)

}  // namespace zerivo::nerbo
