// One editor handle driven through the flat functions as an application drives it, many times
// over: export, export again, stop in the middle, export again, preview, export again. Each
// complete export is a whole file with one end event; the output path holds a file only when an
// export completed, and no temporary file is left beside it. Calls in the wrong order answer a
// code, and the handle still exports afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace nerbo_lifecycle_test {
namespace {

using namespace zerivo::nerbo;
using native_editor_test::RecordingCallback;

constexpr int64_t kClipUs = 3'000'000;
constexpr int kFrames = 90;  // 3 s at 30 fps
// Bounds every wait for an end, so that a broken export fails instead of hanging.
constexpr auto kBound = std::chrono::seconds(120);

class NerboEditorLifecycleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_lifecycle");
        // The index in front, so that a copy cut in half still opens and fails while it plays.
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=320x180:r=30:d=3 -f lavfi -i sine=f=440:d=3 "
                            "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac "
                            "-movflags +faststart " +
                            testkit::ShellQuote(dir_->File("clip.mp4"))));
        const auto bytes = testkit::ReadFileBytes(dir_->File("clip.mp4"));
        ASSERT_GT(bytes.size(), 10000u);
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("cut.mp4"), bytes.data(), bytes.size() / 2));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        out_ = dir_->File(std::string("out_") + info->name());
        std::filesystem::create_directories(out_);
        callback_.hook = [this](const RecordingCallback::Event& e) {
            std::function<void(const RecordingCallback::Event&)> inside;
            {
                std::lock_guard<std::mutex> lock(hookMutex_);
                inside = inside_;
            }
            if (inside) inside(e);
        };
        handle_ = nerbo_editor_create();
    }

    void TearDown() override {
        nerbo_editor_release(handle_);
        nerbo_editor_wait_releases();
    }

    // A 320x180 editor with the 3 s clip (or `clip`) and 30 fps, 1 Mbit/s, 44.1 kHz mono.
    void Open(const std::string& clip = "clip.mp4") {
        ASSERT_EQ(nerbo_editor_init(handle_, 320, 180, nullptr, -1, &callback_), 0);
        ASSERT_EQ(
            nerbo_editor_add_video_element(handle_, dir_->File(clip).c_str(), 0, kClipUs, 0, 0, 0),
            1);
        ASSERT_EQ(nerbo_editor_set_param(handle_, 30, 1'000'000, 30, 3, 1, 1, 44100), 0);
    }

    // Runs inside every callback, on the editor's queue thread, before the event is recorded.
    void Inside(std::function<void(const RecordingCallback::Event&)> fn) {
        std::lock_guard<std::mutex> lock(hookMutex_);
        inside_ = std::move(fn);
    }

    std::string Out(const std::string& name) const { return out_ + "/" + name; }

    // The names in the output folder, hidden ones included.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    size_t Count(RecordingCallback::Kind kind, size_t from) const {
        const auto events = callback_.Events();
        size_t n = 0;
        for (size_t i = from; i < events.size(); ++i) n += events[i].kind == kind;
        return n;
    }

    // An end or an error after event `from`, within the bound.
    bool WaitForEndOrError(size_t from) {
        return testkit::WaitUntil(
            [&] {
                return Count(RecordingCallback::kEnd, from) +
                           Count(RecordingCallback::kError, from) >
                       0;
            },
            kBound);
    }

    // The application's export steps; the events mark at the start.
    size_t StartExport(const std::string& name) {
        const size_t mark = callback_.Count();
        EXPECT_EQ(nerbo_editor_set_output_path(handle_, Out(name).c_str()), 0);
        EXPECT_EQ(nerbo_editor_set_mode(handle_, 2), 0);
        EXPECT_EQ(nerbo_editor_prepare(handle_), 0);
        EXPECT_EQ(nerbo_editor_start(handle_), 0);
        return mark;
    }

    // An export to `name` that ends once, without error; the application's stop afterwards.
    void ExportWhole(const std::string& name) {
        SCOPED_TRACE(name);
        const size_t mark = StartExport(name);
        ASSERT_TRUE(WaitForEndOrError(mark))
            << "no end within the bound; the engine's last lines:\n"
            << capture_.Tail(80, "video_decoder");
        EXPECT_EQ(nerbo_editor_stop(handle_), 0);
        EXPECT_EQ(nerbo_editor_get_state(handle_), 1);
        EXPECT_EQ(Count(RecordingCallback::kEnd, mark), 1u);
        EXPECT_EQ(Count(RecordingCallback::kError, mark), 0u);
        ExpectWhole(Out(name));
    }

    // The file holds the whole edit: every frame, and a duration that is what it holds.
    static void ExpectWhole(const std::string& file) {
        const editor_test::ProbedExport probed = editor_test::ProbeExport(file);
        EXPECT_EQ(probed.video.codecName, "h264");
        EXPECT_EQ(probed.video.readFrames, std::to_string(kFrames));
        EXPECT_EQ(probed.audio.codecName, "aac");
        EXPECT_NEAR(probed.duration, kClipUs / 1e6, 1.0 / 30 + 0.03);
    }

    // Stops the export from inside its first progress callback between 0.5 s and 2.5 s, so that
    // the stop lands in the middle whatever the machine's speed; the stop's result.
    int32_t StopInTheMiddle(const std::string& name) {
        std::atomic<int32_t> stopped{1};
        testkit::Gate done;
        Inside([&](const RecordingCallback::Event& e) {
            if (e.kind != RecordingCallback::kProgress || done.IsOpen()) return;
            if (e.a < 500'000 || e.a > kClipUs - 500'000) return;
            stopped = nerbo_editor_stop(handle_);
            done.Open();
        });
        const size_t mark = StartExport(name);
        const bool inTime = done.Wait(kBound);
        Inside(nullptr);
        EXPECT_TRUE(inTime) << "no progress in the middle of the export";
        // Nothing ends a stopped export: a task after the stop runs once the stop is done.
        EXPECT_EQ(nerbo_editor_set_max_cache_size(handle_, 64 << 20), 0);
        EXPECT_EQ(Count(RecordingCallback::kEnd, mark), 0u);
        EXPECT_EQ(Count(RecordingCallback::kError, mark), 0u);
        EXPECT_EQ(nerbo_editor_get_state(handle_), 1);
        return stopped.load();
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::string out_;
    // The engine's lines of info level and above, shown when an export does not end.
    testkit::UmbLogCapture capture_{umb_logger::kLevelInfo};
    RecordingCallback callback_;
    std::mutex hookMutex_;
    std::function<void(const RecordingCallback::Event&)> inside_;
    int64_t handle_ = 0;
};
std::unique_ptr<testkit::TempDir> NerboEditorLifecycleTest::dir_;

