/*
 * Works through queued upload tasks on the persist executor, one folder at a time.
 * ExecuteUploadTask claims busy_ and posts RunPass, which pops tasks until StartTask gets a folder
 * under way and then returns with busy_ still set. The folder's end comes back through
 * OnSessionTaskFinish, which posts a step that starts the task's next folder or clears busy_ and
 * asks for a new pass. The pass that finds the queue empty lets go of session, folder lock and
 * manager in EndPass. A path that stops without handing the work on must clear busy_, or no later
 * pass could start.
 */
#include "engine/core/log/LogUploadExecutor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "engine/base/NtpManager.h"
#include "engine/base/PathUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/StatManagerOptions.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogUploadSession.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/SessionConfig.h"
#include "engine/core/log/SessionFolderLock.h"
#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {
namespace {

constexpr const char* kUploadExecutorTag = "UploadExecutor";

// True when the folder's lock can be taken now and its "cfg.txt" read; the lock is released on
// return.
bool ReadUnlockedConfig(const std::string& folder, SessionConfig* config) {
    SessionFolderLock lock(folder);
    // A folder whose lock is held elsewhere counts as no match, so the filters built on this pass
    // over it without reading its config.
    if (!lock.TryLock()) return false;
    return ReadSessionConfig(avbase::util::JoinPath(folder, "cfg.txt"), config);
}

// An empty wanted value is a wildcard.
bool Matches(const std::string& wanted, const std::string& value) {
    return wanted.empty() || wanted == value;
}

// One matching entry is enough, and within an entry the time and the four ids must match together;
// an empty filter list selects nothing. The end is exclusive: with begin 100 and end 200, a folder
// of time 199 can match and one of time 200 cannot.
bool WhiteFilter(const UploadTask& task, uint32_t, const std::string& folder, int64_t time) {
    SessionConfig config;
    if (!ReadUnlockedConfig(folder, &config)) return false;
    for (const WhiteFilterEntry& e : task.white_filter) {
        if (e.begin <= time && time < e.end && Matches(e.install_id, config.install_id) &&
            Matches(e.trace_id, config.trace_id) &&
            Matches(e.business_session_id, config.business_session_id) &&
            Matches(e.process_session_id, config.stat_session_id)) {
            return true;
        }
    }
    return false;
}

bool UnsentFilter(const UploadTask&, uint32_t, const std::string& folder, int64_t) {
    SessionConfig config;
    return ReadUnlockedConfig(folder, &config) && config.upload;
}

// Looks at neither lock nor config; a folder in use is turned away later, when StartFolderUpload
// tries its lock.
bool AnyFolder(const UploadTask&, uint32_t, const std::string&, int64_t) {
    return true;
}

}  // namespace

void SetUpLoggerStatManager(umb_stat::StatManager& manager) {
    LogGlobalConfig& global = LogManager::GetInstance().GetGlobalConfig();
    const LogUploadSettings settings = GetLogUploadSettings();
    umb_stat::StatManagerConfig config;
    config.businessType = "logger";
    config.grxEndPoint = settings.endpoint;
    config.grxProject = settings.project;
    // Endpoint and project fall back separately, so a value given in the settings is kept when
    // just the other one is taken from the environment.
    if (config.grxEndPoint.empty() || config.grxProject.empty()) {
        if (auto destination = avbase::EnvManager::GetInstance().GetLoggerLogConfig()) {
            if (config.grxEndPoint.empty()) config.grxEndPoint = destination->GetEndpoint();
            if (config.grxProject.empty()) config.grxProject = destination->GetProject();
        }
    }
    config.grxLogStore = "logger";
    config.minPriority = 0;
    config.cachePath = global.GetLogFolder();
    config.argsKey = "";
    config.useGrxTagsSendPublicParam = false;
    config.enableStsTokenApi = true;
    config.ntpTimeOffset =
        static_cast<int32_t>(umb_stat::NtpManager::GetInstance().GetTimeOffset() / 1000);
    config.autoInsertEventId = true;
    auto options = umb_stat::StatManagerOptions::Create();
    umb_stat::StatManagerOptions::SetCountScale(options, 1000);
    umb_stat::StatManagerOptions::SetIntervalScale(options, 6);
    umb_stat::StatManagerOptions::SetUploadSpeedLimit(options, global.GetStatStrategy());
    umb_stat::StatManagerOptions::SetMaxMemoryRetryCount(options, 0xFFFFFFFFu);
    umb_stat::StatManagerOptions::SetIgnoreEnvStatSwitch(options, true);
    manager.Init(config, options);
    const std::string sdk_name = global.GetSdkName();
    const std::string sdk_version = global.GetSdkVersion();
    // Name and version are captured by value, so the getter does not depend on the global config
    // later; a changed name shows up when the next manager is set up. Other parameter names yield
    // an empty string.
    manager.SetStringParamGetter([sdk_name, sdk_version](const umb_stat::CustomParam& p) {
        if (p.name == "sdkname") return sdk_name;
        if (p.name == "sdk_version") return sdk_version;
        return std::string();
    });
}

