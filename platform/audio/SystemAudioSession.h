#pragma once
// SystemAudioSession: the in-process stand-in for the system's shared audio session. It keeps the
// session's state (category, options, mode, activation, preferred and actual rates, buffer
// durations, channel counts and maxima, the route, input availability, the port override,
// microphone permission, output volume), records every setter call in order ("setMode(<mode>)",
// failed calls included), fails any named call on demand with a given code and text, and posts the
// session's notifications (interruption, route change, media services lost/reset, silence hint,
// output volume) to its observers on the posting thread.
//
// Thread contract: every operation may be called from any thread; state and record are guarded by
// one mutex. Observers are called outside it, in registration order, from a copy of the list; an
// observer must be removed before it dies and not while a post is running on another thread.
// Ownership: Shared() lives until the process exits; ResetForTesting() restores the defaults
// (observers stay registered).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/audio/AudioSessionError.h"

namespace zerivo::nerbo {

inline constexpr char kAudioSessionCategoryPlayAndRecord[] = "SessionCategoryPlayAndRecord";
inline constexpr char kAudioSessionCategoryPlayback[] = "SessionCategoryPlayback";
inline constexpr char kAudioSessionCategoryRecord[] = "SessionCategoryRecord";
inline constexpr char kAudioSessionCategorySoloAmbient[] = "SessionCategorySoloAmbient";
inline constexpr char kAudioSessionModeDefault[] = "SessionModeDefault";
inline constexpr char kAudioSessionModeVoiceChat[] = "SessionModeVoiceChat";
inline constexpr char kAudioSessionModeMeasurement[] = "SessionModeMeasurement";
inline constexpr char kAudioSessionModeVideoRecording[] = "SessionModeVideoRecording";
inline constexpr char kAudioSessionModeVideoChat[] = "SessionModeVideoChat";

// Category options.
inline constexpr uint64_t kAudioSessionOptionMixWithOthers = 1;
inline constexpr uint64_t kAudioSessionOptionAllowBluetooth = 4;
inline constexpr uint64_t kAudioSessionOptionDefaultToSpeaker = 8;
inline constexpr uint64_t kAudioSessionOptionInterruptSpokenAudioAndMix = 17;
// setActive option: tell other users of audio that this session stopped.
inline constexpr uint64_t kAudioSessionNotifyOthersOnDeactivation = 1;
// Output port overrides.
inline constexpr uint32_t kAudioSessionPortOverrideNone = 0;
inline constexpr uint32_t kAudioSessionPortOverrideSpeaker = 1936747378;
// Interruption types and options, silence hint types.
inline constexpr uint64_t kAudioSessionInterruptionEnded = 0;
inline constexpr uint64_t kAudioSessionInterruptionBegan = 1;
inline constexpr uint64_t kAudioSessionInterruptionShouldResume = 1;
// Error codes of setActive: another user has priority; the system voice assistant is recording.
inline constexpr int64_t kAudioSessionErrorInsufficientPriority = 561017449;
inline constexpr int64_t kAudioSessionErrorAssistantRecording = 1936290409;
inline constexpr char kSystemAudioSessionErrorDomain[] = "SystemAudioSession";

// Port types.
inline constexpr char kAudioPortBuiltInMic[] = "PortBuiltInMic";
inline constexpr char kAudioPortHeadsetMic[] = "PortHeadsetMic";
inline constexpr char kAudioPortBluetoothHFP[] = "PortBluetoothHFP";
inline constexpr char kAudioPortBluetoothA2DP[] = "PortBluetoothA2DP";
inline constexpr char kAudioPortBluetoothLE[] = "PortBluetoothLE";
inline constexpr char kAudioPortBuiltInSpeaker[] = "PortBuiltInSpeaker";
inline constexpr char kAudioPortBuiltInReceiver[] = "PortBuiltInReceiver";
inline constexpr char kAudioPortHeadphones[] = "PortHeadphones";
inline constexpr char kAudioPortUsbAudio[] = "PortUSBAudio";
inline constexpr char kAudioPortLineOut[] = "PortLineOut";

struct AudioSessionRoute {
    std::vector<std::string> inputs;   // port types in order
    std::vector<std::string> outputs;  // port types in order
};
// "inputs=[a,b] outputs=[c]".
std::string DescribeAudioSessionRoute(const AudioSessionRoute& route);

class SystemAudioSessionObserver {
  public:
    virtual ~SystemAudioSessionObserver() = default;
    virtual void OnInterruption(uint64_t /*type*/, uint64_t /*options*/) {}
    virtual void OnRouteChange(uint64_t /*reason*/, const AudioSessionRoute& /*previous*/) {}
    virtual void OnMediaServicesLost() {}
    virtual void OnMediaServicesReset() {}
    virtual void OnSilenceSecondaryAudioHint(uint64_t /*type*/) {}
    virtual void OnOutputVolumeChanged(float /*volume*/) {}
};

class SystemAudioSession {
  public:
    static SystemAudioSession& Shared();
    SystemAudioSession();
    SystemAudioSession(const SystemAudioSession&) = delete;
    SystemAudioSession& operator=(const SystemAudioSession&) = delete;

