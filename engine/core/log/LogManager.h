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

#include "engine/core/log/LogGlobalConfig.h"
#include "engine/core/log/LogMessageController.h"
#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/PersistentLogMessageObserver.h"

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

    // Ends every session, forgets the log folder and the hooks, resets the switch tables and
    // reinstalls the backend. For tests; not while other threads log.
    void ResetForTesting();

private:
    LogManager();
    std::shared_ptr<LogSink> CreateFileSink(uint32_t module);

    class BackendImpl;
    mutable std::mutex mutex_;
    LogGlobalConfig global_;
    std::array<std::atomic<LogMessageController*>, kModuleCount> controllers_{};
    std::shared_ptr<LogObserver> observer_;                               // guarded by mutex_
    PersistentLogMessageObserver::SessionClosedCallback session_closed_;  // guarded by mutex_
    std::function<void()> network_time_sync_;
    std::function<void()> remote_config_;
    std::shared_ptr<LogBackend> backend_;
};

}  // namespace umb_logger
