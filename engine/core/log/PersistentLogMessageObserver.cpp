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
    explicit FileLock(PersistentLogMessageObserver* sink) ACQUIRE(sink->file_mutex_)
        : sink_(sink), lock_(sink->file_mutex_), outer_(held_) {
        held_ = this;
    }
    ~FileLock() RELEASE() { held_ = outer_; }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    static bool HeldByThisThread(const PersistentLogMessageObserver* sink) {
        for (const FileLock* l = held_; l != nullptr; l = l->outer_) {
            if (l->sink_ == sink) return true;
        }
        return false;
    }

  private:
    static thread_local const FileLock* held_;
    const PersistentLogMessageObserver* sink_;
    platform::MutexLock lock_;
    const FileLock* outer_;
};

thread_local const PersistentLogMessageObserver::FileLock*
    PersistentLogMessageObserver::FileLock::held_ = nullptr;

std::shared_ptr<PersistentLogMessageObserver> PersistentLogMessageObserver::Create(
    Settings settings) {
    return std::shared_ptr<PersistentLogMessageObserver>(
        new PersistentLogMessageObserver(std::move(settings)));
}

PersistentLogMessageObserver::PersistentLogMessageObserver(Settings settings)
    : LogSink(settings.module, settings.enabled, settings.level),
      settings_(std::move(settings)),
      encoding_version_(
          settings_.config_encoding_version == 0 ? 1 : settings_.config_encoding_version) {}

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
            // An opened-ahead file still in the handoff (no task is left to hold this sink).
            platform::MutexLock handoff(handoff_mutex_);
            AcceptNextFile();
            for (size_t i = 0; i < retired_count_; ++i) retired_[i].Close();
            retired_count_ = 0;
        }
        DiscardNextFile();
        folder_lock_.reset();
    }

    const Identity id = identity();
    const std::string folder = sessionFolder();
    ReportSinkEnded(
        LoggerEventIdentity{module(), id.business_session_id, JoinIds(id.app_ids), id.trace_id},
        uint64_t{files_opened_} * settings_.file_size, id.upload, CanWrite(), !folder.empty(),
        settings_.business_write_quota, settings_.process_write_quota);
    if (id.upload && !folder.empty() && !stopped() && settings_.on_session_closed) {
        settings_.on_session_closed(module(), folder);
    }
}

void PersistentLogMessageObserver::SetAppIds(std::vector<std::string> app_ids) {
    {
        platform::MutexLock lock(text_mutex_);
        app_ids_ = std::move(app_ids);
        cfg_dirty_ = true;
    }
    ScheduleWriteTask();
}

