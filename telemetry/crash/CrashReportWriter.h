#pragma once
// The crash report file: WriteCrashReport writes, section by section, the header blocks, the
// exception block, the crashed thread's backtrace, every thread, the binary images, the
// application stats, the custom user info ("wk_" keys in byte order), the first end marker, the
// logger's recent error lines ("Log History:", only when the ring has lines and its lock is free)
// and the last end marker. Each line break writes what was built, so a section that is done is
// on disk before the next one starts.
//
// Fault-handler safe: the writer formats with CrashTextWriter into static memory reserved at load,
// opens, writes and closes with system calls and reads the dump context and the logger's ring
// without allocating or waiting. The caller gathers the process facts, threads and images into
// CrashReportInput (texts in memory reserved at set-up). One report at a time: a second caller
// while one writes gets false. FillStackMatch makes the stack match the same way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFormat.h"

namespace umb_crash {

inline constexpr const char* kCrashReportVersion = "104";
inline constexpr const char* kCrashKeyPrefix = "wk_";
inline constexpr const char* kCrashInfoEndFlag = "##CRASH_INFO_END_FLAG##";
inline constexpr const char* kAllInfoEndFlag = "##ALL_INFO_END_FLAG##";

struct CrashKeyValue {
    std::string_view key;
    std::string_view value;
};

// The device and process facts of the report header.
struct CrashReportFacts {
    std::string_view incidentId;
    std::string_view deviceId;
    std::string_view hardwareModel;
    std::string_view process;  // "name [pid]"
    std::string_view path;
    std::string_view identifier;
    std::string_view appVersion;
    std::string_view bundleVersion;
    std::string_view codeType;
    std::string_view osVersion;
    int32_t ppid = 0;
    uint64_t startTimeUs = 0;  // process start, microseconds since 1970
    bool appActive = false;
};

// One thread of the report: its frames already formatted, or its error text.
struct CrashReportThread {
    uint32_t index = 0;
    bool crashed = false;
    std::string_view name;
    std::string_view frames;
};

struct CrashReportInput {
    int32_t crashType = 0;
    const CrashStackMatch* match = nullptr;  // required
    CrashReportFacts facts;
    const CrashKeyValue* exception = nullptr;  // the exception pairs ("Exception Type", ...)
    size_t exceptionCount = 0;
    std::string_view exceptionTypeText;  // "crash_type_detail"
    uint32_t crashedIndex = 0;
    std::string_view extraInfo;
    std::string_view crashedFrames;  // the capture's own backtrace, own images as offsets
    const CrashReportThread* threads = nullptr;
    size_t threadCount = 0;
    std::string_view binaryImages;
    // When set, these write a thread's frames (all but the crashed thread's) and the binary images
    // straight into the report in place of the texts above, so no text of all threads is reserved.
    void (*writeThreadFrames)(CrashTextWriter& out, const CrashReportThread& thread,
                              void* context) = nullptr;
    void (*writeBinaryImages)(CrashTextWriter& out, void* context) = nullptr;
    void* writerContext = nullptr;
    uint64_t nowUs = 0;  // "Date/Time"
};

// The texts behind the exception pairs, reserved by the caller.
struct CrashExceptionTexts {
    char type[64];
    char codes[48];
    char subtype[96];
};
// ExceptionInfo's pairs ("Exception Type", "Exception Codes" and, when code or subcode is not 0,
// "Exception Subtype") without allocating: the values view `texts`. Returns the pair count.
size_t FormatExceptionPairs(int32_t exceptionType, int32_t signal, int64_t code, uint64_t subcode,
                            CrashExceptionTexts* texts, CrashKeyValue pairs[3]);

// One frame of the crashed thread as the stack match reads it, innermost first.
struct CrashMatchFrame {
    std::string_view imageName;  // the bound image's name
    std::string_view imageUuid;
    uint64_t offsetInImage = 0;
    bool outsideApp = true;  // unbound, or a system image
};

// Gives the match's texts the capacity FillStackMatch needs; run at set-up.
void ReserveStackMatch(CrashStackMatch* match);
// The stack match of a crash: appFirstIndex = the first frame inside the application;
// moduleFirstIndex, crashTag (offset, 16 hex digits) and crashMsg (image name) from the first frame
// whose image is a registered module (base forms compared); stackDeep 0. Every module frame is a
// record "index,offset,uuid"; the first kMaxFrameListRecords, joined by ";", are written to
// `stackText` and stackId is their MD5. Returns the text's length. Allocates nothing once
// ReserveStackMatch ran (a longer image name is cut to the reserved capacity).
size_t FillStackMatch(const CrashMatchFrame* frames, size_t count,
                      const CrashDumpContext::ModuleList& modules, CrashStackMatch* match,
                      char* stackText, size_t capacity);

// Truncates and writes record.filePath. False when the file cannot be opened (nothing written),
// when the thread list is empty (the file stays empty), for a missing match, or while another
// report is being written.
bool WriteCrashReport(const CrashReportInput& input, const CrashFileRecord& record);

// Key and value pairs aligned in one column: width = longest key + 2 (2 for none), each line
// "%-<width>s%s\n" of key + ":" and value; every key preceded by `prefix`.
void FormatKeyValues(CrashTextWriter& out, const CrashKeyValue* pairs, size_t count,
                     std::string_view prefix = {});
// The same over a flat list key, value, key, value, ... (an odd last key is left out).
std::string FormatKeyValues(const std::vector<std::string>& list);

}  // namespace umb_crash
