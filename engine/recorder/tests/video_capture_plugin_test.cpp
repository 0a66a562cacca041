// VideoCapturePlugin with a stepped system clock: encode times, a part opened at a named zero,
// thinning to a rate, progress reports, refusals, states, and a surface producer that outlives
// its plugin.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/VideoCaptureMessages.h"
#include "engine/recorder/VideoCapturePlugin.h"
#include "engine/recorder/tests/support/TimingSinkPlugin.h"
#include "testing/UmbLogCapture.h"

namespace video_capture_plugin_test {

using recorder_timing_test::TimingSinkPlugin;
using zerivo::MicroCoreHandler;
using zerivo::PluginMsg;
using namespace zerivo::nerbo;

// Serves as both the sink's plugin id and the capture plugin's event address, so progress messages
// are logged by the same sink that receives the frames.
constexpr int32_t kSinkId = 10;
constexpr int64_t kPrepareUs = 5000000;  // system-clock time of OnPrepare

// Builds a new frame for each call because the plugin writes into it: encode time, capture flag
// and surface parameter. A reused frame would carry values from an earlier capture.
std::shared_ptr<VideoFrame> NewFrame(uint32_t format = IMAGE_FORMAT_NV12) {
    return ToShared(MakeRefPtr<VideoFrame>(16u, 16u, VideoFrame::Strides{16, 16, 0, 0}, format,
                                           int64_t{0}, int64_t{33333}));
}

class VideoCapturePluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sink_ = std::make_shared<TimingSinkPlugin>(core_.get(), kSinkId);
        ASSERT_EQ(sink_->CommonInit(), 0);
        capture_ = NewPlugin();
        ASSERT_EQ(capture_->CommonInit(), 0);
        ASSERT_EQ(core_->LinkSourceDest(capture_, sink_, nullptr), 0);
        // Moved on from 1000 just before Prepare, so a plugin that took its zero at construction
        // or CommonInit would give wrong data times.
        now_us_ = kPrepareUs;
        ASSERT_EQ(PluginHelper::Prepare(capture_, true), 0);
    }
    void TearDown() override {
        // Null after the test that destroys the plugin itself.
        if (capture_) capture_->CommonUninit();
        sink_->CommonUninit();
        core_->UnInit();
    }

    // Gives the plugin the fixture's stepped clock. The caller must call CommonUninit on any
    // plugin other than capture_, since TearDown knows only that one.
    std::shared_ptr<VideoCapturePlugin> NewPlugin() {
        auto plugin = std::make_shared<VideoCapturePlugin>(
            core_.get(), VideoCapturePlugin::kDefaultType, [this] { return now_us_.load(); });
        plugin->SetEventAddr(kSinkId);
        return plugin;
    }
    int32_t Send(const std::shared_ptr<PluginMsg>& msg) { return capture_->SendMsg(msg, true); }
    // A captured frame at system-clock time `pts`.
    int32_t Capture(int64_t pts, bool render = true, bool drop = false,
                    std::shared_ptr<VideoFrame> frame = NewFrame(), int32_t sourceId = 0) {
        // Sent synchronously, so the result belongs to this frame and the sink can be read right
        // after. The data's constructor takes drop before render, the reverse of this helper's
        // parameters.
        return capture_->SendData(std::make_shared<VideoCapturePluginFrameData>(
                                      sourceId, std::move(frame), pts, drop, render),
                                  true);
    }
    // Encode times in the order the plugin reported them, including those of frames that were not
    // passed on.
    std::vector<int64_t> Progress() const {
        std::vector<int64_t> out;
        for (const auto& m : sink_->MsgsOf<FrameProgressReq>()) out.push_back(m->progress);
        return out;
    }
    std::vector<std::shared_ptr<RenderVideoFrameData>> Passed() const {
        return sink_->DataOf<RenderVideoFrameData>();
    }

    testkit::UmbLogCapture log_;
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::atomic<int64_t> now_us_{1000};
    std::shared_ptr<TimingSinkPlugin> sink_;
    // Declared last so that it goes first: it holds a raw pointer to the core and reads now_us_
    // through the fixture.
    std::shared_ptr<VideoCapturePlugin> capture_;
};

