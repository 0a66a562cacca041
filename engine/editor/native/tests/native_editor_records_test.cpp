// What the editor service receives from the native editor: the task name and record of each
// operation, with the facade's conversions (group of pictures and bitrate swapped, audio effect 1
// sent as 10, the running display mode choices, the flip key, the mix weight as a float), and the
// state checks that keep a task from being sent at all.

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "testing/UmbLogCapture.h"

namespace native_editor_test {
namespace {

using namespace zerivo::nerbo;

// Records what the service's task hook reports. Tests pass a call to Sent or Only and then examine
// the records that it caused.
class NativeEditorRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Init comes before the hook is installed, so the tasks that Init sends itself are not in
        // the list.
        ASSERT_EQ(editor_.Init(640, 360, 0, -1, &callback_), 0);
        EditorServiceHooks hooks;
        hooks.onTask = [this](const std::string& name, const std::any& record) {
            // The hook may run on the queue thread while the test thread reads the list, so both
            // sides take mutex_.
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.emplace_back(name, record);
        };
        editor_.Service()->SetHooks(std::move(hooks));
    }
    // Needed because mutex_ and tasks_ are declared after editor_ and so are destroyed before it;
    // a hook that ran during the editor's destruction would use dead members.
    void TearDown() override { editor_.Release(); }

    // The tasks sent by `call`, in order.
    std::vector<std::pair<std::string, std::any>> Sent(const std::function<void()>& call) {
        {
            // The lock lasts for this block and is free again before `call` runs. The hook takes
            // the same mutex, and std::mutex is not recursive, so holding it across the call could
            // block for good.
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.clear();
        }
        call();
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so later tasks do not change what the caller is
        // looking at.
        return tasks_;
    }
    // The record of the single task `call` sends, which must be named `name`.
    template <typename T>
    T Only(const std::string& name, const std::function<void()>& call) {
        const auto sent = Sent(call);
        EXPECT_EQ(sent.size(), 1u) << name;
        // EXPECT_EQ records the failure but carries on, so without this return the lines below
        // would index an empty list.
        if (sent.size() != 1) return T{};
        EXPECT_EQ(sent[0].first, name);
        // The pointer form of any_cast gives null for another type where the value form would
        // throw, so the failure can name the task. T must be the exact stored type.
        const T* record = std::any_cast<T>(&sent[0].second);
        EXPECT_NE(record, nullptr) << name << " carries another record type";
        return record ? *record : T{};
    }

    RecordingCallback callback_;
    NativeEditor editor_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::any>> tasks_;
};

TEST_F(NativeEditorRecordsTest, EncodeParametersLeaveWithGroupOfPicturesBeforeBitrate) {
    // Bitrate and gop get clearly different values, 4000 and 60, so a mix-up between the two would
    // show in the checks by name.
    NativeEncodeParams in;
    in.fps = 30;
    in.bitrate = 4000;
    in.gop = 60;
    in.crf = 23;
    in.sampleRate = 48000;
    in.channels = 1;
    in.quality = 2;
    in.codec = 1;
    const auto out =
        Only<EncodeParams>("SetVideoEncodeParam", [&] { editor_.SetVideoEncodeParam(in); });
    EXPECT_EQ(out.gop, 60);
    EXPECT_EQ(out.bitrate, 4000);
    EXPECT_EQ(out.fps, 30.0);
    EXPECT_EQ(out.crf, 23);
    EXPECT_EQ(out.sampleRate, 48000);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.quality, 2);
    // Width and height were left unset in the input, and they go out as 0 without being replaced
    // by the 640 by 360 of Init.
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);
}

TEST_F(NativeEditorRecordsTest, AudioEffectTypeOneIsSentAsTenAndDenoiseAsEight) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* task;
        int32_t type;
    };
    // Type 1 becomes 10 both when an effect is added and when it is removed, so a removal names
    // the type that was applied; 4 and 2 pass unchanged. Denoise shares the AudioEffect task with
    // type 8, a number that AudioEffect itself refuses from callers.
    const std::vector<Case> cases = {
        {"effect 1", [&] { editor_.AudioEffect(3, 1, 0.5f); }, "AudioEffect", 10},
        {"effect 4", [&] { editor_.AudioEffect(3, 4, 0.5f); }, "AudioEffect", 4},
        {"remove 1", [&] { editor_.RemoveAudioEffect(3, 1); }, "RemoveAudioEffect", 10},
        {"remove 2", [&] { editor_.RemoveAudioEffect(3, 2); }, "RemoveAudioEffect", 2},
        {"denoise", [&] { editor_.AnsAudioById(3, 0.7f); }, "AudioEffect", 8},
    };
    for (const auto& c : cases) {
        const auto args = Only<AudioEffectArgs>(c.task, c.call);
        EXPECT_EQ(args.type, c.type) << c.what;
        EXPECT_EQ(args.streamId, 3u) << c.what;
    }
}

