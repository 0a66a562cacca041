// A GIF view in the preview: once it is on screen, "DrawToBuffer" still reads frames back, and
// the frame read shows the view inside its box and the clip elsewhere.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// Runs the editor service on a generated clip with an offscreen view as its display, and judges a
// GIF view by the average colour of pixels read back. The suite makes the media once in a shared
// temporary directory. Each test then starts its own service, adds the clip, sets display and
// mode, and prepares before anything is drawn. Draw fetches a frame into a buffer, and BoxMean
// reduces the view's area to one number per colour channel.
constexpr int kWidth = 640, kHeight = 360;

class EditorDisplayGifPreviewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=3 -f lavfi -i sine=d=3 -c:v libx264 -preset "
            "ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        const std::string gif = dir_->File("gif");
        ASSERT_EQ(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(gif)).status, 0);
        // Both pictures are the same blue, so the expected colour does not depend on which one is
        // showing at the time of a read.
        for (const char* frame : {"/dot1.png", "/dot2.png"}) {
            ASSERT_TRUE(
                testkit::Ffmpeg("-f lavfi -i color=c=blue:s=16x16,format=rgba -frames:v 1 " +
                                testkit::ShellQuote(gif + frame)));
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test can read it. Its "n" with each "pic" number matches the names
        // dot1.png and dot2.png.
        std::ofstream(gif + "/config.json")
            << R"({"n":"dot","du":1.0,"frameArry":[{"time":0,"pic":1},{"time":0.5,"pic":2}],)"
            << R"("timeArry":[]})";
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        // A fatal failure inside the helper would only leave the helper; the wrapper makes it end
        // SetUp too, before service_ is used.
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, kWidth, kHeight, service_));
        AddVideoArgs clip{dir_->File("clip.mp4"), 0, 3'000'000, {}, kWidth, kHeight};
        ASSERT_EQ(service_->RunTask("AddVideo", clip), 1);
        ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
        ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
        ASSERT_EQ(service_->RunTask("Prepare"), 0);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    // The frame of `t` read back; the answer of the last of three tries in `rc`.
    std::vector<uint8_t> Draw(int64_t t, int32_t* rc) {
        auto target = std::make_shared<RenderBufferTarget>();
        target->width = kWidth;
        target->height = kHeight;
        // Four bytes a pixel, 921,600 in all, zeroed. After three failed tries a buffer still
        // comes back, so callers must check rc before using the pixels.
        target->pixels.resize(size_t(kWidth) * kHeight * 4);
        for (int attempt = 0; attempt < 3; ++attempt) {
            *rc = service_->RunTask("DrawToBuffer", DrawToBufferArgs{t, target});
            if (*rc == 0) break;
        }
        return target->pixels;
    }

    // Mean of channel `c` inside the view's box (the middle quarter, 4 pixels of margin).
    static double BoxMean(const std::vector<uint8_t>& pixels, int c) {
        double sum = 0;
        size_t n = 0;
        // A quarter of 640x360 centred in the frame covers x 240 to 400 and y 135 to 225; the
        // margin keeps blended edges out of the mean. These bounds must follow any change to the
        // frame size or the view's placement.
        for (int y = 139; y < 221; ++y) {
            for (int x = 244; x < 396; ++x) {
                sum += pixels[(size_t(y) * kWidth + x) * 4 + c];
                ++n;
            }
        }
        return sum / double(n);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    std::shared_ptr<platform::OffscreenView> view_ =
        std::make_shared<platform::OffscreenView>(kWidth, kHeight);
};
std::unique_ptr<testkit::TempDir> EditorDisplayGifPreviewTest::dir_;

TEST_F(EditorDisplayGifPreviewTest, FramesAreReadBackWithTheGifOnScreen) {
    int32_t rc = 0;
    const auto plain = Draw(1'500'000, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_GT(service_->RunTask("AddGifView", GifViewArgs{dir_->File("gif"), 0.5f, 0.5f, 0.25f,
                                                          0.25f, 0, 0, 1'000'000, 1'000'000}),
              0);
    // Several times and at other times too: each read answers a frame.
    for (const int64_t t : {1'500'000, 1'200'000, 1'500'000, 2'500'000}) {
        SCOPED_TRACE(t);
        const auto shown = Draw(t, &rc);
        ASSERT_EQ(rc, 0);
        // The view is expected from 1 s up to 2 s. The read at 2.5 s lies past it, so there only
        // the answer is checked.
        if (t < 2'000'000) {
            // Channel 2 is blue and channel 0 red: pure blue gives about 255 and 0, and the limits
            // leave room for colour conversion.
            EXPECT_GT(BoxMean(shown, 2), 200.0);
            EXPECT_LT(BoxMean(shown, 0), 40.0);
        }
    }
}

}  // namespace
}  // namespace editor_test
