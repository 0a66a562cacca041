// The engine plugin base: state machine, handler table, clocks, run mode, sync and async entry
// points, and the plugin helper.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/core/tests/plugin_test_plugins.h"
#include "platform/ThreadName.h"
#include "testing/UmbLogCapture.h"

namespace {

using zerivo::MicroCoreHandler;

using plugin_test::FrameData;
using LogCapture = testkit::UmbLogCapture;
using plugin_test::MakePlugin;
using plugin_test::RecordingPlugin;
using testkit::WaitUntil;
using zerivo::nerbo::Clock;
using zerivo::nerbo::PluginHelper;
using zerivo::nerbo::TesqoPlugin;

using plugin_test::kInline;
using plugin_test::kOwnThread;

// Both test messages give the base class their own s_type_id. Dispatch and the recorded lists go
// by that id, and `to` is the payload that a typed handler can read back.
class SeekMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(SeekMsg)
    explicit SeekMsg(int64_t to) : PluginMsg(s_type_id), to_(to) {}
    int64_t to() const { return to_; }

  private:
    int64_t to_;
};
// OtherMsg is set up with the same kEditorEventMsgs argument, yet the two ids have to come out
// different. Were they equal, an OtherMsg would be looked up under the SeekMsg entry in the
// dispatch test.
ZERIVO_TYPE_ID_INITIALIZER(SeekMsg, zerivo::type_id::kEditorEventMsgs)

class OtherMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(OtherMsg)
    OtherMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(OtherMsg, zerivo::type_id::kEditorEventMsgs)

// A plugin with a handler table: SeekMsg and data type 9 have typed handlers.
class TablePlugin : public RecordingPlugin {
  public:
    TablePlugin(MicroCoreHandler* core, int32_t id, const std::string& name, uint32_t mode)
        : RecordingPlugin(core, id, name, mode) {
        // The entries are member function pointers, not bound to an object, so one table can serve
        // several plugins and the call goes to whichever plugin received the message. OnSeek and
        // OnTypeNine must keep the parameter types registered here.
        SetHandler(zerivo::nerbo::PluginMsgHandlerOf<TablePlugin>::Create([](auto& table) {
            table.template AddMsg<SeekMsg>(&TablePlugin::OnSeek);
            table.AddData(9, &TablePlugin::OnTypeNine);
        }));
    }
    std::vector<int64_t> seeks() const { return Get(seeks_); }
    // The comma expression records first and then answers 0. Note takes the base class's mutex, so
    // seeks() can be read from the test thread while the plugin's thread is appending.
    int32_t OnSeek(const std::shared_ptr<SeekMsg>& msg) { return Note(seeks_, msg->to()), 0; }
    // The answer is nonzero so that it stands out: RecordingPlugin::OnData prefers a nonzero table
    // code to data_code, and the sender of a synchronous type 9 item gets 123 back.
    int32_t OnTypeNine(const std::shared_ptr<zerivo::PluginData>&) { return 123; }

  private:
    std::vector<int64_t> seeks_;
};

// Counts idle calls; answers `idle_answer`.
class IdlePlugin : public RecordingPlugin {
  public:
    using RecordingPlugin::RecordingPlugin;
    // Atomic because the plugin's thread writes it while the test polls it.
    std::atomic<int> idle_calls{0};
    // Starts true and is only ever cleared, so a single call on a wrong thread stays visible.
    std::atomic<bool> on_own_thread{true};

  protected:
    int32_t OnProcess() override {
        if (platform::CurrentThreadName() != name()) on_own_thread = false;
        // Calls one to four answer 0, the fifth and later ones -1. The test waits for a count of
        // 5, so it relies on being called again after each 0.
        return ++idle_calls < 5 ? 0 : -1;
    }
};