TEST_F(VideoCapturePluginTest, EncodeTimesStartAtThePartAndFollowTheTempo) {
    struct Case {
        float tempo;
        std::vector<int64_t> encode;
    };
    // Encode time is the distance from the part's first frame divided by the tempo: 33000 / 2 =
    // 16500 and 33000 / 0.75 = 44000.
    const Case cases[] = {
        {1.0f, {0, 33000, 66000}}, {2.0f, {0, 16500, 33000}}, {0.75f, {0, 44000, 88000}}};
    int64_t base = 9000000;  // each part later than the one before
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        // Parts have to move forward in time because a frame earlier than the last one is refused
        // with -2; the first part starts at 10000000.
        base += 1000000;
        // Drops the previous part's frames and reports, so the counts below cover one tempo only.
        sink_->Clear();
        ASSERT_EQ(Send(std::make_shared<VideoCaptureTempoReq>(c.tempo)), 0);
        ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>()), 0);
        for (int64_t at : {base, base + 33000, base + 66000}) ASSERT_EQ(Capture(at), 0);
        EXPECT_EQ(Progress(), c.encode);
        const auto passed = Passed();
        ASSERT_EQ(passed.size(), 3u);
        for (size_t i = 0; i < passed.size(); ++i) {
            EXPECT_EQ(passed[i]->frame->frame()->pts, c.encode[i]);
            // Data time ignores the tempo and counts from OnPrepare: in the first part the second
            // frame gives 10033000 - 5000000 = 5033000.
            EXPECT_EQ(passed[i]->dataTime, base + 33000 * static_cast<int64_t>(i) - kPrepareUs);
            EXPECT_EQ(passed[i]->invalid, 0);
            EXPECT_EQ(passed[i]->trigger, 1);
            EXPECT_EQ(passed[i]->frame->frame()->captureFlag, 1);
        }
        ASSERT_EQ(Send(std::make_shared<VideoCaptureStopReq>()), 0);
    }
    // Previewing again: frames pass with encode time -1 and nothing is reported.
    sink_->Clear();
    // Later than the last frame of the last part, so it is not refused as a frame from the past.
    ASSERT_EQ(Capture(base + 100000), 0);
    EXPECT_TRUE(Progress().empty());
    ASSERT_EQ(Passed().size(), 1u);
    EXPECT_EQ(Passed()[0]->frame->frame()->pts, -1);
}

