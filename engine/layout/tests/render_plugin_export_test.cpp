// Export through the render plugin: a clip goes pool -> plugin (mode 1, stream -> I420 buffer
// output) -> sink, frame for frame equal to ffmpeg's decode, paced by the encoder's produce
// messages.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/layout/VideoEncoderPluginProduceMsgs.h"
#include "engine/layout/tests/support/RenderPluginTestSupport.h"
#include "testing/TestKit.h"

namespace layout_test {
namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kExportWidth = 720;
constexpr uint32_t kExportHeight = 1280;
constexpr int64_t kExportClipUs = 4000000;
constexpr int32_t kExportStream = 7;

class RenderExportTest : public RenderChainTest {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=720x1280:r=25:d=4 -c:v libx264 -preset ultrafast -g 25 "
            "-pix_fmt yuv420p " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        reference_ =
            FfmpegFrames(dir_->File("clip.mp4"), "yuv420p", kExportWidth * kExportHeight * 3 / 2);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void StartExport() {
        const FileStreamTrack track =
            ClipTrack(dir_->File("clip.mp4"), kExportStream, kExportClipUs);
        SetUpChain({track});
        Action* stream = StreamAction(factory_, track, kExportWidth, kExportHeight);
        Action* output =
            BufferOutputAction(factory_, stream, kExportWidth, kExportHeight, 25, kExportClipUs);
        ASSERT_EQ(render_->RenderReqScene(MakeScene(kExportWidth, kExportHeight, 25, 0, {output})),
                  0);
    }

    // Every frame the sink got is frame n of the clip, stamped n * 40000 with duration 40000.
    void ExpectFramesMatch() {
        const auto frames = sink_->Frames();
        ASSERT_EQ(reference_.size(), 100u);
        ASSERT_EQ(frames.size(), 100u);
        for (size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            EXPECT_EQ(frames[n]->pts, int64_t(n) * 40000);
            EXPECT_EQ(frames[n]->duration, 40000);
            ASSERT_EQ(frames[n]->width, kExportWidth);
            ASSERT_EQ(frames[n]->height, kExportHeight);
            const PlanePsnr psnr = ComparePackedI420(PackedI420(*frames[n]), reference_[n],
                                                     kExportWidth, kExportHeight);
            // Through RGB and back: the output undoes the chroma interpolation of the 1:1
            // stream, so the clip's sharp, saturated colour edges keep their chroma.
            EXPECT_GE(psnr.y, 40.0);
            EXPECT_GE(psnr.u, 38.0);
            EXPECT_GE(psnr.v, 38.0);
        }
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::vector<std::vector<uint8_t>> reference_;
};
std::unique_ptr<testkit::TempDir> RenderExportTest::dir_;
std::vector<std::vector<uint8_t>> RenderExportTest::reference_;

TEST_F(RenderExportTest, EveryFrameOnceInOrderMatchingFfmpeg) {
    StartExport();
    PreparePlay(1);
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return sink_->FrameCount() >= 100; }, std::chrono::seconds(60)));
    // Nothing past the clip's end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ExpectFramesMatch();
}

TEST_F(RenderExportTest, ProduceStopAndStartLoseAndRepeatNothing) {
    StartExport();
    std::atomic<bool> stopped{false};
    // The encoder's queue fills after frame 30: it tells the plugin at once, from its thread.
    sink_->SetHook([&](size_t count) {
        if (count == 30 && !stopped.exchange(true)) {
            core_->SendMsg(kRenderId, std::make_shared<VideoEncoderPluginProduceStopMsg>());
        }
    });
    PreparePlay(1);
    ASSERT_TRUE(testkit::WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(60)));
    // The chain stops at its next step: a frame or two in flight at most, then nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t held = sink_->FrameCount();
    EXPECT_LT(held, 34u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink_->FrameCount(), held);
    bool produce = true;
    OnRender([&] { produce = render_->produce(); });
    EXPECT_FALSE(produce);

    core_->SendMsg(kRenderId, std::make_shared<VideoEncoderPluginProduceStartMsg>());
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return sink_->FrameCount() >= 100; }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ExpectFramesMatch();
}

}  // namespace
}  // namespace layout_test
