#pragma once
// The system log of this platform (standard error) and the one door through which the layers
// below the engine's logger write their lines.
//
// WriteSystemLog writes raw text to standard error in as few write calls as the kernel allows
// (one for lines below the pipe buffer size), so that lines of concurrent threads stay whole; the
// logger's console writes through it. Failures are ignored (there is nowhere left to report them).
//
// SystemLogLine is a leveled line of those layers. The logger installs a forwarder once, when it
// is first configured, and every line then goes to it (text without a final line feed). Before
// that, and for a line logged by the forwarder itself on the same thread, warnings and errors are
// written to standard error as "<text>\n" and lower levels are dropped. Nothing goes to standard
// output. Safe from any thread; the forwarder must be too.

#include <string_view>

namespace platform {

// The logger's level numbers.
enum class SystemLogLevel : int { kInfo = 3, kWarning = 4, kError = 5 };

using SystemLogForwarder = void (*)(SystemLogLevel level, const char* tag, const char* file,
                                    int line, std::string_view text);

void WriteSystemLog(std::string_view text);

// Null goes back to standard error.
void SetSystemLogForwarder(SystemLogForwarder forwarder);
// `tag` and `file` may be null; one final line feed of `text` is dropped.
void SystemLogLine(SystemLogLevel level, const char* tag, const char* file, int line,
                   std::string_view text);
// The same, printf-formatted into 2048 bytes (longer text is cut).
void SystemLogPrintf(SystemLogLevel level, const char* tag, const char* file, int line,
                     const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace platform

// PLATFORM_LOG(kWarning, "tag", format, ...): a line with this source file and line.
#define PLATFORM_LOG(level, tag, ...)                                                         \
    ::platform::SystemLogPrintf(::platform::SystemLogLevel::level, (tag), __FILE__, __LINE__, \
                                __VA_ARGS__)