TEST_F(NativeEditorRecordsTest, RunningDisplayModeChoices) {
    // Pairs of choice and expected mode: 0 gives 1, 1 gives 2, and the other values tried, -1
    // among them, fall back to 0 and are not refused.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 1}, {1, 2}, {2, 0}, {5, 0}, {-1, 0}};
    for (const auto& [choice, mode] : cases) {
        // The lambda writes choice = choice because C++17 does not let a lambda capture a
        // structured binding directly; the initialiser makes a copy that it can use.
        const auto args = Only<RunningDisplayModeArgs>(
            "ApplyRunningDisplayMode",
            [&, choice = choice] { editor_.ApplyRunningDisplayMode(4, 10, 20, choice); });
        EXPECT_EQ(args.mode, mode) << "choice " << choice;
        EXPECT_EQ(args.streamId, 4);
        EXPECT_EQ(args.start, 10);
        EXPECT_EQ(args.duration, 20);
    }
}

TEST_F(NativeEditorRecordsTest, HorizontalFlipKeyHoldsKindLowAndStreamHigh) {
    // For stream 7 the key is 7 * 2^32 + 1, or 0x700000001. The stream 0x12345 does not fit in 16
    // bits, so it shows that the high half is not cut short.
    const std::vector<std::pair<int32_t, bool>> cases = {{7, true}, {7, false}, {0x12345, true}};
    for (const auto& [stream, flip] : cases) {
        const auto args = Only<CommonConfigArgs>(
            "SetCommonConfig",
            [&, stream = stream, flip = flip] { editor_.SetHorizontalFlip(stream, flip); });
        EXPECT_EQ(args.key & 0xffffffffu, 1u);
        EXPECT_EQ(args.key >> 32, uint64_t(stream));
        // Switching the flip off still sends a task, with the same key and the value 0.
        EXPECT_EQ(args.value, flip ? 1 : 0);
    }
}

TEST_F(NativeEditorRecordsTest, MixAlphaWeightIsSentAsFloat) {
    // The weight goes in as the integer 7. The record type has to match as well, since Only fails
    // on a record of another type.
    const auto args = Only<MixAlphaArgs>("MixAlpha", [&] { editor_.MixAlpha(9, 7); });
    EXPECT_EQ(args.streamId, 9);
    EXPECT_FLOAT_EQ(args.weight, 7.0f);
}

TEST_F(NativeEditorRecordsTest, ColourAdjustmentsGoToTheirOwnTasks) {
    using Setter = int32_t (NativeEditor::*)(int32_t, float);
    // Member function pointers let one loop drive five setters with the same signature; a setter
    // wired to a neighbour's task would fail on the task name.
    const std::vector<std::pair<Setter, const char*>> cases = {
        {&NativeEditor::SetBrightness, "Brightness"}, {&NativeEditor::SetContrast, "Contrast"},
        {&NativeEditor::SetSaturation, "Saturation"}, {&NativeEditor::SetSharpness, "Sharpness"},
        {&NativeEditor::SetVignette, "Vignette"},
    };
    for (const auto& [setter, task] : cases) {
        const auto args =
            Only<ColourAdjustArgs>(task, [&, setter = setter] { (editor_.*setter)(2, 0.25f); });
        EXPECT_FLOAT_EQ(args.value, 0.25f) << task;
        EXPECT_EQ(args.streamId, 2) << task;
    }
}

TEST_F(NativeEditorRecordsTest, NullTextsAreSentEmpty) {
    // A null folder is not refused here but turned into an empty string and sent on, whereas a
    // null clip path given to AddVideoElement is refused with -2.
    EXPECT_EQ(
        Only<ApplyFilterArgs>("ApplyFilter", [&] { editor_.ApplyFilter(nullptr, 0, 5, 1); }).folder,
        "");
    // The record of this task is a plain std::string and not a struct of arguments.
    EXPECT_EQ(Only<std::string>("ApplyMV", [&] { editor_.ApplyMV(nullptr, 0, 5); }), "");
    const auto anim = Only<AnimationFilterArgs>(
        "ApplyAnimationFilter", [&] { editor_.ApplyAnimationFilter("/f/anim", 1, 2, nullptr); });
    EXPECT_EQ(anim.folder, "/f/anim");
    EXPECT_EQ(anim.parameterText, "");
    // Apply and update share one record type; the update also fills effectId, which tells the
    // service which filter to change.
    const auto update = Only<AnimationFilterArgs>(
        "UpdateAnimationFilter", [&] { editor_.UpdateAnimationFilter(6, 1, 2, nullptr); });
    EXPECT_EQ(update.effectId, 6);
    EXPECT_EQ(update.parameterText, "");
}

