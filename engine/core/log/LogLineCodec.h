#pragma once
// How a stored log line is encoded in a session file, by the session's encoding version:
//   0, 1  the line unchanged
//   2     standard Base64 of the line
//   3     standard Base64 with every letter and digit replaced through a fixed 62-character
//         substitution alphabet ("+", "/", "=" and other bytes unchanged)
//   other empty text (the line is skipped)
// DecodeLogLine is the inverse. Stateless; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace umb_logger {

std::string EncodeLogLine(std::string_view line, uint32_t version);
std::string DecodeLogLine(std::string_view text, uint32_t version);

}  // namespace umb_logger
