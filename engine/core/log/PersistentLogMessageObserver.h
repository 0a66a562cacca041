#pragma once
// The persistent file sink of one module and business session. Lines are written into
// memory-mapped files of fixed size (204800 bytes, zero-filled) inside the session folder
//   <module folder>/<pid>_<local time YYYYMMDDTHHMMSSmmmZ>_<seconds since 1970>
// which also holds "lockfile" (the folder's lock while the sink lives) and "cfg.txt" (the
// session's identity and settings, see SessionConfig.h). Files are named <index>_<attempt>.log;
// each line is stored as "[" local time "]" + body (cut to 51200 characters), encoded with the
// session's encoding version and ended with "\n".
//
// Once the session folder exists, Write copies the encoded line into the mapped file on the
// calling thread (no allocation for the sessions' usual encoding): the pages belong to the file,
// so a line whose Write returned survives the process being killed. The persist executor creates
// the folder and "cfg.txt", keeps kFilesAhead files opened ahead of the writers (allocated and
// faulted in, without the sink's lock, and without a name: a writer names the one it moves to,
// so the folder shows only files that hold lines, and those never used vanish with the sink or
// the process; one task tops them up, asked for by the writer that moves to a file and finds no
// more than kFilesAheadLow left) and closes the files that writers have filled, so a writer that
// moves to the next file only swaps it in. A writer that finds no such file ready opens it itself,
// waiting first for one being opened (not for one whose opening has not begun); so do all writers
// on a file system without unnamed files. Lines wait in memory only until the folder exists, and
// a writer that finds a file's worth of them waiting creates the folder itself, so a killed
// process loses at most one file's worth of returned lines. A torn last line (no "\n") is no
// line; see StoredLogLines.h.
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
// file state is guarded by one mutex (spinning briefly before it sleeps), taken by writers and by
// the write task on the persist executor (at most one scheduled per sink, for folders, "cfg.txt"
// and waiting lines); the task that opens files ahead and closes filled ones (at most one
// scheduled per sink) takes only the handoff lock. A line logged from inside the sink's own file
// work (a report that logs) waits for the next write task. Owned by std::shared_ptr (create with
// Create); each task holds a strong reference.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/log/AdaptiveMutex.h"
#include "engine/core/log/LogSink.h"
#include "engine/core/log/MappedLogFile.h"
#include "engine/core/log/SessionFolderLock.h"
#include "platform/Mutex.h"

