/*
 * Builds upload tasks of each type and hands them out highest type first. The creation methods
 * fill a task without holding the mutex and pass it to AddTask, which locks, appends and sorts;
 * PopNextTask then takes the front.
 */
#include "engine/core/log/LogUploadTaskQueue.h"

#include <algorithm>

#include "engine/core/log/LogTypes.h"
#include "platform/MutexLock.h"

namespace umb_logger {
namespace {

std::shared_ptr<UploadTask> MakeTask(uint32_t type, const std::vector<uint32_t>& modules,
                                     int64_t begin, int64_t end) {
    auto task = std::make_shared<UploadTask>();
    task->type = type;
    task->begin = begin;
    task->end = end;
    // The entries are created empty, so the map's keys carry the module list; try_emplace ignores
    // a repeated module.
    for (uint32_t m : modules) task->folders.try_emplace(static_cast<int32_t>(m));
    return task;
}

}  // namespace

void UploadTaskQueue::AddDateTimeTask(const std::vector<uint32_t>& modules, int64_t begin,
                                      int64_t end) {
    AddTask(MakeTask(kUploadDateTime, modules, begin, end));
}

void UploadTaskQueue::AddSessionTask(const std::vector<uint32_t>& modules,
                                     const std::string& folder) {
    if (modules.size() != 1) return;
    auto task = MakeTask(kUploadSession, modules, 0, 0);
    // begin() is valid because the check above leaves exactly one module and so one map entry. The
    // time range stays 0, as the folder is named directly.
    task->folders.begin()->second.push_back(folder);
    AddTask(std::move(task));
}

void UploadTaskQueue::AddCrashTask(int64_t begin, int64_t end) {
    std::vector<uint32_t> all;
    for (uint32_t m = 0; m < kModuleCount; ++m) all.push_back(m);
    AddTask(MakeTask(kUploadCrash, all, begin, end));
}

void UploadTaskQueue::AddWhiteTask(uint32_t module, const std::vector<WhiteFilterEntry>& entries,
                                   int64_t begin, int64_t end) {
    auto task = MakeTask(kUploadWhite, {module}, begin, end);
    task->white_filter = entries;
    AddTask(std::move(task));
}

void UploadTaskQueue::AddUnsentTask(const std::vector<uint32_t>& modules, int64_t begin,
                                    int64_t end) {
    AddTask(MakeTask(kUploadUnsent, modules, begin, end));
}

void UploadTaskQueue::AddTask(std::shared_ptr<UploadTask> task) {
    // A null entry would be dereferenced by the sort below.
    if (!task) return;
    platform::MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    // The order holds only if a task's type stays unchanged while it waits.
    std::sort(tasks_.begin(), tasks_.end(),
              [](const auto& a, const auto& b) { return a->type > b->type; });
}

std::shared_ptr<UploadTask> UploadTaskQueue::PopNextTask() {
    platform::MutexLock lock(mutex_);
    if (tasks_.empty()) return nullptr;
    std::shared_ptr<UploadTask> head = std::move(tasks_.front());
    // Removing the front keeps the rest sorted, so popping needs no new sort.
    tasks_.erase(tasks_.begin());
    return head;
}

size_t UploadTaskQueue::size() const {
    platform::MutexLock lock(mutex_);
    return tasks_.size();
}

void UploadTaskQueue::Clear() {
    platform::MutexLock lock(mutex_);
    tasks_.clear();
}

}  // namespace umb_logger
