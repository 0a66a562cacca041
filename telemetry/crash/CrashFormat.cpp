/*
 * Builds crash report text without printf: numbers become digits in small stack arrays, then pass
 * through Text, the one place where characters enter the writer's buffer. Text calls Flush when a
 * buffer backed by a descriptor is full, and LineBreak calls it after each line. The two date
 * formatters bypass the writer: they take calendar fields from SafeLocalTime and lay them into the
 * caller's fixed array. Overflow and failure are sticky, so a caller can check them once after a
 * chain of calls.
 */
#include "telemetry/crash/CrashFormat.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

// Writes `value` as decimal digits right-aligned in `out` (at least `width` digits, zero-padded);
// returns where the digits begin.
char* CrashFormatDigits(uint64_t value, size_t width, char* end) {
    // Digits come out lowest first, so they are stored backwards from `end`: 7 with width 2 gives
    // "07". The body runs before the test, so 0 still yields one digit. The callers' 24-byte
    // arrays hold the 20 digits of the largest uint64_t.
    char* p = end;
    size_t count = 0;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
        ++count;
    } while (value != 0 || count < width);
    return p;
}

// `width` is a minimum, not a limit: a larger value advances `out` further, so the date formatters
// reduce the year, milliseconds and offset with a remainder first.
void CrashFormatPut(char*& out, uint64_t value, size_t width) {
    char digits[24];
    char* end = digits + sizeof(digits);
    const char* begin = CrashFormatDigits(value, width, end);
    const size_t size = static_cast<size_t>(end - begin);
    memcpy(out, begin, size);
    out += size;
}

}  // namespace

CrashTextWriter& CrashTextWriter::Text(std::string_view text) {
    while (!text.empty()) {
        // A full buffer that cannot be emptied keeps what fitted and drops the rest. Text that
        // fills the buffer exactly is no overflow, because the loop ends before this test runs
        // again.
        if (used_ == capacity_ && (fd_ < 0 || !Flush())) {
            overflow_ = true;
            return *this;
        }
        const size_t take = text.size() < capacity_ - used_ ? text.size() : capacity_ - used_;
        memcpy(buffer_ + used_, text.data(), take);
        used_ += take;
        text.remove_prefix(take);
    }
    return *this;
}

CrashTextWriter& CrashTextWriter::Char(char c) {
    return Text(std::string_view(&c, 1));
}

CrashTextWriter& CrashTextWriter::Repeat(char c, size_t count) {
    for (size_t i = 0; i < count; ++i) Char(c);
    return *this;
}

CrashTextWriter& CrashTextWriter::Padded(std::string_view text, size_t width) {
    Text(text);
    return text.size() < width ? Repeat(' ', width - text.size()) : *this;
}

CrashTextWriter& CrashTextWriter::Dec(int64_t value) {
    if (value < 0) {
        Char('-');
        // Negated as unsigned, because the magnitude of INT64_MIN, 9223372036854775808, does not
        // fit in int64_t.
        return UDec(0 - static_cast<uint64_t>(value));
    }
    return UDec(static_cast<uint64_t>(value));
}

CrashTextWriter& CrashTextWriter::UDec(uint64_t value) {
    char digits[24];
    char* end = digits + sizeof(digits);
    const char* begin = CrashFormatDigits(value, 1, end);
    return Text(std::string_view(begin, static_cast<size_t>(end - begin)));
}

CrashTextWriter& CrashTextWriter::Hex(uint64_t value, size_t digits, bool prefix) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[18];
    size_t count = 0;
    if (prefix) {
        text[count++] = '0';
        text[count++] = 'x';
    }
    if (digits == 0) digits = 1;
    if (digits > 16) digits = 16;
    // Widens the field so that no significant digit is lost: 0x12345 with `digits` 2 prints all
    // five. Stopping at 16 keeps the shift below 64 and the result within the 18 bytes of `text`.
    size_t needed = 1;
    while (needed < 16 && (value >> (4 * needed)) != 0) ++needed;
    if (needed > digits) digits = needed;
    for (size_t i = digits; i > 0; --i) text[count++] = kDigits[(value >> (4 * (i - 1))) & 0xf];
    return Text(std::string_view(text, count));
}

CrashTextWriter& CrashTextWriter::Micros(uint64_t micros) {
    UDec(micros / 1000000);
    Char('.');
    char digits[24];
    char* end = digits + sizeof(digits);
    // The remainder needs its leading zeros: 1000005 gives "1.000005", not "1.5".
    const char* begin = CrashFormatDigits(micros % 1000000, 6, end);
    return Text(std::string_view(begin, static_cast<size_t>(end - begin)));
}

CrashTextWriter& CrashTextWriter::LineBreak() {
    Char('\n');
    if (fd_ >= 0) Flush();
    return *this;
}

bool CrashTextWriter::Flush() {
    // After a failed write nothing more is sent, so the file ends there instead of continuing
    // after a gap.
    if (fd_ < 0 || failed_) return !failed_;
    size_t done = 0;
    while (done < used_) {
        // write may accept only part of the buffer; `done` lets the next round, or a retry after
        // EINTR, continue at the first unsent byte.
        const ssize_t n = write(fd_, buffer_ + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    used_ = 0;
    return !failed_;
}

void FormatFourteenDigitTime(int64_t seconds, char out[kCrashTimeTextBytes]) {
    struct tm local {};
    // A time that cannot be converted still fills all 14 digits: the zeroed record prints
    // "19000100000000".
    if (!SafeLocalTime(seconds, &local)) local = tm{};
    char* p = out;
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_year + 1900) % 10000, 4);
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_mon + 1), 2);
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_mday), 2);
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_hour), 2);
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_min), 2);
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_sec), 2);
    *p = '\0';
}

void FormatCrashDateTime(uint64_t micros, char out[kCrashDateTextBytes]) {
    struct tm local {};
    if (!SafeLocalTime(static_cast<int64_t>(micros / 1000000), &local)) local = tm{};
    char* p = out;
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_year + 1900) % 10000, 4);
    *p++ = '-';
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_mon + 1), 2);
    *p++ = '-';
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_mday), 2);
    *p++ = ' ';
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_hour), 2);
    *p++ = ':';
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_min), 2);
    *p++ = ':';
    CrashFormatPut(p, static_cast<uint64_t>(local.tm_sec), 2);
    *p++ = '.';
    CrashFormatPut(p, (micros / 1000) % 1000, 3);
    *p++ = ' ';
    const int64_t offset = local.tm_gmtoff;
    *p++ = offset < 0 ? '-' : '+';
    // The sign is already written, so hours and minutes come from the magnitude: 19800 gives
    // "+0530" and -12600 gives "-0330".
    const uint64_t magnitude = static_cast<uint64_t>(offset < 0 ? -offset : offset);
    CrashFormatPut(p, (magnitude / 3600) % 100, 2);
    CrashFormatPut(p, (magnitude / 60) % 60, 2);
    *p = '\0';
}

}  // namespace umb_crash
