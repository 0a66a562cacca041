/*
 * Sends the stored lines of one log folder to a statistics manager, one file per confirmed batch.
 * Start collects the files and the folder's configuration and installs the upload listener, and
 * Begin arms the deadline. From then on a drained answer drives ProcessNextFile, which reads a
 * file, flushes and arms the retry. last_recorded_ and last_delivered_ decide when a batch has
 * arrived, and finished_flag_ turns late answers and timers into no-ops. SetFinishedCallback has
 * to come before Start, because Start can already call the callback.
 */
#include "engine/core/log/LogUploadSession.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/LoggerStatEvents.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/UmbLog.h"

namespace umb_logger {
namespace {

constexpr const char* kUploadSessionTag = "UploadSession";
constexpr uint32_t kEventTaskBegin = 710201;
constexpr uint32_t kEventTaskBegin2 = 710202;
constexpr uint32_t kEventLine = 710203;
constexpr uint32_t kEventTaskEnd = 710204;
constexpr uint32_t kEventTaskEnd2 = 710205;
constexpr uint32_t kMaxRetryMinutes = 30;
constexpr int64_t kCancelTimeoutMs = 5000;

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The size test comes first: for a name shorter than the suffix, s.size() - n would wrap
    // around.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The number a file name orders by: "_" read as "0", leading digits as a signed 32-bit value
// (clamped), 0 without digits.
int64_t NameOrder(const std::string& name) {
    int64_t value = 0;
    for (char c : name) {
        if (c == '_') c = '0';
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Clamping after every digit keeps value * 10 far inside 64 bits however long the digit
        // run is. "2_1" gives 201 and "10_0" gives 1000, so 10_0 sorts after 2_1, which a plain
        // text comparison would reverse.
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return value;
}

}  // namespace

UploadSession::UploadSession(umb_stat::StatManager* manager, uint32_t module,
                             std::shared_ptr<UploadTask> task, std::string folder)
    : manager_(manager), module_(module), task_(std::move(task)), folder_(std::move(folder)) {}

UploadSession::~UploadSession() {
    // A retry or deadline task that still runs after this finds its weak reference expired and
    // does nothing.
    if (retry_task_) retry_task_->cancel(0);
    if (deadline_task_) deadline_task_->cancel(0);
}

void UploadSession::SetFinishedCallback(FinishedCallback callback) {
    finished_ = std::move(callback);
}

std::vector<std::string> UploadSession::OrderLogFileNames(std::vector<std::string> names) {
    // Stable, so names with the same number keep the order they were passed in.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return NameOrder(a) < NameOrder(b);
    });
    std::vector<std::string> out;
    for (std::string& name : names) {
        if (EndsWith(name, ".log")) out.push_back(std::move(name));
    }
    return out;
}

// One object serves one Start: files_ is only appended to, and all_read_, read_failed_ and
// finished_flag_ are never reset. The object must already be owned by a std::shared_ptr, or
// weak_from_this yields an empty reference and no answer or timer gets through.
void UploadSession::Start() {
    bytes_ = 0;
    std::vector<std::string> names = avbase::util::ListDirectory(folder_, avbase::util::kListFiles);
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return NameOrder(a) < NameOrder(b);
    });
    std::string config_path;
    for (const std::string& name : names) {
        if (EndsWith(name, "cfg.txt")) {
            // If several names end in "cfg.txt", the last one in sorted order wins.
            config_path = avbase::util::JoinPath(folder_, name);
        } else if (EndsWith(name, ".log")) {
            files_.push_back(avbase::util::JoinPath(folder_, name));
            bytes_ += avbase::util::GetFileSize(files_.back());
        }
    }
    if (config_path.empty() || !ReadSessionConfig(config_path, &config_)) {
        UMB_LOG(kLevelWarning, kModuleCommon, kUploadSessionTag, "no readable cfg.txt in %s",
                folder_.c_str());
        // Finish is not needed here: no listener is installed and no timer is armed yet, so
        // setting the flag and calling back is enough.
        finished_flag_ = true;
        if (finished_) finished_(module_, folder_, false);
        return;
    }
    std::weak_ptr<UploadSession> weak = weak_from_this();
    manager_->SetUploadListener([weak](umb_stat::StatPriority, uint64_t sequence, bool drained) {
        // Only expired() is asked on the manager's thread. Locking here could make this thread
        // hold the last strong reference and run the destructor off the persist executor.
        if (weak.expired()) return;
        GetPersistLooper().post(
            [weak, sequence, drained] {
                if (auto self = weak.lock()) self->OnUploadResult(sequence, drained);
            },
            {"StatUploadCallback", kUploadGroup});
    });
    // Runs after the listener is in place, so that an answer to the first flush is not missed.
    Begin();
}

