/*
 * Joins the parts of the logger: it owns the global settings, one controller per module created on
 * first use, and the backend through which the logging front end gets console settings, business
 * sessions and file sinks. Start sets the log folder and runs the installed hooks; the remote hook
 * requests a configuration whose answer becomes upload tasks. Upload methods queue a task and then
 * ask the executor to run the queue, doing nothing while the environment's logger switch is off.
 * The mutex guards controller creation, the observer and the hooks, which are copied out before
 * use.
 */
#include "engine/core/log/LogManager.h"

#include <sstream>

#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogRing.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/LogUploadExecutor.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"
#include "engine/core/log/RemoteLoggerConfig.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

// What UmbLog asks of the log manager.
class LogManager::BackendImpl final : public LogBackend {
  public:
    explicit BackendImpl(LogManager& manager) : manager_(manager) {}

    ConsoleSettings ConsoleSettingsFor(uint32_t module) override {
        ConsoleSettings settings;
        // A module out of range has no controller and leaves the settings at their defaults.
        if (LogMessageController* c = manager_.GetController(module)) {
            settings.enabled = c->GetConfig().IsConsoleEnabled();
            settings.level = c->GetConfig().GetConsoleLevel();
        }
        return settings;
    }

    void EnsureBusinessSession(uint32_t module) override {
        if (LogMessageController* c = manager_.GetController(module)) c->StartSession();
    }

    std::shared_ptr<LogSink> CreateFileSink(uint32_t module) override {
        return manager_.CreateFileSink(module);
    }

    void ReleaseFileSink(std::shared_ptr<LogSink> sink) override {
        if (!sink) return;
        // The last reference goes to the persist executor, so that the final flush and file
        // closing run there; it is dropped here only when the executor refuses the task.
        auto holder = std::make_shared<std::shared_ptr<LogSink>>(std::move(sink));
        // The closure shares the holder instead of owning the sink directly, so reset drops the
        // reference inside the task, however many copies of the closure exist and whenever they
        // are destroyed.
        auto task = GetPersistLooper().post([holder] { holder->reset(); },
                                            {"ReleasePersistentObserver", kPersistGroup});
        if (!task) holder->reset();
    }

    void AppendToRing(const LogMessage& line) override { LogRing::Instance().Add(line); }
    bool RingReadsLineFields() const override { return false; }  // the ring keeps joined text

  private:
    // Stays valid because the manager is never destroyed.
    LogManager& manager_;
};

LogManager& LogManager::GetInstance() {
    static ::platform::NoDestructor<LogManager> manager;  // never destroyed: threads log until exit
    return *manager;
}

// The backend receives a reference to a manager still under construction, which is fine as long as
// its constructor only stores it.
LogManager::LogManager() : backend_(std::make_shared<BackendImpl>(*this)) {}

LogMessageController* LogManager::GetController(uint32_t module) {
    if (!IsValidModule(module)) return nullptr;
    // Fast path without the mutex; the acquire load pairs with the release store below, so a
    // thread that sees the pointer also sees the finished controller.
    LogMessageController* c = controllers_[module].load(std::memory_order_acquire);
    if (c) return c;
    platform::MutexLock lock(mutex_);
    // Checked again under the mutex: two threads may both have read null above, and only the first
    // may create the controller.
    c = controllers_[module].load(std::memory_order_acquire);
    if (!c) {
        c = new LogMessageController(module);  // never destroyed: tasks and sinks refer to it
        controllers_[module].store(c, std::memory_order_release);
    }
    return c;
}

void LogManager::SetObserver(std::shared_ptr<LogObserver> observer) {
    platform::MutexLock lock(mutex_);
    observer_ = std::move(observer);
}

std::shared_ptr<LogObserver> LogManager::GetObserver() const {
    platform::MutexLock lock(mutex_);
    return observer_;
}

void LogManager::SetSessionClosedCallback(
    PersistentLogMessageObserver::SessionClosedCallback callback) {
    platform::MutexLock lock(mutex_);
    session_closed_ = std::move(callback);
}

