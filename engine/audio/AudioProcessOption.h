#pragma once
// AudioProcessOption: one time-ranged setting of one stream of the audio process plugin (volume,
// mute, speed, tempo, voice effects, noise suppression, fades, echo cancellation), with the marks
// the plugin keeps while the clock passes its range. The type numbers double as the control
// command types of the plugin. Plain values; each holder works on its own copy.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zerivo::nerbo {

enum AudioProcessOptionType : uint32_t {
    SET_AUDIO_PLAY_VOL = 0,
    SET_AUDIO_CAPTUE_VOL = 1,
    SET_AUDIO_STREAM_VOL = 2,
    SET_AUDIO_PLAY_MUTE = 3,
    SET_AUDIO_CAPTUE_MUTE = 4,
    SET_AUDIO_STREAM_MUTE = 5,
    SET_AUDIO_SPEED_RATE = 6,
    SET_AUDIO_TEMPO = 8,
    SET_AUDIO_REVERB = 9,
    SET_AUDIO_ECHO = 10,
    SET_AUDIO_PHASER = 11,
    SET_AUDIO_TREMOLO = 12,
    SET_AUDIO_ANS = 13,
    SET_AUDIO_PLAY_CHANNEL = 14,
    SET_AUDIO_PLAY_SAMPLERATE = 15,
    SET_AUDIO_PITCH = 16,
    SET_AUDIO_VOICECHANGE_ROBOT = 17,
    SET_AUDIO_FADE_IN = 22,
    SET_AUDIO_FADE_OUT = 23,
    SET_AUDIO_ZANFOAEC = 24,
    kAudioProcessOptionTypes = 25,
};

// Type-specific data: fades use durationMs, streamId and shape; echo cancellation uses
// farStreamId and keepFarAudible.
struct AudioProcessOptionRecord {
    int64_t durationMs = 0;
    uint32_t streamId = 0;
    uint32_t shape = 0;
    uint32_t farStreamId = 0;
    uint8_t keepFarAudible = 0;
};

struct AudioProcessOption {
    uint32_t mId = 0;
    uint32_t mType = 0;
    int64_t mStartTime = 0;
    int64_t mEndTime = -1;  // -1: no end
    float mParam = 0.0f;
    std::shared_ptr<const AudioProcessOptionRecord> record;
    uint8_t applied = 0;
    uint8_t resetDone = 0;
};

using AudioProcessOptionList = std::vector<AudioProcessOption>;

// The value a type returns to once its option's range has ended.
inline float AudioProcessOptionDefault(uint32_t type) {
    static constexpr std::array<float, kAudioProcessOptionTypes> kDefaults = {
        5, 10, 10, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 44100, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return type < kAudioProcessOptionTypes ? kDefaults[type] : 0.0f;
}

}  // namespace zerivo::nerbo
