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

// Runs the default NV12 format at 30 fps, then reads the collected bytes frame by frame: a frame
// whose luma is all white counts as a flash, and any other must differ from the one before it.
TEST(VirtualCameraTest, PatternMovesAndFlashesWhiteOnTheEpochSeconds) {
    VirtualCameraConfig config;
    config.width = 64;
    config.height = 48;
    config.flashEpochUs = kStartUs - 3000000 + 500000;  // half a second after the start, mod 1 s
    const SteppedCapture capture = RunSteppedCamera(config, 300);  // 3 s
    ASSERT_EQ(capture.status, kMediaOk);
    EXPECT_TRUE(capture.shapes_ok);
    // The last delivery happens 2.99 s after the start. Frame 89 is due at about 2.967 s and frame
    // 90 only at 3 s, so exactly 90 frames arrive.
    ASSERT_EQ(capture.stamps.size(), 90u);
    // NV12 has one luma byte per pixel and half as many chroma bytes: 3072 + 1536 = 4608 bytes a
    // frame. This works as a stride only because the rows were packed without padding.
    const size_t frame_bytes = 64 * 48 * 3 / 2;
    std::vector<size_t> white;
    for (size_t i = 0; i < 90; ++i) {
        const uint8_t* y = capture.raw.data() + i * frame_bytes;
        bool all_white = true;
        // 235 is white in video-range luma. Only the luma plane is looked at here; the comparison
        // below covers the chroma too.
        for (size_t p = 0; p < 64 * 48; ++p) all_white = all_white && y[p] == 235;
        if (all_white) white.push_back(i);
        // Frame 0 has no predecessor to compare with. A flash frame is skipped, but the frame
        // after it is still compared with the white one.
        if (i > 0 && !all_white) {
            EXPECT_NE(std::memcmp(y, y - frame_bytes, frame_bytes), 0) << "frame " << i;
        }
    }
    // The epoch lies 2.5 s before the start, so whole seconds since it fall 0.5, 1.5 and 2.5 s
    // into the run, which at 30 fps are frames 15, 45 and 75.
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
    // The callback runs on the camera's thread while the test reads the vector, so both sides take
    // this mutex; the two atomics are read and written without it.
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
    // Taken after Start, so the first frame may already carry a slightly earlier stamp; the check
    // at the end allows a second for that.
    const int64_t before = SystemClockNowUs();
    // Eight values from 1 to 2.75, set while frames are being delivered. Steps of a quarter are
    // exact in binary, so the loop count does not depend on rounding.
    for (double zoom = 1; zoom < 3; zoom += 0.25) EXPECT_EQ(camera.SetZoom(zoom), kMediaOk);
    ASSERT_TRUE(testkit::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return stamps.size() >= 5;
    }));
    camera.Stop();
    // Set only once Stop has returned, so a callback that is still on its way during Stop is not
    // counted as late.
    stopped.store(true);
    EXPECT_FALSE(camera.running());
    EXPECT_EQ(after_stop.load(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    // The camera's own count must match the callbacks seen, which holds only if no frame is
    // counted without being handed over.
    EXPECT_EQ(camera.delivered(), stamps.size());
    EXPECT_GE(stamps.front(), before - 1000000);  // system clock µs, not a steady count
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);
}

// Checks that a refused setter reports its status and leaves the state as it was, and that moving
// to the front camera switches the torch off by itself.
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
        // Pointers to the setter and its getter let one loop run zoom and focus through the same
        // checks.
        int32_t (VirtualCamera::*set)(double);
        double (VirtualCamera::*get)() const;
        double value;
        int32_t status;
    };
    // Every ordered comparison with NaN is false, so a range check written as "below the minimum
    // or above the maximum" would let it through; hence its own cases.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cases share one camera and their order matters: zoom 2.5 is accepted first, so the
    // refusals after it must leave 2.5 rather than the default. Focus does the same with 0.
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