void LogManager::SetStartHooks(std::function<void()> network_time_sync,
                               std::function<void()> remote_config) {
    platform::MutexLock lock(mutex_);
    network_time_sync_ = std::move(network_time_sync);
    remote_config_ = std::move(remote_config);
}

std::shared_ptr<LogBackend> LogManager::Backend() {
    return backend_;
}

void LogManager::Start() {
    if (global_.GetLogFolder().empty()) {
        const std::string documents = avbase::util::GetDocumentsDir();
        // If two threads start at once, the first folder set stays in use. With no documents
        // directory the folder remains empty and a later Start tries again.
        if (!documents.empty()) global_.SetLogFolderIfEmpty(documents + "/umb_logger");
    }
    avbase::EnvManager& env = avbase::EnvManager::GetInstance();
    // Comes after the folder is set, so an oversea environment still has a place for log files but
    // runs neither hook.
    if (avbase::EnvManager::IsOverseaEnv(env.GetGlobalEnv())) return;
    std::function<void()> ntp;
    std::function<void()> remote;
    {
        // The hooks are copied and called with the mutex free, so a hook may use manager methods
        // that take it.
        platform::MutexLock lock(mutex_);
        ntp = network_time_sync_;
        remote = remote_config_;
    }
    if (global_.IsNetworkTimeRequestEnabled() && ntp) ntp();
    if (env.IsLoggerEnabled() && remote) remote();
}

std::string LogManager::DumpRecentLines() {
    if (!global_.IsCrashDumpEnabled()) return {};
    std::ostringstream out;
    out << "\n--------- beginning of umb_logger\n";
    LogRing::Instance().DumpTo(out);
    return out.str();
}

std::shared_ptr<LogSink> LogManager::CreateFileSink(uint32_t module) {
    LogMessageController* c = GetController(module);
    if (!c) return nullptr;
    const LogConfig& config = c->GetConfig();
    PersistentLogMessageObserver::Settings settings;
    // The values below are a snapshot for the new sink; later changes reach it through the setters
    // of LogConfig.
    settings.module = module;
    settings.enabled = config.IsFileEnabled();
    settings.level = config.GetFileLevel();
    settings.session_size_threshold = config.GetSessionSizeThreshold();
    settings.config_encoding_version = config.GetEncodingVersion();
    settings.business_write_quota = config.GetBusinessWriteQuota();
    settings.process_write_quota = global_.GetProcessWriteQuota();
    // A function rather than a path, because the log folder may still be unset when the sink is
    // created.
    settings.module_folder = [this, module] { return global_.GetModuleFolder(module); };
    {
        platform::MutexLock lock(mutex_);
        // Copied now, so a callback installed later is not part of this sink's settings.
        settings.on_session_closed = session_closed_;
    }
    // The raw pointer is good for the life of the process, since controllers are never deleted.
    settings.on_session_size_reached = [c] { c->TryAutoRefreshBusinessSessionAsync(); };
    return PersistentLogMessageObserver::Create(std::move(settings));
}

void LogManager::Upload(const std::vector<uint32_t>& modules, int64_t begin, int64_t end) {
    if (!avbase::EnvManager::GetInstance().IsLoggerEnabled()) return;
    UploadExecutor& executor = UploadExecutor::GetInstance();
    executor.GetQueue().AddDateTimeTask(modules, begin, end);
    executor.ExecuteUploadTask();
}

void LogManager::UploadCrash(int64_t begin, int64_t end) {
    if (!avbase::EnvManager::GetInstance().IsLoggerEnabled()) return;
    UploadExecutor& executor = UploadExecutor::GetInstance();
    executor.GetQueue().AddCrashTask(begin, end);
    executor.ExecuteUploadTask();
}

void LogManager::UploadUnsent(const std::vector<uint32_t>& modules) {
    if (!avbase::EnvManager::GetInstance().IsLoggerEnabled()) return;
    const int64_t now = avbase::util::CurrentTimeSeconds(0);
    // The look-back is the expiry time in seconds: 20160 minutes * 60 = 1209600, or 14 days. The
    // cast keeps the subtraction from now signed.
    const int64_t span = static_cast<int64_t>(global_.GetExpiryMinutes()) * 60;
    UploadExecutor& executor = UploadExecutor::GetInstance();
    executor.GetQueue().AddUnsentTask(modules, now - span, now);
    executor.ExecuteUploadTask();
}

