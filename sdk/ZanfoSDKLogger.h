#pragma once
// The logger of the public layer: its lines go through the native log adapter (PrintText, the
// pieced form of nerbo_TesqoLogPrint, sdk/native/NerboLogAdapter.h) to the product's log module
// under the logger's tag. Callers give SDK levels, mapped 2 verbose, 3 debug, 4 info, 5 warning,
// 6 and 7 error; any other level writes nothing. The mask is kept, not used for filtering. Logging
// never fails and is safe from any thread; the shared logger lives for the process.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>

namespace zanfo {

class ZanfoSDKLogger {
  public:
    static constexpr uint32_t kAllMask = 0xFFFFFFFFu;

    // The shared logger, tagged "SDK_LINUX_GLOBAL" with every mask bit; made on the first call.
    static const ZanfoSDKLogger& SharedLogger();

    explicit ZanfoSDKLogger(std::string tag, uint32_t mask = kAllMask)
        : tag_(std::move(tag)), mask_(mask) {}
    const std::string& tag() const { return tag_; }
    uint32_t mask() const { return mask_; }

    // The process-wide log id (initially 0).
    static int64_t LogId();
    static void setLogId(int64_t logId);

    // The last component of a source path ("/a/b.cpp" and "/a/b.cpp/" give "b.cpp", "/" gives
    // "/"); backslashes separate as in the log's file names. Null gives "".
    static std::string FileName(const char* path);

    // The message of a log call: `format` unchanged when `count` is 0 (so a "%" in a plain message
    // is written literally), else `format` filled from `args` as by vsnprintf, without a length
    // limit. `args` is read only when `count` is not 0. A null format gives "".
    static std::string FormatLogMsgWithArgsCount(uint64_t count, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));

    // Writes one line: the SDK level mapped (none: nothing), the file name and line in the header
    // (a negative line shows as 0), the logger's tag, and the text " [<funcName>] <msg>" taken as
    // it is, never as a format (ending at a zero byte, as a C text).
    void logWithLevel(uint64_t level, const std::string& fileName, int32_t line,
                      const std::string& funcName, const std::string& msg) const;
    // The same for names given as C texts (no string made for them); null is "".
    void logWithLevel(uint64_t level, const char* fileName, int32_t line, const char* funcName,
                      const std::string& msg) const;

    // One line from the shared logger named by a source path's file name: the message is
    // `format` filled as by printf. For the public layers' log macros.
    static void LogFormat(uint64_t level, const char* file, int32_t line, const char* function,
                          const char* format, ...) __attribute__((format(printf, 5, 6)));

    // The central log's level for an SDK level (umb_logger::kLevelNone for the unknown ones).
    static int32_t LogLevelForSDKLevel(uint64_t level);

  private:
    std::string tag_;
    uint32_t mask_;
};

}  // namespace zanfo
