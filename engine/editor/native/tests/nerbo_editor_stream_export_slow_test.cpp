// Stream export through the flat editor functions: with the callback's streamExport set, an
// export makes no file; its bytes and seeks reach OnWritePacket and OnWritePacketSeek on the
// muxer's thread, and the buffer they build is the edit: the same frames and sound as the file
// export of the same edit, a valid MP4. Progress carries the time played in the source streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "engine/editor/tests/support/TwoClipSources.h"
#include "testing/TestKit.h"

namespace nerbo_stream_export_test {
namespace {

using namespace zerivo::nerbo;

constexpr auto kBound = std::chrono::seconds(180);

// Builds the output the application would write: bytes at the current position, seeks move it.
class StreamingCallback : public EditorCallback {
  public:
    struct Event {
        char kind;  // 'p' progress, 'e' end, 'x' error, 'w' write, 'k' seek
        int64_t a = 0;
        int64_t b = 0;
        std::thread::id thread;
    };

    explicit StreamingCallback(bool stream) { streamExport = stream; }

    void OnProgress(int64_t played, int64_t streamPlayed) override {
        Put({'p', played, streamPlayed, std::this_thread::get_id()});
    }
    void OnEnd(int32_t code) override { Put({'e', code, 0, std::this_thread::get_id()}); }
    void OnError(int32_t code) override { Put({'x', code, 0, std::this_thread::get_id()}); }
    void OnWritePacket(const uint8_t* data, int32_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t end = size_t(pos_) + size_t(size);
        if (bytes_.size() < end) bytes_.resize(end);
        std::memcpy(bytes_.data() + pos_, data, size_t(size));
        pos_ += size;
        events_.push_back({'w', size, 0, std::this_thread::get_id()});
        changed_.notify_all();
    }
    void OnWritePacketSeek(int64_t offset) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only absolute positions within what was written make sense to a buffer.
        if (offset < 0 || size_t(offset) > bytes_.size()) ++badSeeks_;
        pos_ = offset;
        events_.push_back({'k', offset, 0, std::this_thread::get_id()});
    }

    bool WaitForEndOrError() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] {
            return std::any_of(events_.begin(), events_.end(),
                               [](const Event& e) { return e.kind == 'e' || e.kind == 'x'; });
        });
    }
    // Waits for a progress at or past `played`.
    // The muxer writes when its buffer fills, which may be well after the first progress.
    bool WaitForWrite() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] {
            return std::any_of(events_.begin(), events_.end(),
                               [](const Event& e) { return e.kind == 'w'; });
        });
    }
    bool WaitForProgress(int64_t played) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] {
            return std::any_of(events_.begin(), events_.end(),
                               [&](const Event& e) { return e.kind == 'p' && e.a >= played; });
        });
    }
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<uint8_t> Bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    int BadSeeks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return badSeeks_;
    }
    // A fresh output and record for the next export.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        bytes_.clear();
        pos_ = 0;
        badSeeks_ = 0;
    }
    size_t Count(char kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count_if(events_.begin(), events_.end(),
                                    [&](const Event& e) { return e.kind == kind; }));
    }

  private:
    void Put(const Event& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<uint8_t> bytes_;
    int64_t pos_ = 0;
    int badSeeks_ = 0;
};

class NerboStreamExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_stream_export");
        ASSERT_TRUE(editor_test::MakeTwoClipSources(*dir_));
        std::filesystem::create_directories(dir_->File("out"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The edit: A from 1 s for 5 s, then B from 2 s for 5 s with a 1 s fade; `output`
    // empty leaves the output path unset.
    static int64_t OpenTwoClipEdit(StreamingCallback& callback, const std::string& output) {
        const int64_t editor = nerbo_editor_create();
        EXPECT_EQ(nerbo_editor_init(editor, 640, 360, nullptr, -1, &callback), 0);
        TransitionEffectStruct cut;
        cut.type = 0;
        EXPECT_EQ(nerbo_editor_add_video_element(editor, dir_->File("a.mp4").c_str(), 1'000'000,
                                                 5'000'000, cut),
                  1);
        TransitionEffectStruct fade;
        fade.overlapDuration = 1'000'000;
        EXPECT_EQ(nerbo_editor_add_video_element(editor, dir_->File("b.mp4").c_str(), 2'000'000,
                                                 5'000'000, fade),
                  2);
        EXPECT_EQ(nerbo_editor_set_param(editor, 30, 4'000'000, 30, 3, 1, 1, 48000), 0);
        if (!output.empty()) {
            EXPECT_EQ(nerbo_editor_set_output_path(editor, output.c_str()), 0);
        }
        return editor;
    }

    // Exports and waits for the end; the editor stays open.
    static void Export(int64_t editor, StreamingCallback& callback) {
        ASSERT_EQ(nerbo_editor_set_mode(editor, 2), 0);
        ASSERT_EQ(nerbo_editor_prepare(editor), 0);
        ASSERT_EQ(nerbo_editor_start(editor), 0);
        ASSERT_TRUE(callback.WaitForEndOrError()) << "no end within the bound";
        EXPECT_EQ(callback.Count('x'), 0u);
        EXPECT_EQ(nerbo_editor_stop(editor), 0);
    }

    // Every stream's frame hashes, without the header lines.
    static std::string FrameMd5(const std::string& file) {
        return testkit::RunCommand("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) +
                                   " -map 0 -f framemd5 - | grep -v '^#'")
            .output;
    }

    static std::set<std::string> Listing(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> NerboStreamExportTest::dir_;

TEST_F(NerboStreamExportTest, TheStreamedEditEqualsTheFileExport) {
    const std::string file = dir_->File("file.mp4");
    {
        StreamingCallback callback(false);
        const int64_t editor = OpenTwoClipEdit(callback, file);
        ASSERT_NO_FATAL_FAILURE(Export(editor, callback));
        nerbo_editor_release(editor);
        EXPECT_EQ(callback.Count('w') + callback.Count('k'), 0u);
    }

    // An output path set as well: it only names the container, and nothing is written there.
    const std::string unused = dir_->File("out/unused.mp4");
    StreamingCallback callback(true);
    const int64_t editor = OpenTwoClipEdit(callback, unused);
    ASSERT_NO_FATAL_FAILURE(Export(editor, callback));
    nerbo_editor_release(editor);
    EXPECT_EQ(Listing(dir_->File("out")), std::set<std::string>{});

    const auto events = callback.Events();
    std::set<std::thread::id> writers;
    std::thread::id eventThread;
    size_t lastPacket = 0, end = 0, writes = 0, seeks = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.kind == 'w' || e.kind == 'k') {
            writers.insert(e.thread);
            lastPacket = i;
            writes += e.kind == 'w';
            seeks += e.kind == 'k';
        } else {
            eventThread = e.thread;
            if (e.kind == 'e') end = i;
        }
        // The stream played time of a plain edit is its timeline time.
        if (e.kind == 'p') EXPECT_EQ(e.b, e.a);
    }
    EXPECT_GT(writes, 0u);
    EXPECT_GT(seeks, 0u);  // the media data's size, written when it is known
    EXPECT_EQ(callback.BadSeeks(), 0);
    // One writing thread, neither the application's nor the one that brings the events; the
    // buffer is whole when the end arrives.
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_NE(*writers.begin(), std::this_thread::get_id());
    EXPECT_NE(*writers.begin(), eventThread);
    EXPECT_LT(lastPacket, end);

    const std::string streamed = dir_->File("streamed.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(streamed, callback.Bytes()));
    const editor_test::ProbedExport probed = editor_test::ProbeExport(streamed);
    EXPECT_EQ(probed.video.codecName, "h264");
    EXPECT_EQ(probed.video.width, "640");
    EXPECT_EQ(probed.video.height, "360");
    EXPECT_EQ(probed.video.readFrames, "270");
    EXPECT_EQ(probed.audio.codecName, "aac");
    EXPECT_EQ(probed.audio.sampleRate, "48000");
    EXPECT_NEAR(probed.duration, 9.0, 1.0 / 30 + 0.03);
    const std::string errors =
        testkit::RunCommand(
            "ffmpeg -nostdin -v error -i " + testkit::ShellQuote(streamed) + " -f null - 2>&1",
            true)
            .output;
    EXPECT_EQ(errors, "");

    const std::string theirs = FrameMd5(file);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(FrameMd5(streamed), theirs);
    std::printf("streamed %zu bytes in %zu writes and %zu seeks\n", callback.Bytes().size(), writes,
                seeks);
}

// Without an output path the export still runs; under a half-speed clip the progress's second
// value is the time played in the source, half the timeline time.
TEST_F(NerboStreamExportTest, NoOutputPathNeededAndProgressCarriesTheSourceTime) {
    StreamingCallback callback(true);
    const int64_t editor = nerbo_editor_create();
    ASSERT_EQ(nerbo_editor_init(editor, 640, 360, nullptr, -1, &callback), 0);
    TransitionEffectStruct cut;
    cut.type = 0;
    ASSERT_EQ(
        nerbo_editor_add_video_element(editor, dir_->File("a.mp4").c_str(), 0, 2'000'000, cut), 1);
    ASSERT_GE(nerbo_editor_rate(editor, 0.5f, 0, 2'000'000, false), 0);
    ASSERT_EQ(nerbo_editor_get_duration(editor), 4'000'000);
    ASSERT_EQ(nerbo_editor_set_param(editor, 30, 2'000'000, 30, 3, 1, 1, 48000), 0);
    ASSERT_NO_FATAL_FAILURE(Export(editor, callback));
    nerbo_editor_release(editor);

    size_t progress = 0;
    int64_t last = -1;
    for (const auto& e : callback.Events()) {
        if (e.kind != 'p') continue;
        ++progress;
        EXPECT_GE(e.a, last);
        last = e.a;
        EXPECT_NEAR(double(e.b), double(e.a) / 2, 1.0) << "timeline " << e.a;
    }
    EXPECT_GT(progress, 5u);
    EXPECT_EQ(last, 4'000'000);
    EXPECT_EQ(callback.Count('e'), 1u);

    const std::string streamed = dir_->File("slowed.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(streamed, callback.Bytes()));
    const editor_test::ProbedExport probed = editor_test::ProbeExport(streamed);
    EXPECT_EQ(probed.video.readFrames, "120");
    EXPECT_NEAR(probed.duration, 4.0, 1.0 / 30 + 0.03);
}

// A stream export stopped in the middle goes quiet: no byte or seek reaches the application once
// the stop returned, and no end; the same editor then streams a whole export.
TEST_F(NerboStreamExportTest, AStoppedStreamExportGoesQuiet) {
    StreamingCallback callback(true);
    const int64_t editor = OpenTwoClipEdit(callback, "");
    ASSERT_EQ(nerbo_editor_set_mode(editor, 2), 0);
    ASSERT_EQ(nerbo_editor_prepare(editor), 0);
    ASSERT_EQ(nerbo_editor_start(editor), 0);
    ASSERT_TRUE(callback.WaitForProgress(1'000'000));
    ASSERT_TRUE(callback.WaitForWrite());
    EXPECT_EQ(nerbo_editor_stop(editor), 0);
    const size_t packets = callback.Count('w') + callback.Count('k');
    EXPECT_GT(packets, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(callback.Count('w') + callback.Count('k'), packets);
    EXPECT_EQ(callback.Count('e'), 0u);
    EXPECT_EQ(callback.Count('x'), 0u);

    callback.Reset();
    ASSERT_NO_FATAL_FAILURE(Export(editor, callback));
    nerbo_editor_release(editor);
    const std::string streamed = dir_->File("after_stop.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(streamed, callback.Bytes()));
    EXPECT_EQ(editor_test::ProbeExport(streamed).video.readFrames, "270");
}

}  // namespace
}  // namespace nerbo_stream_export_test
