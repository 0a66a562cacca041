// The virtual camera, stepped by a test clock: the moving pattern and its flashes, the state and
// its refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CaptureClock.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/capture/tests/support/SteppedCameraRun.h"
#include "platform/media/MediaStatus.h"
#include "testing/PlatformLogCapture.h"
#include "testing/TestKit.h"

namespace platform {
namespace {
namespace virtual_camera_test {

using namespace camera_testing;

TEST(VirtualCameraTest, PatternMovesAndFlashesWhiteOnTheEpochSeconds) {
    VirtualCameraConfig config;
    config.width = 64;
    config.height = 48;
    config.flashEpochUs = kStartUs - 3000000 + 500000;  // half a second after the start, mod 1 s
    const SteppedCapture capture = RunSteppedCamera(config, 300);  // 3 s
    ASSERT_EQ(capture.status, kMediaOk);
    EXPECT_TRUE(capture.shapes_ok);
    ASSERT_EQ(capture.stamps.size(), 90u);
    const size_t frame_bytes = 64 * 48 * 3 / 2;
    std::vector<size_t> white;
    for (size_t i = 0; i < 90; ++i) {
        const uint8_t* y = capture.raw.data() + i * frame_bytes;
        bool all_white = true;
        for (size_t p = 0; p < 64 * 48; ++p) all_white = all_white && y[p] == 235;
        if (all_white) white.push_back(i);
        if (i > 0 && !all_white) {
            EXPECT_NE(std::memcmp(y, y - frame_bytes, frame_bytes), 0) << "frame " << i;
        }
    }
    EXPECT_EQ(white, (std::vector<size_t>{15, 45, 75}));
}

TEST(VirtualCameraTest, RealTimeThreadDeliversRisingStampsUntilStopped) {
    // Counts only, never speed: the thread delivers, stamps rise, Stop ends the callbacks, and
    // the state may change meanwhile from another thread.
    VirtualCameraConfig config;
    config.width = 32;
    config.height = 32;
    config.fps = 200;
    VirtualCamera camera;
    ASSERT_EQ(camera.Configure(config), kMediaOk);
    std::mutex mutex;
    std::vector<int64_t> stamps;
    std::atomic<bool> stopped{false};
    std::atomic<int> after_stop{0};
    ASSERT_EQ(camera.Start([&](const std::shared_ptr<SampleBuffer>& sample) {
        if (stopped.load()) after_stop.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        stamps.push_back(sample->PresentationTimeStamp().Microseconds());
    }),
              kMediaOk);
    const int64_t before = SystemClockNowUs();
    for (double zoom = 1; zoom < 3; zoom += 0.25) EXPECT_EQ(camera.SetZoom(zoom), kMediaOk);
    ASSERT_TRUE(testkit::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return stamps.size() >= 5;
    }));
    camera.Stop();
    stopped.store(true);
    EXPECT_FALSE(camera.running());
    EXPECT_EQ(after_stop.load(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(camera.delivered(), stamps.size());
    EXPECT_GE(stamps.front(), before - 1000000);  // system clock µs, not a steady count
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);
}

TEST(VirtualCameraTest, StateAndItsRefusals) {
    testkit::PlatformLogCapture log;
    VirtualCamera camera;
    EXPECT_EQ(camera.SetTorch(true), kMediaOk);
    EXPECT_TRUE(camera.torch());
    EXPECT_EQ(camera.SetPosition(CameraPosition::kFront), kMediaOk);
    EXPECT_FALSE(camera.torch());
    EXPECT_EQ(camera.SetTorch(true), kMediaUnsupported);
    EXPECT_EQ(log.Count("VirtualCamera has no torch at the front"), 1u);
    struct Case {
        const char* name;
        int32_t (VirtualCamera::*set)(double);
        double (VirtualCamera::*get)() const;
        double value;
        int32_t status;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"zoom 2.5", &VirtualCamera::SetZoom, &VirtualCamera::zoom, 2.5, kMediaOk},
        {"zoom below 1", &VirtualCamera::SetZoom, &VirtualCamera::zoom, 0.5, kMediaInvalidArgument},
        {"zoom beyond the lens", &VirtualCamera::SetZoom, &VirtualCamera::zoom, 11,
         kMediaInvalidArgument},
        {"zoom NaN", &VirtualCamera::SetZoom, &VirtualCamera::zoom, nan, kMediaInvalidArgument},
        {"focus near", &VirtualCamera::SetFocus, &VirtualCamera::focus, 0, kMediaOk},
        {"focus beyond far", &VirtualCamera::SetFocus, &VirtualCamera::focus, 1.1,
         kMediaInvalidArgument},
        {"focus NaN", &VirtualCamera::SetFocus, &VirtualCamera::focus, nan, kMediaInvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double before = (camera.*c.get)();
        EXPECT_EQ((camera.*c.set)(c.value), c.status);
        EXPECT_EQ((camera.*c.get)(), c.status == kMediaOk ? c.value : before);
    }
}

TEST(VirtualCameraTest, BadConfigurationsAreRefusedWithALogLine) {
    testkit::TempDir dir;
    const std::string text = dir.File("notes.mp4");
    ASSERT_TRUE(testkit::WriteFileText(text, "not a video at all"));
    const std::string sound = dir.File("sound.wav");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=d=0.2 " + testkit::ShellQuote(sound)));
    struct Case {
        const char* name;
        VirtualCameraConfig config;
        int32_t status;
        const char* line;
    };
    auto with = [](auto change) {
        VirtualCameraConfig config;
        config.pacing = CameraPacing::kStepped;
        change(config);
        return config;
    };
    const std::vector<Case> cases = {
        {"missing file", with([&](auto& c) { c.mediaPath = dir.File("missing.mp4"); }),
         kMediaCannotOpen, "VirtualCamera cannot open"},
        {"a text file", with([&](auto& c) { c.mediaPath = text; }), kMediaCannotOpen,
         "VirtualCamera"},
        {"sound only", with([&](auto& c) { c.mediaPath = sound; }), kMediaCannotOpen,
         "VirtualCamera finds no picture in"},
        {"odd NV12 width", with([](auto& c) { c.width = 721; }), kMediaInvalidArgument,
         "VirtualCamera bad size 721x1280"},
        {"odd NV12 height", with([](auto& c) { c.height = 1279; }), kMediaInvalidArgument,
         "VirtualCamera bad size 720x1279"},
        {"zero size", with([](auto& c) { c.width = 0; }), kMediaInvalidArgument,
         "VirtualCamera bad size 0x1280"},
        {"rate 0", with([](auto& c) { c.fps = 0; }), kMediaInvalidArgument,
         "VirtualCamera bad rate 0"},
        {"negative rate", with([](auto& c) { c.fps = -30; }), kMediaInvalidArgument,
         "VirtualCamera bad rate -30"},
        {"RGBA", with([](auto& c) { c.format = PixelFormat::kRGBA32; }), kMediaInvalidPixelFormat,
         "VirtualCamera unsupported format RGBA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::PlatformLogCapture log;
        VirtualCamera camera;
        EXPECT_EQ(camera.Configure(c.config), c.status);
        EXPECT_GE(log.Count(c.line), 1u);
        // Never configured: it refuses to start and delivers nothing.
        EXPECT_EQ(camera.Start([](const std::shared_ptr<SampleBuffer>&) {}), kMediaInvalidArgument);
        EXPECT_EQ(camera.DeliverDue(), 0);
    }
    // An odd size is fine for BGRA; a running camera keeps its configuration.
    VirtualCamera camera;
    SteppedCaptureClock clock(0);
    ASSERT_EQ(camera.Configure(with([&](auto& c) {
        c.width = 33;
        c.height = 17;
        c.format = PixelFormat::kBGRA32;
        c.clock = &clock;
    })),
              kMediaOk);
    ASSERT_EQ(camera.Start([](const std::shared_ptr<SampleBuffer>&) {}), kMediaOk);
    EXPECT_EQ(camera.Configure(VirtualCameraConfig{}), kMediaInvalidArgument);
    EXPECT_EQ(camera.Start([](const std::shared_ptr<SampleBuffer>&) {}), kMediaInvalidArgument);
    clock.Advance(100000);
    EXPECT_EQ(camera.DeliverDue(), 4);  // 0, 33,333, 66,666 and 100,000 µs
}

}  // namespace virtual_camera_test
}  // namespace
}  // namespace platform
