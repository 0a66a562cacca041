#include "engine/base/SystemLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace avbase::detail {

void SystemLog(const char* signature, int line, const char* format, ...) {
    char body[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof(body), format, args);
    va_end(args);
    std::string text = "\n";
    text += signature ? signature : "";
    text += " [Line " + std::to_string(line) + "] ";
    text += body;
    text += "\n";
    // One write so that lines of concurrent threads do not interleave.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace avbase::detail
