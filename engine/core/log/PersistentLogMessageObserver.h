#pragma once
// The persistent file sink of one module and business session. Lines are queued on the logging
// thread and written by a background task on the persist executor into memory-mapped files of
// fixed size (204800 bytes, zero-filled) inside the session folder
//   <module folder>/<pid>_<local time YYYYMMDDTHHMMSSmmmZ>_<seconds since 1970>
// which also holds "lockfile" (the folder's lock while the sink lives) and "cfg.txt" (the
// session's identity and settings, see SessionConfig.h). Files are named <index>_<attempt>.log;
// each line is stored as "[" local time "]" + body (cut to 51200 characters), encoded with the
// session's encoding version and ended with "\n".
//
// Sensitive lines (level 0) are never stored. Lines beyond the space manager's quota are dropped.
// A sink whose folder cannot be made yet keeps the newest 3000 lines for the next attempt. Ten
// failed opens in a row (a full disk) or ten failed folder creations stop writing for good
// (quota exceeded), as does a session folder that disappears (stopped); files already written
// stay intact.
//
// When the sink ends (its last reference goes, normally on the persist executor) it writes what
// is pending, closes its file, releases the folder, reports a summary event and, when the session
// may be uploaded, hands the folder to the session-closed callback.
//
// Thread contract: Write (through Dispatch) and the setters may be called from any thread; all
// file work runs on the persist executor, one write task per sink at a time. Owned by
// std::shared_ptr (create with Create); each write task holds a strong reference.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log/LogSink.h"
#include "engine/core/log/MappedLogFile.h"
#include "engine/core/log/SessionFolderLock.h"

namespace umb_logger {

class PersistentLogMessageObserver final
    : public LogSink,
      public std::enable_shared_from_this<PersistentLogMessageObserver> {
public:
    static constexpr uint64_t kFileSize = 204800;
    static constexpr size_t kMaxPendingLines = 3000;
    static constexpr uint8_t kAttemptLimit = 9;

    using SessionClosedCallback = std::function<void(uint32_t module, const std::string& folder)>;

    struct Settings {
        uint32_t module = 0;
        bool enabled = true;
        int32_t level = kLevelInfo;
        uint64_t session_size_threshold = 0;  // 0: no renewal by size
        uint32_t config_encoding_version = 1;
        uint64_t business_write_quota = 0;  // reported only
        int64_t process_write_quota = -1;   // reported only; -1 none
        uint64_t file_size = kFileSize;
        // The module folder; empty while the log folder is not known.
        std::function<std::string()> module_folder;
        SessionClosedCallback on_session_closed;
        // Called (on the persist executor) once the session wrote at least the size threshold.
        std::function<void()> on_session_size_reached;
    };

    static std::shared_ptr<PersistentLogMessageObserver> Create(Settings settings);
    ~PersistentLogMessageObserver() override;

    // Session identity, set at session start; each marks "cfg.txt" for rewriting.
    void SetAppIds(std::vector<std::string> app_ids);
    void SetBusinessSessionId(const std::string& id);
    void SetTraceId(const std::string& id);
    void SetUploadEnabled(bool upload);
    void SetUseNetworkTime(bool use);

    uint64_t sessionBytes() const { return session_bytes_.load(std::memory_order_relaxed); }
    // Empty until the folder is created.
    std::string sessionFolder() const;
    std::string businessSessionId() const;
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    bool quotaExceeded() const { return quota_exceeded_.load(std::memory_order_relaxed); }
    // Not stopped, not over quota, and the space manager admits the module.
    bool CanWrite() const;

protected:
    void Write(const LogMessage& line) override;

private:
    explicit PersistentLogMessageObserver(Settings settings);

    void ScheduleWriteTask();
    void RunWriteTask();
    bool InitLogDirectory();
    void WriteSessionConfigIfNeeded();
    bool OpenFileIfNeeded();
    bool AppendLine(const std::string& text);
    void CloseCurrentFile();
    struct Identity {
        std::string business_session_id;
        std::string trace_id;
        std::vector<std::string> app_ids;
        bool upload = false;
        bool use_network_time = false;
    };
    Identity identity() const;

    const Settings settings_;

    mutable std::mutex text_mutex_;  // identity texts, flags and the folder
    std::string business_session_id_;
    std::string trace_id_;
    std::vector<std::string> app_ids_;
    bool upload_ = false;
    bool use_network_time_ = false;
    std::string session_folder_;

    std::mutex queue_mutex_;
    std::deque<std::string> pending_;  // guarded by queue_mutex_, oldest first
    std::atomic<bool> queue_empty_{true};
    std::atomic<bool> write_scheduled_{false};

    // Touched only by write tasks (one at a time) and the destructor.
    std::unique_ptr<SessionFolderLock> folder_lock_;
    uint8_t folder_failures_ = 0;
    uint8_t lock_failures_ = 0;
    std::string current_path_;
    uint32_t file_index_ = 0;
    uint32_t files_opened_ = 0;
    MappedLogFile file_;
    uint8_t open_attempt_ = 0;
    uint64_t bytes_in_file_ = 0;
    bool network_time_synced_ = false;
    uint32_t encoding_version_ = 0;

    std::atomic<uint64_t> session_bytes_{0};
    std::atomic<bool> cfg_dirty_{true};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> quota_exceeded_{false};
};

}  // namespace umb_logger
