// The configuration unit of RTCAudioSession: whole configurations, the restriction filter,
// category reset and speaker control.
#include <algorithm>

#include "engine/audio/RTCAudioSession.h"
#include "engine/audio/RTCAudioSessionLog.h"

namespace zerivo::nerbo {

namespace {

constexpr char kFuncSetConfiguration[] = "RTCAudioSession(Configuration)::setConfiguration";
constexpr char kFuncEnableSpeaker[] = "RTCAudioSession(Configuration)::enableSpeaker";
constexpr char kFuncResetSpeaker[] = "RTCAudioSession(Configuration)::resetSpeaker";

}  // namespace

// Leaves activation alone: with shouldSetActive false, the false passed for active has no effect.
bool RTCAudioSession::setConfiguration(const RTCAudioSessionConfiguration& configuration,
                                       AudioSessionError* error) {
    return setConfiguration(configuration, false, false, error);
}

bool RTCAudioSession::setConfiguration(const RTCAudioSessionConfiguration& configuration,
                                       bool active, AudioSessionError* error) {
    return setConfiguration(configuration, active, true, error);
}

// Applies the filtered configuration step by step: category with options, mode, options again,
// preferred rate, preferred buffer duration, activation, then channel counts. Apart from
// activation, a step runs only where the session's value differs. A failed step does not stop the
// later ones and nothing is rolled back, so a false result can leave the session partly
// configured. The caller must satisfy checkLock; otherwise nothing is changed.
bool RTCAudioSession::setConfiguration(const RTCAudioSessionConfiguration& configuration,
                                       bool active, bool shouldSetActive,
                                       AudioSessionError* error) {
    if (error) *error = AudioSessionError{};
    if (!checkLock(error)) return false;
    RTCAudioSessionConfiguration config;
    // Fields under a restriction come back holding the session's own values, so for category,
    // options and mode the comparisons below find no difference and skip the call.
    filterAudioSessionConfiguration(configuration, &config);
    bool failed = false;
    AudioSessionError pending;
    // A later failure overwrites an earlier one: if both the category and the sample rate fail,
    // the caller gets the sample rate's error. The failed flag is never cleared, so a later
    // success does not hide a failure.
    auto fail = [&](const AudioSessionError& step_error) {
        failed = true;
        pending = step_error;
    };
    AudioSessionError step_error;

    if (category() != config.category() || categoryOptions() != config.categoryOptions()) {
        if (setCategory(config.category(), config.categoryOptions(), &step_error)) {
            SESSION_LOG(avbase::kRtcLsInfo, kFuncSetConfiguration)
                << "Set category to: " << config.category();
        } else {
            SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
                << "Failed to set category: " << step_error.description;
            fail(step_error);
        }
    }
    if (mode() != config.mode()) {
        if (setMode(config.mode(), &step_error)) {
            SESSION_LOG(avbase::kRtcLsInfo, kFuncSetConfiguration)
                << "Set mode to: " << config.mode();
        } else {
            SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
                << "Failed to set mode: " << step_error.description;
            fail(step_error);
        }
    }
    // Compared again because the mode step may have altered the session's options, or the first
    // category call may have failed. If this second attempt succeeds after such a failure, the
    // method still returns false.
    if (categoryOptions() != config.categoryOptions()) {
        if (setCategory(config.category(), config.categoryOptions(), &step_error)) {
            SESSION_LOG(avbase::kRtcLsInfo, kFuncSetConfiguration)
                << "Set category options to: " << config.categoryOptions();
        } else {
            SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
                << "Failed to set category options: " << step_error.description;
            fail(step_error);
        }
    }
    // Compared with the preferred rate and not the actual one, which the hardware decides: with
    // 48000 already requested and a route running at 44100, a new request for 48000 makes no call.
    if (preferredSampleRate() != config.sampleRate()) {
        if (setPreferredSampleRate(config.sampleRate(), &step_error)) {
            SESSION_LOGF(avbase::kRtcLsInfo, kFuncSetConfiguration,
                         "Set preferred sample rate to: %.2f", config.sampleRate());
        } else {
            SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
                << "Failed to set preferred sample rate: " << step_error.description;
            fail(step_error);
        }
    }
    if (preferredIOBufferDuration() != config.ioBufferDuration()) {
        if (setPreferredIOBufferDuration(config.ioBufferDuration(), &step_error)) {
            SESSION_LOGF(avbase::kRtcLsInfo, kFuncSetConfiguration,
                         "Set preferred IO buffer duration to: %f", config.ioBufferDuration());
        } else {
            SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
                << "Failed to set preferred IO buffer duration: " << step_error.description;
            fail(step_error);
        }
    }
    // Comes after the rate and buffer requests, so they are in place when the session starts, and
    // before the channel counts, which need an active session. Without shouldSetActive, setActive
    // is not called at all.
    if (shouldSetActive && !setActive(active, &step_error)) {
        SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
            << "Failed to setActive to " << (active ? 1 : 0) << ": " << step_error.description;
        fail(step_error);
    }
    // Read back from the session, not taken from config, because the mode step may have failed.
    const std::string current_mode = mode();
    if (isActive() &&
        (current_mode == kAudioSessionModeVoiceChat || current_mode == kAudioSessionModeDefault ||
         current_mode == kAudioSessionModeMeasurement)) {
        const int64_t maximum = maximumInputNumberOfChannels();
        // A reported maximum of 0 counts as 1. A request for 2 channels becomes 1 where the
        // maximum is 1 or 0, and stays 2 where it is 2 or more.
        const int64_t cap = maximum > 0 ? maximum : 1;
        const int64_t input = std::min(config.inputNumberOfChannels(), cap);
        if (inputNumberOfChannels() != input) {
            if (setPreferredInputNumberOfChannels(input, &step_error)) {
                SESSION_LOG(avbase::kRtcLsInfo, kFuncSetConfiguration)
                    << "Set input number of channels to: " << input;
            } else {
                // Logged only: a route that refuses the count still works.
                SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
                    << "Failed to set preferred input number of channels: "
                    << step_error.description << " maxInputChannels: " << cap;
            }
        }
        // The output count is requested as configured, with no cap, and a refusal here does count
        // as a failure, unlike one for the input count.
        if (outputNumberOfChannels() != config.outputNumberOfChannels()) {
            if (setPreferredOutputNumberOfChannels(config.outputNumberOfChannels(), &step_error)) {
                SESSION_LOG(avbase::kRtcLsInfo, kFuncSetConfiguration)
                    << "Set output number of channels to: " << config.outputNumberOfChannels();
            } else {
                SESSION_LOG(avbase::kRtcLsError, kFuncSetConfiguration)
                    << "Failed to set preferred output number of channels: "
                    << step_error.description;
                fail(step_error);
            }
        }
    }
    if (failed && error) *error = pending;
    return !failed;
}

// Copies the request, then puts the session's present values over the fields that the restriction
// locks. Only one branch runs, so the widest restriction is tested first. The restriction is
// loaded once, so the log line and the branches see the same value.
void RTCAudioSession::filterAudioSessionConfiguration(const RTCAudioSessionConfiguration& in,
                                                      RTCAudioSessionConfiguration* out) const {
    const int32_t restriction = restriction_.load();
    SESSION_LOG(avbase::kRtcLsInfo,
                "RTCAudioSession(Configuration)::filterAudioSessionConfiguration")
        << "Current ZulAudioSessionOperationRestrictionRestriction : " << restriction;
    if (!out) return;
    *out = in;
    if ((restriction & ZulAudioSessionOperationRestrictionAll) ==
        ZulAudioSessionOperationRestrictionAll) {
        out->setCategory(category());
        out->setCategoryOptions(categoryOptions());
        out->setMode(mode());
        out->setSampleRate(sampleRate());
        out->setIoBufferDuration(IOBufferDuration());
        out->setInputNumberOfChannels(inputNumberOfChannels());
        out->setOutputNumberOfChannels(outputNumberOfChannels());
    } else if (RestrictionHas(restriction, ZulAudioSessionOperationRestrictionConfiguration)) {
        out->setCategory(category());
        out->setCategoryOptions(categoryOptions());
        out->setMode(mode());
    } else if (RestrictionHas(restriction, ZulAudioSessionOperationRestrictionCategory)) {
        // Options and mode stay the caller's and go with the category already in force.
        out->setCategory(category());
    }
}

// Applies only category and mode: rate, buffer duration, channels and activation are left alone,
// and the active argument is ignored. As in setConfiguration, a category failure does not keep the
// mode from being tried.
bool RTCAudioSession::resetConfigurationCategory(const RTCAudioSessionConfiguration& configuration,
                                                 bool /*active*/, AudioSessionError* error) {
    constexpr char kFunc[] = "RTCAudioSession(Configuration)::resetConfigurationCategory";
    if (error) *error = AudioSessionError{};
    if (!checkLock(error)) return false;
    RTCAudioSessionConfiguration config;
    filterAudioSessionConfiguration(configuration, &config);
    bool failed = false;
    AudioSessionError step_error;
    if (category() != config.category()) {
        if (setCategory(config.category(), config.categoryOptions(), &step_error)) {
            SESSION_LOG(avbase::kRtcLsInfo, kFunc)
                << "resetConfigurationCategory Set category to: " << config.category();
        } else {
            SESSION_LOG(avbase::kRtcLsError, kFunc)
                << "resetConfigurationCategory Failed to set category: " << step_error.description;
            failed = true;
        }
    }
    if (mode() != config.mode()) {
        if (setMode(config.mode(), &step_error)) {
            SESSION_LOG(avbase::kRtcLsInfo, kFunc) << "reset mode to: " << config.mode();
        } else {
            SESSION_LOG(avbase::kRtcLsError, kFunc)
                << "Failed to reset mode: " << step_error.description;
            failed = true;
        }
    }
    return !failed;
}

namespace {

// The options speaker control starts from, and the category it targets.
struct SpeakerBase {
    uint64_t options;
    std::string category;
};

// Picks the starting point for both speaker methods. Options are taken from the session only while
// it is in play-and-record; in another category they come from the standard preset. Example: the
// session is in a playback category and the preset holds play-and-record with options 21, so the
// result is play-and-record with 21, or, under the category restriction, the current category with
// 21.
SpeakerBase SpeakerBaseFor(const RTCAudioSession& manager, int32_t restriction) {
    const RTCAudioSessionConfiguration preset =
        RTCAudioSessionConfiguration::standardConfiguration();
    const std::string current = manager.category();
    SpeakerBase base;
    base.options = current == kAudioSessionCategoryPlayAndRecord ? manager.categoryOptions()
                                                                 : preset.categoryOptions();
    base.category = RestrictionHas(restriction, ZulAudioSessionOperationRestrictionCategory)
                        ? current
                        : preset.category();
    return base;
}

void StorePresetOptions(uint64_t options) {
    RTCAudioSessionConfiguration::updateStandardConfiguration(
        [options](RTCAudioSessionConfiguration& preset) { preset.setCategoryOptions(options); });
}

}  // namespace

// Switches the speaker with a port override, and before that removes the default-to-speaker option
// from the category options whether on is true or false, leaving the override to decide. The
// return value reports the override alone: a restricted or failed category step is only logged.
bool RTCAudioSession::enableSpeaker(bool on) {
    SESSION_LOG(avbase::kRtcLsInfo, kFuncEnableSpeaker) << "enableSpeaker:" << (on ? 1 : 0);
    const int32_t restriction = restriction_.load();
    if (RestrictionHas(restriction, ZulAudioSessionOperationRestrictionConfiguration)) {
        SESSION_LOG(avbase::kRtcLsError, kFuncEnableSpeaker)
            << "Can not enableSpeaker configure session";
    } else {
        SpeakerBase base = SpeakerBaseFor(*this, restriction);
        const uint64_t options = base.options & ~kAudioSessionOptionDefaultToSpeaker;
        // Stored before the session is touched and kept even if setCategory fails, so a later use
        // of the standard preset carries the same options.
        StorePresetOptions(options);
        if (category() == base.category && categoryOptions() == options) {
            SESSION_LOG(avbase::kRtcLsInfo, kFuncEnableSpeaker)
                << "No need enableSpeaker set category to: " << base.category
                << ", options :" << options;
        } else {
            AudioSessionError error;
            if (!setCategory(base.category, options, &error)) {
                SESSION_LOG(avbase::kRtcLsError, kFuncEnableSpeaker)
                    << "Can not enableSpeaker categoryOptions: " << error.description;
            }
        }
    }
    AudioSessionError error;
    // Runs last because a category change can itself change the route. It also runs under the
    // configuration restriction.
    const bool result = overrideOutputAudioPort(
        on ? kAudioSessionPortOverrideSpeaker : kAudioSessionPortOverrideNone, &error);
    if (!result) {
        SESSION_LOG(avbase::kRtcLsError, kFuncEnableSpeaker)
            << "Failed to switchSpeaker: " << error.description;
    }
    return result;
}

// Works through the default-to-speaker option and makes no port override. Under the configuration
// restriction it returns false before the preset or the session is changed; enableSpeaker would
// still try its override there.
bool RTCAudioSession::resetSpeaker(bool on) {
    const int32_t restriction = restriction_.load();
    if (RestrictionHas(restriction, ZulAudioSessionOperationRestrictionConfiguration)) {
        SESSION_LOG(avbase::kRtcLsError, kFuncResetSpeaker)
            << "Can not enableSpeaker to: " << (on ? 1 : 0);
        SESSION_LOG(avbase::kRtcLsError, kFuncResetSpeaker)
            << "CurrentAudioSessionRestriction is: " << restriction;
        return false;
    }
    SpeakerBase base = SpeakerBaseFor(*this, restriction);
    const uint64_t options = on ? base.options | kAudioSessionOptionDefaultToSpeaker
                                : base.options & ~kAudioSessionOptionDefaultToSpeaker;
    StorePresetOptions(options);
    if (category() == base.category && categoryOptions() == options) {
        SESSION_LOG(avbase::kRtcLsInfo, kFuncResetSpeaker)
            << "No need enableSpeaker set category to: " << base.category
            << ", options :" << options;
        return true;
    }
    SESSION_LOG(avbase::kRtcLsInfo, kFuncResetSpeaker)
        << "enableSpeaker current category: " << category() << ", options :" << categoryOptions()
        << " mode:" << mode();
    SESSION_LOG(avbase::kRtcLsInfo, kFuncResetSpeaker)
        << "enableSpeaker set category to: " << base.category << ", options :" << options;
    AudioSessionError error;
    const bool result = setCategory(base.category, options, &error);
    if (!result) {
        SESSION_LOG(avbase::kRtcLsError, kFuncResetSpeaker)
            << "Can not enableSpeaker to: " << error.description;
    }
    return result;
}

// Answers whether the route avoids the built-in receiver, so headphones, Bluetooth or an empty
// output list also give true. The default-to-speaker option is only logged and has no part in the
// result.
bool RTCAudioSession::isSpeakerEnabled() const {
    bool enabled = true;
    for (const auto& port : currentRoute().outputs) {
        if (port == kAudioPortBuiltInReceiver) {
            enabled = false;
            break;
        }
    }
    SESSION_LOG(avbase::kRtcLsInfo, "RTCAudioSession(Configuration)::isSpeakerEnabled")
        << "isSpeakerEnabled:" << (enabled ? 1 : 0) << " defaultToSpeaker:"
        << ((categoryOptions() & kAudioSessionOptionDefaultToSpeaker) != 0 ? 1 : 0);
    return enabled;
}

}  // namespace zerivo::nerbo