// A part whose zero the start request names: frames taken before it are pictures only (passed
// without an encoded frame, not reported); the first frame after it is preceded by the latest
// picture of each source at encode time 0 (one encoded frame, drawn at the zero's time), and is
// itself timed from the zero; a first frame exactly at the zero opens the part itself.
TEST_F(VideoCapturePluginTest, ANamedZeroOpensThePartWithTheLatestPictures) {
    struct Pushed {
        int64_t at;  // from the zero
        int32_t sourceId;
    };
    struct Out {
        int32_t sourceId;
        int64_t pts;
        int64_t drawnAt;  // from the zero
        int trigger;
    };
    struct Case {
        const char* name;
        std::vector<Pushed> preview;  // before the start request
        std::vector<Pushed> part;     // after it
        std::vector<Out> passed;      // what the part's frames became
        std::vector<int64_t> progress;
    };
    // In the first case the frame at -10000 passes at once with encode time -1. The frame at 20000
    // then brings out one picture of each source at the zero, and only the second of them
    // triggers, so both are drawn into one encoded frame. Source 0 had two pictures before the
    // zero but appears once. Progress therefore has a single 0 before 20000.
    const std::vector<Case> cases = {
        {"two sources kept, the part's frame after the zero",
         {{-66000, 1}, {-33000, 0}},
         {{-10000, 0}, {20000, 0}},
         {{0, -1, -10000, 0}, {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 20000, 20000, 1}},
         {0, 20000}},
        {"a frame at the zero opens the part itself",
         {{-33000, 0}},
         {{0, 0}, {33000, 0}},
         {{0, 0, 0, 1}, {0, 33000, 33000, 1}},
         {0, 33000}},
        {"nothing kept since the last part", {}, {{5000, 0}}, {{0, 5000, 5000, 1}}, {5000}},
    };
    int64_t zero = 10000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves room for the preview frames, which lie up to 66000 before the zero and must still
        // be later than the last case's frames.
        zero += 1000000;
        for (const Pushed& p : c.preview) {
            ASSERT_EQ(Capture(zero + p.at, true, false, NewFrame(), p.sourceId), 0);
        }
        // Preview frames have reached the sink too; clearing here leaves only what the part's own
        // frames produce.
        sink_->Clear();
        ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>(zero)), 0);
        for (const Pushed& p : c.part) {
            ASSERT_EQ(Capture(zero + p.at, true, false, NewFrame(), p.sourceId), 0);
        }
        const auto passed = Passed();
        ASSERT_EQ(passed.size(), c.passed.size());
        for (size_t i = 0; i < passed.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(int32_t(passed[i]->streamIndex), c.passed[i].sourceId);
            EXPECT_EQ(passed[i]->frame->frame()->pts, c.passed[i].pts);
            EXPECT_EQ(passed[i]->dataTime, zero + c.passed[i].drawnAt - kPrepareUs);
            EXPECT_EQ(passed[i]->trigger, c.passed[i].trigger);
        }
        EXPECT_EQ(Progress(), c.progress);
        // The last case depends on the part before it: the frames of that part must not be kept as
        // opening pictures, or its progress would begin with 0 instead of 5000.
        ASSERT_EQ(Send(std::make_shared<VideoCaptureStopReq>()), 0);
    }
}

TEST_F(VideoCapturePluginTest, FramesWithoutRenderDoNotOpenThePart) {
    ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>()), 0);
    ASSERT_EQ(Capture(kPrepareUs + 100000, false), 0);
    ASSERT_EQ(Capture(kPrepareUs + 140000, false), 0);
    ASSERT_EQ(Capture(kPrepareUs + 200000, true), 0);
    ASSERT_EQ(Capture(kPrepareUs + 233000, true), 0);
    // Until a rendered frame opens the part the encode time stays at 0. The part opens at +200000,
    // so the last frame is at 233000 - 200000 = 33000.
    EXPECT_EQ(Progress(), (std::vector<int64_t>{0, 0, 0, 33000}));
    // A frame without render is still passed on, but it does not trigger the drawing of an encoded
    // frame.
    EXPECT_EQ(Passed()[0]->trigger, 0);
}

TEST_F(VideoCapturePluginTest, FifteenFpsPassesEveryOtherDueFrameAndReportsAll) {
    ASSERT_EQ(Send(std::make_shared<RecorderSetCaptureFpsReq>(15)), 0);
    EXPECT_TRUE(log_.Contains("capture set fps 15", "RecorderService"));
    ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>()), 0);
    std::vector<int64_t> expectedProgress;
    // Ten frames, 33000 apart, the spacing of a camera running slightly faster than 30 fps.
    for (int64_t at = 0; at <= 297000; at += 33000) {
        ASSERT_EQ(Capture(kPrepareUs + at), 0);
        expectedProgress.push_back(at);
    }
    std::vector<int64_t> passed;
    for (const auto& p : Passed()) passed.push_back(p->dataTime);
    // The interval at 15 fps is 66666, so the frame at 66000 comes 666 too early and 99000 is the
    // next to pass. Later frames pass only 66000 apart because the lateness of 99000 counts
    // towards the next one; without that carry-over every third frame would pass.
    EXPECT_EQ(passed, (std::vector<int64_t>{0, 99000, 165000, 231000, 297000}));
    EXPECT_EQ(Progress(), expectedProgress);
    EXPECT_TRUE(log_.Contains("invalid 1", "RecorderService"));
    // Thinning the recording leaves the preview rate alone.
    EXPECT_EQ(capture_->GetPreviewFps(), 30);
}