// Each case breaks one thing in an otherwise default configuration and expects its status and log
// line. The end of the test then covers a valid odd-sized configuration and the calls refused
// while running.
TEST(VirtualCameraTest, BadConfigurationsAreRefusedWithALogLine) {
    testkit::TempDir dir;
    const std::string text = dir.File("notes.mp4");
    ASSERT_TRUE(testkit::WriteFileText(text, "not a video at all"));
    const std::string sound = dir.File("sound.wav");
    // A real, readable media file with an audio stream only, so the refusal must come from the
    // missing picture and not from a failure to open.
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=d=0.2 " + testkit::ShellQuote(sound)));
    struct Case {
        const char* name;
        VirtualCameraConfig config;
        int32_t status;
        const char* line;
    };
    // Builds a default configuration with stepped pacing and a single change, so a refusal can be
    // traced to that change.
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
        // A fresh capture for each case keeps a line logged by an earlier case from satisfying
        // this one.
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
    // While the camera runs, both a new configuration and a second Start are refused; the delivery
    // below shows that the first schedule still holds.
    EXPECT_EQ(camera.Configure(VirtualCameraConfig{}), kMediaInvalidArgument);
    EXPECT_EQ(camera.Start([](const std::shared_ptr<SampleBuffer>&) {}), kMediaInvalidArgument);
    clock.Advance(100000);
    // One call delivers everything that has come due since the start, not just the newest frame.
    EXPECT_EQ(camera.DeliverDue(), 4);  // 0, 33,333, 66,666 and 100,000 µs
}

}  // namespace virtual_camera_test
}  // namespace
}  // namespace platform

namespace platform {
namespace {
namespace virtual_camera_device_test {

using namespace camera_testing;

// What the callback copies out of a sample, so the checks can run after the camera has stopped.
struct Frame {
    size_t width = 0;
    size_t height = 0;
    int64_t stampUs = 0;
    MediaTime duration;
    std::vector<uint8_t> tight;
};

// Changes format, rate, orientation and mirroring on a running camera and checks the frames on
// each side of the changes. Frame 0 has the old shape, frame 1 the new one, and frame 2 is
// mirrored as well.
TEST(VirtualCameraDeviceTest, ActiveFormatOrientationRateAndMirroringShapeTheFrames) {
    SteppedCaptureClock clock(kStartUs);
    VirtualCameraConfig config;
    config.width = 64;
    config.height = 48;
    config.format = PixelFormat::kBGRA32;
    config.pacing = CameraPacing::kStepped;
    config.clock = &clock;
    VirtualCamera camera;
    CameraDeviceFormat wide;
    wide.width = 96;
    wide.height = 64;
    wide.frameRateRanges = {{1, 30}};
    ASSERT_EQ(camera.SetFormats({wide}), kMediaOk);
    ASSERT_EQ(camera.Configure(config), kMediaOk);
    std::vector<Frame> frames;
    ASSERT_EQ(camera.Start([&](const std::shared_ptr<SampleBuffer>& sample) {
        Frame frame;
        frame.width = sample->ImageBuffer()->Width();
        frame.height = sample->ImageBuffer()->Height();
        frame.stampUs = sample->PresentationTimeStamp().Microseconds();
        frame.duration = sample->Duration();
        AppendTight(*sample->ImageBuffer(), &frame.tight);
        frames.push_back(std::move(frame));
    }),
              kMediaOk);
    EXPECT_EQ(camera.DeliverDue(), 1);  // the configuration's 64x48 at 30
    // Portrait, 15 fps, mirrored: the next frame starts the new schedule.
    ASSERT_EQ(camera.SetActiveFormat(0), kMediaOk);
    ASSERT_EQ(camera.SetActiveFrameDuration(MediaTime::Make(1, 15)), kMediaOk);
    // Turns the 96x64 format into 64x96. The width is then 64 as in the first frame, so it is the
    // height that proves the change.
    ASSERT_EQ(camera.SetVideoOrientation(1), kMediaOk);
    // Integer division gives 33,333 µs, one frame at the old rate of 30.
    clock.Advance(1000000 / 30);
    EXPECT_EQ(camera.DeliverDue(), 1);
    camera.SetVideoMirrored(true);
    clock.Advance(1000000 / 15);
    EXPECT_EQ(camera.DeliverDue(), 1);
    clock.Advance(1000000 / 30);  // half a frame at 15: nothing due
    EXPECT_EQ(camera.DeliverDue(), 0);
    camera.Stop();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].width, 64u);
    EXPECT_EQ(frames[0].duration, MediaTime::Make(1, 30));
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(frames[i].width, 64u);
        EXPECT_EQ(frames[i].height, 96u);
        EXPECT_EQ(frames[i].duration, MediaTime::Make(1, 15));
    }
    EXPECT_EQ(frames[2].stampUs - frames[1].stampUs, 1000000 / 15);
    // The pattern's square moves along a diagonal: the mirrored frame's square is on the right.
    const auto squareLeft = [](const Frame& frame) {
        for (size_t x = 0; x < frame.width; ++x) {
            for (size_t y = 0; y < frame.height; ++y) {
                if (frame.tight[(y * frame.width + x) * 4] == 200) return x;
            }
        }
        return frame.width;
    };
    EXPECT_LT(squareLeft(frames[1]), frames[1].width / 2);
    EXPECT_GT(squareLeft(frames[2]), frames[2].width / 2);
}

