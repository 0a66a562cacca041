#pragma once
// The process-wide watcher of the network status, created by the first UmbDeviceMonitor::Start
// and never destroyed. It observes reachability (platform::NetworkReachability) only while at
// least one monitor is registered, and passes every change of status to the registered monitors'
// callbacks, in address order.
//
// Thread contract: every method may be called from any thread. Callbacks run while the monitor's
// lock is held, on the thread that observed the change (the reachability watcher, or a thread that
// forced a status), so a callback must not register or unregister monitors. The last status is
// atomic and survives a stop: a monitor registered later receives it at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "engine/base/UmbDeviceMonitor.h"
#include "platform/Mutex.h"
#include "platform/NetworkReachability.h"
#include "platform/NoDestructor.h"

namespace avbase::util {

class UmbNetworkMonitor {
  public:
    // The shared monitor, or null before the first network monitor started.
    static UmbNetworkMonitor* Shared();
    static UmbNetworkMonitor& GetOrCreate();

    // True when the monitor was newly registered; either way its callback receives the last
    // known status at once (when there is one). A null monitor is refused with a log line.
    bool setMonitor(avbase::util::UmbDeviceMonitor* monitor);
    // True when the monitor was registered. Unregistering the last one stops observation.
    bool removeMonitor(avbase::util::UmbDeviceMonitor* monitor);

    // A reachability change; ignored unless `source` is the object this monitor observes.
    void reachabilityChanged(platform::NetworkReachability* source);
    // The radio technology changed: callbacks re-read it (only while on a cellular connection).
    void wwanDidChange();
    // Tells every registered monitor's callback the last status.
    void notifyDidChange();

    int32_t lastStatus() const { return last_status_.load(); }
    bool isObserving() const;

  private:
    UmbNetworkMonitor() = default;
    friend class ::platform::NoDestructor<UmbNetworkMonitor>;
    void startNotificationLocked() REQUIRES(lck_);
    // Returns the reachability object to be destroyed once the lock is released (its watcher may
    // be waiting for the lock inside a change).
    std::unique_ptr<platform::NetworkReachability> stopNotificationLocked() REQUIRES(lck_);
    void notifyLocked() REQUIRES(lck_);

    mutable platform::Mutex lck_;
    std::set<avbase::util::UmbDeviceMonitor*> monitors_ GUARDED_BY(lck_);
    std::unique_ptr<platform::NetworkReachability> reachability_ GUARDED_BY(lck_);
    std::atomic<int32_t> last_status_{avbase::util::kNetworkStatusUndetermined};
};

}  // namespace avbase::util
