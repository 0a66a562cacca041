#pragma once
// Bounds what the file sinks may write and removes old session folders.
//
// Byte counters per process and per module gate every write: a sink may write while the process
// count is not above the process limit (none by default) and its module's count is not above the
// module limit (20 MiB). The counters hold the bytes of closed log files that this process wrote
// and that are still on disk: they grow when a sink closes a file and shrink when that file's
// session folder is deleted (by elimination, by the upload code, or by anyone else: every
// elimination first forgets recorded folders that are gone), so a module that was stopped by its
// quota writes again once its old sessions are gone.
//
// Elimination (once per business session start, on the persist executor) deletes the oldest
// session folders while they are expired (14 days) or while all sessions together exceed the
// total size limit (50 MiB). A folder whose lock is held by a live sink, in this process or in
// another one sharing the data root, is never deleted.
//
// Process-wide, created on first use, never destroyed. Counters are atomic and read without a
// lock; the per-folder record of written bytes is guarded by a mutex. Safe from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

class PersistentSpaceManager {
  public:
    static constexpr uint64_t kDefaultModuleLimit = 20971520;  // 20 MiB
    static constexpr uint32_t kAllModules = kModuleCount;

    struct Session {
        std::string path;
        uint32_t module = 0;
        int64_t time = 0;  // the number after the last "_" of the path; 0 without one
    };

    static PersistentSpaceManager& Instance();

    // A sink closed a file of `bytes` bytes in `session_folder`.
    void RecordLogFileFinish(uint32_t module, uint64_t bytes, const std::string& session_folder);
    // A session folder was deleted: the bytes recorded for it leave the counters.
    void RecordSessionRemoved(const std::string& session_folder);

    // Whether a sink of the module may write (see above). False for an out-of-range module.
    bool CanWrite(uint32_t module) const {
        return module < kModuleCount && processBytes() <= process_limit_ &&
               module_bytes_[module].load(std::memory_order_relaxed) <= module_limits_[module];
    }

    // Session folders of one module (or kAllModules), oldest first.
    std::vector<Session> ListSessions(uint32_t module) const;

    // Posts one elimination ("EliminateLogs", group "BaseLog-Persist") to the persist executor
    // unless one is already pending or running.
    void EliminateLogsAsync();
    // The elimination itself, on the calling thread. Returns the number of folders deleted.
    size_t EliminateLogs();
    // Takes the bytes of recorded session folders that no longer exist off the counters.
    void ForgetRemovedSessions();

    uint64_t processBytes() const { return process_bytes_.load(std::memory_order_relaxed); }
    uint64_t processLimit() const { return process_limit_; }
    uint64_t moduleBytes(uint32_t module) const;
    uint64_t moduleLimit(uint32_t module) const;
    uint64_t expiryMinutes() const { return expiry_minutes_; }
    uint64_t totalSizeLimit() const { return total_size_limit_; }
    bool eliminationRunning() const { return elimination_running_.load(std::memory_order_acquire); }

    // Zeroes the counters and the folder record. For tests (a process restart does the same).
    void ResetCountersForTesting();

  private:
    PersistentSpaceManager();
    friend class ::platform::NoDestructor<PersistentSpaceManager>;

    const uint64_t process_limit_ = UINT64_MAX;
    std::atomic<uint64_t> process_bytes_{0};
    std::array<uint64_t, kModuleCount> module_limits_;
    std::array<std::atomic<uint64_t>, kModuleCount> module_bytes_{};
    const uint64_t expiry_minutes_ = 20160;
    const uint64_t total_size_limit_ = 52428800;
    std::atomic<bool> elimination_running_{false};

    struct FolderBytes {
        uint32_t module = 0;
        uint64_t bytes = 0;
    };
    mutable platform::Mutex folders_mutex_;
    std::map<std::string, FolderBytes> folder_bytes_ GUARDED_BY(folders_mutex_);
};

}  // namespace umb_logger
