#pragma once
// The persist executor: one process-wide looper "BaseLog-Persist" with a single worker thread, on
// which the background file work of the logger runs (the file sinks' write tasks, which make
// session folders and open files ahead of the writers, and their release, the elimination of old
// sessions, and the log upload in the group "BaseLog-Upload"). Created and
// started on first use, never destroyed. Tasks posted from any thread run one at a time, in the
// order they are due.

#include <cstdint>

#include "engine/core/async/TaskLooper.h"

namespace umb_logger {

inline constexpr const char* kPersistLooperName = "BaseLog-Persist";
inline constexpr const char* kPersistGroup = "BaseLog-Persist";
inline constexpr const char* kUploadGroup = "BaseLog-Upload";

avbase::async_task::TaskLooper& GetPersistLooper();

// Waits until every task posted to the persist executor before this call has run; false when
// that did not happen within timeout_ms. For shutdown paths and tests; never call it from a task
// of the persist executor itself.
bool WaitForPersistExecutor(int64_t timeout_ms);

}  // namespace umb_logger
