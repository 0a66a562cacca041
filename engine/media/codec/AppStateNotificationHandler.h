#pragma once
// AppStateNotificationHandler: the process-wide fan-out of the application's resign-active and
// become-active notifications to engine objects that must stop using the hardware codecs while
// the application is in the background (the hardware video decoder). On Linux the application
// layer (or a test) posts the notifications with PostNotification; the state stays "not known
// yet" (-1) until the first one, or until SetApplicationState reports the current state.
//
// Thread contract: any thread. Observers run on the posting thread with the handler's mutex held:
// an observer must not register or remove observers from its callbacks and must take only locks
// that are never held while calling into the handler. GetAppState reads without the mutex.
// Ownership: the singleton is created on first use and lives until the process exits; observers
// are not owned and must remove themselves before they die.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class AppStateObserver {
  public:
    virtual ~AppStateObserver() = default;
    virtual void appWillResignActive() = 0;
    virtual void appDidBecomeActive() = 0;
};

enum class AppNotification {
    kWillResignActive,
    kDidBecomeActive,
};

class AppStateNotificationHandler {
  public:
    static constexpr int32_t kStateUnknown = -1;
    static constexpr int32_t kStateInactive = 0;
    static constexpr int32_t kStateActive = 1;

    static AppStateNotificationHandler& GetInstance();

    // -1 not known yet, 0 not active, 1 active.
    int32_t GetAppState() const { return state_.load(); }
    // The application's current state as the platform reports it at start-up; no observer is
    // called.
    void SetApplicationState(bool active);
    // A notification of the application: updates the state and calls every observer in
    // registration order.
    void PostNotification(AppNotification notification);

    // Adds the observer once; a second registration is refused and logged.
    void RegisterNotiObserver(AppStateObserver* observer);
    void RemoveNotiObserver(AppStateObserver* observer);

  private:
    AppStateNotificationHandler() = default;

    platform::Mutex mutex_;
    std::vector<AppStateObserver*> observers_ GUARDED_BY(mutex_);
    std::atomic<int32_t> state_{kStateUnknown};
};

}  // namespace zerivo::nerbo
