#pragma once
// The base of the platform's fault capture. One capture serves the process: the crash core obtains
// it at set-up (CreateCrashCapture, which runs Init with the core's crash handler), starts it when
// the first CrashSDK instance registers (StartIfInited) and stops it when the last one leaves
// (StopIfInited); Attach and Detach follow the registrations.
//
// The platform's capture installs itself with SetCrashCaptureFactory. Until then the factory
// gives an inert capture whose Start and Stop do nothing and succeed: instances start, no fault
// is caught.
//
// Thread contract: Init, Attach, Detach, StartIfInited and StopIfInited are called by the crash
// core under its mutexes. The callback is stored once, by the first Init, and never changes, so a
// fault handler may read GetCallback without lock or copy once IsInited is true.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "telemetry/crash/CrashDescInfo.h"

namespace umb_crash {

class CrashCapture {
  public:
    // Called on the thread that handles a fault: the report file, the crash type, the crashing
    // module, the stack match and the capture result (0 report written, 1 not).
    using Callback = std::function<void(const CrashFileRecord& record, int32_t crashType,
                                        const std::string& crashModule,
                                        const CrashStackMatch& match, uint32_t captureResult)>;

    CrashCapture() = default;
    CrashCapture(const CrashCapture&) = delete;
    CrashCapture& operator=(const CrashCapture&) = delete;

    // Adds a registrant, then OnAttach.
    virtual void Attach();
    // Removes a registrant; OnLastDetach when the count before was 1 or less.
    virtual void Detach();
    virtual ~CrashCapture() = default;
    // Brings the platform's fault captures into service; false when they cannot be.
    virtual bool Start() = 0;
    // Takes them out of service.
    virtual void Stop() = 0;
    virtual void OnAttach() {}
    virtual void OnLastDetach() {}

    // Logs "Capture.Init: %p"; the first call keeps the callback, later calls change nothing.
    void Init(Callback callback);
    bool StartIfInited();  // false when not inited, else Start()
    void StopIfInited();   // nothing when not inited, else Stop()

    bool IsInited() const { return inited_.load(std::memory_order_acquire); }
    // The callback of the first Init; empty before it.
    const Callback& GetCallback() const { return callback_; }
    int32_t GetAttachCount() const { return attach_count_.load(std::memory_order_relaxed); }

  private:
    Callback callback_;  // written once, before inited_ is published
    std::atomic<int32_t> attach_count_{0};
    std::atomic<bool> inited_{false};
    std::atomic<bool> init_claimed_{false};
};

// Makes the process's capture; the platform's returns its one process-wide object.
using CrashCaptureFactory = std::function<std::shared_ptr<CrashCapture>()>;
// Installs the factory; an empty one restores the inert default.
void SetCrashCaptureFactory(CrashCaptureFactory factory);
// The factory's capture after Init(callback); null (with a log line) when the factory gave none.
std::shared_ptr<CrashCapture> CreateCrashCapture(CrashCapture::Callback callback);

}  // namespace umb_crash
