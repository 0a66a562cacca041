#pragma once
// Test-only helpers of the gain control's tests: flite speech from tools/voice_scenarios.py as
// 16-bit samples, and a capture of the voice-processing log.

#include <cstdint>
#include <string>
#include <vector>

namespace agc_test_support {

// Speech of one flite voice at 16 kHz (`copies` copies of text 0 with `gap` seconds between),
// written to `wav` and returned as samples; empty when the tools fail.
std::vector<int16_t> MakeSpeech(const std::string& voice, int copies, double gap,
                                const std::string& wav);

// Reads a WAV file's samples through ffmpeg (mono, 16 kHz, 16 bits); empty on failure.
std::vector<int16_t> ReadWavSamples(const std::string& wav);

// Captures the voice-processing log for its lifetime (process-wide, one at a time).
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Lines logged since construction or the last Take(), then cleared.
    std::vector<std::string> Take();
};

}  // namespace agc_test_support