TEST_F(VideoCapturePluginTest, DroppedFramesAreReportedButNotPassed) {
    ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>()), 0);
    ASSERT_EQ(Capture(kPrepareUs, true, false), 0);
    ASSERT_EQ(Capture(kPrepareUs + 33000, true, true), 0);
    ASSERT_EQ(Capture(kPrepareUs + 66000, true, false), 0);
    // Progress keeps its entry for the dropped frame at 33000, so the reported time does not stall
    // while frames are dropped.
    EXPECT_EQ(Progress(), (std::vector<int64_t>{0, 33000, 66000}));
    std::vector<int64_t> passed;
    for (const auto& p : Passed()) passed.push_back(p->dataTime);
    EXPECT_EQ(passed, (std::vector<int64_t>{0, 66000}));
}

TEST_F(VideoCapturePluginTest, FrameWithoutPixelFormatOrSinkFails) {
    ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>()), 0);
    // The failure comes before anything is sent: neither the frame nor a progress message reaches
    // the sink.
    EXPECT_EQ(Capture(kPrepareUs, true, false, NewFrame(IMAGE_FORMAT_NONE)), -20008012);
    EXPECT_TRUE(sink_->Events().empty()) << "a frame without pixel format went out";

    ASSERT_EQ(core_->UnLinkSourceDest(capture_, sink_, nullptr), 0);
    EXPECT_EQ(Capture(kPrepareUs + 33000), -10000002);
    EXPECT_TRUE(log_.Contains(" sendVideoFrame failed, without sink", "RecorderService"));
    // Progress goes to the event address and not over the link, so it arrives although the frame
    // could not. It is 0 and not 33000 because the refused frame before it did not open the part.
    EXPECT_EQ(Progress(), std::vector<int64_t>{0}) << "the unsent frame's progress is missing";
}

TEST_F(VideoCapturePluginTest, SurfaceParamGoesIntoCameraFramesOnly) {
    ASSERT_EQ(Send(std::make_shared<RecorderSetCaptureSurfaceReq>(nullptr, 720, 1280, 77)), 0);
    EXPECT_TRUE(log_.Contains("RecorderSetCaptureSurfaceReq width 720 height 1280"));
    auto camera = NewFrame();
    auto other = NewFrame();
    ASSERT_EQ(Capture(kPrepareUs, true, false, camera, 0), 0);
    // Source 3 is not the camera, so its frame keeps 0. The time is 1 later because time may not
    // run backwards, whichever source delivers.
    ASSERT_EQ(Capture(kPrepareUs + 1, true, false, other, 3), 0);
    EXPECT_EQ(camera->surfaceParam, 77);
    EXPECT_EQ(other->surfaceParam, 0);
    EXPECT_EQ(Passed()[1]->streamIndex, 3u);
    EXPECT_EQ(Passed()[1]->secondIndex, 3u);
}

TEST_F(VideoCapturePluginTest, BadValuesAreRefusedAndChangeNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    // NaN needs its own case: a plain test for tempo <= 0 would let it through.
    for (float tempo : {0.0f, -1.0f, std::nanf(""), inf, -inf}) {
        EXPECT_EQ(Send(std::make_shared<VideoCaptureTempoReq>(tempo)), -2) << tempo;
    }
    for (int32_t fps : {0, -15}) {
        EXPECT_EQ(Send(std::make_shared<RecorderSetCaptureFpsReq>(fps)), -2) << fps;
    }
    ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>()), 0);
    // Neither the missing frame nor the data of a foreign type below opens the part. The part
    // starts at +50000, which the final progress of 83000 - 50000 = 33000 confirms.
    EXPECT_EQ(Capture(kPrepareUs, true, false, nullptr), -2);
    EXPECT_EQ(capture_->SendData(std::make_shared<RenderVideoFrameData>(), true), -2);
    ASSERT_EQ(Capture(kPrepareUs + 50000), 0);
    // Refused without a progress report and without moving the part's timing.
    EXPECT_EQ(Capture(kPrepareUs + 40000), -2) << "a frame from the past was taken";
    ASSERT_EQ(Capture(kPrepareUs + 83000), 0);
    // Tempo 1 and no thinning still apply.
    EXPECT_EQ(Progress(), (std::vector<int64_t>{0, 33000}));
    EXPECT_EQ(Passed().size(), 2u);
}

