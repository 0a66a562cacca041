#pragma once
// RTCAudioSession: the process-wide manager of the system audio session (SystemAudioSession).
// Several users share one activation through a count (the first activation activates the system
// session, the last deactivation deactivates it); every change goes through a recursive
// configuration lock that the calling thread holds (lockForConfiguration / unlockForConfiguration);
// whole configurations are applied in a fixed order of steps, filtered by the operation
// restriction bits. The manager follows the session's notifications and the application's
// become-active notification, keeps its state (active, interrupted, manual audio, can play or
// record) and tells weakly held delegates. Decisions go to the stream log.
//
// Thread contract: configuring operations need the configuration lock (else false with the lock
// error, code -1). Flags and the delegate list are guarded by the manager's monitor; delegates are
// called outside it, on the thread that raised the event. Counters change atomically.
// Notification handlers run on the posting thread and take no configuration lock.
// Ownership: sharedInstance() creates the manager on first use; freeInstance() unregisters and
// drops it (a later sharedInstance() makes a new one).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/RTCAudioSessionConfiguration.h"
#include "engine/audio/RTCAudioSessionDelegate.h"
#include "engine/core/rtc/CriticalSection.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "platform/Mutex.h"
#include "platform/audio/AudioSessionError.h"
#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo {

inline constexpr char kRTCAudioSessionErrorDomain[] = "org.zanfo.RTCAudioSession";
inline constexpr int64_t kRTCAudioSessionErrorLockRequired = -1;
inline constexpr int64_t kRTCAudioSessionErrorConfiguration = -2;

enum ZulAudioSessionOperationRestriction : int32_t {
    ZulAudioSessionOperationRestrictionNone = 0,
    ZulAudioSessionOperationRestrictionCategory = 1,
    ZulAudioSessionOperationRestrictionConfiguration = 2,
    ZulAudioSessionOperationRestrictionDeactivate = 4,
    ZulAudioSessionOperationRestrictionActivate = 8,
    ZulAudioSessionOperationRestrictionAll = 15,
};

// True when `restriction` holds `bit`.
inline bool RestrictionHas(int32_t restriction, int32_t bit) {
    return (restriction & bit) != 0;
}

class RTCAudioSession : private SystemAudioSessionObserver, private AppStateObserver {
  public:
    static std::shared_ptr<RTCAudioSession> sharedInstance();
    static void freeInstance();

    // Takes the system session and registers for its notifications; use sharedInstance().
    RTCAudioSession();
    ~RTCAudioSession() override;
    RTCAudioSession(const RTCAudioSession&) = delete;
    RTCAudioSession& operator=(const RTCAudioSession&) = delete;

    // Ends every notification registration (also done by the destructor).
    void removeObserver();
    std::string description() const;

    // Forwarded session properties.
    SystemAudioSession& session() const { return session_; }
    std::string category() const;
    uint64_t categoryOptions() const;
    std::string mode() const;
    bool secondaryAudioShouldBeSilencedHint() const;
    bool inputGainSettable() const;
    bool inputAvailable() const;
    AudioSessionRoute currentRoute() const;
    int64_t maximumInputNumberOfChannels() const;
    int64_t maximumOutputNumberOfChannels() const;
    int64_t inputNumberOfChannels() const;
    int64_t outputNumberOfChannels() const;
    float inputGain() const;
    float outputVolume() const;
    double sampleRate() const;
    double preferredSampleRate() const;
    double inputLatency() const;
    double outputLatency() const;
    double IOBufferDuration() const;
    double preferredIOBufferDuration() const;

    // Own state.
    bool isActive() const;
    bool isLocked() const { return lock_recursion_count_.load() > 0; }
    int32_t activationCount() const { return activation_count_.load(); }
    int32_t standardSessionCount() const { return standard_session_count_.load(); }
    bool canPlayOrRecord() const;
    bool isInterrupted() const;
    bool useManualAudio() const;
    void setUseManualAudio(bool use);
    bool isAudioEnabled() const;
    void setIsAudioEnabled(bool enabled);
    int32_t audioSessionRestriction() const { return restriction_.load(); }
    // Stores the value for this manager and for every manager created later; returns 0.
    int32_t setAudioSessionOperationRestriction(int32_t restriction);

    // Configuration lock.
    void lockForConfiguration();
    // Releases one level when the calling thread owns the lock; otherwise does nothing.
    void unlockForConfiguration();
    bool checkLock(AudioSessionError* error) const;
    static AudioSessionError lockError();
    static AudioSessionError configurationErrorWithDescription(const std::string& description);

    // Locked setters: forward to the system session.
    bool setCategory(const std::string& category, uint64_t options, AudioSessionError* error);
    bool setMode(const std::string& mode, AudioSessionError* error);
    bool setInputGain(float gain, AudioSessionError* error);
    bool setPreferredSampleRate(double rate, AudioSessionError* error);
    bool setPreferredIOBufferDuration(double seconds, AudioSessionError* error);
    bool setPreferredInputNumberOfChannels(int64_t count, AudioSessionError* error);
    bool setPreferredOutputNumberOfChannels(int64_t count, AudioSessionError* error);
    bool overrideOutputAudioPort(uint32_t port_override, AudioSessionError* error);
    bool setPreferredInput(const std::string& port, AudioSessionError* error);
    bool setInputDataSource(const std::string& source, AudioSessionError* error);
    bool setOutputDataSource(const std::string& source, AudioSessionError* error);

