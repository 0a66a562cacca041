// A caption added through the native editor (laid out by the editor into distance-field glyphs)
// shows in the exported frames during its span and only inside its box: a 2 s testsrc2 edit is
// exported once plain and once with the caption "Ab" over [0.5 s, 1.5 s), and the frames are
// compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "engine/model/Caption.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using native_editor_test::RecordingCallback;

constexpr int kW = 640;
constexpr int kH = 360;

std::string Q(const std::string& s) {
    return testkit::ShellQuote(s);
}

std::shared_ptr<Caption> MakeCaption() {
    auto caption = std::make_shared<Caption>();
    caption->setText("Ab");
    FontStyle style;
    style.fontPath = "DejaVu Sans";
    style.fontSizeRatio = 0.2f;  // 72 px on the 360-px side
    caption->setFontStyle(style);
    caption->setStartTime(500'000);
    caption->setDuration(1'000'000);
    caption->setColor(Color(1, 1, 1, 1));
    caption->setOutlineWidth(12.8f);
    caption->setOutlineColor(Color(1, 0, 0, 1));
    caption->setTextGeneratorDelegate(std::make_shared<FreeTypeTextDelegate>());
    return caption;
}

class CaptionExportTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("caption_export");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=2 -f lavfi -i anullsrc=r=48000:cl=mono -t 2 "
            "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            Q(dir_->File("main.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Exports the edit, with the caption when one is given; the caption as the editor left it.
    static void Export(const std::string& out, const std::shared_ptr<Caption>& caption) {
        RecordingCallback callback;
        NativeEditor editor;
        ASSERT_EQ(editor.Init(kW, kH, 0, 0, &callback), 0);
        ASSERT_EQ(editor.AddVideoElement(dir_->File("main.mp4").c_str(), 0, 2'000'000, {}), 1);
        if (caption) {
            ASSERT_EQ(editor.AddCaption(caption), 0);
        }
        NativeEncodeParams params{30, 4'000'000, 30, 23, kW, kH, 48000, 1, 1, 3};
        ASSERT_EQ(editor.SetVideoEncodeParam(params), 0);
        ASSERT_EQ(editor.SetOutputPath(out.c_str()), 0);
        ASSERT_EQ(editor.SetMode(2), 0);
        ASSERT_EQ(editor.Prepare(), 0);
        ASSERT_EQ(editor.Play(), 0);
        const auto ended = [&] {
            for (const auto& e : callback.Events()) {
                if (e.kind == RecordingCallback::kEnd || e.kind == RecordingCallback::kError)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(testkit::WaitUntil(ended, std::chrono::seconds(120)));
        for (const auto& e : callback.Events()) EXPECT_NE(e.kind, RecordingCallback::kError);
        editor.Stop();
        editor.Release();
    }

    static std::vector<uint8_t> Frames(const std::string& file) {
        const auto run = testkit::RunCommand("ffmpeg -nostdin -v error -i " + Q(file) +
                                             " -f rawvideo -pix_fmt rgb24 -");
        return std::vector<uint8_t>(run.output.begin(), run.output.end());
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> CaptionExportTest::dir_;

TEST_F(CaptionExportTest, CaptionShowsInsideItsBoxDuringItsSpan) {
    const std::string plainOut = dir_->File("plain.mp4");
    const std::string captionOut = dir_->File("caption.mp4");
    ASSERT_NO_FATAL_FAILURE(Export(plainOut, nullptr));
    const auto caption = MakeCaption();
    ASSERT_NO_FATAL_FAILURE(Export(captionOut, caption));
    ASSERT_EQ(caption->getTextBitmapData()->glyphs.size(), 2u);

    const std::vector<uint8_t> plain = Frames(plainOut);
    const std::vector<uint8_t> captioned = Frames(captionOut);
    const size_t frameBytes = size_t(kW) * kH * 3;
    ASSERT_GE(plain.size(), 60 * frameBytes);
    ASSERT_GE(captioned.size(), 60 * frameBytes);
    // The caption's box in pixels (y downwards), with a margin for the outline and the coding.
    const auto position = caption->getPosition();
    const auto size = caption->getSize();
    ASSERT_GT(size.x, 0.0f);
    ASSERT_GT(size.y, 0.0f);
    const int margin = 8;
    const int x0 = int((position.x - size.x / 2) * kW) - margin;
    const int x1 = int((position.x + size.x / 2) * kW) + margin;
    const int y0 = int((position.y - size.y / 2) * kH) - margin;
    const int y1 = int((position.y + size.y / 2) * kH) + margin;
    for (size_t n = 0; n < 60; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        size_t inside = 0, outside = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const size_t at = n * frameBytes + (size_t(y) * kW + size_t(x)) * 3;
                int diff = 0;
                for (size_t c = 0; c < 3; ++c)
                    diff = std::max(diff, std::abs(int(plain[at + c]) - int(captioned[at + c])));
                if (diff < 60) continue;
                (x >= x0 && x <= x1 && y >= y0 && y <= y1 ? inside : outside)++;
            }
        }
        EXPECT_EQ(outside, 0u);
        // Frames 15 and 45 sit on the span's ends; the ones clearly inside and outside decide.
        if (n >= 17 && n <= 43) {
            EXPECT_GT(inside, 500u);
        } else if (n <= 13 || n >= 47) {
            EXPECT_EQ(inside, 0u);
        }
    }
}

}  // namespace
}  // namespace zerivo::nerbo
