#pragma once
// The current network type as the short text that statistics and event reports carry: "WIFI",
// "NoActive", "unknown", or for a cellular connection the radio technology's name. The tracker is
// process-wide, created by the first GetNetworkTypeName and never destroyed; it keeps its text
// current as a callback of the network monitor. Safe from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/base/UmbDeviceMonitor.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace avbase::util {

// The tracker's current text; the first call creates the tracker, which already knows the type of
// the current connection.
std::string GetNetworkTypeName();
// The name of the cellular radio technology. This platform reports no radio technology, which is
// named "WWAN".
std::string GetRadioTechnologyName();

class NetworkTypeTracker : public UmbDeviceMonitorCallback {
  public:
    static NetworkTypeTracker& GetInstance();
    // "unknown" for -1 and unknown values, "NoActive" for 0, "WIFI" for 1, the radio technology
    // for 2.
    static std::string NameForStatus(int32_t status);

    void OnNetworkStatusChanged(int32_t status) override;
    std::string GetName() const;

  private:
    NetworkTypeTracker();
    friend class ::platform::NoDestructor<NetworkTypeTracker>;
    std::unique_ptr<UmbDeviceMonitor> monitor_;
    mutable platform::Mutex mutex_;
    int32_t status_ GUARDED_BY(mutex_) = kNetworkStatusUndetermined;
    std::string name_ GUARDED_BY(mutex_) = "unknown";
};

}  // namespace avbase::util