namespace umb_logger {

class PersistentLogMessageObserver final
    : public LogSink,
      public std::enable_shared_from_this<PersistentLogMessageObserver> {
  public:
    static constexpr uint64_t kFileSize = 204800;
    static constexpr size_t kMaxPendingLines = 3000;
    static constexpr uint8_t kAttemptLimit = 9;
    // Filled files that wait for the persist executor to close them; past that a writer closes.
    static constexpr size_t kMaxRetiredFiles = 8;
    // Files kept opened ahead of the writers, so that a late executor (a busy machine) does not
    // make a writer open one; more are asked for when no more than kFilesAheadLow are left.
    static constexpr size_t kFilesAhead = 4;
    static constexpr size_t kFilesAheadLow = 2;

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
        // Called, with no lock of the sink held, after each write once the session holds at least
        // the size threshold (on the writing thread or the persist executor).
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

    bool ReadsLineFields() const override { return false; }  // stores the joined text

  protected:
    void Write(const LogMessage& line) override;

  private:
    explicit PersistentLogMessageObserver(Settings settings);
    class FileLock;

    void ScheduleWriteTask();
    void RunWriteTask();
    // Posts the task that tops up the files opened ahead and closes the retired ones, unless one
    // is queued already.
    void ScheduleOpenAhead();
    // On a task of the persist executor, without the file lock: closes the retired files and
    // opens files ahead until kFilesAhead are ready (an open that fails, writing that stopped or
    // a sink that only the task still holds ends it).
    void FillFilesAhead();
    // The members below marked "file state" need file_mutex_.
    bool InitLogDirectory() REQUIRES(file_mutex_);
    void WriteSessionConfigIfNeeded() REQUIRES(file_mutex_);
    // Writes the pending lines (and what arrives meanwhile from inside the file work); lines
    // left when writing stops are dropped. Needs the session folder.
    void DrainPending(bool* size_reached) REQUIRES(file_mutex_);
    void KeepNewestPending() REQUIRES(file_mutex_);
    // Writes one encoded line, text + tail (tail: "\n" or nothing, so that it ends with "\n");
    // false when writing stopped for good.
    bool WriteLine(std::string_view text, std::string_view tail, bool* size_reached)
        REQUIRES(file_mutex_);
    // Moves on to the file of the next index: the one opened ahead when there is one (waiting
    // for it while the executor is opening it). Sets ahead_wanted_ when few are left.
    void NextFile() REQUIRES(file_mutex_);
    bool OpenFileIfNeeded() REQUIRES(file_mutex_);
    bool AppendLine(std::string_view text, std::string_view tail, bool* size_reached)
        REQUIRES(file_mutex_);
    void CloseCurrentFile() REQUIRES(file_mutex_);
    // Counts the current file as finished and leaves its closing to the persist executor.
    void RetireCurrentFile() REQUIRES(file_mutex_);
    // Moves the retired files into `closing`, for closing without the locks.
    void TakeRetired(std::array<MappedLogFile, kMaxRetiredFiles>& closing);
    // Closes the files opened ahead, which are unnamed (the sink ends).
    void DiscardFilesAhead() REQUIRES(file_mutex_);
    void NotifySizeReached(bool size_reached);
    std::string FilePath(uint32_t index, uint8_t attempt) const;
    // The stored form of a line: text + tail. Lines of versions 0 and 1 point into the line;
    // other versions are encoded into `scratch`. Empty text: nothing to store.
    struct StoredText {
        std::string_view text;
        std::string_view tail;
    };
    StoredText EncodeForFile(const LogMessage& line, std::string& scratch) const;
    // `text` in the session's encoding of a version above 1, in `scratch`.
    std::string_view EncodeOtherVersion(std::string_view text, std::string& scratch) const;
    struct Identity {
        std::string business_session_id;
        std::string trace_id;
        std::vector<std::string> app_ids;
        bool upload = false;
        bool use_network_time = false;
    };
    Identity identity() const;

    const Settings settings_;
    const uint32_t encoding_version_;

    mutable platform::Mutex text_mutex_;  // identity texts, flags and the folder
    std::string business_session_id_ GUARDED_BY(text_mutex_);
    std::string trace_id_ GUARDED_BY(text_mutex_);
    std::vector<std::string> app_ids_ GUARDED_BY(text_mutex_);
    bool upload_ GUARDED_BY(text_mutex_) = false;
    bool use_network_time_ GUARDED_BY(text_mutex_) = false;
    std::string session_folder_ GUARDED_BY(text_mutex_);

    std::atomic<bool> write_scheduled_{false};

    // Taken by every writer for each line's copy: spins before it sleeps.
    AdaptiveMutex file_mutex_;
    // File state.
    std::deque<std::string> pending_
        GUARDED_BY(file_mutex_);  // encoded lines waiting for the folder, oldest first
    uint64_t pending_bytes_ GUARDED_BY(file_mutex_) = 0;
    bool inline_init_failed_ GUARDED_BY(file_mutex_) =
        false;  // a writer's own folder attempt failed: leave it to tasks
    bool has_folder_ GUARDED_BY(file_mutex_) = false;     // session_folder_ is set
    bool folder_wanted_ GUARDED_BY(file_mutex_) = false;  // a line came that stores nothing
    std::unique_ptr<SessionFolderLock> folder_lock_ GUARDED_BY(file_mutex_);
    uint8_t folder_failures_ GUARDED_BY(file_mutex_) = 0;
    uint8_t lock_failures_ GUARDED_BY(file_mutex_) = 0;
    uint32_t file_index_ GUARDED_BY(file_mutex_) = 0;
    uint32_t files_opened_ GUARDED_BY(file_mutex_) = 0;
    MappedLogFile file_ GUARDED_BY(file_mutex_);
    uint8_t open_attempt_ GUARDED_BY(file_mutex_) = 0;
    uint64_t bytes_in_file_ GUARDED_BY(file_mutex_) = 0;
    bool network_time_synced_ GUARDED_BY(file_mutex_) = false;
    // A writer left the files ahead low (or opened one itself): the open-ahead task is posted
    // once the file lock is released.
    bool ahead_wanted_ GUARDED_BY(file_mutex_) = false;
    // Taken after file_mutex_ when both are held.
    platform::Mutex handoff_mutex_;
    std::condition_variable handoff_cv_;
    // The unnamed files opened ahead: a ring of ahead_count_ files from ahead_head_, taken in
    // order by the writers that move to a new index. A writer that finds none ready opens the
    // file itself, waiting first only for the one being opened (ahead_opening_), never for a task
    // not yet begun, so it never waits behind a task that waits for the file lock.
    std::array<MappedLogFile, kFilesAhead> ahead_ GUARDED_BY(handoff_mutex_);
    size_t ahead_head_ GUARDED_BY(handoff_mutex_) = 0;
    size_t ahead_count_ GUARDED_BY(handoff_mutex_) = 0;
    bool ahead_opening_ GUARDED_BY(handoff_mutex_) = false;
    // The executor's last open failed: the writer that finds none ready opens its file, with the
    // attempts and reports, and nothing more is opened ahead until then.
    bool ahead_failed_ GUARDED_BY(handoff_mutex_) = false;
    std::atomic<bool> ahead_scheduled_{false};  // an open-ahead task is queued
    // The folder's file system takes no unnamed files (or they cannot be named): writers open
    // every file themselves.
    std::atomic<bool> ahead_unsupported_{false};
    // Filled files waiting to be closed by the persist executor.
    std::array<MappedLogFile, kMaxRetiredFiles> retired_ GUARDED_BY(handoff_mutex_);
    size_t retired_count_ GUARDED_BY(handoff_mutex_) = 0;

    std::atomic<bool> cfg_dirty_{true};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> quota_exceeded_{false};
    // Written with every line: on a cache line of its own, away from the flags that every
    // writer reads.
    alignas(64) std::atomic<uint64_t> session_bytes_{0};
};

}  // namespace umb_logger
