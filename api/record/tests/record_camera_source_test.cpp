// The camera source over the virtual camera and its controller over a fake recorder: the format
// choice (rate, area, subtype, ties, none), targets, crop region and focus point, rotation,
// exposure and zoom tables, the frame rate, permission, the session's start and stop with their
// events, a frame before preparation reaching the recorder once after it, start and stop raced
// from two threads, and a source released while its frames are in flight.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/record/ZanfoCameraRecordSource.h"
#include "api/record/ZanfoRecorderMirdleHelper.h"
#include "api/record/ZanfoVideoCameraControllerImpl.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "engine/core/task/MainQueue.h"
#include "platform/CaptureClock.h"
#include "platform/capture/CapturePermission.h"
#include "platform/media/MediaStatus.h"
#include "platform/view/View.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_camera_source_test {

using platform::CameraDeviceFormat;
using platform::CameraFrameRateRange;
using record_test::FakeRecorderImpl;

// Checks the camera source and its controller without real hardware. Pure choices, such as format,
// crop, rotation, exposure and zoom, are tested by setting values and reading the results. Session
// tests feed frames from a virtual camera through the source and controller into a fake recorder,
// mostly with a clock the test moves by hand. Controller calls go through the main queue, while
// frames arrive on other threads, so tests wait for conditions before they assert. Reported events
// land in a shared log, which is read back by interface name.
constexpr uint32_t FourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// Builds a format with a single rate range from 1 to maxRate, so a case differs from its
// neighbours just in the values it spells out.
CameraDeviceFormat Format(int w, int h, double maxRate, const char (&subtype)[5] = "420v",
                          double maxZoom = 16) {
    CameraDeviceFormat format;
    format.width = w;
    format.height = h;
    format.frameRateRanges = {CameraFrameRateRange{1, maxRate}};
    // The first character goes into the highest byte, so "420v" becomes 0x34323076.
    format.mediaSubtype = FourCC(subtype);
    format.videoMaxZoomFactor = maxZoom;
    return format;
}

// Stands in for the event reporter and keeps each event as a map of text values, so tests can
// compare fields as strings whatever their original type.
class EventLog final : public TesqoEventReporterUGC {
  public:
    int64_t getEventReportId() override { return 1; }
    void destroy() override {}
    int32_t sendEvent(int32_t, const ZanfoParamDict& params) override {
        std::map<std::string, std::string> event;
        for (const auto& [key, value] : params) event[key] = value.text();
        // The map is built before the lock is taken, so the lock covers just the append. Events
        // can come from the capture side while the test thread reads.
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        return 0;
    }
    int32_t sendOnceEvent() override { return 0; }
    void setSDKVersion(const std::string&) override {}
    void setModuleName(const std::string&) override {}
    void setSessionId(const std::string&) override {}
    void updateUserId(const std::string&) override {}
    void setBuildIdCommitIdString(const std::string&) override {}

    // Returns copies in the order the events arrived, so the caller can look at them without the
    // lock. Events that carry no "_interface" entry are passed over.
    std::vector<std::map<std::string, std::string>> named(const std::string& api) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::map<std::string, std::string>> found;
        for (const auto& event : events_) {
            const auto it = event.find("_interface");
            if (it != event.end() && it->second == api) found.push_back(event);
        }
        return found;
    }

  private:
    std::mutex mutex_;
    std::vector<std::map<std::string, std::string>> events_;
};

