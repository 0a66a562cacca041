// The native callback bridge without an export: which application object each callback reaches
// (the specific callback when it implements the method, else the delegate), the render and
// stream-export flags fixed at set-up, the mode filter of player and export callbacks, the GL
// context kept across render hooks, progress arithmetic, and the editor's last reference dropped
// on an engine thread being released on the main queue.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/edit/KeepAliveUntilMainThread.h"
#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoNativeEditorCallback.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "platform/gl/GLESContext.h"
#include "testing/TestKit.h"

namespace editor_bridge_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

using P = ZanfoIPlayerCallback;
using E = ZanfoIExporterCallback;
using R = ZanfoIRenderCallback;
using S = ZanfoIStreamExporterCallback;

class EditorBridgeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_bridge_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {160, 90, 2, 440}));
        ASSERT_TRUE(MakeClip(media_->File("b.mp4"), {160, 90, 2, 880}));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }

    std::shared_ptr<ZanfoEditor> NewEditor() {
        static int n = 0;
        const std::string task = dir_.File("task" + std::to_string(n++));
        ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        shape.aStart = 0.0;
        shape.bStart = 0.0;
        shape.length = 1.0;
        shape.fade = 0.5;
        EXPECT_TRUE(MakeTwoClipProject(task, media_->File("a.mp4"), media_->File("b.mp4"), shape));
        return ZanfoEditor::initWithPath(task, nullptr);
    }

    static std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_bridge"};
};
std::unique_ptr<testkit::TempDir> EditorBridgeTest::media_;

TEST_F(EditorBridgeTest, CallbacksFallBackToTheDelegateBySelector) {
    auto editor = NewEditor();
    ASSERT_TRUE(editor);
    // The delegate implements everything; the specific callback only some methods.
    auto delegate = std::make_shared<RecordingApp>(~0u, ~0u, ~0u, 0, 0);
    auto player = std::make_shared<RecordingApp>(P::kPlayerDidStart | P::kPlayProgress, 0, 0, 0, 0);
    auto exporter = std::make_shared<RecordingApp>(0, E::kExporterDidEnd, 0, 0, 0);
    editor->setDelegate(delegate);
    editor->setPlayerCallback(player);
    editor->setExporterCallback(exporter);

    // Objects compared as their most-derived address.
    auto id = [](const auto& p) { return p ? dynamic_cast<const void*>(p.get()) : nullptr; };
    const void* const d = delegate.get();
    const void* const pl = player.get();
    const void* const ex = exporter.get();
    struct Case {
        const char* what;
        const void* resolved;
        const void* expected;
    };
    const Case cases[] = {
        {"playerDidStart", id(editor->impl_ZanfoIPlayerCallback(P::kPlayerDidStart)), pl},
        {"playError", id(editor->impl_ZanfoIPlayerCallback(P::kPlayError)), d},
        {"playProgress", id(editor->impl_ZanfoIPlayerCallback(P::kPlayProgress)), pl},
        {"playProgressStream", id(editor->impl_ZanfoIPlayerCallback(P::kPlayProgressStream)), d},
        {"exporterDidEnd", id(editor->impl_ZanfoIExporterCallback(E::kExporterDidEnd)), ex},
        {"exportProgress", id(editor->impl_ZanfoIExporterCallback(E::kExportProgress)), d},
        {"customRender", id(editor->impl_ZanfoIRenderCallback(R::kCustomRender)), d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.resolved, c.expected);
    }
    // Neither implements: nobody.
    editor->setDelegate(std::make_shared<RecordingApp>(0, 0, 0, 0, 0));
    EXPECT_EQ(editor->impl_ZanfoIPlayerCallback(P::kPlayError), nullptr);
    // A delegate that is gone is not called.
    editor->setDelegate(delegate);
    delegate.reset();
    EXPECT_EQ(editor->impl_ZanfoIPlayerCallback(P::kPlayError), nullptr);
}

TEST_F(EditorBridgeTest, FlagsAreFixedAtSetUp) {
    struct Case {
        const char* what;
        uint32_t render;
        uint32_t stream;
        int32_t flags;
        bool streamExport;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0, false},
        {"custom render without pts", R::kCustomRender, 0, 1, false},
        {"texture render with pts", R::kTextureRenderPts, 0, 2, false},
        {"both renders", R::kCustomRenderPts | R::kTextureRender, 0, 3, false},
        {"set-up hooks only", R::kRenderSetup | R::kRenderDestroy, 0, 0, false},
        {"stream writes only", 0, S::kOnStreamExporterWritePacket, 0, false},
        {"stream writes and seeks", 0, S::kOnStreamExporterWritePacket | S::kOnStreamExporterSeek,
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto editor = NewEditor();
        ASSERT_TRUE(editor);
        auto app = std::make_shared<RecordingApp>(0, 0, c.render, c.stream, 0);
        editor->setRenderCallback(app);
        editor->setStreamExporterCallback(app);
        ASSERT_EQ(editor->setup(), 0);
        ASSERT_NE(editor->nativeEditorCallback(), nullptr);
        EXPECT_EQ(editor->nativeEditorCallback()->renderFlags, c.flags);
        EXPECT_EQ(editor->nativeEditorCallback()->streamExport, c.streamExport);
        // Callbacks set later change nothing until the next set-up.
        editor->setRenderCallback(std::make_shared<RecordingApp>(0, 0, ~0u, 0, 0));
        EXPECT_EQ(editor->nativeEditorCallback()->renderFlags, c.flags);
        EXPECT_EQ(editor->stopEdit(), 0);
        EXPECT_EQ(editor->nativeEditorCallback(), nullptr);
    }
}