void LogManager::RequestRemoteConfig() {
    if (!global_.IsRemoteConfigEnabled()) return;
    RemoteLogConfigParams params;
    params.appid = avbase::util::GetBundleId();
    params.appver = avbase::util::GetAppVersion();
    params.sdkname = global_.GetSdkName();
    params.sdk_version = global_.GetSdkVersion();
    params.os_name = umb_stat::GetOsName();
    params.os_version = avbase::util::GetOsVersion();
    params.device_name = avbase::util::GetHardwareModel();
    params.brand_name = avbase::util::GetDeviceModel();
    params.cpu_type = avbase::util::GetCpuArch();
    // Without a common stat manager the request goes out with uuid at its default.
    if (umb_stat::StatManager* common = umb_stat::GetCommonStatManager()) {
        params.uuid = common->GetInstallUuid();
    }
    RemoteLogConfig& remote = RemoteLogConfig::GetInstance();
    // Set before the request, so that even a very quick answer finds the callback.
    remote.SetDoneCallback([this](bool success) { OnRemoteConfig(success); });
    remote.Request(params);
}

void LogManager::OnRemoteConfig(bool success) {
    // The logger switch is tested again because it may have changed between the request and its
    // answer.
    if (!success || !avbase::EnvManager::GetInstance().IsLoggerEnabled()) return;
    UploadExecutor& executor = UploadExecutor::GetInstance();
    for (const WhiteUploadOrder& order : RemoteLogConfig::GetInstance().GetWhiteTasks()) {
        executor.GetQueue().AddWhiteTask(order.module, order.entries, order.begin, order.end);
    }
    // One run after the loop serves all the orders queued above.
    executor.ExecuteUploadTask();
}

bool LogManager::SetUploadDebugMarker(bool on) {
    const std::string marker = UploadExecutor::DebugMarkerPath();
    if (marker.empty()) return false;
    // Success means that the marker is gone: a failed removal still counts when there was no file
    // to begin with.
    if (!on) return avbase::util::RemoveFile(marker) || !avbase::util::PathExists(marker);
    // The parent folder may not exist yet, and writing the file does not rely on it being there.
    // The marker itself has no content.
    avbase::util::MakeDirs(avbase::util::GetParentDir(marker));
    return avbase::util::WriteFile(marker, "", 0, false);
}

// Call it before Start, which reads the hooks once per call. SetStartHooks replaces both hooks
// together, so the current network time hook is read first and handed back unchanged; the copy is
// made in its own block because SetStartHooks takes the same mutex.
void LogManager::InstallUploadHooks() {
    std::function<void()> ntp;
    {
        platform::MutexLock lock(mutex_);
        ntp = network_time_sync_;
    }
    SetStartHooks(std::move(ntp), [this] { RequestRemoteConfig(); });
    SetSessionClosedCallback([](uint32_t module, const std::string& folder) {
        UploadExecutor::GetInstance().UploadClosedSession(module, folder);
    });
}

void LogManager::ResetForTesting() {
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        // Reads the slots directly instead of through GetController, which would create the
        // missing controllers.
        if (LogMessageController* c = controllers_[m].load()) c->EndSession();
    }
    // Sessions are ended first, and the persist executor gets time to work off its tasks before
    // the sinks and the log folder are reset beneath them.
    WaitForPersistExecutor(60000);
    LogSinkRegistry::Instance().ResetForTesting();
    ResetLogSwitchesForTesting();
    global_.ResetLogFolderForTesting();
    {
        platform::MutexLock lock(mutex_);
        session_closed_ = nullptr;
        network_time_sync_ = nullptr;
        remote_config_ = nullptr;
    }
    LogRing::Instance().Clear();
    // Gives the registry this manager's backend again, so that logging can resume after the reset.
    // The controllers themselves are kept.
    LogSinkRegistry::Instance().SetBackend(backend_);
}

}  // namespace umb_logger
