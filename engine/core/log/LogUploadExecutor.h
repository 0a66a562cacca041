#pragma once
// The process-wide upload executor: takes the queued upload tasks one at a time (highest type
// first) and uploads the session folders each selects, one folder at a time, through an
// UploadSession. While it works it owns the logger's statistics manager (made through the log
// manager's observer, configured for business and log store "logger"), and releases it when a
// pass finds the queue empty. A folder is uploaded only while this executor holds its
// "lockfile" (SessionFolderLock), so a folder a live sink or another process holds is never
// uploaded or deleted. A delivered folder is deleted (or, with the debug marker
// "<log folder>/.umb_logger/umb_logger_debug_config", moved into "umb_logger_backup" beside the
// module folders) and its bytes leave the space manager's counters; a failed one stays.
//
// Thread contract: ExecuteUploadTask, UploadClosedSession and the queue may be used from any
// thread; the pass, the folder uploads and their endings run as tasks of the group
// "BaseLog-Upload" on the persist executor. The busy flag admits one pass at a time; the
// recursive mutex guards the session, folder lock and manager slots. Never destroyed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/log/LogUploadTaskQueue.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_stat {
class StatManager;
}

namespace umb_logger {

class SessionFolderLock;
class UploadSession;
class LogObserver;

class UploadExecutor {
  public:
    static UploadExecutor& GetInstance();

    UploadTaskQueue& GetQueue() { return queue_; }
    // Starts an upload pass unless one is running.
    void ExecuteUploadTask();
    // A "session" task for the folder, then ExecuteUploadTask; nothing while the logger switch
    // is off. The file sinks' session-closed callback.
    void UploadClosedSession(uint32_t module, const std::string& folder);

    bool busy() const { return busy_.load(); }
    // Whether the logger's statistics manager currently exists.
    bool HasStatManager() const;
    // "<log folder>/.umb_logger/umb_logger_debug_config"; empty without a log folder.
    static std::string DebugMarkerPath();

    // Waits for the persist executor, then until no pass runs and the queue is empty; false after
    // timeout_ms. For tests; never from the persist executor.
    bool WaitIdleForTesting(int64_t timeout_ms);

  private:
    using FolderFilter = std::function<bool(const UploadTask& task, uint32_t module,
                                            const std::string& folder, int64_t time)>;
    struct ManagerDeleter {
        std::shared_ptr<LogObserver> observer;
        void operator()(umb_stat::StatManager* manager) const;
    };
    using ManagerPtr = std::unique_ptr<umb_stat::StatManager, ManagerDeleter>;

    UploadExecutor() = default;
    friend class ::platform::NoDestructor<UploadExecutor>;
    void RunPass();
    bool StartTask(const std::shared_ptr<UploadTask>& task);
    void StartFolderUpload(uint32_t module, const std::shared_ptr<UploadTask>& task,
                           const std::string& folder);
    bool CollectFolders(const std::shared_ptr<UploadTask>& task, const FolderFilter& filter);
    bool StartNextFolder(uint32_t module);
    void OnSessionTaskFinish(uint32_t module, const std::string& folder, bool success);
    bool BackupUploadedFolder(uint32_t module, const std::string& folder);
    bool EnsureStatManager();
    void ReleaseStatManager();
    void ClearSession();
    void EndPass();

    UploadTaskQueue queue_;
    // Recursive: StartFolderUpload holds it while calling ClearSession and EnsureStatManager,
    // which take it as well.
    mutable platform::RecursiveMutex mutex_;
    std::atomic<bool> busy_{false};
    std::shared_ptr<UploadTask> current_task_;  // used on the persist executor only
    ManagerPtr manager_ GUARDED_BY(mutex_);
    std::shared_ptr<UploadSession> session_ GUARDED_BY(mutex_);
    std::unique_ptr<SessionFolderLock> folder_lock_ GUARDED_BY(mutex_);
};

// Fills the logger's statistics manager configuration and strategy and installs its parameter
// getter ("sdkname", "sdk_version"). Used by the executor when it makes its manager.
void SetUpLoggerStatManager(umb_stat::StatManager& manager);

}  // namespace umb_logger
