/*
 * Stands between the audio users of the process and the one system session. Reads go straight to
 * `session_`, while configuration calls and `setActive` first pass `checkLock`, so a caller
 * brackets them with `lockForConfiguration` and `unlockForConfiguration`. `setActive` weighs the
 * activation count against `is_active_` to decide whether the system session is touched or only
 * the count moves. The standard-session and scene methods build on that: a scene edits the shared
 * preset, and the preset is then applied as a whole. The instance pointer is guarded by
 * `g_instance_mutex`, the flags by `monitor_`, and the counters are atomics that can be read
 * without a lock.
 */
#include "engine/audio/RTCAudioSession.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/audio/RTCAudioSessionLog.h"
#include "engine/core/rtc/DeviceStatusStore.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

constexpr char kFuncInit[] = "RTCAudioSession::init";
constexpr char kFuncSetActive[] = "RTCAudioSession::setActive";

platform::Mutex g_instance_mutex;
// Holds just one of the references. Callers that kept the result of `sharedInstance()` keep the
// old manager alive after `freeInstance()`, and a new one made meanwhile works on the same system
// session.
std::shared_ptr<RTCAudioSession> g_instance GUARDED_BY(g_instance_mutex);
// Outlives the managers: with 8 stored, a manager created after `freeInstance()` starts with 8
// too, because the constructor copies this value into `restriction_`.
std::atomic<int32_t> g_user_restriction{0};
}  // namespace

// Creation happens under the mutex, so two threads arriving first cannot build two managers. The
// constructor, registrations included, therefore runs with `g_instance_mutex` held.
std::shared_ptr<RTCAudioSession> RTCAudioSession::sharedInstance() {
    platform::MutexLock lock(g_instance_mutex);
    if (!g_instance) g_instance = std::make_shared<RTCAudioSession>();
    return g_instance;
}

void RTCAudioSession::freeInstance() {
    platform::MutexLock lock(g_instance_mutex);
    // Unregister explicitly rather than rely on the destructor: `reset()` destroys the manager
    // only if nobody else holds a reference, and a manager still held elsewhere would go on
    // receiving notifications.
    if (g_instance) g_instance->removeObserver();
    // If this was the last reference, the destructor and its 50 ms pause run here with the mutex
    // held, and `sharedInstance()` callers wait that long.
    g_instance.reset();
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::freeInstance")
        << "RTCAudioSession: freeInstance.";
}

RTCAudioSession::RTCAudioSession() : session_(SystemAudioSession::Shared()) {
    restriction_.store(g_user_restriction.load());
    SESSION_LOGF(avbase::kRtcLsInfo, kFuncInit,
                 "RTCAudioSession (%p) user ZulAudioSessionOperationRestrictionRestriction=%u: "
                 "init begin",
                 static_cast<void*>(&session_), static_cast<unsigned>(restriction_.load()));
    // Interruption, route change, media services lost and reset, silence hint and the output
    // volume come from the system session; become-active from the application.
    session_.AddObserver(this);
    // Both registrations hand out `this`, so they have to be undone before the object goes away;
    // `observing_` remembers that this is still owed.
    AppStateNotificationHandler::GetInstance().RegisterNotiObserver(this);
    observing_.store(true);
    SESSION_LOGF(avbase::kRtcLsInfo, kFuncInit, "RTCAudioSession (%p): init.",
                 static_cast<void*>(this));
}

RTCAudioSession::~RTCAudioSession() {
    SESSION_LOGF(avbase::kRtcLsInfo, "RTCAudioSession::dealloc",
                 "RTCAudioSession (%p): dealloc start.", static_cast<void*>(this));
    // A manager dropped without freeInstance must not stay registered.
    if (observing_.exchange(false)) {
        session_.RemoveObserver(this);
        AppStateNotificationHandler::GetInstance().RemoveNotiObserver(this);
    }
    // Blocks whichever thread drops the last reference for 50 ms, after the registrations are gone
    // and before the members are destroyed. Avoid releasing the manager on a thread that cannot
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SESSION_LOGF(avbase::kRtcLsInfo, "RTCAudioSession::dealloc",
                 "RTCAudioSession (%p): dealloc end.", static_cast<void*>(this));
}

