#pragma once
// The link between one receiver of network status changes and the process-wide network monitor
// (UmbNetworkMonitor). Start registers the monitor there, Stop and destruction unregister it.
// A monitor object is started and stopped by one thread at a time; its callback runs on the thread
// that observed the change (see UmbNetworkMonitor) and must not start or stop monitors.

#include <cstdint>

namespace avbase::util {

// -1 undetermined, 0 no connection, 1 Wi-Fi (or another local network), 2 cellular.
enum UmbDeviceNetworkStatus : int32_t {
    kNetworkStatusUndetermined = -1,
    kNetworkStatusNone = 0,
    kNetworkStatusWifi = 1,
    kNetworkStatusWwan = 2,
};

class UmbDeviceMonitorCallback {
  public:
    virtual ~UmbDeviceMonitorCallback() = default;
    virtual void OnNetworkStatusChanged(int32_t status) = 0;
};

class UmbDeviceMonitor {
  public:
    static constexpr uint32_t kMonitorNetwork = 1;  // bit 0 of Start's mask

    explicit UmbDeviceMonitor(UmbDeviceMonitorCallback* callback) : callback_(callback) {}
    virtual ~UmbDeviceMonitor();
    UmbDeviceMonitor(const UmbDeviceMonitor&) = delete;
    UmbDeviceMonitor& operator=(const UmbDeviceMonitor&) = delete;

    // With bit 0 set: creates the shared network monitor when needed and registers this monitor;
    // the callback then receives the last known status at once. Other bits do nothing.
    virtual void Start(uint32_t mask);
    virtual void Stop();

    UmbDeviceMonitorCallback* callback() const { return callback_; }

  private:
    UmbDeviceMonitorCallback* callback_;  // not owned; may be null
};

}  // namespace avbase::util