void PersistentLogMessageObserver::SetBusinessSessionId(const std::string& id) {
    {
        platform::MutexLock lock(text_mutex_);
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

bool PersistentLogMessageObserver::CanWrite() const {
    if (stopped() || quotaExceeded()) return false;
    return PersistentSpaceManager::Instance().CanWrite(module());
}

PersistentLogMessageObserver::StoredText PersistentLogMessageObserver::EncodeForFile(
    const LogMessage& line, std::string& scratch) const {
    std::string_view text = line.Joined(scratch);
    const size_t max_length = static_cast<size_t>(settings_.file_size / 4);
    if (text.size() > max_length) text = text.substr(0, max_length);
    // Versions 0 and 1 store the line unchanged.
    if (encoding_version_ > 1) {
        scratch = EncodeLogLine(text, encoding_version_);
        text = scratch;
    }
    if (text.empty()) return {};
    const std::string_view tail = text.back() == '\n' ? "" : "\n";
    if (text.size() + tail.size() > settings_.file_size) return {};  // can never fit in one file
    return {text, tail};
}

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
            schedule = !has_folder_ && !folder_wanted_;
            folder_wanted_ = true;
        }
        if (schedule) ScheduleWriteTask();
        return;
    }
    auto keep_pending = [&]() REQUIRES(file_mutex_) {
        std::string text;
        text.reserve(stored.text.size() + stored.tail.size());
        text += stored.text;
        text += stored.tail;
        pending_bytes_ += text.size();
        pending_.push_back(std::move(text));
    };
    if (FileLock::HeldByThisThread(this)) {  // logged from inside this sink's file work
        file_mutex_.AssertHeld();            // by a caller further up this thread's stack
        keep_pending();
        ScheduleWriteTask();
        return;
    }
    bool schedule = false;
    bool size_reached = false;
    std::string open_ahead;
    uint64_t open_ahead_id = 0;
    {
        FileLock lock(this);
        if (has_folder_) {
            if (!pending_.empty()) DrainPending(&size_reached);
            WriteLine(stored.text, stored.tail, &size_reached);
            if (NextFileWanted()) {
                next_file_requested_ = true;
                if (!next_file_failed_ && CanWrite()) {
                    open_ahead = FilePath(file_index_ + 1, 0);
                    platform::MutexLock handoff(handoff_mutex_);
                    open_ahead_id = RequestNextFile();
                }
            }
        } else {
            keep_pending();
            schedule = true;
            // The write task is late: a file's worth waits in memory. Make the folder here.
            if (pending_bytes_ >= settings_.file_size && !inline_init_failed_ && CanWrite()) {
                if (InitLogDirectory()) {
                    WriteSessionConfigIfNeeded();
                    DrainPending(&size_reached);
                } else {
                    inline_init_failed_ = true;
                    KeepNewestPending();
                }
            }
        }
    }
    if (schedule) ScheduleWriteTask();
    if (!open_ahead.empty()) ScheduleOpenAhead(std::move(open_ahead), open_ahead_id);
    NotifySizeReached(size_reached);
}

uint64_t PersistentLogMessageObserver::RequestNextFile() {
    next_file_opening_ = true;
    handoff_request_ = ++handoff_last_request_;
    handoff_started_ = false;
    return handoff_request_;
}

void PersistentLogMessageObserver::ScheduleOpenAhead(std::string path, uint64_t id) {
    auto self = weak_from_this().lock();
    std::shared_ptr<avbase::async_task::Task> task;
    if (self) {
        task = GetPersistLooper().post(
            [self, path, id] {
                std::array<MappedLogFile, kMaxRetiredFiles> closing;
                self->TakeRetired(closing);
                for (MappedLogFile& file : closing) file.Close();
                self->OpenNextFileAhead(path, id);
            },
            {std::string("PersistAhead-") + ModuleName(module()), kPersistGroup});
    }
    if (!task) OpenNextFileAhead(path, id);  // no executor: opened here
}

void PersistentLogMessageObserver::ScheduleWriteTask() {
    if (write_scheduled_.exchange(true, std::memory_order_acq_rel)) return;
    auto self = weak_from_this().lock();
    std::shared_ptr<avbase::async_task::Task> task;
    if (self) {
        task = GetPersistLooper().post(
            [self] { self->RunWriteTask(); },
            {std::string("PersistImpl-") + ModuleName(module()), kPersistGroup});
    }
    if (!task) write_scheduled_.store(false, std::memory_order_release);
}

void PersistentLogMessageObserver::RunWriteTask() {
    write_scheduled_.store(false, std::memory_order_release);
    bool size_reached = false;
    // Declared before the lock: the retired files are closed (unmapped) after it is released.
    std::array<MappedLogFile, kMaxRetiredFiles> closing;
    std::string next_path;
    uint64_t next_id = 0;
    {
        FileLock lock(this);
        {
            platform::MutexLock handoff(handoff_mutex_);
            AcceptNextFile();
        }
        TakeRetired(closing);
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
        TakeRetired(closing);
        if (ShouldOpenNextFile()) {
            next_path = FilePath(file_index_ + 1, 0);
            platform::MutexLock handoff(handoff_mutex_);
            next_id = RequestNextFile();
            handoff_started_ = true;  // opened right below: writers wait for it
        }
    }
    for (MappedLogFile& file : closing) file.Close();
    if (!next_path.empty()) OpenNextFileAhead(next_path, next_id);
    NotifySizeReached(size_reached);
}

