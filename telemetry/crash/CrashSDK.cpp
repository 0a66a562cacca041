/*
 * Keeps one module's name list, callback and started flag, and forwards start and stop to the
 * process-wide core. Start and Stop flip the flag under the mutex, then talk to the core with the
 * mutex released. The core comes back through GetModules when it registers the instance and
 * through CallbackFor when it serves a crash.
 */
#include "telemetry/crash/CrashSDK.h"

#include <utility>

#include "platform/MutexLock.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashSDKCore.h"
#include "telemetry/crash/CrashStat.h"

namespace umb_crash {

CrashSDK::CrashSDK(Passkey, std::string moduleName) : module_name_(std::move(moduleName)) {}

std::shared_ptr<CrashSDK> CrashSDK::Create(const CrashSDKConfig& config) {
    auto instance = std::make_shared<CrashSDK>(Passkey{}, config.module);
    CrashSDKCore::GetInstance().Setup(config);
    return instance;
}

bool CrashSDK::AddModule(const std::string& name) {
    if (name.empty()) return false;
    platform::MutexLock lock(mutex_);
    if (started_.load()) return false;
    return modules_.insert(name).second;
}

void CrashSDK::SetCrashCallback(CrashCallback callback) {
    platform::MutexLock lock(mutex_);
    if (started_.load()) return;
    crash_callback_ = std::move(callback);
}

bool CrashSDK::Start() {
    {
        platform::MutexLock lock(mutex_);
        bool expected = false;
        // The exchange lets one caller through. The lock must end before RegisterInstance, which
        // calls GetModules and takes this mutex again; ServeCrash also takes the core's instance
        // mutex before this one, so the opposite order could deadlock.
        if (!started_.compare_exchange_strong(expected, true)) return true;
    }
    if (!CrashSDKCore::GetInstance().RegisterInstance(shared_from_this())) {
        // Undoes the claim, so modules can be added again and Start can be retried.
        started_.store(false);
        return false;
    }
    CrashStat::SendModuleStartEvent(module_name_);
    return true;
}

void CrashSDK::Stop() {
    {
        platform::MutexLock lock(mutex_);
        bool expected = true;
        if (!started_.compare_exchange_strong(expected, false)) return;
    }
    CrashStat::SendModuleStopEvent(module_name_);
    CrashSDKCore::GetInstance().UnregisterInstance(shared_from_this());
}

CrashDescInfo CrashSDK::GetLastCrashInfo() const {
    return CrashSDKCore::GetInstance().GetLastCrashInfo();
}

std::set<std::string> CrashSDK::GetModules() const {
    platform::MutexLock lock(mutex_);
    return modules_;
}

CrashSDK::CrashCallback CrashSDK::CallbackFor(const std::string& crashModule) const {
    const std::string_view wanted = ModuleBaseName(crashModule);
    platform::MutexLock lock(mutex_);
    if (!crash_callback_) return {};
    for (const std::string& name : modules_) {
        // Returns a copy of the callback, so the core runs it without this lock.
        if (ModuleBaseName(name) == wanted) return crash_callback_;
    }
    return {};
}

}  // namespace umb_crash