class PluginStateTest : public ::testing::Test {
  protected:
    // The core is shut down before the plugins are. Some tests have already called CommonUninit on
    // a plugin by then, so that call has to bear being repeated.
    void TearDown() override {
        core_->UnInit();
        for (auto& p : plugins_) p->CommonUninit();
    }
    // Every plugin made here goes into plugins_, which is how TearDown finds it. The fixed name
    // "sm" and the id give the thread name that tests compare with, such as "sm_1" for id 1.
    template <typename P = RecordingPlugin>
    std::shared_ptr<P> Make(int32_t id, uint32_t mode = kOwnThread) {
        auto p = MakePlugin<P>(core_.get(), id, "sm", mode);
        plugins_.push_back(p);
        return p;
    }

    LogCapture log_;
    // Declared before plugins_, so it is destroyed after that list. The plugins are built with a
    // raw pointer to the core and must not outlive it.
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::vector<std::shared_ptr<TesqoPlugin>> plugins_;
};

using Step = int32_t (*)(const std::shared_ptr<TesqoPlugin>&, bool);

// Walks the whole life cycle in both queue modes. Stop leads back to the initialised state, not to
// prepared, which is why a second Prepare has to come before UnPrepare.
TEST_F(PluginStateTest, FullCycleRunsEveryHookInOrder) {
    for (uint32_t mode : {kOwnThread, kInline}) {
        // The mode value doubles as the plugin id, so the two plugins get ids 1 and 2 in the same
        // core.
        auto p = Make(static_cast<int32_t>(mode), mode);
        EXPECT_EQ(p->state(), TesqoPlugin::kStateInitialised);
        const Step steps[] = {PluginHelper::Prepare,  PluginHelper::Play, PluginHelper::Pause,
                              PluginHelper::Play,     PluginHelper::Stop, PluginHelper::Prepare,
                              PluginHelper::UnPrepare};
        // Synchronous steps finish before they return, so the hooks and the state can be read
        // afterwards without a Flush.
        for (Step step : steps) EXPECT_EQ(step(p, true), 0);
        EXPECT_EQ(p->hooks(),
                  (std::vector<std::string>{"Init", "OnPrepare", "OnPlay", "OnPause", "OnPlay",
                                            "OnStop", "OnPrepare", "OnUnPrepare"}));
        EXPECT_EQ(p->state(), TesqoPlugin::kStateInitialised);
    }
    EXPECT_EQ(log_.Count("TesqoPlugin", "state error"), 0u);
}

// Each case brings a fresh plugin into a state with `setup`, then tries one step that this state
// forbids. A refusal answers 0 just as success does, so only the log line, the unchanged state and
// the unchanged hook list show it.
TEST_F(PluginStateTest, RefusedTransitionsLogAndAnswerZero) {
    struct Case {
        std::vector<Step> setup;
        Step step;
        bool sync;
        uint32_t state;  // before and after
        const char* line;
    };
    // The number in brackets is the state at the time of the refusal. After Prepare and Play the
    // state is 4, so UnPrepare logs "[4]" and the plugin stays at 4.
    const Case cases[] = {
        {{}, PluginHelper::Play, true, 1, "tesqo plugin change play state error : [1]"},
        {{}, PluginHelper::Pause, true, 1, "tesqo plugin change pause state error : [1]"},
        {{}, PluginHelper::Stop, false, 1, "tesqo plugin change stop state error : [1]"},
        {{}, PluginHelper::UnPrepare, true, 1, "tesqo plugin change unprepared state error : [1]"},
        {{PluginHelper::Prepare},
         PluginHelper::Prepare,
         true,
         2,
         "tesqo plugin change prepared state error : [2]"},
        {{PluginHelper::Prepare},
         PluginHelper::Pause,
         true,
         2,
         "tesqo plugin change pause state error : [2]"},
        {{PluginHelper::Prepare, PluginHelper::Play},
         PluginHelper::UnPrepare,
         false,
         4,
         "tesqo plugin change unprepared state error : [4]"},
        {{PluginHelper::Prepare, PluginHelper::Play},
         PluginHelper::Play,
         true,
         4,
         "tesqo plugin change play state error : [4]"},
    };
    // Plugins of earlier cases stay in the core until TearDown, so each case needs a new id.
    int32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = Make(id++);
        for (Step s : c.setup) ASSERT_EQ(s(p, true), 0);
        const auto hooks_before = p->hooks();
        // Drops whatever the setup steps logged, so the count of 1 and the last line below belong
        // to the refused step alone.
        log_.Clear();
        EXPECT_EQ(c.step(p, c.sync), 0);
        // Needed for the cases with sync false, where the step may still be queued when the call
        // returns.
        p->Flush();
        EXPECT_EQ(p->state(), c.state);
        EXPECT_EQ(p->hooks(), hooks_before);
        EXPECT_EQ(log_.Count("TesqoPlugin", c.line), 1u);
        const auto lines = log_.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().level, umb_logger::kLevelError);
        EXPECT_EQ(lines.back().module, umb_logger::kModuleFramework);
    }
    // Stop from prepared is allowed.
    auto p = Make(id++);
    PluginHelper::Prepare(p, true);
    EXPECT_EQ(PluginHelper::Stop(p, true), 0);
    EXPECT_EQ(p->state(), TesqoPlugin::kStateInitialised);
}

