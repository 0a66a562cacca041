// The native editor's life: refused Init calls change nothing (a live editor keeps its callback,
// report and display size), every operation answers -4 before Init and after Release, a second
// Release is harmless, a released editor can be initialised again, and the playback states
// (prepare count, pause when prepared, prepare when prepared) over a real clip.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "engine/model/Pip.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace native_editor_test {
namespace {

using namespace zerivo::nerbo;

// Puts calls with different parameters and result types behind one signature. Narrower results
// widen to int64_t with their sign, so -4 stays -4, and `what` names the operation in a failure
// message.
struct Op {
    const char* what;
    std::function<int64_t(NativeEditor&)> call;
};

// Every operation that needs an initialised editor, called with valid arguments.
std::vector<Op> EditorOps() {
    // Static, because the lambdas are called after this function has returned and use the arrays
    // without capturing them. The 16 bytes hold the 2 by 2 picture passed below: two rows with a
    // stride of 8.
    static const uint8_t pixels[16] = {};
    static const float box[5] = {0, 0, 1, 1, 0};
    // Captured by value in the two lambdas that add clips, so they do not refer to this local once
    // the list has been returned.
    TransitionInfo t;
    return {
        {"AddVideoElement", [t](NativeEditor& e) { return e.AddVideoElement("/a.mp4", 0, 1, t); }},
        {"AddImageElement", [t](NativeEditor& e) { return e.AddImageElement("/a.png", 1, t); }},
        {"UpdateStreamElement", [](NativeEditor& e) { return e.UpdateStreamElement(1, 0, 1); }},
        {"UpdateTransition", [](NativeEditor& e) { return e.UpdateTransition(1, "x"); }},
        {"AddPicInPicView",
         [](NativeEditor& e) {
             // A view with a duration is built for the call, because a null one is refused with -2
             // and would hide the -4 looked for here.
             auto pip = std::make_shared<Pip>();
             pip->setDuration(10);
             return e.AddPicInPicView(pip);
         }},
        {"RemovePipView", [](NativeEditor& e) { return e.RemovePipView(1); }},
        {"SetOutputPath", [](NativeEditor& e) { return e.SetOutputPath("/o.mp4"); }},
        {"SetVideoEncodeParam", [](NativeEditor& e) { return e.SetVideoEncodeParam({}); }},
        {"SetMaxCacheSize", [](NativeEditor& e) { return e.SetMaxCacheSize(1000); }},
        {"GetDuration", [](NativeEditor& e) { return e.GetDuration(); }},
        {"GetPlayTime", [](NativeEditor& e) { return e.GetPlayTime(); }},
        {"GetStreamPlayTime", [](NativeEditor& e) { return e.GetStreamPlayTime(); }},
        {"GetClipStartTimeAtIndex", [](NativeEditor& e) { return e.GetClipStartTimeAtIndex(0); }},
        {"GetStreamDuration", [](NativeEditor& e) { return e.GetStreamDuration(); }},
        {"GetMvAudioStreamId", [](NativeEditor& e) { return e.GetMvAudioStreamId(); }},
        {"GetState", [](NativeEditor& e) { return e.GetState(); }},
        {"GetTimeEffect", [](NativeEditor& e) { return e.GetTimeEffect(); }},
        {"Rate", [](NativeEditor& e) { return e.Rate(2.0f, 0, 1, false); }},
        {"Repeat", [](NativeEditor& e) { return e.Repeat(2, 0, 1, false); }},
        {"Invert", [](NativeEditor& e) { return e.Invert(); }},
        {"DeleteTimeEffect", [](NativeEditor& e) { return e.DeleteTimeEffect(1); }},
        {"ResetEffect", [](NativeEditor& e) { return e.ResetEffect(0); }},
        {"Mix", [](NativeEditor& e) { return e.Mix("/m.m4a", 1, 0, 1, 0, 1); }},
        {"Dub", [](NativeEditor& e) { return e.Dub("/m.m4a", 1, 0, 1, 0, 1); }},
        {"RemoveMix", [](NativeEditor& e) { return e.RemoveMix(1); }},
        {"RemoveDub", [](NativeEditor& e) { return e.RemoveDub(1); }},
        {"MixAlpha", [](NativeEditor& e) { return e.MixAlpha(1, 1); }},
        {"AudioEffect", [](NativeEditor& e) { return e.AudioEffect(1, 1, 1.0f); }},
        {"AnsAudioById", [](NativeEditor& e) { return e.AnsAudioById(1, 1.0f); }},
        {"RemoveAudioEffect", [](NativeEditor& e) { return e.RemoveAudioEffect(1, 1); }},
        {"Volume", [](NativeEditor& e) { return e.Volume(1); }},
        {"AudioFadeInFadeOut", [](NativeEditor& e) { return e.AudioFadeInFadeOut(1, 0, 1, true); }},
        {"SetMode", [](NativeEditor& e) { return e.SetMode(1); }},
        {"SetFps", [](NativeEditor& e) { return e.SetFps(30.0); }},
        {"Prepare", [](NativeEditor& e) { return e.Prepare(); }},
        {"Play", [](NativeEditor& e) { return e.Play(); }},
        {"Pause", [](NativeEditor& e) { return e.Pause(); }},
        {"Stop", [](NativeEditor& e) { return e.Stop(); }},
        {"Seek", [](NativeEditor& e) { return e.Seek(1); }},
        {"UnPrepare", [](NativeEditor& e) { return e.UnPrepare(); }},
        {"Draw", [](NativeEditor& e) { return e.Draw(0); }},
        {"DrawToBuffer",
         [](NativeEditor& e) {
             // The outputs are real variables for the same reason: DrawToBuffer answers -2 when
             // given null pointers.
             std::shared_ptr<uint8_t[]> buffer;
             uint32_t w = 0, h = 0;
             return e.DrawToBuffer(0, &buffer, &w, &h);
         }},
        {"AsyncScreenCapture",
         [](NativeEditor& e) {
             return e.AsyncScreenCapture(0, 0, [](int64_t, const NativeEditor::CaptureReader&) {});
         }},
        {"SetDisplay", [](NativeEditor& e) { return e.SetDisplay(nullptr); }},
        {"SetDisplaySize", [](NativeEditor& e) { return e.SetDisplaySize(10, 10); }},
        {"SetDisplayMode", [](NativeEditor& e) { return e.SetDisplayMode(1); }},
        {"SetBackgroundColor", [](NativeEditor& e) { return e.SetBackgroundColor(1); }},
        {"BeginBatchOperation", [](NativeEditor& e) { return e.BeginBatchOperation(); }},
        {"EndBatchOperation", [](NativeEditor& e) { return e.EndBatchOperation(); }},
        {"AddGifView",
         [](NativeEditor& e) { return e.AddGifView("/g", 0, 0, 1, 1, 0, false, 0, 1, false); }},
        {"AddGifTextView", [](NativeEditor& e) { return e.AddGifTextView({"/g"}, false, {}); }},
        {"AddImageView",
         [](NativeEditor& e) { return e.AddImageView("/i", 0, 1, false, 0, 1, 0, 0, 1, 1, 0); }},
        {"AddImageViewWithData",
         [](NativeEditor& e) {
             return e.AddImageViewWithData(pixels, 2, 2, 8, 0, 1, false, 0, 1, 0, 0, 1, 1, 0);
         }},
        {"AddTextView",
         [](NativeEditor& e) { return e.AddTextView("t", "f", false, 0, 0, 0, box, 0, 1, 0); }},
        {"DeleteView", [](NativeEditor& e) { return e.DeleteView(1, 1); }},
        {"SetTailBmp", [](NativeEditor& e) { return e.SetTailBmp("/t", 1, 0, 0, 1, 1); }},
        {"AddFrameAnimationList",
         [](NativeEditor& e) { return e.AddFrameAnimationList(1, {FrameAnimationParam{}}); }},
        {"RemoveFrameAnimation",
         [](NativeEditor& e) { return e.RemoveFrameAnimation(1, 1, 0, false); }},
        {"ClearFrameAnimations", [](NativeEditor& e) { return e.ClearFrameAnimations(1, false); }},
        {"ApplyFilter", [](NativeEditor& e) { return e.ApplyFilter("/f", 0, 1, 1); }},
        {"ApplyLutFilter", [](NativeEditor& e) { return e.ApplyLutFilter(1, "/l", 0, 1, 1.0f); }},
        {"SetBrightness", [](NativeEditor& e) { return e.SetBrightness(1, 0.5f); }},
        {"SetHorizontalFlip", [](NativeEditor& e) { return e.SetHorizontalFlip(1, true); }},
        {"ApplyAnimationFilter",
         [](NativeEditor& e) { return e.ApplyAnimationFilter("/a", 0, 1, nullptr); }},
        {"UpdateAnimationFilter",
         [](NativeEditor& e) { return e.UpdateAnimationFilter(1, 0, 1, nullptr); }},
        {"DeleteAnimationFilter", [](NativeEditor& e) { return e.DeleteAnimationFilter(1); }},
        {"ApplyBlurBackgroundDisplay",
         [](NativeEditor& e) { return e.ApplyBlurBackgroundDisplay(0, 1, 1, 2.0f); }},
        {"DeleteBlurBackgroundDisplay",
         [](NativeEditor& e) { return e.DeleteBlurBackgroundDisplay(1, 1); }},
        {"ApplyRunningDisplayMode",
         [](NativeEditor& e) { return e.ApplyRunningDisplayMode(1, 0, 1, 0); }},
        {"DeleteRunningDisplayMode", [](NativeEditor& e) { return e.DeleteRunningDisplayMode(1); }},
        {"ApplyMV", [](NativeEditor& e) { return e.ApplyMV("/mv", 0, 1); }},
    };
}

// Needs an editor without a service. The arguments in the list are valid, so an answer of -4 comes
// from the missing Init and not from an argument check, which would give -2.
void ExpectAllRefused(NativeEditor& editor, const char* when) {
    testkit::UmbLogCapture log;
    for (const auto& op : EditorOps()) {
        // Emptied before each call; otherwise the line logged by the previous operation would
        // satisfy the check for one that logs nothing.
        log.Clear();
        EXPECT_EQ(op.call(editor), -4) << op.what << " " << when;
        EXPECT_TRUE(log.Contains("editor is not inited", "native_editor"))
            << op.what << " " << when;
    }
}

TEST(NativeEditorLifeTest, EveryOperationAnswersMinusFourBeforeInitAndAfterRelease) {
    RecordingCallback callback;
    NativeEditor editor;
    ExpectAllRefused(editor, "before Init");
    // Those that never touch the service work all the same.
    EXPECT_EQ(editor.SetViewPosition(1, 0.5f, 0.5f), 0);
    EXPECT_EQ(editor.SetViewSize(1, 0.5f, 0.5f), 0);
    // The argument check works without a service: a null path gives -2, and a path that does not
    // exist gives some negative code.
    EXPECT_EQ(editor.GetMaxEstimatedCacheSize(nullptr), -2);
    EXPECT_LT(editor.GetMaxEstimatedCacheSize("/no/such/file.mp4"), 0);

    ASSERT_EQ(editor.Init(640, 360, 0, -1, &callback), 0);
    editor.Release();
    EXPECT_EQ(editor.Service(), nullptr);
    ExpectAllRefused(editor, "after Release");
    {
        // A capture of its own, so the line must come from this second Release and not from the
        // refused calls before it.
        testkit::UmbLogCapture log;
        editor.Release();  // harmless
        EXPECT_TRUE(log.Contains("editor is not inited"));
    }
    // A released editor can be initialised again, with a new service.
    ASSERT_EQ(editor.Init(320, 240, 0, -1, &callback), 0);
    // State 1 and the width of 320 show that the second Init took effect in full; nothing of the
    // 640 by 360 session is left.
    EXPECT_EQ(editor.GetState(), 1);
    EXPECT_EQ(editor.DisplayWidth(), 320);
    EXPECT_EQ(editor.SetBackgroundColor(7), 0);
}

TEST(NativeEditorLifeTest, RefusedInitChangesNothing) {
    // Two recorders, so that the event sent at the end shows which of them the editor still calls.
    RecordingCallback first, second;
    // `callback` chooses between a valid pointer and null, and `log` may be just part of the
    // logged line, because Contains looks for a fragment.
    struct Case {
        const char* what;
        int32_t width, height;
        bool callback;
        int32_t code;
        const char* log;
    };
    const std::vector<Case> refused = {
        {"null callback", 640, 360, false, -2, "init callback is null"},
        {"width 0", 0, 360, true, -2,
         "init width or height param error, width is 0 , height is 360"},
        {"height -1", 640, -1, true, -2, "init width or height param error"},
    };
    // One editor goes through all the cases, so something left behind by one refused Init would
    // also show in the next case.
    NativeEditor editor;
    for (const auto& c : refused) {
        testkit::UmbLogCapture log;
        EXPECT_EQ(editor.Init(c.width, c.height, 0, -1, c.callback ? &first : nullptr), c.code)
            << c.what;
        EXPECT_TRUE(log.Contains(c.log)) << c.what;
        EXPECT_FALSE(editor.IsInitialised()) << c.what;
        EXPECT_EQ(editor.Service(), nullptr) << c.what;
        EXPECT_EQ(editor.Callback(), nullptr) << c.what;
        // Tells whether an argument was stored before the refusal: the null callback case passes a
        // width of 640, yet the width must still read 0.
        EXPECT_EQ(editor.DisplayWidth(), 0) << c.what;
    }

    ASSERT_EQ(editor.Init(640, 360, 0, -1, &first), 0);
    const auto service = editor.Service();
    {
        testkit::UmbLogCapture log;
        // The size and callback are valid, so -4 can only be about the editor being live; bad
        // arguments give -2.
        EXPECT_EQ(editor.Init(320, 240, 0, -1, &second), -4);
        EXPECT_TRUE(log.Contains("editor already inited"));
    }
    // The live editor keeps its callback, display size and service.
    EXPECT_EQ(editor.Callback(), &first);
    EXPECT_EQ(editor.DisplayWidth(), 640);
    EXPECT_EQ(editor.DisplayHeight(), 360);
    EXPECT_EQ(editor.Service(), service);
    // The stored pointer alone does not prove the route, so a real event is sent through the core
    // and must arrive at the first callback.
    editor.Core()->SendExternMsg(std::make_shared<EditorNotifyMsg>(20011001, 0, 0));
    ASSERT_TRUE(testkit::WaitUntil([&] { return first.Count() == 1; }));
    EXPECT_EQ(second.Count(), 0u);
}

// The records Init hands to the new service: the init record with the prepare count, the
// callback's render capabilities and stream-export flag and the reporter id, then the callback.
TEST(NativeEditorLifeTest, InitRecordCarriesPrepareCountCapabilitiesAndReporter) {
    RecordingCallback callback;
    callback.renderFlags = 1;
    callback.streamExport = true;
    // The lists are filled by the hook through references, so they are declared before the editor
    // and outlive it.
    std::vector<EditorInitParams> inits;
    std::vector<EditorCallback*> customRender;
    EditorServiceHooks hooks;
    hooks.onTask = [&](const std::string& name, const std::any& record) {
        // any_cast by value throws std::bad_any_cast when the record has another type, so a wrong
        // record cannot slip through unseen.
        if (name == "Init") inits.push_back(std::any_cast<EditorInitParams>(record));
        // The record must hold the base pointer type EditorCallback*; a RecordingCallback* inside
        // the std::any would not match this cast.
        if (name == "CustomRender") customRender.push_back(std::any_cast<EditorCallback*>(record));
    };
    NativeEditor editor;
    // The hooks are given to the editor, not to a service, because the records of interest are
    // sent during Init, before a test could reach the new service.
    editor.SetServiceHooks(hooks);
    ASSERT_EQ(editor.Init(640, 360, 3, 77, &callback), 0);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].width, 640u);
    EXPECT_EQ(inits[0].height, 360u);
    EXPECT_EQ(inits[0].apiLevel, 3u);
    // sceneDelay is the field that carries the prepare count, which is 0 for an editor that has
    // not been prepared yet.
    EXPECT_EQ(inits[0].sceneDelay, 0);
    EXPECT_EQ(inits[0].renderFlags, 1);
    // The bool from the callback travels as a number: streamExport true gives 1 here, and false
    // gives 0 in the second Init.
    EXPECT_EQ(inits[0].packetOutput, 1);
    EXPECT_EQ(inits[0].eventReportId, 77);
    EXPECT_EQ(customRender, std::vector<EditorCallback*>{&callback});

    // Every prepare that reaches the service counts, whatever it answered.
    editor.Prepare();
    // The test does not fix what Prepare answers without clips. Should it succeed, the state is 2
    // and a further Prepare would be refused without being counted, so the editor is first taken
    // back.
    if (editor.GetState() == 2) editor.UnPrepare();
    editor.Prepare();
    EXPECT_EQ(editor.PrepareCount(), 2);
    editor.Release();
    // Changed while the editor is released; the next Init must read the values afresh and not
    // reuse those of the first.
    callback.renderFlags = 2;
    callback.streamExport = false;
    ASSERT_EQ(editor.Init(320, 240, 0, -1, &callback), 0);
    ASSERT_EQ(inits.size(), 2u);
    // The count belongs to the editor and not to the service, so the two prepares survive Release
    // and reach the new service.
    EXPECT_EQ(inits[1].sceneDelay, 2);
    EXPECT_EQ(inits[1].renderFlags, 2);
    EXPECT_EQ(inits[1].packetOutput, 0);
    EXPECT_EQ(inits[1].eventReportId, -1);
}

