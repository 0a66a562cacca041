#pragma once
// Error lines of the task executors on the system log (standard error on this platform). Each
// line goes out in one write so that lines of different threads stay whole. Never logs through
// UmbLog: the logger runs on these executors. Safe from any thread.

namespace avbase::async_task::detail {

void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace avbase::async_task::detail
