#pragma once
// The reference processing runs of zanfo_apm_reference, over Debian's libwebrtc-audio-processing
// 0.3 and speexdsp, on whole 16-bit mono signals in memory:
// - RunAec: the library's echo canceller (extended filter unless turned off, high suppression,
//   drift compensation off, the given delay reported with every 10 ms frame) at 8, 16, 32 or
//   48 kHz; it also reads the canceller's own ERLE average and delay median.
// - RunSpeex: speexdsp's echo canceller (frame 128, tail 5376) with its preprocessor attached
//   (speex_preprocess_run on every output frame, its defaults: denoise on, gain control off);
//   the far end is held back by the given delay less 10 ms, so that the echo path fits the tail.
// - RunAgc: the library's gain control alone (adaptive digital, or fixed digital, limiter on).
// - RunNs: the library's noise suppression alone.
// - RunVad: the library's voice detection alone (10 ms frames, the given likelihood), two 10 ms
//   decisions OR-ed into one per 20 ms; the audio passes unchanged.
// The output has the near signal's length; a shorter far signal is padded with silence. The last
// partial frame is processed padded with silence and cut back. Refusals (rates that differ or
// that the library does not take, settings out of range, a library call that fails) come back as
// a message with no output; nothing is thrown.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/apm_reference/MonoWav.h"

namespace zanfo_apm_reference {

struct AecSettings {
    int delay_ms = 0;             // reported delay, 0..500
    bool delay_agnostic = false;  // the library's own delay estimate instead of the report
    bool extended_filter = true;
};

struct AgcSettings {
    int target_level_dbfs = 3;    // 0..31, dB below full scale
    int compression_gain_db = 9;  // 0..90
    bool fixed_digital = false;   // the fixed-digital mode instead of the adaptive one
};

struct NsSettings {
    int level = 2;  // 0 low, 1 moderate, 2 high, 3 very high
};

struct VadSettings {
    int likelihood = 1;  // 0 very low, 1 low (the library's default), 2 moderate, 3 high
};

struct RunResult {
    std::string error;  // empty on success
    MonoWav out;
    std::vector<std::string> notes;  // "key value" lines about the run (metrics)
    std::vector<uint8_t> decisions;  // RunVad: 1 for voice, one per 20 ms of the input
};

RunResult RunAec(const MonoWav& far, const MonoWav& near, const AecSettings& settings);
RunResult RunSpeex(const MonoWav& far, const MonoWav& near, int delay_ms);
RunResult RunAgc(const MonoWav& in, const AgcSettings& settings);
RunResult RunNs(const MonoWav& in, const NsSettings& settings);
RunResult RunVad(const MonoWav& in, const VadSettings& settings);

}  // namespace zanfo_apm_reference