// Queues the task on the main queue and blocks until it has run, which keeps locals captured by
// reference alive for it. An empty task serves as a barrier: when it returns, tasks queued earlier
// have run. Calling this from the main queue would wait forever.
void OnMain(std::function<void()> task) {
    std::promise<void> done;
    avbase::MainQueue::Async(AVBASE_FROM_HERE, [&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

class CameraSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::CapturePermission::Shared().ResetForTesting();
        // Installed before the helper is created, so that a reporter the helper asks for is the
        // fixture's log. The lambda captures the fixture itself, which is why TearDown has to
        // remove it.
        ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(
            [this](const TesqoEventReporterConfigUGC&) -> std::shared_ptr<TesqoEventReporterUGC> {
                return events_;
            });
        helper_ = ZanfoRecorderMirdleHelper::initWithModule("multiple_record");
    }
    void TearDown() override {
        // Lets tasks still waiting on the main queue finish before the factory and the permission
        // state are reset under them.
        OnMain([] {});
        ZanfoRecorderMirdleHelper::setReporterFactoryForTesting(nullptr);
        platform::CapturePermission::Shared().ResetForTesting();
    }

    // A 30 fps source whose camera is stepped by the test's clock.
    std::shared_ptr<ZanfoCameraRecordSource> SteppedSource(int64_t pixelFormat = 1) {
        auto source = ZanfoCameraRecordSource::initWithPixelFormat(pixelFormat, 30);
        platform::VirtualCameraConfig config;
        config.pacing = platform::CameraPacing::kStepped;
        // The source gets a pointer to the fixture's clock, so the source must not outlive the
        // fixture; as a local of the test body it goes first.
        config.clock = &clock_;
        source->setCaptureConfig(config);
        source->setMirdleHelper(helper_);
        return source;
    }
    // Delivers the frame due now, waits until the output queue handed it on, then moves the
    // clock to the next frame.
    static void Step(platform::SteppedCaptureClock& clock, ZanfoCameraRecordSource& source,
                     uint64_t expectFrames) {
        ASSERT_EQ(source.currentDevice()->DeliverDue(), 1);
        ASSERT_TRUE(testkit::WaitUntil([&] { return source.frameCount() >= expectFrames; }));
        // The division rounds 33333.33 microseconds down to 33333; adding one gives 33334, just
        // past the frame interval, so exactly one more frame is due at the next call.
        clock.Advance(1000000 / 30 + 1);
    }
    // start and stop take effect later on another queue, so the running state is polled and not
    // read once. The result is false if the state never arrives in time.
    bool WaitRunning(ZanfoCameraRecordSource& source, bool running) {
        return testkit::WaitUntil([&] { return source.isRunning() == running; });
    }

    platform::SteppedCaptureClock clock_{1700000000000000};
    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
    std::shared_ptr<ZanfoRecorderMirdleHelper> helper_;
};

// The target is 1280x720 at 30 throughout. A format must cover both sides whichever way it is
// turned: 1280x700 has the long side but is 20 short on the other, so it is out. Among those that
// cover and reach the rate, area comes first, then the smaller surplus of rate, then the subtype.
TEST(CameraFormatChoiceTest, RateAreaSubtypeAndTies) {
    struct Case {
        const char* name;
        std::vector<CameraDeviceFormat> formats;
        std::optional<size_t> chosen;
    };
    // Order within a list matters, because a later format must be strictly better to replace the
    // one held. When neither reaches 30, a nearer rate wins unless the format is larger: 24 beats
    // 15 at 1280x720, yet 1920x1080 at 24 does not replace 1280x720 at 15. Subtype does not break
    // a tie there.
    const std::vector<Case> cases = {
        {"smallest covering area", {Format(1920, 1080, 30), Format(1280, 720, 30)}, 1},
        {"too small never", {Format(960, 540, 30), Format(1920, 1080, 30)}, 1},
        {"portrait sides count alike", {Format(720, 1280, 30)}, 0},
        {"none large enough", {Format(640, 480, 30), Format(1280, 700, 30)}, std::nullopt},
        {"reaching the rate beats any area", {Format(1280, 720, 24), Format(1920, 1080, 30)}, 1},
        {"a held reaching format stays", {Format(1920, 1080, 30), Format(1280, 720, 24)}, 0},
        {"equal area: smaller margin", {Format(1280, 720, 60), Format(1280, 720, 30)}, 1},
        {"420v beats 422v", {Format(1280, 720, 30, "422v"), Format(1280, 720, 30, "420v")}, 1},
        {"BGRA beats 420f", {Format(1280, 720, 30, "420f"), Format(1280, 720, 30, "BGRA")}, 1},
        {"420f and 420v tie: earlier", {Format(1280, 720, 30, "420f"), Format(1280, 720, 30)}, 0},
        {"exact tie keeps the earlier", {Format(1280, 720, 30), Format(1280, 720, 30)}, 0},
        {"both miss: nearer rate and no larger",
         {Format(1920, 1080, 15), Format(1280, 720, 24)},
         1},
        {"both miss: larger never replaces", {Format(1280, 720, 15), Format(1920, 1080, 24)}, 0},
        {"both miss, exact tie keeps the earlier",
         {Format(1280, 720, 24, "422v"), Format(1280, 720, 24, "BGRA")},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZanfoCameraRecordSource::chooseFormat(c.formats, 1280, 720, 30), c.chosen);
    }
    struct Preference {
        uint32_t subtype;
        int32_t value;
    };
    // Plain depths and four-character codes share one scale: 24 and "24BG" both give 10. An
    // unlisted code such as "yuvs" gives 0, so it ranks last but is not refused.
    for (const auto& p : std::vector<Preference>{{24, 10},
                                                 {FourCC("24BG"), 10},
                                                 {32, 9},
                                                 {FourCC("RGBA"), 9},
                                                 {FourCC("420f"), 8},
                                                 {FourCC("422v"), 7},
                                                 {FourCC("444f"), 6},
                                                 {FourCC("yuvs"), 0}}) {
        EXPECT_EQ(ZanfoCameraRecordSource::pixelPreference(p.subtype), p.value) << p.subtype;
    }
}

// Nothing is started here; the source works out its suggestion and format from the settings alone.
TEST_F(CameraSourceTest, TargetsPresetsAndFrameRate) {
    auto source = ZanfoCameraRecordSource::initWithPixelFormat(1, 30);
    struct Case {
        platform::Size output;
        uint64_t suggest;
        int chosenWidth;
        int chosenHeight;
    };
    // The default list: 352x288, 640x480, 960x540, 1280x720, 1920x1080 (30), 1920x1080 (60).
    for (const auto& c : std::vector<Case>{{{720, 1280}, 3, 1280, 720},
                                           {{480, 640}, 1, 640, 480},
                                           {{100, 100}, 0, 352, 288},
                                           {{4000, 4000}, 4, 1280, 720}}) {  // resolution 3 caps
        // The smallest format that covers the output is taken: 480x640 needs 640 by 480 and gets
        // exactly that, and 100x100 gets 352x288. The 4000x4000 output is beyond the whole list,
        // but the resolution setting limits the target to 720x1280, so a format is still found.
        source->setAdapterToOutputSize(c.output);
        EXPECT_EQ(source->suggestResolution(), c.suggest) << c.output.width;
        const auto format = source->sessionFormat();
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(format->width, c.chosenWidth);
        EXPECT_EQ(format->height, c.chosenHeight);
        EXPECT_EQ(format->frameRateRanges.front().maxFrameRate, 30);
    }
    EXPECT_EQ(source->presetResolution(), (platform::Size{720, 1280}));
    // Orientation 3 is a landscape one, so the same resolution is reported with its sides swapped.
    source->setOrientation(3);
    EXPECT_EQ(source->presetResolution(), (platform::Size{1280, 720}));
    // A resolution outside the known range yields an empty size and not the previous one.
    source->setResolution(7);
    EXPECT_EQ(source->presetResolution(), (platform::Size{0, 0}));

    // Zero is raised to 1, so the rate can never become a zero divisor. The effective rate is the
    // lower of this limit and the source's own 30: a limit of 1 gives 1, a limit of 60 gives 30.
    source->setMaxFPS(0);
    EXPECT_EQ(source->maxFPS(), 1);
    EXPECT_EQ(source->realFPS(), 1);
    source->setMaxFPS(60);
    EXPECT_EQ(source->maxFPS(), 60);
    EXPECT_EQ(source->realFPS(), 30);
    EXPECT_EQ(ZanfoCameraRecordSource::initWithPixelFormat(1, -5)->fps(), 1);
}

TEST_F(CameraSourceTest, CropRegionFocusPointRotationAndExposure) {
    auto source = ZanfoCameraRecordSource::initWithPixelFormat(1, 30);
    auto device = source->currentDevice();
    // Replacing the list leaves no format active, which is the state the next check needs.
    ASSERT_EQ(device->SetFormats({Format(1280, 720, 30)}), platform::kMediaOk);
    EXPECT_EQ(source->cropRegion(), (platform::Rect{{0, 0}, {1, 1}}));  // no format yet
    ASSERT_EQ(device->SetActiveFormat(0), platform::kMediaOk);
    // The ratio is height over width. The upright 720x1280 picture has 16/9, so a square keeps the
    // full width and 9/16 = 0.5625 of the height, centred at (1 - 0.5625) / 2 = 0.21875.
    source->setAspectRatio(1.0);
    const platform::Rect band = source->cropRegion();
    EXPECT_NEAR(band.origin.x, 0, 1e-12);
    EXPECT_NEAR(band.origin.y, 0.21875, 1e-12);
    EXPECT_NEAR(band.size.width, 1, 1e-12);
    EXPECT_NEAR(band.size.height, 0.5625, 1e-12);
    const platform::Point centre = source->adjustFocusPoint({0.5, 0.5});
    EXPECT_NEAR(centre.x, 0.5, 1e-12);
    EXPECT_NEAR(centre.y, 0.5, 1e-12);
    // The point goes from the upright, cropped picture to the sensor's axes, which are turned a
    // quarter. Its y of 1 becomes x = 0.21875 + 1 * 0.5625 = 0.78125, and its x of 0 becomes y =
    // 1.
    const platform::Point corner = source->adjustFocusPoint({0, 1});
    EXPECT_NEAR(corner.x, 0.78125, 1e-12);
    EXPECT_NEAR(corner.y, 1, 1e-12);
    // The same mapping must be applied before the point reaches the device; passing it on unmapped
    // would set 0 here.
    source->adjustForceWithNormalizedPoint({0, 1});
    EXPECT_NEAR(device->pointOfInterest().first, 0.78125, 1e-12);
    EXPECT_EQ(device->focusMode(), 2);
    source->setAspectRatio(2.0);  // taller than the format: a centred column
    // At ratio 2 the full height stays and the width shrinks to (16/9) / 2, about 0.889, leaving
    // about 0.056 on either side.
    const platform::Rect column = source->cropRegion();
    EXPECT_NEAR(column.size.width, 16.0 / 9 / 2, 1e-12);
    EXPECT_NEAR(column.origin.x, (1 - 16.0 / 9 / 2) / 2, 1e-12);
    // A ratio of 0 means no crop, so it must not be used as a divisor.
    source->setAspectRatio(0);
    EXPECT_EQ(source->cropRegion(), (platform::Rect{{0, 0}, {1, 1}}));

    struct Rotation {
        int64_t own;
        int64_t to;
        int32_t degrees;
    };
    // Turning there and back adds up to 360: 1 to 3 gives 90 and 3 to 1 gives 270. An unknown
    // target such as 5 gives 0, the same as no turn.
    for (const auto& r : std::vector<Rotation>{
             {1, 3, 90}, {3, 1, 270}, {1, 0, 0}, {1, 5, 0}, {2, 4, 90}, {4, 2, 270}, {1, 1, 0}}) {
        source->setOrientation(r.own);
        EXPECT_EQ(source->rotateToOrientation(r.to), r.degrees) << r.own << " to " << r.to;
    }
    source->setOrientation(1);
    // Gravity supplies the target orientation here, so from 1 to 4 the answer is 270.
    source->updateGravityRotate(4);
    EXPECT_EQ(source->rotateToGravity(), 270);
    struct Capture {
        int64_t orientation;
        int64_t capture;
    };
    // Orientations 3 and 4 trade places on the capture side, and an unknown value such as 9 falls
    // back to 1.
    for (const auto& c : std::vector<Capture>{{2, 2}, {3, 4}, {4, 3}, {1, 1}, {9, 1}}) {
        source->setOrientation(c.orientation);
        EXPECT_EQ(source->captureOrientation(), c.capture) << c.orientation;
    }

    // The uneven range shows that each sign has its own scale. A positive value is multiplied by 3
    // and a negative one by 2: 0.5 gives 1.5 and -0.5 gives -1. Input beyond 1 or -1 stops at the
    // range's end, and NaN becomes 0.
    ASSERT_EQ(device->SetExposureTargetBiasRange(-2, 3), platform::kMediaOk);
    struct Exposure {
        double value;
        double bias;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& e : std::vector<Exposure>{
             {2.0, 3}, {1.0, 3}, {0.5, 1.5}, {-0.5, -1}, {-7, -2}, {0, 0}, {nan, 0}}) {
        source->setExposureValue(e.value);
        EXPECT_FLOAT_EQ(source->exposureValue(), e.bias) << e.value;
    }
    // The last bias set was 0, so a value of 1 would show up as 3 if the refused lock were
    // ignored.
    device->SetLockRefusedForTesting(true);
    source->setExposureValue(1);
    EXPECT_FLOAT_EQ(source->exposureValue(), 0);  // a device that cannot be locked: skipped
}

TEST_F(CameraSourceTest, ZoomTorchFlashAndPosition) {
    auto source = ZanfoCameraRecordSource::initWithPixelFormat(1, 30);
    auto device = source->currentDevice();
    ASSERT_EQ(device->SetFormats({Format(1280, 720, 30, "420v", 16)}), platform::kMediaOk);
    ASSERT_EQ(device->SetActiveFormat(0), platform::kMediaOk);
    // Front camera first: no zoom unless allowed.
    EXPECT_EQ(source->position(), ZanfoCameraRecordSource::kPositionFront);
    // The refused request leaves the factor at 1 and is not remembered: the test has to ask for 3
    // again once front zoom is allowed.
    source->setVideoZoomFactor(3);
    EXPECT_EQ(source->videoZoomFactor(), 1);
    source->setIsSupportVideoZoomForFront(true);
    source->setVideoZoomFactor(3);
    EXPECT_EQ(source->videoZoomFactor(), 3);
    EXPECT_EQ(device->zoom(), 3);
    // Changing camera drops the zoom back to 1, so a factor set for one camera does not carry over
    // to the other.
    source->setPosition(ZanfoCameraRecordSource::kPositionBack);
    EXPECT_EQ(source->videoZoomFactor(), 1);
    struct Zoom {
        double asked;
        double zoom;
    };
    // The format allows 16, but the source stops at 10; anything below 1 is raised to 1.
    for (const auto& z : std::vector<Zoom>{{20, 10}, {0.5, 1}, {4.5, 4.5}}) {
        source->setVideoZoomFactor(z.asked);
        EXPECT_EQ(source->videoZoomFactor(), z.zoom) << z.asked;
    }
    EXPECT_EQ(source->videoMaxZoomFactor(), 10);

    source->setPosition(7);  // refused
    EXPECT_EQ(source->position(), ZanfoCameraRecordSource::kPositionBack);
    EXPECT_TRUE(source->hasTorch());
    // Each call moves the torch one mode further, from its starting mode to on and then to auto.
    // The position is back by now, as the front camera has no torch.
    EXPECT_TRUE(source->switchTorchModeWithVideoDevice(*device));
    EXPECT_EQ(source->torchMode(), platform::kCameraModeOn);
    EXPECT_TRUE(source->switchTorchModeWithVideoDevice(*device));
    EXPECT_EQ(source->torchMode(), platform::kCameraModeAuto);
    source->setFlashMode(platform::kCameraModeOn);
    EXPECT_EQ(source->flashMode(), platform::kCameraModeOn);
    source->setStabilizationMode(1);  // not listed by the format: ignored
    EXPECT_EQ(source->stabilizationMode(), 0);
}

TEST_F(CameraSourceTest, NoPermissionPreparesNo) {
    auto source = SteppedSource();
    ASSERT_TRUE(platform::CapturePermission::Shared().SetAuthorizationStatus(
        platform::kCaptureMediaTypeVideo, platform::CaptureAuthorizationStatus::kDenied));
    // A failed prepare must not spoil the source: the same object succeeds once permission
    // returns, and both attempts are reported, with -1 and then 0.
    EXPECT_FALSE(source->prepare());
    platform::CapturePermission::Shared().ResetForTesting();
    EXPECT_TRUE(source->prepare());
    const auto prepared = events_->named("srcPrepare");
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[0].at("rcode"), "-1");
    EXPECT_EQ(prepared[1].at("rcode"), "0");
    EXPECT_EQ(prepared[1].at("src_type"), "camera");
}