TEST_F(NativeEditorRecordsTest, ClipsAndFadesCarryTheirFields) {
    TransitionInfo fade;
    fade.type = 4;
    fade.overlapDuration = 500000;
    const auto clip = Only<AddVideoArgs>(
        "AddVideo", [&] { editor_.AddVideoElement("/m/a.mp4", 1000, 2000000, fade); });
    EXPECT_EQ(clip.path, "/m/a.mp4");
    EXPECT_EQ(clip.start, 1000);
    EXPECT_EQ(clip.duration, 2000000);
    EXPECT_EQ(clip.transition.type, 4);
    EXPECT_EQ(clip.transition.overlapDuration, 500000);

    // The argument false asks for a fade out and must arrive as fadeIn == false; 800 lands in
    // durationMs, so this duration is in milliseconds.
    const auto out = Only<FadeArgs>("Fade", [&] { editor_.AudioFadeInFadeOut(5, 1, 800, false); });
    EXPECT_EQ(out.streamId, 5u);
    EXPECT_EQ(out.shape, 1u);
    EXPECT_EQ(out.durationMs, 800);
    EXPECT_FALSE(out.fadeIn);

    const auto rate = Only<RateArgs>("Rate", [&] { editor_.Rate(2.0f, 0, 1000, true); });
    EXPECT_FLOAT_EQ(rate.rate, 2.0f);
    // The bool argument is sent as a number, true as 1.
    EXPECT_EQ(rate.needOriginDuration, 1);
    const auto del = Only<DeleteViewArgs>("DeleteView", [&] { editor_.DeleteView(12, 3); });
    EXPECT_EQ(del.viewId, 12);
    // DeleteView takes just the view and its type; the flag of 1 is filled in by the facade.
    EXPECT_EQ(del.flag, 1);
    EXPECT_EQ(del.viewType, 3);
}

