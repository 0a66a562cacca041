/*
 * Carries crash log messages to a replaceable sink and supplies the time, stack dump and text
 * helpers used around it. State shared between threads is a disabled flag and a zone offset, both
 * atomics, and the sink, which a mutex guards. Set-up stores the offset once; SafeLocalTime then
 * does calendar arithmetic on it instead of calling the C library. The stack dump finds the
 * mapping around sp, then copies and prints it row by row from stack buffers.
 */
#include "telemetry/crash/CrashLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/base/Digests.h"
#include "engine/base/FileUtils.h"
#include "engine/base/UniqueFd.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "platform/WriteAll.h"

namespace umb_crash {
namespace {

// Read on the fault path: plain atomics, constant-initialised, no guard of a function-local static.
constinit std::atomic<bool> gCrashLogDisabled{false};
// Kept here so that a fault handler can convert times without localtime_r, which may take locks.
constinit std::atomic<int64_t> gCrashLogTimeZoneOffset{0};
// Set by a dynamic initialiser, so static initialisers that run before it would read 0.
const uint64_t gCrashLogLaunchTimeMs = NowMs();

// Keeps the sink beside the mutex that guards it; both CrashLogPrint and SetCrashLogSink go
// through this pair.
struct CrashLogSinkHolder {
    platform::Mutex mutex;
    CrashLogSink sink GUARDED_BY(mutex);
};

// Built on first use, so logging works during static initialisation, and never destroyed, so it
// also works while the process exits.
CrashLogSinkHolder& CrashLogSinks() {
    static platform::NoDestructor<CrashLogSinkHolder> holder;
    return *holder;
}

constexpr int64_t kCrashLogSecondsPerDay = 86400;

bool CrashLogIsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Writes `value` as 16 lower-case hex digits.
char* CrashLogHex16(char* out, uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        out[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    return out + 16;
}

// Copies no terminating zero: the caller tracks the end of the row by pointer and writes it by
// length.
char* CrashLogAppend(char* out, const char* text) {
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

// Parses "start-end perms ..." of a /proc/self/maps line; false when malformed.
bool CrashLogParseMapsLine(const char* line, size_t length, uint64_t* start, uint64_t* end,
                           bool* readable) {
    // `i` is shared with the lambda, so each call resumes after the previous stop character. For
    // "7f00-8f00 r--p" the first call stops at "-", the second at the blank, and `i` is then on
    // the "r".
    size_t i = 0;
    auto hex = [&](uint64_t* value, char stop) {
        uint64_t v = 0;
        size_t digits = 0;
        for (; i < length && line[i] != stop; ++i, ++digits) {
            const char c = line[i];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            // More than 16 digits would shift the high bits out of the 64-bit value.
            if (d < 0 || digits >= 16) return false;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        if (i >= length || digits == 0) return false;
        ++i;  // the stop character
        *value = v;
        return true;
    };
    if (!hex(start, '-') || !hex(end, ' ') || i >= length) return false;
    *readable = line[i] == 'r';
    return true;
}

// The mapping that holds `address`, read from /proc/self/maps with open/read only (the fault path
// may not allocate). Only the first bytes of a line matter; longer lines are cut.
bool CrashLogFindMapping(uint64_t address, uint64_t* start, uint64_t* end, bool* readable) {
    avbase::util::UniqueFd fd(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // Two 16-digit addresses, their separators and the first permission letter take 35 bytes, so
    // cutting a line at 96 loses nothing the parser reads.
    char line[96];
    size_t length = 0;
    char buffer[512];
    auto holds = [&]() {
        return CrashLogParseMapsLine(line, length, start, end, readable) && *start <= address &&
               address < *end;
    };
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A line may span two reads, so `line` and `length` persist across buffers and are
        // examined only at a newline.
        for (ssize_t k = 0; k < n; ++k) {
            if (buffer[k] == '\n') {
                if (holds()) return true;
                length = 0;
            } else if (length < sizeof(line)) {
                line[length++] = buffer[k];
            }
        }
    }
    // Covers a last line that has no newline.
    return length > 0 && holds();
}

// Copies 16 bytes of this process's memory without touching it directly: an unreadable address
// fails the call instead of faulting.
bool CrashLogReadRow(uint64_t address, uint64_t words[2]) {
    iovec local{words, 16};
    iovec remote{reinterpret_cast<void*>(address), 16};
    // A partial copy counts as failure, so a row is printed whole or not at all.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == 16;
}

}  // namespace

// The flag is tested once, on entry: a message already past this test still reaches the sink after
// the log is disabled.
void CrashLogPrint(int32_t level, const char* location, const char* format, ...) {
    if (gCrashLogDisabled.load(std::memory_order_acquire)) return;
    CrashLogSink sink;
    {
        CrashLogSinkHolder& holder = CrashLogSinks();
        platform::MutexLock lock(holder.mutex);
        // The sink is copied and then called without the lock, so it may itself log or replace the
        // sink without deadlocking. A replaced sink can therefore still receive a message that was
        // under way.
        sink = holder.sink;
    }
    if (!sink) return;
    char message[kCrashLogBufferBytes];
    message[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        if (std::vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
        va_end(args);
    }
    sink(level, location == nullptr ? "" : location, message);
}

void SetCrashLogSink(CrashLogSink sink) {
    CrashLogSinkHolder& holder = CrashLogSinks();
    platform::MutexLock lock(holder.mutex);
    holder.sink = std::move(sink);
}

void SetCrashLogDisabled(bool disabled) {
    gCrashLogDisabled.store(disabled, std::memory_order_release);
}

bool IsCrashLogDisabled() {
    return gCrashLogDisabled.load(std::memory_order_acquire);
}

uint64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t GetLaunchTimeMs() {
    return gCrashLogLaunchTimeMs;
}

// The offset is the one in force now and is applied to every later conversion, so a
// daylight-saving change during the run does not shift the times. If localtime_r fails, the
// earlier value stays.
void InitTimeZoneOffset() {
    ::tzset();
    const time_t now = ::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) == nullptr) return;
    gCrashLogTimeZoneOffset.store(local.tm_gmtoff, std::memory_order_release);
}

int64_t GetTimeZoneOffset() {
    return gCrashLogTimeZoneOffset.load(std::memory_order_acquire);
}

bool SafeLocalTime(int64_t seconds, struct tm* record) {
    return SafeLocalTimeAt(seconds, GetTimeZoneOffset(), record);
}

bool SafeLocalTimeAt(int64_t seconds, int64_t offsetSeconds, struct tm* record) {
    if (record == nullptr) return false;
    int64_t t = 0;
    if (__builtin_add_overflow(seconds, offsetSeconds, &t)) return false;
    // Floored division, so that the time of day stays in [0, 86400) before 1970.
    int64_t days = t / kCrashLogSecondsPerDay;
    int64_t rest = t % kCrashLogSecondsPerDay;
    if (rest < 0) {
        rest += kCrashLogSecondsPerDay;
        --days;
    }
    // Civil date from days since 1970-01-01 in 400-year eras of 146097 days, counted from
    // 0000-03-01 so that the leap day ends the year.
    const int64_t z = days + 719468;
    // Division truncates toward zero, so negative values are shifted first to round down: z = -1
    // gives era -1, not 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // The correction terms take out leap days before dividing by 365. Day 1460 is the 29 February
    // that ends the fourth year: 1459 / 365 gives year 3, where 1460 / 365 would give 4.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfMarchYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March hold 153 days, which this formula spreads as 31, 30, 31, 30, 31. For
    // 1970-01-01, z is 719468, dayOfEra 135080, yearOfEra 369 and dayOfMarchYear 306, which gives
    // marchMonth 10 and day 1.
    const int64_t marchMonth = (5 * dayOfMarchYear + 2) / 153;
    const int64_t day = dayOfMarchYear - (153 * marchMonth + 2) / 5 + 1;
    const int64_t month = marchMonth < 10 ? marchMonth + 2 : marchMonth - 10;  // 0..11
    // January and February belong to the March year that began before them, hence the added 1: 369
    // + 1600 + 1 = 1970.
    const int64_t year = yearOfEra + era * 400 + (month < 2 ? 1 : 0);
    // Checked before the first field is stored, so a failure leaves the caller's record as it was.
    if (year - 1900 < INT_MIN || year - 1900 > INT_MAX) return false;

    static constexpr int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                                 181, 212, 243, 273, 304, 334};
    // The leap day counts toward the day of the year only from March on.
    const int64_t leapDay = month >= 2 && CrashLogIsLeapYear(year) ? 1 : 0;
    int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
    if (weekday < 0) weekday += 7;

    record->tm_sec = static_cast<int>(rest % 60);
    record->tm_min = static_cast<int>(rest % 3600 / 60);
    record->tm_hour = static_cast<int>(rest / 3600);
    record->tm_mday = static_cast<int>(day);
    record->tm_mon = static_cast<int>(month);
    record->tm_year = static_cast<int>(year - 1900);
    record->tm_wday = static_cast<int>(weekday);
    record->tm_yday = static_cast<int>(kDaysBeforeMonth[month] + leapDay + day - 1);
    record->tm_isdst = 0;
    record->tm_gmtoff = offsetSeconds;
    return true;
}

bool DumpStackMemory(int fd, uint64_t sp, uint64_t fp) {
    sp &= ~uint64_t{15};
    fp &= ~uint64_t{15};
    // The rounded sp is a multiple of 16, so 144 is the smallest accepted value and `first` can
    // neither wrap nor be 0.
    if (sp < 129) return false;
    static constexpr char kHeader[] = "stack: \n";
    platform::WriteAll(fd, kHeader, sizeof(kHeader) - 1);

    const uint64_t first = sp - 128;
    // Near the top of the address space sp + 4096 would wrap, so the last aligned row is used
    // instead.
    const uint64_t last = sp > UINT64_MAX - 4096 ? UINT64_MAX - 15 : sp + 4096 - 16;
    uint64_t mapStart = 0;
    uint64_t mapEnd = 0;
    bool readable = false;
    if (CrashLogFindMapping(sp, &mapStart, &mapEnd, &readable) && readable) {
        for (uint64_t row = first;; row += 16) {
            uint64_t words[2];
            // The test subtracts from mapEnd rather than adding to `row`, which could wrap for the
            // highest row.
            if (row >= mapStart && row <= mapEnd - 16 && CrashLogReadRow(row, words)) {
                // The longest row, with the "#sp, fp" mark and newline, takes 67 bytes.
                char text[96];
                char* out = CrashLogAppend(text, "    ");
                out = CrashLogHex16(out, row);
                out = CrashLogAppend(out, ":  ");
                out = CrashLogHex16(out, words[0]);
                *out++ = ' ';
                out = CrashLogHex16(out, words[1]);
                if (row == sp) {
                    out = CrashLogAppend(out, fp == sp ? "   #sp, fp" : "   #sp");
                } else if (row == fp) {
                    out = CrashLogAppend(out, "   #fp");
                }
                *out++ = '\n';
                platform::WriteAll(fd, text, static_cast<size_t>(out - text));
            }
            // Compared for equality before the increment: with `last` at the top row, `row <=
            // last` would hold forever after wrapping.
            if (row == last) break;
        }
    }
    platform::WriteAll(fd, "\n", 1);
    return true;
}

// Two records give, for example, "0,4096,A;1,512,B". The offset and uuid are copied unescaped, so
// a "," or ";" inside them would blur the fields.
std::string MakeFrameListText(const std::vector<ModuleStackRecord>& records) {
    std::string text;
    const size_t count = std::min(records.size(), kMaxFrameListRecords);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ';';
        text += std::to_string(records[i].frameIndex);
        text += ',';
        text += records[i].offset;
        text += ',';
        text += records[i].imageUuid;
    }
    return text;
}

std::string Md5Text(std::string_view text) {
    return avbase::util::Md5Hex(text.data(), text.size());
}

// A null pointer gives an empty string whatever `length` says; otherwise each byte gives two
// digits, high half first.
std::string HexText(const void* bytes, size_t length, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::string out;
    if (in == nullptr) return out;
    out.resize(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0xF];
    }
    return out;
}

