// The audio session manager over the system session stand-in: counted activation, the
// configuration lock, whole configurations with restrictions, and the standard session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/tests/support/SessionFixture.h"

namespace zerivo::nerbo {
namespace {

using sessiontest::RecordingDelegate;
using Calls = std::vector<std::string>;

// Each test prepares the system session directly, clears its call record, runs the manager and
// compares the ordered list of platform calls, so a superfluous or misplaced call fails as surely
// as a missing one. Changes go through a lock check first, then through the restriction, and then
// step by step to the session, where a value that already matches makes no call. Results return
// both as a bool and through an optional error slot: -1 stands for the missing lock, -2 for no
// input path, other codes come from the platform. The activation count belongs to the manager and
// is separate from the session's own state.
class AudioSessionTest : public sessiontest::SessionFixture {};

struct ActivationStep {
    bool active;
    bool platform_fails;
    bool result;
};

// The count and the active flag are expected separately because a failed call can leave them
// disagreeing.
struct ActivationCase {
    const char* name;
    int32_t restriction;
    std::vector<ActivationStep> steps;
    Calls calls;
    int32_t count;
    bool active;
};

// Only the step from 0 to 1 and the step from 1 to 0 reach the platform: on, on, off, off runs the
// count through 1, 2, 1, 0 and makes two calls. A refusal by restriction still answers true. A
// failed deactivation ends at count 0 with the session active, whereas a failed activation changes
// neither.
TEST_F(AudioSessionTest, ActivationCountDecidesPlatformCalls) {
    const std::vector<ActivationCase> cases = {
        {"two on, two off: one call each way",
         0,
         {{true, false, true}, {true, false, true}, {false, false, true}, {false, false, true}},
         {"setActive(1,0)", "setActive(0,1)"},
         0,
         false},
        {"off at count 0 stays at 0, later on/off still reach the platform",
         0,
         {{false, false, true}, {true, false, true}, {false, false, true}},
         {"setActive(1,0)", "setActive(0,1)"},
         0,
         false},
        {"restriction 8: activation refused silently", 8, {{true, false, true}}, {}, 0, false},
        {"restriction 4: the last deactivation keeps the session",
         4,
         {{true, false, true}, {false, false, true}},
         {"setActive(1,0)"},
         1,
         true},
        {"a failed deactivation still lowers the count",
         0,
         {{true, false, true}, {false, true, false}},
         {"setActive(1,0)", "setActive(0,1)"},
         0,
         true},
        {"a failed activation leaves count and state",
         0,
         {{true, true, false}},
         {"setActive(1,0)"},
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system().ResetForTesting();
        // Resetting the system session does not touch the manager's count, so every case gets a
        // new manager that starts at 0.
        RTCAudioSession::freeInstance();
        manager_ = RTCAudioSession::sharedInstance();
        manager().setAudioSessionOperationRestriction(c.restriction);
        manager().lockForConfiguration();
        for (const auto& step : c.steps) {
            // Failures last until cleared, so without this a step that should succeed would
            // inherit the failure of the step before it.
            system().ClearFailures();
            if (step.platform_fails) system().FailCall("setActive", 7, "refused");
            AudioSessionError error;
            EXPECT_EQ(manager().setActive(step.active, &error), step.result);
            if (!step.result) {
                EXPECT_EQ(error.code, 7);
            }
        }
        manager().unlockForConfiguration();
        EXPECT_EQ(system().Calls(), c.calls);
        EXPECT_EQ(manager().activationCount(), c.count);
        EXPECT_EQ(manager().isActive(), c.active);
        // The restriction passes to later managers, so the last case would otherwise hand its
        // value on to whatever runs next.
        manager().setAudioSessionOperationRestriction(0);
    }
}

TEST_F(AudioSessionTest, DeactivationWithoutActivationWarnsAndNeverGoesNegative) {
    manager().lockForConfiguration();
    EXPECT_TRUE(manager().setActive(false, nullptr));
    EXPECT_TRUE(manager().setActive(false, nullptr));
    EXPECT_EQ(manager().activationCount(), 0);
    EXPECT_TRUE(Logged("[W]"));
    EXPECT_TRUE(
        Logged("<Audio> [Func:RTCAudioSession::setActive] Attempting to deactivate without prior "
               "activation."));
    EXPECT_TRUE(system().Calls().empty());
    // A deactivation report from the system also stops at 0 when nothing was activated.
    manager().audioSessionDidDeactivate(system());
    EXPECT_EQ(manager().activationCount(), 0);
}

// The first two codes set the microphone status and log the occupied line; -50 gets only the
// general failure line. Each failed activation leaves the count at 0, which is why every round
// reaches the platform again.
TEST_F(AudioSessionTest, RefusalsForPriorityMarkTheMicrophoneInterrupted) {
    struct Case {
        int64_t code;
        bool interrupted;
    };
    for (const Case c : {Case{561017449, true}, Case{1936290409, true}, Case{-50, false}}) {
        SCOPED_TRACE(c.code);
        // The status store is a shared instance, so the true written by one round would still be
        // there when -50 expects false.
        avbase::DeviceStatusStore::Instance().SetStatus(true, avbase::kStatusMicInterrupt, false);
        system().FailCall("setActive", c.code, "busy");
        manager().lockForConfiguration();
        AudioSessionError error;
        EXPECT_FALSE(manager().setActive(true, &error));
        manager().unlockForConfiguration();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.domain, kSystemAudioSessionErrorDomain);
        EXPECT_EQ(avbase::DeviceStatusStore::Instance().GetStatus(true, avbase::kStatusMicInterrupt,
                                                                  false),
                  c.interrupted);
        EXPECT_EQ(Logged("Failed to setActive: Audio Occupied"), c.interrupted);
        EXPECT_TRUE(Logged("Failed to setActive:1. Error: busy"));
        // Without this the occupied line from the earlier codes would still be found in the round
        // for -50.
        ClearLog();
    }
}

// These reports need no configuration lock and make the count follow the session: activation
// raises it to 1, deactivation lowers it to 0. A report for a different session object is logged
// as an error but is still carried out.
TEST_F(AudioSessionTest, ActivationReportsFromOutsideFollowTheCount) {
    manager().audioSessionDidActivate(system());
    EXPECT_TRUE(manager().isActive());
    EXPECT_EQ(manager().activationCount(), 1);
    SystemAudioSession other;
    manager().audioSessionDidDeactivate(other);
    EXPECT_TRUE(Logged("[E]"));
    EXPECT_TRUE(Logged("audioSessionDidDeactivate called on different AVAudioSession"));
    EXPECT_FALSE(manager().isActive());
    EXPECT_EQ(manager().activationCount(), 0);
}

TEST_F(AudioSessionTest, WithoutTheLockNothingChanges) {
    RTCAudioSessionConfiguration config;
    config.setMode(kAudioSessionModeVoiceChat);
    // Wrapping each method in the same signature lets one loop check them all. A new method that
    // needs the lock belongs in this list.
    const std::vector<std::pair<const char*, std::function<bool(AudioSessionError*)>>> ops = {
        {"setConfiguration",
         [&](AudioSessionError* e) { return manager().setConfiguration(config, e); }},
        {"setConfiguration active",
         [&](AudioSessionError* e) { return manager().setConfiguration(config, true, e); }},
        {"resetConfigurationCategory",
         [&](AudioSessionError* e) {
             return manager().resetConfigurationCategory(config, true, e);
         }},
        {"setActive", [&](AudioSessionError* e) { return manager().setActive(true, e); }},
        {"setMode",
         [&](AudioSessionError* e) { return manager().setMode(kAudioSessionModeVoiceChat, e); }},
        {"configureStandardSession",
         [&](AudioSessionError* e) { return manager().configureStandardSession(e); }},
        {"unconfigureStandardSession",
         [&](AudioSessionError* e) { return manager().unconfigureStandardSession(e); }},
        {"beginStandardSession",
         [&](AudioSessionError* e) { return manager().beginStandardSession(e); }},
        {"endStandardSession",
         [&](AudioSessionError* e) { return manager().endStandardSession(e); }},
    };
    auto delegate = std::make_shared<RecordingDelegate>();
    manager().addDelegate(delegate);
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        AudioSessionError error;
        EXPECT_FALSE(op(&error));
        EXPECT_EQ(error.code, -1);
        EXPECT_EQ(error.domain, kRTCAudioSessionErrorDomain);
        EXPECT_EQ(error.description, "Must call lockForConfiguration before calling this method.");
        // The error slot is optional, so the refusal has to work without one as well.
        EXPECT_FALSE(op(nullptr));
    }
    EXPECT_TRUE(system().Calls().empty());
    EXPECT_EQ(manager().standardSessionCount(), 0);
    EXPECT_TRUE(delegate->calls.empty());
}

// Two locks by one thread need two unlocks: after the first unlock the manager is still locked and
// setMode still works.
TEST_F(AudioSessionTest, ConfigurationLockIsRecursiveAndOnlyItsOwnerReleasesIt) {
    manager().lockForConfiguration();
    manager().lockForConfiguration();
    EXPECT_TRUE(manager().isLocked());
    std::thread other([&] {
        // If this unlock counted, the owner's first unlock below would already release the lock
        // and the check after it would fail.
        manager().unlockForConfiguration();  // not the owner: ignored
        AudioSessionError error;
        EXPECT_FALSE(manager().setMode(kAudioSessionModeVoiceChat, &error));  // not its lock
        EXPECT_EQ(error.code, -1);
    });
    other.join();
    EXPECT_TRUE(manager().isLocked());
    manager().unlockForConfiguration();
    EXPECT_TRUE(manager().isLocked());
    EXPECT_TRUE(manager().setMode(kAudioSessionModeVoiceChat, nullptr));
    manager().unlockForConfiguration();
    EXPECT_FALSE(manager().isLocked());
    manager().unlockForConfiguration();  // without a matching lock: ignored
    EXPECT_FALSE(manager().isLocked());
    // Another thread can take the lock once the owner has let go, which also shows that the
    // surplus unlock above did no harm. The final call list holds one mode change from each
    // rightful owner and nothing from the refused thread.
    std::thread taker([&] {
        manager().lockForConfiguration();
        EXPECT_TRUE(manager().setMode(kAudioSessionModeDefault, nullptr));
        manager().unlockForConfiguration();
    });
    taker.join();
    EXPECT_EQ(system().Calls(),
              (Calls{"setMode(SessionModeVoiceChat)", "setMode(SessionModeDefault)"}));
}

// A configuration the session already holds: play-and-record, options 21, default mode.
RTCAudioSessionConfiguration SessionLikeConfig(SystemAudioSession& session) {
    // The values go straight to the session rather than through the manager, so neither the
    // manager's count nor its lock is involved. Channels are set as actual values because they are
    // what the configuration's one input and one output are compared with. Clearing the calls last
    // leaves the caller an empty record.
    RTCAudioSessionConfiguration config;
    session.setCategory(config.category(), config.categoryOptions(), nullptr);
    session.setMode(config.mode(), nullptr);
    session.setPreferredSampleRate(config.sampleRate(), nullptr);
    session.setPreferredIOBufferDuration(config.ioBufferDuration(), nullptr);
    session.SetChannels(1, 1);
    session.ClearCalls();
    return config;
}

TEST_F(AudioSessionTest, ApplyingTheSessionsOwnStateMakesNoCall) {
    const RTCAudioSessionConfiguration config = SessionLikeConfig(system());
    manager().lockForConfiguration();
    // The slot starts with an old error to show that success resets it to code 0 instead of
    // leaving it as it was.
    AudioSessionError error{"stale", 9, "stale"};
    EXPECT_TRUE(manager().setConfiguration(config, &error));
    EXPECT_EQ(error.code, 0);
    EXPECT_TRUE(system().Calls().empty());
}

// A failing step does not stop the ones after it. Mode fails with 11 and the buffer with 22, yet
// activation still follows, and the caller gets false with 22 because each failure overwrites the
// slot. The earlier failure survives only in the log, and the count is 1 although the result is
// false.
TEST_F(AudioSessionTest, EveryStepRunsInOrderAndTheLastFailureWins) {
    RTCAudioSessionConfiguration config;
    config.setMode(kAudioSessionModeVoiceChat);
    // One output is present and two are wanted, so this forces an output call; the input already
    // matches at one and gets none.
    config.setOutputNumberOfChannels(2);
    system().SetChannels(1, 1);
    system().FailCall("setMode", 11, "mode refused");
    system().FailCall("setPreferredIOBufferDuration", 22, "buffer refused");
    manager().lockForConfiguration();
    AudioSessionError error;
    EXPECT_FALSE(manager().setConfiguration(config, true, &error));
    EXPECT_EQ(error.code, 22);
    EXPECT_EQ(error.description, "buffer refused");
    // The mode stays default, so the channel step still runs on the active session.
    EXPECT_EQ(
        system().Calls(),
        (Calls{"setCategory(SessionCategoryPlayAndRecord,21)", "setMode(SessionModeVoiceChat)",
               "setPreferredSampleRate(48000)", "setPreferredIOBufferDuration(0.02)",
               "setActive(1,0)", "setPreferredOutputNumberOfChannels(2)"}));
    EXPECT_TRUE(Logged("Failed to set mode: mode refused"));
    EXPECT_EQ(manager().activationCount(), 1);
}

// The requested count is limited to the route maximum, and a maximum below 1 is treated as 1: 2
// with maximum 0 or -3 asks for 1, while 2 with maximum 4 asks for 2.
TEST_F(AudioSessionTest, ChannelStepCapsInputAtTheRouteMaximum) {
    struct Case {
        int64_t requested;
        int64_t maximum;
        const char* mode;
        Calls channel_calls;
    };
    const std::vector<Case> cases = {
        {2, 1, kAudioSessionModeDefault, {"setPreferredInputNumberOfChannels(1)"}},
        {2, 0, kAudioSessionModeVoiceChat, {"setPreferredInputNumberOfChannels(1)"}},
        {2, -3, kAudioSessionModeMeasurement, {"setPreferredInputNumberOfChannels(1)"}},
        {2, 4, kAudioSessionModeDefault, {"setPreferredInputNumberOfChannels(2)"}},
        {2, 2, kAudioSessionModeVideoRecording, {}},  // other modes leave channels alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + " max " + std::to_string(c.maximum) + " " +
                     c.mode);
        system().ResetForTesting();
        RTCAudioSessionConfiguration config = SessionLikeConfig(system());
        config.setMode(c.mode);
        system().setMode(c.mode, nullptr);
        // Three inputs differ from every expected request, so the input call cannot be skipped as
        // already matching. One output equals the configuration's default and keeps the output
        // call out of the list.
        system().SetChannels(3, 1);
        system().SetMaximumChannels(c.maximum, 2);
        system().setActive(true, 0, nullptr);
        // Channels are set only on an active session. Setting the flag here, next to the direct
        // activation of the session, meets that condition without raising the activation count.
        manager().setIsActive(true);
        system().ClearCalls();
        config.setInputNumberOfChannels(c.requested);
        manager().lockForConfiguration();
        EXPECT_TRUE(manager().setConfiguration(config, nullptr));
        manager().unlockForConfiguration();
        EXPECT_EQ(system().Calls(), c.channel_calls);
    }
}

