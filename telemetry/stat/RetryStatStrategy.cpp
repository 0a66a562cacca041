/*
 * Keeps log batches whose upload failed and sends them again later. Failed records and raw buffers
 * first wait in memory, are then written as files in a folder per priority, and ReSendDataNow
 * uploads those files one at a time; a success deletes the file and starts the next resend, a
 * retryable failure leaves it for a later call. main_mutex_ serializes saves, resends and result
 * handling, records_mutex_ guards the waiting lists and is released before a file is written, and
 * folder_mutex_ guards the running byte count. Objects come from Create, and the destructor saves
 * what is left before it sets the destroyed flag.
 */
#include "telemetry/stat/RetryStatStrategy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <tuple>
#include <utility>

#include "engine/base/FileUtils.h"
#include "engine/base/SystemLog.h"
#include "engine/base/TimeUtils.h"
#include "platform/MutexLock.h"
#include "telemetry/stat/StatRecordFile.h"
#include "telemetry/stat/StatUtils.h"
#include "telemetry/stat/StrategyRegistry.h"

// The arguments are evaluated only while debug_log_ is set, so they must not have side effects the
// code relies on.
#define RETRY_DLOG(...)                             \
    do {                                            \
        if (debug_log_) AVBASE_SYSLOG(__VA_ARGS__); \
    } while (0)

// Takes the main lock between two tests of the destroyed flag; returns when it is set.
#define RETRY_LOCK_OR_RETURN(...)                                                            \
    if (retry_destroyed_.load()) {                                                           \
        RETRY_DLOG("RetryStatStrategy CHECK_INSTANCE_DESTROY_FLAG destroyed before lock !"); \
        return __VA_ARGS__;                                                                  \
    }                                                                                        \
    platform::RecursiveMutexLock retry_main_lock(main_mutex_);                               \
    if (retry_destroyed_.load()) {                                                           \
        RETRY_DLOG("RetryStatStrategy CHECK_INSTANCE_DESTROY_FLAG destroyed after lock !");  \
        return __VA_ARGS__;                                                                  \
    }

namespace umb_stat {

namespace {

// The order matters to ReSendDataNow: it stops at the first folder with something to send, so the
// high folder is reached only when the low one yields nothing.
constexpr StatPriority kPriorities[] = {StatPriority::kLow, StatPriority::kHigh};

int64_t NowMs() {
    return avbase::util::CurrentTimeMillis(0);
}

// Regular files of the folder, oldest first by (time, counter).
std::vector<std::string> ListRetryFiles(const std::string& folder) {
    std::vector<std::string> names = avbase::util::ListDirectory(folder, avbase::util::kListFiles);
    SortRetryFileNames(&names);
    return names;
}

// Regular files of a folder, handed out newest first by (time, counter, name). A heap: the usual
// resend looks at the newest file only, without sorting a folder of thousands.
class NewestFirst {
  public:
    explicit NewestFirst(const std::string& folder) {
        for (std::string& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
            const uint64_t time = RetryFileTime(name);
            const uint64_t counter = RetryFileCounter(name);
            keyed_.push_back(Keyed{time, counter, std::move(name)});
        }
        std::make_heap(keyed_.begin(), keyed_.end(), Older);
    }

    // pop_heap moves the newest entry to the back of the vector, from where it is taken and
    // removed. Each call costs logarithmic time, so a caller that stops after one file skips the
    // full sort.
    bool Next(std::string* name) {
        if (keyed_.empty()) return false;
        std::pop_heap(keyed_.begin(), keyed_.end(), Older);
        *name = std::move(keyed_.back().name);
        keyed_.pop_back();
        return true;
    }

