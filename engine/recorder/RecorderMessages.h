#pragma once
// Messages that travel between the recorder services and their timing plugins (timeline, video
// capture, frame cache, audio source). Each class takes its own type id from its family counter,
// so no two message classes share an id; receivers compare ids only with the class variables.
// Payloads are set at construction and never change: a message is immutable once sent and is
// always held by shared pointer. Thread contract: none needed.

#include <cstdint>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

// To the timeline: recording time stops growing one second after `stopTime` (µs, >= 1).
class StopMsg : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(StopMsg)
    explicit StopMsg(int64_t stopTime) : PluginMsg(s_type_id), stopTime(stopTime) {}
    const int64_t stopTime;
};

// A video producer's progress to its service: the encode time (µs) of the last frame handled.
class FrameProgressReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(FrameProgressReq)
    explicit FrameProgressReq(int64_t progress) : PluginMsg(s_type_id), progress(progress) {}
    const int64_t progress;
};

// The frame cache's progress to its service: output time (µs) up to which audio was delivered.
class FrameCacheProgressReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(FrameCacheProgressReq)
    explicit FrameCacheProgressReq(int64_t progress) : PluginMsg(s_type_id), progress(progress) {}
    const int64_t progress;
};

// The audio of a stopping part is complete.
class RecorderTaskDoneReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RecorderTaskDoneReq)
    RecorderTaskDoneReq() : PluginMsg(s_type_id) {}
};

// Ends the audio of a part at `duration` (µs of output time, -1 for "now"); with `fill`, the gap
// up to it is padded with silence.
class RecorderStopAudioSourceReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RecorderStopAudioSourceReq)
    RecorderStopAudioSourceReq(int64_t duration, bool fill)
        : PluginMsg(s_type_id), duration(duration), fill(fill) {}
    const int64_t duration;
    const bool fill;
};

// Drops every audio frame the frame cache still holds.
class FrameCacheFlushReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(FrameCacheFlushReq)
    FrameCacheFlushReq() : PluginMsg(s_type_id) {}
};

// The recording speed factor: source time / tempo = recording time. Finite and > 0 to be taken.
class RecorderTempoReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RecorderTempoReq)
    explicit RecorderTempoReq(float tempo) : PluginMsg(s_type_id), tempo(tempo) {}
    const float tempo;
};

// The camera's capture surface: `param` is copied into every camera frame.
class RecorderSetCaptureSurfaceReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RecorderSetCaptureSurfaceReq)
    RecorderSetCaptureSurfaceReq(void* surface, int32_t width, int32_t height, int32_t param)
        : PluginMsg(s_type_id), surface(surface), width(width), height(height), param(param) {}
    void* const surface;  // not owned; only passed along
    const int32_t width;
    const int32_t height;
    const int32_t param;
};

}  // namespace zerivo::nerbo

ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::StopMsg, ::zerivo::type_id::kTimelineMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::FrameProgressReq, ::zerivo::type_id::kRecorderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::FrameCacheProgressReq, ::zerivo::type_id::kFrameCacheMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::RecorderTaskDoneReq, ::zerivo::type_id::kFrameCacheMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::RecorderStopAudioSourceReq,
                           ::zerivo::type_id::kFrameCacheMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::FrameCacheFlushReq, ::zerivo::type_id::kFrameCacheMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::RecorderTempoReq, ::zerivo::type_id::kRecorderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::RecorderSetCaptureSurfaceReq,
                           ::zerivo::type_id::kRecorderMsgs)
