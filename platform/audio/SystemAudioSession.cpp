/*
 * Simulates an audio session in memory. Each recorded setter takes the mutex and passes through
 * Enter, which logs the call and decides whether it fails; the state changes only on success. The
 * test controls write the state directly, so they are neither recorded nor made to fail. Posts
 * copy the observer list under the lock and call out after releasing it, so an observer may call
 * back into the session.
 */
#include "platform/audio/SystemAudioSession.h"

#include <algorithm>
#include <sstream>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace zerivo::nerbo {

namespace {

// Builds the record text, such as "setActive(1,0)": the separator is empty before the first
// argument and a comma from then on. Floating-point values get the stream's default six
// significant digits, so 0.02133333 appears as 0.0213333.
template <typename... Args>
std::string CallText(const char* name, const Args&... args) {
    std::ostringstream out;
    out << name << "(";
    const char* separator = "";
    ((out << separator << args, separator = ","), ...);
    out << ")";
    return out.str();
}

std::string JoinPorts(const std::vector<std::string>& ports) {
    std::string text;
    for (const auto& port : ports) {
        if (!text.empty()) text += ",";
        text += port;
    }
    return text;
}

}  // namespace

// The default route reads "inputs=[PortBuiltInMic] outputs=[PortBuiltInSpeaker]"; an empty list
// leaves its brackets empty.
std::string DescribeAudioSessionRoute(const AudioSessionRoute& route) {
    return "inputs=[" + JoinPorts(route.inputs) + "] outputs=[" + JoinPorts(route.outputs) + "]";
}

SystemAudioSession& SystemAudioSession::Shared() {
    // The local static is built once, on first use, even when several threads arrive together.
    static platform::NoDestructor<SystemAudioSession> session;
    return *session;
}

SystemAudioSession::SystemAudioSession() = default;

void SystemAudioSession::ResetForTesting() {
    platform::MutexLock lock(mutex_);
    // A fresh State takes its values from the member initialisers in the class, 48000 Hz and a
    // 0.02 s buffer among them.
    state_ = State{};
    calls_.clear();
    failures_.clear();
}

// The return value is copied while the lock is held, so a string or route can't change halfway
// through. Two getters called in a row may still straddle another thread's change.
#define ZANFO_SESSION_GETTER(type, name, expr) \
    type SystemAudioSession::name() const {    \
        platform::MutexLock lock(mutex_);      \
        return state_.expr;                    \
    }
ZANFO_SESSION_GETTER(std::string, category, category)
ZANFO_SESSION_GETTER(uint64_t, categoryOptions, options)
ZANFO_SESSION_GETTER(std::string, mode, mode)
ZANFO_SESSION_GETTER(bool, isActive, active)
ZANFO_SESSION_GETTER(double, sampleRate, sample_rate)
ZANFO_SESSION_GETTER(double, preferredSampleRate, preferred_sample_rate)
ZANFO_SESSION_GETTER(double, IOBufferDuration, io_buffer_duration)
ZANFO_SESSION_GETTER(double, preferredIOBufferDuration, preferred_io_buffer_duration)
ZANFO_SESSION_GETTER(int64_t, maximumInputNumberOfChannels, max_input_channels)
ZANFO_SESSION_GETTER(int64_t, maximumOutputNumberOfChannels, max_output_channels)
ZANFO_SESSION_GETTER(int64_t, inputNumberOfChannels, input_channels)
ZANFO_SESSION_GETTER(int64_t, outputNumberOfChannels, output_channels)
ZANFO_SESSION_GETTER(bool, isInputAvailable, input_available)
ZANFO_SESSION_GETTER(bool, secondaryAudioShouldBeSilencedHint, secondary_hint)
ZANFO_SESSION_GETTER(float, inputGain, input_gain)
ZANFO_SESSION_GETTER(float, outputVolume, output_volume)
ZANFO_SESSION_GETTER(AudioSessionRoute, currentRoute, route)
ZANFO_SESSION_GETTER(uint32_t, outputPortOverride, port_override)
ZANFO_SESSION_GETTER(bool, recordPermissionGranted, record_permission)
#undef ZANFO_SESSION_GETTER

bool SystemAudioSession::isInputGainSettable() const {
    return false;
}
// One hardware buffer each way.
double SystemAudioSession::inputLatency() const {
    // Follows the actual duration, not the preferred one. The getter does the locking.
    return IOBufferDuration();
}
double SystemAudioSession::outputLatency() const {
    return IOBufferDuration();
}