TEST_F(NerboEditorLifecycleTest, OneHandleExportsAgainAfterEndStopAndPreview) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ExportWhole("first.mp4");
    ExportWhole("second.mp4");
    EXPECT_EQ(StopInTheMiddle("stopped.mp4"), 0);
    ExportWhole("third.mp4");

    // A preview on a view between two exports: it plays to its own end.
    auto view = std::make_shared<platform::OffscreenView>(320, 180);
    ASSERT_EQ(nerbo_editor_set_glView(handle_, view), 0);
    const size_t mark = callback_.Count();
    ASSERT_EQ(nerbo_editor_set_mode(handle_, 1), 0);
    ASSERT_EQ(nerbo_editor_prepare(handle_), 0);
    ASSERT_EQ(nerbo_editor_start(handle_), 0);
    ASSERT_TRUE(WaitForEndOrError(mark));
    EXPECT_EQ(Count(RecordingCallback::kEnd, mark), 1u);
    EXPECT_EQ(Count(RecordingCallback::kError, mark), 0u);
    EXPECT_EQ(nerbo_editor_stop(handle_), 0);
    EXPECT_GT(view->PresentedFrameCount(), 0u);

    ExportWhole("fourth.mp4");
    // Only the complete exports are there, and nothing else.
    EXPECT_EQ(Listing(),
              (std::set<std::string>{"first.mp4", "second.mp4", "third.mp4", "fourth.mp4"}));
}