// With the input call failing the result stays true and the code 0; with the output call failing
// the result is false and the code 5.
TEST_F(AudioSessionTest, InputChannelFailureIsLoggedOnlyOutputFailureCounts) {
    struct Case {
        const char* failing;
        bool result;
    };
    for (const Case c : {Case{"setPreferredInputNumberOfChannels", true},
                         Case{"setPreferredOutputNumberOfChannels", false}}) {
        SCOPED_TRACE(c.failing);
        system().ResetForTesting();
        RTCAudioSessionConfiguration config = SessionLikeConfig(system());
        config.setInputNumberOfChannels(2);
        config.setOutputNumberOfChannels(2);
        // A maximum of 2 lets the requested two inputs through uncapped; it is also the number at
        // the end of the expected log line.
        system().SetMaximumChannels(2, 2);
        system().FailCall(c.failing, 5, "channels refused");
        ClearLog();
        manager().lockForConfiguration();
        AudioSessionError error;
        EXPECT_EQ(manager().setConfiguration(config, true, &error), c.result);
        // Resetting the system session leaves the manager's count alone, so this returns it to 0
        // and the next round activates from the start.
        manager().setActive(false, nullptr);
        manager().unlockForConfiguration();
        EXPECT_EQ(error.code, c.result ? 0 : 5);
        // The comparison covers both rounds: the input message must be there when input fails and
        // must be absent when output fails.
        EXPECT_TRUE(Logged("Failed to set preferred input number of channels: channels refused "
                           "maxInputChannels: 2") == c.result);
    }
}

