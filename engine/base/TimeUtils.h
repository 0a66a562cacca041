#pragma once
// Wall-clock time for log folders, statistics records and token requests. Callers pass the
// offset to add (the network-time offset from NtpManager, or 0). Safe from any thread.

#include <cstdint>
#include <string>

namespace avbase::util {

// System clock in whole milliseconds since 1970 (truncated), plus offset_ms.
int64_t CurrentTimeMillis(int64_t offset_ms);
// System clock in whole seconds since 1970 (truncated), plus offset_ms / 1000 (toward zero).
int64_t CurrentTimeSeconds(int64_t offset_ms);
// The local zone's current offset from UTC in whole hours, truncated toward zero (+5:30 gives 5).
int8_t GetTimezoneOffsetHours();
// Now + offset (cut to whole seconds) in UTC: "YYYY-MM-DDTHH:MM:SSZ", or "YYYYMMDDTHHMMSSZ"
// without separators.
std::string FormatUtcTime(int64_t offset_ms, bool separators);
// Now + offset in local time: year, "-", month, "-", day, "T" (iso) or " ", hour, ":", minute,
// ":", second, then with millis "." and three digits, then "Z" when iso. Without separators the
// "-", ":" and "." are left out.
std::string FormatLocalTime(int64_t offset_ms, bool separators, bool iso, bool millis);
// The same layout for a given time in microseconds since 1970 (what FormatLocalTime formats).
std::string FormatLocalTimeAt(int64_t micros, bool separators, bool iso, bool millis);
// Reads "YYYYMMDDHHMMSS..." (14 characters or more) as local fields and returns seconds since 1970
// of that date-time taken as UTC in a zone without daylight saving; 0 for shorter text.
int64_t ParseDateTime(const std::string& text);
// A new random (version 4) UUID: 36 characters, upper-case hex in groups 8-4-4-4-12.
std::string CreateUuid();

}  // namespace avbase::util
