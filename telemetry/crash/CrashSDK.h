#pragma once
// One product module's view of the crash capturer. A module creates its instance from its
// configuration (which sets up the process-wide CrashSDKCore once), names the images whose
// crashes it wants, installs its callback and starts the instance. A crash whose crashing module
// is one of those names (compared in their base form, "libzanfo.so.0" = "zanfo") calls the
// callback, on the core's crash worker thread, with the crash's description.
//
// Lifecycle: created -> started (Start) -> stopped (Stop) -> may start again. Modules and the
// callback change only while not started; a started instance keeps what it had.
//
// Thread contract: every operation from any thread; Start and Stop act once each under races.
// Always held by shared pointer (Create); the core holds started instances strongly.

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/Mutex.h"
#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashSDKConfig.h"

namespace umb_crash {

class CrashSDK : public std::enable_shared_from_this<CrashSDK> {
  public:
    using CrashCallback = std::function<void(const CrashDescInfo&)>;

    // The instance (module name from config.module, not started), after CrashSDKCore::Setup with
    // the configuration; returned also when the set-up failed or was skipped.
    static std::shared_ptr<CrashSDK> Create(const CrashSDKConfig& config);

    // False for an empty name, a started instance or a name already added.
    bool AddModule(const std::string& name);
    // Ignored while started.
    void SetCrashCallback(CrashCallback callback);
    // Registers with the core (first registrant starts the capture) and sends 20102; true when
    // started now or before. False, not started, when the core is not set up or the capture
    // cannot start.
    bool Start();
    // Sends 20103 and unregisters (last registrant stops the capture); nothing when not started.
    void Stop();
    // The previous run's crash description, read by the core's set-up; empty when none.
    CrashDescInfo GetLastCrashInfo() const;

    const std::string& GetModuleName() const { return module_name_; }
    bool IsStarted() const { return started_.load(); }
    std::set<std::string> GetModules() const;
    // The callback when it is set and `crashModule` is one of the modules; else empty.
    CrashCallback CallbackFor(const std::string& crashModule) const;

  private:
    struct Passkey {};

  public:
    CrashSDK(Passkey, std::string moduleName);

  private:
    const std::string module_name_;
    std::atomic<bool> started_{false};
    mutable platform::Mutex mutex_;  // started_ changes under it too, so AddModule sees it
    CrashCallback crash_callback_ GUARDED_BY(mutex_);
    std::set<std::string> modules_ GUARDED_BY(mutex_);
};

}  // namespace umb_crash
