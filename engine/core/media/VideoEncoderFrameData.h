#pragma once
// VideoEncoderFrameData: the data kind the video encoder plugin accepts on its input link: a
// shared VideoFrame plus whether the encoder should make this picture a key picture. The render
// plugin leaves the flag clear; the transcoding path copies the frame's sourceFlag into it.
// Its cast answers its own id, then RcPluginData<VideoFrame>'s, then UgcPluginData's.
// Ownership: always held by std::shared_ptr. Thread contract: immutable once sent.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {

class VideoEncoderFrameData : public RcPluginData<VideoFrame> {
  public:
    AVBASE_RTTI_CLASS_ID(VideoEncoderFrameData)

    explicit VideoEncoderFrameData(std::shared_ptr<VideoFrame> frame, uint8_t keyFrameWanted = 0)
        : RcPluginData<VideoFrame>(std::move(frame)), keyFrameWanted(keyFrameWanted) {}
    // Keeps the reference handed over.
    explicit VideoEncoderFrameData(RefPtr<VideoFrame> frame, uint8_t keyFrameWanted = 0)
        : VideoEncoderFrameData(ToShared(std::move(frame)), keyFrameWanted) {}

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == VideoEncoderFrameData::RTTI_GetClsId()) {
            return static_cast<VideoEncoderFrameData*>(this);
        }
        return RcPluginData<VideoFrame>::RTTI_CastTo(clsId);
    }

    // 1: encode this picture as a key picture.
    const uint8_t keyFrameWanted;
};

}  // namespace zerivo::nerbo
