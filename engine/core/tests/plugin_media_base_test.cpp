// The media base plugin: typed output links, masks, casting and its link configuration.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/plugin/MediaBaseLinkConfig.h"
#include "engine/core/plugin/MediaBasePlugin.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/tests/plugin_test_plugins.h"
#include "testing/UmbLogCapture.h"

namespace {

using zerivo::MicroCoreHandler;

using plugin_test::FrameData;
using LogCapture = testkit::UmbLogCapture;
using plugin_test::RecordingPlugin;
using testkit::WaitUntil;
using zerivo::nerbo::MediaBaseLinkConfig;
using zerivo::nerbo::MediaBasePlugin;
using zerivo::nerbo::TesqoPlugin;

using plugin_test::kOwnThread;

// A media base plugin that records the data it receives and its idle calls.
class MediaPlugin : public MediaBasePlugin {
  public:
    // CastingFollowsTheClassIds reads the 0x1234 back through context(), so the two values have to
    // change together.
    MediaPlugin(MicroCoreHandler* core, int32_t id)
        : MediaBasePlugin(core, id, "media", "m", /*context=*/0x1234, kOwnThread) {}
    std::atomic<int> idle_calls{0};
    // Raised on whichever thread runs OnData and read by the test thread inside WaitUntil, which
    // is why both counters are atomic.
    std::atomic<int> received{0};

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>&,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        ++received;
        return 0;
    }

  protected:
    // Counts the turn and returns -1. InitTurnsOnIdleProcessing needs just one counted turn, so
    // the result has no bearing on it.
    int32_t OnProcess() override {
        ++idle_calls;
        return -1;
    }
};

// Fixture for plugins that share one core. The plugins are given core_ as a raw pointer, so core_
// must outlive them. Members are destroyed in reverse order, which releases plugins_ before core_
// and ends the log capture last.
class MediaBaseTest : public ::testing::Test {
  protected:
    // The core goes first and takes the links down while the plugins' queues can still run the
    // notices, then each plugin is shut down.
    void TearDown() override {
        core_->UnInit();
        for (auto& p : plugins_) p->CommonUninit();
    }
    // Creates, initialises and remembers the plugin. One built with make_shared alone is neither
    // flushed by DrainAll nor shut down by TearDown, and the test has to handle its queue itself.
    std::shared_ptr<MediaPlugin> Media(int32_t id) {
        auto p = std::make_shared<MediaPlugin>(core_.get(), id);
        p->CommonInit();
        plugins_.push_back(p);
        return p;
    }
    std::shared_ptr<RecordingPlugin> Plain(int32_t id) {
        auto p = plugin_test::MakePlugin(core_.get(), id, "plain", kOwnThread);
        plugins_.push_back(p);
        return p;
    }
    // Lets every plugin's queue run what was posted to it so far.
    void DrainAll() {
        // Flushes each queue once, in order of creation. Work that a later plugin posts back to an
        // earlier one during this pass is not waited for.
        for (auto& p : plugins_) p->Flush();
    }
    // Writes -1 for an empty pointer, so a destination that is gone still shows its place in the
    // list, as in {2, -1}.
    std::vector<int32_t> Ids(const std::vector<std::shared_ptr<zerivo::PluginInterface>>& list) {
        std::vector<int32_t> ids;
        for (const auto& p : list) ids.push_back(p ? p->id() : -1);
        return ids;
    }

    LogCapture log_;
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::vector<std::shared_ptr<TesqoPlugin>> plugins_;
};

TEST_F(MediaBaseTest, CastingFollowsTheClassIds) {
    auto media = Media(1);
    auto plain = Plain(2);
    std::shared_ptr<TesqoPlugin> as_base = media;
    // The pointer's static type is the base class, so the cast has to find the real class from the
    // ids at run time.
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<MediaBasePlugin>(as_base), media);
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<TesqoPlugin>(as_base), as_base);
    // A RecordingPlugin is a TesqoPlugin but not a MediaBasePlugin, so this cast must give null
    // and not a wrongly typed pointer.
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<MediaBasePlugin>(
                  std::static_pointer_cast<TesqoPlugin>(plain)),
              nullptr);
    EXPECT_NE(MediaBasePlugin::RTTI_GetClsId(), TesqoPlugin::RTTI_GetClsId());
    EXPECT_EQ(media->context(), 0x1234u);
}

