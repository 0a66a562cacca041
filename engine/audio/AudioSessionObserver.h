#pragma once
// AudioSessionObserver: what code outside the session manager's delegate layer learns about the
// audio session, through RTCAudioSessionDelegateAdapter. Route types: 0 unclassified, 1 Bluetooth
// both ways, 3 wired headset, 4 receiver, 5 speaker, 6 headphones, 7 Bluetooth output only.
// Thread contract: called on the thread of the session event.

#include <cstdint>

namespace zerivo::nerbo {

class AudioSessionObserver {
  public:
    virtual ~AudioSessionObserver() = default;
    virtual void OnSessionInterruptionBegan() = 0;
    virtual void OnSessionInterruptionEnded() = 0;
    virtual void OnRouteChanged(int32_t routeType) = 0;
    virtual void OnRouteDeviceChanged(int32_t routeType) = 0;
    virtual void OnPlayOrRecordAvailabilityChanged(bool canPlayOrRecord) = 0;
    virtual void OnOutputVolumeChanged(int32_t volumePercent) = 0;
    virtual void OnRouteConfigurationChanged(int32_t routeType) = 0;
    virtual void OnMediaServicesReset() = 0;
};

}  // namespace zerivo::nerbo
