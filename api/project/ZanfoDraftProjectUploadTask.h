#pragma once
// The project file of a draft upload: made once every resource of the draft was handled, handed
// to the application's project uploader, which reports onSuccess or onFailWithError (with no
// error, the "unknown error" one). The task finishes once: finishWithError sets isFinish and
// calls onFinish, which it clears; later reports change nothing.
//
// Holds the draft strongly; projectFilePath and cover are the draft's as the task was made.
// Reports may come from any thread; the finish is locked, so only one of two racing reports
// calls onFinish, on its own thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/project/KTPSource.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

class ZanfoDraft;

class ZanfoDraftProjectUploadTask {
  public:
    using FinishBlock = std::function<void(const std::optional<ZanfoError>& error)>;

    // Null for a null draft.
    static std::shared_ptr<ZanfoDraftProjectUploadTask> initWithDraft(
        std::shared_ptr<ZanfoDraft> draft, FinishBlock onFinish);

    void onSuccess();
    void onFailWithError(std::optional<ZanfoError> error);
    void finishWithError(const std::optional<ZanfoError>& error);

    const std::shared_ptr<ZanfoDraft>& draft() const { return draft_; }
    const std::string& projectFilePath() const { return projectFilePath_; }
    // The project's cover when the task was made; none for a draft without a project.
    const std::shared_ptr<KTPSource>& cover() const { return cover_; }
    void setOnFinish(FinishBlock finish);
    bool isFinish() const { return isFinish_.load(); }

  private:
    std::shared_ptr<ZanfoDraft> draft_;
    std::string projectFilePath_;
    std::shared_ptr<KTPSource> cover_;
    std::mutex mutex_;  // guards onFinish_
    FinishBlock onFinish_;
    std::atomic<bool> isFinish_{false};
};

}  // namespace zanfo