TEST_F(MediaBaseTest, AddSourceOfAMediaPluginIsItsAddSink) {
    auto a = Media(1), b = Media(2);
    // Called on the sink, yet the link runs from a to b with type 1. The AddSink below therefore
    // describes the same source, destination and configuration, and gets the core's answer for a
    // duplicate.
    EXPECT_EQ(b->AddSource(a, 1), 0);
    EXPECT_EQ(a->AddSink(b, 1), -1);  // the same link
    const auto links = core_->GetLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->source(), a);
    ASSERT_TRUE(links[0]->config());
    EXPECT_EQ(links[0]->config()->ToString(), "1 -> 2 : 1");
    // The core's list changes during the call, but a learns of its new output through its own
    // queue. Without the drain, GetOutputPlugins could still be empty.
    DrainAll();
    EXPECT_EQ(Ids(a->GetOutputPlugins(0)), (std::vector<int32_t>{2}));
    EXPECT_EQ(b->RemoveSource(a, 1), 0);
    DrainAll();
    EXPECT_TRUE(a->GetOutputPlugins(0).empty());
    EXPECT_GE(log_.Count("media_base_plugin", "AddSource PluginInfo(this):"), 1u);
    EXPECT_GE(log_.Count("media_base_plugin", "  type:1 "), 1u);
}

TEST_F(MediaBaseTest, MasksSelectOutputsWhoseTypeHasEveryBit) {
    auto src = Media(10);
    auto s1 = Media(11), s2 = Media(12), s3 = Media(13);
    // Linked in the order 13, 11, 12 on purpose: the lists expected below are in id order, so they
    // cannot come from the order of linking.
    ASSERT_EQ(src->AddSink(s3, 3), 0);
    ASSERT_EQ(src->AddSink(s1, 1), 0);
    ASSERT_EQ(src->AddSink(s2, 2), 0);
    DrainAll();
    struct Case {
        uint32_t mask;
        std::vector<int32_t> sinks;
    };
    // An output is chosen when (type & mask) == mask. With types 1, 2 and 3 for sinks 11, 12 and
    // 13, mask 1 takes types 1 and 3, mask 3 takes only type 3, mask 0 takes all of them and mask
    // 4 none.
    for (const Case& c : {Case{1, {11, 13}}, Case{2, {12, 13}}, Case{3, {13}},
                          Case{0, {11, 12, 13}}, Case{4, {}}}) {
        EXPECT_EQ(Ids(src->GetOutputPlugins(c.mask)), c.sinks) << "mask " << c.mask;
    }
    EXPECT_EQ(src->SendDataToOutputs(std::make_shared<FrameData>(1), 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return s1->received == 1 && s3->received == 1; }));
    // A frame wrongly sent to s2 could still be waiting in its queue. Draining first gives the
    // zero below its meaning.
    DrainAll();
    EXPECT_EQ(s2->received.load(), 0);
}

TEST_F(MediaBaseTest, RelinkingASinkWithAnotherTypeKeepsTheLatestLink) {
    auto a = Media(1), b = Media(2);
    ASSERT_EQ(a->AddSink(b, 1), 0);
    ASSERT_EQ(a->AddSink(b, 2), 0);
    // The core keeps both links because their configurations differ, while a uses one link per
    // sink: after the second AddSink, b answers to mask 2 and no longer to mask 1.
    EXPECT_EQ(core_->GetLinks().size(), 2u);
    DrainAll();
    EXPECT_TRUE(a->GetOutputPlugins(1).empty());
    EXPECT_EQ(Ids(a->GetOutputPlugins(2)), (std::vector<int32_t>{2}));
    // b was never linked with type 4. Removal needs the exact type, not just a known sink.
    EXPECT_EQ(a->RemoveSink(b, 4), zerivo::kErrNoSuchItem);
    // Removing the older link leaves the newer one in use.
    EXPECT_EQ(a->RemoveSink(b, 1), 0);
    DrainAll();
    EXPECT_EQ(Ids(a->GetOutputPlugins(2)), (std::vector<int32_t>{2}));
    // Mask 0 picks every output, and b is listed once, so one frame is expected although two links
    // had been made.
    EXPECT_EQ(a->SendDataToOutputs(std::make_shared<FrameData>(1), 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return b->received == 1; }));
    EXPECT_EQ(a->RemoveSink(b, 2), 0);
    DrainAll();
    EXPECT_TRUE(a->GetOutputPlugins(0).empty());
}

