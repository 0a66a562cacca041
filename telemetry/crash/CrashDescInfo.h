#pragma once
// What one crash leaves for the crash core and the next launch: the report file's handle
// (CrashFileRecord), what the crash handling found on the crashed stack (CrashStackMatch) and the
// crash description (CrashDescInfo) with its one-line form "field|field|...|".
//
// The line form has had four layouts: 14 fields, 13 (no launch time), 7 (up to the crash id) and
// 6 (up to the capture result; the crash id is then the MD5 of the log path). ParseCrashDescContent
// accepts those and answers every other text with a status and the message to log; it never
// throws. FormatCrashDescLine writes into a caller's buffer without allocating, so a fault handler
// may call it.
//
// Values only; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace umb_crash {

struct CrashStackMatch {
    int32_t appFirstIndex = -1;     // first frame of the application; -1 none
    int32_t moduleFirstIndex = -1;  // first frame in a wanted module; -1 none
    int32_t stackDeep = 0;
    std::string crashTag;  // offset of that module frame in its image, 16 hex digits
    std::string crashMsg;  // image name of that frame
    std::string stackId;   // MD5 hex of the frame list text

    bool IsExactMatch() const { return appFirstIndex == moduleFirstIndex; }
};

// One crash report file in the logs folder. A name that is no plain file name (empty, ".", "..",
// holding "/" or NUL) gets no path and no id.
struct CrashFileRecord {
    std::string fileName;
    uint64_t crashTime = 0;  // seconds since 1970
    std::string filePath;    // logs folder + "/" + fileName
    std::string crashId;     // MD5 hex of filePath

    CrashFileRecord() = default;
    CrashFileRecord(std::string name, uint64_t crash_time);
    // Crash time read from the name (CrashTimeFromFileName).
    static CrashFileRecord FromName(const std::string& name);
    // Named by makeCrashFileName for this crash time.
    static CrashFileRecord ForNewCrash(uint64_t crash_time);
};

struct CrashDescInfo {
    std::string crashModule;
    std::string crashTime;  // decimal seconds
    int32_t crashType = -1;
    std::string logName;
    std::string logPath;
    int32_t captureResult = -1;  // 0 report written, 1 not
    std::string crashId;
    int32_t appFirstIndex = -1;
    int32_t moduleFirstIndex = -1;
    int32_t stackDeep = 0;
    std::string crashTag;
    std::string crashMsg;
    std::string stackId;
    std::string launchTime;  // decimal seconds

    bool IsValid() const { return !logName.empty() && !crashId.empty(); }
    bool operator==(const CrashDescInfo&) const = default;
};

inline constexpr size_t kCrashDescFieldCount = 14;
inline constexpr int32_t kCrashTypeMax = 5;

// The description as the crash core fills it (launchTime: the process's launch time in seconds).
CrashDescInfo MakeCrashDescInfo(const CrashFileRecord& record, int32_t crash_type,
                                const std::string& crash_module, const CrashStackMatch* match,
                                uint32_t capture_result);

// The 14-field line, each field followed by "|", into `out` (no terminating zero). Returns the
// length, or 0 when it does not fit in `capacity`. Allocates nothing, takes no lock.
size_t FormatCrashDescLine(const CrashDescInfo& info, char* out, size_t capacity);
std::string FormatCrashDescLine(const CrashDescInfo& info);

enum class CrashDescStatus {
    kOk,
    kEmptyField,
    kTooManyFields,
    kBadCrashTime,
    kBadCrashType,
    kCrashTypeOverRange,
    kBadCaptureResult,
    kBadAppFirstIndex,
    kBadModuleFirstIndex,
    kBadStackDeep,
    kLayoutMismatch,
    kBadBytes,  // a NUL byte in the text
};

struct CrashDescParse {
    CrashDescStatus status = CrashDescStatus::kOk;
    CrashDescInfo info;   // empty unless kOk
    std::string message;  // the line to log when not kOk
};

// Reads a description line; text after the last "|" is ignored.
CrashDescParse ParseCrashDescContent(std::string_view content);

}  // namespace umb_crash
