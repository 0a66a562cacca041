/*
 * Defines the requests that AudioProcessPlugin::OnOtherMsg tells apart by comparing a message's
 * type id with each class's s_type_id. Each constructor hands that id to PluginMsg, so a matching
 * id is what makes the plugin's static cast right. The const payload then goes to the same Do
 * method that the matching synchronous call runs.
 */
#pragma once
// The messages of the audio process plugin (class ids of the audio-process family). Each carries
// the payload of one synchronous operation of the plugin. Immutable once sent.

#include <cstdint>
#include <utility>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

class AudioProcessCreateReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioProcessCreateReq)
    explicit AudioProcessCreateReq(uint32_t m) : PluginMsg(s_type_id), mode(m) {}
    // Handed unchanged to AudioConfInit; a create while a conference exists is refused and leaves
    // the running one as it is.
    const uint32_t mode;
};

class AudioProcessDestroyReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioProcessDestroyReq)
    AudioProcessDestroyReq() : PluginMsg(s_type_id) {}
};

class AudioProcessFileStreamListReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioProcessFileStreamListReq)
    explicit AudioProcessFileStreamListReq(FileStreamList l)
        : PluginMsg(s_type_id), list(std::move(l)) {}
    // Taken as the full set of streams: a stream whose id is missing from it is closed and
    // removed. An empty list is refused, so it cannot serve to remove the last stream.
    const FileStreamList list;
};

class AudioProcessOptionListReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioProcessOptionListReq)
    explicit AudioProcessOptionListReq(AudioProcessOptionList l)
        : PluginMsg(s_type_id), list(std::move(l)) {}
    const AudioProcessOptionList list;
};

class AudioProcessControlReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioProcessControlReq)
    AudioProcessControlReq(uint32_t t, int32_t v) : PluginMsg(s_type_id), type(t), value(v) {}
    const uint32_t type;
    const int32_t value;
};

class AudioProcessSeekReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioProcessSeekReq)
    explicit AudioProcessSeekReq(int64_t t) : PluginMsg(s_type_id), refTime(t) {}
    // Timeline position, accepted from 0 to 2^52. With a track starting at 500000, a seek to
    // 2000000 puts that stream at 1500000.
    const int64_t refTime;  // microseconds
};

class AudioProcessQueryFrameModeReq : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioProcessQueryFrameModeReq)
    explicit AudioProcessQueryFrameModeReq(uint32_t m) : PluginMsg(s_type_id), mode(m) {}
    // 1 lets the plugin ask its input links for audio; 0 mixes what is pushed to it.
    const uint32_t mode;
};

ZERIVO_TYPE_ID_INITIALIZER(AudioProcessCreateReq, ::zerivo::type_id::kAudioProcessMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioProcessDestroyReq, ::zerivo::type_id::kAudioProcessMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioProcessFileStreamListReq, ::zerivo::type_id::kAudioProcessMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioProcessOptionListReq, ::zerivo::type_id::kAudioProcessMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioProcessControlReq, ::zerivo::type_id::kAudioProcessMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioProcessSeekReq, ::zerivo::type_id::kAudioProcessMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioProcessQueryFrameModeReq, ::zerivo::type_id::kAudioProcessMsgs)

}  // namespace zerivo::nerbo