TEST_F(CameraSourceTest, FrameBeforePrepareReachesTheRecorderOnceAfterIt) {
    auto source = SteppedSource();
    source->setAdapterToOutputSize({360, 640});
    // The source supplies the factory for its own controller; the cast yields null if that factory
    // makes another kind, and the next check catches it.
    auto controller = std::dynamic_pointer_cast<ZanfoVideoCameraControllerImpl>(
        source->SourceSpecifyController().create(source));
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->needStartInPreview());
    controller->setMirdleHelper(helper_);
    auto recorder = std::make_shared<FakeRecorderImpl>();

    source->start();
    source->start();  // one session, one start
    ASSERT_TRUE(WaitRunning(*source, true));
    EXPECT_TRUE(source->hasCaptureSession());
    // 360x640 in portrait at 30 fps: the 640x480 format turned upright, front camera mirrored.
    EXPECT_EQ(source->currentDevice()->activeFormat()->width, 640);
    EXPECT_EQ(source->currentDevice()->deliveryFps(), 30);
    EXPECT_TRUE(source->isVideoMirror());
    // Two frames are delivered while no recorder is attached, so the controller has to hold one
    // back and the second replaces the first.
    Step(clock_, *source, 1);
    Step(clock_, *source, 2);
    EXPECT_EQ(recorder->videoCount(), 0u);

    OnMain([&] { ASSERT_TRUE(controller->prepare(recorder)); });
    OnMain([] {});  // the waiting frame's post
    ASSERT_TRUE(recorder->waitForVideo(1, std::chrono::seconds(5)));
    // A second barrier gives a wrongly repeated post time to arrive, so the count of 1 below would
    // catch it.
    OnMain([] {});
    ASSERT_EQ(recorder->videoCount(), 1u);  // the newest waiting frame, once
    const auto first = recorder->videoCalls().front();
    EXPECT_EQ(first.sourceId, controller->sourceId());
    // The active format is 640x480, but the recorder must see the picture upright, so width and
    // height arrive swapped.
    EXPECT_EQ(first.buffer->ImageBuffer()->Width(), 480u);
    EXPECT_EQ(first.buffer->ImageBuffer()->Height(), 640u);

    Step(clock_, *source, 3);
    ASSERT_TRUE(recorder->waitForVideo(2, std::chrono::seconds(5)));
    // The test thread calls DeliverDue, yet the recorder is called elsewhere, so frame delivery
    // does not run on the caller's thread.
    EXPECT_NE(recorder->videoCalls().back().thread, std::this_thread::get_id());

    source->setTorchMode(platform::kCameraModeOn);  // front: no torch, nothing happens
    source->stop();
    // The repeated stop, like the repeated start, must not produce a second event; the counts of 1
    // below check both.
    source->stop();
    ASSERT_TRUE(WaitRunning(*source, false));
    EXPECT_EQ(events_->named("srcStart").size(), 1u);
    const auto stops = events_->named("srcStop");
    ASSERT_EQ(stops.size(), 1u);
    // All three delivered frames count, including the first one, which the recorder never
    // received.
    EXPECT_EQ(stops[0].at("frame_count"), "3");
    // Three sizes are reported side by side: cw and ch hold the 720x1280 preset, acw and ach the
    // upright size of the active format, and ow the width asked for as output.
    EXPECT_EQ(stops[0].at("cw"), "720");
    EXPECT_EQ(stops[0].at("ch"), "1280");
    EXPECT_EQ(stops[0].at("acw"), "480");
    EXPECT_EQ(stops[0].at("ach"), "640");
    EXPECT_EQ(stops[0].at("ow"), "360");
    EXPECT_EQ(stops[0].at("rotation"), "0");
    EXPECT_EQ(stops[0].at("position"), "FRONT");
    for (const char* key : {"fps", "cw", "ch", "acw", "ach", "duration", "frame_count", "ow", "oh",
                            "rotation", "position", "src_type"}) {
        EXPECT_EQ(stops[0].count(key), 1u) << key;
    }
    EXPECT_EQ(events_->named("firstFrameReach").size(), 1u);

    // The display matrix flips vertically: (x, y) -> (x, 1 - y).
    const platform::Transform3D m = ZanfoVideoCameraControllerImpl::cameraDisplayMatrix();
    const double x = 0.25, y = 0.1;
    // The point is multiplied as a row vector, so the offsets sit in m41 and m42: y becomes 0.1 *
    // -1 + 1 = 0.9, while x passes through.
    EXPECT_DOUBLE_EQ(x * m.m11 + y * m.m21 + m.m41, 0.25);
    EXPECT_DOUBLE_EQ(x * m.m12 + y * m.m22 + m.m42, 0.9);
    OnMain([&] { controller->destory(); });
}