  private:
    struct Keyed {
        uint64_t time;
        uint64_t counter;
        std::string name;
    };
    // Compares numbers, not text: 1000_10_.rec is newer than 1000_9_.rec, although it sorts before
    // it as a string. With this "less than" the standard heap keeps the newest entry on top.
    static bool Older(const Keyed& a, const Keyed& b) {
        return std::tie(a.time, a.counter, a.name) < std::tie(b.time, b.counter, b.name);
    }
    std::vector<Keyed> keyed_;
};

}  // namespace

// The steps after construction need a finished shared_ptr, which a constructor cannot provide. The
// callback holds a weak pointer, so the uploader does not keep the strategy alive, and a callback
// that arrives after the strategy is gone does nothing.
std::shared_ptr<RetryStatStrategy> RetryStatStrategy::Create(
    const StatManagerConfig& managerConfig, std::shared_ptr<StsTokenManager> tokenManager,
    const StatStrategyConfig& config, std::shared_ptr<ParamGetter> paramGetter,
    const std::string& cacheFolder, uint32_t instanceId) {
    auto strategy = std::make_shared<RetryStatStrategy>(
        PassKey{}, managerConfig, std::move(tokenManager), config, std::move(paramGetter),
        cacheFolder, instanceId);
    strategy->Setup();
    // Files left with the in-flight suffix get their old names back before the strategy is handed
    // out, because ResendNewestFile skips names that do not end in .rec or .raw.
    strategy->ReclaimFilesInFlight();
    std::weak_ptr<RetryStatStrategy> weak = strategy;
    std::shared_ptr<LogCUploader> uploader;
    {
        Lock lock(*strategy);
        uploader = strategy->uploader_;
    }
    // Not under the strategy's lock: the uploader calls this callback under its own.
    if (uploader) {
        uploader->SetInstanceReadyCallback([weak] {
            if (auto self = weak.lock()) self->OnOwnUploaderReady();
        });
    }
    return strategy;
}

RetryStatStrategy::RetryStatStrategy(PassKey key, const StatManagerConfig& managerConfig,
                                     std::shared_ptr<StsTokenManager> tokenManager,
                                     const StatStrategyConfig& config,
                                     std::shared_ptr<ParamGetter> paramGetter,
                                     const std::string& cacheFolder, uint32_t instanceId)
    : StatStrategy(key, managerConfig, std::move(tokenManager), config, std::move(paramGetter),
                   instanceId),
      cache_folder_(cacheFolder),
      business_type_(managerConfig.businessType) {}

// The order is required. The save methods return at once when retry_destroyed_ is set, so the flag
// may only be raised after the last save. Taking main_mutex_ to set it also waits for file work
// that another thread is still doing under that lock.
RetryStatStrategy::~RetryStatStrategy() {
    RETRY_DLOG("RetryStatStrategy::~RetryStatStrategy begin");
    LeaveFileInFlight();
    // The last save: what it left in memory would go with this object.
    if (config_.saveRecordWhenLeave) SaveAllFailRecordsNow();
    {
        platform::RecursiveMutexLock lock(main_mutex_);
        retry_destroyed_ = true;
    }
    RETRY_DLOG("RetryStatStrategy::~RetryStatStrategy destroyed");
    RETRY_DLOG("RetryStatStrategy::~RetryStatStrategy end");
}

void RetryStatStrategy::ReclaimFilesInFlight() {
    for (StatPriority p : kPriorities) {
        const std::string folder = RetryFolder(p);
        if (folder.empty()) continue;
        for (const std::string& name :
             avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
            if (!HasSuffix(name, kInFlightSuffix)) continue;
            const bool back = UnmarkRetryFileInFlight(folder + name);
            RETRY_DLOG("RetryStatStrategy reclaimed a file left in flight [fileName: %s, ok: %d]",
                       name.c_str(), back);
        }
    }
}

// Decides what becomes of the file whose upload is still open when the strategy goes. Result 1
// means delivered, so the file is removed; 0 means failed, so it keeps its name and is resent
// later; -1 means no result yet, so it is marked and its fate handed to the registry. If the
// marking fails, the file keeps its normal name and can be resent.
void RetryStatStrategy::LeaveFileInFlight() {
    platform::RecursiveMutexLock lock(main_mutex_);
    if (in_flight_file_.empty()) return;
    const std::string path = std::move(in_flight_file_);
    // A moved-from string has an unspecified value, so it is cleared explicitly; an empty name is
    // what marks "nothing in flight".
    in_flight_file_.clear();
    const int result = in_flight_result_.load();
    if (result == 1) {
        avbase::util::RemoveFile(path);
    } else if (result == -1 && MarkRetryFileInFlight(path)) {
        const std::string marked = path + kInFlightSuffix;
        // The callback captures only the path, not this, because it can run after the strategy has
        // been destroyed.
        StrategyRegistry::Instance().SetLeaving(
            id(), [marked](bool delivered) { SettleFileInFlight(marked, delivered); });
    }
}

// Writes a batch straight under its in-flight name, such as 5000_3_.rec.sending, so that no resend
// picks it up while its send is open. SettleFileInFlight later takes the returned path; if the
// process ends first, ReclaimFilesInFlight of a later strategy restores the name. An empty result
// means that nothing was filed.
std::string RetryStatStrategy::FileBatchInFlight(StatPriority priority,
                                                 const std::vector<StatRecord>& records) {
    if (retry_destroyed_.load() || records.empty()) return "";
    const std::string folder = RetryFolder(priority);
    if (folder.empty()) return "";
    avbase::util::MakeDirs(folder);
    const std::string path = MakeRetryFilePath(priority, 0, 0, false) + kInFlightSuffix;
    std::ostringstream out;
    WriteStatRecords(out, records, false);
    if (!WriteNewRetryFile(path, out.str())) {
        AVBASE_SYSLOG("RetryStatStrategy cannot file the batch in flight [fileName: %s]",
                      path.c_str());
        return "";
    }
    return path;
}

// The path carries the in-flight suffix. A dropped batch only loses that suffix, which makes it
// visible to ResendNewestFile again.
void RetryStatStrategy::SettleFileInFlight(const std::string& path, bool delivered) {
    if (delivered) {
        avbase::util::RemoveFile(path);
    } else if (!UnmarkRetryFileInFlight(path)) {
        AVBASE_SYSLOG("RetryStatStrategy cannot return a dropped batch to resend [fileName: %s]",
                      path.c_str());
    }
}

std::string RetryStatStrategy::RetryFolder(StatPriority priority) const {
    if (cache_folder_.empty()) return "";
    return cache_folder_ + "/.retry_record/" + business_type_ + "/" + StatPriorityName(priority) +
           "/";
}

// With time 5000, counter 3, 4096 log bytes and 900 compressed bytes, a raw file is named
// 5000_3_4096_900_.raw and a record file 5000_3_.rec. The sizes in the raw name are needed for
// loading, since the file itself holds only the compressed bytes. The counter separates names made
// in the same millisecond.
std::string RetryStatStrategy::MakeRetryFilePath(StatPriority priority, uint64_t logBytes,
                                                 uint64_t compressedBytes, bool raw) {
    const std::string folder = RetryFolder(priority);
    if (folder.empty()) return "";
    std::string name = std::to_string(NowMs()) + "_" + std::to_string(file_counter_++) + "_";
    if (raw) {
        name +=
            std::to_string(logBytes) + "_" + std::to_string(compressedBytes) + "_" + kRawFileSuffix;
    } else {
        name += kRecordFileSuffix;
    }
    return folder + name;
}

// Without an executor the work runs inside this call, possibly while the caller already holds
// main_mutex_: OnUploadResultNow, for example, calls ReSendData under it. This works because the
// mutex is recursive. The return value tells whether the work was posted, not whether it
// succeeded.
bool RetryStatStrategy::PostRetryTask(std::function<void(RetryStatStrategy&)> work,
                                      const char* name) {
    auto body = [work](StatStrategy& base) { work(static_cast<RetryStatStrategy&>(base)); };
    if (PostTask(body, name, 0)) return true;
    // No executor: do the work here rather than lose it.
    work(*this);
    return false;
}

void RetryStatStrategy::OnLogUploadFail(StatPriority priority, std::vector<StatRecord> records) {
    // Called under the flush strategy's lock: only the short records lock is taken here, never the
    // main lock that file work holds.
    if (retry_destroyed_.load()) return;
    RETRY_DLOG("RetryStatStrategy OnLogUploadFail begin [statPriority: %d, failRecord: %zd ]",
               static_cast<int>(priority), static_cast<ssize_t>(records.size()));
    if (records.empty()) return;
    size_t waiting = 0;
    {
        platform::RecursiveMutexLock lock(records_mutex_);
        auto& list = failed_records_[priority];
        if (list.empty()) {
            list = std::move(records);
        } else {
            list.insert(list.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
        }
        waiting = list.size();
    }
    // Past the cap the save cannot wait for the executor: the excess is written here.
    if (waiting > MemoryCap()) SpillOverCap(priority);
    bool save = false;
    {
        // The size is read again because SpillOverCap, or a save on another thread, may have
        // shortened the list since. The limit itself is still allowed: with maxBufferCount 100,
        // the 101st waiting record triggers the save.
        platform::RecursiveMutexLock lock(records_mutex_);
        save = failed_records_[priority].size() > config_.maxBufferCount;
    }
    if (save) SaveFailRecordVec(priority, false);
    RETRY_DLOG("RetryStatStrategy OnLogUploadFail end");
}

void RetryStatStrategy::OnLogUploadFail(StatPriority priority, size_t logBytes,
                                        size_t compressedBytes, const unsigned char* buffer) {
    SaveFailRawBuffer(priority, logBytes, compressedBytes, buffer);
}

// Takes a private copy, so the caller's buffer is not needed after the return. A null buffer or a
// zero size is ignored, as a raw file with a zero size in its name could not be loaded again.
void RetryStatStrategy::SaveFailRawBuffer(StatPriority priority, size_t logBytes,
                                          size_t compressedBytes, const unsigned char* buffer) {
    // Copies and posts only: the caller may hold the flush strategy's lock.
    if (retry_destroyed_.load()) return;
    RETRY_DLOG(
        "RetryStatStrategy OnLogUploadFail [statPriority: %d, log_bytes: %zu, "
        "compressed_bytes: %zu, bufferHasData: %d]",
        static_cast<int>(priority), logBytes, compressedBytes, buffer != nullptr);
    if (!buffer || logBytes == 0 || compressedBytes == 0) return;
    auto raw = std::make_shared<RawFile>();
    raw->logBytes = logBytes;
    raw->compressedBytes = compressedBytes;
    raw->data = std::make_unique<unsigned char[]>(compressedBytes);
    std::memcpy(raw->data.get(), buffer, compressedBytes);
    // Kept in the pending list until written, so that a save at teardown finds it too; once the
    // list is full the buffer is written here instead.
    bool full = false;
    {
        platform::RecursiveMutexLock lock(records_mutex_);
        full = pending_raws_.size() >= kMemoryCapBatches;
        if (!full) pending_raws_.emplace_back(priority, raw);
    }
    if (full) {
        // This write happens on the calling thread. If it fails, the buffer still joins the full
        // list, and KeepPendingRawBuffer drops the oldest entry to make room.
        if (!WriteRawFile(priority, *raw)) {
            platform::RecursiveMutexLock lock(records_mutex_);
            KeepPendingRawBuffer(priority, raw);
        }
        return;
    }
    PostRetryTask([](RetryStatStrategy& self) { self.WritePendingRawBuffers(); },
                  "RetryStatStrategy_SaveFailRawBuffer");
}

// Requires records_mutex_ to be held, as both callers do. New buffers go to the end, so trimming
// from the front loses the oldest first.
void RetryStatStrategy::KeepPendingRawBuffer(StatPriority priority,
                                             const std::shared_ptr<RawFile>& raw) {
    pending_raws_.emplace_back(priority, raw);
    if (pending_raws_.size() <= kMemoryCapBatches) return;
    const size_t excess = pending_raws_.size() - kMemoryCapBatches;
    pending_raws_.erase(pending_raws_.begin(),
                        pending_raws_.begin() + static_cast<ptrdiff_t>(excess));
    // Each dropped buffer counts as one here, however many records it contains, while TrimOverCap
    // adds single records to the same counter.
    dropped_records_ += excess;
    AVBASE_SYSLOG("RetryStatStrategy dropped %zu raw buffers over the memory cap", excess);
}

void RetryStatStrategy::WriteRawBufferNow(StatPriority priority,
                                          const std::shared_ptr<RawFile>& raw) {
    // The macro declares its lock in this scope, so main_mutex_ stays held until the method
    // returns. WritePendingRawBuffers calls this with the lock already taken, which again relies
    // on the mutex being recursive.
    RETRY_LOCK_OR_RETURN();
    if (RetryFolder(priority).empty()) return;
    if (!WriteRawFile(priority, *raw)) {
        platform::RecursiveMutexLock lock(records_mutex_);
        KeepPendingRawBuffer(priority, raw);
    }
}

// A maxBufferCount of 0 counts as 1; otherwise the cap would be 0 and no failed record could wait
// in memory.
size_t RetryStatStrategy::MemoryCap() const {
    return static_cast<size_t>(kMemoryCapBatches) * std::max<uint32_t>(config_.maxBufferCount, 1);
}

// Writes the oldest records in batches until the list is back within the cap. With a cap of 1000
// and a batch of 100, 1150 records shrink to 1050 and then to 950, where it stops. A failed write
// ends the loop, because repeating it at once could go on without end.
void RetryStatStrategy::SpillOverCap(StatPriority priority) {
    const size_t cap = MemoryCap();
    const size_t batch = std::max<uint32_t>(config_.maxBufferCount, 1);
    for (;;) {
        std::vector<StatRecord> records;
        {
            platform::RecursiveMutexLock lock(records_mutex_);
            auto& list = failed_records_[priority];
            if (list.size() <= cap) return;
            const size_t take = std::min(list.size(), batch);
            records.assign(std::make_move_iterator(list.begin()),
                           std::make_move_iterator(list.begin() + static_cast<ptrdiff_t>(take)));
            list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(take));
        }
        if (WriteRecordFile(priority, records)) continue;
        platform::RecursiveMutexLock lock(records_mutex_);
        auto& list = failed_records_[priority];
        // The unwritten batch returns to the front to keep the list oldest first. It is therefore
        // also the first to be cut when TrimOverCap finds the list too long.
        list.insert(list.begin(), std::make_move_iterator(records.begin()),
                    std::make_move_iterator(records.end()));
        TrimOverCap(&list);
        return;
    }
}

// Requires records_mutex_ to be held, as both callers do. The front of the list holds the oldest
// records, so those are given up and the newest ones stay.
void RetryStatStrategy::TrimOverCap(std::vector<StatRecord>* list) {
    const size_t cap = MemoryCap();
    if (list->size() <= cap) return;
    const size_t excess = list->size() - cap;
    list->erase(list->begin(), list->begin() + static_cast<ptrdiff_t>(excess));
    dropped_records_ += excess;
    AVBASE_SYSLOG("RetryStatStrategy dropped %zu records that could not be written", excess);
}

bool RetryStatStrategy::WriteRecordFile(StatPriority priority,
                                        const std::vector<StatRecord>& records) {
    const std::string folder = RetryFolder(priority);
    if (folder.empty()) return false;
    avbase::util::MakeDirs(folder);
    const std::string path = MakeRetryFilePath(priority, 0, 0, false);
    std::string text;
    // Only an estimate from the first record to save reallocations; the string still grows if the
    // text turns out longer.
    text.reserve(records.size() * (records.empty() ? 0 : records.front().size + 64));
    AppendStatRecords(&text, records, false);
    if (!WriteNewRetryFile(path, text)) {
        AVBASE_SYSLOG(
            "RetryStatStrategy SaveFailRecordVec cannot write [fileName: %s, recordCount: %zu, "
            "error: %s]",
            path.c_str(), records.size(), std::strerror(errno));
        return false;
    }
    RETRY_DLOG("RetryStatStrategy SaveFailRecordVec [fileName: %s, recordCount: %zu]", path.c_str(),
               records.size());
    return true;
}

bool RetryStatStrategy::WriteRawFile(StatPriority priority, const RawFile& raw) {
    const std::string folder = RetryFolder(priority);
    if (folder.empty()) return false;
    avbase::util::MakeDirs(folder);
    const std::string path = MakeRetryFilePath(priority, raw.logBytes, raw.compressedBytes, true);
    const std::string bytes(reinterpret_cast<const char*>(raw.data.get()), raw.compressedBytes);
    if (!WriteNewRetryFile(path, bytes)) {
        AVBASE_SYSLOG("RetryStatStrategy SaveFailRawBuffer cannot write [fileName: %s]",
                      path.c_str());
        return false;
    }
    RETRY_DLOG("RetryStatStrategy SaveFailRawBuffer [fileName: %s]", path.c_str());
    return true;
}

// The room is reserved before the write, so two threads cannot both count on the same free bytes.
// A failed write gives its reservation back.
bool RetryStatStrategy::WriteNewRetryFile(const std::string& path, const std::string& bytes) {
    if (!ReserveFolderBytes(bytes.size())) return false;
    if (WriteRetryFile(path, bytes)) return true;
    ReleaseFolderBytes(bytes.size());
    return false;
}

// Makes room for a new file, deleting the oldest ones if needed. A cap of 0 switches the limit
// off. A file larger than the whole cap is refused before anything is deleted, since emptying both
// folders would not make it fit.
bool RetryStatStrategy::ReserveFolderBytes(uint64_t bytes) {
    const uint64_t cap = config_.retryFolderMaxBytes;
    if (cap == 0) return true;
    if (bytes > cap) {
        AVBASE_SYSLOG("RetryStatStrategy retry file larger than the folder cap [bytes: %llu]",
                      static_cast<unsigned long long>(bytes));
        return false;
    }
    platform::MutexLock lock(folder_mutex_);
    // A negative count means the folders have not been measured yet. The count may be too high,
    // since expired files are deleted without updating it; that only leads to a fresh count below,
    // not to needless deletions.
    if (folder_bytes_ >= 0 && static_cast<uint64_t>(folder_bytes_) + bytes <= cap) {
        folder_bytes_ += static_cast<int64_t>(bytes);
        return true;
    }
    // Files also leave by resends, expiry and hand edits: count again before removing any.
    struct Entry {
        uint64_t time;
        uint64_t counter;
        std::string path;
        uint64_t size;
    };
    std::vector<Entry> files;
    uint64_t total = 0;
    for (StatPriority p : kPriorities) {
        const std::string folder = RetryFolder(p);
        if (folder.empty()) continue;
        // The suffix is not checked: set-aside and in-flight files take up space too, so they
        // count towards the cap and can be evicted like the others.
        for (std::string& name : avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
            const uint64_t size = avbase::util::GetFileSize(folder + name);
            total += size;
            files.push_back(
                Entry{RetryFileTime(name), RetryFileCounter(name), folder + name, size});
        }
    }
    // Some room beyond this file, so that a storm does not count the folders for every file.
    const uint64_t target = bytes <= cap - cap / 16 ? cap - cap / 16 : cap;
    // With a cap of 1600 the target is 1500. If 1450 bytes are stored and 200 more arrive, 1650 is
    // over the cap, so files go until at most 1300 remain. A new file of 1550 bytes could not meet
    // that target even in empty folders, so the full cap is its target instead.
    if (total + bytes > cap) {
        std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
            return std::tie(a.time, a.counter, a.path) < std::tie(b.time, b.counter, b.path);
        });
        size_t removed = 0;
        uint64_t removedBytes = 0;
        for (const Entry& file : files) {
            if (total + bytes <= target) break;
            // A file that cannot be removed stays in the total, and the next oldest is tried. The
            // total may thus remain over the cap after the loop, which is why it is tested again
            // before the bytes are granted.
            if (!avbase::util::RemoveFile(file.path)) continue;
            total -= std::min(total, file.size);
            ++removed;
            removedBytes += file.size;
        }
        if (removed > 0) {
            evicted_files_ += removed;
            AVBASE_SYSLOG(
                "RetryStatStrategy dropped the %zu oldest retry files over the folder cap "
                "[bytes: %llu, capBytes: %llu]",
                removed, static_cast<unsigned long long>(removedBytes),
                static_cast<unsigned long long>(cap));
        }
    }
    folder_bytes_ = static_cast<int64_t>(total);
    if (total + bytes > cap) return false;
    folder_bytes_ += static_cast<int64_t>(bytes);
    return true;
}