void UploadSession::Begin() {
    lines_ = 0;
    // Set before the first task event, whose "task_duration" is computed from it.
    start_ms_ = avbase::util::CurrentTimeMillis(0);
    ReportUploadStarted({module_, config_.business_session_id, config_.app_ids, config_.trace_id},
                        UploadTaskTypeText(task_->type), bytes_);
    RecordTaskEvent(kEventTaskBegin);
    RecordTaskEvent(kEventTaskBegin2);
    std::weak_ptr<UploadSession> weak = weak_from_this();
    // Armed once for the whole upload; a confirmed file does not extend it.
    deadline_task_ = GetPersistLooper().postDelayed(
        [weak] {
            if (auto self = weak.lock()) self->OnDeadline();
        },
        GetLogUploadSettings().session_deadline_ms, {"UploadDeadline", kUploadGroup});
    ProcessNextFile();
}

// Advances only when an answer is drained and the highest delivered sequence has caught up. With
// last_recorded_ 57, (40, drained) waits; (57, not drained) waits too but is remembered; a later
// (50, drained) then advances, because the maximum is still 57.
void UploadSession::OnUploadResult(uint64_t sequence, bool drained) {
    if (finished_flag_) return;
    last_delivered_ = std::max(last_delivered_, sequence);
    // An answer for an older batch must not advance while this file's lines are still cached.
    if (!drained || last_delivered_ < last_recorded_) return;
    ProcessNextFile();
}

// One step of the upload, entered from Begin and then once per accepted answer. With two files,
// the first two calls read one file each, the second also records the end events, and the third
// finishes. With no files, the first call goes straight to the end events.
void UploadSession::ProcessNextFile() {
    if (retry_task_) {
        // Stops the retry chain of the batch just confirmed. The retry task never calls this
        // method itself, so it does not cancel itself here.
        retry_task_->cancel(kCancelTimeoutMs);
        retry_task_.reset();
    }
    if (all_read_) {
        ReportUploadEnded({module_, config_.business_session_id, config_.app_ids, config_.trace_id},
                          UploadTaskTypeText(task_->type), bytes_,
                          avbase::util::CurrentTimeMillis(0) - start_ms_,
                          static_cast<uint64_t>(lines_));
        Finish(!read_failed_);
        return;
    }
    if (!files_.empty()) {
        // ReadFile gets a reference into files_, so the entry may be erased only after it returns.
        ReadFile(files_.front());
        files_.erase(files_.begin());
    }
    if (files_.empty()) {
        // Recorded before the flush, so the last confirmation covers these events together with
        // the last file's lines.
        RecordTaskEvent(kEventTaskEnd);
        RecordTaskEvent(kEventTaskEnd2);
        all_read_ = true;
    }
    manager_->Flush();
    // Each batch starts its own retry schedule at 5 minutes.
    retry_minutes_ = 5;
    PostRetryTask();
}

// Records the file's usable lines. A failed open or read sets read_failed_, but the remaining
// files are still sent and only the final result becomes false. Damaged or undecodable lines are
// skipped without affecting that result.
void UploadSession::ReadFile(const std::string& path) {
    auto in = avbase::util::OpenFileStream(path, std::ios::in | std::ios::binary);
    if (!in || !in->is_open()) {
        UMB_LOG(kLevelWarning, kModuleCommon, kUploadSessionTag,
                "cannot read %s; the folder is kept", path.c_str());
        read_failed_ = true;
        return;
    }
    std::string line;
    // Collected as flags so that a file with many bad lines logs one warning of each kind.
    bool undecodable = false;
    bool damaged = false;
    while (std::getline(*in, line)) {
        if (in->eof()) break;  // a last piece without its "\n" is a torn line
        // A line that begins with a zero byte counts as fill, so it does not raise the damaged
        // warning below.
        if (line.empty() || line[0] == '\0') continue;
        // A stored line holds no zero byte: one with it was torn or damaged.
        if (line.find('\0') != std::string::npos) {
            damaged = true;
            continue;
        }
        std::string decoded = DecodeLogLine(line, config_.encoding_version);
        if (decoded.empty()) {
            undecodable = true;
            continue;
        }
        RecordEvent(kEventLine, {{"log", std::move(decoded)}}, false);
        ++lines_;
    }
    // Tells a read error from a normal end of file, since both end the loop. Lines recorded before
    // the error are still sent.
    if (in->bad()) {
        UMB_LOG(kLevelWarning, kModuleCommon, kUploadSessionTag,
                "read error in %s; the folder is kept", path.c_str());
        read_failed_ = true;
    }
    if (damaged) {
        UMB_LOG(kLevelWarning, kModuleCommon, kUploadSessionTag, "damaged lines in %s are left out",
                path.c_str());
    }
    if (undecodable) {
        UMB_LOG(kLevelWarning, kModuleCommon, kUploadSessionTag,
                "lines of %s cannot be decoded (encoding version %u)", path.c_str(),
                config_.encoding_version);
    }
}

