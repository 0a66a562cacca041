#pragma once
// One resource of a draft transfer, and the engine that runs a transfer's resources through the
// application's loader (LoadResources).
//
// The application reports exactly one outcome per task: onSuccess (the resource's source takes the
// given source's identifier, address and path; a source without a path keeps the resource's
// path), onIgnore (nothing changes), onFailToRemove (the resource is to be dropped) or
// onFailToStopWithError (the operation stops; with no error, the "resource handling failed" one).
// A task finishes once: finishWithError sets isFinish and calls onFinish, which it clears, so a
// later report changes nothing in the operation (onSuccess still copies its source).
//
// LoadResources makes one task per resource, in order, hands them all to the loader in one call
// and calls the final block once: with no error when every task succeeded, was ignored or was
// dropped (the removal block runs for each dropped one before it is counted), or with the error
// of the task that stopped the operation; later reports are not counted and remove nothing. An
// empty list completes at once without calling the loader; without a loader every task counts as
// ignored. The final block is required: without it nothing runs and an error line is logged.
//
// Threads: reports may come from any thread. The operation's count and flag and a task's finish
// are locked, so concurrent reports cannot corrupt them; the removal and final blocks run on the
// reporting thread (the final block on the thread of the report that ended the operation, or
// inside LoadResources), outside the task's lock. The removal block runs under the operation's
// lock and must not report on the operation's tasks.
//
// Errors of the draft transfers: domain kZanfoDraftErrorDomain, code -1, one of the texts below.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/project/ZanfoResourceModel.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

inline constexpr const char* kZanfoDraftErrorDomain = "com.zanfo.nerbo.draft";

struct ZanfoDraftErrorText {
    // Upload: the draft's project file did not load.
    static constexpr const char* kListResourcesFailed = "listing the draft's resources failed";
    // Load: the draft's project file did not load.
    static constexpr const char* kLoadDraftFailed = "loading the draft failed";
    // Download: no draft could be made from the project file.
    static constexpr const char* kCreateLocalDraftFailed = "creating the local draft failed";
    // A resource task stopped the operation without an error.
    static constexpr const char* kResourceHandlingFailed = "resource handling failed";
    // The project upload failed without an error.
    static constexpr const char* kUnknownError = "unknown error";
    // The draft's project file could not be saved after the resources.
    static constexpr const char* kSaveDraftFailed = "saving the draft failed";
    // An upload was given no project uploader.
    static constexpr const char* kNoProjectUploader = "no project uploader was given";
};

// An error of the draft domain, code -1, with the text.
ZanfoError ZanfoDraftError(const char* text);

class ZanfoDraftLoadTask : public std::enable_shared_from_this<ZanfoDraftLoadTask> {
  public:
    using FinishBlock = std::function<void(const std::shared_ptr<ZanfoDraftLoadTask>& task,
                                           const std::optional<ZanfoError>& error)>;
    using Loader = std::function<void(const std::vector<std::shared_ptr<ZanfoDraftLoadTask>>&)>;
    using RemoveBlock = std::function<void(const std::shared_ptr<KTPResourceModel>& resource)>;
    using FinalBlock = std::function<void(const std::optional<ZanfoError>& error)>;

    static std::shared_ptr<ZanfoDraftLoadTask> TaskWithResource(
        std::shared_ptr<KTPResourceModel> resource, FinishBlock finish);

    // Runs the resources' tasks as described above.
    static void LoadResources(const std::vector<std::shared_ptr<KTPResourceModel>>& resources,
                              Loader loader, RemoveBlock onRemove, FinalBlock onFinish);

    // Reports of the application. A null source copies nothing (logged).
    void onSuccess(const KTPSource* source);
    void onIgnore();
    void onFailToRemove();
    void onFailToStopWithError(std::optional<ZanfoError> error);
    void finishWithError(const std::optional<ZanfoError>& error);

    const std::shared_ptr<KTPResourceModel>& resource() const { return resource_; }
    void setResource(std::shared_ptr<KTPResourceModel> resource) {
        resource_ = std::move(resource);
    }
    void setOnFinish(FinishBlock finish);
    bool needRemove() const { return needRemove_.load(); }
    void setNeedRemove(bool needRemove) { needRemove_.store(needRemove); }
    bool needStop() const { return needStop_.load(); }
    void setNeedStop(bool needStop) { needStop_.store(needStop); }
    bool isFinish() const { return isFinish_.load(); }

  private:
    std::shared_ptr<KTPResourceModel> resource_;
    std::mutex mutex_;  // guards onFinish_ and the copy into the resource's source
    FinishBlock onFinish_;
    std::atomic<bool> needRemove_{false};
    std::atomic<bool> needStop_{false};
    std::atomic<bool> isFinish_{false};
};

}  // namespace zanfo