void RetryStatStrategy::ReleaseFolderBytes(uint64_t bytes) {
    platform::MutexLock lock(folder_mutex_);
    if (folder_bytes_ < 0) return;
    // Bounded so that the count stops at 0: a negative value would be read as "not measured yet".
    folder_bytes_ -= std::min<int64_t>(folder_bytes_, static_cast<int64_t>(bytes));
}

void RetryStatStrategy::SaveFailRecordVec(StatPriority priority, bool sync) {
    if (sync) {
        SaveFailRecordVecNow(priority);
        return;
    }
    PostRetryTask([priority](RetryStatStrategy& self) { self.SaveFailRecordVecNow(priority); },
                  "RetryStatStrategy_SaveFailRecordVec");
}

// Writes the waiting records oldest first, one file per batch: 250 records with a batch of 100
// give files of 100, 100 and 50. Without a cache folder it returns before touching the list, so
// the records stay in memory. The time budget applies only when budgeted is set.
void RetryStatStrategy::SaveFailRecordVecNow(StatPriority priority, bool budgeted) {
    RETRY_LOCK_OR_RETURN();
    RETRY_DLOG("RetryStatStrategy SaveFailRecordVec begin");
    if (RetryFolder(priority).empty()) return;
    const int64_t start = NowMs();
    const size_t batch = std::max<uint32_t>(config_.maxBufferCount, 1);
    // Each batch is moved out under the records lock and written without it, so that new failed
    // records never wait for a file.
    for (;;) {
        std::vector<StatRecord> records;
        {
            platform::RecursiveMutexLock lock(records_mutex_);
            auto& list = failed_records_[priority];
            if (list.empty()) break;
            const size_t take = std::min(list.size(), batch);
            records.assign(std::make_move_iterator(list.begin()),
                           std::make_move_iterator(list.begin() + static_cast<ptrdiff_t>(take)));
            list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(take));
        }
        if (!WriteRecordFile(priority, records)) {
            // Kept in memory for the next save, never more than the cap.
            platform::RecursiveMutexLock lock(records_mutex_);
            auto& list = failed_records_[priority];
            list.insert(list.begin(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
            TrimOverCap(&list);
            break;
        }
        // The time is checked after a batch has been written, so even a call with a budget of 0
        // makes progress by one file.
        const int64_t spent = NowMs() - start;
        if (budgeted && spent >= static_cast<int64_t>(config_.saveTimeBudgetMs)) {
            // Out of time, but never leaving more than the cap in memory.
            platform::RecursiveMutexLock lock(records_mutex_);
            if (failed_records_[priority].size() <= MemoryCap()) {
                RETRY_DLOG("RetryStatStrategy SaveFailRecordVec timeout [saveRecordDuration: %llu]",
                           static_cast<unsigned long long>(spent));
                break;
            }
        }
    }
    RETRY_DLOG("RetryStatStrategy SaveFailRecordVec end");
}

// The list is swapped out first, so new buffers can be added while these are being written, and
// buffers that fail and return to the list are not tried again in the same pass.
void RetryStatStrategy::WritePendingRawBuffers() {
    RETRY_LOCK_OR_RETURN();
    std::vector<std::pair<StatPriority, std::shared_ptr<RawFile>>> pending;
    {
        platform::RecursiveMutexLock lock(records_mutex_);
        pending.swap(pending_raws_);
    }
    // Failures go back to the list.
    for (const auto& [priority, raw] : pending) WriteRawBufferNow(priority, raw);
}

size_t RetryStatStrategy::PendingRawCount() {
    platform::RecursiveMutexLock lock(records_mutex_);
    return pending_raws_.size();
}

void RetryStatStrategy::ForceSaveFailRecord(bool sync) {
    RETRY_DLOG("RetryStatStrategy ForceSaveFailRecord");
    if (sync) {
        WritePendingRawBuffers();
    } else {
        PostRetryTask([](RetryStatStrategy& self) { self.WritePendingRawBuffers(); },
                      "RetryStatStrategy_SaveFailRawBuffer");
    }
    for (StatPriority priority : WaitingPriorities()) SaveFailRecordVec(priority, sync);
}

// Used by the destructor. It ignores the time budget, because records left in memory would have no
// later save.
void RetryStatStrategy::SaveAllFailRecordsNow() {
    RETRY_DLOG("RetryStatStrategy SaveAllFailRecordsNow");
    WritePendingRawBuffers();
    for (StatPriority priority : WaitingPriorities()) SaveFailRecordVecNow(priority, false);
}

// Returns a copy of the keys, since the saves that follow take the lock anew and change the lists;
// iterating over the map itself would mean holding the lock during file writes.
std::vector<StatPriority> RetryStatStrategy::WaitingPriorities() {
    std::vector<StatPriority> priorities;
    platform::RecursiveMutexLock lock(records_mutex_);
    for (const auto& [priority, list] : failed_records_) {
        if (!list.empty()) priorities.push_back(priority);
    }
    return priorities;
}

std::vector<StatRecord> RetryStatStrategy::LoadFailRecordVec(const std::string& path) {
    // The namespace qualifier is needed: without it the name would find this member function and
    // call itself.
    return umb_stat::LoadFailRecordVec(path);
}

std::shared_ptr<RawFile> RetryStatStrategy::LoadFailRawBuffer(const std::string& path,
                                                              const std::string& fileName) {
    return umb_stat::LoadFailRawBuffer(path, fileName);
}

void RetryStatStrategy::ReSendData(bool /*fromFlush*/, StatPriority priority, uint64_t seq) {
    if (retry_destroyed_.load()) return;
    PostRetryTask([priority, seq](RetryStatStrategy& self) { self.ReSendDataNow(priority, seq); },
                  "RetryStatStrategy_ReSendData");
}

// Does nothing unless the state is idle, so one file at most is in flight. Memory is saved to
// files first, so that records still waiting there can be part of this resend. The listener is
// told of success only when neither folder had anything left to send.
void RetryStatStrategy::ReSendDataNow(StatPriority priority, uint64_t seq) {
    RETRY_LOCK_OR_RETURN();
    if (resend_state_.load() != kResendIdle) return;
    // A seq of 0 marks a resend started by this class itself. It leaves the remembered priority
    // and seq alone, so the listener is finally called with those of the last outside request.
    if (seq != 0) {
        last_priority_ = priority;
        last_seq_ = seq;
    }
    DeleteExpiredFiles();
    ForceSaveFailRecord(true);
    bool pending = false;
    for (StatPriority p : kPriorities) {
        if (ResendNewestFile(p)) {
            pending = true;
            break;
        }
    }
    if (!pending) CallUploadListener(last_priority_, last_seq_, true);
}

// A true result means "stop looking", not "upload started": it is also returned when there is no
// uploader or the uploader refuses. The file then stays on disk, and ReSendDataNow does not report
// the folders as drained.
bool RetryStatStrategy::ResendNewestFile(StatPriority priority) {
    const std::string folder = RetryFolder(priority);
    if (folder.empty()) return false;
    NewestFirst files(folder);
    std::string name;
    while (files.Next(&name)) {
        const std::string path = folder + name;
        const bool raw = HasSuffix(name, kRawFileSuffix);
        if (!raw && !HasSuffix(name, kRecordFileSuffix)) continue;
        std::shared_ptr<RawFile> rawFile;
        std::vector<StatRecord> records;
        if (raw) {
            RETRY_DLOG("RetryStatStrategy ReSendData raw");
            rawFile = LoadFailRawBuffer(path, name);
            RETRY_DLOG("RetryStatStrategy LoadFailRawBuffer [fileName: %s, rawFileIsValid: %d]",
                       path.c_str(), rawFile != nullptr);
        } else {
            RETRY_DLOG("RetryStatStrategy ReSendData record");
            records = LoadFailRecordVec(path);
            RETRY_DLOG("RetryStatStrategy LoadFailRecordVec [fileName: %s, recordCount: %zu]",
                       path.c_str(), records.size());
        }
        if (!rawFile && records.empty()) {
            // Unreadable: set aside so it does not block the folder; the expiry pass removes it.
            AVBASE_SYSLOG("RetryStatStrategy unreadable retry file set aside [fileName: %s]",
                          path.c_str());
            SetAsideRetryFile(path);
            continue;
        }
        if (!raw) SplitOversizedRecordFile(priority, path, &records);
        Lock lock(*this);
        if (!uploader_) return true;
        ApplyUploaderSettings();
        // These three are set before Upload so that a result arriving before it returns finds them
        // in place. Set afterwards, the -1 could overwrite a result that was already stored.
        in_flight_file_ = path;
        in_flight_result_ = -1;
        resend_state_ = raw ? kResendRawFile : kResendRecordFile;
        const bool accepted = raw ? uploader_->Upload(rawFile->logBytes, rawFile->compressedBytes,
                                                      rawFile->data.get())
                                  : uploader_->Upload(records);
        if (!accepted) {
            // No result will come for a refused file: back to idle, try again later.
            in_flight_file_.clear();
            resend_state_ = kResendIdle;
            // Remembered so that OnOwnUploaderReady can start the resend again once the uploader
            // reports that it is ready.
            resend_refused_ = true;
        }
        return true;
    }
    return false;
}

// Cuts a batch down to the byte limit. With a limit of 1000 and records of 400, 500 and 300 bytes,
// the first two (900) stay and the third moves to a new file. The first record is kept even if it
// exceeds the limit alone, or the batch could never shrink. When a write fails, records is left
// whole and is uploaded like that.
void RetryStatStrategy::SplitOversizedRecordFile(StatPriority priority, const std::string& path,
                                                 std::vector<StatRecord>* records) {
    const uint64_t limit = BatchByteLimit();
    size_t keep = 0;
    uint64_t bytes = 0;
    while (keep < records->size()) {
        const uint64_t size = GetRecordBytes((*records)[keep]);
        if (keep > 0 && bytes + size > limit) break;
        bytes += size;
        ++keep;
    }
    if (keep == records->size()) return;
    // The tail goes to a newer file (resent next), the head stays under the old name; a crash in
    // between resends some records twice but loses none.
    std::vector<StatRecord> head(records->begin(), records->begin() + static_cast<ptrdiff_t>(keep));
    std::vector<StatRecord> tail(records->begin() + static_cast<ptrdiff_t>(keep), records->end());
    std::ostringstream tailText;
    WriteStatRecords(tailText, tail, false);
    const std::string tailPath = MakeRetryFilePath(priority, 0, 0, false);
    if (!WriteRetryFile(tailPath, tailText.str())) return;
    std::ostringstream headText;
    WriteStatRecords(headText, head, false);
    if (!ReplaceRetryFile(path, headText.str())) {
        // The old file still holds the complete batch, so the tail would be sent twice if its own
        // file stayed.
        avbase::util::RemoveFile(tailPath);
        return;
    }
    RETRY_DLOG("RetryStatStrategy split [fileName: %s, recordCount: %zu, rest: %s]", path.c_str(),
               keep, tailPath.c_str());
    *records = std::move(head);
}

void RetryStatStrategy::DeleteExpiredFiles() {
    // Every resend used to list both folders for this; during a burst they hold thousands of files.
    const int64_t now = NowMs();
    // Zero means that no pass has run yet, so the first resend after construction makes one.
    if (last_expiry_pass_ms_ != 0 && now - last_expiry_pass_ms_ < kExpiryPassIntervalMs) return;
    last_expiry_pass_ms_ = now;
    const int64_t limit = now - kRetryFileMaxAgeMs;
    for (StatPriority p : kPriorities) {
        const std::string folder = RetryFolder(p);
        if (folder.empty()) continue;
        for (const std::string& name : ListRetryFiles(folder)) {
            // The list is oldest first, so the first file young enough ends the pass. A name
            // without a leading number has time 0, sorts to the front and is removed as well.
            // Suffixes play no role, which is how set-aside files finally disappear.
            if (static_cast<int64_t>(RetryFileTime(name)) >= limit) break;
            avbase::util::RemoveFile(folder + name);
        }
    }
}

void RetryStatStrategy::OnLogUploadResult(int32_t result, bool isSuccess, bool canRetry,
                                          size_t logBytes, size_t compressedBytes,
                                          const unsigned char* rawBuffer) {
    RETRY_DLOG(
        "RetryStatStrategy OnLogUploadResult [result: %d, isSuccess: %s, canRetry: %d,  "
        "log_bytes: %zu, compressed_bytes: %zu, bufferHasData: %d]",
        result, isSuccess ? "succ" : "fail", canRetry, logBytes, compressedBytes,
        rawBuffer != nullptr);
    // A failure that is not marked as retryable changes nothing here: the file and the resend
    // state stay as they are.
    if (retry_destroyed_.load() || (!isSuccess && !canRetry)) return;
    // Stored at once rather than in the posted task, so that LeaveFileInFlight sees the outcome
    // even if that task has not run by then. The raw buffer is not needed, as its file is still on
    // disk.
    in_flight_result_ = isSuccess ? 1 : 0;
    PostRetryTask([isSuccess, canRetry](
                      RetryStatStrategy& self) { self.OnUploadResultNow(isSuccess, canRetry); },
                  "RetryStatStrategy_OnLogUploadResult");
}

void RetryStatStrategy::OnUploadResultNow(bool isSuccess, bool canRetry) {
    RETRY_LOCK_OR_RETURN();
    if (isSuccess) {
        if (!in_flight_file_.empty()) {
            // The size has to be read before the file is removed, and the bytes are released only
            // if the removal worked.
            const uint64_t bytes = avbase::util::GetFileSize(in_flight_file_);
            if (avbase::util::RemoveFile(in_flight_file_)) ReleaseFolderBytes(bytes);
            in_flight_file_.clear();
        }
        resend_state_ = kResendIdle;
        // Continues with the next file; the chain ends when a resend finds nothing to send. As seq
        // is 0, the priority passed here is not remembered.
        ReSendData(true, StatPriority::kLow, 0);
    } else if (canRetry) {
        in_flight_file_.clear();
        // Back to idle without starting another resend: the file keeps its name and waits for the
        // next ReSendData call, which avoids a tight loop of failures.
        resend_state_ = kResendIdle;
    }
}

void RetryStatStrategy::OnOwnUploaderReady() {
    RETRY_LOCK_OR_RETURN();
    // Acts only after a refused upload. The flag is cleared before resending, so one refusal leads
    // to one new attempt, and a further refusal sets it again.
    if (!resend_refused_ || resend_state_.load() != kResendIdle) return;
    resend_refused_ = false;
    ReSendData(true, last_priority_, 0);
}

size_t RetryStatStrategy::FailedRecordCount(StatPriority priority) {
    platform::RecursiveMutexLock lock(records_mutex_);
    // Uses find rather than the index operator, which would add an empty list for a priority that
    // has none.
    auto it = failed_records_.find(priority);
    return it == failed_records_.end() ? 0 : it->second.size();
}

}  // namespace umb_stat

#undef RETRY_DLOG
#undef RETRY_LOCK_OR_RETURN
