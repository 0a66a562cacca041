#pragma once
// The upload of one session folder through the logger's statistics manager. Start lists the
// folder's "*.log" files (ordered by the number that the name reads as once every "_" becomes
// "0": 1_9, 2_1, 10_0) and reads "cfg.txt"; without a readable one it finishes failed at once and
// records nothing. Otherwise it reports the upload start (20002), records the task events 710201
// and 710202, then one file at a time records every stored line as 710203 ("log" = the decoded
// line) and asks the manager to flush; after the last file come 710204 and 710205. Only whole
// lines are sent: a last piece without "\n" or a line holding a zero byte is torn and left out,
// as are empty lines and the zero fill. The next file is read only when the manager confirms
// delivery: a drained answer whose sequence reaches the last sequence this session recorded.
// Without an answer the flush is repeated after 5, 10, 20, 30, 30, ... minutes; with no
// confirmation by the deadline (LogUploadSettings) the upload ends failed. After the final
// confirmation it reports the upload end (20003) and finishes; it also finishes failed when a
// file could not be read, so that undelivered lines keep their folder.
//
// Thread contract: Start and every step run on the persist executor, one at a time; the manager's
// upload answers arrive on its threads and only post a task. Posted tasks hold weak references.
// The finished callback is called once, on the persist executor; by then no retry or deadline
// task is pending and the upload listener is removed. Owned by std::shared_ptr (the executor).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/async/Task.h"
#include "engine/core/log/LogUploadTask.h"
#include "engine/core/log/SessionConfig.h"

namespace umb_stat {
class StatManager;
}

namespace umb_logger {

// The toolkit's version, sent as "logger_v".
inline constexpr const char* kLoggerVersion = "0.1.0";

class UploadSession : public std::enable_shared_from_this<UploadSession> {
  public:
    using FinishedCallback =
        std::function<void(uint32_t module, const std::string& folder, bool success)>;

    // The manager must outlive the session's activity (the executor releases it only after the
    // session finished and was dropped).
    UploadSession(umb_stat::StatManager* manager, uint32_t module, std::shared_ptr<UploadTask> task,
                  std::string folder);
    ~UploadSession();
    UploadSession(const UploadSession&) = delete;
    UploadSession& operator=(const UploadSession&) = delete;

    void SetFinishedCallback(FinishedCallback callback);
    void Start();

    // The order in which a folder's file names are read: "*.log" names only.
    static std::vector<std::string> OrderLogFileNames(std::vector<std::string> names);

    int64_t lines() const { return lines_; }
    uint64_t bytes() const { return bytes_; }

  private:
    void Begin();
    void ProcessNextFile();
    void ReadFile(const std::string& path);
    void PostRetryTask();
    void CancelPending();
    void OnUploadResult(uint64_t sequence, bool drained);
    void OnDeadline();
    void Finish(bool success);
    void RecordTaskEvent(uint32_t event_id);
    void RecordEvent(uint32_t event_id, std::map<std::string, std::string> fields, bool task);

    umb_stat::StatManager* const manager_;
    const uint32_t module_;
    const std::shared_ptr<UploadTask> task_;
    const std::string folder_;
    FinishedCallback finished_;
    std::vector<std::string> files_;
    uint64_t bytes_ = 0;
    int64_t lines_ = 0;
    int64_t start_ms_ = 0;
    std::shared_ptr<avbase::async_task::Task> retry_task_;
    std::shared_ptr<avbase::async_task::Task> deadline_task_;
    uint32_t retry_minutes_ = 5;
    SessionConfig config_;
    bool all_read_ = false;
    bool read_failed_ = false;
    bool finished_flag_ = false;
    uint64_t last_recorded_ = 0;   // highest sequence the manager gave this session's records
    uint64_t last_delivered_ = 0;  // highest sequence the manager reported delivered
};

}  // namespace umb_logger
