#pragma once
// AddAudioFrameData: an audio frame on its way to a mixer or encoder, with the id of the audio
// source (stream) it belongs to and, when it answers a frame request, the timeline time the
// request asked for (`point`, microseconds; -1 when unset). Data type 2.
// Its cast answers its own id, then RcPluginData<AudioFrame>'s, then UgcPluginData's.
// Ownership: always held by std::shared_ptr. Thread contract: immutable once sent.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RcPluginData.h"

namespace zerivo::nerbo {

class AddAudioFrameData : public RcPluginData<AudioFrame> {
  public:
    AVBASE_RTTI_CLASS_ID(AddAudioFrameData)
    static constexpr uint32_t kDataType = AudioFrame::kDataType;

    // A negative source id is stored as 0.
    explicit AddAudioFrameData(std::shared_ptr<AudioFrame> frame, int32_t vid = 0,
                               int64_t point = -1)
        : RcPluginData<AudioFrame>(std::move(frame), kDataType),
          vid(vid < 0 ? 0 : vid),
          point(point) {}
    // Keeps the reference handed over.
    explicit AddAudioFrameData(RefPtr<AudioFrame> frame, int32_t vid = 0, int64_t point = -1)
        : AddAudioFrameData(ToShared(std::move(frame)), vid, point) {}

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == AddAudioFrameData::RTTI_GetClsId()) {
            return static_cast<AddAudioFrameData*>(this);
        }
        return RcPluginData<AudioFrame>::RTTI_CastTo(clsId);
    }

    const int32_t vid;  // audio source (stream) id, never negative
    // The timeline time of the request this frame answers, microseconds; -1 when unset. Set by
    // the producer before the data is sent.
    int64_t point;
};

}  // namespace zerivo::nerbo