// While an export runs, its file is a hidden one beside the output and the output path is free;
// at the end that same file (the same inode: renamed, not copied) takes the output's name.
TEST_F(NerboEditorLifecycleTest, TheOutputAppearsByARenameAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::mutex mutex;
    bool looked = false;
    std::set<std::string> during;
    ino_t inode = 0;
    Inside([&](const RecordingCallback::Event& e) {
        if (e.kind != RecordingCallback::kProgress) return;
        if (e.a < 500'000 || e.a > kClipUs - 500'000) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (looked) return;
        looked = true;
        during = Listing();
        struct stat st {};
        if (during.size() == 1 && ::stat(Out(*during.begin()).c_str(), &st) == 0) {
            inode = st.st_ino;
        }
    });
    ExportWhole("whole.mp4");
    Inside(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(looked) << "no progress in the middle of the export";
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during.begin()->front(), '.');
    EXPECT_EQ(during.count("whole.mp4"), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(Out("whole.mp4").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(Listing(), std::set<std::string>{"whole.mp4"});
}

// The kept plugins take a graph's unlinks on their own queues. With the audio process held back
// while the export plugins are built anew, the next export still gets its sound: the old link
// must not outlive the old audio encoder under the id that the new one reuses.
TEST_F(NerboEditorLifecycleTest, ARebuildWaitsForTheAudioProcessToDropTheOldEncoder) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ExportWhole("first.mp4");
    auto service = NerboEditorForTesting(handle_)->Service();
    ASSERT_TRUE(service);
    // The audio process plugin, the destination of the audio pool's link.
    std::shared_ptr<zerivo::PluginInterface> process;
    for (const auto& link : service->OwnCore()->GetLinks()) {
        auto source = link->source();
        if (source && source->id() == kAudioPoolId) process = link->destination();
    }
    ASSERT_TRUE(process);
    auto hold = std::make_shared<testkit::Gate>();
    process->GetTaskQueue()->PostTask(
        avbase::CoreTask::create(avbase::Location("hold", "nerbo_editor_lifecycle_test"), "hold",
                                 avbase::kTaskTypeCommand, [hold] { hold->Wait(kBound); }));
    process.reset();
    // Let go while the switch builds the new graph (or, when it waits for the audio process as
    // it should, while it waits).
    std::thread opener([hold] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hold->Open();
    });
    ExportWhole("second.mp4");
    opener.join();
}

// An export that does not complete leaves nothing at the output path and nothing beside it,
// and the same path serves the next export.
TEST_F(NerboEditorLifecycleTest, AStopInTheMiddleLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(StopInTheMiddle("stopped.mp4"), 0);
    EXPECT_EQ(Listing(), std::set<std::string>{});
    // The same path again: now it completes.
    ExportWhole("stopped.mp4");
    EXPECT_EQ(Listing(), std::set<std::string>{"stopped.mp4"});
}

TEST_F(NerboEditorLifecycleTest, AnInputThatFailsWhilePlayingLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(Open("cut.mp4"));
    const size_t mark = StartExport("cut_out.mp4");
    ASSERT_TRUE(WaitForEndOrError(mark)) << "no end within the bound";
    EXPECT_EQ(Count(RecordingCallback::kEnd, mark), 0u);
    EXPECT_EQ(Count(RecordingCallback::kError, mark), 1u);
    // Before and after the application's stop.
    EXPECT_EQ(Listing(), std::set<std::string>{});
    EXPECT_EQ(nerbo_editor_stop(handle_), 0);
    EXPECT_EQ(Listing(), std::set<std::string>{});
}

TEST_F(NerboEditorLifecycleTest, AFailedPrepareLeavesNoFile) {
    ASSERT_EQ(nerbo_editor_init(handle_, 320, 180, nullptr, -1, &callback_), 0);
    ASSERT_EQ(nerbo_editor_add_video_element(handle_, dir_->File("missing.mp4").c_str(), 0, kClipUs,
                                             0, 0, 0),
              1);
    ASSERT_EQ(nerbo_editor_set_output_path(handle_, Out("never.mp4").c_str()), 0);
    ASSERT_EQ(nerbo_editor_set_mode(handle_, 2), 0);
    EXPECT_NE(nerbo_editor_prepare(handle_), 0);
    EXPECT_EQ(Listing(), std::set<std::string>{});
    // A switch that is never prepared leaves nothing after the release either.
    EXPECT_EQ(nerbo_editor_set_mode(handle_, 2), 0);
    nerbo_editor_release(handle_);
    EXPECT_EQ(Listing(), std::set<std::string>{});
}