// Hands the manager back to the observer that created it. The deleter shares ownership of that
// observer, which therefore outlives the manager even if the log manager has switched to another
// one.
void UploadExecutor::ManagerDeleter::operator()(umb_stat::StatManager* manager) const {
    if (observer) observer->DestroyStatManager(manager);
}

UploadExecutor& UploadExecutor::GetInstance() {
    static ::platform::NoDestructor<UploadExecutor> executor;  // never destroyed: tasks refer to it
    return *executor;
}

void UploadExecutor::ExecuteUploadTask() {
    bool expected = false;
    // The exchange lets one caller through when several arrive together. The others can return at
    // once, because the running pass takes their tasks from the queue.
    if (!busy_.compare_exchange_strong(expected, true)) return;
    auto task = GetPersistLooper().post([this] { RunPass(); }, {"ExecuteUploadTask", kUploadGroup});
    // With the post refused there is no pass to clear the flag, so it is cleared here; the queued
    // tasks wait for the next call.
    if (!task) busy_ = false;
}

void UploadExecutor::UploadClosedSession(uint32_t module, const std::string& folder) {
    if (!avbase::EnvManager::GetInstance().IsLoggerEnabled()) return;
    queue_.AddSessionTask({module}, folder);
    ExecuteUploadTask();
}

bool UploadExecutor::HasStatManager() const {
    platform::RecursiveMutexLock lock(mutex_);
    return manager_ != nullptr;
}

std::string UploadExecutor::DebugMarkerPath() {
    const std::string folder = LogManager::GetInstance().GetGlobalConfig().GetLogFolder();
    if (folder.empty()) return {};
    return avbase::util::JoinPath(avbase::util::JoinPath(folder, ".umb_logger"),
                                  "umb_logger_debug_config");
}

