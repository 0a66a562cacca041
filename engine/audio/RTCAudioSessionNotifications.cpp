// Notifications and delegates of RTCAudioSession: the delegate list, the notify family and the
// handlers of the system session's and the application's notifications.
#include <algorithm>

#include "engine/audio/RTCAudioSession.h"
#include "engine/audio/RTCAudioSessionLog.h"
#include "engine/core/rtc/DeviceStatusStore.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

void SetMicInterrupted(bool interrupted) {
    avbase::DeviceStatusStore::Instance().SetStatus(true, avbase::kStatusMicInterrupt, interrupted);
}

// Compares by address through a strong reference; an expired entry matches nothing.
bool SameDelegate(const std::weak_ptr<RTCAudioSessionDelegate>& entry,
                  const RTCAudioSessionDelegate* delegate) {
    auto held = entry.lock();
    return held && held.get() == delegate;
}

// Null means there is no text to log. Reason 3 has none here because the caller logs it itself,
// with the new category settings.
const char* RouteReasonText(uint64_t reason) {
    switch (reason) {
        case 0:
            return "ReasonUnknown";
        case 1:
            return "NewDeviceAvailable";
        case 2:
            return "OldDeviceUnavailable";
        case 4:
            return "Override";
        case 6:
            return "WakeFromSleep";
        case 7:
            return "NoSuitableRouteForCategory";
        case 8:
            return "RouteConfigurationChange";
        default:
            return nullptr;
    }
}

}  // namespace

// Appends without looking for an existing entry: a delegate added twice is called twice for an
// event, and removeDelegate takes out both entries.
void RTCAudioSession::addDelegate(const std::shared_ptr<RTCAudioSessionDelegate>& delegate) {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::addDelegate")
        << "Adding delegate: (" << static_cast<const void*>(delegate.get()) << ")";
    if (!delegate) return;
    {
        // The scope releases monitor_ before removeZeroedDelegates, which locks it again.
        platform::MutexLock lock(monitor_);
        delegates_.push_back(delegate);
    }
    removeZeroedDelegates();
}

void RTCAudioSession::removeDelegate(const std::shared_ptr<RTCAudioSessionDelegate>& delegate) {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::removeDelegate")
        << "Removing delegate: (" << static_cast<const void*>(delegate.get()) << ")";
    if (!delegate) return;
    {
        platform::MutexLock lock(monitor_);
        std::erase_if(delegates_,
                      [&](const auto& entry) { return SameDelegate(entry, delegate.get()); });
    }
    removeZeroedDelegates();
}

// Puts the delegate first, so it hears events before the others. An earlier entry for it is
// erased, which moves it instead of duplicating it, and expired entries go in the same pass under
// one lock.
void RTCAudioSession::pushDelegate(const std::shared_ptr<RTCAudioSessionDelegate>& delegate) {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::pushDelegate")
        << "push Delegate: (" << static_cast<const void*>(delegate.get()) << ")";
    if (!delegate) return;
    platform::MutexLock lock(monitor_);
    std::erase_if(delegates_, [&](const auto& entry) {
        return entry.expired() || SameDelegate(entry, delegate.get());
    });
    delegates_.insert(delegates_.begin(), delegate);
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::pushDelegate")
        << "after push Delegate, current size is: " << delegates_.size();
}

void RTCAudioSession::removeZeroedDelegates() {
    platform::MutexLock lock(monitor_);
    std::erase_if(delegates_, [](const auto& entry) { return entry.expired(); });
}

std::vector<std::weak_ptr<RTCAudioSessionDelegate>> RTCAudioSession::delegates() const {
    platform::MutexLock lock(monitor_);
    return delegates_;
}

// Walks a copy of the list with monitor_ released, so a delegate may add or remove delegates from
// inside its callback. The strong reference keeps the delegate alive for the call. One removed
// during the walk can still get this event, and one added during it hears only later events.
template <typename Call>
void RTCAudioSession::ForEachDelegate(Call call) {
    for (const auto& entry : delegates()) {
        if (auto delegate = entry.lock()) call(*delegate);
    }
}

