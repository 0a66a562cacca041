/*
 * Counts task outcomes down to the completion of a batch. addTask puts a manager handler into the
 * task, start passes the tasks to the loader, and an outcome then travels from the task's finish
 * through that handler to taskFinished, which ends the batch or waits for the rest. Tasks are
 * added before they finish, and both classes need shared_ptr ownership because they call
 * shared_from_this.
 */
#include "api/project/ZanfoResourceTaskManager.h"

#include "platform/SystemLog.h"

namespace zanfo {

std::shared_ptr<ZanfoResourceLoadTask> ZanfoResourceLoadTask::initWithResource(
    std::shared_ptr<ZanfoResourceModel> resource, FinishBlock finish) {
    auto task = std::make_shared<ZanfoResourceLoadTask>();
    task->resource_ = std::move(resource);
    task->onFinish_ = std::move(finish);
    return task;
}

void ZanfoResourceLoadTask::onSuccess(const KTPSource* source) {
    if (isFinish_) return;
    result_ = kSucceeded;
    // Copied before finish, so the onFinish handler already sees the loaded source; without a
    // resource or source the task still counts as succeeded.
    if (resource_ && resource_->source()) resource_->source()->cloneFrom(source);
    finish();
}

void ZanfoResourceLoadTask::onFail(ZanfoError error) {
    if (isFinish_) return;
    result_ = kFailed;
    lastError_ = std::move(error);
    finish();
}

void ZanfoResourceLoadTask::onIgnore() {
    if (isFinish_) return;
    result_ = kIgnored;
    finish();
}

void ZanfoResourceLoadTask::finish() {
    isFinish_ = true;
    if (onFinish_) onFinish_(shared_from_this());
}

ZanfoResourceTaskManager::~ZanfoResourceTaskManager() {
    platform::SystemLogLine(platform::SystemLogLevel::kInfo, "ZanfoResource", __FILE__, __LINE__,
                            "[task dddd");
}

void ZanfoResourceTaskManager::addTask(const std::shared_ptr<ZanfoResourceLoadTask>& task) {
    if (!task) return;
    // Weak, because the manager's list owns the task and the task owns this handler: a strong
    // pointer would form a cycle.
    std::weak_ptr<ZanfoResourceTaskManager> weak = weak_from_this();
    task->setOnFinish([weak](const std::shared_ptr<ZanfoResourceLoadTask>& finished) {
        if (auto manager = weak.lock()) manager->taskFinished(*finished);
    });
    ++remainingCount_;
    taskList_.push_back(task);
}

void ZanfoResourceTaskManager::start() {
    if (isRunning_) return;
    self_ = shared_from_this();
    isFinish_ = false;
    isRunning_ = true;
    if (!loadCallback_ || taskList_.empty() || remainingCount_ < 1) {
        onAllTaskFinish(std::nullopt);
        return;
    }
    // The loader gets its own copy: it may add tasks or complete the batch while it walks them.
    const TaskList tasks = taskList_;
    loadCallback_(self_, tasks);
}

void ZanfoResourceTaskManager::taskFinished(const ZanfoResourceLoadTask& task) {
    if (isFinish_) return;
    if (task.result() == ZanfoResourceLoadTask::kFailed) {
        onAllTaskFinish(task.lastError());
        return;
    }
    // With three tasks the count goes 3, 2, 1, 0, so the third outcome completes the batch.
    if (--remainingCount_ < 1) onAllTaskFinish(std::nullopt);
}

void ZanfoResourceTaskManager::onAllTaskFinish(const std::optional<ZanfoError>& error) {
    // Released when this call returns: the last reference may be the batch's own.
    const std::shared_ptr<ZanfoResourceTaskManager> keep = std::move(self_);
    // Set before the callback, so taskFinished drops outcomes that arrive from here on.
    isFinish_ = true;
    isRunning_ = false;
    taskList_.clear();
    if (finishCallback_) finishCallback_(error);
}

}  // namespace zanfo