// A failing OnPrepare passes its code to a synchronous caller and keeps the plugin at state 1,
// from which Prepare can be tried again.
TEST_F(PluginStateTest, FailingPrepareHookLeavesThePluginInitialised) {
    auto p = Make(1);
    p->prepare_code = -42;
    EXPECT_EQ(PluginHelper::Prepare(p, true), -42);
    EXPECT_EQ(p->state(), TesqoPlugin::kStateInitialised);
    EXPECT_EQ(PluginHelper::Play(p, true), 0);  // refused: not prepared
    EXPECT_EQ(log_.Count("TesqoPlugin", "play state error : [1]"), 1u);
    // Asynchronously the sender only learns the post's answer; the state is the same.
    EXPECT_EQ(PluginHelper::Prepare(p, false), 0);
    // Lets the queued Prepare run first. Without it the state check could pass merely because
    // nothing had happened yet.
    p->Flush();
    EXPECT_EQ(p->state(), TesqoPlugin::kStateInitialised);
    // Once the hook succeeds the plugin prepares normally.
    p->prepare_code = 0;
    EXPECT_EQ(PluginHelper::Prepare(p, true), 0);
    EXPECT_EQ(p->state(), TesqoPlugin::kStatePrepared);
}

TEST_F(PluginStateTest, HandlerTableDispatch) {
    auto p = Make<TablePlugin>(1);
    EXPECT_EQ(PluginHelper::SendMsg(p, std::make_shared<SeekMsg>(300), true), 0);
    EXPECT_EQ(PluginHelper::SendMsg(p, std::make_shared<OtherMsg>(), false), 0);
    // The OtherMsg was sent asynchronously, so its record may be missing until the queue has run
    // it.
    p->Flush();
    EXPECT_EQ(p->seeks(), (std::vector<int64_t>{300}));
    // A message taken by the table still reaches OnOtherMsg; so does one the table lacks.
    EXPECT_EQ(p->other_msgs(), (std::vector<uint64_t>{SeekMsg::s_type_id, OtherMsg::s_type_id}));
    // The reference time goes to its own hook only.
    EXPECT_EQ(PluginHelper::SendMsg(p, std::make_shared<zerivo::PluginReferenceTimeMsg>(77), true),
              0);
    // Still the two earlier entries: the time message added nothing here.
    EXPECT_EQ(p->other_msgs().size(), 2u);
    ASSERT_EQ(p->times().size(), 1u);
    EXPECT_EQ(p->times()[0].time_us, 77);
    // Data dispatch answers the typed handler's code (sync), 0 for an unknown type.
    EXPECT_EQ(p->SendData(std::make_shared<FrameData>(1, 9), true), 123);
    // No entry exists for type 8, so the table yields 0 and RecordingPlugin::OnData falls back to
    // data_code, which is 0 as well.
    EXPECT_EQ(p->SendData(std::make_shared<FrameData>(2, 8), true), 0);
    // A second plugin of the class shares the table.
    auto q = Make<TablePlugin>(2);
    PluginHelper::SendMsg(q, std::make_shared<SeekMsg>(5), true);
    // Only 5 is listed, not the 300 sent to the first plugin: the table is shared, the recorded
    // values are not.
    EXPECT_EQ(q->seeks(), (std::vector<int64_t>{5}));
}