// The notify methods from here on take monitor_ through delegates(), so callers must have released
// it.
void RTCAudioSession::notifyDidBeginInterruption() {
    ForEachDelegate([this](auto& d) { d.audioSessionDidBeginInterruption(this); });
}
void RTCAudioSession::notifyDidEndInterruptionWithShouldResumeSession(bool shouldResumeSession) {
    ForEachDelegate([&](auto& d) { d.audioSessionDidEndInterruption(this, shouldResumeSession); });
}
void RTCAudioSession::notifyDidChangeRouteWithReason(uint64_t reason,
                                                     const AudioSessionRoute& currentRoute) {
    ForEachDelegate([&](auto& d) { d.audioSessionDidChangeRoute(this, reason, currentRoute); });
}
void RTCAudioSession::notifyMediaServicesWereLost() {
    ForEachDelegate([this](auto& d) { d.audioSessionMediaServerTerminated(this); });
}
void RTCAudioSession::notifyMediaServicesWereReset() {
    ForEachDelegate([this](auto& d) { d.audioSessionMediaServerReset(this); });
}
void RTCAudioSession::notifyDidChangeCanPlayOrRecord(bool canPlayOrRecord) {
    ForEachDelegate(
        [&](auto& d) { d.audioSessionDidChangeCanPlayOrRecord(this, canPlayOrRecord); });
}
void RTCAudioSession::notifyDidStartPlayOrRecord() {
    ForEachDelegate([this](auto& d) { d.audioSessionDidStartPlayOrRecord(this); });
}
void RTCAudioSession::notifyDidStopPlayOrRecord() {
    ForEachDelegate([this](auto& d) { d.audioSessionDidStopPlayOrRecord(this); });
}
void RTCAudioSession::notifyDidChangeOutputVolume(float volume) {
    ForEachDelegate([&](auto& d) { d.audioSessionDidChangeOutputVolume(this, volume); });
}
void RTCAudioSession::notifyDidDetectPlayoutGlitch(int64_t totalNumberOfGlitches) {
    ForEachDelegate(
        [&](auto& d) { d.audioSessionDidDetectPlayoutGlitch(this, totalNumberOfGlitches); });
}

// The flags change before delegates are told, so a delegate that asks the session sees the new
// state. Types other than began and ended are ignored.
void RTCAudioSession::handleInterruptionNotification(uint64_t type, uint64_t options) {
    constexpr char kFunc[] = "RTCAudioSession::handleInterruptionNotification";
    if (type == kAudioSessionInterruptionBegan) {
        SESSION_LOG(avbase::kRtcLsInfo, kFunc) << "Audio session interruption began.";
        // Only the flag is changed: the system has already deactivated the session when it reports
        // the start.
        setIsActive(false);
        setIsInterrupted(true);
        notifyDidBeginInterruption();
        SetMicInterrupted(true);
    } else if (type == kAudioSessionInterruptionEnded) {
        SESSION_LOG(avbase::kRtcLsInfo, kFunc) << "Audio session interruption ended.";
        setIsInterrupted(false);
        // Tries to restore the activation that the count asks for before delegates hear that they
        // may resume.
        updateAudioSessionAfterEvent();
        SetMicInterrupted(false);
        notifyDidEndInterruptionWithShouldResumeSession(
            (options & kAudioSessionInterruptionShouldResume) != 0);
    }
}

// Treats another application's audio like an interruption: type 1 begins it and type 0 ends it.
// The hint carries no options, so the end always reports that the session should resume.
void RTCAudioSession::handleSilenceSecondaryAudioHintNotification(uint64_t type) {
    constexpr char kFunc[] = "RTCAudioSession::handleSilenceSecondaryAudioHintNotification";
    if (type == 1) {
        SESSION_LOG(avbase::kRtcLsInfo, kFunc)
            << "Another application's primary audio has started.";
        setIsActive(false);
        setIsInterrupted(true);
        notifyDidBeginInterruption();
        SetMicInterrupted(true);
    } else if (type == 0) {
        SESSION_LOG(avbase::kRtcLsInfo, kFunc)
            << "Another application's primary audio has stopped.";
        setIsInterrupted(false);
        updateAudioSessionAfterEvent();
        SetMicInterrupted(false);
        notifyDidEndInterruptionWithShouldResumeSession(true);
    }
}

// Covers an interruption whose end was not reported. State is repaired only if the session is
// marked interrupted, but delegates get the end event on each call, so they must accept an end
// without a beginning.
void RTCAudioSession::handleApplicationDidBecomeActive() {
    const bool interrupted = isInterrupted();
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::handleApplicationDidBecomeActive")
        << "Application became active after an interruption. Treating as interruption  end. "
           "isInterrupted changed from "
        << (interrupted ? 1 : 0) << " to 0.";
    if (interrupted) {
        setIsInterrupted(false);
        updateAudioSessionAfterEvent();
        SetMicInterrupted(false);
    }
    notifyDidEndInterruptionWithShouldResumeSession(true);
}