TEST_F(EditorBridgeTest, PlayerAndExportCallbacksKeepToTheirMode) {
    auto editor = NewEditor();
    ASSERT_TRUE(editor);
    auto app = std::make_shared<RecordingApp>();
    editor->setDelegate(app);
    auto fire = [&] {
        editor->impl_onPlayerDidStart();
        editor->impl_onSeekDidEnd();
        editor->impl_onPlayProgress(1.0, 0.5);
        editor->impl_onExporterDidStart();
        editor->impl_onExportProgress(0.5f);
        editor->impl_onExporterDidCancel();
        Drain();
    };
    fire();  // mode 0: nothing
    EXPECT_TRUE(app->Names().empty());
    ASSERT_EQ(editor->refreshEditorMode(ZanfoEditor::kModePreview), 0);
    fire();
    EXPECT_EQ(app->Names(),
              (std::vector<std::string>{"playerDidStart", "seekDidEnd", "playProgressStream"}));
    ASSERT_EQ(editor->refreshEditorMode(ZanfoEditor::kModeExport), 0);
    fire();
    EXPECT_EQ(app->Names().size(), 6u);
    EXPECT_EQ(app->Names().back(), "exporterDidCancel");

    // Progress: the export's fraction of the prepared duration, never above 1, never falling,
    // nothing without a duration.
    auto progress = std::make_shared<RecordingApp>();
    editor->setDelegate(progress);
    editor->impl_onEditorProgress(500'000, 0);  // no handle: no export progress
    Drain();
    EXPECT_EQ(progress->Count("exportProgress"), 0u);
    ASSERT_EQ(editor->startEditForExport(), 0);
    editor->impl_onEditorProgress(500'000, 0);  // nothing prepared yet: no duration to divide by
    Drain();
    EXPECT_EQ(progress->Count("exportProgress"), 0u);
    ASSERT_EQ(editor->impl_prepare(), 0);  // 1.5 s prepared
    for (int64_t us : {750'000, 300'000, 1'500'000, 2'100'000})
        editor->impl_onEditorProgress(us, 0);
    Drain();
    std::vector<double> values;
    for (const auto& e : progress->Entries()) {
        if (e.name == "exportProgress") values.push_back(e.value);
    }
    EXPECT_EQ(values, (std::vector<double>{0.5, 0.5, 1.0, 1.0}));
}

TEST_F(EditorBridgeTest, RenderHooksKeepTheEngineContext) {
    auto engineContext = platform::GLESContext::Create(2);
    auto other = platform::GLESContext::Create(2);
    if (!engineContext || !other) GTEST_SKIP() << "no EGL context here";
    auto editor = NewEditor();
    ASSERT_TRUE(editor);
    auto app = std::make_shared<RecordingApp>(0, 0, R::kCustomRender | R::kRenderSetup, 0, 0);
    editor->setRenderCallback(app);
    // The bridge alone: no native editor calls the hooks meanwhile.
    editor->setupEditorCallback();
    auto* callback = editor->nativeEditorCallback();
    ASSERT_NE(callback, nullptr);
    std::thread render([&] {
        ASSERT_TRUE(platform::GLESContext::SetCurrent(engineContext));
        // The application's hook makes its own context current, or none.
        app->insideRender = [&] { platform::GLESContext::SetCurrent(other); };
        callback->OnRenderSetup();
        EXPECT_EQ(platform::GLESContext::Current(), engineContext);
        app->insideRender = [] { platform::GLESContext::SetCurrent(nullptr); };
        EXPECT_EQ(callback->OnCustomRender(7, 64, 32, 1000), 7u);
        EXPECT_EQ(platform::GLESContext::Current(), engineContext);
        // Without a target the texture comes back unchanged and nothing is called.
        EXPECT_EQ(callback->OnTextureRender(9, 64, 32, 1000), 9u);
        platform::GLESContext::SetCurrent(nullptr);
    });
    render.join();
    EXPECT_EQ(app->renderCallsWithContext.load(), 2);
    EXPECT_EQ(app->Names(), (std::vector<std::string>{"renderSetup", "customRender"}));
    EXPECT_EQ(app->Entries()[1].value, 64);
}

TEST_F(EditorBridgeTest, LastReferenceDroppedOnAnEngineThreadIsReleasedOnTheMainQueue) {
    // The application drops its editor inside a render hook: the hook's reference is the last
    // one, and the editor's teardown waits for the main queue.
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
    app->editor = NewEditor();
    ASSERT_TRUE(app->editor);
    auto reporter = LastReporter();
    app->editor->setRenderCallback(app);
    ASSERT_EQ(app->editor->setup(), 0);
    std::weak_ptr<ZanfoEditor> weak = app->editor;
    auto* callback = app->editor->nativeEditorCallback();
    std::thread engine([&] { callback->OnCustomRender(1, 16, 16, 0); });
    engine.join();
    EXPECT_FALSE(app->editor);
    EXPECT_FALSE(weak.expired());  // held for the main queue
    EXPECT_FALSE(reporter->destroyed.load());
    Drain();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(reporter->destroyed.load());

    // The holder on its own: the target is released by the main queue's task.
    auto target = std::make_shared<int>(5);
    std::weak_ptr<int> weakTarget = target;
    EXPECT_TRUE(KeepAliveUntilMainThread::Hold(std::move(target)));
    EXPECT_FALSE(weakTarget.expired());
    Drain();
    EXPECT_TRUE(weakTarget.expired());
}

}  // namespace
}  // namespace editor_bridge_test
