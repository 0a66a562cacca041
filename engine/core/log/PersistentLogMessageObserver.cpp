/*
 * Stores log lines in numbered, fixed-size files inside a session folder that is created when the
 * first line needs it. Until that folder exists, lines queue in pending_ and a task on the persist
 * executor makes the folder and drains them; afterwards writers append directly under the file
 * mutex. The executor also opens unnamed files ahead and closes full ones, exchanging them with
 * writers under handoff_mutex_, while text_mutex_ guards the identity and the folder path. The
 * file mutex is taken before either of these, never while one of them is held. Failures that
 * persist set a flag that makes CanWrite refuse further lines.
 */
#include "engine/core/log/PersistentLogMessageObserver.h"

#include <optional>

#include "engine/base/FileUtils.h"
#include "engine/base/NtpManager.h"
#include "engine/base/PathUtils.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/LoggerStatEvents.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/SessionConfig.h"
#include "platform/MutexLock.h"

namespace umb_logger {
namespace {

constexpr int64_t kMaxFolderNameShiftMs = 1000;
constexpr std::string_view kLineEnd("\n", 1);

// Joins with commas and no trailing one: "a" and "b" give "a,b", and an empty list gives an empty
// string.
std::string JoinIds(const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ',';
        out += ids[i];
    }
    return out;
}

}  // namespace