void RTCAudioSession::removeObserver() {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::removeObserver")
        << "RTCAudioSession removeObserver";
    // The exchange lets one caller through: whether `removeObserver()` runs twice, or first here
    // and then in the destructor, the registrations are removed once.
    if (observing_.exchange(false)) {
        session_.RemoveObserver(this);
        AppStateNotificationHandler::GetInstance().RemoveNotiObserver(this);
    }
}

// Each value is fetched by its own getter, so the text is not one consistent snapshot if the
// session changes meanwhile. `isActive()` locks `monitor_`, so do not call this with the monitor
// held.
std::string RTCAudioSession::description() const {
    return session_log::Format(
        "RTCAudioSession: {\n  category: %s\n  categoryOptions: %ld\n  mode: %s\n  isActive: "
        "%d\n  sampleRate: %.2f\n  IOBufferDuration: %f\n  outputNumberOfChannels: %ld\n  "
        "inputNumberOfChannels: %ld\n  outputLatency: %f\n  inputLatency: %f\n  outputVolume: "
        "%f\n}",
        category().c_str(), static_cast<long>(categoryOptions()), mode().c_str(),
        isActive() ? 1 : 0, sampleRate(), IOBufferDuration(),
        static_cast<long>(outputNumberOfChannels()), static_cast<long>(inputNumberOfChannels()),
        outputLatency(), inputLatency(), static_cast<double>(outputVolume()));
}

// This getter and the ones down to `preferredIOBufferDuration()` ask the system session on each
// call. Nothing is cached and no configuration lock is needed, so two reads in a row may differ.
std::string RTCAudioSession::category() const {
    return session_.category();
}
uint64_t RTCAudioSession::categoryOptions() const {
    return session_.categoryOptions();
}
std::string RTCAudioSession::mode() const {
    return session_.mode();
}
bool RTCAudioSession::secondaryAudioShouldBeSilencedHint() const {
    return session_.secondaryAudioShouldBeSilencedHint();
}
bool RTCAudioSession::inputGainSettable() const {
    return session_.isInputGainSettable();
}
bool RTCAudioSession::inputAvailable() const {
    return session_.isInputAvailable();
}
AudioSessionRoute RTCAudioSession::currentRoute() const {
    return session_.currentRoute();
}
int64_t RTCAudioSession::maximumInputNumberOfChannels() const {
    return session_.maximumInputNumberOfChannels();
}
int64_t RTCAudioSession::maximumOutputNumberOfChannels() const {
    return session_.maximumOutputNumberOfChannels();
}
int64_t RTCAudioSession::inputNumberOfChannels() const {
    return session_.inputNumberOfChannels();
}
int64_t RTCAudioSession::outputNumberOfChannels() const {
    return session_.outputNumberOfChannels();
}
float RTCAudioSession::inputGain() const {
    return session_.inputGain();
}
float RTCAudioSession::outputVolume() const {
    return session_.outputVolume();
}
double RTCAudioSession::sampleRate() const {
    return session_.sampleRate();
}
double RTCAudioSession::preferredSampleRate() const {
    return session_.preferredSampleRate();
}
double RTCAudioSession::inputLatency() const {
    return session_.inputLatency();
}
double RTCAudioSession::outputLatency() const {
    return session_.outputLatency();
}
double RTCAudioSession::IOBufferDuration() const {
    return session_.IOBufferDuration();
}
double RTCAudioSession::preferredIOBufferDuration() const {
    return session_.preferredIOBufferDuration();
}

bool RTCAudioSession::isActive() const {
    platform::MutexLock lock(monitor_);
    return is_active_;
}

// Without manual audio the answer is true whatever `is_audio_enabled_` says. With manual audio on,
// it follows that flag: manual true and enabled false gives false.
bool RTCAudioSession::canPlayOrRecord() const {
    platform::MutexLock lock(monitor_);
    return !use_manual_audio_ || is_audio_enabled_;
}

bool RTCAudioSession::isInterrupted() const {
    platform::MutexLock lock(monitor_);
    return is_interrupted_;
}

bool RTCAudioSession::useManualAudio() const {
    platform::MutexLock lock(monitor_);
    return use_manual_audio_;
}

