/*
 * Expands a printf-style message and hands it to the SDK's shared logger with its level and source
 * position.
 */
#include "api/record/ZanfoRecordLog.h"

#include <cstdarg>
#include <string>

#include "sdk/ZanfoSDKLogger.h"

namespace zanfo::record_detail {

void RecordLog(uint64_t level, const char* file, int32_t line, const char* function,
               const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Must stay between va_start and va_end, because args is valid only there.
    const std::string message = ZanfoSDKLogger::FormatLogMsgWithArgsCount(1, format, args);
    va_end(args);
    ZanfoSDKLogger::SharedLogger().logWithLevel(level, ZanfoSDKLogger::FileName(file).c_str(), line,
                                                function, message);
}

}  // namespace zanfo::record_detail
