#pragma once
// The system log of the base services, which sit below the engine's logger: one warning line per
// call, "<signature> [Line <line>] <message>", through the platform's system log door (the
// logger once it is configured; standard error before). Safe from any thread.

namespace avbase::detail {

void SystemLog(const char* signature, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace avbase::detail

// Logs with the calling function's full signature and the current line.
#define AVBASE_SYSLOG(...) ::avbase::detail::SystemLog(__PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)
