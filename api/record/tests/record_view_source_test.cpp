// The view source and its controller: snapshot sizes by render mode, frames of a PNG view against
// ffmpeg's scaling of the same PNG, the in-flight limit and skip count under a slow drawing, the
// start/stop and rate rules, the layout hand-over of the controller and bad sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/record/ZanfoImageCategory.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordControllerHelper.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "api/record/ZanfoVideoViewRecordControllerImpl.h"
#include "api/record/ZanfoViewRecordSource.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "api/record/tests/support/RecordingEventReporter.h"
#include "engine/core/task/MainQueue.h"
#include "platform/image/PngFile.h"
#include "platform/view/View.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_view_source_test {

using record_test::ScopedRecordingReporters;

// Keeps every delivered frame (main queue) and answers yes.
class FrameSink : public ZanfoRecordDataSourceDelegate {
  public:
    bool onZanfoRecordSourceDidOutputVideoBuffer(
        ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>& buffer,
        const platform::Transform3D& matrix) override {
        // Tests poll count() from their own thread while frames arrive on the main queue, so each
        // access to frames takes this lock.
        std::lock_guard lock(mutex);
        frames.push_back(buffer);
        // Both flags are sticky: a single frame with another matrix, or off the main queue, leaves
        // them false for good, so one check at the end covers the whole run.
        identity = identity && matrix == platform::Transform3D::Identity();
        onMain = onMain && avbase::MainQueue::IsCurrent();
        return true;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>&) override {
        return false;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Public so that a test can hold it while it walks through frames itself. std::mutex is not
    // recursive, so count() must not be called while it is held.
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::SampleBuffer>> frames;
    bool identity = true;
    bool onMain = true;
};

// A drawing that takes `delay` and records how many snapshots were in flight meanwhile.
class SlowViewSource : public ZanfoViewRecordSource {
  public:
    using ZanfoViewRecordSource::ZanfoViewRecordSource;
    // Goes through makeSource so that the object built is the subclass and the source draws
    // through the override below.
    static std::shared_ptr<SlowViewSource> Make(const std::shared_ptr<platform::View>& view,
                                                int32_t fps) {
        return makeSource<SlowViewSource>(fps, view, nullptr);
    }
    platform::RgbaImageRef drawToImage(platform::Size size) override {
        // Sampled before the sleep, and the highest value is kept, so a test can check the limit
        // after the run instead of catching the moment.
        maxInFlight = std::max(maxInFlight.load(), runningCount());
        std::this_thread::sleep_for(delay);
        return ZanfoViewRecordSource::drawToImage(size);
    }
    // A plain field that drawings read without a lock; set it before start().
    std::chrono::milliseconds delay{100};
    std::atomic<int32_t> maxInFlight{0};
};

// The caller must keep the returned pointer, because a source holds its view weakly and would
// otherwise have nothing to draw.
std::shared_ptr<platform::View> PlainView(double width, double height) {
    auto view = platform::View::Create({{0, 0}, {width, height}});
    view->setBackgroundColor(platform::PlatformColor::RGBA(0.2, 0.4, 0.6, 1.0));
    return view;
}

class ViewSourceTest : public ::testing::Test {
  protected:
    // Reset on both sides of a test, since some tests switch the queue to kHostDrained and the
    // others rely on the default mode.
    void SetUp() override { avbase::MainQueue::ResetForTesting(); }
    void TearDown() override { avbase::MainQueue::ResetForTesting(); }
};

TEST_F(ViewSourceTest, SnapshotSizeFollowsOutputSizeAndRenderMode) {
    struct Case {
        platform::Size content, output;
        uint64_t mode;
        platform::Size expected;
        bool asserts;
    };
    // For 1000x500 into 400x400 the side ratios are 0.4 and 0.8. Mode 1 takes the larger, giving
    // 800x400, and mode 2 the smaller, giving 400x200. The 200x100 rows show that content is not
    // enlarged in mode 2, where a ratio of 4 would give 800x400, and that mode 0 keeps the square
    // shape of the output but comes down to the content's width, 200x200.
    const Case cases[] = {
        {{1000, 500}, {400, 400}, 0, {400, 400}, false},
        {{1000, 500}, {400, 400}, 1, {800, 400}, false},
        {{1000, 500}, {400, 400}, 2, {400, 200}, false},
        {{200, 100}, {800, 800}, 2, {200, 100}, false},
        {{200, 100}, {800, 800}, 0, {200, 200}, false},
        {{1000, 500}, {0, 0}, 1, {1000, 500}, false},    // no output size: the content's
        {{1000, 500}, {400, 400}, 7, {800, 400}, true},  // unknown mode: as mode 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.content.width << "x" << c.content.height << " into " << c.output.width
                     << "x" << c.output.height << " mode " << c.mode);
        std::vector<std::string> reports;
        // Declared after reports, so the handler goes away before the vector it captures by
        // reference. Both are made anew for each case, so the count below belongs to one case
        // only.
        ScopedRecordAssertHandler scope(
            [&](const ZanfoRecordAssertion& a) { reports.push_back(a.description); });
        const auto view = PlainView(c.content.width, c.content.height);  // held weakly
        auto source = ZanfoViewRecordSource::initWithTargetView(view, 30);
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(source->setOutputSize(c.output));
        source->setRenderMode(c.mode);
        // The size is worked out on request from the content, output size and mode; the source
        // needs no start() for it.
        const platform::Size size = source->outputImageSize();
        EXPECT_DOUBLE_EQ(size.width, c.expected.width);
        EXPECT_DOUBLE_EQ(size.height, c.expected.height);
        EXPECT_EQ(reports.size(), c.asserts ? 1u : 0u);
    }
}

