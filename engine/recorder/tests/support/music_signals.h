#pragma once
// Reference audio for the music and tempo tests of the classic recorder: a tone-sweep MP3 made
// by ffmpeg, any file's sound decoded by ffmpeg to mono s16le PCM, and the comparisons of the
// recorder's sound with such references done by the Python scripts of tests/py.
//
// Thread contract: plain functions, any thread.

#include <cstdint>
#include <string>

namespace music_signals {

// A 0.5-amplitude sine sweeping 200 Hz + 100 Hz/s × t, `seconds` long, mono 44.1 kHz MP3.
bool MakeSweepMp3(const std::string& path, double seconds);

// `path`'s sound from `startS` for `seconds` (to the end when seconds <= 0), through the
// optional ffmpeg filter `filter`, as mono 44.1 kHz s16le into `raw`.
bool DecodeRaw(const std::string& path, double startS, double seconds, const std::string& raw,
               const std::string& filter = "");

struct Correlation {
    bool ok = false;
    int64_t samples = 0;
    double ncc = 0;
    int64_t lagSamples = 0;  // where `got` starts inside `want`
};
// The best normalised cross-correlation of `got` inside `want` within ±maxLag samples.
Correlation Correlate(const std::string& gotRaw, const std::string& wantRaw, int64_t maxLag);

struct LevelAndPitch {
    bool ok = false;
    int64_t windows = 0;
    double worstRmsDiffDb = 0;  // over 100 ms windows
    int64_t gotPeakBin = 0;     // Welch spectrum, 4096-point segments
    int64_t wantPeakBin = 0;
    int64_t shiftMs = 0;  // how far `got` was moved against `want` to align them
};
// The two aligned first (tempo algorithms differ in latency), over the first `seconds` (0: all).
LevelAndPitch CompareLevelAndPitch(const std::string& gotRaw, const std::string& wantRaw,
                                   double seconds = 0);

}  // namespace music_signals
