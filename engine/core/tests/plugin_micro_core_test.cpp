// The plugin interface, links, the message centre and the micro core.
#include <atomic>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/MsgCenter.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginLinkConfig.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/tests/plugin_test_plugins.h"
#include "engine/core/tests/task_test_helpers.h"

namespace {

using zerivo::MicroCoreHandler;
using zerivo::MsgCenter;

using plugin_test::FrameData;
using plugin_test::MakePlugin;
using plugin_test::RecordingPlugin;
using testkit::WaitUntil;
using zerivo::PluginLinkConfig;
using zerivo::PluginLinkInfo;

using plugin_test::kInline;
using plugin_test::kOwnThread;

// A link configuration whose whole content is one number. Two objects with the same tag are equal
// without being the same object, which lets the tests tell comparison by value from comparison by
// pointer.
class TagConfig : public PluginLinkConfig {
  public:
    ZERIVO_TYPE_ID_MEMBERS(TagConfig)
    explicit TagConfig(int tag) : PluginLinkConfig(s_type_id), tag_(tag) {}
    // The type id is compared first, and && stops there on a mismatch. The static_cast is valid
    // only because of this order: on another kind of configuration it would read a tag_ that does
    // not exist.
    bool Equals(const PluginLinkConfig& other) const override {
        return other.type_id() == s_type_id && static_cast<const TagConfig&>(other).tag_ == tag_;
    }
    std::string ToString() const override { return "tag " + std::to_string(tag_); }

  private:
    int tag_;
};
ZERIVO_TYPE_ID_INITIALIZER(TagConfig, zerivo::type_id::kLinkConfigs)

class PingMsg : public zerivo::PluginMsg {
  public:
    // The message has no content. Tests recognise it by its type id alone, and RecordingPlugin
    // lists it under other_msgs().
    ZERIVO_TYPE_ID_MEMBERS(PingMsg)
    PingMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(PingMsg, zerivo::type_id::kTimelineMsgs)

class MicroCoreTest : public ::testing::Test {
  protected:
    // UnInit posts the link removals while the queues still run, and only then are the plugins
    // shut down. A plugin that a test has already shut down is harmless here, because a second
    // CommonUninit does nothing and returns 0.
    void TearDown() override {
        core_->UnInit();
        for (auto& p : plugins_) p->CommonUninit();
    }
    // Ids need not be unique. Making a second plugin with an id in use hands the registration to
    // the new one, while plugins_ keeps the earlier one alive until TearDown or until a test
    // erases it.
    std::shared_ptr<RecordingPlugin> Make(int32_t id, uint32_t mode = kOwnThread,
                                          const std::string& name = "p") {
        auto p = MakePlugin(core_.get(), id, name, mode);
        plugins_.push_back(p);
        return p;
    }
    // Runs everything queued on the plugin's queue so far.
    static void Drain(const std::shared_ptr<RecordingPlugin>& p) { p->Flush(); }

