#pragma once
// Loading a project's resources in a batch through the application's loader.
//
// A ZanfoResourceLoadTask is one resource to load; it finishes once, with success (the loaded
// source copied into the resource's), failure (with an error) or ignore, and calls its onFinish
// then; later outcomes are ignored. A ZanfoResourceTaskManager runs a batch: start hands the
// task list to resourceLoadTasksCallback and keeps the manager alive until completion; the batch
// completes with the first failed task's error, or with none once every task succeeded or was
// ignored (at once for an empty batch or without a loader), and calls allTaskFinishCallback once.
// Outcomes run the manager's handler on the reporting thread; nothing is locked, so outcomes are
// reported on one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/project/ZanfoResourceModel.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

class ZanfoResourceLoadTask : public std::enable_shared_from_this<ZanfoResourceLoadTask> {
  public:
    enum Result : uint32_t { kSucceeded = 0, kFailed = 1, kIgnored = 2 };
    using FinishBlock = std::function<void(const std::shared_ptr<ZanfoResourceLoadTask>&)>;

    static std::shared_ptr<ZanfoResourceLoadTask> initWithResource(
        std::shared_ptr<ZanfoResourceModel> resource, FinishBlock finish);

    void onSuccess(const KTPSource* source);
    void onFail(ZanfoError error);
    void onIgnore();

    const std::shared_ptr<ZanfoResourceModel>& resource() const { return resource_; }
    uint32_t result() const { return result_; }
    const std::optional<ZanfoError>& lastError() const { return lastError_; }
    bool isFinish() const { return isFinish_; }
    void setOnFinish(FinishBlock finish) { onFinish_ = std::move(finish); }

  private:
    void finish();

    std::shared_ptr<ZanfoResourceModel> resource_;
    FinishBlock onFinish_;
    uint32_t result_ = kSucceeded;
    std::optional<ZanfoError> lastError_;
    bool isFinish_ = false;
};

class ZanfoResourceTaskManager : public std::enable_shared_from_this<ZanfoResourceTaskManager> {
  public:
    using TaskList = std::vector<std::shared_ptr<ZanfoResourceLoadTask>>;
    using LoadBlock =
        std::function<void(const std::shared_ptr<ZanfoResourceTaskManager>&, const TaskList&)>;
    using FinishBlock = std::function<void(const std::optional<ZanfoError>&)>;

    virtual ~ZanfoResourceTaskManager();

    // Takes over the task's onFinish and counts it.
    void addTask(const std::shared_ptr<ZanfoResourceLoadTask>& task);
    // Nothing while running.
    void start();
    void onAllTaskFinish(const std::optional<ZanfoError>& error);

    const TaskList& taskList() const { return taskList_; }
    int32_t remainingCount() const { return remainingCount_; }
    bool isRunning() const { return isRunning_; }
    bool isFinish() const { return isFinish_; }
    void setResourceLoadTasksCallback(LoadBlock callback) { loadCallback_ = std::move(callback); }
    void setAllTaskFinishCallback(FinishBlock callback) { finishCallback_ = std::move(callback); }

  private:
    void taskFinished(const ZanfoResourceLoadTask& task);

    TaskList taskList_;
    int32_t remainingCount_ = 0;
    bool isRunning_ = false;
    bool isFinish_ = false;
    LoadBlock loadCallback_;
    FinishBlock finishCallback_;
    std::shared_ptr<ZanfoResourceTaskManager> self_;  // from start to completion
};

// The two batch directions the application names; they add nothing.
class ZanfoResourceExport : public ZanfoResourceTaskManager {};
class ZanfoResourceImport : public ZanfoResourceTaskManager {};

}  // namespace zanfo
