#pragma once
// What a recorder service hands its video capture plugin: the camera frames
// (VideoCapturePluginFrameData, link data of type 11) and the capture controls. Type ids come from
// the recorder message family, one per class. Immutable once sent; held by shared pointer.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/core/media/UgcPluginData.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

// One captured frame. `pts` is the capture time on the system clock (µs); `drop` asks that the
// frame only be reported; `render` lets the frame open a recorded part.
class VideoCapturePluginFrameData : public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(VideoCapturePluginFrameData)
    static constexpr uint32_t kDataType = VideoFrame::kDataType;

    VideoCapturePluginFrameData(int32_t sourceId, std::shared_ptr<VideoFrame> frame, int64_t pts,
                                bool drop, bool render)
        : UgcPluginData(kDataType),
          sourceId(sourceId),
          frame(std::move(frame)),
          pts(pts),
          drop(drop),
          render(render) {}

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == VideoCapturePluginFrameData::RTTI_GetClsId()) {
            return static_cast<VideoCapturePluginFrameData*>(this);
        }
        return UgcPluginData::RTTI_CastTo(clsId);
    }

    const int32_t sourceId;  // 0 for the camera
    const std::shared_ptr<VideoFrame> frame;
    const int64_t pts;
    const bool drop;
    const bool render;
};

// Thins the passed frames to `fps` per second (> 0).
class RecorderSetCaptureFpsReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(RecorderSetCaptureFpsReq)
    explicit RecorderSetCaptureFpsReq(int32_t fps) : PluginMsg(s_type_id), fps(fps) {}
    const int32_t fps;
};

// The recording tempo of the video (finite, > 0).
class VideoCaptureTempoReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoCaptureTempoReq)
    explicit VideoCaptureTempoReq(float tempo) : PluginMsg(s_type_id), tempo(tempo) {}
    const float tempo;
};

// Opens a recorded part. `zeroUs` -1: the next frame with `render` set gets encode time 0.
// Otherwise the part's zero on the frames' clock (µs): frames are timed from it, and frames
// taken before it only update the picture.
class VideoCaptureStartReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoCaptureStartReq)
    explicit VideoCaptureStartReq(int64_t zeroUs = -1) : PluginMsg(s_type_id), zeroUs(zeroUs) {}
    const int64_t zeroUs;
};

// Ends recording; frames are previewed only.
class VideoCaptureStopReq : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoCaptureStopReq)
    VideoCaptureStopReq() : PluginMsg(s_type_id) {}
};

}  // namespace zerivo::nerbo

ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::RecorderSetCaptureFpsReq,
                           ::zerivo::type_id::kRecorderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::VideoCaptureTempoReq, ::zerivo::type_id::kRecorderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::VideoCaptureStartReq, ::zerivo::type_id::kRecorderMsgs)
ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::VideoCaptureStopReq, ::zerivo::type_id::kRecorderMsgs)