// A release while the export runs: the release returns, no callback comes after it, and nothing
// is left at the output path or beside it. The video encoder is held from the start, so the
// export cannot complete before the release; the hold ends when the release's task is asked for.
TEST_F(NerboEditorLifecycleTest, ReleaseInTheMiddleLeavesNoFile) {
    auto encoder = std::make_shared<std::weak_ptr<zerivo::nerbo::TesqoPlugin>>();
    auto hold = std::make_shared<testkit::Gate>();
    EditorServiceHooks hooks;
    hooks.videoEncoderReady = [encoder](const std::shared_ptr<TesqoPlugin>& plugin) {
        *encoder = plugin;
    };
    hooks.onTask = [hold](const std::string& name, const std::any&) {
        if (name == "Release") hold->Open();
    };
    NerboEditorForTesting(handle_)->SetServiceHooks(hooks);
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(nerbo_editor_set_output_path(handle_, Out("released.mp4").c_str()), 0);
    ASSERT_EQ(nerbo_editor_set_mode(handle_, 2), 0);
    ASSERT_EQ(nerbo_editor_prepare(handle_), 0);
    auto plugin = encoder->lock();
    ASSERT_TRUE(plugin);
    plugin->GetTaskQueue()->PostTask(
        avbase::CoreTask::create(avbase::Location("hold", "nerbo_editor_lifecycle_test"), "hold",
                                 avbase::kTaskTypeCommand, [hold] { hold->Wait(kBound); }));
    plugin.reset();
    const size_t mark = callback_.Count();
    ASSERT_EQ(nerbo_editor_start(handle_), 0);
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return Count(RecordingCallback::kProgress, mark) > 0; }, kBound));
    nerbo_editor_release(handle_);
    const size_t after = callback_.Count();
    EXPECT_EQ(nerbo_editor_get_state(handle_), -4);
    EXPECT_EQ(Count(RecordingCallback::kEnd, mark), 0u);
    // The export was held: nothing may sit at the output path.
    EXPECT_EQ(Listing(), std::set<std::string>{});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(callback_.Count(), after);
}

// Calls in the wrong order on a handle that has exported answer a code; none hangs, and the
// handle exports completely afterwards.
TEST_F(NerboEditorLifecycleTest, WrongOrderAfterAnExportAnswersACode) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ExportWhole("first.mp4");
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"start twice",
         [this] {
             const size_t mark = StartExport("twice.mp4");
             EXPECT_EQ(nerbo_editor_start(handle_), -4);
             ASSERT_TRUE(WaitForEndOrError(mark));
             EXPECT_EQ(nerbo_editor_start(handle_), -4);
             EXPECT_EQ(nerbo_editor_stop(handle_), 0);
             EXPECT_EQ(Count(RecordingCallback::kEnd, mark), 1u);
             ExpectWhole(Out("twice.mp4"));
         }},
        {"prepare and start without a new output path",
         [this] {
             // The finished file is not written over by an export nobody named.
             const auto before = testkit::ReadFileBytes(Out("first.mp4"));
             EXPECT_EQ(nerbo_editor_set_mode(handle_, 2), kEditorExportGraphFailed);
             EXPECT_EQ(nerbo_editor_prepare(handle_), kEditorExportGraphFailed);
             EXPECT_EQ(nerbo_editor_start(handle_), -4);
             EXPECT_EQ(nerbo_editor_get_state(handle_), 1);
             EXPECT_EQ(testkit::ReadFileBytes(Out("first.mp4")), before);
         }},
        {"prepare twice, then a switch while prepared",
         [this] {
             ASSERT_EQ(nerbo_editor_set_output_path(handle_, Out("unused.mp4").c_str()), 0);
             ASSERT_EQ(nerbo_editor_set_mode(handle_, 2), 0);
             ASSERT_EQ(nerbo_editor_prepare(handle_), 0);
             EXPECT_EQ(nerbo_editor_prepare(handle_), -4);
             EXPECT_EQ(nerbo_editor_set_mode(handle_, 2), -4);
             EXPECT_EQ(nerbo_editor_unPrepare(handle_), 0);
             EXPECT_EQ(nerbo_editor_get_state(handle_), 1);
         }},
        {"stop twice in the middle",
         [this] {
             EXPECT_EQ(StopInTheMiddle("stopped.mp4"), 0);
             EXPECT_EQ(nerbo_editor_stop(handle_), -4);
             EXPECT_EQ(nerbo_editor_get_state(handle_), 1);
         }},
        {"stop twice after the end",
         [this] {
             ExportWhole("ended.mp4");
             EXPECT_EQ(nerbo_editor_stop(handle_), -4);
             EXPECT_EQ(nerbo_editor_get_state(handle_), 1);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        // Usable afterwards: a complete export.
        ExportWhole("after_" + std::to_string(n++) + ".mp4");
    }
    EXPECT_EQ(Listing(),
              (std::set<std::string>{"first.mp4", "twice.mp4", "ended.mp4", "after_0.mp4",
                                     "after_1.mp4", "after_2.mp4", "after_3.mp4", "after_4.mp4"}));
}

}  // namespace
}  // namespace nerbo_lifecycle_test