// Restriction 1 keeps playback but takes options 21 from the configuration. Restriction 2 holds
// back category, options and mode, and lets rate and buffer through. Adding 4, which makes 6,
// changes nothing here, because 4 concerns deactivation. No row expects an activation or channel
// call, as this form of setConfiguration does not activate.
TEST_F(AudioSessionTest, RestrictionFiltersTheConfiguration) {
    struct Case {
        int32_t restriction;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {0,
         {"setCategory(SessionCategoryPlayAndRecord,21)", "setMode(SessionModeVoiceChat)",
          "setPreferredSampleRate(16000)", "setPreferredIOBufferDuration(0.05)"}},
        // Category kept, options brought.
        {1,
         {"setCategory(SessionCategoryPlayback,21)", "setMode(SessionModeVoiceChat)",
          "setPreferredSampleRate(16000)", "setPreferredIOBufferDuration(0.05)"}},
        {2, {"setPreferredSampleRate(16000)", "setPreferredIOBufferDuration(0.05)"}},
        {6, {"setPreferredSampleRate(16000)", "setPreferredIOBufferDuration(0.05)"}},
        // All: the session's actual values, which its preferred ones already match.
        {15, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restriction);
        system().ResetForTesting();
        system().setCategory(kAudioSessionCategoryPlayback, 0, nullptr);
        system().setPreferredSampleRate(48000, nullptr);
        system().setPreferredIOBufferDuration(0.02, nullptr);
        // The setup made real calls on the session, and row 15 expects an empty list.
        system().ClearCalls();
        manager().setAudioSessionOperationRestriction(c.restriction);
        RTCAudioSessionConfiguration config;
        config.setMode(kAudioSessionModeVoiceChat);
        config.setSampleRate(16000);
        config.setIoBufferDuration(0.05);
        manager().lockForConfiguration();
        EXPECT_TRUE(manager().setConfiguration(config, nullptr));
        manager().unlockForConfiguration();
        EXPECT_EQ(system().Calls(), c.calls);
    }
}