    // Declared before plugins_ so that it is destroyed after them: the plugins are given this core
    // as a raw pointer.
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::vector<std::shared_ptr<RecordingPlugin>> plugins_;
};

TEST_F(MicroCoreTest, NameDescriptionAndQueueFollowNameAndId) {
    auto p = Make(7, kOwnThread, "timeline_plugin");
    EXPECT_EQ(p->name(), "timeline_plugin_7");
    // The description is an address, the full name and the id. The full name already ends in the
    // id, hence the 7 twice.
    EXPECT_TRUE(std::regex_match(p->Description(), std::regex("0x[0-9a-f]+_timeline_plugin_7_7")))
        << p->Description();
    EXPECT_EQ(p->GetTaskQueue()->name(), "timeline_plugin_7");
    EXPECT_EQ(p->GetTaskQueue()->GetThreadName(), "timeline_plugin_7");
    EXPECT_EQ(p->GetMicroCore(), core_.get());
    EXPECT_EQ(p->GetExtension(), nullptr);
}

TEST_F(MicroCoreTest, LinkMatchingRules) {
    auto a = Make(1), b = Make(2), c = Make(3);
    auto tag1 = std::make_shared<TagConfig>(1);
    PluginLinkInfo plain(a, b, nullptr);
    PluginLinkInfo tagged(a, b, tag1);
    struct Case {
        const PluginLinkInfo* link;
        std::shared_ptr<RecordingPlugin> source, destination;
        std::shared_ptr<PluginLinkConfig> config;
        bool match;
    };
    // Each row gives a link, the three values it is asked about and the expected answer. A match
    // needs source, destination and configuration to agree. Configurations agree when both are
    // empty, are the same object or are equal by Equals, so a new TagConfig(1) matches tag1 while
    // TagConfig(2) does not.
    const Case cases[] = {
        {&plain, a, b, nullptr, true},  // both empty
        {&plain, a, b, tag1, false},    // one empty
        {&tagged, a, b, nullptr, false},
        {&tagged, a, b, tag1, true},                            // same pointer
        {&tagged, a, b, std::make_shared<TagConfig>(1), true},  // Equals
        {&tagged, a, b, std::make_shared<TagConfig>(2), false},
        {&tagged, b, a, tag1, false},  // direction counts
        {&tagged, a, c, tag1, false},
        {&tagged, nullptr, b, tag1, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        EXPECT_EQ(k.link->Matches(k.source, k.destination, k.config), k.match) << "case " << i;
    }
    // Ids count, not addresses: a plugin that took over the id matches.
    auto b_again = std::make_shared<RecordingPlugin>(core_.get(), 2, "p", kOwnThread);
    EXPECT_TRUE(plain.Matches(a, b_again, nullptr));
    // This plugin was not made by Make, so TearDown does not know it and its queue has to be
    // stopped here.
    b_again->GetTaskQueue()->Stop();
}

TEST_F(MicroCoreTest, LinkSendDataResultsAndDelivery) {
    auto source = Make(1);
    auto inline_dest = Make(2, kInline);
    auto queued_dest = Make(3);
    auto to_inline = std::make_shared<PluginLinkInfo>(source, inline_dest, nullptr);
    auto to_queued = std::make_shared<PluginLinkInfo>(source, queued_dest, nullptr);

    EXPECT_EQ(to_inline->SendData(nullptr), zerivo::kErrInvalidArgument);
    // Refused data leaves no trace in the destination's statistics.
    EXPECT_EQ(inline_dest->GetTaskQueue()->statistics()->InCount(0), 0);

    // Inline destination: OnData has run on this thread when SendData returns, and its failure
    // is not reported.
    inline_dest->data_code = -77;
    EXPECT_EQ(to_inline->SendData(std::make_shared<FrameData>(1)), 0);
    EXPECT_EQ(inline_dest->data_seqs(), (std::vector<int64_t>{1}));
    // One delivery is counted on both sides: as processed in the destination's queue statistics,
    // although no task was queued, and as sent in the source's.
    EXPECT_EQ(inline_dest->GetTaskQueue()->statistics()->OutCount(0), 1);
    EXPECT_EQ(source->GetTaskQueue()->statistics()->SentCount(0), 1);

    // Special data types count as their own kind.
    EXPECT_EQ(to_inline->SendData(std::make_shared<FrameData>(2, 11)), 0);
    EXPECT_EQ(inline_dest->GetTaskQueue()->statistics()->InCount(1), 1);

    // Own-thread destination: a data task, run on the destination's thread.
    EXPECT_EQ(to_queued->SendData(std::make_shared<FrameData>(3)), 0);
    Drain(queued_dest);
    EXPECT_EQ(queued_dest->data_threads(), (std::vector<std::string>{"p_3"}));

    // A destination sharing the source's thread name gets a direct call on the caller's thread.
    auto twin = Make(1, kOwnThread);  // same name and id as the source: same thread name
    auto to_twin = std::make_shared<PluginLinkInfo>(source, twin, nullptr);
    EXPECT_EQ(to_twin->SendData(std::make_shared<FrameData>(4)), 0);
    EXPECT_EQ(twin->data_seqs(), (std::vector<int64_t>{4}));
    // The frame ran on the test's thread, which is not called p_1. The choice of a direct call
    // thus depends on the names of the two plugins' threads, not on the thread that calls
    // SendData.
    EXPECT_NE(twin->data_threads()[0], "p_1");

    // A stopped destination queue, then a destination that is gone.
    queued_dest->CommonUninit();
    EXPECT_EQ(to_queued->SendData(std::make_shared<FrameData>(5)), zerivo::kErrNotReady);
    // The fixture's list is another owner. Without this erase the reset below would not destroy
    // the plugin, and the last check would only repeat the stopped-queue case.
    std::erase(plugins_, queued_dest);
    queued_dest.reset();
    EXPECT_EQ(to_queued->SendData(std::make_shared<FrameData>(6)), zerivo::kErrNotReady);
}

// Holds the destination's thread inside one task so that nothing leaves its data queue, fills the
// queue to its limit, and checks that both ways of sending refuse the next frame.
TEST_F(MicroCoreTest, FullDataQueueRefusesTheNextItem) {
    auto source = Make(1);
    auto dest = Make(2);
    auto link = std::make_shared<PluginLinkInfo>(source, dest, nullptr);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocked;
    // The future is captured by value, as each waiter needs its own copy, while blocked is
    // captured by reference and has to outlive the task. The drain at the end of the test makes
    // sure of that.
    dest->ReceiveAsyncTask([released, &blocked] {
        blocked.set_value();
        released.wait();
    });
    blocked.get_future().wait();  // the destination thread is busy: data tasks pile up
    for (int i = 0; i < avbase::SerialTaskQueue::kDataTaskLimit; ++i) {
        ASSERT_EQ(link->SendData(std::make_shared<FrameData>(i)), 0) << i;
    }
    // The limit belongs to the destination's queue and not to the link, so sending through the
    // core without a link meets the same -1.
    EXPECT_EQ(link->SendData(std::make_shared<FrameData>(999)), -1);
    EXPECT_EQ(core_->SendData(dest, std::make_shared<FrameData>(998)), -1);
    release.set_value();
    Drain(dest);
    // Refused frames are dropped and not kept for later: 999 and 998 never arrive, and the count
    // is exactly the limit.
    EXPECT_EQ(dest->data_count(), static_cast<size_t>(avbase::SerialTaskQueue::kDataTaskLimit));
}

TEST_F(MicroCoreTest, LinkingTwiceWithEqualConfigurationsMakesOneLink) {
    auto a = Make(1), b = Make(2);
    EXPECT_EQ(core_->LinkSourceDest(a, b, std::make_shared<TagConfig>(1)), 0);
    // A different object with the same tag, so the duplicate is found by Equals and not by
    // address.
    EXPECT_EQ(core_->LinkSourceDest(a, b, std::make_shared<TagConfig>(1)), -1);
    EXPECT_EQ(core_->LinkSourceDest(a, b, std::make_shared<TagConfig>(2)), 0);
    // An empty configuration counts as a value of its own. It makes a third link beside tags 1 and
    // 2, and a second empty one is a duplicate.
    EXPECT_EQ(core_->LinkSourceDest(a, b, nullptr), 0);
    EXPECT_EQ(core_->LinkSourceDest(a, b, nullptr), -1);
    EXPECT_EQ(core_->LinkSourceDest(nullptr, b, nullptr), zerivo::kErrInvalidArgument);
    EXPECT_EQ(core_->LinkSourceDest(a, nullptr, nullptr), zerivo::kErrInvalidArgument);
    Drain(a);
    Drain(b);
    // Five calls had valid plugins and three made a link. Three events on each side show that a
    // refused call notifies nobody.
    EXPECT_EQ(b->link_events(), (std::vector<std::string>(3, "AddInputLink")));
    EXPECT_EQ(a->link_events(), (std::vector<std::string>(3, "AddOutputLink")));
    EXPECT_EQ(core_->GetLinks().size(), 3u);
}

// Two threads ask for the same link at the same moment, 200 times over. Looking for a duplicate
// and adding the link must be one step in the core, otherwise both threads could find nothing and
// both add.
TEST_F(MicroCoreTest, ConcurrentLinkingOfOnePairMakesOneLink) {
    auto a = Make(1), b = Make(2);
    constexpr int kRounds = 200;
    int made = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        int32_t results[2] = {};
        auto link = [&](int slot) {
            // A simple barrier: each thread reports in and spins until both have, so that the two
            // calls below overlap as closely as possible.
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            // The tag is the round number, so links left from earlier rounds cannot cause the
            // refusal. Each thread writes its own slot, and the slots are read only after both
            // joins.
            results[slot] = core_->LinkSourceDest(a, b, std::make_shared<TagConfig>(round));
        };
        std::thread t1(link, 0), t2(link, 1);
        t1.join();
        t2.join();
        // Exactly one thread wins and exactly one is refused. Checking both counts also catches a
        // result that is neither 0 nor -1.
        EXPECT_EQ((results[0] == 0) + (results[1] == 0), 1) << "round " << round;
        EXPECT_EQ((results[0] == -1) + (results[1] == -1), 1) << "round " << round;
        made += (results[0] == 0) + (results[1] == 0);
    }
    Drain(b);
    EXPECT_EQ(made, kRounds);
    EXPECT_EQ(core_->GetLinks().size(), static_cast<size_t>(kRounds));
    // The losing calls sent no notice either: 200 links and 200 events for 400 calls.
    EXPECT_EQ(b->link_events().size(), static_cast<size_t>(kRounds));
}

TEST_F(MicroCoreTest, UnlinkingTellsTheSourceAndThenTheDestination) {
    auto a = Make(1), b = Make(2);
    EXPECT_EQ(core_->UnLinkSourceDest(a, b, nullptr), zerivo::kErrNoSuchItem);
    ASSERT_EQ(core_->LinkSourceDest(a, b, std::make_shared<TagConfig>(5)), 0);
    // The pair is linked, but with tag 5. Tag 6 does not name that link, so nothing is removed.
    EXPECT_EQ(core_->UnLinkSourceDest(a, b, std::make_shared<TagConfig>(6)),
              zerivo::kErrNoSuchItem);
    // A new object with tag 5 is enough to find the link. The caller need not keep the
    // configuration it linked with.
    EXPECT_EQ(core_->UnLinkSourceDest(a, b, std::make_shared<TagConfig>(5)), 0);
    EXPECT_EQ(core_->UnLinkSourceDest(a, b, std::make_shared<TagConfig>(5)),
              zerivo::kErrNoSuchItem);
    EXPECT_EQ(core_->UnLinkSourceDest(a, nullptr, nullptr), zerivo::kErrInvalidArgument);
    // Both plugins handle link notices on their own queues, so the event lists are complete only
    // after these drains.
    Drain(a);
    Drain(b);
    EXPECT_EQ(a->link_events(), (std::vector<std::string>{"AddOutputLink", "RemoveOutputLink"}));
    EXPECT_EQ(b->link_events(), (std::vector<std::string>{"AddInputLink", "RemoveInputLink"}));
    EXPECT_TRUE(a->outputs().empty());
    EXPECT_TRUE(core_->GetLinks().empty());
}

TEST_F(MicroCoreTest, RemovingAPluginTakesDownEveryLinkOfItThenUnregistersIt) {
    auto a = Make(1), b = Make(2), c = Make(3);
    // Four links, of which the first three touch b: two from a to b with different configurations,
    // and one from b to c. The link from a to c must survive.
    core_->LinkSourceDest(a, b, nullptr);
    core_->LinkSourceDest(a, b, std::make_shared<TagConfig>(1));
    core_->LinkSourceDest(b, c, nullptr);
    core_->LinkSourceDest(a, c, nullptr);
    EXPECT_EQ(core_->RemovePlugin(nullptr), zerivo::kErrInvalidArgument);
    EXPECT_EQ(core_->RemovePlugin(b), 0);
    // b is unregistered by now, but its queue still runs, so it receives its own removal notices
    // as well.
    for (auto& p : {a, b, c}) Drain(p);
    EXPECT_EQ(a->link_events(),
              (std::vector<std::string>{"AddOutputLink", "AddOutputLink", "AddOutputLink",
                                        "RemoveOutputLink", "RemoveOutputLink"}));
    // For b, both input links are taken down before the output link. The lists compare order as
    // well as number, so a change to the order of removal in the core shows here.
    EXPECT_EQ(b->link_events(),
              (std::vector<std::string>{"AddInputLink", "AddInputLink", "AddOutputLink",
                                        "RemoveInputLink", "RemoveInputLink", "RemoveOutputLink"}));
    EXPECT_EQ(c->link_events(),
              (std::vector<std::string>{"AddInputLink", "AddInputLink", "RemoveInputLink"}));
    ASSERT_EQ(core_->GetLinks().size(), 1u);  // a -> c stays
    EXPECT_EQ(core_->GetLinks()[0]->destination(), c);
    // b still exists as an object, but its id no longer leads to it.
    EXPECT_EQ(core_->SendMsg(2, std::make_shared<PingMsg>()), zerivo::kErrNoSuchItem);
}

TEST_F(MicroCoreTest, MessagesByIdAndTheirFailures) {
    auto a = Make(1);
    // Id 0 is an invalid argument, whereas 42 is a usable id that nobody holds. The two cases have
    // different error codes.
    EXPECT_EQ(core_->SendMsg(0, std::make_shared<PingMsg>()), zerivo::kErrInvalidArgument);
    EXPECT_EQ(core_->SendMsg(1, nullptr), zerivo::kErrInvalidArgument);
    EXPECT_EQ(core_->SendMsg(42, std::make_shared<PingMsg>()), zerivo::kErrNoSuchItem);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core_->SendMsg(1, std::make_shared<PingMsg>()), 0);
    Drain(a);
    EXPECT_EQ(a->other_msgs(), std::vector<uint64_t>(3, PingMsg::s_type_id));

