/*
 * Turns the session manager's delegate events into calls on a single observer, reducing a route to
 * one numeric type on the way. A route change is classified first, and its reason then picks which
 * of three observer methods receives the type. Session events without an override here end in the
 * base class's empty methods. Whoever creates the adapter must keep the returned pointer, since
 * the manager holds delegates weakly.
 */
#include "engine/audio/RTCAudioSessionDelegateAdapter.h"

#include <string>

#include "engine/audio/RTCAudioSessionLog.h"

namespace zerivo::nerbo {

namespace {

// A port it does not know leaves the earlier class in place, but the built-in microphone resets
// it: headset mic followed by built-in mic ends as unclassified.
int32_t InputClass(const std::string& port, int32_t current) {
    if (port == kAudioPortBuiltInMic) return kAudioRouteUnclassified;
    if (port == kAudioPortHeadsetMic) return kAudioRouteWiredHeadset;
    if (port == kAudioPortBluetoothLE || port == kAudioPortBluetoothHFP ||
        port == kAudioPortBluetoothA2DP) {
        return kAudioRouteBluetooth;
    }
    return current;
}

int32_t OutputClass(const std::string& port, int32_t current) {
    if (port == kAudioPortBuiltInSpeaker) return kAudioRouteSpeaker;
    if (port == kAudioPortBuiltInReceiver) return kAudioRouteReceiver;
    if (port == kAudioPortHeadphones) return kAudioRouteWiredHeadset;
    if (port == kAudioPortBluetoothA2DP || port == kAudioPortBluetoothHFP ||
        port == kAudioPortBluetoothLE) {
        return kAudioRouteBluetooth;
    }
    return current;
}

}  // namespace

std::shared_ptr<RTCAudioSessionDelegateAdapter> RTCAudioSessionDelegateAdapter::initWithObserver(
    AudioSessionObserver* observer) {
    if (!observer) {
        SESSION_LOG(avbase::kRtcLsError, "RTCAudioSessionDelegateAdapter::initWithObserver")
            << "observer is null: no adapter made";
        return nullptr;
    }
    return std::make_shared<RTCAudioSessionDelegateAdapter>(*observer);
}

int32_t RTCAudioSessionDelegateAdapter::GetRouteTypeFromRouteDescription(
    const AudioSessionRoute& route) {
    int32_t input = kAudioRouteUnclassified;
    for (const auto& port : route.inputs) input = InputClass(port, input);
    int32_t output = kAudioRouteUnclassified;
    for (const auto& port : route.outputs) output = OutputClass(port, output);
    // Examples: headset mic with headphones is 3 on both sides, giving 3; built-in mic with
    // headphones is 0 and 3, giving 6; built-in mic with Bluetooth output is 0 and 1, giving 7.
    // Speaker and receiver decide whatever the input is.
    if (input == output) return input;
    if (output == kAudioRouteReceiver || output == kAudioRouteSpeaker) return output;
    if (output == kAudioRouteWiredHeadset) return kAudioRouteHeadphones;
    if (output == kAudioRouteBluetooth) return kAudioRouteBluetoothOutput;
    return kAudioRouteUnclassified;
}

void RTCAudioSessionDelegateAdapter::audioSessionDidBeginInterruption(RTCAudioSession*) {
    observer_->OnSessionInterruptionBegan();
}

void RTCAudioSessionDelegateAdapter::audioSessionDidEndInterruption(RTCAudioSession*, bool) {
    observer_->OnSessionInterruptionEnded();
}

void RTCAudioSessionDelegateAdapter::audioSessionDidChangeRoute(
    RTCAudioSession*, uint64_t reason, const AudioSessionRoute& currentRoute) {
    const int32_t type = GetRouteTypeFromRouteDescription(currentRoute);
    // Reasons 1 and 2 are a device arriving or leaving, and 8 is a configuration change. A reason
    // with no case, such as 5, reaches no observer method.
    switch (reason) {
        case 0:
        case 3:
        case 4:
        case 6:
        case 7:
            observer_->OnRouteChanged(type);
            break;
        case 1:
        case 2:
            observer_->OnRouteDeviceChanged(type);
            break;
        case 8:
            observer_->OnRouteConfigurationChanged(type);
            break;
        default:
            break;
    }
}

void RTCAudioSessionDelegateAdapter::audioSessionMediaServerReset(RTCAudioSession*) {
    observer_->OnMediaServicesReset();
}

void RTCAudioSessionDelegateAdapter::audioSessionDidChangeCanPlayOrRecord(RTCAudioSession*,
                                                                          bool canPlayOrRecord) {
    observer_->OnPlayOrRecordAvailabilityChanged(canPlayOrRecord);
}

void RTCAudioSessionDelegateAdapter::audioSessionDidChangeOutputVolume(RTCAudioSession*,
                                                                       float outputVolume) {
    // The cast cuts off the fraction: 0.4375 becomes 43, not 44.
    observer_->OnOutputVolumeChanged(static_cast<int32_t>(outputVolume * 100));
}

}  // namespace zerivo::nerbo