// The caller holds the mutex through this call and its own state change, so other threads see the
// record entry, the failure check and the change as one step. `name` is the key into the failures;
// `entry` is the text with arguments.
bool SystemAudioSession::Enter(const std::string& name, const std::string& entry,
                               AudioSessionError* error) {
    calls_.push_back(entry);
    auto failure = failures_.find(name);
    if (failure == failures_.end()) return true;
    // With skip = 2 the first two calls pass and the third and later ones fail, because the entry
    // stays in the map at zero.
    if (failure->second.skip > 0) {
        --failure->second.skip;
        return true;
    }
    // A null slot loses only the details; the false result still reports the failure.
    if (error) {
        *error = AudioSessionError{kSystemAudioSessionErrorDomain, failure->second.code,
                                   failure->second.description};
    }
    return false;
}

bool SystemAudioSession::setCategory(const std::string& category, uint64_t options,
                                     AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setCategory", CallText("setCategory", category, options), error)) return false;
    state_.category = category;
    state_.options = options;
    return true;
}

bool SystemAudioSession::setMode(const std::string& mode, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setMode", CallText("setMode", mode), error)) return false;
    state_.mode = mode;
    return true;
}

// `options` goes into the record but not into the state, so Calls() is where a test can check it.
bool SystemAudioSession::setActive(bool active, uint64_t options, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setActive", CallText("setActive", active ? 1 : 0, options), error)) return false;
    state_.active = active;
    return true;
}

bool SystemAudioSession::setInputGain(float gain, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setInputGain", CallText("setInputGain", gain), error)) return false;
    state_.input_gain = gain;
    return true;
}

// Only the preference changes; sampleRate() keeps its value until SetSampleRate or a reset.
bool SystemAudioSession::setPreferredSampleRate(double rate, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setPreferredSampleRate", CallText("setPreferredSampleRate", rate), error)) {
        return false;
    }
    state_.preferred_sample_rate = rate;
    return true;
}

// Leaves IOBufferDuration() and both latencies as they were; SetIOBufferDuration moves those.
bool SystemAudioSession::setPreferredIOBufferDuration(double seconds, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setPreferredIOBufferDuration", CallText("setPreferredIOBufferDuration", seconds),
               error)) {
        return false;
    }
    state_.preferred_io_buffer_duration = seconds;
    return true;
}

// The count isn't clamped: asking for 2 against the default maximum of 1 makes
// inputNumberOfChannels() answer 2.
bool SystemAudioSession::setPreferredInputNumberOfChannels(int64_t count,
                                                           AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setPreferredInputNumberOfChannels",
               CallText("setPreferredInputNumberOfChannels", count), error)) {
        return false;
    }
    state_.input_channels = count;
    return true;
}

// Writes the same field as SetChannels, so the later of the two wins.
bool SystemAudioSession::setPreferredOutputNumberOfChannels(int64_t count,
                                                            AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setPreferredOutputNumberOfChannels",
               CallText("setPreferredOutputNumberOfChannels", count), error)) {
        return false;
    }
    state_.output_channels = count;
    return true;
}

// The route stays as it was: an override shows in outputPortOverride(), not in currentRoute().
bool SystemAudioSession::overrideOutputAudioPort(uint32_t port_override, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("overrideOutputAudioPort", CallText("overrideOutputAudioPort", port_override),
               error)) {
        return false;
    }
    state_.port_override = port_override;
    return true;
}

// The stored port has no getter; a choice can be seen in the record, as
// "setPreferredInput(PortHeadsetMic)".
bool SystemAudioSession::setPreferredInput(const std::string& port, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setPreferredInput", CallText("setPreferredInput", port), error)) return false;
    state_.preferred_input = port;
    return true;
}

bool SystemAudioSession::setInputDataSource(const std::string& source, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setInputDataSource", CallText("setInputDataSource", source), error)) return false;
    state_.input_data_source = source;
    return true;
}

bool SystemAudioSession::setOutputDataSource(const std::string& source, AudioSessionError* error) {
    platform::MutexLock lock(mutex_);
    if (!Enter("setOutputDataSource", CallText("setOutputDataSource", source), error)) {
        return false;
    }
    state_.output_data_source = source;
    return true;
}

// A second failure for the same name replaces the first, skip count included. The name isn't
// checked, so one that matches no setter never takes effect.
void SystemAudioSession::FailCall(const std::string& call, int64_t code,
                                  const std::string& description, int skip) {
    platform::MutexLock lock(mutex_);
    failures_[call] = Failure{code, description, skip};
}