TEST_F(PluginStateTest, CommonInitAnswersInitAndWarnsWhenRepeated) {
    // Built without MakePlugin, which would already have run CommonInit. This way the created
    // state can be seen and init_code can be set in time.
    auto p = std::make_shared<RecordingPlugin>(core_.get(), 1, "sm", kOwnThread);
    plugins_.push_back(p);
    EXPECT_EQ(p->state(), TesqoPlugin::kStateCreated);
    p->init_code = 17;
    EXPECT_EQ(p->CommonInit(), 17);
    // A nonzero Init code is handed back but does not hold the state, unlike a nonzero OnPrepare
    // code.
    EXPECT_EQ(p->state(), TesqoPlugin::kStateInitialised);
    EXPECT_EQ(log_.Count("TesqoPlugin", "wrong state"), 0u);
    p->init_code = 0;
    PluginHelper::Prepare(p, true);
    // Repeated from the prepared state, 2, CommonInit logs the warning, runs Init again and sets
    // the state back to initialised. OnUnPrepare is not called on the way, as the hook list shows.
    EXPECT_EQ(p->CommonInit(), 0);
    EXPECT_EQ(log_.Count("TesqoPlugin", "Plugin CommonInit warning, wrong state[2]."), 1u);
    EXPECT_EQ(p->state(), TesqoPlugin::kStateInitialised);
    EXPECT_EQ(p->hooks(), (std::vector<std::string>{"Init", "OnPrepare", "Init"}));

    // A queue that cannot run (mode 0 needs a shared thread, and plugins give none) never runs
    // Init: CommonInit says so instead of answering success.
    auto stranded = std::make_shared<RecordingPlugin>(core_.get(), 2, "stranded", 0);
    plugins_.push_back(stranded);
    EXPECT_EQ(stranded->CommonInit(), zerivo::kErrNotReady);
    EXPECT_TRUE(stranded->hooks().empty());
    EXPECT_EQ(PluginHelper::Prepare(stranded, true), zerivo::kErrNotReady);
}

// In run mode 0 a plugin with its own thread has OnProcess called there while idle. An inline
// plugin stores the mode, but no idle call follows.
TEST_F(PluginStateTest, RunModeGivesTheOwnThreadAnIdleHook) {
    auto owned = Make<IdlePlugin>(1);
    owned->SetRunMode(1);  // already 1: nothing
    EXPECT_EQ(owned->idle_calls.load(), 0);
    owned->SetRunMode(0);
    // The calls come from the plugin's thread, so the test has to wait for them rather than check
    // at once.
    ASSERT_TRUE(WaitUntil([&] { return owned->idle_calls.load() >= 5; }));
    EXPECT_TRUE(owned->on_own_thread.load());
    EXPECT_EQ(owned->run_mode(), 0);
    owned->SetRunMode(1);

    auto inline_plugin = Make<IdlePlugin>(2, kInline);
    inline_plugin->SetRunMode(0);
    EXPECT_EQ(inline_plugin->run_mode(), 0);
    // Sends a message through the inline queue, giving a wrongly installed idle hook a chance to
    // run before the count is checked.
    PluginHelper::Prepare(inline_plugin, true);
    EXPECT_EQ(inline_plugin->idle_calls.load(), 0);
}

