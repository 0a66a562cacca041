// Session notifications: interruptions, silence hints, becoming active, media services, output
// volume, can-play-or-record, and the weakly held delegate list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/RTCAudioSessionDelegateAdapter.h"
#include "engine/audio/tests/support/SessionFixture.h"
#include "engine/media/codec/AppStateNotificationHandler.h"

namespace zerivo::nerbo {
namespace {

using Calls = std::vector<std::string>;
using sessiontest::RecordingDelegate;

// Registers one recording delegate with the manager before each test, so a test that adds none of
// its own still sees what the manager reports, and the delegate list starts with one entry.
class AudioSessionEventsTest : public sessiontest::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        delegate_ = std::make_shared<RecordingDelegate>();
        manager().addDelegate(delegate_);
    }
    // Reads the process-wide device status store rather than the manager, so the tests also check
    // that an interruption is published there.
    bool MicInterrupted() {
        return avbase::DeviceStatusStore::Instance().GetStatus(true, avbase::kStatusMicInterrupt,
                                                               false);
    }
    // Activates the session count times through the manager.
    void Activate(int count) {
        manager().lockForConfiguration();
        for (int i = 0; i < count; ++i) manager().setActive(true, nullptr);
        manager().unlockForConfiguration();
        // Drops the setActive calls made just above, so later checks of system().Calls() see only
        // what a notification caused. A count of 0 merely locks, unlocks and clears.
        system().ClearCalls();
    }
    // The manager's list holds delegates weakly, so this reference is what keeps the entry alive
    // during a test.
    std::shared_ptr<RecordingDelegate> delegate_;
};

