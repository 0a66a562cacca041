// Speaker control, route classification and route changes through the delegate adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/RTCAudioSessionDelegateAdapter.h"
#include "engine/audio/tests/support/SessionFixture.h"

namespace zerivo::nerbo {
namespace {

using Calls = std::vector<std::string>;

// Follows the speaker switch and the audio route between the manager, the system session and the
// observers. Speaker tests put a category and options straight into the system session, clear its
// call record, and then compare the exact calls the manager makes under the configuration lock.
// Route tests feed port lists in and check the route number that comes out, first from the
// classifier itself and then as it arrives at an observer through the adapter. System session,
// presets and restriction outlive a single table row, so each loop sets up again what its rows
// depend on.
class AudioSessionRouteTest : public sessiontest::SessionFixture {};

// Turns each callback into one string with its argument, so a single comparison checks which
// callback ran, with what value, and that no other one ran.
class RecordingObserver : public AudioSessionObserver {
  public:
    Calls calls;
    void OnSessionInterruptionBegan() override { calls.push_back("began"); }
    void OnSessionInterruptionEnded() override { calls.push_back("ended"); }
    void OnRouteChanged(int32_t type) override { calls.push_back("route " + std::to_string(type)); }
    void OnRouteDeviceChanged(int32_t type) override {
        calls.push_back("device " + std::to_string(type));
    }
    void OnPlayOrRecordAvailabilityChanged(bool can) override {
        calls.push_back("available " + std::to_string(can ? 1 : 0));
    }
    void OnOutputVolumeChanged(int32_t volume) override {
        calls.push_back("volume " + std::to_string(volume));
    }
    void OnRouteConfigurationChanged(int32_t type) override {
        calls.push_back("configuration " + std::to_string(type));
    }
    void OnMediaServicesReset() override { calls.push_back("reset"); }
};

// Clearing the option turns 12 into 4, for on and off alike; only the port override tells the two
// apart. The result is also stored in the standard preset, even when the session already has 4 and
// needs no call. With another category in the session the preset keeps 21 and supplies the
// options, and also the category unless restriction 1 holds it. Restriction 2 leaves only the port
// call.
TEST_F(AudioSessionRouteTest, EnableSpeakerClearsTheSpeakerOptionAndOverridesThePort) {
    struct Case {
        const char* name;
        const char* category;
        uint64_t options;
        int32_t restriction;
        bool on;
        Calls calls;
        uint64_t preset_options;
    };
    const std::vector<Case> cases = {
        {"play-and-record 12, on",
         kAudioSessionCategoryPlayAndRecord,
         12,
         0,
         true,
         {"setCategory(SessionCategoryPlayAndRecord,4)", "overrideOutputAudioPort(1936747378)"},
         4},
        {"play-and-record 12, off",
         kAudioSessionCategoryPlayAndRecord,
         12,
         0,
         false,
         {"setCategory(SessionCategoryPlayAndRecord,4)", "overrideOutputAudioPort(0)"},
         4},
        {"play-and-record 4, nothing to change",
         kAudioSessionCategoryPlayAndRecord,
         4,
         0,
         true,
         {"overrideOutputAudioPort(1936747378)"},
         4},
        {"other category: preset options, preset category",
         kAudioSessionCategoryPlayback,
         8,
         0,
         true,
         {"setCategory(SessionCategoryPlayAndRecord,21)", "overrideOutputAudioPort(1936747378)"},
         21},
        {"restriction 1 keeps the session's category",
         kAudioSessionCategoryPlayback,
         8,
         1,
         true,
         {"setCategory(SessionCategoryPlayback,21)", "overrideOutputAudioPort(1936747378)"},
         21},
        {"restriction 2 only overrides the port",
         kAudioSessionCategoryPlayback,
         8,
         2,
         true,
         {"overrideOutputAudioPort(1936747378)"},
         21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system().ResetForTesting();
        // enableSpeaker writes options into the preset, so the 4 left by the first rows would
        // otherwise replace the 21 that the later rows expect.
        RTCAudioSessionConfiguration::ResetPresetsForTesting();
        system().setCategory(c.category, c.options, nullptr);
        // The setup call above is recorded too and has to go before the comparison.
        system().ClearCalls();
        manager().setAudioSessionOperationRestriction(c.restriction);
        manager().lockForConfiguration();
        EXPECT_TRUE(manager().enableSpeaker(c.on));
        manager().unlockForConfiguration();
        EXPECT_EQ(system().Calls(), c.calls);
        EXPECT_EQ(RTCAudioSessionConfiguration::standardConfiguration().categoryOptions(),
                  c.preset_options);
        EXPECT_EQ(system().outputPortOverride(),
                  c.on ? kAudioSessionPortOverrideSpeaker : kAudioSessionPortOverrideNone);
    }
}

// The result of enableSpeaker is that of the port override alone, while resetSpeaker has no port
// step and answers for the category change.
TEST_F(AudioSessionRouteTest, SpeakerFailuresAndTheMissingLock) {
    system().setCategory(kAudioSessionCategoryPlayAndRecord, 12, nullptr);
    system().FailCall("setCategory", 1, "category stuck");
    manager().lockForConfiguration();
    EXPECT_TRUE(manager().enableSpeaker(true));  // a failed category change does not count
    EXPECT_TRUE(Logged("Can not enableSpeaker categoryOptions: category stuck"));
    system().FailCall("overrideOutputAudioPort", 2, "port stuck");
    EXPECT_FALSE(manager().enableSpeaker(true));
    EXPECT_TRUE(Logged("Failed to switchSpeaker: port stuck"));
    // The failed change left the session at options 12, so there is still an option to clear; the
    // call is tried again and meets the same failure.
    EXPECT_FALSE(manager().resetSpeaker(false));
    EXPECT_TRUE(Logged("Can not enableSpeaker to: category stuck"));
    manager().unlockForConfiguration();
    system().ClearFailures();
    system().ClearCalls();
    // The injected failures are gone by now, so the missing lock is the only reason for these
    // refusals, and neither method gets as far as the system session.
    EXPECT_FALSE(manager().enableSpeaker(true));
    EXPECT_FALSE(manager().resetSpeaker(false));
    EXPECT_TRUE(system().Calls().empty());
    EXPECT_TRUE(Logged("Failed to switchSpeaker: Must call lockForConfiguration"));
}

// The option is worth 8: switching on takes 4 to 12 and switching off takes 12 to 4. A session
// already in the wanted state answers true without a call. Unlike enableSpeaker, this path leaves
// the port override at none throughout.
TEST_F(AudioSessionRouteTest, ResetSpeakerSetsOrClearsTheDefaultToSpeakerOption) {
    struct Case {
        const char* name;
        uint64_t options;
        int32_t restriction;
        bool on;
        bool result;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"on", 4, 0, true, true, {"setCategory(SessionCategoryPlayAndRecord,12)"}},
        {"off", 12, 0, false, true, {"setCategory(SessionCategoryPlayAndRecord,4)"}},
        {"already on: no call", 12, 0, true, true, {}},
        {"restriction 2 refuses", 4, 2, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system().ResetForTesting();
        system().setCategory(kAudioSessionCategoryPlayAndRecord, c.options, nullptr);
        system().ClearCalls();
        // Clearing in each round means the log checks after the loop see only the last row, so the
        // row with restriction 2 has to stay last.
        ClearLog();
        manager().setAudioSessionOperationRestriction(c.restriction);
        manager().lockForConfiguration();
        EXPECT_EQ(manager().resetSpeaker(c.on), c.result);
        manager().unlockForConfiguration();
        EXPECT_EQ(system().Calls(), c.calls);
        EXPECT_EQ(system().outputPortOverride(), kAudioSessionPortOverrideNone);
    }
    EXPECT_TRUE(Logged("Can not enableSpeaker to: 1"));
    EXPECT_TRUE(Logged("CurrentAudioSessionRestriction is: 2"));
}

// Ports of unknown kind are skipped, and among the known ones in a list the last wins. Headset mic
// followed by built-in mic with headphones therefore gives 6, not 3. A built-in receiver followed
// by USB gives 4 even with a Bluetooth input. If no output is known the type is 0, whatever the
// input. The speaker counts as enabled for every row except the two of type 4.
TEST_F(AudioSessionRouteTest, RoutesAreClassifiedByTheirLastKnownPorts) {
    struct Case {
        Calls inputs;
        Calls outputs;
        int32_t type;
        bool speaker_enabled;
    };
    const std::vector<Case> cases = {
        {{}, {}, 0, true},
        {{kAudioPortBuiltInMic}, {kAudioPortBuiltInSpeaker}, 5, true},
        {{kAudioPortBuiltInMic}, {kAudioPortBuiltInReceiver}, 4, false},
        {{kAudioPortHeadsetMic}, {kAudioPortHeadphones}, 3, true},
        {{kAudioPortBuiltInMic}, {kAudioPortHeadphones}, 6, true},
        {{kAudioPortBluetoothHFP}, {kAudioPortBluetoothHFP}, 1, true},
        {{kAudioPortBluetoothLE}, {kAudioPortBluetoothA2DP}, 1, true},
        {{kAudioPortBuiltInMic}, {kAudioPortBluetoothA2DP}, 7, true},
        {{kAudioPortHeadsetMic, kAudioPortBuiltInMic}, {kAudioPortHeadphones}, 6, true},
        {{kAudioPortBuiltInMic, kAudioPortUsbAudio}, {kAudioPortLineOut}, 0, true},
        {{kAudioPortBluetoothHFP}, {kAudioPortBuiltInReceiver, kAudioPortUsbAudio}, 4, false},
        {{kAudioPortHeadsetMic}, {kAudioPortUsbAudio}, 0, true},
    };
    for (const auto& c : cases) {
        const AudioSessionRoute route{c.inputs, c.outputs};
        SCOPED_TRACE(DescribeAudioSessionRoute(route));
        EXPECT_EQ(RTCAudioSessionDelegateAdapter::GetRouteTypeFromRouteDescription(route), c.type);
        // The classifier above takes the route as an argument, but isSpeakerEnabled has no
        // parameter and reads the route from the session.
        system().SetRoute(route);
        EXPECT_EQ(manager().isSpeakerEnabled(), c.speaker_enabled);
    }
}

// The Bluetooth route classifies as 1, which is the number in every observer string. Reasons 1 and
// 2 go to the device callback, 8 to the configuration callback, and 5 and 9 to none. The plain
// delegate gets the raw reason each time, including those two.
TEST_F(AudioSessionRouteTest, RouteChangesReachTheObserverByReason) {
    RecordingObserver observer;
    auto adapter = RTCAudioSessionDelegateAdapter::initWithObserver(&observer);
    ASSERT_TRUE(adapter);
    manager().addDelegate(adapter);
    auto delegate = std::make_shared<sessiontest::RecordingDelegate>();
    manager().addDelegate(delegate);
    const AudioSessionRoute bluetooth{{kAudioPortBluetoothHFP}, {kAudioPortBluetoothHFP}};
    struct Case {
        uint64_t reason;
        Calls observed;
        const char* reason_line;
    };
    const std::vector<Case> cases = {
        {0, {"route 1"}, "Audio route changed: ReasonUnknown"},
        {1, {"device 1"}, "Audio route changed: NewDeviceAvailable"},
        {2, {"device 1"}, "Audio route changed: OldDeviceUnavailable"},
        {3, {"route 1"}, "Audio route changed: CategoryChange to :SessionCategorySoloAmbient"},
        {4, {"route 1"}, "Audio route changed: Override"},
        {5, {}, nullptr},
        {6, {"route 1"}, "Audio route changed: WakeFromSleep"},
        {7, {"route 1"}, "Audio route changed: NoSuitableRouteForCategory"},
        {8, {"configuration 1"}, "Audio route changed: RouteConfigurationChange"},
        {9, {}, nullptr},
    };
    system().ClearCalls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        observer.calls.clear();
        delegate->calls.clear();
        ClearLog();
        system().PostRouteChange(c.reason, bluetooth);
        EXPECT_EQ(observer.calls, c.observed);
        EXPECT_EQ(delegate->calls, Calls{"route " + std::to_string(c.reason)});
        if (c.reason_line) {
            EXPECT_TRUE(Logged(c.reason_line));
        } else {
            // Reasons without an observer call log no reason line, but the line with the current
            // route below is still written for them.
            EXPECT_FALSE(Logged("Audio route changed: "));
        }
        EXPECT_TRUE(Logged("Current route:inputs=[PortBluetoothHFP] outputs=[PortBluetoothHFP]"));
    }
    EXPECT_TRUE(system().Calls().empty());  // a route change configures nothing
}

}  // namespace
}  // namespace zerivo::nerbo
