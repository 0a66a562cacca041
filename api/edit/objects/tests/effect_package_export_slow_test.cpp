// The test's inverting shader package (float parameter "mix", 0 in the package) as an animated
// filter through the editor's flat functions: the parameter JSON that the public filter answers
// (getFliterParamString, "mix" named twice, the last 1.0) goes to nerbo_apply_animation_filter,
// and the 640x360 export is compared with ffmpeg's negate of the same clip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <regex>
#include <string>

#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

using native_editor_test::RecordingCallback;

// Average PSNR of the first `frames` frames of two videos; -1 when ffmpeg gives none.
double EffectPackagePsnr(const std::string& a, const std::string& b, int frames) {
    const std::string trim = "trim=end_frame=" + std::to_string(frames);
    const testkit::CommandResult run = testkit::RunCommand(
        "ffmpeg -nostdin -i " + testkit::ShellQuote(a) + " -i " + testkit::ShellQuote(b) +
            " -lavfi '[0:v]" + trim + "[x];[1:v]" + trim + "[y];[x][y]psnr' -f null - 2>&1",
        true);
    std::smatch match;
    const std::regex average("PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.inf]+)");
    if (!std::regex_search(run.output, match, average)) return -1;
    return match[1].str() == "inf" ? 100.0 : std::atof(match[1].str().c_str());
}

bool EffectPackageEnded(const RecordingCallback& callback) {
    for (const auto& event : callback.Events()) {
        if (event.kind != RecordingCallback::kProgress) return true;
    }
    return false;
}

TEST(EffectPackageExportTest, MixOneThroughTheAnimationFilterIsNegate) {
    testkit::TempDir dir("effect_package_export");
    const std::string clip = dir.File("clip.mp4");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i testsrc2=s=640x360:r=30:d=2 -f lavfi -i anullsrc=r=48000:cl=mono -t 2 "
        "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
        testkit::ShellQuote(clip)));
    const std::string negate = dir.File("negate.nut");
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(clip) + " -vf negate -an -c:v ffv1 " +
                                testkit::ShellQuote(negate)));
    const std::string folder = dir.File("invert");
    ASSERT_TRUE(effect_package_test::WriteInvertingPackage(folder));

    auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(folder);
    filter->setParamString(R"([{"name": "mix", "value": [0.0]}, {"name": "mix", "value": [1.0]}])");
    const std::optional<std::string> parameters = filter->getFliterParamString();
    ASSERT_TRUE(parameters);

    RecordingCallback callback;
    const int64_t editor = nerbo_editor_create();
    ASSERT_EQ(nerbo_editor_init(editor, 640, 360, nullptr, -1, &callback), 0);
    ASSERT_EQ(nerbo_editor_add_video_element(editor, clip.c_str(), 0, 2'000'000, 0, 0, 0), 1);
    EXPECT_GT(
        nerbo_apply_animation_filter(editor, folder.c_str(), 0, 2'000'000, parameters->c_str()), 0);
    const std::string out = dir.File("out.mp4");
    ASSERT_EQ(nerbo_editor_set_param(editor, 30, 4'000'000, 30, 3, 1, 1, 48000), 0);
    ASSERT_EQ(nerbo_editor_set_output_path(editor, out.c_str()), 0);
    ASSERT_EQ(nerbo_editor_set_mode(editor, 2), 0);
    ASSERT_EQ(nerbo_editor_prepare(editor), 0);
    ASSERT_EQ(nerbo_editor_start(editor), 0);
    // Waits while the export makes progress; a stuck one fails.
    constexpr size_t kEnded = std::numeric_limits<size_t>::max();
    EXPECT_TRUE(testkit::WaitUntilCount(
        [&] { return EffectPackageEnded(callback) ? kEnded : callback.Count(); }, kEnded));
    nerbo_editor_stop(editor);
    nerbo_editor_release(editor);
    for (const auto& event : callback.Events()) {
        EXPECT_NE(event.kind, RecordingCallback::kError) << event.a;
    }

    const double inverted = EffectPackagePsnr(out, negate, 60);
    // Far from the clip itself: the package's own "mix" (0) would leave it.
    const double plain = EffectPackagePsnr(out, clip, 60);
    std::printf("against negate %.2f dB, against the clip %.2f dB\n", inverted, plain);
    EXPECT_GE(inverted, 35.0);
    EXPECT_GT(plain, 0.0);
    EXPECT_LT(plain, 20.0);
}

}  // namespace
}  // namespace zanfo