TEST(NativeEditorLifeTest, ServiceThatFailsInitLeavesTheEditorUninitialised) {
    RecordingCallback callback;
    EditorServiceHooks hooks;
    // Makes one step of the service's own start fail. The value -77 is unlike the facade's codes,
    // so getting it back from Init shows that it was passed on unchanged.
    hooks.audioProcessCreate = [] { return -77; };
    NativeEditor editor;
    editor.SetServiceHooks(hooks);
    EXPECT_EQ(editor.Init(640, 360, 0, -1, &callback), -77);
    EXPECT_FALSE(editor.IsInitialised());
    EXPECT_EQ(editor.Service(), nullptr);
    EXPECT_EQ(editor.SetBackgroundColor(1), -4);
    // Sent while no service exists. It must be neither heard now nor kept for the next session,
    // which is why the count is still 0 after the later Init succeeds.
    editor.Core()->SendExternMsg(std::make_shared<EditorNotifyMsg>(20011001, 0, 0));
    // A later Init with a working service succeeds.
    editor.SetServiceHooks({});
    ASSERT_EQ(editor.Init(640, 360, 0, -1, &callback), 0);
    EXPECT_EQ(editor.GetState(), 1);
    EXPECT_EQ(callback.Count(), 0u);
}

// Starts each test with an initialised editor holding two clips. The source file is encoded once
// for the whole suite and shared through the static directory.
class NativeEditorPlaybackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=30:d=1 -f lavfi -i sine=d=1 "
                            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " +
                            testkit::ShellQuote(dir_->File("a.mp4"))));
    }
    // Destroys the directory object when the suite ends and not at program exit.
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        ASSERT_EQ(editor_.Init(160, 90, 0, -1, &callback_), 0);
        TransitionInfo none, fade;
        fade.type = 4;
        // The second clip overlaps the first by 200000, so the timeline lasts 1000000 + 1000000 -
        // 200000 = 1800000 microseconds.
        fade.overlapDuration = 200000;
        ASSERT_GE(editor_.AddVideoElement(dir_->File("a.mp4").c_str(), 0, 1000000, none), 0);
        ASSERT_GE(editor_.AddVideoElement(dir_->File("a.mp4").c_str(), 0, 1000000, fade), 0);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    // Declared before editor_, so it is still alive while the editor is being destroyed.
    RecordingCallback callback_;
    NativeEditor editor_;
};
std::unique_ptr<testkit::TempDir> NativeEditorPlaybackTest::dir_;