// Frames of an image view at 30 fps, against ffmpeg's scale of the same PNG.
TEST_F(ViewSourceTest, PngViewFramesMatchFfmpegScale) {
    testkit::TempDir dir;
    const std::string png = dir.File("in.png");
    const std::string reference = dir.File("ref.rgba");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=640x360 -frames:v 1 " + png));
    // Raw RGBA has no header, so the file is nothing but pixels and can be compared byte for byte
    // with a picture's buffer.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + png + " -vf scale=320:180:flags=bilinear -pix_fmt rgba -f rawvideo " + reference));
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(platform::ReadPngRgba(png, &width, &height, &rgba));
    // The pixel vector is moved into the image, so rgba must not be read after this.
    auto image =
        platform::RgbaImage::Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                    std::move(rgba), platform::ImageAlphaInfo::kLast);
    ASSERT_NE(image, nullptr);
    auto view = platform::View::CreateImageView({{0, 0}, {640, 360}}, image);

    auto source = ZanfoViewRecordSource::initWithTargetView(view, 30);
    // Both sizes are 16:9, so the two side ratios are 0.5 and the frame is 320x180 whatever
    // fitting rule applies; the render mode can stay at its default.
    ASSERT_TRUE(source->setOutputSize({320, 180}));
    auto sink = std::make_shared<FrameSink>();
    // The sink stays in a local shared pointer, so it outlives the source's use of it whether or
    // not the source owns its delegate.
    source->setDataSourceDelegate(sink);
    ASSERT_TRUE(source->prepare());
    source->start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return sink->count() >= 3; }));
    source->stop();

    const auto expected = testkit::ReadFileBytes(reference);
    // 320 x 180 x 4 is 230400 bytes. This has to be fatal, since the PSNR below reads that many
    // bytes from both buffers.
    ASSERT_EQ(expected.size(), 320u * 180u * 4u);
    // Held for the whole loop, because a snapshot drawn before stop() may still be delivered and
    // would grow the vector during the walk.
    std::lock_guard lock(sink->mutex);
    EXPECT_TRUE(sink->identity);
    EXPECT_TRUE(sink->onMain);
    for (const auto& frame : sink->frames) {
        const auto picture = zanfo_imageFromCVPixelBuffer(frame->ImageBuffer());
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->width(), 320u);
        ASSERT_EQ(picture->height(), 180u);
        // Two bilinear scalers need not round alike, so equality would be too strict. For 8-bit
        // samples, 35 dB allows a mean squared error of about 20.6.
        EXPECT_GE(testkit::Psnr(picture->pixels().data(), expected.data(), expected.size()), 35.0);
    }
}