bool UploadExecutor::WaitIdleForTesting(int64_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Work already posted (a sink's end that hands over its folder) may start a pass.
    if (!WaitForPersistExecutor(timeout_ms)) return false;
    while (busy_.load() || queue_.size() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // busy_ turns false inside a task that is still running, so this last wait lets that task
    // return.
    return WaitForPersistExecutor(timeout_ms);
}

// Tasks that start no folder are skipped in the same pass. Once one starts, the loop must stop
// with busy_ set, since OnSessionTaskFinish carries on from there and a second start would replace
// the running session.
void UploadExecutor::RunPass() {
    for (auto task = queue_.PopNextTask(); task; task = queue_.PopNextTask()) {
        current_task_ = task;
        if (StartTask(task)) return;
    }
    EndPass();
}

// The session goes before the manager because it was built on the manager's raw pointer. busy_ is
// cleared before the queue is checked: in the opposite order, a task added between the two steps
// would find busy_ set and stay queued with no pass to run it.
void UploadExecutor::EndPass() {
    ClearSession();
    ReleaseStatManager();
    current_task_.reset();
    busy_ = false;
    // A task queued while the pass was ending found busy set: run it now.
    if (queue_.size() != 0) ExecuteUploadTask();
}

// True means a folder was handed to StartFolderUpload, whose failures also end in
// OnSessionTaskFinish; false means nothing was started and RunPass may pop the next task. A
// session task uses just the first folder of its first module.
bool UploadExecutor::StartTask(const std::shared_ptr<UploadTask>& task) {
    switch (task->type) {
        case kUploadSession: {
            if (task->folders.empty()) return false;
            auto& [module, list] = *task->folders.begin();
            if (list.empty() || list.front().empty()) return false;
            StartFolderUpload(static_cast<uint32_t>(module), task, list.front());
            return true;
        }
        case kUploadDateTime:
        case kUploadCrash:
            return CollectFolders(task, AnyFolder);
        case kUploadWhite:
            return CollectFolders(task, WhiteFilter);
        case kUploadUnsent:
            return CollectFolders(task, UnsentFilter);
        default:
            return false;
    }
}

// The keys of task->folders name the modules to search, and the matching paths are appended to
// their lists, which OnSessionTaskFinish and StartNextFolder then work off. Only the first match
// is started here. A task without modules, with begin below 1 or with an empty time span is
// refused.
bool UploadExecutor::CollectFolders(const std::shared_ptr<UploadTask>& task,
                                    const FolderFilter& filter) {
    if (task->begin < 1 || task->end <= task->begin || task->folders.empty()) return false;
    std::optional<std::pair<uint32_t, std::string>> first;
    for (auto& [module, list] : task->folders) {
        if (!IsValidModule(static_cast<uint32_t>(module))) continue;
        const auto sessions =
            PersistentSpaceManager::Instance().ListSessions(static_cast<uint32_t>(module));
        for (const PersistentSpaceManager::Session& s : sessions) {
            // Both ends are inclusive: begin 100 and end 200 take in folders of time 100 and of
            // time 200.
            if (s.time < task->begin || s.time > task->end) continue;
            if (!filter(*task, static_cast<uint32_t>(module), s.path, s.time)) continue;
            list.push_back(s.path);
            if (!first) first.emplace(static_cast<uint32_t>(module), s.path);
        }
    }
    if (!first) return false;
    StartFolderUpload(first->first, task, first->second);
    return true;
}

void UploadExecutor::StartFolderUpload(uint32_t module, const std::shared_ptr<UploadTask>& task,
                                       const std::string& folder) {
    platform::RecursiveMutexLock lock(mutex_);
    // Drops the previous folder's session and lock before the new lock is taken, so at most one
    // folder is held.
    ClearSession();
    folder_lock_ = std::make_unique<SessionFolderLock>(folder);
    bool elsewhere = false;
    if (!folder_lock_->TryLock(&elsewhere)) {
        UMB_LOG(kLevelInfo, kModuleCommon, kUploadExecutorTag, "%s is %s; not uploaded",
                folder.c_str(), elsewhere ? "in use" : "not lockable");
        // Reported as a failed upload, so the folder leaves the task's list and the pass moves on
        // instead of stopping with busy_ set.
        OnSessionTaskFinish(module, folder, false);
        return;
    }
    if (!EnsureStatManager()) {
        UMB_LOG(kLevelWarning, kModuleCommon, kUploadExecutorTag,
                "no statistics manager; %s not uploaded", folder.c_str());
        OnSessionTaskFinish(module, folder, false);
        return;
    }
    session_ = std::make_shared<UploadSession>(manager_.get(), module, task, folder);
    // Capturing this is sound because the executor is never destroyed. The callback just posts, so
    // the task's lists are changed on the persist executor whichever thread reports the end.
    session_->SetFinishedCallback([this](uint32_t m, const std::string& f, bool success) {
        OnSessionTaskFinish(m, f, success);
    });
    session_->Start();
}

// The folder is copied into the posted step because the reference may point into the very list
// entry that the step erases. An example: with the list {A, B}, the end of A leaves {B} and B is
// started; the end of B leaves nothing, so busy_ is cleared and a new pass is requested.
void UploadExecutor::OnSessionTaskFinish(uint32_t module, const std::string& folder, bool success) {
    auto posted = GetPersistLooper().post(
        [this, module, folder, success] {
            if (!current_task_) {
                busy_ = false;
                ExecuteUploadTask();
                return;
            }
            auto it = current_task_->folders.find(static_cast<int32_t>(module));
            if (it != current_task_->folders.end()) {
                auto& list = it->second;
                auto pos = std::find(list.begin(), list.end(), folder);
                // Erased after a failure too, so a failed folder is not tried again within this
                // task and StartNextFolder cannot pick it forever.
                if (pos != list.end()) list.erase(pos);
            }
            if (success) {
                // folder_lock_ is still held here, so the folder stays locked while it is moved or
                // deleted; the next StartFolderUpload or EndPass releases it.
                if (!BackupUploadedFolder(module, folder)) avbase::util::RemovePath(folder);
                if (avbase::util::PathExists(folder)) {
                    UMB_LOG(kLevelWarning, kModuleCommon, kUploadExecutorTag,
                            "uploaded %s could not be removed", folder.c_str());
                } else {
                    // Recorded once the path is really gone, so the counters keep a folder that is
                    // still on disk.
                    PersistentSpaceManager::Instance().RecordSessionRemoved(folder);
                }
            }
            if (current_task_->type <= kUploadUnsent && current_task_->type != kUploadSession &&
                StartNextFolder(module)) {
                return;
            }
            // Must come before ExecuteUploadTask, whose exchange would otherwise fail. The manager
            // is kept: the new pass reuses it for the next task or releases it in EndPass.
            busy_ = false;
            ExecuteUploadTask();
        },
        {"OnSessionTaskFinish", kUploadGroup});
    // Without the posted step nothing else would end this pass.
    if (!posted) busy_ = false;
}

// Finishes the module just served before moving to the others in map order. False means that the
// lists are all empty and the task is done.
bool UploadExecutor::StartNextFolder(uint32_t module) {
    if (!current_task_) return false;
    auto it = current_task_->folders.find(static_cast<int32_t>(module));
    if (it != current_task_->folders.end() && !it->second.empty()) {
        StartFolderUpload(module, current_task_, it->second.front());
        return true;
    }
    for (auto& [m, list] : current_task_->folders) {
        if (list.empty()) continue;
        StartFolderUpload(static_cast<uint32_t>(m), current_task_, list.front());
        return true;
    }
    return false;
}

// False tells the caller to delete the folder instead. That covers a missing debug marker as well
// as a failed rename, for example across file systems.
bool UploadExecutor::BackupUploadedFolder(uint32_t module, const std::string& folder) {
    LogGlobalConfig& global = LogManager::GetInstance().GetGlobalConfig();
    if (folder.empty() || global.GetLogFolder().empty()) return false;
    if (!avbase::util::PathExists(DebugMarkerPath())) return false;
    const std::string module_folder = global.GetModuleFolder(module);
    if (module_folder.empty()) return false;
    const std::string backup =
        avbase::util::JoinPath(avbase::util::GetParentDir(module_folder), "umb_logger_backup");
    avbase::util::MakeDirs(backup);
    const std::string target =
        avbase::util::JoinPath(backup, avbase::util::GetLastComponent(folder));
    return std::rename(folder.c_str(), target.c_str()) == 0;
}

// Creates the manager for the first folder that needs it and keeps it for later ones. Without an
// observer, or when the observer returns null, the folder ends as failed and the next one tries
// again.
bool UploadExecutor::EnsureStatManager() {
    platform::RecursiveMutexLock lock(mutex_);
    if (manager_) return true;
    std::shared_ptr<LogObserver> observer = LogManager::GetInstance().GetObserver();
    if (!observer) return false;
    umb_stat::StatManager* manager = observer->CreateStatManager();
    if (!manager) return false;
    manager_ = ManagerPtr(manager, ManagerDeleter{observer});
    SetUpLoggerStatManager(*manager_);
    return true;
}

void UploadExecutor::ReleaseStatManager() {
    platform::RecursiveMutexLock lock(mutex_);
    manager_.reset();
}

// The session is dropped before the lock, so the folder stays locked until the executor has let go
// of the session reading it.
void UploadExecutor::ClearSession() {
    platform::RecursiveMutexLock lock(mutex_);
    session_.reset();
    folder_lock_.reset();
}

}  // namespace umb_logger