// Walks each row through activation, begin and end. With two activations and end option 1, the end
// makes a single setActive(1,0), not one per activation. With none and option 0, it makes
// setActive(0,1) and the session stays inactive. A silence hint takes the same path but has no
// options, and its end still reports endInterruption 1.
TEST_F(AudioSessionEventsTest, InterruptionsAndHintsBeginAndEndWithTheActivationCount) {
    struct Case {
        const char* name;
        int activations;
        bool hint;  // silence hint instead of an interruption
        // Passed on only for interruptions; a hint row ignores it.
        uint64_t end_options;
        Calls delegate_calls;
        Calls platform_calls;
        bool active_after;
    };
    const std::vector<Case> cases = {
        {"interruption, count 2, resume",
         2,
         false,
         1,
         {"beginInterruption", "endInterruption 1"},
         {"setActive(1,0)"},
         true},
        {"interruption, count 0, no resume",
         0,
         false,
         0,
         {"beginInterruption", "endInterruption 0"},
         {"setActive(0,1)"},
         false},
        {"hint, count 1",
         1,
         true,
         0,
         {"beginInterruption", "endInterruption 1"},
         {"setActive(1,0)"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system().ResetForTesting();
        Activate(c.activations);
        delegate_->calls.clear();
        if (c.hint) {
            system().PostSilenceSecondaryAudioHint(1);
        } else {
            system().PostInterruption(kAudioSessionInterruptionBegan, 0);
        }
        // The begin alone makes the manager report inactive without calling the platform;
        // setActive is expected only once the end arrives.
        EXPECT_TRUE(manager().isInterrupted());
        EXPECT_FALSE(manager().isActive());
        EXPECT_TRUE(MicInterrupted());
        EXPECT_TRUE(system().Calls().empty());
        if (c.hint) {
            system().PostSilenceSecondaryAudioHint(0);
        } else {
            system().PostInterruption(kAudioSessionInterruptionEnded, c.end_options);
        }
        EXPECT_FALSE(manager().isInterrupted());
        EXPECT_FALSE(MicInterrupted());
        EXPECT_EQ(manager().isActive(), c.active_after);
        EXPECT_EQ(delegate_->calls, c.delegate_calls);
        EXPECT_EQ(system().Calls(), c.platform_calls);
        // The same manager serves the next row, so its activation count is drained to 0 here.
        // Otherwise a count left by the first row would change what the row with count 0 expects.
        manager().lockForConfiguration();
        while (manager().activationCount() > 0) manager().setActive(false, nullptr);
        manager().unlockForConfiguration();
    }
}

// Type 5 carries option 1, the value that goes with a resume above, yet it must not be taken for
// an end; hint type 2 is likewise neither begin nor end.
TEST_F(AudioSessionEventsTest, UnknownTypesChangeNothing) {
    system().PostInterruption(5, 1);
    system().PostSilenceSecondaryAudioHint(2);
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_FALSE(manager().isInterrupted());
    EXPECT_TRUE(system().Calls().empty());
}

TEST_F(AudioSessionEventsTest, FailedReactivationKeepsTheStateAndTellsNobodyOfIt) {
    Activate(1);
    system().PostInterruption(kAudioSessionInterruptionBegan, 0);
    // Armed after Activate(1), so the failure hits the reactivation at the end of the interruption
    // and not the first activation.
    system().FailCall("setActive", 9, "cannot");
    system().PostInterruption(kAudioSessionInterruptionEnded, 1);
    EXPECT_FALSE(manager().isActive());
    EXPECT_TRUE(Logged("Failed to set session active to 1. Error:cannot"));
    // The delegate still gets endInterruption 1: the flag reflects the end option, not whether the
    // reactivation succeeded.
    EXPECT_EQ(delegate_->calls, (Calls{"beginInterruption", "endInterruption 1"}));
}

TEST_F(AudioSessionEventsTest, BecomingActiveEndsAnInterruption) {
    auto& app = AppStateNotificationHandler::GetInstance();
    app.PostNotification(AppNotification::kDidBecomeActive);
    // Delegates are told of an end even though nothing was interrupted, but with no activation
    // made there is nothing to reapply on the platform.
    EXPECT_EQ(delegate_->calls, Calls{"endInterruption 1"});
    EXPECT_TRUE(system().Calls().empty());
    EXPECT_TRUE(Logged("Treating as interruption  end. isInterrupted changed from 0 to 0."));

    Activate(1);
    system().PostInterruption(kAudioSessionInterruptionBegan, 0);
    delegate_->calls.clear();
    // No end notification was posted, so becoming active must by itself clear the interruption and
    // restore the activation.
    app.PostNotification(AppNotification::kDidBecomeActive);
    EXPECT_EQ(delegate_->calls, Calls{"endInterruption 1"});
    EXPECT_EQ(system().Calls(), Calls{"setActive(1,0)"});
    EXPECT_FALSE(manager().isInterrupted());
    EXPECT_FALSE(MicInterrupted());
    EXPECT_TRUE(manager().isActive());
    EXPECT_TRUE(Logged("isInterrupted changed from 1 to 0."));

    // A freed manager no longer listens.
    manager_.reset();
    // The fixture's own reference is dropped just before this, so it does not keep the old manager
    // alive. delegate_ survives, so an empty call list means that nobody forwarded the events.
    RTCAudioSession::freeInstance();
    delegate_->calls.clear();
    app.PostNotification(AppNotification::kDidBecomeActive);
    system().PostInterruption(kAudioSessionInterruptionBegan, 0);
    EXPECT_TRUE(delegate_->calls.empty());
    // Gives the fixture a manager again, as manager_ was emptied above.
    manager_ = RTCAudioSession::sharedInstance();
}

TEST_F(AudioSessionEventsTest, MediaServicesReapplyTheActivationAndTellDelegates) {
    Activate(1);
    system().PostMediaServicesLost();
    system().PostMediaServicesReset();
    EXPECT_EQ(delegate_->calls, (Calls{"lost", "reset"}));
    // One activation is reapplied twice, once for the loss and once for the reset.
    EXPECT_EQ(system().Calls(), (Calls{"setActive(1,0)", "setActive(1,0)"}));
    EXPECT_TRUE(Logged("Media services were lost."));
    EXPECT_TRUE(Logged("Media services were reset."));
}

TEST_F(AudioSessionEventsTest, AdapterForwardsEventsToTheObserver) {
    // Route callbacks are recorded too, so the exact comparison below also shows that none of them
    // fired.
    struct Observer : AudioSessionObserver {
        Calls calls;
        void OnSessionInterruptionBegan() override { calls.push_back("began"); }
        void OnSessionInterruptionEnded() override { calls.push_back("ended"); }
        void OnRouteChanged(int32_t) override { calls.push_back("route"); }
        void OnRouteDeviceChanged(int32_t) override { calls.push_back("device"); }
        void OnPlayOrRecordAvailabilityChanged(bool can) override {
            calls.push_back("available " + std::to_string(can ? 1 : 0));
        }
        void OnOutputVolumeChanged(int32_t volume) override {
            calls.push_back("volume " + std::to_string(volume));
        }
        void OnRouteConfigurationChanged(int32_t) override { calls.push_back("configuration"); }
        void OnMediaServicesReset() override { calls.push_back("reset"); }
    } observer;
    // The local reference keeps the weakly listed adapter alive, and being declared after the
    // observer it is released before the observer goes away.
    auto adapter = RTCAudioSessionDelegateAdapter::initWithObserver(&observer);
    manager().addDelegate(adapter);
    // The volume reaches the observer as a whole percentage, cut off rather than rounded: 0.756
    // gives 75.6 and arrives as 75.
    system().SetOutputVolume(0.756f);
    system().SetOutputVolume(1.0f);
    system().SetOutputVolume(0.0f);
    system().PostInterruption(kAudioSessionInterruptionBegan, 0);
    system().PostInterruption(kAudioSessionInterruptionEnded, 0);
    // The loss leaves no entry in the observer's list; only the reset that follows does.
    system().PostMediaServicesLost();
    system().PostMediaServicesReset();
    manager().setUseManualAudio(true);
    manager().setIsAudioEnabled(true);
    manager().lockForConfiguration();
    manager().beginStandardSession(nullptr);
    manager().unlockForConfiguration();
    manager().notifyDidDetectPlayoutGlitch(3);
    EXPECT_EQ(observer.calls, (Calls{"volume 75", "volume 100", "volume 0", "began", "ended",
                                     "reset", "available 1"}));
    EXPECT_TRUE(Logged("OutputVolumeDidChange to 0.756000"));
    EXPECT_FLOAT_EQ(manager().outputVolume(), 0.0f);
}

TEST_F(AudioSessionEventsTest, NullObserverMakesNoAdapter) {
    EXPECT_EQ(RTCAudioSessionDelegateAdapter::initWithObserver(nullptr), nullptr);
    EXPECT_TRUE(Logged("[E]"));
    EXPECT_TRUE(Logged("observer is null"));
    manager().addDelegate(nullptr);
    manager().pushDelegate(nullptr);
    manager().removeDelegate(nullptr);
    // The one entry is the fixture's delegate; neither null call added another.
    EXPECT_EQ(manager().delegates().size(), 1u);
}

TEST_F(AudioSessionEventsTest, CanPlayOrRecordIsToldOnlyWhenTheCachedValueChanges) {
    struct Step {
        bool manual;
        bool enabled;
        Calls told;
        bool can;
    };
    // The cached value starts false: manual audio on tells nobody, enabling tells YES, manual audio
    // off keeps YES, manual on again with audio disabled tells NO.
    const std::vector<Step> steps = {
        {true, false, {}, false},
        {true, true, {"canPlayOrRecord 1"}, true},
        {false, true, {}, true},
        {false, false, {}, true},
        {true, false, {"canPlayOrRecord 0"}, false},
    };
    // The steps share one manager and build on each other, so their order matters. In the fourth,
    // audio is disabled but manual audio is off, so the value stays true; the fifth turns manual
    // audio on and it drops to false.
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.manual << step.enabled);
        delegate_->calls.clear();
        manager().setUseManualAudio(step.manual);
        manager().setIsAudioEnabled(step.enabled);
        EXPECT_EQ(delegate_->calls, step.told);
        EXPECT_EQ(manager().canPlayOrRecord(), step.can);
    }
}