// A 100 ms drawing at 30 fps: ticks that find two snapshots in flight are skipped and counted.
TEST_F(ViewSourceTest, SlowDrawingSkipsTicksWithTwoInFlight) {
    ScopedRecordingReporters reporters;
    auto helper = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    const auto view = PlainView(64, 64);
    // At 30 fps a tick comes about every 33 ms. Snapshots begun at 0 and 33 ms are both still
    // sleeping at 67 ms, so the third tick already finds the limit reached.
    auto source = SlowViewSource::Make(view, 30);
    source->setMirdleHelper(helper);
    auto sink = std::make_shared<FrameSink>();
    source->setDataSourceDelegate(sink);
    source->start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return source->skippedCount() >= 3; }));
    source->stop();
    // stop() does not wait for running drawings, so up to two may remain here; the wait below lets
    // them finish before the locals go away.
    EXPECT_LE(source->maxInFlight.load(), 2);
    EXPECT_LE(source->runningCount(), 2);
    ASSERT_TRUE(testkit::WaitUntil([&] { return source->runningCount() == 0; }));

    const auto stops = reporters.reporter()->eventsNamed("srcStop");
    ASSERT_EQ(stops.size(), 1u);
    // An exact count, so adding an entry to the event or dropping one means changing this line
    // too.
    EXPECT_EQ(stops[0].keys.size(), 16u + 2u);  // the 16 entries, "src_type" and "_interface"
    // Three skips were seen before stop(), so the reported number cannot be lower. at() and stoi()
    // throw on a missing key or on text that is not a number, which also fails the test.
    EXPECT_GE(std::stoi(stops[0].params.at("skfc")), 3);
    EXPECT_EQ(stops[0].params.at("src_type"), "view");
    EXPECT_GE(std::stoi(stops[0].params.at("tfc")), 2);
}

TEST_F(ViewSourceTest, StartStopAndRateRules) {
    // In this mode the test itself pumps the main queue with RunPending, so deliveries happen only
    // where the test allows them.
    ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    ScopedRecordingReporters reporters;
    auto helper = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    const auto view = PlainView(32, 32);
    auto source = SlowViewSource::Make(view, 25);
    source->delay = std::chrono::milliseconds(0);
    source->setMirdleHelper(helper);
    source->start();
    source->start();
    // The second start() is ignored: it takes no further snapshot here and sends no second
    // srcStart below. stop() follows the same rule.
    EXPECT_EQ(source->triedCount(), 1);  // one immediate snapshot
    source->stop();
    source->stop();
    EXPECT_EQ(reporters.reporter()->eventsNamed("srcStop").size(), 1u);
    EXPECT_EQ(reporters.reporter()->eventsNamed("srcStart").size(), 1u);

    struct RateCase {
        int32_t set;
        int32_t maxFPS;
        int32_t realFPS;
    };
    // The source was made with 25 fps. Values below 1 are raised to 1, and the real rate is the
    // smaller of limit and source rate: 10 gives 10, while 60 is stored as 60 but still yields 25.
    for (const RateCase c :
         {RateCase{0, 1, 1}, RateCase{-5, 1, 1}, RateCase{10, 10, 10}, RateCase{60, 60, 25}}) {
        source->setMaxFPS(c.set);
        EXPECT_EQ(source->maxFPS(), c.maxFPS) << c.set;
        EXPECT_EQ(source->realFPS(), c.realFPS) << c.set;
    }
    EXPECT_EQ(ZanfoViewRecordSource::initWithFps(0)->fps(), 1);
    // Pumps inside the condition, because nothing else drains the queue. Clearing the first
    // snapshot before the sink is attached makes the later count of 1 belong to the second start
    // alone.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        avbase::MainQueue::RunPending();
        return source->runningCount() == 0;
    }));
    // A snapshot drawn before stop is still delivered.
    auto sink = std::make_shared<FrameSink>();
    source->setDataSourceDelegate(sink);
    source->start();
    source->stop();
    ASSERT_TRUE(testkit::WaitUntil([&] {
        avbase::MainQueue::RunPending();
        return sink->count() == 1;
    }));
}