TEST_F(PluginStateTest, ReferenceTimeReachesTheOwnThreadOnlyWithAClock) {
    auto p = Make(1);
    p->NotifyReferenceTime(10);  // no clock: nothing is sent
    p->Flush();
    EXPECT_TRUE(p->times().empty());

    // Time travels from the driver to the subscribed clock and on to the plugin attached as its
    // reference handler. 40000 plus an increment of 10000 arrives as 50000.
    auto driver = std::make_shared<Clock>();
    auto clock = std::make_shared<Clock>();
    p->SetClock(clock);
    EXPECT_TRUE(clock->IsReferenceHandler(p.get()));
    driver->SubscribePlayedTimeNotify(clock);
    driver->UpdatePlayedTime(40000);
    driver->UpdateIncrementPlayedTime(10000);
    p->Flush();
    const auto times = p->times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].time_us, 40000);
    EXPECT_EQ(times[1].time_us, 50000);
    // The driver is called on the test thread, yet the hook has to run on the plugin's own.
    for (const auto& t : times) EXPECT_EQ(t.thread, "sm_1");
}

TEST_F(PluginStateTest, SecondClockDetachesTheFirst) {
    auto p = Make(1);
    auto first = std::make_shared<Clock>();
    auto second = std::make_shared<Clock>();
    p->SetClock(first);
    p->SetClock(first);  // the same clock again keeps it attached
    EXPECT_TRUE(first->IsReferenceHandler(p.get()));
    p->SetClock(second);
    EXPECT_FALSE(first->IsReferenceHandler(p.get()));
    EXPECT_TRUE(second->IsReferenceHandler(p.get()));
    EXPECT_EQ(p->GetClock(), second);
    // The first clock has lost its handler, so this time goes nowhere and 2 is the only one
    // recorded.
    first->NotifyReferenceTime(1);
    second->NotifyReferenceTime(2);
    p->Flush();
    ASSERT_EQ(p->times().size(), 1u);
    EXPECT_EQ(p->times()[0].time_us, 2);
    // A clock that another plugin took over is not detached by this plugin.
    auto other = Make(2);
    // The second clock now serves `other`. When p moves away from it on the next line, p must
    // clear the handler only if it is still p itself, or `other` would lose its time.
    other->SetClock(second);
    p->SetClock(first);
    EXPECT_TRUE(second->IsReferenceHandler(other.get()));
    // An empty clock detaches.
    p->SetClock(nullptr);
    EXPECT_FALSE(first->IsReferenceHandler(p.get()));
    p->NotifyReferenceTime(3);
    p->Flush();
    EXPECT_EQ(p->times().size(), 1u);
}

// An event goes to the plugin in the same core whose id was set as the event address. Having no
// address answers -1 and logs, while an address without a plugin, such as 99, answers
// kErrNoSuchItem.
TEST_F(PluginStateTest, EventsGoToTheEventAddress) {
    auto sender = Make(1);
    auto receiver = Make(2);
    EXPECT_EQ(sender->SendEventMsg(std::make_shared<OtherMsg>()), -1);
    EXPECT_EQ(log_.Count("TesqoPlugin", "tesqo plugin SendEventMsg event addr not set"), 1u);
    sender->SetEventAddr(2);
    EXPECT_EQ(sender->SendEventMsg(std::make_shared<OtherMsg>()), 0);
    receiver->Flush();
    EXPECT_EQ(receiver->other_msgs(), (std::vector<uint64_t>{OtherMsg::s_type_id}));
    sender->SetEventAddr(99);
    EXPECT_EQ(sender->SendEventMsg(std::make_shared<OtherMsg>()), zerivo::kErrNoSuchItem);
}