// The value 8 is set on the first manager only, so finding it in the second shows that it survives
// freeInstance. Tests that set a restriction have to reckon with this.
TEST_F(AudioSessionTest, RestrictionIsCopiedIntoLaterManagers) {
    manager().setAudioSessionOperationRestriction(8);
    manager_.reset();
    RTCAudioSession::freeInstance();
    manager_ = RTCAudioSession::sharedInstance();
    EXPECT_EQ(manager().audioSessionRestriction(), 8);
}

// The session holds options 0 and the configuration 21, yet no category call is made because the
// category itself matches. The mode differs, so it is the one call.
TEST_F(AudioSessionTest, ResetConfigurationCategoryComparesCategoryAndModeOnly) {
    system().setCategory(kAudioSessionCategoryPlayAndRecord, 0, nullptr);
    system().ClearCalls();
    RTCAudioSessionConfiguration config;
    config.setMode(kAudioSessionModeVoiceChat);
    system().FailCall("setMode", 3, "no");
    manager().lockForConfiguration();
    AudioSessionError error;
    EXPECT_FALSE(manager().resetConfigurationCategory(config, false, &error));
    EXPECT_EQ(error.code, 0);  // the slot gets no platform error
    EXPECT_EQ(system().Calls(), (Calls{"setMode(SessionModeVoiceChat)"}));
    EXPECT_TRUE(Logged("Failed to reset mode: no"));
}