// Walks through the device settings a camera must turn down, mixed with accepted calls that set up
// the state the next refusal depends on.
TEST(VirtualCameraDeviceTest, DeviceRefusals) {
    testkit::PlatformLogCapture log;
    VirtualCamera camera;
    CameraDeviceFormat odd;
    odd.width = 97;
    CameraDeviceFormat noRange;
    noRange.frameRateRanges.clear();
    CameraDeviceFormat fast;
    fast.frameRateRanges = {{1, 1000}};
    // Three formats with one flaw each: an odd width, no frame rate range, and a range reaching
    // 1000 fps.
    for (const auto& bad : {odd, noRange, fast}) {
        EXPECT_EQ(camera.SetFormats({bad}), kMediaInvalidArgument);
    }
    EXPECT_EQ(camera.formats().size(), VirtualCamera::DefaultFormats().size());
    // Refused because no format is active yet: the frame duration is checked against the active
    // format, and the calls below succeed once there is one.
    EXPECT_EQ(camera.SetActiveFrameDuration(MediaTime::Make(1, 30)), kMediaInvalidArgument);
    EXPECT_EQ(camera.SetActiveFormat(99), kMediaInvalidArgument);
    ASSERT_EQ(camera.SetActiveFormat(0), kMediaOk);  // 352x288, 1..30
    EXPECT_EQ(camera.activeFrameDuration(), MediaTime::Make(1, 30));
    // 1/60 s means 60 fps, above the format's 30, and 0/30 is no duration at all; 1/24 lies inside
    // the range.
    EXPECT_EQ(camera.SetActiveFrameDuration(MediaTime::Make(1, 60)), kMediaInvalidArgument);
    EXPECT_EQ(camera.SetActiveFrameDuration(MediaTime::Make(0, 30)), kMediaInvalidArgument);
    EXPECT_EQ(camera.SetActiveFrameDuration(MediaTime::Make(1, 24)), kMediaOk);
    EXPECT_EQ(camera.deliveryFps(), 24);
    EXPECT_EQ(camera.SetExposureTargetBias(9), kMediaInvalidArgument);
    EXPECT_EQ(camera.SetExposureTargetBiasRange(1, 2), kMediaInvalidArgument);
    EXPECT_EQ(camera.SetPreferredStabilizationMode(3), kMediaUnsupported);
    EXPECT_EQ(camera.SetVideoOrientation(5), kMediaInvalidArgument);
    EXPECT_EQ(camera.SetFlashMode(kCameraModeOn), kMediaOk);
    // As with the torch, moving to the front drops the flash mode to off and refuses to turn it on
    // again.
    ASSERT_EQ(camera.SetPosition(CameraPosition::kFront), kMediaOk);
    EXPECT_EQ(camera.flashMode(), kCameraModeOff);
    EXPECT_EQ(camera.SetFlashMode(kCameraModeOn), kMediaUnsupported);
    EXPECT_FALSE(camera.hasTorch());
    camera.SetLockRefusedForTesting(true);
    EXPECT_FALSE(camera.LockForConfiguration());
    // A lower bound: thirteen calls above are refused, and the test does not tie a log line to
    // each of them.
    EXPECT_GE(log.Count("VirtualCamera"), 8u);
}

}  // namespace virtual_camera_device_test
}  // namespace
}  // namespace platform
