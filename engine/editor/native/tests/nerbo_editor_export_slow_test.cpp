// The two-clip fade edit (A from 1 s for 5 s, then B from 2 s for 5 s with a 1 s fade) exported by
// a program that uses only the flat editor functions and an EditorCallback: the file is checked
// with ffprobe, and its frames against the editor service's own export of the same edit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "engine/editor/tests/support/TwoClipSources.h"
#include "testing/TestKit.h"

namespace nerbo_export_test {
namespace {

using namespace zerivo::nerbo;

// What the editor tells the application, and on which threads.
class RecordingCallback : public EditorCallback {
  public:
    struct Event {
        char kind;  // 'p' progress, 'e' end, 'x' error
        int64_t value;
        std::thread::id thread;
    };
    // Called back into the editor from inside the first progress callback.
    std::function<void()> onFirstProgress;

    void OnProgress(int64_t playedUs, int64_t) override {
        std::function<void()> first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!firstSeen_) first = onFirstProgress;
            firstSeen_ = true;
        }
        if (first) first();
        Put({'p', playedUs, std::this_thread::get_id()});
    }
    void OnEnd(int32_t code) override { Put({'e', code, std::this_thread::get_id()}); }
    void OnError(int32_t code) override { Put({'x', code, std::this_thread::get_id()}); }

    bool WaitForEnd(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const Event& e : events_) {
                if (e.kind != 'p') return true;
            }
            return false;
        });
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    void Put(Event e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    bool firstSeen_ = false;
};

class NerboEditorExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_export");
        ASSERT_TRUE(editor_test::MakeTwoClipSources(*dir_));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The same edit through the editor service's tasks, as the service's own export test runs it.
    static void ServiceExport(const std::string& out) {
        auto core = std::make_shared<zerivo::MicroCoreHandler>();
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        core->RegisterExternMsgHandler([&](const std::shared_ptr<zerivo::PluginMsg>& msg) {
            if (msg && msg->type_id() == EditorNotifyMsg::s_type_id) {
                const auto& e = static_cast<const EditorNotifyMsg&>(*msg);
                if (e.event != kEditorEventProgress) {
                    std::lock_guard<std::mutex> lock(mutex);
                    done = true;
                    ended.notify_all();
                }
            }
            return 0;
        });
        auto service = std::make_shared<EditorService>(core.get(), 13);
        ASSERT_EQ(service->CommonInit(), 0);
        EditorInitParams params;
        params.width = 640;
        params.height = 360;
        ASSERT_EQ(service->RunTask("Init", params), 0);
        AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 5'000'000, {}, 0, 0};
        AddVideoArgs b{dir_->File("b.mp4"), 2'000'000, 5'000'000, {}, 0, 0};
        b.transition.type = 4;
        b.transition.overlapDuration = 1'000'000;
        ASSERT_EQ(service->RunTask("AddVideo", a), 1);
        ASSERT_EQ(service->RunTask("AddVideo", b), 2);
        EncodeParams encode{30.0, 30, 4'000'000, 23, 0, 0, 48000, 1, 1, 3};
        ASSERT_EQ(service->RunTask("SetVideoEncodeParam", encode), 0);
        ASSERT_EQ(service->RunTask("SetOutputPath", out), 0);
        ASSERT_EQ(service->RunTask("SetMode", int32_t(2)), 0);
        ASSERT_EQ(service->RunTask("Prepare"), 0);
        ASSERT_EQ(service->RunTask("Play"), 0);
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(120), [&] { return done; }));
        }
        service->RunTask("Stop");
        service->RunTask("Release");
        service->CommonUninit();
        core->UnInit();
    }

    // The frames' hashes; with `errors`, the audio is decoded as well and ffmpeg's error
    // messages go to that file.
    static std::string FrameMd5(const std::string& file, const std::string& errors = "") {
        // Only the hashes: the time stamps are compared by ffprobe above.
        const std::string audio =
            errors.empty() ? "" : " -map 0:a -f null /dev/null 2>" + testkit::ShellQuote(errors);
        return testkit::RunCommand("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) +
                                   " -map 0:v -f framemd5 -" + audio +
                                   " | grep -v '^#' | awk -F, '{print $6}'")
            .output;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> NerboEditorExportTest::dir_;

TEST_F(NerboEditorExportTest, TwoClipFadeMatchesTheServiceExport) {
    const std::string out = dir_->File("facade.mp4");
    RecordingCallback callback;
    const int64_t editor = nerbo_editor_create();
    // A callback that calls back into the editor runs its task inline, without a deadlock.
    int32_t reentrant = 1;
    callback.onFirstProgress = [&] {
        reentrant = nerbo_editor_set_max_cache_size(editor, 64 << 20);
    };
    ASSERT_EQ(nerbo_editor_init(editor, 640, 360, nullptr, -1, &callback), 0);
    TransitionEffectStruct cut;
    cut.type = 0;
    ASSERT_EQ(nerbo_editor_add_video_element(editor, dir_->File("a.mp4").c_str(), 1'000'000,
                                             5'000'000, cut),
              1);
    // The short form: a fade of the given overlap; the two values before it are not used.
    ASSERT_EQ(nerbo_editor_add_video_element(editor, dir_->File("b.mp4").c_str(), 2'000'000,
                                             5'000'000, 123, 456, 1'000'000),
              2);
    EXPECT_EQ(nerbo_editor_get_duration(editor), 9'000'000);
    ASSERT_EQ(nerbo_editor_set_param(editor, 30, 4'000'000, 30, 3, 1, 1, 48000), 0);
    ASSERT_EQ(nerbo_editor_set_output_path(editor, out.c_str()), 0);
    ASSERT_EQ(nerbo_editor_set_mode(editor, 2), 0);
    ASSERT_EQ(nerbo_editor_prepare(editor), 0);
    EXPECT_EQ(nerbo_editor_get_state(editor), 2);
    ASSERT_EQ(nerbo_editor_start(editor), 0);
    ASSERT_TRUE(callback.WaitForEnd(std::chrono::seconds(120)));
    // The end of an export stops the plugins and leaves the editor playing: the application's
    // stop afterwards succeeds and leaves it initialised.
    EXPECT_EQ(nerbo_editor_get_state(editor), 4);
    EXPECT_EQ(nerbo_editor_stop(editor), 0);
    EXPECT_EQ(nerbo_editor_get_state(editor), 1);
    nerbo_editor_release(editor);
    const auto events = callback.Events();
    EXPECT_EQ(reentrant, 0);

    // Progress only grows, one end comes last, no error; every callback on one engine thread.
    ASSERT_FALSE(events.empty());
    int64_t last = -1;
    size_t ends = 0;
    for (const auto& e : events) {
        EXPECT_NE(e.kind, 'x') << "error " << e.value;
        EXPECT_NE(e.thread, std::this_thread::get_id());
        EXPECT_EQ(e.thread, events.front().thread);
        if (e.kind == 'p') {
            EXPECT_GE(e.value, last);
            last = e.value;
        }
        ends += e.kind == 'e';
    }
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(events.back().kind, 'e');
    EXPECT_EQ(events.back().value, 0);

    const editor_test::ProbedExport probed = editor_test::ProbeExport(out);
    EXPECT_EQ(probed.video.codecName, "h264");
    EXPECT_EQ(probed.video.profile, "Constrained Baseline");
    EXPECT_EQ(probed.video.width, "640");
    EXPECT_EQ(probed.video.height, "360");
    EXPECT_EQ(probed.video.readFrames, "270");
    EXPECT_EQ(probed.audio.codecName, "aac");
    EXPECT_EQ(probed.audio.profile, "LC");
    EXPECT_EQ(probed.audio.sampleRate, "48000");
    EXPECT_EQ(probed.audio.channels, "1");
    EXPECT_NEAR(probed.duration, 9.0, 1.0 / 30 + 0.03);

    // The same frames as the service's export of the edit: bit for bit, or at least 50 dB where
    // the encoder's threads changed bits.
    const std::string reference = dir_->File("service.mp4");
    ServiceExport(reference);
    // Our file decodes cleanly, its audio too, in the run that hashes its frames.
    const std::string errors = dir_->File("facade_decode.log");
    const std::string ours = FrameMd5(out, errors);
    EXPECT_EQ(testkit::ReadFileText(errors), "");
    const std::string theirs = FrameMd5(reference);
    ASSERT_FALSE(theirs.empty());
    if (ours == theirs) {
        std::printf("frames equal to the service export (framemd5)\n");
        return;
    }
    const auto psnr = testkit::RunCommand("ffmpeg -nostdin -i " + testkit::ShellQuote(out) +
                                              " -i " + testkit::ShellQuote(reference) +
                                              " -lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                                          true);
    std::smatch match;
    const std::regex average("PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.inf]+)");
    ASSERT_TRUE(std::regex_search(psnr.output, match, average)) << psnr.output;
    if (match[1].str() != "inf") {
        EXPECT_GE(std::atof(match[1].str().c_str()), 50.0);
    }
}

// An editor released from inside its own progress callback: the release returns, and no callback
// comes after it.
class ReleasingCallback : public EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {
        if (released.load()) ++late;
        if (!released.exchange(true)) {
            nerbo_editor_release(handle);
            returned = true;
        }
    }
    void OnEnd(int32_t) override {
        if (released.load()) ++late;
    }
    void OnError(int32_t) override {
        if (released.load()) ++late;
    }
    int64_t handle = 0;
    std::atomic<bool> released{false};
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};
};

TEST_F(NerboEditorExportTest, ReleaseFromInsideACallback) {
    ReleasingCallback callback;
    callback.handle = nerbo_editor_create();
    const int64_t h = callback.handle;
    ASSERT_EQ(nerbo_editor_init(h, 640, 360, nullptr, -1, &callback), 0);
    ASSERT_EQ(nerbo_editor_add_video_element(h, dir_->File("a.mp4").c_str(), 0, 2'000'000, 0, 0, 0),
              1);
    ASSERT_EQ(nerbo_editor_set_output_path(h, dir_->File("released.mp4").c_str()), 0);
    ASSERT_EQ(nerbo_editor_set_mode(h, 2), 0);
    ASSERT_EQ(nerbo_editor_prepare(h), 0);
    ASSERT_EQ(nerbo_editor_start(h), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return callback.returned.load(); }));
    EXPECT_EQ(nerbo_editor_get_state(h), -4);
    EXPECT_EQ(nerbo_editor_start(h), -4);
    // The editor is torn down on another thread; wait for it before the process may exit.
    nerbo_editor_wait_releases();
    EXPECT_EQ(callback.late.load(), 0);
}

}  // namespace
}  // namespace nerbo_export_test