TEST_F(NativeEditorPlaybackTest, PrepareCountsAndStateChecks) {
    ASSERT_EQ(editor_.SetOutputPath(dir_->File("out.mp4").c_str()), 0);
    NativeEncodeParams encode;
    encode.fps = 30;
    encode.bitrate = 1000000;
    encode.gop = 30;
    encode.width = 160;
    encode.height = 90;
    ASSERT_EQ(editor_.SetVideoEncodeParam(encode), 0);
    ASSERT_EQ(editor_.SetMode(2), 0);
    {
        testkit::UmbLogCapture log;
        // A fresh editor is in state 1, and the logged text carries that number in brackets.
        EXPECT_EQ(editor_.Pause(), -4);
        EXPECT_TRUE(log.Contains("editor state[1] error"));
    }
    EXPECT_EQ(editor_.PrepareCount(), 0);
    ASSERT_EQ(editor_.Prepare(), 0);
    EXPECT_EQ(editor_.PrepareCount(), 1);
    // State 2 is prepared. Pause, GetPlayTime and the clip queries further down rely on it.
    EXPECT_EQ(editor_.GetState(), 2);
    {
        testkit::UmbLogCapture log;
        // The refusal comes before the service is asked, so the count stays at 1. The log text is
        // the same as for an editor without a service, though here it is the state that is wrong.
        EXPECT_EQ(editor_.Prepare(), -4);  // prepared, not initialised
        EXPECT_TRUE(log.Contains("editor is not inited"));
        EXPECT_EQ(editor_.SetMode(1), -4);
    }
    EXPECT_EQ(editor_.PrepareCount(), 1);

    // Prepared counts as paused: no task runs.
    EditorServiceHooks hooks;
    // The hook is installed after Prepare, so the tasks sent up to this point are not counted.
    int tasks = 0;
    hooks.onTask = [&](const std::string&, const std::any&) { ++tasks; };
    editor_.Service()->SetHooks(hooks);
    EXPECT_EQ(editor_.Pause(), 0);
    EXPECT_EQ(tasks, 0);
    EXPECT_GE(editor_.GetPlayTime(), 0);
    // The getters' direct queries: the second clip starts at the end of the first less the fade.
    EXPECT_EQ(editor_.GetClipStartTimeAtIndex(0), 0);
    // 1000000 - 200000 = 800000: the first clip's length less the overlap.
    EXPECT_EQ(editor_.GetClipStartTimeAtIndex(1), 800000);
    // There are two clips, so index 2 is out of range. The answer is 0, the same as for the first
    // clip, so a caller cannot tell the two apart by the value.
    EXPECT_EQ(editor_.GetClipStartTimeAtIndex(2), 0);
    EXPECT_EQ(editor_.GetStreamDuration(), 1800000);
    EXPECT_GE(editor_.GetStreamPlayTime(), 0);
    EXPECT_EQ(editor_.GetTimeEffect(), 0);
    // The argument is checked even when the editor is prepared, so a negative time gives -2 and
    // not a state error.
    EXPECT_EQ(editor_.Seek(-1), -2);
    EXPECT_EQ(editor_.UnPrepare(), 0);
    EXPECT_EQ(editor_.GetState(), 1);
    // The duration can still be read after UnPrepare, unlike the play time and the clip start,
    // which need a prepared editor.
    EXPECT_EQ(editor_.GetDuration(), 1800000);
    // The hook counts in the local variable `tasks`, while editor_ lives until the fixture is
    // destroyed, so the service is ended here, before that variable goes out of scope.
    editor_.Release();
}

}  // namespace
}  // namespace native_editor_test