    // Activation. The count never falls below 0.
    bool setActive(bool active, AudioSessionError* error);
    int32_t incrementActivationCount();
    int64_t decrementActivationCount();
    // Reports of activation changes made outside the manager.
    void audioSessionDidActivate(const SystemAudioSession& session);
    void audioSessionDidDeactivate(const SystemAudioSession& session);
    void setIsActive(bool active);
    void setIsInterrupted(bool interrupted);

    // Configuration.
    bool setConfiguration(const RTCAudioSessionConfiguration& configuration,
                          AudioSessionError* error);
    bool setConfiguration(const RTCAudioSessionConfiguration& configuration, bool active,
                          AudioSessionError* error);
    bool setConfiguration(const RTCAudioSessionConfiguration& configuration, bool active,
                          bool shouldSetActive, AudioSessionError* error);
    void filterAudioSessionConfiguration(const RTCAudioSessionConfiguration& in,
                                         RTCAudioSessionConfiguration* out) const;
    bool resetConfigurationCategory(const RTCAudioSessionConfiguration& configuration, bool active,
                                    AudioSessionError* error);

    // Standard sessions (the standard preset).
    bool configureStandardSession(AudioSessionError* error);
    bool resetAudioSessionConfiguration(AudioSessionError* error);
    // Answers the deactivation's result.
    bool unconfigureStandardSession(AudioSessionError* error);
    bool beginStandardSession(AudioSessionError* error);
    bool endStandardSession(AudioSessionError* error);
    // Scenes: 0 voice chat, 1 default, 2 playback, 3 default with a 5 ms buffer; others nothing.
    void updateAudioSessionConfigurationWithScene(int32_t scene);
    bool configureAudioSessionWithScene(int32_t scene, AudioSessionError* error);

    // Speaker and route.
    bool enableSpeaker(bool on);
    bool resetSpeaker(bool on);
    bool isSpeakerEnabled() const;

    // Delegates (held weakly; null is ignored).
    void addDelegate(const std::shared_ptr<RTCAudioSessionDelegate>& delegate);
    void removeDelegate(const std::shared_ptr<RTCAudioSessionDelegate>& delegate);
    // Moves or inserts the delegate at the front.
    void pushDelegate(const std::shared_ptr<RTCAudioSessionDelegate>& delegate);
    void removeZeroedDelegates();
    std::vector<std::weak_ptr<RTCAudioSessionDelegate>> delegates() const;

    void notifyDidBeginInterruption();
    void notifyDidEndInterruptionWithShouldResumeSession(bool shouldResumeSession);
    void notifyDidChangeRouteWithReason(uint64_t reason, const AudioSessionRoute& currentRoute);
    void notifyMediaServicesWereLost();
    void notifyMediaServicesWereReset();
    void notifyDidChangeCanPlayOrRecord(bool canPlayOrRecord);
    void notifyDidStartPlayOrRecord();
    void notifyDidStopPlayOrRecord();
    void notifyDidChangeOutputVolume(float volume);
    void notifyDidDetectPlayoutGlitch(int64_t totalNumberOfGlitches);

    // Notification handlers (the system session and the application call them).
    void handleInterruptionNotification(uint64_t type, uint64_t options);
    void handleRouteChangeNotification(uint64_t reason, const AudioSessionRoute& previousRoute);
    void handleMediaServicesWereLost();
    void handleMediaServicesWereReset();
    void handleSilenceSecondaryAudioHintNotification(uint64_t type);
    void handleApplicationDidBecomeActive();
    void observeOutputVolume(float volume);

    // Re-applies the activation state after an event (no lock, no restriction).
    void updateAudioSessionAfterEvent();
    void updateCanPlayOrRecord();

  private:
    // SystemAudioSessionObserver
    void OnInterruption(uint64_t type, uint64_t options) override;
    void OnRouteChange(uint64_t reason, const AudioSessionRoute& previous) override;
    void OnMediaServicesLost() override;
    void OnMediaServicesReset() override;
    void OnSilenceSecondaryAudioHint(uint64_t type) override;
    void OnOutputVolumeChanged(float volume) override;
    // AppStateObserver
    void appWillResignActive() override {}
    void appDidBecomeActive() override;

    template <typename Call>
    void ForEachDelegate(Call call);

    mutable avbase::CriticalSection crit_;
    SystemAudioSession& session_;
    std::atomic<int32_t> activation_count_{0};
    std::atomic<int32_t> lock_recursion_count_{0};
    std::atomic<int32_t> standard_session_count_{0};
    std::atomic<int32_t> restriction_{0};
    std::atomic<bool> observing_{false};

    mutable platform::Mutex monitor_;
    bool is_active_ GUARDED_BY(monitor_) = false;
    bool use_manual_audio_ GUARDED_BY(monitor_) = false;
    bool is_audio_enabled_ GUARDED_BY(monitor_) = false;
    bool can_play_or_record_ GUARDED_BY(monitor_) = false;
    bool is_interrupted_ GUARDED_BY(monitor_) = false;
    std::vector<std::weak_ptr<RTCAudioSessionDelegate>> delegates_ GUARDED_BY(monitor_);
};

}  // namespace zerivo::nerbo
