// The two-clip fade edit (two 10 s 640x360 30 fps clips; A from 1 s for 5 s, then B from 2 s for
// 5 s with a 1 s fade) exported through the public editor from a project made with
// ZanfoClipConstructor: the file against ffprobe, the flat-function export of the same edit
// (framemd5) and ffmpeg's trim and xfade (PSNR); the export callbacks on the main queue; the
// reports 3053 and 3056 against the project file and the written file; a reopened folder;
// cancellation on resigning active; a second start, a stop inside the end callback and
// callbacks freed mid-export.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "testing/TestKit.h"

namespace editor_export_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using zerivo::nerbo::AppNotification;
using zerivo::nerbo::AppStateNotificationHandler;

// The end of a flat-function export.
class EndCallback : public zerivo::nerbo::EditorCallback {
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

class EditorExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("editor_export");
        ASSERT_TRUE(MakeClip(dir_->File("a.mp4"), {640, 360, 10, 440}));
        ASSERT_TRUE(MakeClip(dir_->File("b.mp4"), {640, 360, 10, 880}));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override {
        AppStateNotificationHandler::GetInstance().SetApplicationState(true);
        Drain();
    }

    static std::string Task(const std::string& name) {
        const std::string task = dir_->File(name);
        EXPECT_TRUE(MakeTwoClipProject(task, dir_->File("a.mp4"), dir_->File("b.mp4"), {}));
        return task;
    }

    // The same edit through the flat functions, with the settings the editor hands on.
    static void FlatExport(const std::string& out, int32_t renderFlags) {
        EndCallback callback;
        callback.renderFlags = renderFlags;
        const int64_t h = nerbo_editor_create();
        ASSERT_EQ(nerbo_editor_init(h, 640, 360, nullptr, -1, &callback), 0);
        zerivo::nerbo::TransitionEffectStruct none;
        none.type = 0;
        zerivo::nerbo::TransitionEffectStruct fade;
        fade.type = 4;
        fade.overlapDuration = 1'000'000;
        ASSERT_EQ(nerbo_editor_add_video_element(h, dir_->File("a.mp4").c_str(), 1'000'000,
                                                 5'000'000, none),
                  1);
        ASSERT_EQ(nerbo_editor_add_video_element(h, dir_->File("b.mp4").c_str(), 2'000'000,
                                                 5'000'000, fade),
                  2);
        ASSERT_EQ(nerbo_editor_set_param(h, 30, 4'000'000, 30, 3, 1, 1, 48000), 0);
        ASSERT_EQ(nerbo_editor_set_output_path(h, out.c_str()), 0);
        ASSERT_EQ(nerbo_editor_set_mode(h, 2), 0);
        ASSERT_EQ(nerbo_editor_prepare(h), 0);
        ASSERT_EQ(nerbo_editor_start(h), 0);
        ASSERT_TRUE(callback.gate.Wait(std::chrono::seconds(180)));
        EXPECT_EQ(callback.error.load(), 0);
        nerbo_editor_stop(h);
        nerbo_editor_release(h);
    }

    static std::string Jq(const std::string& filter, const std::string& file) {
        auto out = testkit::RunCommand("jq -r " + testkit::ShellQuote(filter) + " " +
                                       testkit::ShellQuote(file))
                       .output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> EditorExportTest::dir_;

TEST_F(EditorExportTest, TwoClipFadeThroughTheEditor) {
    const std::string task = Task("task");
    const std::string out = dir_->File("editor.mp4");
    auto app = std::make_shared<RecordingApp>();
    auto editor = ZanfoEditor::initWithPath(task, nullptr);
    ASSERT_TRUE(editor);
    auto reporter = LastReporter();
    editor->setExporterCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    ASSERT_EQ(editor->startExport(out), 0);
    EXPECT_EQ(editor->mode(), ZanfoEditor::kModeExport);
    ASSERT_TRUE(DrainUntil([&] { return app->Count("exporterDidEndWithPath") == 1; }));
    Drain();
    EXPECT_EQ(app->endPath, out);

    // On the main queue (this thread drains it): one start first, progress never falling and
    // ending at 1.0, the end last.
    const auto entries = app->Entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().name, "exporterDidStart");
    EXPECT_EQ(entries.back().name, "exporterDidEndWithPath");
    EXPECT_EQ(app->Count("exporterDidStart"), 1u);
    EXPECT_EQ(app->Count("exportError"), 0u);
    double last = -1;
    for (const auto& e : entries) {
        EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name;
        if (e.name != "exportProgress") continue;
        EXPECT_GE(e.value, last);
        last = e.value;
    }
    EXPECT_EQ(last, 1.0);
    EXPECT_GT(app->Count("exportProgress"), 10u);

    // The file.
    const auto probed = editor_test::ProbeExport(out);
    EXPECT_EQ(probed.video.codecName, "h264");
    EXPECT_EQ(probed.audio.codecName, "aac");
    EXPECT_EQ(probed.video.readFrames, "270");
    EXPECT_EQ(probed.video.width, "640");
    EXPECT_EQ(probed.video.height, "360");

    // Frame for frame the flat functions' export of the same edit, with the render hooks the
    // editor asks for (none: the application set no render callback).
    const std::string flat = dir_->File("flat.mp4");
    FlatExport(flat, 0);
    const std::string ours = FrameMd5(out);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours, FrameMd5(flat));
    // With the engine's default hooks (both render passes on, each answering its texture).
    const std::string hooked = dir_->File("flat_hooked.mp4");
    FlatExport(hooked, 3);
    const double hookedPsnr = editor_test::PsnrAverages(out, hooked, {{"", ""}})[0];
    std::printf("PSNR against the flat export with both render hooks on: %.2f dB (%s)\n",
                hookedPsnr, FrameMd5(hooked) == ours ? "same frames" : "frames differ");
    EXPECT_GE(hookedPsnr, 50.0);

