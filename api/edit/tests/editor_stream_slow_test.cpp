// The engine's threads reaching the application synchronously: a stream export (the file's bytes
// and seeks handed to the application, applied to a buffer) against the same export to a file,
// and the render hooks of an export (set-up first and destruction last, on one engine thread,
// with the engine's GL context current).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "testing/TestKit.h"

namespace editor_stream_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

using R = ZanfoIRenderCallback;
using S = ZanfoIStreamExporterCallback;
using E = ZanfoIExporterCallback;

// Runs the same two-clip edit through the public editor and checks what the application's callback
// object received on the way. The clips are made once for the suite; each export builds its own
// task folder, registers one recording object for the exporter, stream and render callbacks, and
// waits on the main queue for an end or an error. The masks given to that object select the
// callbacks under test, so the tests differ in masks and not in how they export. The queue is
// drained again after each test.
class EditorStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("editor_stream");
        ASSERT_TRUE(MakeClip(dir_->File("a.mp4"), {320, 180, 4, 440}));
        ASSERT_TRUE(MakeClip(dir_->File("b.mp4"), {320, 180, 4, 880}));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override { Drain(); }

    static ProjectShape Shape() {
        ProjectShape shape;
        shape.width = 320;
        shape.height = 180;
        shape.aStart = 0.5;
        shape.bStart = 0.5;
        shape.length = 2.0;
        shape.fade = 0.5;
        return shape;
    }

    // Exports the edit of a new task folder with `app` as every callback; true at the end.
    bool Export(const std::string& name, const std::shared_ptr<RecordingApp>& app,
                const std::string& out) {
        const std::string task = dir_->File(name);
        if (!MakeTwoClipProject(task, dir_->File("a.mp4"), dir_->File("b.mp4"), Shape())) {
            return false;
        }
        auto editor = ZanfoEditor::initWithPath(task, nullptr);
        if (!editor) return false;
        // All three roles are set before the edit starts, so the set-up hook of the render side
        // has a receiver from the beginning.
        editor->setExporterCallback(app);
        editor->setStreamExporterCallback(app);
        editor->setRenderCallback(app);
        if (editor->startEditForExport() != 0 || editor->startExport(out) != 0) return false;
        // An error ends the wait as well as a normal end, so the masks of each test must include
        // both exporter callbacks or the predicate stays false.
        const bool ended = DrainUntil([&] {
            return app->Count("exporterDidEndWithPath") == 1 || app->Count("exportError") > 0;
        });
        // Evaluated left to right: stopEdit is reached only after an export that ended without an
        // error.
        return ended && app->Count("exportError") == 0 && editor->stopEdit() == 0;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> EditorStreamTest::dir_;

TEST_F(EditorStreamTest, StreamExportGivesTheFileExportsFrames) {
    const uint32_t exporter = E::kExporterDidEndWithPath | E::kExportError;
    auto file = std::make_shared<RecordingApp>(0, exporter, 0, 0, 0);
    const std::string out = dir_->File("file.mp4");
    ASSERT_TRUE(Export("file_task", file, out));
    EXPECT_EQ(file->StreamWrites(), 0u);

    auto stream = std::make_shared<RecordingApp>(
        0, exporter, 0, S::kOnStreamExporterWritePacket | S::kOnStreamExporterSeek, 0);
    const std::string streamPath = dir_->File("stream.mp4");
    ASSERT_TRUE(Export("stream_task", stream, streamPath));
    EXPECT_FALSE(std::filesystem::exists(streamPath)) << "a stream export writes no file";
    EXPECT_GT(stream->StreamWrites(), 1u);
    const auto bytes = stream->Stream();
    ASSERT_FALSE(bytes.empty());
    // Hashes of the frames are compared, not the bytes of the two files. An empty hash is ruled
    // out first, as two empty ones would compare equal.
    const std::string md5 = FrameMd5OfBytes(bytes, dir_->File("stream_buffer.mp4"));
    ASSERT_FALSE(md5.empty());
    EXPECT_EQ(md5, FrameMd5(out));
}

TEST_F(EditorStreamTest, RenderHooksOfAnExport) {
    auto app = std::make_shared<RecordingApp>(
        0, E::kExporterDidEndWithPath | E::kExportError,
        R::kRenderSetup | R::kRenderDestroy | R::kCustomRenderPts, 0, 0);
    ASSERT_TRUE(Export("render_task", app, dir_->File("render.mp4")));
    const auto entries = app->Entries();
    std::vector<RecordingApp::Entry> render;
    for (const auto& e : entries) {
        // rfind with position 0 tests for a prefix. The exporter's entries are left out because
        // they would disturb the checks of first, last and thread below.
        if (e.name.rfind("render", 0) == 0 || e.name.rfind("custom", 0) == 0) render.push_back(e);
    }
    // front and back need a non-empty vector, so this one has to stop the test.
    ASSERT_GE(render.size(), 2u);
    EXPECT_EQ(render.front().name, "renderSetup");
    EXPECT_EQ(render.back().name, "renderDestroy");
    std::set<std::thread::id> threads;
    size_t frames = 0;
    for (const auto& e : render) {
        threads.insert(e.thread);
        if (e.name == "customRenderPts") ++frames;
    }
    EXPECT_EQ(threads.size(), 1u);
    // The single thread must also differ from the one running the test, which drains the main
    // queue.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(app->renderCallsWithoutContext.load(), 0);
}

}  // namespace
}  // namespace editor_stream_test