TEST_F(ViewSourceTest, BadSizesAndTargetsAreRefused) {
    // The view is a temporary that is gone after this statement; checking and storing an output
    // size needs no live view.
    auto source = ZanfoViewRecordSource::initWithTargetView(PlainView(100, 100), 30);
    ASSERT_TRUE(source->setOutputSize({200, 100}));
    // Each size has one bad side and one good one, so both sides must be checked. A refusal leaves
    // the earlier 200x100 in place.
    for (const platform::Size bad : {platform::Size{-1, 10}, platform::Size{9000, 10},
                                     platform::Size{10, NAN}, platform::Size{INFINITY, 1}}) {
        EXPECT_FALSE(source->setOutputSize(bad));
    }
    EXPECT_EQ(source->outputSize(), (platform::Size{200, 100}));
    EXPECT_EQ(ZanfoViewRecordSource::initWithTargetView(nullptr, 30), nullptr);
    EXPECT_EQ(ZanfoViewRecordSource::initWithAVPlayerLayer(nullptr, 30), nullptr);

    // A view that goes away: snapshots come out empty and are dropped.
    auto view = PlainView(50, 50);
    auto orphan = ZanfoViewRecordSource::initWithTargetView(view, 30);
    auto sink = std::make_shared<FrameSink>();
    orphan->setDataSourceDelegate(sink);
    // Dropped before start(), so even the immediate snapshot finds no view.
    view.reset();
    orphan->start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return orphan->runningCount() == 0; }));
    orphan->stop();
    EXPECT_EQ(sink->count(), 0u);

    // The source released while snapshots are in flight.
    const auto small = PlainView(40, 40);
    auto released = SlowViewSource::Make(small, 30);
    // Shorter than the 100 ms sleep at the end, so a drawing under way at the release can finish
    // within the test. There is no value to compare; the late work must simply end without a
    // crash.
    released->delay = std::chrono::milliseconds(30);
    released->start();
    released.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(ViewSourceTest, ControllerKeepsTheSourceInStepWithItsLayout) {
    ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    const auto target = PlainView(720, 1280);
    auto source = ZanfoViewRecordSource::initWithTargetView(target, 30);
    auto controller = ZanfoRecordControllerHelper::CreateControllerWithSource(source);
    ASSERT_NE(controller, nullptr);
    EXPECT_STREQ(controller->className(), ZanfoVideoViewRecordControllerImpl::kClassName);
    // The helper returns the general controller type; viewSource() and the layout calls need the
    // concrete one.
    auto view = std::dynamic_pointer_cast<ZanfoVideoViewRecordControllerImpl>(controller);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewSource(), source);
    EXPECT_EQ(view->mirdleEventSrcType(), "view");

    auto layout = ZanfoVideoRecordLayoutParam::initWithRenderMode(2);
    layout->setSize({360, 640});
    // Attaching the layout hands over size and mode at once, with no change event needed.
    view->setLayoutParam(layout);
    EXPECT_EQ(source->outputSize(), (platform::Size{360, 640}));
    EXPECT_EQ(source->renderMode(), 2u);
    // A render-mode change as the layout reports it, then a size change of the layout itself.
    view->onZanfoRenderModel(*layout, ZanfoRenderModelChangeTypeRenderMode, ZanfoRenderValue{2ull},
                             ZanfoRenderValue{uint64_t{0}});
    // Only the layout is touched, so the new size must reach the source through the controller.
    // The mode is checked after it: the layout object was created with 2, and the size change must
    // not bring that back over the reported 0.
    layout->setSize({180, 320});
    EXPECT_EQ(source->renderMode(), 0u);
    EXPECT_EQ(source->outputSize(), (platform::Size{180, 320}));
    // Runs whatever is still queued while the source, controller and layout are alive.
    avbase::MainQueue::RunPending();
}

// The whole road: view source, its controller, the recorder; the frames carry the controller's id.
TEST_F(ViewSourceTest, FramesReachTheRecorderThroughTheController) {
    const auto target = PlainView(320, 240);
    auto source = ZanfoViewRecordSource::initWithTargetView(target, 30);
    auto controller = ZanfoRecordControllerHelper::CreateControllerWithSource(source);
    ASSERT_NE(controller, nullptr);
    auto recorder = std::make_shared<record_test::FakeRecorderImpl>();
    // prepare() registers the source with the recorder, which hands out ids from 1, so 0 would
    // mean that no id was given.
    ASSERT_TRUE(controller->prepare(recorder));
    ASSERT_NE(controller->sourceId(), 0u);
    controller->start();
    // Three frames at 30 fps take about a tenth of a second; the wide bound is only for slow
    // machines.
    ASSERT_TRUE(recorder->waitForVideo(3, std::chrono::seconds(20)));
    controller->destory();
    EXPECT_TRUE(controller->isReady());
    // videoCalls() returns a copy, so a late frame cannot disturb the loop. The id is compared
    // after destory(), so the controller has to keep it. No output size was set, hence the
    // content's width of 320.
    for (const auto& call : recorder->videoCalls()) {
        EXPECT_EQ(call.sourceId, controller->sourceId());
        ASSERT_NE(call.buffer, nullptr);
        EXPECT_EQ(call.buffer->ImageBuffer()->Width(), 320u);
    }
}

}  // namespace record_view_source_test
}  // namespace zanfo