    // Against ffmpeg's own trim and xfade.
    const std::string reference = dir_->File("reference.nut");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + testkit::ShellQuote(dir_->File("a.mp4")) + " -i " +
        testkit::ShellQuote(dir_->File("b.mp4")) +
        " -filter_complex '[0:v]trim=1:6,setpts=PTS-STARTPTS[a];[1:v]trim=2:7,setpts=PTS-"
        "STARTPTS[b];[a][b]xfade=transition=fade:duration=1:offset=4,format=yuv420p' -an -c:v "
        "ffv1 " +
        testkit::ShellQuote(reference)));
    const double psnr = editor_test::PsnrAverages(out, reference, {{"", ""}})[0];
    std::printf("PSNR against trim+xfade: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 35.0);

    // 3053: the project file's "Config".
    const std::string project = editor->projectManager()->projectFile();
    const auto starts = reporter->Events(ZanfoEditor::kEventExportStart);
    ASSERT_EQ(starts.size(), 1u);
    auto start = starts[0].params;
    EXPECT_EQ(starts[0].keys,
              (std::vector<std::string>{"bitrate", "fps", "gop", "outputPath", "videoCodec",
                                        "videoDisplayMode", "videoQuality"}));
    EXPECT_EQ(start["bitrate"], Jq(".Config.Bitrate", project));
    EXPECT_EQ(start["fps"], Jq(".Config.FPS", project));
    EXPECT_EQ(start["gop"], Jq(".Config.GOP", project));
    EXPECT_EQ(start["videoDisplayMode"], Jq(".Config.DisplayMode", project));
    EXPECT_EQ(start["videoCodec"],
              ZanfoEditor::VideoCodecStringValue(std::stoll(Jq(".Config.VideoCodecType", project)))
                  .value_or("?"));
    EXPECT_EQ(start["videoQuality"],
              ZanfoEditor::QualityStringValue(std::stoll(Jq(".Config.VideoQuality", project)))
                  .value_or("?"));
    EXPECT_EQ(start["outputPath"], out);

    // 3056: the written file's figures.
    const auto ends = reporter->Events(ZanfoEditor::kEventExportEnd);
    ASSERT_EQ(ends.size(), 1u);
    auto end = ends[0].params;
    const double frame = 1e6 / 30;
    EXPECT_NEAR(std::atof(end["videoDuration"].c_str()), probed.video.duration * 1e6, frame + 1);
    EXPECT_NEAR(std::atof(end["audioDuration"].c_str()), probed.audio.duration * 1e6, frame + 1);
    EXPECT_NEAR(std::atof(end["duration"].c_str()), 9e6, frame);
    EXPECT_EQ(end["width"], "640");
    EXPECT_EQ(end["height"], "360");
    const auto rates = testkit::FfprobeJson(
        "-select_streams v:0 -show_entries stream=avg_frame_rate,bit_rate", out);
    ASSERT_TRUE(rates.IsObject());
    const auto& stream = rates["streams"][0];
    int num = 0, den = 1;
    std::sscanf(stream["avg_frame_rate"].GetString(), "%d/%d", &num, &den);
    EXPECT_EQ(std::atoi(end["fps"].c_str()), num / den);
    EXPECT_NEAR(std::atof(end["bitrate"].c_str()), std::atof(stream["bit_rate"].GetString()),
                std::atof(stream["bit_rate"].GetString()) * 0.05);
    EXPECT_EQ(end["size"], testkit::RunCommand("stat -c %s " + testkit::ShellQuote(out))
                               .output.substr(0, end["size"].size()));
    EXPECT_GT(std::atof(end["composeTime"].c_str()), 0);
    EXPECT_EQ(reporter->Interfaces().back(), "ExporterDidEnd");

    // A reopened folder exports the same frames.
    EXPECT_EQ(editor->stopEdit(), 0);
    editor.reset();
    auto again = ZanfoEditor::initWithPath(task, nullptr);
    ASSERT_TRUE(again);
    auto app2 = std::make_shared<RecordingApp>();
    again->setExporterCallback(app2);
    const std::string out2 = dir_->File("reopened.mp4");
    ASSERT_EQ(again->startEditForExport(), 0);
    ASSERT_EQ(again->startExport(out2), 0);
    ASSERT_TRUE(DrainUntil([&] { return app2->Count("exporterDidEndWithPath") == 1; }));
    EXPECT_EQ(FrameMd5(out2), ours);
}

