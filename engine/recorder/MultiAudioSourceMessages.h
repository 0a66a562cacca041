#pragma once
// The messages that configure MultiAudioSourcePlugin: the list of audio sources, a source's
// started/stopped state, a source's processing options, and the seek offset of the next play.
// Each class takes its own id from the audio source family (TypeIdFamily.h), so none shares an id
// with the single-source audio source plugin's messages. A synchronous send answers the handler's
// code (MultiAudioSourcePlugin.h). Immutable once sent; held by shared pointer.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"
#include "engine/recorder/AudioSourceEntry.h"

namespace zerivo::nerbo {

// Replaces every source: records, per-source plugins, links and the pool are built anew.
class AudioSourceListConfigMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceListConfigMsg)
    AudioSourceListConfigMsg(int64_t max, std::vector<AudioSourceEntry> list)
        : PluginMsg(s_type_id), maxDuration(max), sources(std::move(list)) {}
    const int64_t maxDuration;  // microseconds; below 1: none
    const std::vector<AudioSourceEntry> sources;
};

// state 0: the source's frames are taken; 1: stopped, silence is filled in its place.
class AudioSourceStateMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceStateMsg)
    AudioSourceStateMsg(uint32_t source, uint32_t s) : PluginMsg(s_type_id), id(source), state(s) {}
    const uint32_t id;
    const uint32_t state;
};

// Only the id and the options are read: they replace the source's process plugin's options.
class AudioSourceUpdateMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceUpdateMsg)
    AudioSourceUpdateMsg(int32_t source, bool render, bool mix, bool tempo, int32_t farId,
                         bool voiceProcessingIO, AudioProcessOptionList list)
        : PluginMsg(s_type_id),
          id(source),
          needRender(render),
          needMix(mix),
          tempoApplies(tempo),
          aecFarId(farId),
          usingVoiceProcessingIO(voiceProcessingIO),
          options(std::move(list)) {}
    const int32_t id;
    const bool needRender;
    const bool needMix;
    const bool tempoApplies;
    const int32_t aecFarId;
    const bool usingVoiceProcessingIO;
    const AudioProcessOptionList options;
};

// Offset added to a source's timeline time before it is mapped into its file; not while playing.
class AudioSourceSeekMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(AudioSourceSeekMsg)
    explicit AudioSourceSeekMsg(int64_t t) : PluginMsg(s_type_id), seekTime(t) {}
    const int64_t seekTime;  // microseconds, >= 0
};

ZERIVO_TYPE_ID_INITIALIZER(AudioSourceListConfigMsg, ::zerivo::type_id::kAudioSourceMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioSourceStateMsg, ::zerivo::type_id::kAudioSourceMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioSourceUpdateMsg, ::zerivo::type_id::kAudioSourceMsgs)
ZERIVO_TYPE_ID_INITIALIZER(AudioSourceSeekMsg, ::zerivo::type_id::kAudioSourceMsgs)

}  // namespace zerivo::nerbo