// The inner scope ends before `updateCanPlayOrRecord()`, so that call runs with `monitor_`
// released; delegates are to be called outside the monitor, and one that reads a flag such as
// `isActive()` locks it again. Setting the value already held returns early and triggers no
// update.
void RTCAudioSession::setUseManualAudio(bool use) {
    {
        platform::MutexLock lock(monitor_);
        if (use_manual_audio_ == use) return;
        use_manual_audio_ = use;
    }
    updateCanPlayOrRecord();
}

bool RTCAudioSession::isAudioEnabled() const {
    platform::MutexLock lock(monitor_);
    return is_audio_enabled_;
}

// Same pattern as `setUseManualAudio`: change the flag under the monitor, release it, then update.
// The flag is stored even while manual audio is off, and counts once it is turned on.
void RTCAudioSession::setIsAudioEnabled(bool enabled) {
    {
        platform::MutexLock lock(monitor_);
        if (is_audio_enabled_ == enabled) return;
        is_audio_enabled_ = enabled;
    }
    updateCanPlayOrRecord();
}

int32_t RTCAudioSession::setAudioSessionOperationRestriction(int32_t restriction) {
    g_user_restriction.store(restriction);
    // Just this manager and later ones take the new value; another manager that is still alive
    // keeps its own `restriction_`.
    restriction_.store(restriction);
    return 0;
}

// Waits until no other thread owns the lock. It is recursive, so a thread may lock again, but each
// call needs its own unlock. The count is raised after `Enter`, which means the owner alone
// changes it, while `isLocked()` may read it from any thread.
void RTCAudioSession::lockForConfiguration() {
    crit_.Enter();
    lock_recursion_count_.fetch_add(1);
}

void RTCAudioSession::unlockForConfiguration() {
    // Only the owner gets through the try; it then releases the try and one earlier lock.
    if (!crit_.TryEnter()) return;
    if (lock_recursion_count_.load() <= 0 || !crit_.IsHeldByCurrentThread()) {
        crit_.Leave();  // an unlock without a matching lock: ignored
        return;
    }
    // Lower the count while the lock is still held. Example: locked twice, the count is 2; the try
    // adds a third level, the count drops to 1, and two `Leave` calls bring the lock down to one
    // level.
    lock_recursion_count_.fetch_sub(1);
    crit_.Leave();
    crit_.Leave();
}

// Gate of the configuring methods. `error` may be null and is written on failure only, so a
// success leaves an older error in place; that is why the standard-session methods clear it before
// calling this.
bool RTCAudioSession::checkLock(AudioSessionError* error) const {
    // Held by this thread: a lock taken by another thread does not let this one configure.
    const bool locked = isLocked() && crit_.IsHeldByCurrentThread();
    if (!locked && error) *error = lockError();
    return locked;
}

// The domain is the manager's own, which lets a caller tell this refusal (-1) and a configuration
// failure (-2) from errors passed on from the system session.
AudioSessionError RTCAudioSession::lockError() {
    return AudioSessionError{kRTCAudioSessionErrorDomain, kRTCAudioSessionErrorLockRequired,
                             "Must call lockForConfiguration before calling this method."};
}

AudioSessionError RTCAudioSession::configurationErrorWithDescription(
    const std::string& description) {
    return AudioSessionError{kRTCAudioSessionErrorDomain, kRTCAudioSessionErrorConfiguration,
                             description};
}

// Pattern of the setters down to `setOutputDataSource`: without the lock on this thread the system
// session is not called and `error` gets the lock error; otherwise the system's result and error
// are passed back unchanged. The operation restriction bits are not consulted here.
bool RTCAudioSession::setCategory(const std::string& category, uint64_t options,
                                  AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setCategory(category, options, error);
}
bool RTCAudioSession::setMode(const std::string& mode, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setMode(mode, error);
}
bool RTCAudioSession::setInputGain(float gain, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setInputGain(gain, error);
}
bool RTCAudioSession::setPreferredSampleRate(double rate, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setPreferredSampleRate(rate, error);
}
bool RTCAudioSession::setPreferredIOBufferDuration(double seconds, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setPreferredIOBufferDuration(seconds, error);
}
bool RTCAudioSession::setPreferredInputNumberOfChannels(int64_t count, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setPreferredInputNumberOfChannels(count, error);
}
bool RTCAudioSession::setPreferredOutputNumberOfChannels(int64_t count, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setPreferredOutputNumberOfChannels(count, error);
}
bool RTCAudioSession::overrideOutputAudioPort(uint32_t port_override, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.overrideOutputAudioPort(port_override, error);
}
bool RTCAudioSession::setPreferredInput(const std::string& port, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setPreferredInput(port, error);
}
bool RTCAudioSession::setInputDataSource(const std::string& source, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setInputDataSource(source, error);
}
bool RTCAudioSession::setOutputDataSource(const std::string& source, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    return session_.setOutputDataSource(source, error);
}