    core_->UnInit();
    // After UnInit the answer is kErrNotReady, although the plugin that held id 1 still exists.
    EXPECT_EQ(core_->SendMsg(1, std::make_shared<PingMsg>()), zerivo::kErrNotReady);
    EXPECT_EQ(core_->AddPlugin(a), 0);  // nothing to register with
    EXPECT_EQ(core_->RemovePlugin(a), 0);
}

TEST_F(MicroCoreTest, SendDataWithoutALink) {
    auto inline_plugin = Make(1, kInline);
    auto queued = Make(2);
    EXPECT_EQ(core_->SendData(nullptr, std::make_shared<FrameData>(1)),
              zerivo::kErrInvalidArgument);
    EXPECT_EQ(core_->SendData(queued, nullptr), zerivo::kErrInvalidArgument);
    // The inline plugin's OnData returns this failure, yet SendData answers 0: the result covers
    // delivery, not processing.
    inline_plugin->data_code = -5;
    EXPECT_EQ(core_->SendData(inline_plugin, std::make_shared<FrameData>(1)), 0);
    EXPECT_EQ(inline_plugin->data_seqs(), (std::vector<int64_t>{1}));
    EXPECT_EQ(core_->SendData(queued, std::make_shared<FrameData>(2)), 0);
    Drain(queued);
    EXPECT_EQ(queued->data_seqs(), (std::vector<int64_t>{2}));
    queued->CommonUninit();
    // The plugin object is still alive and only its queue has stopped. The caller gets
    // kErrNotReady, the same code a link returns for a stopped destination.
    EXPECT_EQ(core_->SendData(queued, std::make_shared<FrameData>(3)), zerivo::kErrNotReady);
}

TEST_F(MicroCoreTest, ExternalHandlerPassesEventsOut) {
    // Having no handler is not an error: the event goes nowhere and the answer is 0.
    EXPECT_EQ(core_->SendExternMsg(std::make_shared<PingMsg>()), 0);
    std::vector<uint64_t> seen;
    core_->RegisterExternMsgHandler([&](const std::shared_ptr<zerivo::PluginMsg>& msg) {
        seen.push_back(msg->type_id());
        // The handler's own return value comes back from SendExternMsg unchanged, which the check
        // after this call relies on.
        return 20011001;
    });
    EXPECT_EQ(core_->SendExternMsg(std::make_shared<PingMsg>()), 20011001);
    EXPECT_EQ(seen, (std::vector<uint64_t>{PingMsg::s_type_id}));
    // Registering an empty function takes the handler away, and sending answers 0 again.
    core_->RegisterExternMsgHandler({});
    EXPECT_EQ(core_->SendExternMsg(std::make_shared<PingMsg>()), 0);

    // Plugins send events from their threads while the facade replaces its handler.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done.load()) {
            const int32_t rc = core_->SendExternMsg(std::make_shared<PingMsg>());
            // 0 is possible only before the loop below registers its first handler. After that a
            // whole handler must always be in place, answering 1 or 2.
            EXPECT_TRUE(rc == 0 || rc == 1 || rc == 2) << rc;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Each handler owns its answer through the capture: 1 for even i and 2 for odd i. A
        // handler that is replaced while being called must stay usable until that call ends.
        core_->RegisterExternMsgHandler(
            [answer = 1 + i % 2](const std::shared_ptr<zerivo::PluginMsg>&) { return answer; });
    }
    // Set before the join, since the sender leaves its loop only when it sees this flag.
    done = true;
    sender.join();
    core_->UnInit();
    EXPECT_EQ(core_->SendExternMsg(std::make_shared<PingMsg>()), zerivo::kErrNotReady);
}

