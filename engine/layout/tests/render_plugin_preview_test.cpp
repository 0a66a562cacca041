// Preview through the render plugin: a clip goes pool -> plugin (mode 0, stream -> display) with a
// manual clock. The play loop's budget, seeks and draw requests while paused, the lag event and
// the picture in the display's view.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/event/EngineEventReport.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/rtc/ClockHook.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kPreviewWidth = 320;
constexpr uint32_t kPreviewHeight = 240;
constexpr int64_t kClipUs = 4000000;
constexpr int32_t kPreviewStream = 5;
constexpr int64_t kReportId = 77;

struct SentEvent {
    int64_t reportId;
    uint32_t eventId;
    uint8_t priority;
    std::string text;
};

class RenderPreviewTest : public RenderChainTest {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=320x240:r=25:d=4 -c:v libx264 -preset ultrafast -g 25 "
            "-pix_fmt yuv420p " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        SetEngineEventSender(
            [this](int64_t id, uint32_t event, uint8_t priority, const std::string& text) {
                std::lock_guard<std::mutex> lock(eventsMutex_);
                sent_.push_back({id, event, priority, text});
            });
    }
    void TearDown() override {
        RenderChainTest::TearDown();
        SetEngineEventSender(nullptr);
    }

    // The chain with a display of the stream in view_, playing in preview mode.
    void StartPreview() {
        const FileStreamTrack track = ClipTrack(dir_->File("clip.mp4"), kPreviewStream, kClipUs);
        SetUpChain({track}, kReportId);
        Action* stream = StreamAction(factory_, track, kPreviewWidth, kPreviewHeight);
        Action* display = DisplayAction(factory_, stream, view_, kPreviewWidth, kPreviewHeight);
        ASSERT_EQ(render_->RenderReqScene(Scene(display)), 0);
        PreparePlay(0);
    }
    // The owner sets its report id on every scene.
    static std::shared_ptr<RenderScene> Scene(Action* display) {
        auto scene = MakeScene(kPreviewWidth, kPreviewHeight, 25, 0, {display});
        scene->reportId = kReportId;
        return scene;
    }

    // Moves the clock's reference time; the plugin takes it on its queue.
    void Seek(int64_t t) {
        clock_->NotifyReferenceTime(t);
        render_->GetTaskQueue()->Flush(true, false);
    }
    bool WaitLastPts(int64_t t) {
        return testkit::WaitUntil(
            [&] { return LastPts() == t && view_->PresentedFrameCount() > 0; });
    }
    bool WaitPresented(uint64_t n) {
        return testkit::WaitUntil([&] { return view_->PresentedFrameCount() >= n; });
    }
    // Lets the 1 ms loop run a while: what it would still draw, it draws meanwhile.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
    int64_t Budget() {
        int64_t b = 0;
        OnRender([&] { b = render_->intervalBudget(); });
        return b;
    }
    int64_t LastPts() {
        int64_t t = 0;
        OnRender([&] { t = render_->lastPts(); });
        return t;
    }
    std::vector<SentEvent> Events() {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        return sent_;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<platform::OffscreenView> view_ =
        std::make_shared<platform::OffscreenView>(kPreviewWidth, kPreviewHeight);
    std::mutex eventsMutex_;
    std::vector<SentEvent> sent_;
};
std::unique_ptr<testkit::TempDir> RenderPreviewTest::dir_;

// While playing, the loop keeps showing the frame of the last drawn time; a new time is drawn
// only when the clock advanced past the budget.
TEST_F(RenderPreviewTest, ClockBudgetGatesTheDraws) {
    StartPreview();
    Seek(980000);
    ASSERT_TRUE(WaitLastPts(980000));
    EXPECT_EQ(Budget(), 40000);

    // Advance 20000 against a budget of 40000: nothing new.
    Seek(1000000);
    Settle();
    EXPECT_EQ(LastPts(), 980000);
    EXPECT_EQ(Budget(), 40000);

    // Advance 60000: drawn, 20000 left.
    Seek(1040000);
    ASSERT_TRUE(WaitLastPts(1040000));
    EXPECT_EQ(Budget(), 20000);

    // Advance 160000: the budget would go negative and restarts at one interval.
    Seek(1200000);
    ASSERT_TRUE(WaitLastPts(1200000));
    EXPECT_EQ(Budget(), 40000);
}

TEST_F(RenderPreviewTest, WhilePausedASeekAndADrawRequestDrawOnceEach) {
    StartPreview();
    Seek(400000);
    ASSERT_TRUE(WaitPresented(1));
    ASSERT_EQ(PluginHelper::Pause(render_, true), 0);
    Settle();
    const uint64_t paused = view_->PresentedFrameCount();

    Seek(2000000);
    ASSERT_TRUE(WaitPresented(paused + 1));
    Settle();
    EXPECT_EQ(view_->PresentedFrameCount(), paused + 1);
    EXPECT_EQ(LastPts(), 2000000);

    // The clock stays; the request alone draws.
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestDrawReq>(2400000)), 0);
    ASSERT_TRUE(WaitPresented(paused + 2));
    Settle();
    EXPECT_EQ(view_->PresentedFrameCount(), paused + 2);
    EXPECT_EQ(LastPts(), 2400000);
    EXPECT_EQ(clock_->GetReferencePlayedtime(), 2000000);
}