void UploadSession::PostRetryTask() {
    std::weak_ptr<UploadSession> weak = weak_from_this();
    // With the default of 60000 ms per minute, the first delay is 5 * 60000 = 300000 ms. The floor
    // of 1 keeps a zero or negative setting from producing a zero or negative delay.
    const int64_t delay = static_cast<int64_t>(retry_minutes_) *
                          std::max<int64_t>(GetLogUploadSettings().retry_minute_ms, 1);
    retry_task_ = GetPersistLooper().postDelayed(
        [weak] {
            auto self = weak.lock();
            // The flag is tested before manager_ is touched, because the manager may be released
            // once the session has finished.
            if (!self || self->finished_flag_) return;
            self->manager_->Flush();
            self->PostRetryTask();
        },
        delay, {"PostRetryTask", kUploadGroup});
    // Doubled after the delay was computed, so it applies to the next round: 20 becomes min(40,
    // 30) = 30.
    retry_minutes_ = std::min(retry_minutes_ * 2, kMaxRetryMinutes);
}

void UploadSession::OnDeadline() {
    deadline_task_.reset();  // this task is running: it must not be cancelled by Finish
    if (finished_flag_) return;
    UMB_LOG(kLevelWarning, kModuleCommon, kUploadSessionTag,
            "no delivery confirmed for %s before the deadline; the folder is kept",
            folder_.c_str());
    Finish(false);
}

void UploadSession::CancelPending() {
    if (retry_task_) retry_task_->cancel(kCancelTimeoutMs);
    retry_task_.reset();
    if (deadline_task_) deadline_task_->cancel(kCancelTimeoutMs);
    deadline_task_.reset();
}

// The single exit once Begin has run. The flag goes up first, so a second caller returns at once;
// timers and listener are removed next. The callback comes last, because the owner may let go of
// the session and the manager after it.
void UploadSession::Finish(bool success) {
    if (finished_flag_) return;
    finished_flag_ = true;
    CancelPending();
    manager_->SetUploadListener(nullptr);
    if (finished_) finished_(module_, folder_, success);
}

void UploadSession::RecordTaskEvent(uint32_t event_id) {
    std::map<std::string, std::string> fields;
    fields["task_type"] = UploadTaskTypeText(task_->type);
    fields["task_btm_sec"] = std::to_string(task_->begin);
    fields["task_etm_sec"] = std::to_string(task_->end);
    fields["task_duration"] = std::to_string(avbase::util::CurrentTimeMillis(0) - start_ms_);
    // Absent from the two begin events, where lines_ is still 0, and from the end events of a
    // folder that yielded no line.
    if (lines_ != 0) fields["task_log_line"] = std::to_string(lines_);
    if (!task_->white_filter.empty()) {
        fields["task_white_filter"] = FormatWhiteFilter(task_->white_filter);
    }
    fields["logger_v"] = kLoggerVersion;
    fields["appid_list"] = config_.app_ids;
    fields["useNtp"] = config_.use_network_time ? "1" : "0";
    fields["isNtpValid"] = config_.network_time_synced ? "1" : "0";
    fields["ntp"] = std::to_string(config_.network_time_offset_ms);
    RecordEvent(event_id, std::move(fields), true);
}

// Adds the identity fields to every record, replacing caller entries with the same keys. Only task
// events carry the common and custom parameter lists; line events leave both empty.
void UploadSession::RecordEvent(uint32_t event_id, std::map<std::string, std::string> fields,
                                bool task) {
    if (!manager_) return;
    // Module 0 and numbers from kModuleCount up are sent as "common", so ModuleName is asked only
    // for numbers in between.
    fields["biz_type"] = module_ >= 1 && module_ < kModuleCount ? ModuleName(module_) : "common";
    fields["install_uuid"] = config_.install_id;
    fields["b_sesid"] = config_.business_session_id;
    fields["p_sesid"] = config_.stat_session_id;
    if (!config_.trace_id.empty()) fields["traceid"] = config_.trace_id;
    std::vector<uint32_t> common;
    std::vector<umb_stat::CustomParam> custom;
    if (task) {
        common = {11, 13, 8, 9, 7, 18, 15};
        custom = {{"sdkname", umb_stat::CustomParamKind::kString},
                  {"sdk_version", umb_stat::CustomParamKind::kString}};
    }
    const uint64_t sequence =
        manager_->SendStat(event_id, std::move(fields), umb_stat::StatPriority::kLow,
                           std::move(common), std::move(custom));
    // This is the mark OnUploadResult waits for; taking the maximum means it never moves back.
    last_recorded_ = std::max(last_recorded_, sequence);
}

}  // namespace umb_logger