// Holds the sink's file mutex and marks it held by this thread, so that a line logged from
// inside the file work (which would take the mutex again) is queued instead.
class SCOPED_CAPABILITY PersistentLogMessageObserver::FileLock {
  public:
    // Locks form a per-thread chain through outer_, so a thread may hold the file mutexes of
    // several sinks. held_ changes only once the mutex is taken.
    explicit FileLock(PersistentLogMessageObserver* sink) ACQUIRE(sink->file_mutex_)
        : sink_(sink), outer_(held_) {
        sink->file_mutex_.lock();
        held_ = this;
    }
    ~FileLock() RELEASE() {
        // Unlinked before the unlock, so the chain never names a mutex this thread has already
        // given up. Locks must end in reverse order of creation, which scoping ensures.
        held_ = outer_;
        sink_->file_mutex_.unlock();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    static bool HeldByThisThread(const PersistentLogMessageObserver* sink) {
        // Walks the whole chain, because the lock on this sink may lie beneath a lock on another
        // one taken later.
        for (const FileLock* l = held_; l != nullptr; l = l->outer_) {
            if (l->sink_ == sink) return true;
        }
        return false;
    }

  private:
    static thread_local const FileLock* held_;
    PersistentLogMessageObserver* const sink_;
    const FileLock* outer_;
};

thread_local const PersistentLogMessageObserver::FileLock*
    PersistentLogMessageObserver::FileLock::held_ = nullptr;

// Shared ownership is required: the background tasks are posted through weak_from_this, which
// yields nothing for an object that no shared_ptr owns.
std::shared_ptr<PersistentLogMessageObserver> PersistentLogMessageObserver::Create(
    Settings settings) {
    return std::shared_ptr<PersistentLogMessageObserver>(
        new PersistentLogMessageObserver(std::move(settings)));
}

// The base class is initialized first, so it reads settings before they are moved from. A
// configured encoding version of 0 is stored as 1.
PersistentLogMessageObserver::PersistentLogMessageObserver(Settings settings)
    : LogSink(settings.module, settings.enabled, settings.level),
      settings_(std::move(settings)),
      encoding_version_(
          settings_.config_encoding_version == 0 ? 1 : settings_.config_encoding_version) {}

// Runs once no task holds the sink any more, possibly on the executor itself when a task drops the
// last reference. Lines still queued are written here, creating the folder if need be;
// weak_from_this is expired by now, so nothing new can be posted.
PersistentLogMessageObserver::~PersistentLogMessageObserver() {
    bool size_reached = false;
    {
        FileLock lock(this);
        if ((!pending_.empty() || folder_wanted_) && CanWrite() && InitLogDirectory()) {
            WriteSessionConfigIfNeeded();
            DrainPending(&size_reached);
        }
        WriteSessionConfigIfNeeded();
        pending_.clear();
        CloseCurrentFile();
        {
            // No task is left to hold this sink: what it left is closed here.
            platform::MutexLock handoff(handoff_mutex_);
            for (size_t i = 0; i < retired_count_; ++i) retired_[i].Close();
            retired_count_ = 0;
        }
        DiscardFilesAhead();
        // Released before the closing callback below, so whoever handles the finished folder does
        // not find it locked by this sink.
        folder_lock_.reset();
    }

    const Identity id = identity();
    const std::string folder = sessionFolder();
    ReportSinkEnded(
        LoggerEventIdentity{module(), id.business_session_id, JoinIds(id.app_ids), id.trace_id},
        uint64_t{files_opened_} * settings_.file_size, id.upload, CanWrite(), !folder.empty(),
        settings_.business_write_quota, settings_.process_write_quota);
    // Only a session that has a folder, is marked for upload and was not stopped is handed on; a
    // folder lost during the session sets stopped_.
    if (id.upload && !folder.empty() && !stopped() && settings_.on_session_closed) {
        settings_.on_session_closed(module(), folder);
    }
}

void PersistentLogMessageObserver::SetAppIds(std::vector<std::string> app_ids) {
    {
        platform::MutexLock lock(text_mutex_);
        app_ids_ = std::move(app_ids);
        // Set after the value and under the same mutex. WriteSessionConfigIfNeeded clears the flag
        // before it reads the values, so a change made in between leaves the flag set for another
        // write.
        cfg_dirty_ = true;
    }
    ScheduleWriteTask();
}

void PersistentLogMessageObserver::SetBusinessSessionId(const std::string& id) {
    {
        platform::MutexLock lock(text_mutex_);
        // An unchanged value returns early, which saves a rewrite of the config file and a task.
        if (business_session_id_ == id) return;
        business_session_id_ = id;
        cfg_dirty_ = true;
    }
    ScheduleWriteTask();
}

void PersistentLogMessageObserver::SetTraceId(const std::string& id) {
    {
        platform::MutexLock lock(text_mutex_);
        if (trace_id_ == id) return;
        trace_id_ = id;
        cfg_dirty_ = true;
    }
    ScheduleWriteTask();
}

void PersistentLogMessageObserver::SetUploadEnabled(bool upload) {
    {
        platform::MutexLock lock(text_mutex_);
        if (upload_ == upload) return;
        upload_ = upload;
        cfg_dirty_ = true;
    }
    ScheduleWriteTask();
}

void PersistentLogMessageObserver::SetUseNetworkTime(bool use) {
    {
        platform::MutexLock lock(text_mutex_);
        // Once the folder exists this changes only the config file; the folder name keeps the
        // clock it was built with.
        use_network_time_ = use;
        cfg_dirty_ = true;
    }
    ScheduleWriteTask();
}

std::string PersistentLogMessageObserver::sessionFolder() const {
    platform::MutexLock lock(text_mutex_);
    return session_folder_;
}

std::string PersistentLogMessageObserver::businessSessionId() const {
    platform::MutexLock lock(text_mutex_);
    return business_session_id_;
}

PersistentLogMessageObserver::Identity PersistentLogMessageObserver::identity() const {
    platform::MutexLock lock(text_mutex_);
    return Identity{business_session_id_, trace_id_, app_ids_, upload_, use_network_time_};
}

// Checked again at each stage, since the flags can turn on while a line waits. Nothing here needs
// the file mutex, so Write can refuse a line cheaply.
bool PersistentLogMessageObserver::CanWrite() const {
    if (stopped() || quotaExceeded()) return false;
    return PersistentSpaceManager::Instance().CanWrite(module());
}

// The returned views may point into scratch or into the line itself, so both must outlive the
// result. An empty text means there is nothing to store.
PersistentLogMessageObserver::StoredText PersistentLogMessageObserver::EncodeForFile(
    const LogMessage& line, std::string& scratch) const {
    std::string_view text = line.Joined(scratch);
    // A line may take at most a quarter of a file, counted in bytes before encoding: with a file
    // size of 1000, a line of 400 bytes is cut to 250.
    const size_t max_length = static_cast<size_t>(settings_.file_size / 4);
    if (text.size() > max_length) text = text.substr(0, max_length);
    // Versions 0 and 1 store the line unchanged.
    if (encoding_version_ > 1) text = EncodeOtherVersion(text, scratch);
    if (text.empty()) return {};
    // A cut line has usually lost its newline, so the end is checked after cutting and encoding.
    // The newline travels as a separate view to avoid copying the text.
    const std::string_view tail = text.back() == '\n' ? std::string_view() : kLineEnd;
    // Encoding can lengthen the text, so the size is checked again. WriteLine relies on this: a
    // line that passes fits in an empty file.
    if (text.size() + tail.size() > settings_.file_size) return {};  // can never fit in one file
    return {text, tail};
}

std::string_view PersistentLogMessageObserver::EncodeOtherVersion(std::string_view text,
                                                                  std::string& scratch) const {
    // The text may itself lie in scratch; the encoder has finished reading it before the
    // assignment replaces the buffer.
    scratch = EncodeLogLine(text, encoding_version_);
    return scratch;
}

// Takes one of three paths under the file lock: append to the open file, go through WriteLine when
// the line needs draining or another file, or queue when there is no folder yet. Tasks and
// callbacks wait until the lock is released.
void PersistentLogMessageObserver::Write(const LogMessage& line) {
    // Sensitive detail stays on this device's console: session files are uploaded.
    if (line.level <= kLevelSensitive) return;
    if (!CanWrite()) return;
    std::string scratch;
    const StoredText stored = EncodeForFile(line, scratch);
    if (stored.text.empty()) {
        // Nothing to store (an unknown encoding), but the session still gets its folder.
        if (FileLock::HeldByThisThread(this)) return;
        bool schedule = false;
        {
            FileLock lock(this);
            // Only the first such line posts a task; later ones find folder_wanted_ already set.
            schedule = !has_folder_ && !folder_wanted_;
            folder_wanted_ = true;
        }
        if (schedule) ScheduleWriteTask();
        return;
    }
    // Copies text and newline into one string, because the views die with the call. Queued lines
    // therefore need no tail when they are drained.
    auto keep_pending = [&]() REQUIRES(file_mutex_) {
        std::string text;
        text.reserve(stored.text.size() + stored.tail.size());
        text += stored.text;
        text += stored.tail;
        pending_bytes_ += text.size();
        pending_.push_back(std::move(text));
    };
    // Locking again would deadlock on a mutex this thread already owns. The line is queued, and
    // either the drain in progress or the task posted here picks it up.
    if (FileLock::HeldByThisThread(this)) {  // logged from inside this sink's file work
        file_mutex_.AssertHeld();            // by a caller further up this thread's stack
        keep_pending();
        ScheduleWriteTask();
        return;
    }
    bool schedule = false;
    bool size_reached = false;
    bool open_ahead = false;
    {
        FileLock lock(this);
        if (has_folder_ && pending_.empty() && file_.IsOpen() &&
            stored.text.size() + stored.tail.size() + bytes_in_file_ <= settings_.file_size) {
            // The usual line: it fits in the open file.
            AppendLine(stored.text, stored.tail, &size_reached);
        } else if (has_folder_) {
            // Queued lines are older than this one, so they go first to keep the order.
            if (!pending_.empty()) DrainPending(&size_reached);
            WriteLine(stored.text, stored.tail, &size_reached);
        } else {
            keep_pending();
            // The flag is set even when the folder is made inline just below; the extra task then
            // finds little to drain and opens files ahead.
            schedule = true;
            // The write task is late: a file's worth waits in memory. Make the folder here.
            if (pending_bytes_ >= settings_.file_size && !inline_init_failed_ && CanWrite()) {
                if (InitLogDirectory()) {
                    WriteSessionConfigIfNeeded();
                    DrainPending(&size_reached);
                } else {
                    // Keeps writers from repeating a failing folder creation on every line;
                    // RunWriteTask clears it once there is a folder.
                    inline_init_failed_ = true;
                    KeepNewestPending();
                }
            }
        }
        // Read and reset under the file lock, which guards it, and acted on after the unlock.
        open_ahead = std::exchange(ahead_wanted_, false);
    }
    if (schedule) ScheduleWriteTask();
    if (open_ahead) ScheduleOpenAhead();
    if (size_reached) NotifySizeReached(size_reached);
}

void PersistentLogMessageObserver::ScheduleOpenAhead() {
    // At most one such task waits in the queue, however many writers ask.
    if (ahead_scheduled_.exchange(true, std::memory_order_acq_rel)) return;
    // The task holds a strong reference, so the sink lives until it has run. During destruction
    // the lock yields null and nothing is posted.
    auto self = weak_from_this().lock();
    std::shared_ptr<avbase::async_task::Task> task;
    if (self) {
        task = GetPersistLooper().post(
            [self] {
                // Cleared first: a writer that asks while the files are opened posts again.
                self->ahead_scheduled_.store(false, std::memory_order_release);
                self->FillFilesAhead();
            },
            {std::string("PersistAhead-") + ModuleName(module()), kPersistGroup});
    }
    // No executor: writers open their files themselves.
    if (!task) ahead_scheduled_.store(false, std::memory_order_release);
}

void PersistentLogMessageObserver::ScheduleWriteTask() {
    // Many lines share one task: 500 lines queued before the executor gets to them cost a single
    // post.
    if (write_scheduled_.exchange(true, std::memory_order_acq_rel)) return;
    auto self = weak_from_this().lock();
    std::shared_ptr<avbase::async_task::Task> task;
    if (self) {
        task = GetPersistLooper().post(
            [self] { self->RunWriteTask(); },
            {std::string("PersistImpl-") + ModuleName(module()), kPersistGroup});
    }
    // Without this reset a failed post would leave the flag set, and no later line could schedule
    // a task.
    if (!task) write_scheduled_.store(false, std::memory_order_release);
}

void PersistentLogMessageObserver::RunWriteTask() {
    // Cleared before the queue is read. Were it cleared at the end, a line queued after the drain
    // would see the flag set, post nothing and stay in memory until some later line.
    write_scheduled_.store(false, std::memory_order_release);
    bool size_reached = false;
    // Declared before the lock: the retired files are closed (unmapped) after it is released.
    std::array<MappedLogFile, kMaxRetiredFiles> closing;
    {
        FileLock lock(this);
        TakeRetired(closing);
        // Queued lines are dropped once the sink may not write, so they do not hold memory.
        if (!CanWrite()) {
            pending_.clear();
            pending_bytes_ = 0;
            return;
        }
        if (!has_folder_) {
            if (pending_.empty() && !folder_wanted_) return;  // no line yet: no folder
            if (!InitLogDirectory()) {
                KeepNewestPending();
                return;  // retried with the next line
            }
        }
        inline_init_failed_ = false;
        WriteSessionConfigIfNeeded();
        DrainPending(&size_reached);
        ahead_wanted_ = false;  // topped up right below
    }
    for (MappedLogFile& file : closing) file.Close();
    // Runs without the file lock, as allocating a file is slow and writers should go on appending
    // meanwhile.
    FillFilesAhead();
    NotifySizeReached(size_reached);
}

// Bounds memory while no folder can be made, dropping the oldest first: with a limit of 100 and
// 103 lines queued, the first three go.
void PersistentLogMessageObserver::KeepNewestPending() {
    while (pending_.size() > kMaxPendingLines) {
        pending_bytes_ -= pending_.front().size();
        pending_.pop_front();
    }
}

// Needs the file lock and an existing folder, since file paths are built from it. size_reached is
// only ever set to true here, never reset.
void PersistentLogMessageObserver::DrainPending(bool* size_reached) {
    while (!pending_.empty()) {
        std::deque<std::string> lines;
        // Swapping also keeps the loop's iterators valid, because a line queued during the writes
        // goes into a different deque.
        lines.swap(pending_);  // lines logged from the file work land in pending_ again
        pending_bytes_ = 0;
        for (const std::string& text : lines) {
            if (!WriteLine(text, {}, size_reached)) {
                pending_.clear();  // stopped or over quota: the rest is dropped
                return;
            }
        }
    }
}

// Keeps trying until the line is stored, the sink may no longer write or the attempts run out.
// Each retry uses a new file name with the same index.
bool PersistentLogMessageObserver::WriteLine(std::string_view text, std::string_view tail,
                                             bool* size_reached) {
    // With a file size of 1000 and 980 bytes used, a line of 30 plus its newline makes 1011, so
    // the next file is started; lines are never split across files.
    if (text.size() + tail.size() + bytes_in_file_ > settings_.file_size) NextFile();
    for (;;) {
        if (file_.IsOpen() || OpenFileIfNeeded()) {
            if (AppendLine(text, tail, size_reached)) return true;
            CloseCurrentFile();
        } else if (!CanWrite()) {
            return false;
        }
        // Tested before counting up: with a limit of 3, attempts 0 to 3 are tried and the fourth
        // failure stops the sink through CanWrite.
        if (open_attempt_ >= kAttemptLimit) {
            quota_exceeded_.store(true, std::memory_order_relaxed);
            return false;
        }
        ++open_attempt_;
    }
}

// Leaves file_ open when a prepared file could be named; otherwise file_ stays closed and
// WriteLine opens one through OpenFileIfNeeded.
void PersistentLogMessageObserver::NextFile() {
    RetireCurrentFile();
    ++file_index_;
    open_attempt_ = 0;
    MappedLogFile ready;
    {
        platform::MutexLock handoff(handoff_mutex_);
        // The file being opened is waited for (keeping the file lock, so lines keep their order).
        handoff_cv_.wait(handoff.native(), [&]() REQUIRES(handoff_mutex_) {
            return ahead_count_ > 0 || !ahead_opening_;
        });
        if (ahead_count_ > 0) {
            ready = std::move(ahead_[ahead_head_]);
            // The prepared files form a ring. With 4 slots, head 3 and two files ready, slots 3
            // and 0 are in use, and taking one moves the head to 0.
            ahead_head_ = (ahead_head_ + 1) % kFilesAhead;
            --ahead_count_;
        } else {
            // None ready (its opening not begun, or failed): this writer opens it, the executor
            // the ones after it.
            ahead_failed_ = false;
        }
        // A file still being opened counts as ready, so a refill is asked for only when the stock
        // is really low.
        if (ahead_count_ + (ahead_opening_ ? 1 : 0) <= kFilesAheadLow) ahead_wanted_ = true;
    }
    if (!ready.IsOpen()) return;
    if (ready.LinkAs(FilePath(file_index_, 0))) {
        file_ = std::move(ready);
        ++files_opened_;
        return;
    }
    // Its folder deleted, or no way to name it: this writer opens the file itself (and finds out
    // which); a folder that is there takes no more unnamed files. The unnamed one goes.
    if (avbase::util::IsDirectory(sessionFolder())) {
        ahead_unsupported_.store(true, std::memory_order_relaxed);
    }
}

// Opens files until the ring is full, one at a time, and closes retired ones in between. It must
// not be called with the file lock held, since a writer holding that lock may be waiting for it.
void PersistentLogMessageObserver::FillFilesAhead() {
    std::array<MappedLogFile, kMaxRetiredFiles> closing;
    TakeRetired(closing);
    for (MappedLogFile& file : closing) file.Close();
    const std::string folder = sessionFolder();
    if (folder.empty()) return;
    // Until enough are ready; none once only the running task holds the sink (it is ending).
    while (weak_from_this().use_count() > 1 &&
           !ahead_unsupported_.load(std::memory_order_relaxed)) {
        {
            platform::MutexLock handoff(handoff_mutex_);
            if (ahead_opening_ || ahead_failed_ || ahead_count_ >= kFilesAhead || !CanWrite())
                return;
            // Marks the open as running, so that a writer waits for it and a second filler returns
            // at once.
            ahead_opening_ = true;
        }
        // Unnamed until a writer takes it: the folder shows only the files that hold lines.
        MappedLogFile file;
        bool unsupported = false;
        // Done outside handoff_mutex_, so writers can take files that are ready and retire full
        // ones during the slow open.
        const bool ok = file.OpenUnnamed(folder, settings_.file_size, &unsupported);
        if (unsupported) ahead_unsupported_.store(true, std::memory_order_relaxed);
        {
            platform::MutexLock handoff(handoff_mutex_);
            ahead_opening_ = false;
            if (ok) {
                // The slot is computed after the open, as a writer may have moved the head
                // meanwhile. It is free: only the one filler adds files, so the count cannot have
                // grown since the check.
                ahead_[(ahead_head_ + ahead_count_) % kFilesAhead] = std::move(file);
                ++ahead_count_;
            } else {
                // Stops further attempts until a writer finds the ring empty in NextFile and
                // clears it.
                ahead_failed_ = true;
            }
        }
        handoff_cv_.notify_all();
        if (!ok) return;
        // Files filled meanwhile are closed between the opens.
        TakeRetired(closing);
        for (MappedLogFile& retired : closing) retired.Close();
    }
}

// Moves the retired files out so that the caller can unmap them without holding the mutex. Files
// already in closing are kept, as moving onto an open one would close it here.
void PersistentLogMessageObserver::TakeRetired(
    std::array<MappedLogFile, kMaxRetiredFiles>& closing) {
    platform::MutexLock handoff(handoff_mutex_);
    size_t free_slot = 0;
    for (size_t i = 0; i < retired_count_; ++i) {
        while (free_slot < closing.size() && closing[free_slot].IsOpen()) ++free_slot;
        if (free_slot == closing.size()) {
            retired_[i].Close();  // no room left: closed under the lock
        } else {
            closing[free_slot] = std::move(retired_[i]);
        }
    }
    retired_count_ = 0;
}

// Like CloseCurrentFile, but leaves the costly unmapping to the executor while there is room. The
// bytes reported are those of the text, not the allocated file size.
void PersistentLogMessageObserver::RetireCurrentFile() {
    if (!file_.IsOpen()) return;
    PersistentSpaceManager::Instance().RecordLogFileFinish(module(), bytes_in_file_,
                                                           sessionFolder());
    bytes_in_file_ = 0;
    {
        platform::MutexLock handoff(handoff_mutex_);
        if (retired_count_ < retired_.size()) {
            retired_[retired_count_++] = std::move(file_);
            return;
        }
    }
    file_.Close();  // the executor is far behind: close it here
}

// Used at the end of the sink, when no task can add files any more. Closing an empty slot does
// nothing.
void PersistentLogMessageObserver::DiscardFilesAhead() {
    platform::MutexLock handoff(handoff_mutex_);
    // Unnamed: closing them is all.
    for (MappedLogFile& file : ahead_) file.Close();
    ahead_count_ = 0;
}

// Index 7 on attempt 2 gives "7_2.log"; attempt 0 is the usual name, and higher ones appear only
// after a failed open or append.
std::string PersistentLogMessageObserver::FilePath(uint32_t index, uint8_t attempt) const {
    return sessionFolder() + "/" + std::to_string(index) + "_" + std::to_string(attempt) + ".log";
}

// Called without the file lock, so the callback may log to this sink. It can be called repeatedly,
// because each line past the threshold reports again.
void PersistentLogMessageObserver::NotifySizeReached(bool size_reached) {
    if (size_reached && settings_.on_session_size_reached) settings_.on_session_size_reached();
}

// Called under the file lock. False leaves has_folder_ unset, so a later call tries again with a
// new name.
bool PersistentLogMessageObserver::InitLogDirectory() {
    if (has_folder_) return true;
    const std::string module_folder = settings_.module_folder ? settings_.module_folder() : "";
    if (module_folder.empty()) return false;
    const Identity id = identity();
    const int64_t offset =
        id.use_network_time ? umb_stat::NtpManager::GetInstance().GetTimeOffset() : 0;
    // An existing folder is never adopted. Names carry the time to the millisecond, so a session
    // that starts within the same millisecond as the previous one takes the next free
    // millisecond instead of waiting (and possibly ending) without a folder.
    std::string path;
    for (int64_t extra_ms = 0; extra_ms < kMaxFolderNameShiftMs && path.empty(); ++extra_ms) {
        const std::string name =
            std::to_string(avbase::util::GetProcessId()) + "_" +
            avbase::util::FormatLocalTime(offset + extra_ms, false, true, true) + "_" +
            std::to_string(avbase::util::CurrentTimeSeconds(offset + extra_ms));
        const std::string candidate = avbase::util::JoinPath(module_folder, name);
        if (!avbase::util::PathExists(candidate)) path = candidate;
    }
    if (path.empty()) return false;  // the next attempt builds names from the new time
    const LoggerEventIdentity who{module(), id.business_session_id, JoinIds(id.app_ids),
                                  id.trace_id};
    avbase::util::MakeDirs(path);
    // The directory itself is checked, whatever the creation call reported.
    if (!avbase::util::IsDirectory(path)) {
        // Compared before counting: with a limit of 3, the fourth failure in a row ends writing.
        // The counter stops at its maximum, since wrapping to 0 would start the count afresh.
        if (folder_failures_ >= kAttemptLimit)
            quota_exceeded_.store(true, std::memory_order_relaxed);
        if (folder_failures_ < UINT8_MAX) ++folder_failures_;
        ReportFolderFailure(who, module_folder, false);
        return false;
    }
    folder_failures_ = 0;
    auto lock = std::make_unique<SessionFolderLock>(path);
    bool held_elsewhere = false;
    // A folder held elsewhere is always refused. Other lock failures are refused only up to the
    // limit; after that the session goes on without holding the lock, so that a file system unable
    // to lock does not stop logging.
    if (!lock->TryLock(&held_elsewhere) && (held_elsewhere || lock_failures_ < kAttemptLimit)) {
        if (lock_failures_ < UINT8_MAX) ++lock_failures_;
        ReportFolderFailure(who, module_folder, true);
        return false;
    }
    folder_lock_ = std::move(lock);
    has_folder_ = true;
    // The path needs its own mutex because sessionFolder() is called without the file lock too.
    platform::MutexLock guard(text_mutex_);
    session_folder_ = path;
    return true;
}

void PersistentLogMessageObserver::WriteSessionConfigIfNeeded() {
    // Noted once: the first time the clock is seen synced, the config is written again so that it
    // carries the offset.
    if (!network_time_synced_ && umb_stat::NtpManager::GetInstance().IsSynced()) {
        network_time_synced_ = true;
        cfg_dirty_ = true;
    }
    const std::string folder = sessionFolder();
    // The folder is tested first, so the flag is not used up while there is nowhere to write.
    if (folder.empty() || !cfg_dirty_.exchange(false)) return;
    const Identity id = identity();
    SessionConfig cfg;
    // Without a statistics manager the two ids keep their defaults and the rest is still written.
    if (umb_stat::StatManager* stats = umb_stat::GetCommonStatManager()) {
        cfg.install_id = stats->GetInstallUuid();
        cfg.stat_session_id = stats->GetSessionId();
    }
    cfg.business_session_id = id.business_session_id;
    cfg.trace_id = id.trace_id;
    cfg.app_ids = JoinIds(id.app_ids);
    cfg.upload = id.upload;
    cfg.use_network_time = id.use_network_time;
    cfg.network_time_synced = network_time_synced_;
    cfg.network_time_offset_ms =
        network_time_synced_ ? umb_stat::NtpManager::GetInstance().GetTimeOffset() : 0;
    cfg.encoding_version = encoding_version_;
    cfg.process_name = avbase::util::GetProcessName();
    WriteSessionConfig(folder + "/cfg.txt", cfg);
}

// On failure it records the cause, reports it and clears the path, leaving the decision about
// another attempt to WriteLine.
bool PersistentLogMessageObserver::OpenFileIfNeeded() {
    if (file_.IsOpen()) return true;
    if (!CanWrite()) return false;
    const std::string folder = sessionFolder();
    const std::string path = FilePath(file_index_, open_attempt_);
    if (file_.Open(path, settings_.file_size)) {
        ++files_opened_;
        ahead_wanted_ = true;  // a writer opened it: the files after it are wanted ahead
        return true;
    }
    const bool folder_lost = !avbase::util::IsDirectory(folder);
    if (folder_lost) {
        // A lost folder ends the session for good: CanWrite turns false, and WriteLine gives up
        // instead of trying more names.
        stopped_.store(true, std::memory_order_relaxed);
        PersistentSpaceManager::Instance().RecordSessionRemoved(folder);  // its bytes are gone
    }
    // Stays empty when nothing exists at the path. Otherwise it shows how much was allocated
    // before the failure, so it is read before the removal below.
    std::optional<uint64_t> size;
    bool is_directory = false;
    if (avbase::util::PathExists(path, &is_directory)) size = avbase::util::GetFileSize(path);
    const Identity id = identity();
    ReportFileOpenFailure(
        LoggerEventIdentity{module(), id.business_session_id, JoinIds(id.app_ids), id.trace_id},
        folder_lost, size);
    // A failed Open can leave a partly allocated file behind, and removing it returns the space. A
    // directory with that name is left alone; the next attempt uses another name.
    if (!is_directory) avbase::util::RemoveFile(path);
    return false;
}

// The counters move only after a successful append, so bytes_in_file_ matches the file's write
// position.
bool PersistentLogMessageObserver::AppendLine(std::string_view text, std::string_view tail,
                                              bool* size_reached) {
    if (!file_.Append(text, tail)) return false;
    const uint64_t length = text.size() + tail.size();
    bytes_in_file_ += length;
    // Written under the file lock only; others just read it.
    const uint64_t session = session_bytes_.load(std::memory_order_relaxed) + length;
    session_bytes_.store(session, std::memory_order_relaxed);
    // A threshold of 0 turns the check off. With 1000, a session at 990 bytes passes it on a
    // 20-byte line.
    if (settings_.session_size_threshold != 0 && session >= settings_.session_size_threshold) {
        *size_reached = true;
    }
    return true;
}

// Closes in the calling thread, for a file whose append failed and for the end of the sink. The
// reset to 0 lets the next file start with its full size free.
void PersistentLogMessageObserver::CloseCurrentFile() {
    if (!file_.IsOpen()) return;
    file_.Close();
    PersistentSpaceManager::Instance().RecordLogFileFinish(module(), bytes_in_file_,
                                                           sessionFolder());
    bytes_in_file_ = 0;
}

}  // namespace umb_logger