TEST_F(CameraSourceTest, LayoutResolutionAndPreview) {
    auto source = SteppedSource();
    auto controller = ZanfoVideoCameraControllerImpl::initWithSource(source);
    ASSERT_NE(controller, nullptr);
    controller->setMirdleHelper(helper_);
    EXPECT_EQ(ZanfoVideoCameraControllerImpl::initWithSource(nullptr), nullptr);
    OnMain([&] {
        auto layout = std::make_shared<ZanfoVideoRecordLayoutParam>();
        layout->setSize({480, 640});
        controller->setLayoutParam(layout);
        EXPECT_EQ(source->adapterToOutputSize(), (platform::Size{480, 640}));
        // The layout is changed after it was handed over and not set again, so the controller has
        // to follow later changes of the same object.
        layout->setSize({1080, 1920});
        EXPECT_EQ(source->adapterToOutputSize(), (platform::Size{1080, 1920}));
        // The second size is square, and its height over width gives the source a crop ratio of 1.
        controller->onVideoResolutionDidChange({720, 1280}, {720, 720});
        EXPECT_EQ(source->aspectRatio(), 1.0);
        EXPECT_EQ(controller->updateContentLayoutIfNeed(),
                  ZanfoVideoCameraControllerImpl::kNoContentLayout);
    });
    // The preview: -4 before preparation; after it the GL view fills the preview, renders, and
    // the recorder gets the model at once.
    auto recorder = std::make_shared<FakeRecorderImpl>();
    auto first = platform::View::Create({{0, 0}, {360, 640}});
    auto second = platform::View::Create({{0, 0}, {200, 100}});
    OnMain([&] {
        controller->setPreview(first);
        ASSERT_TRUE(controller->prepare(recorder));
        // Counting from here leaves out updates made by prepare, so exactly one must come from the
        // preview change.
        const int updates = recorder->updateSourceCount();
        controller->setPreview(second);
        EXPECT_EQ(recorder->updateSourceCount(), updates + 1);
        ASSERT_NE(controller->previewView(), nullptr);
        // The preview view has the 360x640 size of the first preview, not the 200x100 of the
        // second, although its content now hangs in the second.
        EXPECT_EQ(controller->previewView()->frame().size, (platform::Size{360, 640}));
        EXPECT_EQ(controller->contentView()->superview(), second);
        EXPECT_TRUE(controller->needRender());
    });
    const auto previews = events_->named("setPreview");
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0].at("rcode"), "-4");
    EXPECT_EQ(previews[1].at("rcode"), "0");
    OnMain([&] { controller->destory(); });
}