// No mode call appears in the first list because the session already has the preset's default
// mode. The output call appears because the session starts with two outputs and the preset wants
// one.
TEST_F(AudioSessionTest, StandardSessionConfiguresActivatesAndChecksTheInputPath) {
    auto delegate = std::make_shared<RecordingDelegate>();
    manager().addDelegate(delegate);
    manager().lockForConfiguration();
    AudioSessionError error;
    EXPECT_TRUE(manager().configureStandardSession(&error));
    EXPECT_EQ(system().Calls(),
              (Calls{"setCategory(SessionCategoryPlayAndRecord,21)",
                     "setPreferredSampleRate(48000)", "setPreferredIOBufferDuration(0.02)",
                     "setActive(1,0)", "setPreferredOutputNumberOfChannels(1)"}));
    EXPECT_TRUE(
        Logged("Configuring audio session for standard category:SessionCategoryPlayAndRecord "
               "options:21 mode:SessionModeDefault"));
    EXPECT_EQ(manager().activationCount(), 1);
    // Begin and end keep their own count, apart from activation: two begins and one end leave 1,
    // and the delegate hears every one of them, not just the first and last.
    EXPECT_TRUE(manager().beginStandardSession(nullptr));
    EXPECT_TRUE(manager().beginStandardSession(nullptr));
    EXPECT_TRUE(manager().endStandardSession(nullptr));
    EXPECT_EQ(manager().standardSessionCount(), 1);
    EXPECT_EQ(delegate->calls, (Calls{"start", "start", "stop"}));

    // Unconfiguring depends on the activation count alone; the standard session count of 1 left
    // above does not prevent it.
    EXPECT_TRUE(manager().unconfigureStandardSession(&error));
    EXPECT_FALSE(system().isActive());
    EXPECT_EQ(manager().activationCount(), 0);

    system().SetInputAvailable(false);
    system().ClearCalls();
    EXPECT_FALSE(manager().configureStandardSession(&error));
    EXPECT_EQ(error.code, -2);
    EXPECT_EQ(error.description, "No input path.");
    EXPECT_TRUE(Logged("No audio input path is available!"));
    // Category, rate and buffer still match from the first pass, so only the activation shows. The
    // input check comes after it and undoes it, which brings the count back to 0 rather than
    // leaving it raised by a failed configure.
    EXPECT_EQ(system().Calls(), (Calls{"setActive(1,0)", "setActive(0,1)"}));
    EXPECT_FALSE(manager().isActive());
    EXPECT_EQ(manager().activationCount(), 0);
}

