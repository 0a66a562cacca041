#pragma once
// The init request both media pools take, and the messages of the video and the audio pool.
// The two pools have messages of the same names and layout with class ids of their own: those of
// the video pool are in namespace video_pool (media-pool family, from 301000), those of the audio
// pool in audio_pool (audio-pool family, from 203000); the audio frame request takes its id from
// the audio frame-request family (from 200000). A creator that drives both kinds of pool handles
// both MediaPoolStateReq classes. Messages are immutable once sent; held by shared pointer.

#include <cstdint>
#include <string>
#include <utility>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

struct MediaPoolInitReq {
    FileStreamList streams;
    uint32_t maxCacheSize = 157286400;  // bytes handed to each track process
    int64_t reportId = -1;              // event-report object of the video decoders; -1 none
};

namespace detail {

// Message layouts shared by both pools; `Tag` gives each pool its own class ids.
template <typename Tag>
class MediaPoolStateReqOf : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MediaPoolStateReqOf)
    explicit MediaPoolStateReqOf(int32_t c) : PluginMsg(s_type_id), code(c) {}
    const int32_t code;
};

template <typename Tag>
class MediaPoolSDCardCacheReqOf : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(MediaPoolSDCardCacheReqOf)
    explicit MediaPoolSDCardCacheReqOf(std::string d) : PluginMsg(s_type_id), dir(std::move(d)) {}
    const std::string dir;
};

template <typename Tag>
class FileStreamListMsgOf : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(FileStreamListMsgOf)
    explicit FileStreamListMsgOf(FileStreamList s) : PluginMsg(s_type_id), streams(std::move(s)) {}
    const FileStreamList streams;
};

struct VideoPoolTag {};
struct AudioPoolTag {};

}  // namespace detail

namespace video_pool {
// A state of the pool or of one of its tracks: a negative code is an error.
using MediaPoolStateReq = detail::MediaPoolStateReqOf<detail::VideoPoolTag>;
// A cache directory (stored only).
using MediaPoolSDCardCacheReq = detail::MediaPoolSDCardCacheReqOf<detail::VideoPoolTag>;
}  // namespace video_pool

namespace audio_pool {
using MediaPoolStateReq = detail::MediaPoolStateReqOf<detail::AudioPoolTag>;
using MediaPoolSDCardCacheReq = detail::MediaPoolSDCardCacheReqOf<detail::AudioPoolTag>;
}  // namespace audio_pool

// A new stream list for the video pool.
using VideoPoolPluginFileStreamListMsg = detail::FileStreamListMsgOf<detail::VideoPoolTag>;
// A new stream list for the audio pool.
using AudioPoolPluginFileStreamListMsg = detail::FileStreamListMsgOf<detail::AudioPoolTag>;

// Decoder queue warning sizes for every video track.
class VideoPoolPluginWarningSizeMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(VideoPoolPluginWarningSizeMsg)
    VideoPoolPluginWarningSizeMsg(uint32_t low, uint32_t high)
        : PluginMsg(s_type_id), lowWarningSize(low), highWarningSize(high) {}
    const uint32_t lowWarningSize;
    const uint32_t highWarningSize;
};

// A request for the audio frame of a stream at a stream time; answered on the pool's output
// link as AddAudioFrameData.
class AudioPoolPluginGetAudioFrameMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioPoolPluginGetAudioFrameMsg)
    AudioPoolPluginGetAudioFrameMsg(int32_t requester, int32_t stream, int32_t part, int64_t time,
                                    uint8_t late, int64_t span = 0)
        : PluginMsg(s_type_id),
          requesterId(requester),
          streamId(stream),
          partIndex(part),
          pts(time),
          dropLate(late),
          spanUs(span) {}
    const int32_t requesterId;
    const int32_t streamId;
    const int32_t partIndex;
    const int64_t pts;  // stream time, microseconds
    const uint8_t dropLate;
    // 0: the answer is one decoded frame. Above 0: the cached frames that follow it (same
    // format, not overlapping the one before, starting before pts + spanUs) are joined to it,
    // so that one answer carries what single requests over that span would get.
    const int64_t spanUs;
};

ZERIVO_TYPE_ID_INITIALIZER(video_pool::MediaPoolSDCardCacheReq, ::zerivo::type_id::kVideoPoolMsgs)
ZERIVO_TYPE_ID_INITIALIZER(VideoPoolPluginFileStreamListMsg, ::zerivo::type_id::kVideoPoolMsgs)
ZERIVO_TYPE_ID_INITIALIZER(VideoPoolPluginWarningSizeMsg, ::zerivo::type_id::kVideoPoolMsgs)
ZERIVO_TYPE_ID_INITIALIZER(video_pool::MediaPoolStateReq, ::zerivo::type_id::kVideoPoolMsgs)
ZERIVO_TYPE_ID_INITIALIZER(audio_pool::MediaPoolSDCardCacheReq, ::zerivo::type_id::kAudioPoolMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioPoolPluginFileStreamListMsg, ::zerivo::type_id::kAudioPoolMsgs)
ZERIVO_TYPE_ID_INITIALIZER(audio_pool::MediaPoolStateReq, ::zerivo::type_id::kAudioPoolMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioPoolPluginGetAudioFrameMsg, ::zerivo::type_id::kAudioFrameRequest)

}  // namespace zerivo::nerbo
