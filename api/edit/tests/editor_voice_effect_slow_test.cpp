// The reverb voice effect heard in an export: a 6 s clip whose 440 Hz tone stops at 4 s, exported
// through the editor's flat functions with and without audio effect type 3 on its stream. The
// AAC decoded by ffmpeg holds a reverberant tail whose RT60 is within 15 % of sox's reverb with
// the same settings run on the dry export, and 0.1 .. 0.5 s after the tone's end it holds 30 dB
// or more above the dry export (api/edit/tests/py/voice_reverb_tail.py measures both).

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "api/edit/tests/support/EditorTestSupport.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "testing/TestKit.h"

namespace editor_voice_effect_test {
namespace {

using namespace editor_api_test;

constexpr int32_t kReverbEffect = 3;
// The settings of the reverb the effect stands for, as sox's `reverb -w` takes them.
constexpr const char* kSoxReverb = "40 50 85 0 10 0";

class ExportEnd : public zerivo::nerbo::EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t) override { gate.Open(); }
    void OnError(int32_t code) override {
        error = code;
        gate.Open();
    }
    testkit::Gate gate;
    std::atomic<int32_t> error{0};
};

class EditorVoiceEffectTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        dir_ = std::make_unique<testkit::TempDir>("editor_voice_effect");
        ASSERT_TRUE(MakeClip(dir_->File("tone.mp4"), {640, 360, 6, 440, 4}));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The whole clip exported through the flat functions, with audio effect `effect` (0: none) on
    // its stream; the file's audio decoded to mono WAV at `wav`.
    static void Export(int32_t effect, const std::string& wav) {
        const std::string out = wav + ".mp4";
        ExportEnd callback;
        const int64_t h = nerbo_editor_create();
        ASSERT_EQ(nerbo_editor_init(h, 640, 360, nullptr, -1, &callback), 0);
        zerivo::nerbo::TransitionEffectStruct none;
        none.type = 0;
        const int32_t stream =
            nerbo_editor_add_video_element(h, dir_->File("tone.mp4").c_str(), 0, 6'000'000, none);
        ASSERT_EQ(stream, 1);
        if (effect != 0) ASSERT_EQ(nerbo_editor_audioEffect(h, stream, effect, 0.5f), 0);
        ASSERT_EQ(nerbo_editor_set_param(h, 30, 2'000'000, 30, 3, 1, 1, 48000), 0);
        ASSERT_EQ(nerbo_editor_set_output_path(h, out.c_str()), 0);
        ASSERT_EQ(nerbo_editor_set_mode(h, 2), 0);
        ASSERT_EQ(nerbo_editor_prepare(h), 0);
        ASSERT_EQ(nerbo_editor_start(h), 0);
        ASSERT_TRUE(callback.gate.Wait(std::chrono::seconds(180)));
        EXPECT_EQ(callback.error.load(), 0);
        nerbo_editor_stop(h);
        nerbo_editor_release(h);
        ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(out) +
                                    " -vn -ac 1 -c:a pcm_s16le " + testkit::ShellQuote(wav)));
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> EditorVoiceEffectTest::dir_;

TEST_F(EditorVoiceEffectTest, ReverbLeavesItsTailInTheExport) {
    const std::string python = testkit::ScientificPython();
    ASSERT_FALSE(python.empty()) << "no Python with numpy and scipy";
    const std::string wet = dir_->File("wet.wav");
    const std::string dry = dir_->File("dry.wav");
    Export(kReverbEffect, wet);
    Export(0, dry);
    const std::string json = dir_->File("tail.json");
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(python, "api/edit/tests/py/voice_reverb_tail.py") + " " +
            testkit::ShellQuote(wet) + " " + testkit::ShellQuote(dry) + " " +
            testkit::ShellQuote(json) + " " + kSoxReverb,
        true);
    ASSERT_TRUE(run.ok()) << run.output;
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(json).c_str());
    ASSERT_TRUE(doc.IsObject());
    const double end = doc["end_s"].GetDouble();
    const double ours = doc["rt60"][0].GetDouble();
    const double sox = doc["rt60"][1].GetDouble();
    const double gain = doc["gain_db"].GetDouble();
    std::printf("tone ends at %.3f s; RT60 %.3f s, sox %.3f s; tail %.1f dB over the dry export\n",
                end, ours, sox, gain);
    EXPECT_NEAR(end, 4.0, 0.05);
    EXPECT_NEAR(ours, sox, 0.15 * sox);
    EXPECT_GE(gain, 30.0);
}

}  // namespace
}  // namespace editor_voice_effect_test
