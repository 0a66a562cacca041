#pragma once
// The crash capturer's folder and its small files. Under the application-support folder:
//
//   UMBCrashRoot_<image>/          <image>: the framework's image name without "lib", ".so" and
//     .app_alive  .app_state       version numbers (libzanfo.so.0 -> zanfo)
//     logs/<report files>  records/.crash_desc_info .LastPid .LastLaunchTime  tmp/
//
// Report file names: "<appId>_<version>_<buildTime>_<uid>_<YYYYMMDDhhmmss>_0_<subVer>.crash";
// every byte of the configured parts outside [A-Za-z0-9.-] becomes "-", so no configured text
// can leave the logs folder or split the name. The crash time is the fifth "_" field, empty
// fields counted.
//
// Markers and the description are replaced whole: written under a temporary name, then renamed,
// so a reader sees the old or the new content. The description is written at crash time with
// async-signal-safe calls only (WriteCrashDescFile), into paths reserved by setupRootDir; it is
// read back once, at the next set-up (parseCrashDescInfo), and removed whatever it holds.
//
// Thread contract: setupRootDir under its own mutex, any thread; the getters after it from any
// thread; readLastRunState once per process on the set-up path; WriteCrashDescFile only on the
// thread that owns a crash (one static line buffer).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/crash/CrashDescInfo.h"

namespace umb_crash {

inline constexpr const char* kCrashRootPrefix = "UMBCrashRoot_";
inline constexpr const char* kAppAliveFile = ".app_alive";
inline constexpr const char* kAppStateFile = ".app_state";
inline constexpr const char* kCrashDescFile = ".crash_desc_info";
inline constexpr const char* kLastPidFile = ".LastPid";
inline constexpr const char* kLastLaunchTimeFile = ".LastLaunchTime";
// A description larger than this is damaged: removed unread.
inline constexpr size_t kCrashDescMaxBytes = 64 * 1024;
// The longest description line WriteCrashDescFile writes.
inline constexpr size_t kCrashDescLineBytes = 16 * 1024;

// Makes the folders once; true when they exist (also on a repeated call). Failures log the path
// and leave the folders unset, so a later call tries again.
bool setupRootDir();
// The stored folders; empty (and a log line) before setupRootDir succeeded.
std::string getRootDir();
std::string getLogsDir();
std::string getRecordsDir();
std::string getTmpDir();
// The folder joined with `name`; an empty name, or no folder yet, gives an empty path.
std::string rootPath(const std::string& name);
std::string logsPath(const std::string& name);
std::string recordsPath(const std::string& name);

// `text` with every byte outside [A-Za-z0-9.-] replaced by "-".
std::string CrashSafeNameText(std::string_view text);
// The report file name for a crash at `crash_time` (local time, from the dump context's
// configuration). The async-signal-safe form writes it zero-terminated into `out` and returns its
// length (cut to capacity - 1).
std::string makeCrashFileName(uint64_t crash_time);
size_t MakeCrashFileName(uint64_t crash_time, char* out, size_t capacity);
// logs folder + "/" + the name, the same way; 0 (and "") before set-up or when it does not fit
// with a byte to spare (a cut name would name another file).
size_t MakeCrashFilePath(uint64_t crash_time, char* out, size_t capacity);
// The crash time of a report name: the fifth "_" field (empty fields counted) when it is 14
// digits of a valid local date and time; 0 otherwise.
uint64_t CrashTimeFromFileName(std::string_view name);

// Writes records/.crash_desc_info from `info` (temporary file, then rename). Async-signal-safe:
// open, write, fsync, close and rename on paths reserved at set-up. False before set-up, when the
// line exceeds kCrashDescLineBytes or a call fails.
bool WriteCrashDescFile(const CrashDescInfo& info);
// The crash-time entry point outside a fault handler: an empty module writes nothing and gives an
// empty description; otherwise MakeCrashDescInfo, written with WriteCrashDescFile. Allocates and
// logs.
CrashDescInfo saveCrashDescInfo(const CrashFileRecord& record, int32_t crash_type,
                                const std::string& crash_module, const CrashStackMatch* match,
                                uint32_t capture_result);
// Reads, removes and checks the previous run's description; the crash core calls it in its
// set-up. A valid one with a crash time above 0 asks the logger to upload every module's log from
// (launch time, else crash time - 86400) - 1800 to the crash time. Damage gives an empty
// description and one log line.
CrashDescInfo parseCrashDescInfo();

// Once per process: reads the previous run's markers and creates this run's .app_alive, which a
// normal exit removes (atexit).
void readLastRunState();
bool getLastExitNormal();
int32_t getLastAppStatus();  // 1 foreground, 2 background, 0 unknown
// active 1 -> state 1, active 0 -> state 2: into the dump context and .app_state.
void setAppState(int32_t active);
// The dump context's launch records writer (setupCrashInfo's LaunchRecordsWriter).
void writeLaunchRecords(int32_t pid, int64_t launch_time);

// Forgets the folders so that a test can set them up under another data root.
void ResetCrashFoldersForTesting();

}  // namespace umb_crash