TEST_F(MicroCoreTest, UnInitTakesEveryLinkDown) {
    auto a = Make(1), b = Make(2);
    // One link in each direction, so each plugin is a source once and a destination once, and both
    // kinds of removal reach both plugins.
    core_->LinkSourceDest(a, b, nullptr);
    core_->LinkSourceDest(b, a, nullptr);
    core_->UnInit();
    // UnInit leaves the plugins' queues running, so the removal notices can still be handled and
    // recorded here.
    Drain(a);
    Drain(b);
    EXPECT_TRUE(core_->GetLinks().empty());
    EXPECT_EQ(a->link_events(), (std::vector<std::string>{"AddOutputLink", "AddInputLink",
                                                          "RemoveOutputLink", "RemoveInputLink"}));
    EXPECT_EQ(b->link_events(), (std::vector<std::string>{"AddInputLink", "AddOutputLink",
                                                          "RemoveInputLink", "RemoveOutputLink"}));
}

TEST_F(MicroCoreTest, CommonUninitRunsOnceAndStopsTheQueue) {
    auto a = Make(1);
    EXPECT_EQ(a->CommonUninit(), 0);
    // Shutting down stops the queue at once, but the plugin and its queue object remain usable for
    // queries.
    EXPECT_FALSE(a->GetTaskQueue()->IsValid());
    // The second call touches neither the hook nor the core: a plugin now holding the id stays.
    auto successor = Make(1);
    EXPECT_EQ(a->CommonUninit(), 0);
    EXPECT_EQ(core_->SendMsg(1, std::make_shared<PingMsg>()), 0);
    Drain(successor);
    EXPECT_EQ(successor->other_msgs().size(), 1u);
    // UnInit appears once although CommonUninit ran twice on this plugin.
    EXPECT_EQ(a->hooks(), (std::vector<std::string>{"Init", "UnInit"}));
}

