#pragma once
// Error lines of the task executors, through the platform's system log door: the logger once it
// is configured, standard error before. The logger's own files are written on these executors,
// so a line the logger provokes while it forwards goes to standard error instead (see
// platform/SystemLog.h). Safe from any thread.

namespace avbase::async_task::detail {

void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace avbase::async_task::detail
