#pragma once
// SoundNotificationObserver: the process-wide observer that restarts the voice-processing device
// after a session interruption (began: stop; ended: dispose the first unit, set up again, start)
// and starts it when the application becomes active. One per process, made by the first
// VpioDeviceRestart; it acts on the device it was last pointed at.
// Thread contract: handlers run on the posting thread; the device pointer is guarded by a mutex
// that is held while a handler runs, so a device that forgets itself (ForgetDevice in its
// destructor) is never used afterwards.

#include <cstdint>
#include <mutex>

#include "engine/media/codec/AppStateNotificationHandler.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"
#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo {

struct VpioDevice;

class SoundNotificationObserver : private SystemAudioSessionObserver, private AppStateObserver {
  public:
    // Made on first use, registered for its whole life.
    static SoundNotificationObserver& Instance();
    // Whether one was made yet.
    static bool Exists();
    // Process-wide interruption flag.
    static bool Interrupted();

    void SetDevice(VpioDevice* device);
    void ForgetDevice(VpioDevice* device);

    void handleInterruption(uint64_t type);
    void handleInterruptionBecmActive();
    void handleEnterBackground() {}

  private:
    SoundNotificationObserver();
    friend class ::platform::NoDestructor<SoundNotificationObserver>;
    void OnInterruption(uint64_t type, uint64_t options) override;
    void appWillResignActive() override { handleEnterBackground(); }
    void appDidBecomeActive() override { handleInterruptionBecmActive(); }

    // Recursive: the handlers restart the device, which points it here again (SetDevice).
    platform::RecursiveMutex mutex_;
    VpioDevice* device_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace zerivo::nerbo