TEST_F(VideoCapturePluginTest, CaptureClockAndStatesOutsidePrepared) {
    now_us_ = kPrepareUs + 1234567;
    // The capture clock reads the system clock less the time of OnPrepare.
    EXPECT_EQ(capture_->GetCaptureNowTime(), 1234567);

    // Unprepared (state 1), and a plugin never initialised (state 0): frames and the rate are
    // skipped with a warning; the other messages are taken.
    ASSERT_EQ(PluginHelper::UnPrepare(capture_, true), 0);
    auto fresh = NewPlugin();
    // Both plugins have the same sink as event address, so a message from either would show in the
    // check for no events.
    for (const auto& plugin : {capture_, fresh}) {
        SCOPED_TRACE(plugin->state());
        EXPECT_EQ(plugin->SendData(std::make_shared<VideoCapturePluginFrameData>(
                                       0, NewFrame(), now_us_.load(), false, true),
                                   true),
                  -4);
        EXPECT_EQ(plugin->SendMsg(std::make_shared<RecorderSetCaptureFpsReq>(15), true), -4);
        EXPECT_EQ(plugin->SendMsg(std::make_shared<VideoCaptureStartReq>(), true), 0);
        EXPECT_EQ(plugin->SendMsg(std::make_shared<VideoCaptureTempoReq>(2.0f), true), 0);
        EXPECT_EQ(plugin->SendMsg(std::make_shared<VideoCaptureStopReq>(), true), 0);
    }
    EXPECT_TRUE(log_.Contains("wrong state skip capture frame ,state 1", "RecorderService"));
    EXPECT_TRUE(log_.Contains("wrong state , ignore RecorderSetCaptureFpsReq", "RecorderService"));
    EXPECT_TRUE(sink_->Events().empty());

    // Prepared again: a new prepare time and a new part.
    now_us_ = 9000000;
    ASSERT_EQ(PluginHelper::Prepare(capture_, true), 0);
    ASSERT_EQ(PluginHelper::Play(capture_, true), 0);
    ASSERT_EQ(Send(std::make_shared<VideoCaptureStartReq>()), 0);
    ASSERT_EQ(Capture(9100000), 0);
    EXPECT_EQ(Passed().at(0)->dataTime, 100000);
    // TearDown does not know this plugin.
    fresh->CommonUninit();
}

TEST_F(VideoCapturePluginTest, SurfaceProducerOutlivesItsPlugin) {
    const std::shared_ptr<SurfaceProducer> producer = capture_->GetSurfaceProducer();
    EXPECT_EQ(producer->DropWithoutRelease(4, 100), 0);
    EXPECT_TRUE(log_.Contains("DropWithoutRelease key 4", "RecorderService"));
    EXPECT_EQ(producer->ReleaseSurface(4, 100, 1), 0);

    // A producer thread keeps calling while the plugin goes away.
    std::atomic<bool> stop{false};
    // Uses the key as pts too, so the log lines with pts 123 and 456 checked at the end cannot
    // come from this thread.
    std::thread caller([&] {
        for (int32_t key = 0; !stop.load(); ++key) producer->DropWithoutRelease(key, key);
    });
    // Both steps run while the thread is calling, so the producer meets the plugin alive, shut
    // down and destroyed.
    capture_->CommonUninit();
    capture_.reset();
    stop = true;
    caller.join();
    // Still answers 0 once the plugin is gone; the log line alone tells the difference.
    EXPECT_EQ(producer->DropWithoutRelease(5, 123), 0);
    EXPECT_EQ(producer->ReleaseSurface(6, 456, 0), 0);
    EXPECT_TRUE(log_.Contains("SurfaceProducer invalid. failed. key 5, pts 123"));
    EXPECT_TRUE(log_.Contains("SurfaceProducer invalid. failed. key 6, pts 456"));
}

}  // namespace video_capture_plugin_test