void RTCAudioSession::handleMediaServicesWereLost() {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::handleMediaServicesWereLost")
        << "Media services were lost.";
    // Brings the session into line with the activation count first, as after a reset; the event
    // goes out even if that fails.
    updateAudioSessionAfterEvent();
    notifyMediaServicesWereLost();
}

void RTCAudioSession::handleMediaServicesWereReset() {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::handleMediaServicesWereReset")
        << "Media services were reset.";
    updateAudioSessionAfterEvent();
    notifyMediaServicesWereReset();
}

// Logs and forwards only; the session's flags and settings are left as they are.
void RTCAudioSession::handleRouteChangeNotification(uint64_t reason,
                                                    const AudioSessionRoute& previousRoute) {
    constexpr char kFunc[] = "RTCAudioSession::handleRouteChangeNotification";
    SESSION_LOG(avbase::kRtcLsInfo, kFunc) << "Audio route changed:";
    if (reason == 3) {
        SESSION_LOG(avbase::kRtcLsInfo, kFunc)
            << "Audio route changed: CategoryChange to :" << category()
            << " options:" << categoryOptions() << " mode:" << mode();
    } else if (const char* text = RouteReasonText(reason)) {
        SESSION_LOG(avbase::kRtcLsInfo, kFunc) << "Audio route changed: " << text;
    }
    // Read once, so the log and the delegates get the same route.
    const AudioSessionRoute current = currentRoute();
    SESSION_LOG(avbase::kRtcLsInfo, kFunc)
        << "Category:" << category() << " options:" << categoryOptions() << " mode:" << mode()
        << " Previous route: " << DescribeAudioSessionRoute(previousRoute)
        << " Current route:" << DescribeAudioSessionRoute(current);
    notifyDidChangeRouteWithReason(reason, current);
}

void RTCAudioSession::observeOutputVolume(float volume) {
    SESSION_LOGF(avbase::kRtcLsInfo, "RTCAudioSession::observeValueForKeyPath",
                 "OutputVolumeDidChange to %f", static_cast<double>(volume));
    notifyDidChangeOutputVolume(volume);
}

// Makes the system session match activation_count_: with a count of 2 it is activated with options
// 0, with a count of 0 it is deactivated and other applications are notified that they can resume.
// The count itself is not changed. On failure the error is logged and the active flag keeps its
// former value.
void RTCAudioSession::updateAudioSessionAfterEvent() {
    const bool should_activate = activation_count_.load() > 0;
    const uint64_t options = should_activate ? 0 : kAudioSessionNotifyOthersOnDeactivation;
    AudioSessionError error;
    if (session_.setActive(should_activate, options, &error)) {
        setIsActive(should_activate);
    } else {
        SESSION_LOG(avbase::kRtcLsError, "RTCAudioSession::updateAudioSessionAfterEvent")
            << "Failed to set session active to " << (should_activate ? 1 : 0)
            << ". Error:" << error.description;
    }
}

// Without manual audio the value is true whatever is_audio_enabled_ holds; with manual audio it
// follows that flag. Delegates hear of it only when it flips: repeating the same setting sends
// nothing.
void RTCAudioSession::updateCanPlayOrRecord() {
    bool changed = false;
    bool value = false;
    {
        platform::MutexLock lock(monitor_);
        value = !use_manual_audio_ || is_audio_enabled_;
        if (value != can_play_or_record_) {
            can_play_or_record_ = value;
            changed = true;
        }
    }
    // Sent after the scope has released monitor_, because the delegate walk locks it to copy the
    // list.
    if (changed) notifyDidChangeCanPlayOrRecord(value);
}

// The callbacks from here on hold no logic of their own: each passes its arguments unchanged to
// the matching handler.
void RTCAudioSession::OnInterruption(uint64_t type, uint64_t options) {
    handleInterruptionNotification(type, options);
}
void RTCAudioSession::OnRouteChange(uint64_t reason, const AudioSessionRoute& previous) {
    handleRouteChangeNotification(reason, previous);
}
void RTCAudioSession::OnMediaServicesLost() {
    handleMediaServicesWereLost();
}
void RTCAudioSession::OnMediaServicesReset() {
    handleMediaServicesWereReset();
}
void RTCAudioSession::OnSilenceSecondaryAudioHint(uint64_t type) {
    handleSilenceSecondaryAudioHintNotification(type);
}
void RTCAudioSession::OnOutputVolumeChanged(float volume) {
    observeOutputVolume(volume);
}
void RTCAudioSession::appDidBecomeActive() {
    handleApplicationDidBecomeActive();
}

}  // namespace zerivo::nerbo
