// The virtual camera over media files, stepped by a test clock: its pictures against ffmpeg's
// rate conversion of the same files (framemd5) and its capture times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/capture/VirtualCamera.h"
#include "platform/capture/tests/support/SteppedCameraRun.h"
#include "platform/media/MediaStatus.h"
#include "testing/TestKit.h"

namespace platform {
namespace {
namespace camera_file_frames_test {

using namespace camera_testing;

// Each case runs the camera over a generated file and hashes the captured bytes frame by frame,
// then lets ffmpeg convert the same file and hashes its pictures. Equal lists mean that the
// pictures agree byte for byte, not just within a tolerance.
TEST(CameraFileFramesTest, FramesMatchFfmpegRateConversion) {
    testkit::TempDir dir;
    const std::string clip = dir.File("clip.mp4");
    const std::string short_clip = dir.File("short.mp4");
    ASSERT_TRUE(testkit::FfmpegAll(
        {"-f lavfi -i testsrc2=size=720x1280:rate=30:duration=10 -c:v mpeg4 -q:v 4 -g 30 " +
             testkit::ShellQuote(clip),
         "-f lavfi -i testsrc2=size=360x640:rate=25:duration=1 -c:v mpeg4 -q:v 4 " +
             testkit::ShellQuote(short_clip)}));
    struct Case {
        const char* name;
        std::string file;
        const char* loop;  // ffmpeg input option that repeats the file as the camera does
        int width;
        int height;
        PixelFormat format;
        const char* pix_fmt;
        int steps;
        size_t frames;
    };
    // At 30 frames a second, 300 frames span 10 s, so 1000 steps are 10 ms each and 250 steps give
    // 2.5 s, or 75 frames. The second case therefore enters the 1 s file a third time;
    // -stream_loop 2 adds two repeats, 3 s in all, which -frames:v cuts to 75.
    const std::vector<Case> cases = {
        {"10 s of a 720x1280 30 fps clip as NV12", clip, "", 720, 1280,
         PixelFormat::kNV12VideoRange, "nv12", 1000, 300},
        {"a 1 s 25 fps clip looped, scaled to 180x320 BGRA", short_clip, "-stream_loop 2 ", 180,
         320, PixelFormat::kBGRA32, "bgra", 250, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCameraConfig config;
        config.width = c.width;
        config.height = c.height;
        config.format = c.format;
        config.mediaPath = c.file;
        const SteppedCapture capture = RunSteppedCamera(config, c.steps);
        ASSERT_EQ(capture.status, kMediaOk);
        EXPECT_TRUE(capture.shapes_ok);
        EXPECT_EQ(capture.dropped, 0u);
        ASSERT_EQ(capture.stamps.size(), c.frames);
        for (size_t i = 0; i < capture.stamps.size(); ++i) {
            // Multiplying before dividing floors each time on its own, so rounding never adds up:
            // frames 1, 2 and 3 lie 33333, 66666 and 100000 µs after the start.
            ASSERT_EQ(capture.stamps[i], kStartUs + int64_t(i) * 1000000 / 30) << i;
        }
        const std::string raw = dir.File("camera.raw");
        ASSERT_TRUE(testkit::WriteFileBytes(raw, capture.raw));
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        // Raw video has no header, so format, size and rate must be given before -i. The 30 is the
        // configuration's default fps, which no case changes.
        const auto ours = testkit::RunCommand(testkit::FfmpegCommand(
            std::string("-f rawvideo -pix_fmt ") + c.pix_fmt + " -s " + size + " -r 30 -i " +
            testkit::ShellQuote(raw) + " -f framemd5 -"));
        const auto theirs = testkit::RunCommand(
            testkit::FfmpegCommand(std::string(c.loop) + "-i " + testkit::ShellQuote(c.file) +
                                   " -vf fps=30,scale=" + size + " -pix_fmt " + c.pix_fmt +
                                   " -frames:v " + std::to_string(c.frames) + " -f framemd5 -"));
        ASSERT_TRUE(ours.ok() && theirs.ok());
        const auto our_hashes = FrameHashes(ours.output);
        // Checked first so that two empty lists cannot pass as equal.
        ASSERT_EQ(our_hashes.size(), c.frames);
        EXPECT_EQ(our_hashes, FrameHashes(theirs.output));
    }
}

}  // namespace camera_file_frames_test
}  // namespace
}  // namespace platform