void PersistentLogMessageObserver::KeepNewestPending() {
    while (pending_.size() > kMaxPendingLines) {
        pending_bytes_ -= pending_.front().size();
        pending_.pop_front();
    }
}

void PersistentLogMessageObserver::DrainPending(bool* size_reached) {
    while (!pending_.empty()) {
        std::deque<std::string> lines;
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

bool PersistentLogMessageObserver::WriteLine(std::string_view text, std::string_view tail,
                                             bool* size_reached) {
    if (text.size() + tail.size() + bytes_in_file_ > settings_.file_size) NextFile();
    for (;;) {
        if (OpenFileIfNeeded()) {
            if (AppendLine(text, tail, size_reached)) return true;
            CloseCurrentFile();
        } else if (!CanWrite()) {
            return false;
        }
        if (open_attempt_ >= kAttemptLimit) {
            quota_exceeded_.store(true, std::memory_order_relaxed);
            return false;
        }
        ++open_attempt_;
    }
}

void PersistentLogMessageObserver::NextFile() {
    if (next_file_opening_) {
        platform::MutexLock handoff(handoff_mutex_);
        if (!handoff_ready_ && !handoff_started_) {
            // Its task has not begun: withdrawn, this writer opens the file itself.
            handoff_request_ = 0;
            next_file_opening_ = false;
        } else {
            handoff_cv_.wait(handoff.native(),
                             [&]() REQUIRES(handoff_mutex_) { return handoff_ready_; });
            AcceptNextFile();
        }
    }
    RetireCurrentFile();
    ++file_index_;
    open_attempt_ = 0;
    next_file_requested_ = false;
    next_file_failed_ = false;
    if (next_file_.IsOpen()) {
        file_ = std::move(next_file_);
        ++files_opened_;
    }
}

bool PersistentLogMessageObserver::NextFileWanted() const {
    return file_.IsOpen() && !next_file_requested_ && !next_file_.IsOpen() && !next_file_opening_ &&
           bytes_in_file_ >= settings_.file_size / kOpenAheadPart;
}

bool PersistentLogMessageObserver::ShouldOpenNextFile() {
    return file_.IsOpen() && !next_file_.IsOpen() && !next_file_opening_ && !next_file_failed_ &&
           bytes_in_file_ >= settings_.file_size / kOpenAheadPart && CanWrite();
}

void PersistentLogMessageObserver::OpenNextFileAhead(const std::string& path, uint64_t id) {
    {
        platform::MutexLock handoff(handoff_mutex_);
        if (handoff_request_ != id) return;  // withdrawn
        handoff_started_ = true;
    }
    MappedLogFile file;
    const bool ok = file.Open(path, settings_.file_size);
    // Removed before the handoff: a writer that then opens the file itself uses the same name.
    if (!ok) avbase::util::RemoveFile(path);
    {
        platform::MutexLock handoff(handoff_mutex_);
        handoff_file_ = std::move(file);
        handoff_ok_ = ok;
        handoff_ready_ = true;
    }
    handoff_cv_.notify_all();
}

void PersistentLogMessageObserver::AcceptNextFile() {
    if (!handoff_ready_) return;  // a writer took it already
    handoff_ready_ = false;
    handoff_started_ = false;
    handoff_request_ = 0;
    next_file_opening_ = false;
    if (handoff_ok_) {
        next_file_ = std::move(handoff_file_);
    } else {
        // The writer that needs it retries with the attempts, reports and the folder check.
        next_file_failed_ = true;
    }
}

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

void PersistentLogMessageObserver::DiscardNextFile() {
    if (!next_file_.IsOpen()) return;
    next_file_.Close();
    avbase::util::RemoveFile(FilePath(file_index_ + 1, 0));
}

std::string PersistentLogMessageObserver::FilePath(uint32_t index, uint8_t attempt) const {
    return sessionFolder() + "/" + std::to_string(index) + "_" + std::to_string(attempt) + ".log";
}

void PersistentLogMessageObserver::NotifySizeReached(bool size_reached) {
    if (size_reached && settings_.on_session_size_reached) settings_.on_session_size_reached();
}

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
    if (!avbase::util::IsDirectory(path)) {
        if (folder_failures_ >= kAttemptLimit)
            quota_exceeded_.store(true, std::memory_order_relaxed);
        if (folder_failures_ < UINT8_MAX) ++folder_failures_;
        ReportFolderFailure(who, module_folder, false);
        return false;
    }
    folder_failures_ = 0;
    auto lock = std::make_unique<SessionFolderLock>(path);
    bool held_elsewhere = false;
    if (!lock->TryLock(&held_elsewhere) && (held_elsewhere || lock_failures_ < kAttemptLimit)) {
        if (lock_failures_ < UINT8_MAX) ++lock_failures_;
        ReportFolderFailure(who, module_folder, true);
        return false;
    }
    folder_lock_ = std::move(lock);
    has_folder_ = true;
    platform::MutexLock guard(text_mutex_);
    session_folder_ = path;
    return true;
}

void PersistentLogMessageObserver::WriteSessionConfigIfNeeded() {
    if (!network_time_synced_ && umb_stat::NtpManager::GetInstance().IsSynced()) {
        network_time_synced_ = true;
        cfg_dirty_ = true;
    }
    const std::string folder = sessionFolder();
    if (folder.empty() || !cfg_dirty_.exchange(false)) return;
    const Identity id = identity();
    SessionConfig cfg;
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

bool PersistentLogMessageObserver::OpenFileIfNeeded() {
    if (file_.IsOpen()) return true;
    if (!CanWrite()) return false;
    const std::string folder = sessionFolder();
    const std::string path = FilePath(file_index_, open_attempt_);
    if (file_.Open(path, settings_.file_size)) {
        ++files_opened_;
        return true;
    }
    const bool folder_lost = !avbase::util::IsDirectory(folder);
    if (folder_lost) {
        stopped_.store(true, std::memory_order_relaxed);
        PersistentSpaceManager::Instance().RecordSessionRemoved(folder);  // its bytes are gone
    }
    std::optional<uint64_t> size;
    bool is_directory = false;
    if (avbase::util::PathExists(path, &is_directory)) size = avbase::util::GetFileSize(path);
    const Identity id = identity();
    ReportFileOpenFailure(
        LoggerEventIdentity{module(), id.business_session_id, JoinIds(id.app_ids), id.trace_id},
        folder_lost, size);
    if (!is_directory) avbase::util::RemoveFile(path);
    return false;
}

bool PersistentLogMessageObserver::AppendLine(std::string_view text, std::string_view tail,
                                              bool* size_reached) {
    if (!file_.Append(text, tail)) return false;
    const uint64_t length = text.size() + tail.size();
    bytes_in_file_ += length;
    // Written under the file lock only; others just read it.
    const uint64_t session = session_bytes_.load(std::memory_order_relaxed) + length;
    session_bytes_.store(session, std::memory_order_relaxed);
    if (settings_.session_size_threshold != 0 && session >= settings_.session_size_threshold) {
        *size_reached = true;
    }
    return true;
}

void PersistentLogMessageObserver::CloseCurrentFile() {
    if (!file_.IsOpen()) return;
    file_.Close();
    PersistentSpaceManager::Instance().RecordLogFileFinish(module(), bytes_in_file_,
                                                           sessionFolder());
    bytes_in_file_ = 0;
}

}  // namespace umb_logger
