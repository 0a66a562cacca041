#pragma once
// What the voice tool's commands share: their messages (usage and refusals, each line led by
// "zanfo_voice_tool COMMAND: "), 16-bit mono WAV reading, whole-number options, and a sink that
// silences the voice-processing log.

#include <cstdint>
#include <string>
#include <vector>

namespace zanfo_voice_tool {

// Prints why and the command's usage to standard error; returns 2.
int Usage(const char* command, const char* usage, const char* why);
// Prints why to standard error; returns 1.
int Refuse(const char* command, const std::string& why);
// A voice-processing log callback that drops every line.
void QuietLog(const char* text, int length);
// The samples and rate of a 16-bit mono PCM WAV file; false with why set otherwise.
bool ReadMono(const char* path, std::vector<int16_t>* samples, int* rate, std::string* why);
// Whether text is a whole number in [lo, hi] (stored in *value).
bool ParseInt(const char* text, int lo, int hi, int* value);

}  // namespace zanfo_voice_tool