std::string BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Emptiness is judged before trimming: "a,, ,b" split at "," with `trim` gives "a", "" and "b".
// The text after the last delimiter is a piece too, and setting `begin` past the end stops the
// loop.
std::vector<std::string> SplitText(std::string_view text, std::string_view delimiters, bool trim) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string_view::npos) end = text.size();
        if (end > begin) {
            const std::string_view piece = text.substr(begin, end - begin);
            pieces.push_back(trim ? TrimSpaces(piece) : std::string(piece));
        }
        begin = end + 1;
    }
    return pieces;
}

std::string TrimSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// Folds only A-Z by hand, so the result does not depend on the process locale.
bool StartsWith(std::string_view text, std::string_view prefix, bool ignoreCase) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (ignoreCase) {
            if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        }
        if (a != b) return false;
    }
    return true;
}

// Only one "-" is removed, so "-12" passes and "--12" does not. The length is not limited: a
// passing text may still be too large for an integer type.
bool IsNumberText(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The second IsDirectory call decides the result, so a folder that another thread or process makes
// in the meantime counts as success.
bool EnsureDirectory(const std::string& path) {
    if (path.empty()) return false;
    if (avbase::util::IsDirectory(path)) return true;
    avbase::util::MakeDirs(path);
    return avbase::util::IsDirectory(path);
}

}  // namespace umb_crash