TEST_F(AudioSessionTest, UnconfigureAnswersTheDeactivationResult) {
    manager().lockForConfiguration();
    ASSERT_TRUE(manager().configureStandardSession(nullptr));
    system().FailCall("setActive", 31, "still busy");
    AudioSessionError error;
    EXPECT_FALSE(manager().unconfigureStandardSession(&error));
    EXPECT_EQ(error.code, 31);
    EXPECT_TRUE(Logged("Unconfiguring audio session for standard."));
}

// The session runs at 44100 while the preset asks for 48000. Configuring first sets 48000 as
// preferred, then sees the difference and sets 44100. If that second call fails, 48000 stays and
// the slot holds code 4, but the result is still true, so the return value alone does not reveal
// the failure.
TEST_F(AudioSessionTest, StandardSessionKeepsTheRunningRateAsPreferred) {
    system().SetSampleRate(44100);
    for (bool rate_fix_fails : {false, true}) {
        SCOPED_TRACE(rate_fix_fails);
        RTCAudioSessionConfiguration::ResetPresetsForTesting();
        // Both rounds start from a preferred rate that differs from the preset, so the
        // configuration's own rate step makes a call. The injected failure lets exactly one call
        // pass and relies on that.
        system().setPreferredSampleRate(0, nullptr);
        system().ClearFailures();
        // The configuration's own rate step succeeds; only the later fix may fail.
        if (rate_fix_fails) system().FailCall("setPreferredSampleRate", 4, "rate stuck", 1);
        manager().lockForConfiguration();
        AudioSessionError error;
        EXPECT_TRUE(manager().configureStandardSession(&error));
        // Without this the count would stay at 1 and the second round would not begin with a fresh
        // activation.
        manager().unconfigureStandardSession(nullptr);
        manager().unlockForConfiguration();
        EXPECT_TRUE(Logged("Current sample rate (44100.00) is not the preferred rate (48000.00)"));
        EXPECT_EQ(system().preferredSampleRate(), rate_fix_fails ? 48000 : 44100);
        EXPECT_EQ(error.code, rate_fix_fails ? 4 : 0);
    }
}