TEST_F(AudioSessionEventsTest, DelegateListKeepsOrderDropsGoneOnesAndPushesToTheFront) {
    auto a = std::make_shared<RecordingDelegate>();
    auto b = std::make_shared<RecordingDelegate>();
    manager().addDelegate(a);
    manager().addDelegate(a);
    EXPECT_EQ(manager().delegates().size(), 3u);  // adding twice makes two entries
    // Pushing removes both earlier entries of a before putting one at the front, so three entries
    // become two.
    manager().pushDelegate(a);
    auto list = manager().delegates();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].lock(), a);
    EXPECT_EQ(list[1].lock(), delegate_);
    {
        auto gone = std::make_shared<RecordingDelegate>();
        manager().addDelegate(gone);
    }
    manager().addDelegate(b);
    manager().notifyDidBeginInterruption();  // the gone one is skipped
    EXPECT_EQ(a->calls, Calls{"beginInterruption"});
    EXPECT_EQ(b->calls, Calls{"beginInterruption"});
    list = manager().delegates();
    // Four delegates were listed, a, delegate_, gone and b; the expired one no longer counts.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].lock(), b);
    manager().removeDelegate(a);
    EXPECT_EQ(manager().delegates().size(), 2u);
}

TEST_F(AudioSessionEventsTest, DelegatesMayChangeTheListWhileBeingCalled) {
    struct SelfRemoving : RecordingDelegate {
        RTCAudioSession* session = nullptr;
        // removeDelegate is handed a shared pointer, so the delegate keeps one to itself. This
        // forms a cycle that the test has to break.
        std::shared_ptr<RTCAudioSessionDelegate> self_ref;
        void audioSessionDidBeginInterruption(RTCAudioSession* s) override {
            RecordingDelegate::audioSessionDidBeginInterruption(s);
            s->removeDelegate(self_ref);
        }
    };
    auto self = std::make_shared<SelfRemoving>();
    self->self_ref = self;
    // Pushed to the front, it removes itself while delegate_ is still waiting for its call;
    // delegate_ must not be skipped.
    manager().pushDelegate(self);
    system().PostInterruption(kAudioSessionInterruptionBegan, 0);
    // A second begin without an end between is reported again, which shows that the removed
    // delegate stays silent while delegate_ hears both.
    system().PostInterruption(kAudioSessionInterruptionBegan, 0);
    EXPECT_EQ(self->calls, Calls{"beginInterruption"});
    EXPECT_EQ(delegate_->calls, (Calls{"beginInterruption", "beginInterruption"}));
    // Breaks the cycle, without which the object would never be freed.
    self->self_ref.reset();
}

}  // namespace
}  // namespace zerivo::nerbo