// Calls refused by the facade's own checks send no task at all.
TEST_F(NativeEditorRecordsTest, RefusedCallsSendNoTask) {
    // Comparisons such as nan <= 0 are false, so a plain range check would let NaN through; it
    // needs a test of its own, as does infinity, which is greater than 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const uint8_t pixels[16] = {};
    // `code` separates the two kinds of refusal: -2 for a bad argument and -4 for a call that does
    // not fit the current state.
    struct Case {
        const char* what;
        std::function<int64_t()> call;
        int64_t code;
    };
    const std::vector<Case> cases = {
        {"rate 0", [&] { return editor_.Rate(0.0f, 0, 10, false); }, -2},
        {"rate NaN", [&] { return editor_.Rate(nan, 0, 10, false); }, -2},
        {"repeat 0 times", [&] { return editor_.Repeat(0, 0, 10, false); }, -2},
        {"effect 8", [&] { return editor_.AudioEffect(1, 8, 1.0f); }, -2},
        {"effect param < 0", [&] { return editor_.AudioEffect(1, 2, -1.0f); }, -2},
        {"remove effect 8", [&] { return editor_.RemoveAudioEffect(1, 8); }, -2},
        {"volume < 0", [&] { return editor_.Volume(-1); }, -2},
        {"fps 0", [&] { return editor_.SetFps(0.0); }, -2},
        {"fps inf", [&] { return editor_.SetFps(double(inf)); }, -2},
        {"seek < 0", [&] { return editor_.Seek(-1); }, -2},
        {"video null path", [&] { return editor_.AddVideoElement(nullptr, 0, 1, {}); }, -2},
        {"video empty path", [&] { return editor_.AddVideoElement("", 0, 1, {}); }, -2},
        {"video start < 0", [&] { return editor_.AddVideoElement("/a.mp4", -1, 1, {}); }, -2},
        {"video end overflows",
         [&] {
             // Start and duration are each valid alone, but 1 + INT64_MAX does not fit in 64 bits.
             // The filter case below sits right at the edge: 5 + (INT64_MAX - 4) is one past the
             // maximum.
             return editor_.AddVideoElement("/a.mp4", 1, std::numeric_limits<int64_t>::max(), {});
         },
         -2},
        {"mix stream end overflows",
         [&] { return editor_.Mix("/m", 1, 0, 1, 2, std::numeric_limits<int64_t>::max()); }, -2},
        {"rate end overflows",
         [&] { return editor_.Rate(2.0f, std::numeric_limits<int64_t>::max(), 1, false); }, -2},
        {"filter end overflows",
         [&] { return editor_.ApplyFilter("/f", 5, std::numeric_limits<int64_t>::max() - 4, 1); },
         -2},
        {"image duration 0", [&] { return editor_.AddImageElement("/a.png", 0, {}); }, -2},
        {"output null", [&] { return editor_.SetOutputPath(nullptr); }, -2},
        {"transition null", [&] { return editor_.UpdateTransition(1, nullptr); }, -2},
        {"mix null path", [&] { return editor_.Mix(nullptr, 1, 0, 1, 0, 1); }, -2},
        {"gif NaN x", [&] { return editor_.AddGifView("/g", nan, 0, 1, 1, 0, false, 0, 1, false); },
         -2},
        {"gif huge",
         [&] { return editor_.AddGifView("/g", 0, 0, 1e30f, 1, 0, false, 0, 1, false); }, -2},
        {"pixels null",
         [&] {
             return editor_.AddImageViewWithData(nullptr, 2, 2, 8, 0, 1, false, 0, 0, 0, 0, 1, 1,
                                                 0);
         },
         -2},
        {"pixels stride short",
         [&] {
             // A row of two pixels takes 8 bytes at four bytes per pixel, so a stride of 4 is too
             // short.
             return editor_.AddImageViewWithData(pixels, 2, 2, 4, 0, 1, false, 0, 0, 0, 0, 1, 1, 0);
         },
         -2},
        {"pixels size overflow",
         [&] {
             // The stride of 2^22 is enough for 2^20 pixels of four bytes, so the stride check
             // passes and it is the total of 2^42 bytes, far beyond 32 bits, that gets the call
             // refused.
             return editor_.AddImageViewWithData(pixels, 1 << 20, 1 << 20, 1 << 22, 0, 1, false, 0,
                                                 0, 0, 0, 1, 1, 0);
         },
         -2},
        {"blur NaN", [&] { return editor_.ApplyBlurBackgroundDisplay(0, 1, 1, nan); }, -2},
        {"lut inf", [&] { return editor_.ApplyLutFilter(1, "/l", 0, 1, inf); }, -2},
        {"brightness NaN", [&] { return editor_.SetBrightness(1, nan); }, -2},
        {"empty frame list", [&] { return editor_.AddFrameAnimationList(1, {}); }, -2},
        {"pip null", [&] { return editor_.AddPicInPicView(nullptr); }, -2},
        {"draw to null buffer", [&] { return editor_.DrawToBuffer(0, nullptr, nullptr, nullptr); },
         -2},
        {"cache size 0", [&] { return editor_.SetMaxCacheSize(0); }, -2},
        {"display size 0", [&] { return editor_.SetDisplaySize(0, 10); }, -2},
        // Service state checks: the service is initialised (1), not prepared.
        {"play when not prepared", [&] { return editor_.Play(); }, -4},
        {"pause when not playing", [&] { return editor_.Pause(); }, -4},
        {"seek when not prepared", [&] { return editor_.Seek(10); }, -4},
        {"unprepare when not prepared", [&] { return editor_.UnPrepare(); }, -4},
        {"draw when not prepared", [&] { return editor_.Draw(0); }, -4},
        {"play time when not prepared", [&] { return editor_.GetPlayTime(); }, -4},
        {"clip start when not prepared", [&] { return editor_.GetClipStartTimeAtIndex(0); }, -4},
    };
    for (const auto& c : cases) {
        // Starts at 0, which no case expects, so a call that did not run would be noticed.
        int64_t code = 0;
        const auto sent = Sent([&] { code = c.call(); });
        EXPECT_EQ(code, c.code) << c.what;
        // The condition in the message keeps it from indexing sent[0] when the list is empty.
        EXPECT_TRUE(sent.empty()) << c.what << " sent " << (sent.empty() ? "" : sent[0].first);
    }
    // The deprecated setters answer 0 without a task.
    EXPECT_TRUE(Sent([&] { EXPECT_EQ(editor_.SetViewPosition(1, 0.5f, 0.5f), 0); }).empty());
}

// The service's own answers come back unchanged, the batch calls' included.
TEST_F(NativeEditorRecordsTest, TaskCodesComeBackUnchanged) {
    EXPECT_EQ(editor_.BeginBatchOperation(), 0);
    // The refused second Begin opens no nested batch: one End closes the batch, and the End after
    // that is refused.
    EXPECT_EQ(editor_.BeginBatchOperation(), -4);  // a batch is already open
    EXPECT_EQ(editor_.EndBatchOperation(), 0);
    EXPECT_EQ(editor_.EndBatchOperation(), -4);
    // No stream 999 was added, and the service's own code for that comes back instead of one of
    // the facade's.
    EXPECT_EQ(editor_.RemovePipView(999), kEditorUnknownStream);
}

}  // namespace
}  // namespace native_editor_test
