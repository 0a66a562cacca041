#pragma once
// The local-time text of a log line, "%04d-%02d-%02d %02d:%02d:%02d.%03d" (year, month 1-12,
// day, hour, minute, second, millisecond), for a time in microseconds since 1970. Each thread
// keeps the text of the last millisecond it formatted and the broken-down time of the last
// second, so a line costs a copy, and a new second one local-time conversion. Safe from any
// thread; no lock.

#include <cstddef>
#include <cstdint>

namespace umb_logger {

// Room that FormatLogTime may need; the text of years 0 to 9999 is 23 characters.
inline constexpr size_t kLogTimeTextCapacity = 32;

// Writes the text into `out` (at least kLogTimeTextCapacity bytes, no terminating zero) and
// returns its length.
size_t FormatLogTime(int64_t micros, char* out);

}  // namespace umb_logger
