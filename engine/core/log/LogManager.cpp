#include "engine/core/log/LogManager.h"

#include <sstream>

#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "engine/core/log/LogRing.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/PersistExecutor.h"
#include "engine/core/log/PersistentSpaceManager.h"

namespace umb_logger {

// What UmbLog asks of the log manager.
class LogManager::BackendImpl final : public LogBackend {
public:
    explicit BackendImpl(LogManager& manager) : manager_(manager) {}

    ConsoleSettings ConsoleSettingsFor(uint32_t module) override {
        ConsoleSettings settings;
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
        auto task = GetPersistLooper().post([holder] { holder->reset(); },
                                            {"ReleasePersistentObserver", kPersistGroup});
        if (!task) holder->reset();
    }

    void AppendToRing(const LogMessage& line) override { LogRing::Instance().Add(line); }

private:
    LogManager& manager_;
};

LogManager& LogManager::GetInstance() {
    static auto* manager = new LogManager();  // never destroyed: threads log until exit
    return *manager;
}

LogManager::LogManager() : backend_(std::make_shared<BackendImpl>(*this)) {}

LogMessageController* LogManager::GetController(uint32_t module) {
    if (!IsValidModule(module)) return nullptr;
    LogMessageController* c = controllers_[module].load(std::memory_order_acquire);
    if (c) return c;
    std::lock_guard lock(mutex_);
    c = controllers_[module].load(std::memory_order_acquire);
    if (!c) {
        c = new LogMessageController(module);  // never destroyed: tasks and sinks refer to it
        controllers_[module].store(c, std::memory_order_release);
    }
    return c;
}

void LogManager::SetObserver(std::shared_ptr<LogObserver> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::shared_ptr<LogObserver> LogManager::GetObserver() const {
    std::lock_guard lock(mutex_);
    return observer_;
}

void LogManager::SetSessionClosedCallback(
    PersistentLogMessageObserver::SessionClosedCallback callback) {
    std::lock_guard lock(mutex_);
    session_closed_ = std::move(callback);
}

void LogManager::SetStartHooks(std::function<void()> network_time_sync,
                               std::function<void()> remote_config) {
    std::lock_guard lock(mutex_);
    network_time_sync_ = std::move(network_time_sync);
    remote_config_ = std::move(remote_config);
}

std::shared_ptr<LogBackend> LogManager::Backend() {
    return backend_;
}

void LogManager::Start() {
    if (global_.GetLogFolder().empty()) {
        const std::string documents = avbase::util::GetDocumentsDir();
        if (!documents.empty()) global_.SetLogFolderIfEmpty(documents + "/umb_logger");
    }
    avbase::EnvManager& env = avbase::EnvManager::GetInstance();
    if (avbase::EnvManager::IsOverseaEnv(env.GetGlobalEnv())) return;
    std::function<void()> ntp;
    std::function<void()> remote;
    {
        std::lock_guard lock(mutex_);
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
    settings.module = module;
    settings.enabled = config.IsFileEnabled();
    settings.level = config.GetFileLevel();
    settings.session_size_threshold = config.GetSessionSizeThreshold();
    settings.config_encoding_version = config.GetEncodingVersion();
    settings.business_write_quota = config.GetBusinessWriteQuota();
    settings.process_write_quota = global_.GetProcessWriteQuota();
    settings.module_folder = [this, module] { return global_.GetModuleFolder(module); };
    {
        std::lock_guard lock(mutex_);
        settings.on_session_closed = session_closed_;
    }
    settings.on_session_size_reached = [c] { c->TryAutoRefreshBusinessSessionAsync(); };
    return PersistentLogMessageObserver::Create(std::move(settings));
}

void LogManager::ResetForTesting() {
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        if (LogMessageController* c = controllers_[m].load()) c->EndSession();
    }
    WaitForPersistExecutor(60000);
    LogSinkRegistry::Instance().ResetForTesting();
    ResetLogSwitchesForTesting();
    global_.ResetLogFolderForTesting();
    {
        std::lock_guard lock(mutex_);
        session_closed_ = nullptr;
        network_time_sync_ = nullptr;
        remote_config_ = nullptr;
    }
    LogRing::Instance().Clear();
    LogSinkRegistry::Instance().SetBackend(backend_);
}

}  // namespace umb_logger
