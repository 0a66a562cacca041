#pragma once
// Messages of the video decoder plugin: what the media pool sends it (clear, end-of-stream
// flush, queue-level thresholds) and what it answers (state and error codes to its event
// address, the flush answer to the requester). Immutable once sent; class ids from the video
// decoder message family.

#include <cstdint>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

// Drop the queued packets (keeping the last information packet) and what the decoder holds.
class VideoDecoderPluginClearMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoDecoderPluginClearMsg)
    VideoDecoderPluginClearMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(VideoDecoderPluginClearMsg, ::zerivo::type_id::kVideoDecoderMsgs)

// End of stream: decode every queued packet, then let the decoder deliver what it holds.
class VideoDecoderPluginFlushMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoDecoderPluginFlushMsg)
    VideoDecoderPluginFlushMsg(uint32_t requesterId, bool wantResponse)
        : PluginMsg(s_type_id), requester(requesterId), response(wantResponse) {}
    const uint32_t requester;  // plugin id that gets VideoDecoderPluginFlushRsp
    const bool response;
};
ZERIVO_TYPE_ID_INITIALIZER(VideoDecoderPluginFlushMsg, ::zerivo::type_id::kVideoDecoderMsgs)

// Queue levels: at or below `empty` the pool may send again; above `full` it should stop.
class VideoDecoderPluginWarningConfigMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoDecoderPluginWarningConfigMsg)
    VideoDecoderPluginWarningConfigMsg(uint32_t emptyThreshold, uint32_t fullThreshold)
        : PluginMsg(s_type_id), empty(emptyThreshold), full(fullThreshold) {}
    const uint32_t empty;
    const uint32_t full;
};
ZERIVO_TYPE_ID_INITIALIZER(VideoDecoderPluginWarningConfigMsg, ::zerivo::type_id::kVideoDecoderMsgs)

// A state or error of the plugin or its decoder, to the plugin's event address.
class VideoDecoderPluginStateRsp : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoDecoderPluginStateRsp)
    VideoDecoderPluginStateRsp(int32_t stateCode, uint32_t pluginLogId)
        : PluginMsg(s_type_id), code(stateCode), logId(pluginLogId) {}
    const int32_t code;
    const uint32_t reserved = 0;
    const uint32_t logId;
};
ZERIVO_TYPE_ID_INITIALIZER(VideoDecoderPluginStateRsp, ::zerivo::type_id::kVideoDecoderMsgs)

// The flush has been done.
class VideoDecoderPluginFlushRsp : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoDecoderPluginFlushRsp)
    explicit VideoDecoderPluginFlushRsp(uint32_t pluginLogId)
        : PluginMsg(s_type_id), logId(pluginLogId) {}
    const uint32_t logId;
};
ZERIVO_TYPE_ID_INITIALIZER(VideoDecoderPluginFlushRsp, ::zerivo::type_id::kVideoDecoderMsgs)

}  // namespace zerivo::nerbo
