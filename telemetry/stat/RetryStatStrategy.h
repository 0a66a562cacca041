#pragma once
// The retry strategy: keeps what the flush strategy failed to deliver and sends it again. Failed
// records wait in memory per priority and go to record files (.rec) once more than maxBufferCount
// are waiting, when asked (ForceSaveFailRecord), and at destruction; compressed buffers of dropped
// full batches go at once to raw files (.raw) (formats: RetryFile.h, StatRecordFile.h), in
// <cacheFolder>/.retry_record/<businessType>/<low|high>/. After each batch the flush strategy
// delivers (ReSendData), files older than seven days are deleted and the newest file (low
// priority first) is handed to this strategy's own uploader; a delivered file is removed and the
// next one follows; a dropped or refused one stays and the strategy returns to idle. When nothing
// is left, the upload listener hears (last priority, last sequence, fromRetry true). A file that
// cannot be read back is set aside so it never blocks the folder. An empty cache folder turns all
// file work off. A save stops once it has spent saveTimeBudgetMs (the rest waits for the next
// one), except at teardown (SaveAllFailRecordsNow), when no later save may come, and except while
// more than kMemoryCapBatches full batches wait: past that cap the caller writes the oldest
// batches to files itself, so a record taken is a record kept. Records are dropped (counted and
// logged) only when their file cannot be written (then up to the cap stay in memory). The retry
// files of both priorities hold at most retryFolderMaxBytes: a new file first removes the oldest
// ones (counted and logged); a file larger than the cap alone counts as one that cannot be written.
//
// Thread contract: as StatStrategy. Lock order: main lock, records lock, listener lock. File work
// runs on the statistics executor ("RetryStatStrategy_*" tasks, group "BaseStat-Flush-<id>"),
// except synchronous saves, which run on the caller's thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "telemetry/stat/RetryFile.h"
#include "telemetry/stat/StatStrategy.h"

namespace umb_stat {

class RetryStatStrategy : public StatStrategy {
  public:
    static constexpr uint8_t kResendIdle = 255;
    static constexpr uint8_t kResendRecordFile = 0;
    static constexpr uint8_t kResendRawFile = 1;
    static constexpr uint32_t kMemoryCapBatches = 10;
    static constexpr int64_t kRetryFileMaxAgeMs = 604800000;  // seven days
    // Least time between two passes over the folders for expired files.
    static constexpr int64_t kExpiryPassIntervalMs = 60000;

    static std::shared_ptr<RetryStatStrategy> Create(const StatManagerConfig& managerConfig,
                                                     std::shared_ptr<StsTokenManager> tokenManager,
                                                     const StatStrategyConfig& config,
                                                     std::shared_ptr<ParamGetter> paramGetter,
                                                     const std::string& cacheFolder,
                                                     uint32_t instanceId);
    RetryStatStrategy(PassKey, const StatManagerConfig& managerConfig,
                      std::shared_ptr<StsTokenManager> tokenManager,
                      const StatStrategyConfig& config, std::shared_ptr<ParamGetter> paramGetter,
                      const std::string& cacheFolder, uint32_t instanceId);
    ~RetryStatStrategy() override;

    // Keeps failed records (moved in when the caller hands them over); more than maxBufferCount
    // waiting starts a save.
    void OnLogUploadFail(StatPriority priority, std::vector<StatRecord> records);
    // Keeps a failed compressed buffer (copied at once, written by a task).
    void OnLogUploadFail(StatPriority priority, size_t logBytes, size_t compressedBytes,
                         const unsigned char* buffer);
    void SaveFailRecordVec(StatPriority priority, bool sync);
    void SaveFailRawBuffer(StatPriority priority, size_t logBytes, size_t compressedBytes,
                           const unsigned char* buffer);
    void ForceSaveFailRecord(bool sync);
    // At teardown: writes every waiting record and buffer on this thread, without the time budget.
    void SaveAllFailRecordsNow();
    // At teardown: files a batch that a leaving flush strategy leaves in flight, marked in
    // flight (see RetryFile.h); its path, or "" when it cannot be written.
    std::string FileBatchInFlight(StatPriority priority, const std::vector<StatRecord>& records);
    // The final result of a batch filed in flight: delivered removes the file, dropped leaves it
    // to be resent. Works when no strategy is left.
    static void SettleFileInFlight(const std::string& path, bool delivered);
    static std::vector<StatRecord> LoadFailRecordVec(const std::string& path);
    static std::shared_ptr<RawFile> LoadFailRawBuffer(const std::string& path,
                                                      const std::string& fileName);
    // After the flush strategy delivered a batch: resend one file (the bool has no effect).
    void ReSendData(bool fromFlush, StatPriority priority, uint64_t seq);
    void OnLogUploadResult(int32_t result, bool isSuccess, bool canRetry, size_t logBytes,
                           size_t compressedBytes, const unsigned char* rawBuffer) override;

