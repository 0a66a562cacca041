#pragma once
// The logger of the public layer: its lines go to the central log (engine/core/log/UmbLog.h,
// framework module) under the logger's tag. Callers give SDK levels, mapped 2 verbose, 3 debug,
// 4 info, 5 warning, 6 and 7 error; any other level writes nothing. Logging never fails and is
// safe from any thread; the shared logger lives for the process.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>

namespace zanfo {

class ZanfoSDKLogger {
  public:
    // The shared logger, tagged "SDK_IOS_GLOBAL"; made on the first call.
    static const ZanfoSDKLogger& SharedLogger();

    explicit ZanfoSDKLogger(std::string tag) : tag_(std::move(tag)) {}
    const std::string& tag() const { return tag_; }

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
    // it is, never as a format.
    void logWithLevel(uint64_t level, const std::string& fileName, int32_t line,
                      const std::string& funcName, const std::string& msg) const;

    // The central log's level for an SDK level (umb_logger::kLevelNone for the unknown ones).
    static int32_t LogLevelForSDKLevel(uint64_t level);

  private:
    std::string tag_;
};

}  // namespace zanfo
