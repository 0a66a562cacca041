// A source, an inline filter and a sink on its own thread in one micro core, driven end to end.
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/tests/plugin_test_plugins.h"
#include "platform/ThreadName.h"
#include "testing/UmbLogCapture.h"

namespace {

using zerivo::MicroCoreHandler;

using plugin_test::FrameData;
using LogCapture = testkit::UmbLogCapture;
using plugin_test::RecordingPlugin;
using testkit::WaitUntil;
using zerivo::nerbo::Clock;
using zerivo::nerbo::PluginHelper;
using zerivo::nerbo::TesqoPlugin;

using plugin_test::kInline;
using plugin_test::kOwnThread;

// Sends one frame per idle turn of its own thread while playing, up to `limit` frames.
class SourcePlugin : public RecordingPlugin {
  public:
    SourcePlugin(MicroCoreHandler* core, int32_t id)
        : RecordingPlugin(core, id, "source", kOwnThread) {}
    std::atomic<int64_t> limit{0};
    std::atomic<int64_t> produced{0};

  protected:
    int32_t Init() override {
        // Run mode 0 turns on the idle turns in which OnProcess produces frames. It is set before
        // the base Init records the hook.
        SetRunMode(0);
        return RecordingPlugin::Init();
    }
    // Returns -1 when there is nothing to do and 0 after a frame. The counter doubles as the
    // sequence number, so numbering runs on without a gap after a pause or a raised limit.
    int32_t OnProcess() override {
        if (state() != kStatePlaying || produced.load() >= limit.load()) return -1;
        auto frame = std::make_shared<FrameData>(produced.load());
        for (const auto& link : outputs()) link->SendData(frame);
        // Counted only after sending. The filter runs inside SendData and returns once the sink's
        // queue has taken the frame, so outside a turn produced equals the number of frames handed
        // on. The pause test depends on this.
        produced.fetch_add(1);
        return 0;
    }
};

// Runs on its callers' threads: forwards every frame to its outputs, waiting while a queue is
// full (the source's thread is held back, which is the pipeline's flow control).
class FilterPlugin : public RecordingPlugin {
  public:
    FilterPlugin(MicroCoreHandler* core, int32_t id)
        : RecordingPlugin(core, id, "filter", kInline) {}
    std::atomic<int64_t> forwarded{0};

  protected:
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>& from) override {
        // Called only to record the frame and the thread it came on; the base class's result is
        // not used.
        RecordingPlugin::OnData(data, from);
        for (const auto& link : outputs()) {
            while (link->SendData(data) == -1) std::this_thread::yield();
        }
        forwarded.fetch_add(1);
        return 0;
    }
};

class PipelineTest : public ::testing::Test {
  protected:
    // Links first, then prepares, then plays. The sink and the filter play before the source, so
    // the first frame finds everything behind it ready. The source's limit is still 0, so nothing
    // flows until a test raises it and calls Kick.
    void SetUp() override {
        source_ = plugin_test::MakePlugin<SourcePlugin>(core_.get(), 1);
        filter_ = plugin_test::MakePlugin<FilterPlugin>(core_.get(), 2);
        sink_ = plugin_test::MakePlugin(core_.get(), 3, "sink", kOwnThread);
        ASSERT_EQ(core_->LinkSourceDest(source_, filter_, nullptr), 0);
        ASSERT_EQ(core_->LinkSourceDest(filter_, sink_, nullptr), 0);
        for (const std::shared_ptr<TesqoPlugin>& p : Plugins()) {
            ASSERT_EQ(PluginHelper::Prepare(p, true), 0);
        }
        for (const std::shared_ptr<TesqoPlugin>& p : {Sink(), Filter(), Source()}) {
            ASSERT_EQ(PluginHelper::Play(p, true), 0);
        }
    }
    // The plugins are stopped first so that no new frames are produced, then the core takes the
    // links down, and last the plugins shut down.
    void TearDown() override {
        for (const std::shared_ptr<TesqoPlugin>& p : Plugins()) PluginHelper::Stop(p, true);
        core_->UnInit();
        for (const std::shared_ptr<TesqoPlugin>& p : Plugins()) p->CommonUninit();
    }
    // The three accessors return the base type, so that a list such as {Sink(), Filter(),
    // Source()} has a single element type to loop over.
    std::shared_ptr<TesqoPlugin> Source() { return source_; }
    std::shared_ptr<TesqoPlugin> Filter() { return filter_; }
    std::shared_ptr<TesqoPlugin> Sink() { return sink_; }
    std::vector<std::shared_ptr<TesqoPlugin>> Plugins() { return {source_, filter_, sink_}; }
    // Wakes the source's thread so that it looks at its limit again.
    void Kick() {
        source_->ReceiveAsyncTask([] {});
    }

    LogCapture log_;
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<SourcePlugin> source_;
    std::shared_ptr<FilterPlugin> filter_;
    std::shared_ptr<RecordingPlugin> sink_;
};

