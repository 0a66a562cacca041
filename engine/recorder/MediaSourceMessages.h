#pragma once
// What travels to and from the media source service of a multi-source recording:
// - AddAudioSourceBufferReq / AddVideoSourceBufferReq: a frame the application pushed for one
//   source, handed to the service along the recorder plugin's link (data types 2 and 11, told
//   apart from decoded frames by their class ids);
// - SourceProgressReq: the service's progress for one source and kind, sent to its event address.
// Source ids are unsigned 64-bit here; the service refuses ids above 2^31 - 1 (they cannot reach
// the 32-bit fields of the pools and the render plugin).
// Immutable once sent; held by shared pointer.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

// Pushed PCM for one source; the frame keeps its own format. A null frame is refused (-2).
class AddAudioSourceBufferReq : public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(AddAudioSourceBufferReq)
    static constexpr uint32_t kDataType = AudioFrame::kDataType;

    AddAudioSourceBufferReq(std::shared_ptr<AudioFrame> f, uint64_t id)
        : UgcPluginData(kDataType), frame(std::move(f)), sourceId(id) {}

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == AddAudioSourceBufferReq::RTTI_GetClsId()) {
            return static_cast<AddAudioSourceBufferReq*>(this);
        }
        return UgcPluginData::RTTI_CastTo(clsId);
    }

    const std::shared_ptr<AudioFrame> frame;
    const uint64_t sourceId;
};

// A pushed picture for one source; the service stamps it with the recording time. The texture
// form carries no frame (the service refuses it, -2) and the texture id; 0 for a sample buffer.
class AddVideoSourceBufferReq : public UgcPluginData {
  public:
    AVBASE_RTTI_CLASS_ID(AddVideoSourceBufferReq)
    static constexpr uint32_t kDataType = VideoFrame::kDataType;

    AddVideoSourceBufferReq(std::shared_ptr<VideoFrame> f, uint64_t id, int32_t texture = 0)
        : UgcPluginData(kDataType), frame(std::move(f)), sourceId(id), textureId(texture) {}

    void* RTTI_CastTo(uint64_t clsId) override {
        if (clsId == AddVideoSourceBufferReq::RTTI_GetClsId()) {
            return static_cast<AddVideoSourceBufferReq*>(this);
        }
        return UgcPluginData::RTTI_CastTo(clsId);
    }

    const std::shared_ptr<VideoFrame> frame;
    const uint64_t sourceId;
    const int32_t textureId;
};

// How far one source has been delivered: `time` is the source's played time of that kind divided
// by the tempo (µs of recording time).
class SourceProgressReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(SourceProgressReq)
    static constexpr uint8_t kVideo = 0;
    static constexpr uint8_t kAudio = 1;

    SourceProgressReq(uint8_t k, uint64_t id, int64_t t)
        : PluginMsg(s_type_id), kind(k), sourceId(id), time(t) {}

    const uint8_t kind;
    const uint64_t sourceId;
    const int64_t time;
};

}  // namespace zerivo::nerbo

ZERIVO_TYPE_ID_INITIALIZER(zerivo::nerbo::SourceProgressReq, ::zerivo::type_id::kMediaSourceMsgs)
