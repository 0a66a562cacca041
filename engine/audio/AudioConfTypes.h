#pragma once
// AudioConfTypes: the records and tables that the conference, its ports and its users share: the
// twelve-rate index with its resampler modes, the input record a user hands to a decoder port, the
// output record an encoder port hands to its callback, and the volume tables.
// Inside the engine audio moves as planar 10 ms frames at 44100 Hz: 441 left then 441 right
// samples. Thread contract: plain data and pure functions.

#include <cstdint>

namespace zerivo::nerbo {

inline constexpr uint32_t kAudioRateCount = 12;
inline constexpr uint32_t kAudioMaxPorts = 101;
inline constexpr int kAudioFrameSamples = 441;  // per channel, 10 ms at 44100 Hz
inline constexpr int kAudioFramePlanar = 2 * kAudioFrameSamples;
inline constexpr int kAudioRecordSamples = 7680;

// The fields come before the samples so that a short record touches only the first page(s) of its
// 15 KB ring slot.
struct AudioInputRecord {
    uint32_t rateIndex = 7;
    uint16_t payloadLength = 0;  // bytes
    uint32_t timestamp = 0;      // ms; 0 marks a silence record
    uint32_t channels = 1;
    int16_t samples[kAudioRecordSamples];  // interleaved when stereo
};

struct AudioOutputRecord {
    uint32_t payloadLength = 0;  // bytes
    uint32_t portId = 0;
    uint32_t rateIndex = 7;
    uint32_t channels = 1;
    int16_t samples[kAudioRecordSamples];
};

// Hz of the index; an index of 12 or more logs "unknown sampleType" and gives 44100.
uint32_t AudioConfIndexToRate(uint32_t index);
// Index of the rate; an unknown rate logs and gives 7 (44100 Hz).
uint32_t AudioConfRateToIndex(uint32_t rate);
// Resampler mode converting the index's rate to 44100 Hz (decoder) and back (encoder); 11 (copy)
// for an index out of range.
uint32_t AudioDecoderResampleMode(uint32_t index);
uint32_t AudioEncoderResampleMode(uint32_t index);
// Samples per channel that a 10 ms record at the index's rate may hold (rounded up: 111 at
// 11025 Hz); 0 for an index out of range.
uint32_t AudioMaxRecordSamples(uint32_t index);

// Q10 gains of volume indexes 0..10 (above 10 taken as 10).
int32_t AudioInputVolumeGain(uint32_t index);
int32_t AudioOutputVolumeGain(uint32_t index);

}  // namespace zerivo::nerbo