TEST_F(PipelineTest, TenThousandFramesArriveInOrderOnTheSinkThread) {
    constexpr int64_t kFrames = 10000;
    // Set before Kick: a thread woken earlier could see the old limit and go idle again.
    source_->limit = kFrames;
    Kick();
    ASSERT_TRUE(WaitUntil([&] { return sink_->data_count() >= kFrames; }))
        << "sink got " << sink_->data_count();
    sink_->Flush();
    const auto seqs = sink_->data_seqs();
    ASSERT_EQ(seqs.size(), static_cast<size_t>(kFrames));
    // Frame i must sit at position i, which rules out lost, repeated and reordered frames in one
    // pass, even when the sink's queue ran full on the way.
    for (int64_t i = 0; i < kFrames; ++i) ASSERT_EQ(seqs[i], i) << "at " << i;
    for (const auto& thread : sink_->data_threads()) ASSERT_EQ(thread, "sink_3");
    // The inline filter ran on the source's thread.
    const auto filter_threads = filter_->data_threads();
    ASSERT_EQ(filter_threads.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(filter_threads.front(), "source_1");
    EXPECT_EQ(filter_->forwarded.load(), kFrames);
}

TEST_F(PipelineTest, PauseStopsTheFlowAndARefusedTransitionIsLogged) {
    // Practically endless, so the flow can be stopped only by the pause and not by the limit.
    source_->limit = std::numeric_limits<int64_t>::max();
    Kick();
    ASSERT_TRUE(WaitUntil([&] { return sink_->data_count() >= 300; }));
    ASSERT_EQ(PluginHelper::Pause(Source(), true), 0);
    EXPECT_EQ(source_->state(), TesqoPlugin::kStatePrepared);
    // The source is no longer playing, so this number is final. After the flush the sink must hold
    // exactly as many frames: those under way at the pause are delivered, not lost.
    const int64_t produced = source_->produced.load();
    sink_->Flush();
    EXPECT_EQ(sink_->data_count(), static_cast<size_t>(produced));
    // More turns of the source's thread produce nothing.
    for (int i = 0; i < 20; ++i) source_->ReceiveSyncTask([] { return 0; });
    sink_->Flush();
    EXPECT_EQ(source_->produced.load(), produced);
    EXPECT_EQ(sink_->data_count(), static_cast<size_t>(produced));

    // Pausing again is refused: answered 0, one error line with the current state.
    EXPECT_EQ(PluginHelper::Pause(Source(), true), 0);
    EXPECT_EQ(log_.Count("TesqoPlugin", "tesqo plugin change pause state error : [2]"), 1u);

    // Play resumes where it left off.
    ASSERT_EQ(PluginHelper::Play(Source(), true), 0);
    ASSERT_TRUE(
        WaitUntil([&] { return sink_->data_count() >= static_cast<size_t>(produced) + 100; }));
    ASSERT_EQ(PluginHelper::Pause(Source(), true), 0);
    sink_->Flush();
    const auto seqs = sink_->data_seqs();
    // The numbers run on from 0 across the pause, so no frame was dropped or sent twice around it.
    for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], static_cast<int64_t>(i));
}

TEST_F(PipelineTest, ClockTimeReachesEachPluginOnItsOwnThread) {
    auto driver = std::make_shared<Clock>();
    std::vector<std::shared_ptr<Clock>> clocks;
    // Each plugin gets a clock of its own, subscribed to the driver. One update of the driver thus
    // passes through three clocks, and each plugin receives it from its own.
    for (const std::shared_ptr<TesqoPlugin>& p : Plugins()) {
        clocks.push_back(std::make_shared<Clock>());
        p->SetClock(clocks.back());
        driver->SubscribePlayedTimeNotify(clocks.back());
    }
    // Driven from a thread of its own, as an audio render thread would.
    std::thread render([&] {
        // The name is what the inline filter is expected to record below, since it has no thread
        // of its own and handles the time on the caller's.
        platform::SetCurrentThreadName("render");
        for (int64_t t = 1; t <= 3; ++t) driver->UpdatePlayedTime(t * 40000);
    });
    // All updates are passed on once the thread has ended, so the flushes that follow cover every
    // queued time notice.
    render.join();
    for (const std::shared_ptr<TesqoPlugin>& p : Plugins()) p->Flush();
    struct Expect {
        RecordingPlugin* plugin;
        const char* thread;
    };
    for (const Expect& e : {Expect{source_.get(), "source_1"}, Expect{filter_.get(), "render"},
                            Expect{sink_.get(), "sink_3"}}) {
        const auto times = e.plugin->times();
        ASSERT_EQ(times.size(), 3u) << e.plugin->name();
        for (size_t i = 0; i < times.size(); ++i) {
            // The times come in order: 40000, 80000 and 120000 for t = 1, 2 and 3.
            EXPECT_EQ(times[i].time_us, static_cast<int64_t>(i + 1) * 40000);
            EXPECT_EQ(times[i].thread, e.thread) << e.plugin->name();
        }
    }
}

TEST_F(PipelineTest, RemovingTheFilterRemovesItsLinks) {
    source_->limit = 50;
    Kick();
    ASSERT_TRUE(WaitUntil([&] { return sink_->data_count() >= 50; }));
    ASSERT_EQ(core_->GetLinks().size(), 2u);
    // Shutting the plugin down is enough: its links on both sides leave the core, with no call to
    // unlink or remove it.
    filter_->CommonUninit();
    // The neighbours hear of the removal on their own queues, so their lists are checked only
    // after both flushes.
    source_->Flush();
    sink_->Flush();
    EXPECT_TRUE(core_->GetLinks().empty());
    EXPECT_TRUE(source_->outputs().empty());
    EXPECT_EQ(source_->link_events(),
              (std::vector<std::string>{"AddOutputLink", "RemoveOutputLink"}));
    EXPECT_EQ(sink_->link_events(), (std::vector<std::string>{"AddInputLink", "RemoveInputLink"}));
    // The source keeps running with nowhere to send.
    source_->limit = 80;
    Kick();
    // With no outputs the send loop does nothing, but the frame is still counted, so the source
    // gets from 50 to 80 while the sink stays at 50.
    ASSERT_TRUE(WaitUntil([&] { return source_->produced.load() == 80; }));
    sink_->Flush();
    EXPECT_EQ(sink_->data_count(), 50u);
}

}  // namespace
