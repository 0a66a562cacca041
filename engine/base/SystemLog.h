#pragma once
// The system log of the base services: one line per call on stderr, in the form
// "\n<signature> [Line <line>] <message>". Base services write here (not through the engine's
// logger, which is built on top of them). Safe from any thread; a line is written with one call.

namespace avbase::detail {

void SystemLog(const char* signature, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace avbase::detail

// Logs with the calling function's full signature and the current line.
#define AVBASE_SYSLOG(...) ::avbase::detail::SystemLog(__PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)
