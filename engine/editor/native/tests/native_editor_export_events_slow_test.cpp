// A short export driven through the native editor alone: the events the service's plugins raise
// on their own threads reach the callback on the service's queue thread, progress never goes
// back, and the end comes once, last, with code 0; the file holds the edit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/core/task/SerialTaskQueue.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "testing/TestKit.h"

namespace native_editor_test {
namespace {

using namespace zerivo::nerbo;

TEST(NativeEditorExportEventsTest, ExportEventsArriveOnTheQueueThreadInOrder) {
    testkit::TempDir dir;
    const std::string clip = dir.File("a.mp4"), out = dir.File("out.mp4");
    // One second at 30 frames per second gives the 30 video frames counted at the end of the test,
    // and the sine source adds an audio track.
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=30:d=1 -f lavfi -i sine=d=1 "
                        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " +
                        testkit::ShellQuote(clip)));
    // The callback and the gate are declared before the editor, so if an ASSERT leaves the test
    // early the editor is destroyed first, while both still exist.
    RecordingCallback callback;
    testkit::Gate ended;
    callback.hook = [&](const RecordingCallback::Event& e) {
        if (e.kind == RecordingCallback::kEnd) ended.Open();
    };
    NativeEditor editor;
    ASSERT_EQ(editor.Init(160, 90, 0, -1, &callback), 0);
    const std::thread::id queue = editor.Service()->GetTaskQueue()->Invoke(
        AVBASE_FROM_HERE, [] { return std::this_thread::get_id(); });
    TransitionInfo none;
    // Success is an answer of 0 or more here, while the calls after it must answer exactly 0. The
    // duration of 1000000 covers the whole one-second clip, so times are in microseconds.
    ASSERT_GE(editor.AddVideoElement(clip.c_str(), 0, 1000000, none), 0);
    ASSERT_EQ(editor.SetOutputPath(out.c_str()), 0);
    NativeEncodeParams encode;
    encode.fps = 30;
    encode.bitrate = 1000000;
    encode.gop = 30;
    encode.width = 160;
    encode.height = 90;
    ASSERT_EQ(editor.SetVideoEncodeParam(encode), 0);
    // The mode has to be set before Prepare, because a prepared editor refuses SetMode with -4.
    ASSERT_EQ(editor.SetMode(2), 0);
    ASSERT_EQ(editor.Prepare(), 0);
    ASSERT_EQ(editor.Play(), 0);
    ASSERT_TRUE(ended.Wait(std::chrono::seconds(120)));
    // No callback runs after Release returns, so the list read next can no longer grow.
    editor.Release();

    const auto events = callback.Events();
    ASSERT_FALSE(events.empty());
    // Starting at -1 lets a first progress value of 0 pass; equal neighbours are accepted too, and
    // a step back fails.
    int64_t last = -1;
    int progress = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e.thread, queue) << "event " << i;
        EXPECT_NE(e.kind, RecordingCallback::kError) << "error " << e.a;
        if (e.kind == RecordingCallback::kProgress) {
            EXPECT_GE(e.a, last);
            last = e.a;
            ++progress;
        }
        if (e.kind == RecordingCallback::kEnd) {
            EXPECT_EQ(e.a, 0);
            // This also rules out a second end: of two, the earlier one could not be at the last
            // index.
            EXPECT_EQ(i, events.size() - 1) << "the end is the last event";
        }
    }
    EXPECT_GT(progress, 0);
    // With -count_frames ffprobe decodes the streams and fills nb_read_frames, which it reports as
    // text, hence the stoi below.
    const auto probe = testkit::FfprobeJson("-count_frames -show_streams", out);
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams"));
    // Without this flag a file with no video stream would skip the frame check and pass.
    bool video = false;
    for (const auto& s : probe["streams"].GetArray()) {
        if (std::string(s["codec_type"].GetString()) == "video") {
            video = true;
            EXPECT_EQ(std::stoi(s["nb_read_frames"].GetString()), 30);
        }
    }
    EXPECT_TRUE(video);
}

}  // namespace
}  // namespace native_editor_test