int32_t RTCAudioSession::incrementActivationCount() {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::incrementActivationCount")
        << "Incrementing activation count.";
    // `fetch_add` gives the value before the change, hence the + 1 to answer the new count.
    return activation_count_.fetch_add(1) + 1;
}

int64_t RTCAudioSession::decrementActivationCount() {
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::decrementActivationCount")
        << "Decrementing activation count.";
    // Never below 0: a count of -1 would keep the last deactivation from ever happening.
    int32_t count = activation_count_.load();
    // A failed exchange reloads `count`, so the loop retries with the current value and stops at
    // 0. After a success `count` still holds the old value: from 2 it stores 1 and answers 1,
    // while from 0 it stores nothing and answers 0.
    while (count > 0 && !activation_count_.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? count - 1 : 0;
}

void RTCAudioSession::audioSessionDidActivate(const SystemAudioSession& session) {
    if (&session != &session_) {
        SESSION_LOG(avbase::kRtcLsError, "RTCAudioSession::audioSessionDidActivate")
            << "audioSessionDidActivate called on different AVAudioSession";
    }
    // Count first, flag second, and the reverse order in `audioSessionDidDeactivate`, so while the
    // flag set by such a report reads true, its activation is already counted. Neither report
    // needs the configuration lock.
    incrementActivationCount();
    setIsActive(true);
}

void RTCAudioSession::audioSessionDidDeactivate(const SystemAudioSession& session) {
    if (&session != &session_) {
        SESSION_LOG(avbase::kRtcLsError, "RTCAudioSession::audioSessionDidDeactivate")
            << "audioSessionDidDeactivate called on different AVAudioSession";
    }
    setIsActive(false);
    decrementActivationCount();
}

// Changes the flag alone; the activation count and the system session stay as they are.
// `setActive` relies on this flag, so a wrong value makes it skip or repeat the system call.
void RTCAudioSession::setIsActive(bool active) {
    platform::MutexLock lock(monitor_);
    is_active_ = active;
}

void RTCAudioSession::setIsInterrupted(bool interrupted) {
    platform::MutexLock lock(monitor_);
    if (is_interrupted_ != interrupted) is_interrupted_ = interrupted;
}

// Two users in turn: the first activation finds the session inactive, calls the system and makes
// the count 1; the second just raises it to 2. The first deactivation sees 2 and lowers it to 1;
// the next sees 1 with the session active and calls the system. True means the request was
// handled, not that the system state changed.
bool RTCAudioSession::setActive(bool active, AudioSessionError* error) {
    if (!checkLock(error)) return false;
    const int32_t count = activation_count_.load();
    if (!active && count <= 0) {
        SESSION_LOG(avbase::kRtcLsWarning, kFuncSetActive)
            << "Attempting to deactivate without prior activation.";
    }
    // Flag, count and restriction are read once, so the branches below decide on the same values
    // even if a report changes them meanwhile.
    const bool was_active = isActive();
    const int32_t restriction = restriction_.load();
    bool result = true;
    if (active && was_active) {
        incrementActivationCount();
    } else if (active && RestrictionHas(restriction, ZulAudioSessionOperationRestrictionActivate)) {
        // Reached only while inactive. The caller gets true, yet nothing is activated or counted;
        // `isActive()` tells the difference.
        SESSION_LOG(avbase::kRtcLsWarning, kFuncSetActive) << "Attempting to activate without auth";
        return true;
    } else if (!active && was_active && count == 1 &&
               RestrictionHas(restriction, ZulAudioSessionOperationRestrictionDeactivate)) {
        // Applies to the last deactivation only, as earlier ones merely lower the count. The
        // session stays active and the count stays 1.
        SESSION_LOG(avbase::kRtcLsWarning, kFuncSetActive)
            << "Attempting to deactivate without auth";
        return true;
    } else if (!active && !(was_active && count == 1)) {
        // No system call: either other activations remain or the session is already inactive. At a
        // count of 0 this changes nothing.
        decrementActivationCount();
    } else {
        AudioSessionError platform_error;
        // Other audio apps are to be told when the session is released, so the option goes with a
        // deactivation and an activation passes 0.
        const uint64_t options = active ? 0 : kAudioSessionNotifyOthersOnDeactivation;
        if (session_.setActive(active, options, &platform_error)) {
            // The flag follows the system's answer: after a failure `is_active_` keeps its former
            // value.
            setIsActive(active);
            if (active) {
                incrementActivationCount();
            } else {
                decrementActivationCount();
            }
        } else {
            if (error) *error = platform_error;
            // These two codes mean that something else holds the audio, so the microphone
            // interruption is also put in the status store. The general error log below follows
            // for every code.
            if (platform_error.code == kAudioSessionErrorInsufficientPriority ||
                platform_error.code == kAudioSessionErrorAssistantRecording) {
                avbase::DeviceStatusStore::Instance().SetStatus(true, avbase::kStatusMicInterrupt,
                                                                true);
                SESSION_LOG(avbase::kRtcLsError, kFuncSetActive)
                    << "Failed to setActive: Audio Occupied";
            }
            SESSION_LOG(avbase::kRtcLsError, kFuncSetActive)
                << "Failed to setActive:" << (active ? 1 : 0)
                << ". Error: " << platform_error.description;
            // A failed deactivation still gives up the caller's activation: the count goes from 1
            // to 0 while `is_active_` stays true, and the next `setActive(true)` only counts up to
            // 1. A failed activation was never counted, so it must not be balanced with a
            // deactivation.
            if (!active) decrementActivationCount();
            result = false;
        }
    }
    SESSION_LOG(avbase::kRtcLsInfo, kFuncSetActive)
        << "Number of current activations: " << activation_count_.load();
    return result;
}

// Applies the preset with activation requested, then checks for an input, then aligns the sample
// rate. The input check comes after the configuration because the answer can depend on the
// category just set.
bool RTCAudioSession::configureStandardSession(AudioSessionError* error) {
    constexpr char kFunc[] = "RTCAudioSession::configureStandardSession";
    if (error) *error = AudioSessionError{};
    if (!checkLock(error)) return false;
    // A local copy, so a scene change during this call cannot mix two presets between the steps
    // below.
    const RTCAudioSessionConfiguration preset =
        RTCAudioSessionConfiguration::standardConfiguration();
    SESSION_LOGF(avbase::kRtcLsInfo, kFunc,
                 "Configuring audio session for standard category:%s options:%ld mode:%s",
                 preset.category().c_str(), static_cast<long>(preset.categoryOptions()),
                 preset.mode().c_str());
    AudioSessionError config_error;
    if (!setConfiguration(preset, true, &config_error)) {
        SESSION_LOG(avbase::kRtcLsError, kFunc)
            << "Failed to set standard audio configuration: " << config_error.description;
        if (error) *error = config_error;
        return false;
    }
    if (!inputAvailable()) {
        SESSION_LOG(avbase::kRtcLsError, kFunc) << "No audio input path is available!";
        // Gives back one activation before failing. Null is passed because the caller should learn
        // of the missing input, not of how the deactivation went.
        unconfigureStandardSession(nullptr);
        if (error) *error = configurationErrorWithDescription("No input path.");
        return false;
    }
    // The session keeps its actual rate and the preference is moved to it: with a preset of 48000
    // and a session at 44100, 44100 becomes the preferred rate.
    const double current_rate = sampleRate();
    if (current_rate != preset.sampleRate()) {
        SESSION_LOGF(avbase::kRtcLsWarning, kFunc,
                     "Current sample rate (%.2f) is not the preferred rate (%.2f)", current_rate,
                     preset.sampleRate());
        AudioSessionError rate_error;
        if (!setPreferredSampleRate(current_rate, &rate_error)) {
            SESSION_LOG(avbase::kRtcLsError, kFunc)
                << "Failed to set preferred sample rate: " << rate_error.description;
            // A refused rate does not undo the configuration: the method still returns true with
            // `error` filled, so judge success by the result, not by `error`.
            if (error) *error = rate_error;
        }
    }
    return true;
}

bool RTCAudioSession::resetAudioSessionConfiguration(AudioSessionError* error) {
    constexpr char kFunc[] = "RTCAudioSession::resetAudioSessionConfiguration";
    if (error) *error = AudioSessionError{};
    if (!checkLock(error)) return false;
    AudioSessionError reset_error;
    // Passes the present activation state instead of true, unlike `configureStandardSession`, so a
    // reset does not ask for activation of an inactive session.
    if (!resetConfigurationCategory(RTCAudioSessionConfiguration::standardConfiguration(),
                                    isActive(), &reset_error)) {
        SESSION_LOG(avbase::kRtcLsError, kFunc)
            << "resetAudioSessionConfiguration Failed to set standard audio configuration: "
            << reset_error.description;
        if (error) *error = reset_error;
        return false;
    }
    if (!inputAvailable()) {
        SESSION_LOG(avbase::kRtcLsError, kFunc) << "No audio input path is available!";
        unconfigureStandardSession(nullptr);
        if (error) *error = configurationErrorWithDescription("No input path.");
        return false;
    }
    return true;
}

// Gives up one activation and nothing more; category and mode are not restored here. With a count
// of 2 the system session stays active for the other user.
bool RTCAudioSession::unconfigureStandardSession(AudioSessionError* error) {
    if (error) *error = AudioSessionError{};
    if (!checkLock(error)) return false;
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession::unconfigureStandardSession")
        << "Unconfiguring audio session for standard.";
    return setActive(false, error);
}

// Counts a standard session and tells the delegates; it neither configures nor activates the
// system session. The delegates are notified while the caller holds the configuration lock.
bool RTCAudioSession::beginStandardSession(AudioSessionError* error) {
    if (error) *error = AudioSessionError{};
    if (!checkLock(error)) return false;
    standard_session_count_.fetch_add(1);
    notifyDidStartPlayOrRecord();
    return true;
}

// Call once for each successful `beginStandardSession`; this counter has no lower bound like that
// of the activation count.
bool RTCAudioSession::endStandardSession(AudioSessionError* error) {
    if (error) *error = AudioSessionError{};
    if (!checkLock(error)) return false;
    standard_session_count_.fetch_sub(1);
    notifyDidStopPlayOrRecord();
    return true;
}

// Edits the shared preset only; the system session does not change until the preset is applied.
// Scenes 0 and 1 differ in the mode, scene 2 alone uses a category without recording, and scene 3
// is scene 1 plus a buffer of 0.005 s.
void RTCAudioSession::updateAudioSessionConfigurationWithScene(int32_t scene) {
    RTCAudioSessionConfiguration::updateStandardConfiguration(
        [scene](RTCAudioSessionConfiguration& preset) {
            switch (scene) {
                case 0:
                    preset.setCategory(kAudioSessionCategoryPlayAndRecord);
                    preset.setMode(kAudioSessionModeVoiceChat);
                    break;
                case 1:
                    preset.setCategory(kAudioSessionCategoryPlayAndRecord);
                    preset.setMode(kAudioSessionModeDefault);
                    break;
                case 2:
                    preset.setCategory(kAudioSessionCategoryPlayback);
                    preset.setMode(kAudioSessionModeDefault);
                    break;
                case 3:
                    preset.setCategory(kAudioSessionCategoryPlayAndRecord);
                    preset.setMode(kAudioSessionModeDefault);
                    preset.setIoBufferDuration(0.005);
                    break;
                default:
                    break;
            }
        });
}

// The preset is updated before anything is applied, so it keeps the new scene even if applying it
// fails. The overload used here takes no activation argument.
bool RTCAudioSession::configureAudioSessionWithScene(int32_t scene, AudioSessionError* error) {
    updateAudioSessionConfigurationWithScene(scene);
    if (error) *error = AudioSessionError{};
    return setConfiguration(RTCAudioSessionConfiguration::standardConfiguration(), error);
}

}  // namespace zerivo::nerbo
