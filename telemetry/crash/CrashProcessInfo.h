#pragma once
// Process and device facts of a crash report header, and the crash capturer's device id.
//
// PrepareProcessFacts runs at set-up (it allocates and reads files) and fills a fixed record that
// fault handlers read without lock or allocation: GetProcessFacts, FormatReportTime,
// SecondsSinceLaunchMs, IsApplicationActive are fault-handler safe once it ran. The string
// operations below allocate.
//
// Device id: the value under "TESQO_CRASH_DEVICEID" in the settings file
// DocumentsDir()/crash_settings ("KEY=VALUE" lines); a missing or empty value is replaced by a new
// upper-case UUID text that is written back. "no device id" when none could be had.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace umb_crash {

struct ProcessInfo {
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string name;        // command name as UTF-8, empty when it does not decode
    uint64_t startTime = 0;  // microseconds since 1970
};
// Filled once (from /proc/self/stat and the boot time); a failing read keeps the pid only.
const ProcessInfo& GetProcessInfo();
// The command name walk: a leading byte-order mark kept, at most 16 bytes, stopping at a zero byte
// or an invalid or cut sequence. "" (with a log line) when nothing decodes.
std::string DecodeCommandName(std::string_view bytes);

inline constexpr const char* kCrashDeviceIdKey = "TESQO_CRASH_DEVICEID";
inline constexpr const char* kNoDeviceId = "no device id";
// Reads or creates the id in `settingsPath`; the process-wide id becomes it.
std::string LoadCrashDeviceId(const std::string& settingsPath);
void InitCrashDeviceId();               // LoadCrashDeviceId of the data root's settings file
const std::string& GetCrashDeviceId();  // kNoDeviceId until loaded

// The header facts known before a crash, each zero-terminated.
struct ProcessFacts {
    char deviceId[64];
    char hardwareModel[65];  // uname machine
    char process[96];        // "name [pid]"
    char parentProcess[32];  // "? [ppid]"
    char path[512];          // /proc/self/exe
    char identifier[128];    // AppInfo CFBundleIdentifier
    char appVersion[64];     // CFBundleShortVersionString, else CFBundleVersion
    char bundleVersion[64];  // CFBundleVersion
    char codeType[16];       // "X86-64", "ARM-64", "X86", "ARM", "unSupport"
    char osVersion[256];     // "Linux <release> (<version>)"
    uint64_t startTimeUs;
};
void PrepareProcessFacts();
const ProcessFacts& GetProcessFacts();  // zeroed until PrepareProcessFacts

// "%F %X.mmm %z" of `ms` in local time (SafeLocalTime), e.g. "2026-12-17 03:45:35.123 +0100".
size_t FormatReportTime(uint64_t ms, char* out, size_t capacity);
std::string ReportTimeText(uint64_t ms);
double SecondsSinceLaunch(uint64_t nowMs);  // from the process start time
bool IsApplicationActive();                 // the context's application state is foreground
std::string CodeTypeName(std::string_view machine);  // from a uname machine text
std::string OsVersionText();                         // "Linux <release> (<version>)"

}  // namespace umb_crash
