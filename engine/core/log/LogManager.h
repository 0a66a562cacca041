#pragma once
// The logger's process-wide keeper: the eight module controllers, the logger-wide settings, the
// observer through which the upload code makes its statistics managers, and the entry points of
// the framework's start-up and crash capture. It plugs itself into the central log function as
// its backend (LogSinkRegistry), which gives UmbLog the module settings, the business sessions,
// the persistent file sinks and the ring of recent errors.
//
// Process-wide, created on first use, never destroyed. Safe from any thread.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log/LogGlobalConfig.h"
#include "engine/core/log/LogMessageController.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/PersistentLogMessageObserver.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_stat {
class StatManager;
}

namespace umb_logger {

// Installed by the framework: makes and destroys the statistics managers of the log upload.
class LogObserver {
  public:
    virtual ~LogObserver() = default;
    // A new manager, owned by the caller until handed back to DestroyStatManager.
    virtual umb_stat::StatManager* CreateStatManager() = 0;
    virtual void DestroyStatManager(umb_stat::StatManager* manager) = 0;  // null does nothing
};

class LogManager {
  public:
    static LogManager& GetInstance();

    LogGlobalConfig& GetGlobalConfig() { return global_; }
    // The module's controller, created on first use; null for a module out of range.
    LogMessageController* GetController(uint32_t module);

    void SetObserver(std::shared_ptr<LogObserver> observer);
    std::shared_ptr<LogObserver> GetObserver() const;
    bool IsAvailable() const { return true; }

    // Sets the log folder (Documents + "/umb_logger") when none is set, and outside the overseas
    // environments starts the network-time synchronisation and the remote configuration request.
    void Start();

    // "\n--------- beginning of umb_logger\n" and the ring's lines (emptying it) when crash dumps
    // are on; "" otherwise.
    std::string DumpRecentLines();

    // Where a closed session that may be uploaded goes (the upload executor installs it).
    void SetSessionClosedCallback(PersistentLogMessageObserver::SessionClosedCallback callback);

    // The backend that UmbLog uses; the registry installs it on first use.
    std::shared_ptr<LogBackend> Backend();

    // Called by Start when the network time may be requested and by the remote configuration
    // set-up; both are provided by other parts of the framework and do nothing until installed.
    void SetStartHooks(std::function<void()> network_time_sync,
                       std::function<void()> remote_config);

    // Log upload. Each request does nothing while the logger switch is off; otherwise it queues a
    // task with the upload executor (LogUploadExecutor.h) and runs it: the modules' folders whose
    // time lies in [begin, end]; all modules' folders (crash); the modules' folders of the last
    // expiry period whose session has the upload flag on.
    void Upload(const std::vector<uint32_t>& modules, int64_t begin, int64_t end);
    void UploadCrash(int64_t begin, int64_t end);
    void UploadUnsent(const std::vector<uint32_t>& modules);
    // Asks the remote logging configuration (when enabled) with this device's ten parameters;
    // its completion is OnRemoteConfig, which queues one "white" task per order and runs them.
    void RequestRemoteConfig();
    void OnRemoteConfig(bool success);
    // Creates (on) or removes the debug marker "<log folder>/.umb_logger/umb_logger_debug_config",
    // with which uploaded folders are moved to "umb_logger_backup" instead of deleted. False when
    // there is no log folder or the file could not be made or removed.
    bool SetUploadDebugMarker(bool on);
    // Installs RequestRemoteConfig as the remote configuration start hook (keeping the network
    // time hook) and the upload executor's UploadClosedSession as the session-closed callback.
    void InstallUploadHooks();

    // Ends every session, forgets the log folder and the hooks, resets the switch tables and
    // reinstalls the backend. For tests; not while other threads log.
    void ResetForTesting();

  private:
    LogManager();
    friend class ::platform::NoDestructor<LogManager>;
    std::shared_ptr<LogSink> CreateFileSink(uint32_t module);

    class BackendImpl;
    mutable platform::Mutex mutex_;
    LogGlobalConfig global_;
    std::array<std::atomic<LogMessageController*>, kModuleCount> controllers_{};
    std::shared_ptr<LogObserver> observer_ GUARDED_BY(mutex_);
    PersistentLogMessageObserver::SessionClosedCallback session_closed_ GUARDED_BY(mutex_);
    std::function<void()> network_time_sync_;
    std::function<void()> remote_config_;
    std::shared_ptr<LogBackend> backend_;
};

}  // namespace umb_logger