TEST_F(RenderPreviewTest, PrepareFrameAndForcedRefresh) {
    StartPreview();
    ASSERT_EQ(PluginHelper::Pause(render_, true), 0);
    // The promise is kept until a frame arrives, not fulfilled by the draw.
    std::atomic<int> fulfilled{0};
    auto promise = std::make_shared<RenderFramePromise>();
    promise->fulfil = [&] { ++fulfilled; };
    ASSERT_EQ(
        render_->RenderRequest(std::make_shared<RenderRequestPrepareFrameReq>(1600000, promise)),
        0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return fulfilled.load() == 1; }));
    ASSERT_TRUE(WaitLastPts(1600000));
    Settle();
    EXPECT_EQ(fulfilled.load(), 1);

    testkit::UmbLogCapture log;
    const uint64_t before = view_->PresentedFrameCount();
    // A clock before 0 draws at 0, with a warning.
    clock_->NotifyReferenceTime(-5000);
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestRefreshForceReq>()), 0);
    EXPECT_EQ(view_->PresentedFrameCount(), before + 1);
    EXPECT_TRUE(log.Contains("clock(-5000) < 0, and correct set pts = 0"));
    // In compose mode the request draws nothing.
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestModeReq>(1)), 0);
    ASSERT_EQ(render_->RenderRequest(std::make_shared<RenderRequestRefreshForceReq>()), 0);
    EXPECT_EQ(view_->PresentedFrameCount(), before + 1);
    EXPECT_TRUE(log.Contains("RenderRequestRefreshForceReq but mode is composer"));
}

// The test clock: on the render plugin's thread time moves only while the view is drawn into,
// gLagDrawMs per picture; other threads (the pool's decoding) keep the steady clock.
std::atomic<platform::OffscreenView*> gLagView{nullptr};
std::atomic<avbase::SerialTaskQueue*> gLagQueue{nullptr};
std::atomic<int64_t> gLagDrawMs{0};
int64_t LagClockMicros() {
    platform::OffscreenView* view = gLagView.load();
    avbase::SerialTaskQueue* queue = gLagQueue.load();
    if (!view || !queue || !queue->IsRunningOnCurrentThread()) {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    return (5000 + gLagDrawMs.load() * int64_t(view->PresentedFrameCount())) * 1000;
}

// A draw that takes the parameter's milliseconds and how many lag events it sends.
class RenderLagTest : public RenderPreviewTest,
                      public ::testing::WithParamInterface<std::pair<int64_t, size_t>> {
  protected:
    void TearDown() override {
        avbase::SetClockHook(nullptr);
        RenderPreviewTest::TearDown();
        gLagView.store(nullptr);
        gLagQueue.store(nullptr);
    }
};

TEST_P(RenderLagTest, DrawsOf81MsOrMoreReportLag) {
    const auto [drawMs, expected] = GetParam();
    const FileStreamTrack track = ClipTrack(dir_->File("clip.mp4"), kPreviewStream, kClipUs);
    SetUpChain({track}, kReportId);
    gLagView.store(view_.get());
    gLagQueue.store(render_->GetTaskQueue().get());
    gLagDrawMs.store(drawMs);
    avbase::SetClockHook(&LagClockMicros);
    Action* stream = StreamAction(factory_, track, kPreviewWidth, kPreviewHeight);
    Action* display = DisplayAction(factory_, stream, view_, kPreviewWidth, kPreviewHeight);
    ASSERT_EQ(render_->RenderReqScene(Scene(display)), 0);
    PreparePlay(0);
    // Paused, a seek draws once.
    ASSERT_EQ(PluginHelper::Pause(render_, true), 0);
    Seek(480000);
    ASSERT_TRUE(WaitPresented(1));
    Settle();
    std::vector<SentEvent> lag;
    for (const SentEvent& e : Events()) {
        if (e.eventId == 10302) lag.push_back(e);
    }
    ASSERT_EQ(lag.size(), expected);
    if (!lag.empty()) {
        EXPECT_EQ(lag[0].reportId, kReportId);
        EXPECT_EQ(lag[0].priority, 0);
        EXPECT_EQ(lag[0].text, "playPts=480ms&interval=81ms");
    }
}

INSTANTIATE_TEST_SUITE_P(DrawTimes, RenderLagTest,
                         ::testing::Values(std::make_pair(int64_t(80), size_t(0)),
                                           std::make_pair(int64_t(81), size_t(1))));

TEST_F(RenderPreviewTest, ViewShowsFfmpegsRgbaOfTheFrame) {
    StartPreview();
    Seek(480000);  // frame 12
    ASSERT_TRUE(WaitPresented(1));
    // BT.601 video range like the loader; chroma interpolated to full resolution, as the GL
    // sampler does, not repeated per block.
    const auto reference =
        FfmpegFrames(dir_->File("clip.mp4"), "rgba", size_t(kPreviewWidth) * kPreviewHeight * 4,
                     "scale=flags=bicubic+full_chroma_int+accurate_rnd,format=rgba");
    ASSERT_GT(reference.size(), 12u);
    const platform::OffscreenView::Frame shown = view_->LastFrame();
    ASSERT_EQ(shown.width, kPreviewWidth);
    ASSERT_EQ(shown.height, kPreviewHeight);
    std::vector<uint8_t> a, b;
    for (size_t i = 0; i < shown.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        a.push_back(shown.rgba[i]);
        b.push_back(reference[12][i]);
    }
    EXPECT_GE(Psnr(a.data(), b.data(), a.size()), 35.0);
}

}  // namespace
}  // namespace layout_test
