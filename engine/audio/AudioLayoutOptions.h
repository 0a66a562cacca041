#pragma once
// Builders of audio process options from a layout processor's settings: tempo (type 8), stream
// volume (2, value ceil(volume x 10)), noise suppression (13), voice effect (the effect table's
// type, -1 for unknown kinds; kind 2 negates the weight), fade-in (22) and fade-out (23), records
// whose duration is in milliseconds, as the audio process plugin reads them, and echo cancellation
// (24, a record with the far source). ProcessorOptions gives a processor's list in that order over
// {source id, 0, 24 h}. Thread contract: plain functions.

#include <cstdint>

#include "engine/audio/AudioLayoutNodes.h"
#include "engine/audio/AudioProcessOption.h"

namespace zerivo::nerbo {

struct AudioProcessOptionRange {
    AudioProcessOptionRange(int32_t id, int64_t from, int64_t to)
        : streamId(id), start(from), end(to) {}
    int32_t streamId;
    int64_t start;
    int64_t end;
};

inline constexpr int64_t kAudioOptionSpanUs = 86400000000LL;

AudioProcessOption CreateAudioTempoOption(const AudioProcessOptionRange& range, float tempo);
AudioProcessOption CreateAudioVolumeOption(const AudioProcessOptionRange& range, float volume);
AudioProcessOption CreateAudioDenoiseOption(const AudioProcessOptionRange& range, float weight);
AudioProcessOption CreateAudioEffectOption(const AudioProcessOptionRange& range,
                                           const AudioEffect& effect);
AudioProcessOption CreateAudioFadeInOption(const AudioProcessOptionRange& range,
                                           const AudioLayoutFade& fade);
AudioProcessOption CreateAudioFadeOutOption(const AudioProcessOptionRange& range,
                                            const AudioLayoutFade& fade);
AudioProcessOption CreateAudioAecOption(const AudioProcessOptionRange& range, int32_t farSourceId);
// The option type of a voice-effect kind; -1 (as unsigned) outside 1..13 and for kind 8.
uint32_t AudioEffectOptionType(int32_t kind);
// The options of one processor node, in order: tempo, volume, then denoise, effect, fade-in,
// fade-out and echo cancellation when set.
AudioProcessOptionList ProcessorOptions(const AudioProcessorNode& node);

}  // namespace zerivo::nerbo
