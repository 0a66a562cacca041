/*
 * Keeps a set of registered monitors and one reachability object that exists only while the set is
 * not empty. A change passes from the reachability watcher through a filter for stale sources and
 * repeated values into last_status_, and from there to the callbacks under the lock.
 * UmbDeviceMonitor's methods are thin calls into the shared instance, and only Start can create
 * it.
 */
#include "engine/base/UmbNetworkMonitor.h"

#include <thread>

#include "engine/base/SystemLog.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase::util {
namespace {

std::atomic<UmbNetworkMonitor*> g_shared{nullptr};

int32_t Normalize(int status) {
    return (status >= 0 && status <= 2) ? status : kNetworkStatusUndetermined;
}

}  // namespace

UmbNetworkMonitor* UmbNetworkMonitor::Shared() {
    return g_shared.load();
}

UmbNetworkMonitor& UmbNetworkMonitor::GetOrCreate() {
    static UmbNetworkMonitor& instance = []() -> UmbNetworkMonitor& {
        static ::platform::NoDestructor<UmbNetworkMonitor> monitor;  // never destroyed
        // Published once, inside the thread-safe static initialisation, so Shared() can be asked
        // at any time without creating a monitor.
        g_shared.store(&*monitor);
        return *monitor;
    }();
    return instance;
}

bool UmbNetworkMonitor::setMonitor(avbase::util::UmbDeviceMonitor* monitor) {
    if (!monitor) {
        AVBASE_SYSLOG("monitor was NULL");
        return false;
    }
    bool inserted = false;
    {
        platform::MutexLock lock(lck_);
        inserted = monitors_.insert(monitor).second;
        // Only the step from no monitor to one starts observation. Registering the same monitor
        // again leaves inserted false, so a running observer is not replaced.
        if (inserted && monitors_.size() == 1) startNotificationLocked();
    }
    const int32_t status = last_status_.load();
    if (status != kNetworkStatusUndetermined && monitor->callback()) {
        monitor->callback()->OnNetworkStatusChanged(status);
    }
    return inserted;
}

bool UmbNetworkMonitor::removeMonitor(avbase::util::UmbDeviceMonitor* monitor) {
    if (!monitor) {
        AVBASE_SYSLOG("monitor was NULL");
        return false;
    }
    // Declared outside the locked block so that the reachability object outlives the lock;
    // destroying it under the lock could wait for a watcher that is itself waiting for lck_.
    std::unique_ptr<platform::NetworkReachability> retired;
    bool erased = false;
    {
        platform::MutexLock lock(lck_);
        erased = monitors_.erase(monitor) != 0;
        if (erased && monitors_.empty()) retired = stopNotificationLocked();
    }
    retired.reset();  // stops its watcher, outside the lock
    return erased;
}

bool UmbNetworkMonitor::isObserving() const {
    platform::MutexLock lock(lck_);
    return reachability_ != nullptr;
}

void UmbNetworkMonitor::startNotificationLocked() {
    reachability_ = platform::NetworkReachability::ForInternetConnection();
    reachability_->StartNotifier(
        [this](platform::NetworkReachability* source) { reachabilityChanged(source); });
    // Stored without notifying: setMonitor hands this first value to the new monitor once the lock
    // is free.
    last_status_.store(Normalize(reachability_->CurrentStatus()));
}

std::unique_ptr<platform::NetworkReachability> UmbNetworkMonitor::stopNotificationLocked() {
    return std::move(reachability_);
}

void UmbNetworkMonitor::reachabilityChanged(platform::NetworkReachability* source) {
    platform::MutexLock lock(lck_);
    // A change that waited for the lock during a stop arrives here with its source already
    // retired; reachability_ is then null or another object.
    if (!source || source != reachability_.get()) return;
    const int32_t status = Normalize(source->CurrentStatus());
    if (status == last_status_.load()) return;
    last_status_.store(status);
    notifyLocked();
}

void UmbNetworkMonitor::wwanDidChange() {
    // The status value itself stays the same here, so reachabilityChanged would filter it out; the
    // callbacks are called directly instead.
    if (last_status_.load() != avbase::util::kNetworkStatusWwan) return;
    // The monitor is never destroyed, so the thread may outlive the caller.
    std::thread([this] { notifyDidChange(); }).detach();
}

void UmbNetworkMonitor::notifyDidChange() {
    platform::MutexLock lock(lck_);
    notifyLocked();
}

void UmbNetworkMonitor::notifyLocked() {
    const int32_t status = last_status_.load();
    for (auto* monitor : monitors_) {
        if (monitor->callback()) monitor->callback()->OnNetworkStatusChanged(status);
    }
}

UmbDeviceMonitor::~UmbDeviceMonitor() {
    // removeMonitor takes the lock that notifyLocked holds while it walks the set, so no later
    // walk can reach this object. After an earlier Stop it finds nothing to erase.
    if (auto* shared = UmbNetworkMonitor::Shared()) shared->removeMonitor(this);
}

void UmbDeviceMonitor::Start(uint32_t mask) {
    if (mask & kMonitorNetwork) UmbNetworkMonitor::GetOrCreate().setMonitor(this);
}

void UmbDeviceMonitor::Stop() {
    if (auto* shared = UmbNetworkMonitor::Shared()) shared->removeMonitor(this);
}

}  // namespace avbase::util