    // "" when the cache folder is empty.
    std::string RetryFolder(StatPriority priority) const;
    std::string MakeRetryFilePath(StatPriority priority, uint64_t logBytes,
                                  uint64_t compressedBytes, bool raw);
    // Observers for diagnostics and tests.
    size_t FailedRecordCount(StatPriority priority);
    uint8_t ResendState() const { return resend_state_.load(); }
    uint64_t DroppedRecordCount() const { return dropped_records_.load(); }
    // Raw buffers waiting in memory because their file could not be written.
    size_t PendingRawCount();
    // Retry files removed to keep the folders under retryFolderMaxBytes.
    uint64_t EvictedFileCount() const { return evicted_files_.load(); }

  private:
    // budgeted: stops once saveTimeBudgetMs is spent.
    void SaveFailRecordVecNow(StatPriority priority, bool budgeted = true);
    // Priorities with records waiting in memory.
    std::vector<StatPriority> WaitingPriorities();
    void WriteRawBufferNow(StatPriority priority, const std::shared_ptr<RawFile>& raw);
    // Most failed records of one priority kept in memory.
    size_t MemoryCap() const;
    // Writes the oldest full batches beyond the memory cap to files on this thread.
    void SpillOverCap(StatPriority priority);
    // Drops (counts and logs) the oldest records beyond the memory cap.
    void TrimOverCap(std::vector<StatRecord>* list) REQUIRES(records_mutex_);
    // One new retry file each, within the folder cap; false (logged) when it cannot be written.
    // File names are unique, so these need neither the main nor the records lock.
    bool WriteRecordFile(StatPriority priority, const std::vector<StatRecord>& records);
    bool WriteRawFile(StatPriority priority, const RawFile& raw);
    bool WriteNewRetryFile(const std::string& path, const std::string& bytes);
    // Makes room for bytes more under retryFolderMaxBytes, removing the oldest files; false when
    // the file cannot fit.
    bool ReserveFolderBytes(uint64_t bytes);
    void ReleaseFolderBytes(uint64_t bytes);
    void WritePendingRawBuffers();
    // Queues a raw buffer for the next write; past the memory cap the oldest are dropped and
    // counted.
    void KeepPendingRawBuffer(StatPriority priority, const std::shared_ptr<RawFile>& raw)
        REQUIRES(records_mutex_);
    void ReSendDataNow(StatPriority priority, uint64_t seq);
    void OnUploadResultNow(bool isSuccess, bool canRetry);
    // Removes files older than kRetryFileMaxAgeMs; at most once per kExpiryPassIntervalMs.
    void DeleteExpiredFiles() REQUIRES(main_mutex_);
    // A record file larger than one batch is cut: the records past the limit move to a new file.
    void SplitOversizedRecordFile(StatPriority priority, const std::string& path,
                                  std::vector<StatRecord>* records);
    // Hands the newest usable file of the priority to the uploader; true when one was handed over.
    bool ResendNewestFile(StatPriority priority) REQUIRES(main_mutex_);
    bool PostRetryTask(std::function<void(RetryStatStrategy&)> work, const char* name);
    // Files left in flight by an ended process go back to be resent.
    void ReclaimFilesInFlight();
    // At teardown: the resent file still in flight is settled by its final result.
    void LeaveFileInFlight();
    void OnOwnUploaderReady();

    const std::string cache_folder_;
    const std::string business_type_;
    // Recursive: WritePendingRawBuffers holds the main lock while calling WriteRawBufferNow, which
    // takes it too. The records lock is kept recursive as it was; re-entry not yet ruled out.
    platform::RecursiveMutex main_mutex_;
    platform::RecursiveMutex records_mutex_;
    std::map<StatPriority, std::vector<StatRecord>> failed_records_ GUARDED_BY(records_mutex_);
    // Guarded by records_mutex_.
    std::vector<std::pair<StatPriority, std::shared_ptr<RawFile>>> pending_raws_;
    std::atomic<uint32_t> file_counter_{0};
    std::string in_flight_file_ GUARDED_BY(main_mutex_);
    // Final result of the file in flight, known before its task runs: -1 none, 0 dropped,
    // 1 delivered.
    std::atomic<int> in_flight_result_{-1};
    std::atomic<uint8_t> resend_state_{kResendIdle};
    StatPriority last_priority_ GUARDED_BY(main_mutex_) = StatPriority::kLow;
    uint64_t last_seq_ GUARDED_BY(main_mutex_) = 0;
    bool resend_refused_ GUARDED_BY(main_mutex_) = false;
    int64_t last_expiry_pass_ms_ GUARDED_BY(main_mutex_) = 0;
    std::atomic<uint64_t> dropped_records_{0};
    std::atomic<uint64_t> evicted_files_{0};
    // Bytes of the retry files of both priorities; -1 until first counted. Counted again from
    // the folders whenever a new file would not fit.
    platform::Mutex folder_mutex_;
    int64_t folder_bytes_ GUARDED_BY(folder_mutex_) = -1;
    std::atomic<bool> retry_destroyed_{false};
};

}  // namespace umb_stat
