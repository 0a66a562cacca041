/*
 * Runs a batch of resource tasks and turns their separate reports into one final call.
 * LoadResources puts the count and the caller's blocks into a shared operation, and the finish
 * block of each task captures that operation. A report goes through finishWithError to that block
 * and on to taskFinished, which counts it and decides whether the batch is over. Two locks are
 * involved: a task gives up its own before the operation takes its lock.
 */
#include "api/project/ZanfoDraftLoadTask.h"

#include <cstdint>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kDraftLoadTaskTag = "ZanfoDraftLoadTask";

// One LoadResources call: its remaining count and finished flag, and the caller's blocks.
struct DraftLoadOperation {
    std::mutex mutex;
    int32_t remaining = 0;
    bool finished = false;
    ZanfoDraftLoadTask::RemoveBlock onRemove;
    ZanfoDraftLoadTask::FinalBlock onFinish;

    void taskFinished(const ZanfoDraftLoadTask& task, const std::optional<ZanfoError>& error) {
        ZanfoDraftLoadTask::FinalBlock done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A batch that was stopped early can still receive reports from its other tasks;
            // leaving here keeps them from removing resources or moving the count.
            if (finished) return;
            if (task.needRemove() && onRemove) onRemove(task.resource());
            --remaining;
            // With three resources the count goes 3, 2, 1, 0 and only the third report passes; a
            // task with needStop passes at once, whatever the count.
            if (remaining > 0 && !task.needStop()) return;
            finished = true;
            // Moved out so that it runs after the lock is released; the final block may then take
            // its time or report on leftover tasks without a deadlock.
            done = std::move(onFinish);
            onRemove = nullptr;
        }
        done(error);
    }
};

}  // namespace

ZanfoError ZanfoDraftError(const char* text) {
    return ZanfoError{kZanfoDraftErrorDomain, -1, text};
}

std::shared_ptr<ZanfoDraftLoadTask> ZanfoDraftLoadTask::TaskWithResource(
    std::shared_ptr<KTPResourceModel> resource, FinishBlock finish) {
    auto task = std::make_shared<ZanfoDraftLoadTask>();
    task->resource_ = std::move(resource);
    task->onFinish_ = std::move(finish);
    return task;
}

void ZanfoDraftLoadTask::LoadResources(
    const std::vector<std::shared_ptr<KTPResourceModel>>& resources, Loader loader,
    RemoveBlock onRemove, FinalBlock onFinish) {
    if (!onFinish) {
        UMB_LOGE(kDraftLoadTaskTag, "LoadResources: set a finish handler; %zu resources not run",
                 resources.size());
        return;
    }
    if (resources.empty()) {
        onFinish(std::nullopt);
        return;
    }
    auto operation = std::make_shared<DraftLoadOperation>();
    operation->remaining = static_cast<int32_t>(resources.size());
    operation->onRemove = std::move(onRemove);
    operation->onFinish = std::move(onFinish);

    std::vector<std::shared_ptr<ZanfoDraftLoadTask>> tasks;
    tasks.reserve(resources.size());
    for (const std::shared_ptr<KTPResourceModel>& resource : resources) {
        // The captured pointer keeps the operation alive after LoadResources returns, until the
        // finish blocks are gone. The operation does not point back at the tasks, so no ownership
        // cycle forms.
        tasks.push_back(
            TaskWithResource(resource, [operation](const std::shared_ptr<ZanfoDraftLoadTask>& task,
                                                   const std::optional<ZanfoError>& error) {
                operation->taskFinished(*task, error);
            }));
    }
    if (loader) {
        loader(tasks);
        return;
    }
    for (const std::shared_ptr<ZanfoDraftLoadTask>& task : tasks) task->onIgnore();
}

void ZanfoDraftLoadTask::onSuccess(const KTPSource* source) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!source) {
            UMB_LOGW(kDraftLoadTaskTag, "onSuccess: no source given; the resource stays");
        } else if (resource_ && resource_->source()) {
            KTPSource* own = resource_->source().get();
            std::optional<std::string> kept;
            // Read before cloneFrom, which replaces the resource's path with the missing or empty
            // one of the given source.
            if (!source->path() || source->path()->empty()) kept = own->path();
            own->cloneFrom(source);
            if (kept) own->setPath(std::move(kept));
        }
    }
    finishWithError(std::nullopt);
}

void ZanfoDraftLoadTask::onIgnore() {
    finishWithError(std::nullopt);
}

void ZanfoDraftLoadTask::onFailToRemove() {
    // Set before finishing, because taskFinished reads the flag during that call.
    needRemove_.store(true);
    finishWithError(std::nullopt);
}

void ZanfoDraftLoadTask::onFailToStopWithError(std::optional<ZanfoError> error) {
    needStop_.store(true);
    finishWithError(error ? std::move(error)
                          : ZanfoDraftError(ZanfoDraftErrorText::kResourceHandlingFailed));
}

void ZanfoDraftLoadTask::finishWithError(const std::optional<ZanfoError>& error) {
    FinishBlock finish;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isFinish_.store(true);
        finish = std::move(onFinish_);
        // A moved-from std::function has an unspecified state; clearing it is what makes a second
        // report find no block.
        onFinish_ = nullptr;
    }
    if (finish) finish(shared_from_this(), error);
}

void ZanfoDraftLoadTask::setOnFinish(FinishBlock finish) {
    std::lock_guard<std::mutex> lock(mutex_);
    onFinish_ = std::move(finish);
}

}  // namespace zanfo
