/*
 * Stops, rebuilds or starts the current device as session and application events arrive, holding
 * one mutex through each handler and each change of the device pointer. Two atomics outside the
 * object record its existence and the interruption state, so both can be read without the lock and
 * without creating the observer.
 */
#include "engine/audio/SoundNotificationObserver.h"

#include <atomic>

#include "engine/audio/AudioLog.h"
#include "engine/audio/VpioDevice.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace zerivo::nerbo {

namespace {
std::atomic<bool> g_exists{false};
std::atomic<bool> g_interrupted{false};
}  // namespace

SoundNotificationObserver& SoundNotificationObserver::Instance() {
    static platform::NoDestructor<SoundNotificationObserver> observer;  // stays registered
    return *observer;
}

bool SoundNotificationObserver::Exists() {
    return g_exists.load();
}

bool SoundNotificationObserver::Interrupted() {
    return g_interrupted.load();
}

SoundNotificationObserver::SoundNotificationObserver() {
    SystemAudioSession::Shared().AddObserver(this);
    AppStateNotificationHandler::GetInstance().RegisterNotiObserver(this);
    g_exists.store(true);
}

void SoundNotificationObserver::SetDevice(VpioDevice* device) {
    platform::RecursiveMutexLock lock(mutex_);
    device_ = device;
}

void SoundNotificationObserver::ForgetDevice(VpioDevice* device) {
    platform::RecursiveMutexLock lock(mutex_);
    // A device that has already been replaced must not detach its successor.
    if (device_ == device) device_ = nullptr;
}

void SoundNotificationObserver::OnInterruption(uint64_t type, uint64_t) {
    handleInterruption(type);
}

void SoundNotificationObserver::handleInterruption(uint64_t type) {
    platform::RecursiveMutexLock lock(mutex_);
    if (type == kAudioSessionInterruptionEnded) {
        // Updated before the device check, so the flag is right even with no device set.
        g_interrupted.store(false);
        if (!device_) return;
        AudioLog("[audio]:vpio interruption ended: restarting the device\n");
        // Stopping and disposal come before the resets below, which empty both slots for the
        // restart.
        if (device_->capture[0]) device_->capture[0]->Stop();
        if (device_->units[0]) {
            device_->units[0]->Stop();
            device_->units[0]->Uninitialize();
            device_->units[0]->Dispose();
        }
        device_->units[0].reset();
        device_->capture[0].reset();
        device_->started = 0;
        VpioDevice* device = device_;
        // If the restart fails, the device stays torn down and is not started.
        if (VpioDeviceRestart(device) == kVpioOk) VpioDeviceStart(device);
    } else if (type == kAudioSessionInterruptionBegan) {
        g_interrupted.store(true);
        if (!device_) return;
        AudioLog("[audio]:vpio interruption began: stopping the device\n");
        VpioDeviceStop(device_);
    }
}

void SoundNotificationObserver::handleInterruptionBecmActive() {
    platform::RecursiveMutexLock lock(mutex_);
    // Becoming active also ends the interrupted state, whether or not an ended event came; here
    // the device is started without a rebuild.
    g_interrupted.store(false);
    if (device_) VpioDeviceStart(device_);
}

}  // namespace zerivo::nerbo
