#pragma once
// Result and error codes of the transcoder (Init results and on_error codes); component codes
// pass through unchanged.

#include <cstdint>

namespace Ob {

inline constexpr int32_t kTranscodeNullProperty = -1;
inline constexpr int32_t kTranscodeNotInit = -1;  // Start in state 0
inline constexpr int32_t kTranscodeWrongState = -4;
inline constexpr int32_t kTranscodeBadPath = -20003003;  // missing path, or output over input
inline constexpr int32_t kTranscodeBadOutputSize = -20003009;
inline constexpr int32_t kTranscodeEmptyWindow = -20003010;  // also an input that does not open
inline constexpr int32_t kTranscodeNoStream = -20003012;
inline constexpr int32_t kTranscodeAudioFilterFailed = -20004002;
inline constexpr int32_t kTranscodeBadCrop = -20010002;
inline constexpr int32_t kTranscodeCodecError = -20010003;
inline constexpr int32_t kTranscodeNothingWanted = -20010004;
inline constexpr int32_t kTranscodeRetryTimeout = -20010005;
// The input ended before the kept window did (a file cut short): what was read is written.
inline constexpr int32_t kTranscodeInputCutShort = -20010006;
inline constexpr int32_t kTranscodeFilterDrawFailed = -2;

// Event ids of the report object.
inline constexpr uint32_t kTranscodeEventInit = 8001;
inline constexpr uint32_t kTranscodeEventError = 8005;

}  // namespace Ob