TEST_F(CameraSourceTest, StartAndStopFromAControlThreadWhileTheQueuesRead) {
    auto source = SteppedSource();
    // One thread issues 50 start and stop pairs and a final start while this one keeps reading the
    // state, so requests pile up faster than a session can follow.
    std::thread control([&] {
        for (int i = 0; i < 50; ++i) {
            source->start();
            source->stop();
        }
        source->start();
    });
    for (int i = 0; i < 200; ++i) (void)source->needOpenCamera(), (void)source->isRunning();
    // Joining first makes sure the final start has been issued; a session seen running before that
    // could belong to an earlier pair.
    control.join();
    ASSERT_TRUE(WaitRunning(*source, true));  // the last asked wins
    source->stop();
    ASSERT_TRUE(WaitRunning(*source, false));
    EXPECT_FALSE(source->needOpenCamera());
}

TEST_F(CameraSourceTest, ReleasedWhileFramesAreInFlight) {
    for (int round = 0; round < 3; ++round) {
        // No stepped clock is set here, so the camera runs by itself at 120 frames a second and
        // frames are likely to be on their way when everything is let go.
        auto source = ZanfoCameraRecordSource::initWithPixelFormat(2, 120);
        auto recorder = std::make_shared<FakeRecorderImpl>();
        auto controller = ZanfoVideoCameraControllerImpl::initWithSource(source);
        OnMain([&] { ASSERT_TRUE(controller->prepare(recorder)); });
        source->setAdapterToOutputSize({100, 100});
        source->start();
        // Two frames received prove that the stream is flowing before the teardown begins.
        ASSERT_TRUE(recorder->waitForVideo(2, std::chrono::seconds(10)));
        OnMain([&] { controller->destory(); });
        // The controller is given up before the source, so that no reference to the source remains
        // through it when the source itself is released. There is nothing to assert afterwards;
        // the test passes if the three rounds end without a crash or a hang.
        controller.reset();
        source.reset();  // the session stops with it; queued work finds no source
    }
}

}  // namespace record_camera_source_test
}  // namespace zanfo