// Only category, options and mode are brought back to the preset: neither rate, buffer nor
// activation appears in the list. Without an input path the method fails with -2, like the
// standard configuration.
TEST_F(AudioSessionTest, ResetAudioSessionConfigurationUsesThePreset) {
    system().setCategory(kAudioSessionCategoryPlayback, 0, nullptr);
    system().setMode(kAudioSessionModeVoiceChat, nullptr);
    system().ClearCalls();
    manager().lockForConfiguration();
    EXPECT_TRUE(manager().resetAudioSessionConfiguration(nullptr));
    EXPECT_EQ(system().Calls(), (Calls{"setCategory(SessionCategoryPlayAndRecord,21)",
                                       "setMode(SessionModeDefault)"}));
    system().SetInputAvailable(false);
    AudioSessionError error;
    EXPECT_FALSE(manager().resetAudioSessionConfiguration(&error));
    EXPECT_EQ(error.code, -2);
}

// Scene 2 brings playback with the preset's options 21, rate and buffer. The mode already matches,
// and with the session inactive there is no channel call, although the session has two outputs and
// the preset wants one.
TEST_F(AudioSessionTest, ScenesConfigureWithoutActivation) {
    manager().lockForConfiguration();
    EXPECT_TRUE(manager().configureAudioSessionWithScene(2, nullptr));
    EXPECT_EQ(system().Calls(),
              (Calls{"setCategory(SessionCategoryPlayback,21)", "setPreferredSampleRate(48000)",
                     "setPreferredIOBufferDuration(0.02)"}));
    EXPECT_FALSE(system().isActive());
}

TEST_F(AudioSessionTest, DescriptionListsTheSessionValues) {
    system().setCategory(kAudioSessionCategoryPlayback, 5, nullptr);
    // The text is compared whole, so names, order and number formats are all fixed: the rate has
    // two decimals, durations, latencies and volume have six, and the active flag prints as 0 or
    // 1. Apart from category and options, the values are those the session starts with.
    EXPECT_EQ(manager().description(),
              "RTCAudioSession: {\n  category: SessionCategoryPlayback\n  categoryOptions: 5\n"
              "  mode: SessionModeDefault\n  isActive: 0\n  sampleRate: 48000.00\n"
              "  IOBufferDuration: 0.020000\n  outputNumberOfChannels: 2\n"
              "  inputNumberOfChannels: 1\n  outputLatency: 0.020000\n  inputLatency: 0.020000\n"
              "  outputVolume: 0.500000\n}");
}

}  // namespace
}  // namespace zerivo::nerbo
