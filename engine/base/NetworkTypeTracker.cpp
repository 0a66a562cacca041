/*
 * Keeps a text for the current network type, written by the monitor's callback and read under the
 * same mutex. The first GetInstance builds the tracker, whose constructor starts a monitor that
 * reports to it; each reported status then passes through NameForStatus into name_.
 */
#include "engine/base/NetworkTypeTracker.h"

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase::util {

std::string GetNetworkTypeName() {
    return NetworkTypeTracker::GetInstance().GetName();
}

std::string GetRadioTechnologyName() {
    return "WWAN";
}

NetworkTypeTracker& NetworkTypeTracker::GetInstance() {
    static ::platform::NoDestructor<NetworkTypeTracker> instance;  // never destroyed
    return *instance;
}

NetworkTypeTracker::NetworkTypeTracker() {
    monitor_ = std::make_unique<UmbDeviceMonitor>(this);
    // Starting here is possible because the mutex and the texts are already initialised when the
    // constructor's body runs, so a callback during Start finds them ready.
    monitor_->Start(UmbDeviceMonitor::kMonitorNetwork);
}

std::string NetworkTypeTracker::NameForStatus(int32_t status) {
    switch (status) {
        case kNetworkStatusNone:
            return "NoActive";
        case kNetworkStatusWifi:
            return "WIFI";
        case kNetworkStatusWwan:
            return GetRadioTechnologyName();
        default:
            return "unknown";
    }
}

void NetworkTypeTracker::OnNetworkStatusChanged(int32_t status) {
    // Built before locking, so the mutex covers only the two assignments.
    std::string name = NameForStatus(status);
    platform::MutexLock lock(mutex_);
    status_ = status;
    name_ = std::move(name);
}

std::string NetworkTypeTracker::GetName() const {
    platform::MutexLock lock(mutex_);
    return name_;
}

}  // namespace avbase::util
