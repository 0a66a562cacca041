#pragma once
// The crash capturer's log function and the small helpers its parts share.
//
// Crash log: CrashLogPrint formats into a 2048-byte buffer (longer messages are cut to 2047 bytes)
// and hands level, location ("File.cpp:line") and message to the installed sink on the calling
// thread. Messages before a sink is installed reach nothing. Once the log is disabled (a claimed
// crash, BeginCrashHandling) it returns at once, before any lock or allocation.
//
// Fault-handler safe (no lock, no allocation, only async-signal-safe calls): NowMs,
// GetLaunchTimeMs, SafeLocalTime, SafeLocalTimeAt, DumpStackMemory, CrashLogPrint once disabled.
// The rest may allocate. Every function may be called from any thread; InitTimeZoneOffset runs once
// at set-up, before fault handlers are installed.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace umb_crash {

// Levels of the crash log: the higher, the more serious.
enum CrashLogLevel : int32_t {
    kCrashLogDetail = 1,  // compression details, ignored query failures
    kCrashLogInfo = 2,    // the ordinary course
    kCrashLogNotice = 3,  // substitutions, repeated set-ups
    kCrashLogError = 4,   // failed operations
    kCrashLogFatal = 5,   // missing set-up, folder errors
};

// Receives every line: level, location "File.cpp:line" and the message (both zero-terminated,
// valid for the call only).
using CrashLogSink = std::function<void(int32_t level, const char* location, const char* message)>;

inline constexpr size_t kCrashLogBufferBytes = 2048;

void CrashLogPrint(int32_t level, const char* location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void SetCrashLogSink(CrashLogSink sink);  // an empty callable removes the sink
void SetCrashLogDisabled(bool disabled);
bool IsCrashLogDisabled();

// The text after the last "/" of a source path, at compile time.
constexpr const char* CrashLogFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

#define UMB_CRASH_STRINGIFY_(x) #x
#define UMB_CRASH_STRINGIFY(x) UMB_CRASH_STRINGIFY_(x)
// CRASH_LOG(level, format, ...): CrashLogPrint with this source file's name and line.
#define CRASH_LOG(level, ...)                                                             \
    ::umb_crash::CrashLogPrint(                                                           \
        level, ::umb_crash::CrashLogFileName(__FILE__ ":" UMB_CRASH_STRINGIFY(__LINE__)), \
        __VA_ARGS__)

// Wall-clock milliseconds since 1970.
uint64_t NowMs();
// NowMs when this library was loaded (static initialisation); never changes.
uint64_t GetLaunchTimeMs();

// Stores the local zone's current offset from UTC (seconds east, daylight saving included).
void InitTimeZoneOffset();
int64_t GetTimeZoneOffset();  // 0 until InitTimeZoneOffset ran
// Fills `record` with the calendar time of `seconds` + the stored offset, tm_gmtoff = the offset,
// tm_isdst = 0, tm_zone untouched. Signed, floored arithmetic: times before 1970 and negative
// offsets work. False (record untouched) for a null record or a year outside int.
bool SafeLocalTime(int64_t seconds, struct tm* record);
// The same with an explicit offset in seconds east of UTC.
bool SafeLocalTimeAt(int64_t seconds, int64_t offsetSeconds, struct tm* record);

// Writes the stack section of a crash report to `fd`: "stack: ", then one row per 16 bytes from
// sp - 128 up to the row that ends at sp + 4096 ("    %016llx:  %016llx %016llx", "   #sp" on the
// row of sp, ", fp" too when fp equals sp, else "   #fp" on the row of fp), then an empty line. sp
// and fp are rounded down to 16. Rows are clipped to the readable mapping that holds sp (read
// from /proc/self/maps) and each is read with process_vm_readv, so unmapped memory leaves a row
// out instead of faulting. False, writing nothing, when the rounded sp is below 129.
bool DumpStackMemory(int fd, uint64_t sp, uint64_t fp);

// One frame of the crashed thread in a registered module, as the report writer records it.
struct ModuleStackRecord {
    uint32_t frameIndex = 0;
    std::string imageUuid;
    std::string offset;  // offset of the frame in its image, decimal
};
inline constexpr size_t kMaxFrameListRecords = 30;
// "index,offset,uuid" of the first 30 records joined by ";"; empty for no records.
std::string MakeFrameListText(const std::vector<ModuleStackRecord>& records);

std::string Md5Text(std::string_view text);  // 32 lower-case hex digits
std::string HexText(const void* bytes, size_t length, bool upperCase);
std::string BaseName(std::string_view path);  // after the last "/"; empty for a trailing "/"
// Pieces between any of the delimiter characters, empty ones dropped; with `trim` each piece loses
// its leading and trailing spaces (a piece of spaces stays, empty).
std::vector<std::string> SplitText(std::string_view text, std::string_view delimiters, bool trim);
std::string TrimSpaces(std::string_view text);  // the space character only
// True for an empty prefix; byte-wise, ASCII case folded when `ignoreCase`.
bool StartsWith(std::string_view text, std::string_view prefix, bool ignoreCase);
// True when the text, after an optional leading "-", is only digits 0-9 (so "" and "-" too).
bool IsNumberText(std::string_view text);
// True for a regular file itself: symbolic links are not followed; folders, FIFOs, sockets and
// devices answer false.
bool IsRegularFile(const std::string& path);
// False for an empty path; true for an existing folder; else makes it with its parents and answers
// whether it is a folder now.
bool EnsureDirectory(const std::string& path);

}  // namespace umb_crash
