#pragma once
// The process-wide queue of upload tasks (owned by the upload executor). Every append re-sorts
// the queue by task type, highest first, so a later task of a higher type overtakes waiting ones;
// the order among tasks of one type is unspecified. A creation operation only queues: the caller
// follows it with UploadExecutor::ExecuteUploadTask.
//
// Thread contract: any thread may add and pop; each operation holds the mutex only briefly.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log/LogUploadTask.h"
#include "platform/Mutex.h"

namespace umb_logger {

class UploadTaskQueue {
  public:
    // One empty folder list per listed module (a module listed twice is entered once).
    void AddDateTimeTask(const std::vector<uint32_t>& modules, int64_t begin, int64_t end);
    // Only when exactly one module is listed; otherwise nothing is added.
    void AddSessionTask(const std::vector<uint32_t>& modules, const std::string& folder);
    // Modules 0 to 7.
    void AddCrashTask(int64_t begin, int64_t end);
    void AddWhiteTask(uint32_t module, const std::vector<WhiteFilterEntry>& entries, int64_t begin,
                      int64_t end);
    void AddUnsentTask(const std::vector<uint32_t>& modules, int64_t begin, int64_t end);

    void AddTask(std::shared_ptr<UploadTask> task);  // null is ignored
    // The head of the queue, removed; null when the queue is empty. Never blocks.
    std::shared_ptr<UploadTask> PopNextTask();
    size_t size() const;
    // Drops every waiting task. For tests.
    void Clear();

  private:
    mutable platform::Mutex mutex_;
    std::vector<std::shared_ptr<UploadTask>> tasks_ GUARDED_BY(mutex_);
};

}  // namespace umb_logger
