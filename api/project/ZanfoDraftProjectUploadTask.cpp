/*
 * Carries the outcome of one project file upload to a single finish block: both reports end in
 * finishWithError, which takes the block under the lock and calls it after releasing the lock.
 */
#include "api/project/ZanfoDraftProjectUploadTask.h"

#include "api/project/ZanfoDraft.h"
#include "api/project/ZanfoDraftLoadTask.h"

namespace zanfo {

std::shared_ptr<ZanfoDraftProjectUploadTask> ZanfoDraftProjectUploadTask::initWithDraft(
    std::shared_ptr<ZanfoDraft> draft, FinishBlock onFinish) {
    if (!draft) return nullptr;
    auto task = std::make_shared<ZanfoDraftProjectUploadTask>();
    task->projectFilePath_ = draft->projectFilePath();
    if (draft->project()) task->cover_ = draft->project()->cover();
    // Moved last, because the lines above still read the path and cover through this pointer.
    task->draft_ = std::move(draft);
    task->onFinish_ = std::move(onFinish);
    return task;
}

void ZanfoDraftProjectUploadTask::onSuccess() {
    finishWithError(std::nullopt);
}

void ZanfoDraftProjectUploadTask::onFailWithError(std::optional<ZanfoError> error) {
    finishWithError(error ? std::move(error) : ZanfoDraftError(ZanfoDraftErrorText::kUnknownError));
}

void ZanfoDraftProjectUploadTask::finishWithError(const std::optional<ZanfoError>& error) {
    FinishBlock finish;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isFinish_.store(true);
        finish = std::move(onFinish_);
        // The explicit clear matters, as a moved-from std::function is not guaranteed to be empty.
        onFinish_ = nullptr;
    }
    if (finish) finish(error);
}

void ZanfoDraftProjectUploadTask::setOnFinish(FinishBlock finish) {
    std::lock_guard<std::mutex> lock(mutex_);
    onFinish_ = std::move(finish);
}

}  // namespace zanfo