TEST_F(EditorExportTest, CancelWhenResigningActive) {
    auto app = std::make_shared<RecordingApp>();
    auto editor = ZanfoEditor::initWithPath(Task("cancel"), nullptr);
    ASSERT_TRUE(editor);
    editor->setExporterCallback(app);
    editor->setCancelExportInResignActive(true);
    ASSERT_EQ(editor->startEditForExport(), 0);
    ASSERT_EQ(editor->startExport(dir_->File("cancelled.mp4")), 0);
    ASSERT_TRUE(DrainUntil([&] { return app->Count("exportProgress") > 0; }));
    AppStateNotificationHandler::GetInstance().PostNotification(AppNotification::kWillResignActive);
    ASSERT_TRUE(DrainUntil([&] { return app->Count("exportError") == 1; }));
    EXPECT_TRUE(editor->isBackground());
    const auto names = app->Names();
    const auto cancel = std::find(names.begin(), names.end(), "exporterDidCancel");
    const auto error = std::find(names.begin(), names.end(), "exportError");
    ASSERT_NE(cancel, names.end());
    EXPECT_LT(cancel, error);
    for (const auto& e : app->Entries()) {
        if (e.name == "exportError") EXPECT_EQ(e.value, -20006002);
    }
    EXPECT_EQ(LastReporter()->Events(ZanfoEditor::kEventExportCancel).size(), 1u);
    ASSERT_EQ(LastReporter()->Events(ZanfoEditor::kEventExportError).size(), 1u);
    EXPECT_EQ(LastReporter()->Events(ZanfoEditor::kEventExportError)[0].params["errorCode"],
              "-20006002");
    // Becoming active does not resume a cancelled export.
    AppStateNotificationHandler::GetInstance().PostNotification(AppNotification::kDidBecomeActive);
    Drain();
    EXPECT_FALSE(editor->isBackground());
    EXPECT_EQ(editor->playState(), ZanfoEditor::kPlayStateStopped);
    EXPECT_EQ(app->Count("exporterDidEndWithPath"), 0u);
}

TEST_F(EditorExportTest, HostileUseDuringAnExport) {
    auto app = std::make_shared<RecordingApp>();
    auto editor = ZanfoEditor::initWithPath(Task("hostile"), nullptr);
    ASSERT_TRUE(editor);
    editor->setExporterCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    ASSERT_EQ(editor->startExport(dir_->File("first.mp4")), 0);
    // A second start while the first runs is refused.
    EXPECT_EQ(editor->startExport(dir_->File("second.mp4")), -4);
    // The application's callback object goes away mid-export: nothing more reaches it, nothing
    // breaks; a new one hears the end, and stopping inside the end callback works.
    ASSERT_TRUE(DrainUntil([&] { return app->Count("exportProgress") > 2; }));
    app.reset();
    Drain();
    auto late = std::make_shared<RecordingApp>();
    int32_t stopped = 1;
    late->onEnd = [&] { stopped = editor->stopEdit(); };
    editor->setExporterCallback(late);
    ASSERT_TRUE(DrainUntil([&] { return late->Count("exporterDidEndWithPath") == 1; }));
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(editor->editorHandle(), 0);
    EXPECT_EQ(late->Count("exporterDidStart"), 0u);
    EXPECT_EQ(editor_test::ProbeExport(dir_->File("first.mp4")).video.readFrames, "270");
}

}  // namespace
}  // namespace editor_export_test
