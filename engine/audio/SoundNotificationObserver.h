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

#include "engine/audio/SystemAudioSession.h"
#include "platform/codec/AppStateNotificationHandler.h"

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
    void OnInterruption(uint64_t type, uint64_t options) override;
    void appWillResignActive() override { handleEnterBackground(); }
    void appDidBecomeActive() override { handleInterruptionBecmActive(); }

    std::recursive_mutex mutex_;  // the handlers restart the device, which points it here again
    VpioDevice* device_ = nullptr;
};

}  // namespace zerivo::nerbo