void SystemAudioSession::ClearFailures() {
    platform::MutexLock lock(mutex_);
    failures_.clear();
}

// The caller gets a copy and can walk it while other threads add entries.
std::vector<std::string> SystemAudioSession::Calls() const {
    platform::MutexLock lock(mutex_);
    return calls_;
}

void SystemAudioSession::ClearCalls() {
    platform::MutexLock lock(mutex_);
    calls_.clear();
}

void SystemAudioSession::SetSampleRate(double rate) {
    platform::MutexLock lock(mutex_);
    state_.sample_rate = rate;
}

void SystemAudioSession::SetIOBufferDuration(double seconds) {
    platform::MutexLock lock(mutex_);
    state_.io_buffer_duration = seconds;
}

void SystemAudioSession::SetChannels(int64_t input, int64_t output) {
    platform::MutexLock lock(mutex_);
    state_.input_channels = input;
    state_.output_channels = output;
}

// Current counts above the new maxima are not lowered.
void SystemAudioSession::SetMaximumChannels(int64_t input, int64_t output) {
    platform::MutexLock lock(mutex_);
    state_.max_input_channels = input;
    state_.max_output_channels = output;
}

void SystemAudioSession::SetInputAvailable(bool available) {
    platform::MutexLock lock(mutex_);
    state_.input_available = available;
}

void SystemAudioSession::SetRecordPermission(bool granted) {
    platform::MutexLock lock(mutex_);
    state_.record_permission = granted;
}

void SystemAudioSession::SetSecondaryAudioHint(bool silenced) {
    platform::MutexLock lock(mutex_);
    state_.secondary_hint = silenced;
}

// Changes the route silently; PostRouteChange also tells the observers.
void SystemAudioSession::SetRoute(const AudioSessionRoute& route) {
    platform::MutexLock lock(mutex_);
    state_.route = route;
}

void SystemAudioSession::AddObserver(SystemAudioSessionObserver* observer) {
    if (!observer) return;
    platform::MutexLock lock(mutex_);
    // A repeated registration is ignored, so each post reaches an observer once and a single
    // RemoveObserver is enough.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void SystemAudioSession::RemoveObserver(SystemAudioSessionObserver* observer) {
    platform::MutexLock lock(mutex_);
    // std::remove keeps the order of the remaining observers; a pointer that isn't registered
    // changes nothing.
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// The copy lets a callback add or remove observers without upsetting the running loop. The change
// counts from the next post, so an observer removed meanwhile may still be called by this one.
std::vector<SystemAudioSessionObserver*> SystemAudioSession::ObserversCopy() {
    platform::MutexLock lock(mutex_);
    return observers_;
}

// The active flag isn't touched: isActive() answers as before unless someone calls setActive.
void SystemAudioSession::PostInterruption(uint64_t type, uint64_t options) {
    for (auto* observer : ObserversCopy()) observer->OnInterruption(type, options);
}

void SystemAudioSession::PostRouteChange(uint64_t reason, const AudioSessionRoute& route) {
    AudioSessionRoute previous;
    {
        // Reading the old route and storing the new one under one lock makes concurrent posts each
        // report the route they really replaced. The block ends before ObserversCopy, which takes
        // the same mutex.
        platform::MutexLock lock(mutex_);
        previous = state_.route;
        state_.route = route;
    }
    for (auto* observer : ObserversCopy()) observer->OnRouteChange(reason, previous);
}

void SystemAudioSession::PostMediaServicesLost() {
    for (auto* observer : ObserversCopy()) observer->OnMediaServicesLost();
}

// The state keeps its values; only ResetForTesting brings the defaults back.
void SystemAudioSession::PostMediaServicesReset() {
    for (auto* observer : ObserversCopy()) observer->OnMediaServicesReset();
}

// Doesn't change secondaryAudioShouldBeSilencedHint(); a test that wants both also calls
// SetSecondaryAudioHint.
void SystemAudioSession::PostSilenceSecondaryAudioHint(uint64_t type) {
    for (auto* observer : ObserversCopy()) observer->OnSilenceSecondaryAudioHint(type);
}

void SystemAudioSession::SetOutputVolume(float volume) {
    {
        // Stored before the observers are told, so outputVolume() read in a callback gives the new
        // value unless another call has changed it since. Setting an equal volume still notifies.
        platform::MutexLock lock(mutex_);
        state_.output_volume = volume;
    }
    for (auto* observer : ObserversCopy()) observer->OnOutputVolumeChanged(volume);
}

}  // namespace zerivo::nerbo
