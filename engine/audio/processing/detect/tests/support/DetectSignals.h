#pragma once
// Deterministic test signals for the detectors, as 16-bit mono PCM: a voiced, speech-like
// harmonic complex, white noise and tones, levels in dB RMS relative to full scale (32768).
// Thread contract: plain functions over the caller's data.

#include <cstdint>
#include <vector>

namespace detect_test_support {

// Harmonics 1..12 of `f0` Hz (amplitudes falling 6 dB per octave) with a slow vibrato; with
// `syllables`, 4 Hz bursts (200 ms on, 50 ms fades, 50 ms off) instead of a steady vowel. The
// RMS of the steady vowel is `dbfs`.
std::vector<int16_t> Voiced(double seconds, int32_t rate, double dbfs, double f0, bool syllables);
// Gaussian white noise at `dbfs` RMS.
std::vector<int16_t> Noise(double seconds, int32_t rate, double dbfs, uint32_t seed);
// A sine of `hz` at `dbfs` RMS; values beyond full scale clip.
std::vector<int16_t> Tone(double seconds, int32_t rate, double hz, double dbfs);
// a + b sample by sample over the shorter length, saturated.
std::vector<int16_t> Mix(const std::vector<int16_t>& a, const std::vector<int16_t>& b);
// a followed by b.
std::vector<int16_t> Concat(std::vector<int16_t> a, const std::vector<int16_t>& b);

}  // namespace detect_test_support
