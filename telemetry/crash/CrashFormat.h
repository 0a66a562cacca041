#pragma once
// Text formatting for fault handlers: CrashTextWriter appends into a buffer the caller reserved
// and writes it to a file descriptor with write(2) when it fills and at every LineBreak, so a
// finished line is on disk before the next is built. Numbers are formatted here, not by printf.
// Nothing allocates, locks or uses stdio.
//
// With fd -1 the writer only collects (up to its capacity; the rest is dropped and Overflowed()
// says so), which turns it into a bounded text builder. One writer per thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace umb_crash {

class CrashTextWriter {
  public:
    CrashTextWriter(int fd, char* buffer, size_t capacity)
        : fd_(fd), buffer_(buffer), capacity_(capacity) {}
    CrashTextWriter(const CrashTextWriter&) = delete;
    CrashTextWriter& operator=(const CrashTextWriter&) = delete;

    CrashTextWriter& Text(std::string_view text);
    CrashTextWriter& Char(char c);
    CrashTextWriter& Repeat(char c, size_t count);
    // `text` then blanks up to `width` columns (left-aligned, "%-Ns").
    CrashTextWriter& Padded(std::string_view text, size_t width);
    CrashTextWriter& Dec(int64_t value);
    CrashTextWriter& UDec(uint64_t value);
    // Lower-case hex, zero-padded to `digits` (at most 16); "0x" first when `prefix`.
    CrashTextWriter& Hex(uint64_t value, size_t digits, bool prefix);
    // `micros` / 1,000,000 with six fractional digits ("%.6f" of seconds).
    CrashTextWriter& Micros(uint64_t micros);
    // "\n", then the collected text goes to the file.
    CrashTextWriter& LineBreak();
    // Writes the collected text; false when a write failed (later text is then dropped).
    bool Flush();

    std::string_view Collected() const { return {buffer_, used_}; }
    bool Overflowed() const { return overflow_; }
    bool Failed() const { return failed_; }

  private:
    int fd_;
    char* buffer_;
    size_t capacity_;
    size_t used_ = 0;
    bool overflow_ = false;
    bool failed_ = false;
};

// "YYYYMMDDhhmmss" of `seconds` in local time (SafeLocalTime) into `out`, zero-terminated.
inline constexpr size_t kCrashTimeTextBytes = 15;
void FormatFourteenDigitTime(int64_t seconds, char out[kCrashTimeTextBytes]);

// "YYYY-MM-DD hh:mm:ss.mmm +hhmm" of `micros` since 1970 in local time, zero-terminated.
inline constexpr size_t kCrashDateTextBytes = 30;
void FormatCrashDateTime(uint64_t micros, char out[kCrashDateTextBytes]);

}  // namespace umb_crash