TEST(MsgCenterTest, RegistryRules) {
    // Capturing starts at info level because the registration lines counted below are part of what
    // is tested.
    task_test::RtcLogCapture log(avbase::kRtcLsInfo);
    auto core = std::make_shared<MicroCoreHandler>();
    auto first = std::make_shared<RecordingPlugin>(core.get(), 5, "first", kOwnThread);
    auto second = std::make_shared<RecordingPlugin>(core.get(), 5, "second", kOwnThread);
    // A message centre used on its own. The plugins need a core to be constructed, but they are
    // registered only here, through direct calls, and their queues are stopped by hand at the end.
    MsgCenter center;
    EXPECT_EQ(center.RegisterPlugin(nullptr), zerivo::kErrNullObject);
    EXPECT_EQ(center.UnregisterPlugin(nullptr), zerivo::kErrNullObject);
    // The message is checked before the id is looked up: id 5 is not registered yet, and still the
    // answer is kErrNullObject and not kErrNoSuchItem.
    EXPECT_EQ(center.SendMsg(5, nullptr), zerivo::kErrNullObject);
    EXPECT_EQ(center.SendMsg(5, std::make_shared<PingMsg>()), zerivo::kErrNoSuchItem);

    EXPECT_EQ(center.RegisterPlugin(first), 0);
    EXPECT_EQ(log.Count("name=first_5, id =5, New"), 1u);
    EXPECT_EQ(center.RegisterPlugin(second), 0);
    EXPECT_EQ(log.Count("name=second_5, id =5, Replace"), 1u);
    EXPECT_EQ(first.use_count(), 1);  // the replaced plugin was released
    EXPECT_EQ(center.SendMsg(5, std::make_shared<PingMsg>()), 0);
    second->Flush();
    // Flushing the replaced plugin as well gives a misdirected message the chance to arrive, so
    // the empty list below proves something.
    first->Flush();
    EXPECT_EQ(second->other_msgs().size(), 1u);
    EXPECT_TRUE(first->other_msgs().empty());

    // The earlier plugin leaving does not take its successor with it.
    EXPECT_EQ(center.UnregisterPlugin(first), 0);
    EXPECT_EQ(center.FindPlugin(5), second);
    EXPECT_EQ(center.UnregisterPlugin(second), 0);
    EXPECT_EQ(center.FindPlugin(5), nullptr);

    // A message whose plugin is released before its task runs is dropped silently.
    auto doomed = std::make_shared<RecordingPlugin>(core.get(), 6, "doomed", kOwnThread);
    center.RegisterPlugin(doomed);
    std::promise<void> release;
    // The queue gets an owner of its own here, because it has to be flushed and stopped after the
    // plugin is gone.
    auto queue = doomed->GetTaskQueue();
    // Occupies the queue's thread so that the message sent next stays waiting behind it until
    // release is set.
    queue->PostTask(avbase::CoreTask::create(AVBASE_FROM_HERE, "hold", avbase::kTaskTypeCommand,
                                             [f = release.get_future().share()] { f.wait(); }));
    EXPECT_EQ(center.SendMsg(6, std::make_shared<PingMsg>()), 0);
    // Drops the centre's reference. The test's own pointer is then the last one, and the reset
    // below destroys the plugin.
    center.ClearPlugins();
    std::weak_ptr<RecordingPlugin> weak = doomed;
    doomed.reset();
    // The message task is still queued at this point, so this shows that a waiting message does
    // not keep its plugin alive.
    EXPECT_TRUE(weak.expired());
    release.set_value();
    // Runs the held task and the message behind it. The message finds its plugin gone and must do
    // nothing, not touch the destroyed object.
    queue->Flush(true, true);
    queue->Stop();
    for (auto& p : {first, second}) p->GetTaskQueue()->Stop();
}

}  // namespace
