#pragma once
// RTCAudioSessionDelegateAdapter: a session delegate that turns the manager's events into calls
// of an AudioSessionObserver, and the route classification those calls carry.
// Thread contract: no locking of its own; the observer is called on the delegate call's thread.
// Ownership: the observer is not owned and must outlive the adapter.

#include <cstdint>
#include <memory>

#include "engine/audio/AudioSessionObserver.h"
#include "engine/audio/RTCAudioSessionDelegate.h"
#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo {

// Route types.
enum AudioRouteType : int32_t {
    kAudioRouteUnclassified = 0,
    kAudioRouteBluetooth = 1,
    kAudioRouteWiredHeadset = 3,
    kAudioRouteReceiver = 4,
    kAudioRouteSpeaker = 5,
    kAudioRouteHeadphones = 6,
    kAudioRouteBluetoothOutput = 7,
};

class RTCAudioSessionDelegateAdapter : public RTCAudioSessionDelegate {
  public:
    // Null for a null observer (logged).
    static std::shared_ptr<RTCAudioSessionDelegateAdapter> initWithObserver(
        AudioSessionObserver* observer);
    explicit RTCAudioSessionDelegateAdapter(AudioSessionObserver& observer)
        : observer_(&observer) {}

    // The last classified input and output port decide; see AudioRouteType.
    static int32_t GetRouteTypeFromRouteDescription(const AudioSessionRoute& route);

    void audioSessionDidBeginInterruption(RTCAudioSession* session) override;
    void audioSessionDidEndInterruption(RTCAudioSession* session,
                                        bool shouldResumeSession) override;
    void audioSessionDidChangeRoute(RTCAudioSession* session, uint64_t reason,
                                    const AudioSessionRoute& currentRoute) override;
    void audioSessionMediaServerReset(RTCAudioSession* session) override;
    void audioSessionDidChangeCanPlayOrRecord(RTCAudioSession* session,
                                              bool canPlayOrRecord) override;
    void audioSessionDidChangeOutputVolume(RTCAudioSession* session, float outputVolume) override;

  private:
    AudioSessionObserver* const observer_;
};

}  // namespace zerivo::nerbo