TEST_F(MediaBaseTest, OutputLinksWithoutItsConfigurationAreRefused) {
    auto a = Media(1);
    auto plain = Plain(2);
    // Linking through the core directly skips AddSink, which would have supplied a configuration.
    // The core still answers 0, because a refuses the link later on its own queue. The refusal
    // shows only in the log and in the empty output list.
    ASSERT_EQ(core_->LinkSourceDest(a, plain, nullptr), 0);
    DrainAll();
    EXPECT_EQ(log_.Count("media_base_plugin", "Got Wrong Outputlink"), 1u);
    EXPECT_TRUE(a->GetOutputPlugins(0).empty());
    // Calling the method directly gives the error code that the core's answer could not show.
    EXPECT_EQ(a->AddOutputLink(std::make_shared<zerivo::PluginLinkInfo>(a, plain, nullptr)),
              zerivo::kErrWrongOutputLink);
    // A plain source is linked without a configuration; a plain sink gets a configured link.
    auto media_sink = Media(3);
    EXPECT_EQ(media_sink->AddSource(plain, 5), 0);
    EXPECT_EQ(a->AddSink(plain, 5), 0);
    DrainAll();
    EXPECT_EQ(Ids(a->GetOutputPlugins(5)), (std::vector<int32_t>{2}));
    EXPECT_EQ(media_sink->RemoveSource(plain, 5), 0);
    // The first removal took the link away, so repeating it finds nothing.
    EXPECT_EQ(media_sink->RemoveSource(plain, 5), zerivo::kErrNoSuchItem);
}

TEST_F(MediaBaseTest, SendToOutputsReportsAnyRefusalButSendsToAll) {
    auto src = Media(1);
    auto alive = Media(2);
    // Never registered, so only the links and this test hold it.
    auto stopped = std::make_shared<MediaPlugin>(core_.get(), 3);
    src->AddSink(alive, 1);
    src->AddSink(stopped, 1);
    DrainAll();
    // DrainAll does not reach this plugin, since it is not in plugins_. Its link notice has to run
    // before the queue stops.
    stopped->Flush();
    stopped->GetTaskQueue()->Stop();  // its queue refuses from now on, the link stays
    // One refusal decides the result but does not end the round: the frame still reaches alive,
    // which the wait below confirms.
    EXPECT_EQ(src->SendDataToOutputs(std::make_shared<FrameData>(1), 1),
              zerivo::kErrSendToOutputsFailed);
    ASSERT_TRUE(WaitUntil([&] { return alive->received == 1; }));
    // A destination that no longer exists shows as an empty pointer.
    stopped.reset();
    EXPECT_EQ(Ids(src->GetOutputPlugins(1)), (std::vector<int32_t>{2, -1}));
    // The entry of the vanished sink stays among the outputs, so each later send with a matching
    // mask keeps reporting the failure.
    EXPECT_EQ(src->SendDataToOutputs(std::make_shared<FrameData>(2), 1),
              zerivo::kErrSendToOutputsFailed);
}

TEST_F(MediaBaseTest, InitTurnsOnIdleProcessing) {
    auto p = Media(1);
    // The test never sets a run mode itself. The 0 comes from initialisation, and the wait below
    // shows that idle turns really happen on the plugin's thread.
    EXPECT_EQ(p->run_mode(), 0);
    ASSERT_TRUE(WaitUntil([&] { return p->idle_calls.load() >= 1; }));
}

}  // namespace