    // Defaults back, record and injected failures cleared; observers stay.
    void ResetForTesting();

    // Read-only state.
    std::string category() const;
    uint64_t categoryOptions() const;
    std::string mode() const;
    bool isActive() const;
    double sampleRate() const;
    double preferredSampleRate() const;
    double IOBufferDuration() const;
    double preferredIOBufferDuration() const;
    double inputLatency() const;
    double outputLatency() const;
    int64_t maximumInputNumberOfChannels() const;
    int64_t maximumOutputNumberOfChannels() const;
    int64_t inputNumberOfChannels() const;
    int64_t outputNumberOfChannels() const;
    bool isInputAvailable() const;
    bool isInputGainSettable() const;
    bool secondaryAudioShouldBeSilencedHint() const;
    float inputGain() const;
    float outputVolume() const;
    AudioSessionRoute currentRoute() const;
    uint32_t outputPortOverride() const;
    bool recordPermissionGranted() const;

    // Setters: each is recorded, then fails when a failure is injected for its name (the error
    // goes into the slot, state unchanged), else changes the state and answers true.
    bool setCategory(const std::string& category, uint64_t options, AudioSessionError* error);
    bool setMode(const std::string& mode, AudioSessionError* error);
    bool setActive(bool active, uint64_t options, AudioSessionError* error);
    bool setInputGain(float gain, AudioSessionError* error);
    bool setPreferredSampleRate(double rate, AudioSessionError* error);
    bool setPreferredIOBufferDuration(double seconds, AudioSessionError* error);
    // The actual count follows the preferred one.
    bool setPreferredInputNumberOfChannels(int64_t count, AudioSessionError* error);
    bool setPreferredOutputNumberOfChannels(int64_t count, AudioSessionError* error);
    bool overrideOutputAudioPort(uint32_t port_override, AudioSessionError* error);
    bool setPreferredInput(const std::string& port, AudioSessionError* error);
    bool setInputDataSource(const std::string& source, AudioSessionError* error);
    bool setOutputDataSource(const std::string& source, AudioSessionError* error);

    // Test control. A failure stays until cleared; call is the setter's name ("setActive"); the
    // first `skip` calls of that name still succeed.
    void FailCall(const std::string& call, int64_t code, const std::string& description,
                  int skip = 0);
    void ClearFailures();
    std::vector<std::string> Calls() const;
    void ClearCalls();
    void SetSampleRate(double rate);
    void SetIOBufferDuration(double seconds);
    void SetChannels(int64_t input, int64_t output);
    void SetMaximumChannels(int64_t input, int64_t output);
    void SetInputAvailable(bool available);
    void SetRecordPermission(bool granted);
    void SetSecondaryAudioHint(bool silenced);
    void SetRoute(const AudioSessionRoute& route);

    // Notifications, delivered on the calling thread.
    void AddObserver(SystemAudioSessionObserver* observer);
    void RemoveObserver(SystemAudioSessionObserver* observer);
    void PostInterruption(uint64_t type, uint64_t options);
    // Makes route the current one and tells observers the reason and the previous route.
    void PostRouteChange(uint64_t reason, const AudioSessionRoute& route);
    void PostMediaServicesLost();
    void PostMediaServicesReset();
    void PostSilenceSecondaryAudioHint(uint64_t type);
    // Stores the volume and tells observers the new value.
    void SetOutputVolume(float volume);

  private:
    struct State {
        std::string category = kAudioSessionCategorySoloAmbient;
        uint64_t options = 0;
        std::string mode = kAudioSessionModeDefault;
        bool active = false;
        double sample_rate = 48000;
        double preferred_sample_rate = 0;
        double io_buffer_duration = 0.02;
        double preferred_io_buffer_duration = 0;
        int64_t max_input_channels = 1;
        int64_t max_output_channels = 2;
        int64_t input_channels = 1;
        int64_t output_channels = 2;
        bool input_available = true;
        bool secondary_hint = false;
        float input_gain = 1.0f;
        float output_volume = 0.5f;
        AudioSessionRoute route{{kAudioPortBuiltInMic}, {kAudioPortBuiltInSpeaker}};
        uint32_t port_override = kAudioSessionPortOverrideNone;
        bool record_permission = true;
        std::string preferred_input;
        std::string input_data_source;
        std::string output_data_source;
    };
    struct Failure {
        int64_t code;
        std::string description;
        int skip;
    };

    // Records the call; false with the slot filled when a failure is injected for name.
    bool Enter(const std::string& name, const std::string& entry, AudioSessionError* error)
        REQUIRES(mutex_);
    std::vector<SystemAudioSessionObserver*> ObserversCopy();

    mutable platform::Mutex mutex_;
    State state_ GUARDED_BY(mutex_);
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
    std::map<std::string, Failure> failures_ GUARDED_BY(mutex_);
    std::vector<SystemAudioSessionObserver*> observers_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
