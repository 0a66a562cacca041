/*
 * Keeps the factory that makes the process's fault capture and runs the base class's one-time
 * initialisation, attach count and guarded start and stop. CreateCrashCapture takes the installed
 * factory, or the inert object when there is none, and hands the callback to Init. Start and Stop
 * reach a capture through StartIfInited and StopIfInited just after Init has published that
 * callback.
 */
#include "telemetry/crash/CrashCapture.h"

#include <utility>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashLog.h"

namespace umb_crash {
namespace {

// Stands in for the platform's capture until it is installed: catches nothing.
class CrashCaptureInert final : public CrashCapture {
  public:
    bool Start() override { return true; }
    void Stop() override {}
};

std::shared_ptr<CrashCapture> CrashCaptureInertInstance() {
    // One inert object serves every call without a factory, so a second CreateCrashCapture gets it
    // with the first call's callback still in place.
    static platform::NoDestructor<std::shared_ptr<CrashCapture>> capture(
        std::make_shared<CrashCaptureInert>());
    return *capture;
}

struct CrashCaptureFactorySlot {
    platform::Mutex mutex;
    CrashCaptureFactory factory GUARDED_BY(mutex);
};

CrashCaptureFactorySlot& CrashCaptureFactories() {
    static platform::NoDestructor<CrashCaptureFactorySlot> slot;
    return *slot;
}

}  // namespace

void CrashCapture::Attach() {
    attach_count_.fetch_add(1, std::memory_order_relaxed);
    OnAttach();
}

void CrashCapture::Detach() {
    // fetch_sub returns the count before the decrement, so 1 here means the last registrant is
    // leaving.
    if (attach_count_.fetch_sub(1, std::memory_order_relaxed) <= 1) OnLastDetach();
}

void CrashCapture::Init(Callback callback) {
    CRASH_LOG(kCrashLogInfo, "Capture.Init: %p", static_cast<void*>(this));
    bool expected = false;
    // The claim is separate from inited_: a second caller is turned away before callback_ is
    // written, and IsInited stays false until the callback is complete.
    if (!init_claimed_.compare_exchange_strong(expected, true)) return;
    callback_ = std::move(callback);
    // Release pairs with the acquire in IsInited, so a thread that sees true also sees the whole
    // callback.
    inited_.store(true, std::memory_order_release);
}

bool CrashCapture::StartIfInited() {
    return IsInited() && Start();
}

void CrashCapture::StopIfInited() {
    if (IsInited()) Stop();
}

void SetCrashCaptureFactory(CrashCaptureFactory factory) {
    CrashCaptureFactorySlot& slot = CrashCaptureFactories();
    platform::MutexLock lock(slot.mutex);
    slot.factory = std::move(factory);
}

std::shared_ptr<CrashCapture> CreateCrashCapture(CrashCapture::Callback callback) {
    // The factory is copied under the lock and called after it is released, so a factory that
    // itself calls SetCrashCaptureFactory does not deadlock.
    CrashCaptureFactory factory;
    {
        CrashCaptureFactorySlot& slot = CrashCaptureFactories();
        platform::MutexLock lock(slot.mutex);
        factory = slot.factory;
    }
    std::shared_ptr<CrashCapture> capture = factory ? factory() : CrashCaptureInertInstance();
    if (!capture) {
        CRASH_LOG(kCrashLogError, "CreateCrashCapture: the capture factory gave no capture");
        return nullptr;
    }
    capture->Init(std::move(callback));
    return capture;
}

}  // namespace umb_crash
