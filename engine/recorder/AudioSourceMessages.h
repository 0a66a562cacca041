#pragma once
// The messages that configure AudioSourcePlugin: the file it serves (or none, for pushed audio),
// whether recorded audio is muted, and the recording tempo. Each class takes its own id from the
// audio source family (TypeIdFamily.h), so no other plugin's message shares one.
// A synchronous send answers the handler's code; the plugin accepts all three in any state but
// playing. Immutable once sent; held by shared pointer.

#include <cstdint>
#include <string>
#include <utility>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

// An empty path returns the plugin to pushed audio; otherwise the file's stretch
// [startTime, startTime + duration) is served, repeating. duration must be above 0.
class AudioSourceConfigMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceConfigMsg)
    AudioSourceConfigMsg(std::string p, int64_t start, int64_t length, int64_t max)
        : PluginMsg(s_type_id),
          path(std::move(p)),
          startTime(start),
          duration(length),
          maxDuration(max) {}
    const std::string path;
    const int64_t startTime;    // microseconds into the file
    const int64_t duration;     // microseconds
    const int64_t maxDuration;  // carried for the recorder service; not read by the plugin
};

class AudioSourceRecordMuteMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceRecordMuteMsg)
    explicit AudioSourceRecordMuteMsg(bool m) : PluginMsg(s_type_id), mute(m) {}
    const bool mute;
};

// A finite tempo above 0; kept and logged, no timing of the plugin depends on it.
class AudioSourceTempoMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceTempoMsg)
    explicit AudioSourceTempoMsg(double t) : PluginMsg(s_type_id), tempo(t) {}
    const double tempo;
};

ZERIVO_TYPE_ID_INITIALIZER(AudioSourceConfigMsg, ::zerivo::type_id::kAudioSourceMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioSourceRecordMuteMsg, ::zerivo::type_id::kAudioSourceMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioSourceTempoMsg, ::zerivo::type_id::kAudioSourceMsgs)

}  // namespace zerivo::nerbo
