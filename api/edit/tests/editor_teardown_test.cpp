// Teardown when the usual ways are closed: the editor's last reference dropped inside an engine
// callback while the main queue is gone (its release cannot be moved there), so the release runs
// inside the callback, where ending the edit is refused; the native editor is released all the
// same. Also the conversions that keep figures from wrapping. The main queue is shut down here:
// this file runs in a process of its own.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorValues.h"
#include "api/edit/ZanfoNativeEditorCallback.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "engine/core/task/MainQueue.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_teardown_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

TEST(EditorTeardownTest, NativeEditorReleasedWhenTheStopIsRefused) {
    UseHostDrainedMainQueue();
    InstallRecordingReporter();
    testkit::TempDir dir("editor_teardown");
    ASSERT_TRUE(MakeClip(dir.File("a.mp4"), {160, 90, 2, 440}));
    ProjectShape shape;
    shape.width = 160;
    shape.height = 90;
    shape.aStart = 0;
    shape.bStart = 0;
    shape.length = 1;
    shape.fade = 0.5;
    ASSERT_TRUE(MakeTwoClipProject(dir.File("task"), dir.File("a.mp4"), dir.File("a.mp4"), shape));

    class DroppingApp : public RecordingApp {
      public:
        DroppingApp() : RecordingApp(0, 0, ZanfoIRenderCallback::kCustomRender, 0, 0) {}
        uint32_t customRender(uint32_t texture, ZanfoSize) override {
            editor.reset();
            return texture;
        }
        std::shared_ptr<ZanfoEditor> editor;
    };
    auto app = std::make_shared<DroppingApp>();
    app->editor = ZanfoEditor::initWithPath(dir.File("task"), nullptr);
    ASSERT_TRUE(app->editor);
    app->editor->setRenderCallback(app);
    ASSERT_EQ(app->editor->setup(), 0);
    const int64_t handle = app->editor->editorHandle();
    ASSERT_EQ(nerbo_editor_get_state(handle), 1);
    std::weak_ptr<ZanfoEditor> weak = app->editor;
    auto* callback = app->editor->nativeEditorCallback();

    avbase::MainQueue::Shutdown();
    testkit::UmbLogCapture log;
    std::thread engine([&] { EXPECT_EQ(callback->OnCustomRender(3, 16, 16, 0), 3u); });
    engine.join();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(log.Contains("stopEdit called from an engine callback"));
    EXPECT_TRUE(log.Contains("the native editor is released anyway"));
    EXPECT_EQ(nerbo_editor_get_state(handle), -4);  // released
}

TEST(EditorTeardownTest, FiguresSaturateInsteadOfWrapping) {
    using detail::ClampToInt32;
    using detail::SizeToInt;
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // 36 minutes in microseconds is past int32: the report keeps the largest value.
    EXPECT_EQ(SizeToInt(36 * 60 * 1e6), kMax);
    EXPECT_EQ(SizeToInt(-1e12), kMin);
    EXPECT_EQ(SizeToInt(std::nan("")), 0);
    EXPECT_EQ(SizeToInt(std::numeric_limits<double>::infinity()), kMax);
    EXPECT_EQ(SizeToInt(719.9), 719);
    EXPECT_EQ(ClampToInt32(int64_t(1) << 40), kMax);
    EXPECT_EQ(ClampToInt32(-(int64_t(1) << 40)), kMin);
    EXPECT_EQ(ClampToInt32(uint64_t(44100)), 44100);
    EXPECT_EQ(ClampToInt32(std::numeric_limits<uint64_t>::max()), kMax);
}

}  // namespace
}  // namespace editor_teardown_test