TEST_F(PluginStateTest, SyncAndAsyncEntryPoints) {
    auto p = Make(1);
    std::string ran_on;
    // The outer task runs on the plugin's thread and calls ReceiveSyncTask again from there. If
    // the inner task were queued and waited for, the thread would wait for itself. The inner 9
    // comes back through both calls.
    EXPECT_EQ(p->ReceiveSyncTask([&] {
        ran_on = platform::CurrentThreadName();
        // A synchronous call from the plugin's own queue runs at once.
        return p->ReceiveSyncTask([] { return 9; });
    }),
              9);
    EXPECT_EQ(ran_on, "sm_1");
    std::atomic<int> async_runs{0};
    EXPECT_EQ(p->ReceiveAsyncTask([&] { ++async_runs; }), 0);
    p->Flush();
    EXPECT_EQ(async_runs.load(), 1);

    // After this both task entry points refuse with kErrNotReady, without running the task.
    // TearDown will call CommonUninit on the same plugin once more.
    p->CommonUninit();
    EXPECT_EQ(p->ReceiveSyncTask([] { return 1; }), zerivo::kErrNotReady);
    EXPECT_EQ(p->ReceiveAsyncTask([&] { ++async_runs; }), zerivo::kErrNotReady);
    // Unregistered: asynchronous messages find no plugin.
    EXPECT_EQ(PluginHelper::Play(p, false), zerivo::kErrNoSuchItem);
    EXPECT_EQ(p->hooks().back(), "UnInit");
}

TEST_F(PluginStateTest, HelperDescriptions) {
    auto a = Make(1);
    // Kept out of plugins_ on purpose: that list would hold a reference, and the link could not
    // show a vanished plugin further down.
    auto b = std::make_shared<RecordingPlugin>(core_.get(), 2, "b", kOwnThread);
    // The pointers are typed because a bare nullptr could not choose between the Info overloads.
    const zerivo::PluginInterface* no_plugin = nullptr;
    const zerivo::PluginLinkInfo* no_link = nullptr;
    const zerivo::PluginLinkConfig* no_config = nullptr;
    const zerivo::PluginData* no_data = nullptr;
    EXPECT_EQ(PluginHelper::Info(no_plugin), "nullptr");
    EXPECT_EQ(PluginHelper::Info(no_link), "nullptr");
    EXPECT_EQ(PluginHelper::Info(no_config), "nullptr");
    EXPECT_EQ(PluginHelper::Info(no_data), "nullptr");
    FrameData data(0, 11);
    // The number shown is the data type, 11, not the sequence number, 0.
    EXPECT_EQ(PluginHelper::Info(&data), "data[11]");
    EXPECT_EQ(PluginHelper::Info(a.get()), a->Description());

    zerivo::PluginLinkInfo link(a, b, nullptr);
    EXPECT_EQ(PluginHelper::Info(&link),
              a->Description() + " -> " + b->Description() + " : nullptr");
    // TearDown does not know this plugin, so the test stops its queue itself before dropping the
    // last reference. The link does not keep its ends alive and then prints "nullptr" for the
    // missing one.
    b->GetTaskQueue()->Stop();
    b.reset();
    EXPECT_EQ(PluginHelper::Info(&link), a->Description() + " -> nullptr : nullptr");

    // Long descriptions are cut to 127 characters.
    auto long_name =
        std::make_shared<RecordingPlugin>(core_.get(), 3, std::string(100, 'x'), kOwnThread);
    // The 100-character name appears at both ends, which makes the full text longer than the
    // limit.
    zerivo::PluginLinkInfo long_link(long_name, long_name, nullptr);
    EXPECT_EQ(PluginHelper::Info(&long_link).size(), 127u);
    long_name->GetTaskQueue()->Stop();

    for (Step step : {PluginHelper::Prepare, PluginHelper::UnPrepare, PluginHelper::Play,
                      PluginHelper::Stop, PluginHelper::Pause}) {
        // With an empty plugin pointer the helper answers its own code, so no plugin is needed to
        // report the error.
        EXPECT_EQ(step(nullptr, true), zerivo::kErrHelperNoPlugin);
    }
    EXPECT_EQ(PluginHelper::SendMsg(nullptr, std::make_shared<OtherMsg>(), false),
              zerivo::kErrHelperNoPlugin);
    EXPECT_EQ(PluginHelper::SendData(nullptr, std::make_shared<FrameData>(1)),
              zerivo::kErrHelperNoPlugin);
    EXPECT_EQ(PluginHelper::SendData(a, std::make_shared<FrameData>(1)), 0);
    a->Flush();
    EXPECT_EQ(a->data_seqs(), (std::vector<int64_t>{1}));
}

}  // namespace
