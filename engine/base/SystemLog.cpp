/*
 * Builds one log line from signature, line number and formatted message; a message over 2047 bytes
 * is cut, the signature is not, and a null signature counts as empty.
 */
#include "engine/base/SystemLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/SystemLog.h"

namespace avbase::detail {

void SystemLog(const char* signature, int line, const char* format, ...) {
    char body[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof(body), format, args);
    va_end(args);
    std::string text = signature ? signature : "";
    text += " [Line " + std::to_string(line) + "] ";
    text += body;
    platform::SystemLogLine(platform::SystemLogLevel::kWarning, nullptr, nullptr, 0, text);
}

}  // namespace avbase::detail
