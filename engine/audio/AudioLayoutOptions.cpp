/*
 * Flattens a processor node's settings into a list of timed options. Each builder starts from
 * Make, which stamps the range on the option and stores one float. Settings that need more than
 * one number, the fades and echo cancellation, leave that float at 0 and attach a shared record
 * instead. ProcessorOptions builds a single range for the node and passes it to every builder it
 * calls.
 */
#include "engine/audio/AudioLayoutOptions.h"

#include <cmath>
#include <memory>

namespace zerivo::nerbo {

namespace {
AudioProcessOption Make(const AudioProcessOptionRange& range, uint32_t type, float value) {
    AudioProcessOption option;
    option.mId = static_cast<uint32_t>(range.streamId);
    option.mType = type;
    option.mStartTime = range.start;
    option.mEndTime = range.end;
    option.mParam = value;
    return option;
}
}  // namespace

AudioProcessOption CreateAudioTempoOption(const AudioProcessOptionRange& range, float tempo) {
    return Make(range, SET_AUDIO_TEMPO, tempo);
}

AudioProcessOption CreateAudioVolumeOption(const AudioProcessOptionRange& range, float volume) {
    // Rounding up in tenths keeps any volume above 0 audible as at least 1: 0.01 gives 1, 0.55
    // gives 6. Nothing is clamped, so 1.5 gives 15.
    return Make(range, SET_AUDIO_STREAM_VOL,
                static_cast<float>(std::ceil(static_cast<double>(volume) * 10.0)));
}

AudioProcessOption CreateAudioDenoiseOption(const AudioProcessOptionRange& range, float weight) {
    return Make(range, SET_AUDIO_ANS, weight);
}

uint32_t AudioEffectOptionType(int32_t kind) {
    // Indexed by kind - 1, so the range check must come first. Kinds 1 and 10 share type 18, and
    // kinds 2 and 12 share type 19.
    static constexpr int32_t kTypes[13] = {18, 19, 9, 10, 11, 12, 16, -1, 21, 18, 17, 19, 20};
    if (kind < 1 || kind > 13) return static_cast<uint32_t>(-1);
    return static_cast<uint32_t>(kTypes[kind - 1]);
}

AudioProcessOption CreateAudioEffectOption(const AudioProcessOptionRange& range,
                                           const AudioEffect& effect) {
    // Kinds 2 and 12 both map to type 19, so the sign tells them apart: weight 0.5 goes out as
    // -0.5 for kind 2 and as 0.5 for kind 12.
    return Make(range, AudioEffectOptionType(effect.type),
                effect.type == 2 ? -effect.weight : effect.weight);
}

namespace {
namespace layout_fade_options {
AudioProcessOption MakeFade(const AudioProcessOptionRange& range, uint32_t type,
                            const AudioLayoutFade& fade) {
    AudioProcessOption option = Make(range, type, 0.0f);
    auto record = std::make_shared<AudioProcessOptionRecord>();
    // Microseconds to milliseconds: 1500000 becomes 1500.
    record->durationMs = fade.durationUs / 1000;
    record->streamId = static_cast<uint32_t>(range.streamId);
    record->shape = static_cast<uint32_t>(fade.shape);
    // Fill the record before this move; the local pointer must not be used after it.
    option.record = std::move(record);
    return option;
}
}  // namespace layout_fade_options
}  // namespace

AudioProcessOption CreateAudioFadeInOption(const AudioProcessOptionRange& range,
                                           const AudioLayoutFade& fade) {
    return layout_fade_options::MakeFade(range, SET_AUDIO_FADE_IN, fade);
}

AudioProcessOption CreateAudioFadeOutOption(const AudioProcessOptionRange& range,
                                            const AudioLayoutFade& fade) {
    return layout_fade_options::MakeFade(range, SET_AUDIO_FADE_OUT, fade);
}

AudioProcessOption CreateAudioAecOption(const AudioProcessOptionRange& range, int32_t farSourceId) {
    AudioProcessOption option = Make(range, SET_AUDIO_ZANFOAEC, 0.0f);
    auto record = std::make_shared<AudioProcessOptionRecord>();
    // The option itself carries the range's stream; the far source travels only in the record.
    record->farStreamId = static_cast<uint32_t>(farSourceId);
    record->keepFarAudible = 0;
    option.record = std::move(record);
    return option;
}

AudioProcessOptionList ProcessorOptions(const AudioProcessorNode& node) {
    const AudioProcessOptionRange range(static_cast<int32_t>(node.GetSourceId()), 0,
                                        kAudioOptionSpanUs);
    AudioProcessOptionList list;
    // Tempo and volume are added even at neutral values, so the list has at least two entries.
    list.push_back(CreateAudioTempoOption(range, node.tempo));
    list.push_back(CreateAudioVolumeOption(range, node.volume));
    // The optional settings are tested for presence, not value: a weight of 0 that is set still
    // adds its option.
    if (node.denoiseWeight) list.push_back(CreateAudioDenoiseOption(range, *node.denoiseWeight));
    if (node.effect) list.push_back(CreateAudioEffectOption(range, *node.effect));
    if (node.fadeIn) list.push_back(CreateAudioFadeInOption(range, *node.fadeIn));
    if (node.fadeOut) list.push_back(CreateAudioFadeOutOption(range, *node.fadeOut));
    if (node.aecFarSource)
        list.push_back(CreateAudioAecOption(range, static_cast<int32_t>(*node.aecFarSource)));
    return list;
}

}  // namespace zerivo::nerbo
