#pragma once
// The central log function. A line is written when its module is enabled and admits its level
// (see LogSwitches.h: nothing is written before the logger is first configured). The message is
// formatted into 2048 bytes (cut to 2047 characters), given the header
//   [uptime s:ms][pid:tid][level](file:line):[tag]message
// (uptime and pid:tid as the module's switches say; the file part without folders, only when a
// file is given; the tag part only when the tag is not empty) and handed to the module's console
// sink, its file sink and the ring of recent errors. The first line of a module starts its
// business session (see LogManager.h). Sensitive lines (level 0) go to the console only, never to
// the persistent files or the ring, which leave the device. Safe from any thread. Calls with a
// null format, an unknown level or an unknown module write nothing.

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/log/LogTypes.h"

void UmbLog(int32_t level, uint32_t module, const char* file, uint32_t line, const char* tag,
            const char* format, ...) __attribute__((format(printf, 6, 7)));
void UmbLogV(int32_t level, uint32_t module, const char* file, uint32_t line, const char* tag,
             const char* format, va_list args) __attribute__((format(printf, 6, 0)));

// The call-site forms over UmbLog. Levels and modules are the named constants of LogTypes.h.
// UMB_LOG(level, module, tag, format, ...) fills in this source file and line.
#define UMB_LOG(level, module, tag, ...) \
    ::UmbLog((level), (module), __FILE__, __LINE__, (tag), __VA_ARGS__)
// UMB_LOG_AS(level, module, unit, tag, format, ...): a unit name of the caller's choosing in place
// of the source path (for units whose lines carry a fixed file name), with this line.
#define UMB_LOG_AS(level, module, unit, tag, ...) \
    ::UmbLog((level), (module), (unit), __LINE__, (tag), __VA_ARGS__)
// The framework's own lines (module 3), one form per level, with this source file and line.
#define UMB_LOGD(tag, ...) \
    UMB_LOG(::umb_logger::kLevelDebug, ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define UMB_LOGI(tag, ...) \
    UMB_LOG(::umb_logger::kLevelInfo, ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define UMB_LOGW(tag, ...) \
    UMB_LOG(::umb_logger::kLevelWarning, ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define UMB_LOGE(tag, ...) \
    UMB_LOG(::umb_logger::kLevelError, ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)

namespace umb_logger {

// UmbLog for a message that is already text: the pieces one after another, never read as a
// format, cut and ended at the first zero byte as a formatted message is. File and tag are taken
// with their lengths; a file without data (std::string_view()) is a null file in UmbLog.
void LogText(int32_t level, uint32_t module, std::string_view file, uint32_t line,
             std::string_view tag, std::initializer_list<std::string_view> message);

// The body of a line without the message text, exactly as UmbLog builds it; for sinks and tests.
std::string BuildHeader(int32_t level, uint32_t module, const char* file, uint32_t line,
                        const char* tag);
// The file name shown for a source path: the part after its last "/" or "\".
const char* BaseFileName(const char* path);

}  // namespace umb_logger
