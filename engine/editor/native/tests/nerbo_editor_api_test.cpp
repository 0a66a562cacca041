// The flat editor functions over their handle: one table of every function, called on handles that
// were never handed out, released, not initialised, or in a service state that refuses the call;
// bad arguments; calls from several threads while the handle is released.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTypes.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/FrameAnimationParamParser.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NativeEditorOpsRecords.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/native/tests/support/NerboTestMedia.h"
#include "engine/model/Caption.h"
#include "engine/model/FontStyle.h"
#include "engine/model/Pip.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "testing/TestKit.h"

namespace nerbo_api_test {
namespace {

using namespace zerivo::nerbo;

// Expected where the editor or its service cannot take the call: dead handles, editors without
// Init, a wrong service state, a second Init, and caption addresses that are not listed.
constexpr int64_t kNotReady = -4;
// Expected when the editor is live but an argument is refused. It differs from kNotReady so that a
// test can tell which of the two checks answered.
constexpr int64_t kBad = -2;
// NaN compares false with every number, so a range check written as "x < 0" lets it through. The
// NaN rows make sure such values are caught as well.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity passes a plain "greater than zero" check, so it needs rows of its own beside NaN.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Gives Init the callback it insists on and ignores what it is told. Editors get the address of
// the fixture's instance, so a test has to release its handles before the fixture ends.
class NullCallback : public EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t) override {}
    void OnError(int32_t) override {}
};

// A fade-in of stream 1 over its first half second.
FrameAniamtionParamStruct FadeIn() {
    // Times are in microseconds: 500'000 is half a second. BadArgumentsAnswerBadArgument copies
    // this good record and spoils one value, so a refusal can be traced to that value.
    FrameAniamtionParamStruct r;
    r.mAnimationType = kFrameAnimationAlpha;
    r.mTargetId = 1;
    r.mIsStream = true;
    r.mStartTime = 0;
    r.mDuration = 500'000;
    r.mFromAlpha = 0.0f;
    r.mToAlpha = 1.0f;
    return r;
}

// Counts the usage events that reach the statistics layer.
class CountingStats : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    uint64_t SendStat(uint32_t, std::map<std::string, std::string>, umb_stat::StatPriority,
                      std::vector<uint32_t>, std::vector<umb_stat::CustomParam>,
                      std::string*) override {
        // The counter is raised before it is returned, so the first event answers 1 rather than 0.
        return uint64_t(++sent);
    }
    // Atomic, because the test thread reads it while events may be delivered on another one.
    std::atomic<int> sent{0};
};

// One call of a function with arguments that a live, prepared editor would take.
struct Row {
    const char* name;
    // The handle is a parameter and not part of the capture, so one row can be tried on a dead, a
    // fresh and a live handle alike.
    std::function<int64_t(int64_t)> call;
};

// Holds what the tests share: media files made once for the whole suite, a callback per test, and
// a table of calls that several tests run on handles in different states. Handles are not kept
// here; a test creates and releases its own.
class NerboEditorApiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_api");
        // Clip() and AllFunctions() name clip.mp4 and music.m4a in this directory, so those names
        // must match the files the helper writes.
        ASSERT_TRUE(native_editor_test::MakeClipAndMusic(*dir_));
    }
    // Drops the directory object when the suite ends instead of leaving it to static destruction
    // at program exit.
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string Clip() { return dir_->File("clip.mp4"); }

    // Returns a handle of a 320 x 180 editor without a view and with -1 in place of a report id.
    // The caller has to release it.
    int64_t NewInitialised() {
        const int64_t h = nerbo_editor_create();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning int64_t does not allow. On failure the handle is still returned and the test
        // goes on with it.
        EXPECT_EQ(nerbo_editor_init(h, 320, 180, nullptr, -1, &callback_), 0);
        return h;
    }

    // Every function but create and release, with arguments that are good in themselves.
    std::vector<Row> AllFunctions() {
        // Static, because the pixel row uses the array after this function has returned. It holds
        // 4 rows of 16 bytes, 64 bytes in all, which is what that row announces.
        static const uint8_t pixels[4 * 4 * 4] = {};
        // The lambdas capture this string by value, so their c_str() pointers stay valid when the
        // rows are called later.
        const std::string clip = Clip();
        const std::string music = dir_->File("music.m4a");
        // The add, update, remove rows share this one caption. The last two name it by address,
        // and the shared pointer in their captures keeps that address valid.
        auto caption = std::make_shared<Caption>();
        caption->setText("Hello");
        auto pip = std::make_shared<Pip>();
        pip->setFilePath(clip);
        pip->setDuration(1'000'000);
        // A complete, acceptable transition with null texts, so the rows that use it cannot be
        // refused because of the transition.
        const TransitionEffectStruct fade{4, 500'000, 0, 0, 0.0f, nullptr, nullptr};
        return {
            {"set_glView", [](int64_t h) { return nerbo_editor_set_glView(h, nullptr); }},
            {"set_display_size",
             [](int64_t h) { return nerbo_editor_set_display_size(h, 320, 180); }},
            {"set_display_mode", [](int64_t h) { return nerbo_editor_set_display_mode(h, 1); }},
            {"background_color",
             [](int64_t h) { return nerbo_editor_background_color(h, 0xff0000); }},
            {"set_max_cache_size",
             [](int64_t h) { return nerbo_editor_set_max_cache_size(h, 64 << 20); }},
            {"get_max_estimated_cache_size",
             [clip](int64_t h) {
                 return nerbo_editor_get_max_estimated_cache_size(h, clip.c_str());
             }},
            {"add_video_element",
             [clip, fade](int64_t h) {
                 return nerbo_editor_add_video_element(h, clip.c_str(), 0, 1'000'000, fade);
             }},
            {"add_video_element (fade)",
             [clip](int64_t h) {
                 // The overload without a struct. Its last number is the overlap;
                 // PackedRecordsReachTheService shows that the two before it, here 7 and 9, have
                 // no effect.
                 return nerbo_editor_add_video_element(h, clip.c_str(), 0, 1'000'000, 7, 9,
                                                       200'000);
             }},
            {"add_image_element",
             [clip, fade](int64_t h) {
                 // The path is that of a video clip. That is enough here, since the tests that run
                 // this row expect a refusal for the handle or the missing service, before the
                 // content matters.
                 return nerbo_editor_add_image_element(h, clip.c_str(), 1'000'000, fade);
             }},
            {"add_image_element (fade)",
             [clip](int64_t h) {
                 return nerbo_editor_add_image_element(h, clip.c_str(), 1'000'000, 0, 0, 0);
             }},
            {"update_transition",
             [](int64_t h) { return nerbo_editor_update_transition(h, 1, "{}"); }},
            {"update_stream_element",
             [](int64_t h) { return nerbo_editor_update_stream_element(h, 1, 0, 500'000); }},
            {"add_pip", [pip](int64_t h) { return nerbo_add_pip(h, pip); }},
            {"update_pip", [pip](int64_t h) { return nerbo_update_pip(h, pip); }},
            {"remove_pip", [](int64_t h) { return nerbo_remove_pip(h, 1); }},
            {"set_output_path",
             [](int64_t h) {
                 // dir_ is a static member, so the lambda can use it without capturing anything;
                 // it must not be called after the suite's teardown.
                 return nerbo_editor_set_output_path(h, dir_->File("out.mp4").c_str());
             }},
            {"set_mode", [](int64_t h) { return nerbo_editor_set_mode(h, 2); }},
            {"set_param",
             [](int64_t h) {
                 // In order: 30 frames per second, bitrate 2'000'000, group of pictures 30, codec
                 // 3, quality 1, one channel, 48000 Hz. The record test below shows where they end
                 // up.
                 return nerbo_editor_set_param(h, 30, 2'000'000, 30, 3, 1, 1, 48000);
             }},
            {"set_fps", [](int64_t h) { return nerbo_editor_set_fps(h, 30.0); }},
            {"prepare", [](int64_t h) { return nerbo_editor_prepare(h); }},
            {"unPrepare", [](int64_t h) { return nerbo_editor_unPrepare(h); }},
            {"start", [](int64_t h) { return nerbo_editor_start(h); }},
            {"pause", [](int64_t h) { return nerbo_editor_pause(h); }},
            {"stop", [](int64_t h) { return nerbo_editor_stop(h); }},
            {"seek", [](int64_t h) { return nerbo_editor_seek(h, 100'000); }},
            {"draw", [](int64_t h) { return nerbo_editor_draw(h, 100'000); }},
            {"draw_to_buffer",
             [](int64_t h) {
                 // Real out-arguments, so that a refusal can come from the handle or the state and
                 // not from a null pointer, which would answer -2 instead of -4.
                 std::shared_ptr<uint8_t[]> buffer;
                 uint32_t w = 0, ht = 0;
                 return nerbo_editor_draw_to_buffer(h, -1, &buffer, &w, &ht);
             }},
            {"async_screen_capture",
             [](int64_t h) {
                 // The callback is empty but not null, because a missing one is refused with -2
                 // and would hide the -4 the handle tests look for.
                 return nerbo_editor_async_screen_capture(
                     h, 0, 0, [](int64_t, const ScreenCaptureReader&) {});
             }},
            {"get_duration", [](int64_t h) { return nerbo_editor_get_duration(h); }},
            {"get_play_time", [](int64_t h) { return nerbo_editor_get_play_time(h); }},
            {"get_stream_duration", [](int64_t h) { return nerbo_editor_get_stream_duration(h); }},
            {"get_stream_play_time",
             [](int64_t h) { return nerbo_editor_get_stream_play_time(h); }},
            {"get_clip_startTime_at_index",
             [](int64_t h) { return nerbo_editor_get_clip_startTime_at_index(h, 0); }},
            {"get_mv_audio_streamID",
             [](int64_t h) { return nerbo_editor_get_mv_audio_streamID(h); }},
            {"get_state", [](int64_t h) { return nerbo_editor_get_state(h); }},
            {"get_time_effect", [](int64_t h) { return nerbo_editor_get_time_effect(h); }},
            {"rate", [](int64_t h) { return nerbo_editor_rate(h, 2.0f, 0, 500'000, false); }},
            {"repeat", [](int64_t h) { return nerbo_editor_repeat(h, 2, 0, 500'000, false); }},
            {"invert", [](int64_t h) { return nerbo_editor_invert(h); }},
            {"delete_time_effect", [](int64_t h) { return nerbo_editor_delete_time_effect(h, 1); }},
            {"reset_time_effect", [](int64_t h) { return nerbo_editor_reset_time_effect(h); }},
            {"reset_mix", [](int64_t h) { return nerbo_editor_reset_mix(h); }},
            {"reset_mv", [](int64_t h) { return nerbo_editor_reset_mv(h); }},
            {"reset_mv_audio", [](int64_t h) { return nerbo_editor_reset_mv_audio(h); }},
            {"audioEffect", [](int64_t h) { return nerbo_editor_audioEffect(h, 1, 1, 0.5f); }},
            {"removeAudioEffect",
             [](int64_t h) { return nerbo_editor_removeAudioEffect(h, 1, 1); }},
            {"set_audio_denoise",
             [](int64_t h) { return nerbo_editor_set_audio_denoise(h, 1, 0.5f); }},
            {"set_audio_fade",
             [](int64_t h) { return nerbo_editor_set_audio_fade(h, 1, 0, 300, true); }},
            {"remove_audio_fade",
             [](int64_t h) { return nerbo_editor_remove_audio_fade(h, 1, false); }},
            {"set_mix",
             [music](int64_t h) {
                 return nerbo_editor_set_mix(h, music.c_str(), 50, 0, 1'000'000, 0, 1'000'000);
             }},
            {"remove_mix", [](int64_t h) { return nerbo_editor_remove_mix(h, 100); }},
            {"set_mix_alpha", [](int64_t h) { return nerbo_editor_set_mix_alpha(h, 100, 50); }},
            {"add_dub",
             [music](int64_t h) {
                 return nerbo_editor_add_dub(h, music.c_str(), 50, 0, 1'000'000, 0, 1'000'000);
             }},
            {"remove_dub", [](int64_t h) { return nerbo_editor_remove_dub(h, 100); }},
            {"set_volume", [](int64_t h) { return nerbo_editor_set_volume(h, 80); }},
            {"begin_batch_operation",
             [](int64_t h) { return nerbo_editor_begin_batch_operation(h); }},
            {"end_batch_operation", [](int64_t h) { return nerbo_editor_end_batch_operation(h); }},
            {"set_vdieo_eq", [](int64_t h) { return nerbo_editor_set_vdieo_eq(h, 1, 0, 0.2f); }},
            {"set_vdieo_horizontal_flip",
             [](int64_t h) { return nerbo_editor_set_vdieo_horizontal_flip(h, 1, true); }},
            {"apply_filter",
             [clip](int64_t h) { return nerbo_apply_filter(h, clip.c_str(), 0, 500'000); }},
            {"apply_lut_filter",
             [clip](int64_t h) {
                 return nerbo_apply_lut_filter(h, clip.c_str(), 0.5f, 0, 500'000, 1);
             }},
            {"apply_mv", [clip](int64_t h) { return nerbo_apply_mv(h, clip.c_str(), 0, 500'000); }},
            {"apply_animation_filter",
             [clip](int64_t h) {
                 return nerbo_apply_animation_filter(h, clip.c_str(), 0, 500'000, "{}");
             }},
            {"update_animation_filter",
             [](int64_t h) { return nerbo_update_animation_filter(h, 1, 0, 500'000, "{}"); }},
            {"delete_animation_filter",
             [](int64_t h) { return nerbo_delete_animation_filter(h, 1); }},
            {"apply_blur_background_display",
             [](int64_t h) { return nerbo_apply_blur_background_display(h, 1, 8.0f, 0, 500'000); }},
            {"delete_blur_background_display",
             [](int64_t h) { return nerbo_delete_blur_background_display(h, 1, 1); }},
            {"apply_running_displaymode",
             [](int64_t h) { return nerbo_apply_running_displaymode(h, 1, 0, 500'000, 0); }},
            {"delete_running_displaymode",
             [](int64_t h) { return nerbo_delete_running_displaymode(h, 1); }},
            {"switch_eff", [](int64_t h) { return nerbo_editor_switch_eff(h, "x", 0, 0, 0); }},
            {"switch_animation_eff",
             [](int64_t h) { return nerbo_editor_switch_animation_eff(h, "x", 0, 0, 0); }},
            {"add_img_view",
             [clip](int64_t h) {
                 return nerbo_editor_add_img_view(h, clip.c_str(), 0.1f, 0.1f, 0.2f, 0.2f, 0.0f, 0,
                                                  500'000, 0);
             }},
            {"add_img_view (pixels)",
             [](int64_t h) {
                 // 4 pixels of 4 bytes make 16 bytes a row, the shortest row length that fits. The
                 // "pixels short rows" case below passes 8 for the same width and is refused.
                 return nerbo_editor_add_img_view(h, 4, 4, 16, pixels, 0.1f, 0.1f, 0.2f, 0.2f, 0.0f,
                                                  0, 500'000, false, 0);
             }},
            {"add_text",
             [](int64_t h) {
                 return nerbo_editor_add_text(h, "hi", "DejaVu Sans", false, 0xffffff, 0, 0, 0.1f,
                                              0.1f, 0.5f, 0.2f, 0.0f, 0, 500'000, 0);
             }},
            {"add_gif_view",
             [clip](int64_t h) {
                 return nerbo_editor_add_gif_view(h, clip.c_str(), 0.1f, 0.1f, 0.2f, 0.2f, 0.0f,
                                                  false, 0, 500'000, false);
             }},
            {"add_gif_text_view",
             [clip](int64_t h) {
                 // Two boxes and two time spans travel in one call: the gif's come first, then the
                 // text, its font and colours, and the text's own box and span.
                 return nerbo_add_gif_text_view(h, clip.c_str(), 0.1f, 0.1f, 0.2f, 0.2f, 0.0f,
                                                false, 0, 500'000, false, "hi", "DejaVu Sans",
                                                false, 0xffffff, 0, 0, 0.1f, 0.1f, 0.5f, 0.2f, 0.0f,
                                                0, 500'000, 0);
             }},
            {"delete_view", [](int64_t h) { return nerbo_editor_delete_view(h, 1, 0); }},
            {"set_view_pos", [](int64_t h) { return nerbo_editor_set_view_pos(h, 1, 0.5f, 0.5f); }},
            {"set_view_size",
             [](int64_t h) { return nerbo_editor_set_view_size(h, 1, 0.5f, 0.5f); }},
            {"set_tail",
             [clip](int64_t h) {
                 // The size comes before the centre in this call, while the record the service
                 // gets has x and y for the centre; PackedRecordsReachTheService pins that order
                 // down.
                 return nerbo_editor_set_tail(h, clip.c_str(), 0.3f, 0.3f, 0.5f, 0.5f, 500'000);
             }},
            {"add_rollCaption_itemView",
             [](int64_t h) {
                 return nerbo_add_rollCaption_itemView(h, 3, 0.5f, 0.5f, 0.2f, 0.1f, 0.0f, 0, 0, 0,
                                                       500'000);
             }},
            {"apply_rollCaptionEffects",
             [](int64_t h) { return nerbo_apply_rollCaptionEffects(h); }},
            {"clear_rollCaptionEffects",
             [](int64_t h) { return nerbo_clear_rollCaptionEffects(h); }},
            {"addFrameAniamtionParam",
             [](int64_t h) { return nerbo_editor_addFrameAniamtionParam(h, FadeIn()); }},
            {"remove_action",
             [](int64_t h) { return nerbo_editor_remove_action(h, 1, 1, 0, true); }},
            {"add_caption", [caption](int64_t h) { return nerbo_add_caption(h, caption); }},
            {"update_caption",
             [caption](int64_t h) {
                 // Captions are named by the address of the object. The captured shared pointer
                 // keeps the object alive, so the number cannot come to mean another caption
                 // between calls.
                 return nerbo_update_caption(h, reinterpret_cast<intptr_t>(caption.get()));
             }},
            {"remove_caption",
             [caption](int64_t h) {
                 return nerbo_remove_caption(h, reinterpret_cast<intptr_t>(caption.get()));
             }},
            {"find_captions",
             [](int64_t h) {
                 // A list is supplied because a null one is refused as a bad argument.
                 std::vector<std::shared_ptr<Caption>> list;
                 return nerbo_find_captions(h, 0, &list);
             }},
        };
    }

    // Shared by the tests of the suite, so the clip and the music are produced once. Tests write
    // their output files here too, under different names.
    static std::unique_ptr<testkit::TempDir> dir_;
    NullCallback callback_;
};
// A static member that is not inline needs this definition outside the class. It is null until
// SetUpTestSuite runs.
std::unique_ptr<testkit::TempDir> NerboEditorApiTest::dir_;

// Handles that name no live editor: never handed out, or released (once or twice).
TEST_F(NerboEditorApiTest, DeadHandlesAnswerNotReady) {
    // One dead handle had a running service before its release; releasedFresh below was released
    // without ever being initialised. Both must end up equally dead.
    const int64_t released = NewInitialised();
    nerbo_editor_release(released);
    nerbo_editor_release(released);  // harmless
    const int64_t releasedFresh = nerbo_editor_create();
    nerbo_editor_release(releasedFresh);
    // The value 1 << 40 has all of its low 32 bits clear, so a lookup that cut the handle to 32
    // bits would mistake it for 0. Together with 0 and -1 it covers values that create did not
    // hand out here.
    for (int64_t handle : {int64_t(0), int64_t(-1), int64_t(1) << 40, released, releasedFresh}) {
        SCOPED_TRACE("handle " + std::to_string(handle));
        // The table is built anew for each handle, so no caption or pip object carries over from
        // one to the next.
        for (const Row& row : AllFunctions()) {
            EXPECT_EQ(row.call(handle), kNotReady) << row.name;
        }
        // Init is not in the table, because on a created handle it would succeed and change what
        // the following rows meet. On a dead handle it must fail like the rest, even though its
        // arguments are good.
        EXPECT_EQ(nerbo_editor_init(handle, 320, 180, nullptr, -1, &callback_), kNotReady);
        // One more release of a dead handle. For `released` it is the third in total, and it must
        // still do nothing.
        nerbo_editor_release(handle);
    }
}

// A created editor that was not initialised refuses everything that needs its service; the few
// operations that never touch the service answer as usual.
TEST_F(NerboEditorApiTest, UninitialisedEditorAnswersNotReady) {
    // These names are compared with the row names letter by letter. A renamed row falls into the
    // other branch and fails there, so both places have to change together.
    const std::set<std::string> withoutService = {"get_max_estimated_cache_size",
                                                  "switch_eff",
                                                  "switch_animation_eff",
                                                  "set_view_pos",
                                                  "set_view_size",
                                                  "add_rollCaption_itemView"};
    const int64_t h = nerbo_editor_create();
    for (const Row& row : AllFunctions()) {
        // The rows run one after another on the same handle, so this also checks that none of them
        // brings the service up as a side effect.
        const int64_t rc = row.call(h);
        if (withoutService.count(row.name)) {
            // At least 0 instead of exactly 0, because a function such as the cache estimate
            // answers a value and not just a success code.
            EXPECT_GE(rc, 0) << row.name;
        } else {
            EXPECT_EQ(rc, kNotReady) << row.name;
        }
    }
    nerbo_editor_release(h);
}

// Init answers its own code, and the display is set only after it succeeded.
TEST_F(NerboEditorApiTest, InitAnswersItsOwnCode) {
    const struct {
        const char* name;
        int32_t width, height;
        // A flag, since the table is a plain list of constants; the call below turns it into the
        // address of callback_ or a null pointer.
        bool callback;
        int32_t expected;
    } cases[] = {
        {"null callback", 320, 180, false, -2},
        {"zero width", 0, 180, true, -2},
        {"negative height", 320, -5, true, -2},
        {"huge width", 1 << 20, 180, true, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle per case, so a failed Init cannot influence the next case.
        const int64_t h = nerbo_editor_create();
        EXPECT_EQ(
            nerbo_editor_init(h, c.width, c.height, nullptr, -1, c.callback ? &callback_ : nullptr),
            c.expected);
        // Still not initialised: the service is not there.
        EXPECT_EQ(nerbo_editor_get_state(h), kNotReady);
        // The same handle is tried again with good values: a refused Init must leave the editor as
        // fresh as before and not half set up.
        EXPECT_EQ(nerbo_editor_init(h, 320, 180, nullptr, -1, &callback_), 0);
        // State 1 is what the service reports after Init; it becomes 2 after prepare, as
        // WrongServiceStateAnswersNotReady shows.
        EXPECT_EQ(nerbo_editor_get_state(h), 1);
        nerbo_editor_release(h);
    }
    // A second init is refused with Init's code and keeps the first.
    const int64_t h = NewInitialised();
    // The size is valid, so the answer is -4 and not -2: the call is refused for the state of the
    // editor, not for its arguments.
    EXPECT_EQ(nerbo_editor_init(h, 640, 360, nullptr, -1, &callback_), kNotReady);
    EXPECT_EQ(nerbo_editor_get_state(h), 1);
    nerbo_editor_release(h);
}

// The service's states refuse what they cannot do, with -4.
TEST_F(NerboEditorApiTest, WrongServiceStateAnswersNotReady) {
    const int64_t h = NewInitialised();
    // Names of rows in the shared table. Their arguments are good, so a -4 can be put down to the
    // service being initialised but not prepared.
    const char* refusedInitialised[] = {"unPrepare",
                                        "start",
                                        "pause",
                                        "seek",
                                        "draw",
                                        "get_play_time",
                                        "get_stream_play_time",
                                        "get_clip_startTime_at_index"};
    const auto rows = AllFunctions();
    // Looks up a row by name and runs it on this test's handle. The rows are built once, outside
    // the lambda, so a lookup does not build them again.
    auto call = [&](const std::string& name) {
        for (const Row& row : rows) {
            if (name == row.name) return row.call(h);
        }
        // A misspelt name must not pass unnoticed. It is reported here, and the 0 returned next
        // differs from kNotReady, so the caller's check fails as well.
        ADD_FAILURE() << "no row " << name;
        return int64_t(0);
    };
    for (const char* name : refusedInitialised) EXPECT_EQ(call(name), kNotReady) << name;

    // Clip, output path and mode are set before prepare; the mode in particular cannot be changed
    // afterwards, as the check further down shows. The first element added answers 1.
    ASSERT_EQ(nerbo_editor_add_video_element(h, Clip().c_str(), 0, 1'000'000, 0, 0, 0), 1);
    ASSERT_EQ(nerbo_editor_set_output_path(h, dir_->File("state.mp4").c_str()), 0);
    ASSERT_EQ(nerbo_editor_set_mode(h, 2), 0);
    ASSERT_EQ(nerbo_editor_prepare(h), 0);
    ASSERT_EQ(nerbo_editor_get_state(h), 2);
    // Prepared: no second prepare, no mode switch; pause is a no-op.
    EXPECT_EQ(nerbo_editor_prepare(h), kNotReady);
    EXPECT_EQ(nerbo_editor_set_mode(h, 1), kNotReady);
    EXPECT_EQ(nerbo_editor_pause(h), 0);
    EXPECT_GE(nerbo_editor_get_play_time(h), 0);
    // The state now allows drawing, so the negative time is what gets refused, with -2. Before
    // prepare, the "draw" row with a good time answered -4.
    EXPECT_EQ(nerbo_editor_draw(h, -1), kBad);
    // The prepared service is stopped before its editor is released.
    nerbo_editor_stop(h);
    nerbo_editor_release(h);
}

// Bad arguments answer -2 on a live editor, whatever the service could do with them.
TEST_F(NerboEditorApiTest, BadArgumentsAnswerBadArgument) {
    // With a usage-event report: refused calls send no event.
    std::shared_ptr<CountingStats> stats;
    // The lambda writes to the local `stats` through a reference, so the factory has to be cleared
    // before this test returns; the last line does that.
    umb_stat::SetStatManagerImplFactory([&]() -> std::shared_ptr<umb_stat::StatManager> {
        stats = std::make_shared<CountingStats>();
        return stats;
    });
    auto* report = avbase::mirdle::TesqoEventReport::CreateEventReport({});
    report->SetCacheDir(dir_->File("stat"));
    // The counter is dereferenced below, so the report must have asked the factory for its manager
    // by now.
    ASSERT_TRUE(stats);
    const int64_t h = nerbo_editor_create();
    // Passes the report's id where the other tests pass -1, so the editor's events reach the
    // counter.
    ASSERT_EQ(nerbo_editor_init(h, 320, 180, nullptr, report->GetId(), &callback_), 0);
    // Init's event may still be queued. If it were delivered later, it would be counted against
    // the refused calls.
    report->FlushQueuedEvents();
    const int sentByInit = stats->sent.load();
    // At least one event must have arrived. Otherwise the comparison at the end would also hold if
    // events did not reach the counter at all.
    EXPECT_GE(sentByInit, 1);
    const std::string clip = Clip();
    // Points into `clip`, which lives until the end of the test, so the rows can capture the bare
    // pointer.
    const char* c = clip.c_str();
    // Room for 2 x 2 pixels of 4 bytes. Rows that announce more, such as 4 x 4, have to be refused
    // before the pixels are read.
    static const uint8_t pixels[16] = {};
    // Everything but the line width is acceptable, so the check has to look at that member too.
    const TransitionEffectStruct nanLine{4, 0, 0, 0, kNaN, nullptr, nullptr};
    const TransitionEffectStruct negativeOverlap{4, -1, 0, 0, 0.0f, nullptr, nullptr};
    // These receive nothing in the table; they are used after it to show what a refused read
    // leaves in them.
    std::shared_ptr<uint8_t[]> buffer;
    uint32_t w = 0, ht = 0;
    // The name of a row says which argument is spoiled. The calls share one live editor that has
    // been initialised and holds no clip.
    const Row rows[] = {
        {"video null path",
         [](int64_t h) { return nerbo_editor_add_video_element(h, nullptr, 0, 1, 0, 0, 0); }},
        {"video empty path",
         [](int64_t h) { return nerbo_editor_add_video_element(h, "", 0, 1, 0, 0, 0); }},
        {"video negative start",
         [c](int64_t h) { return nerbo_editor_add_video_element(h, c, -1, 1, 0, 0, 0); }},
        {"video negative duration",
         [c](int64_t h) { return nerbo_editor_add_video_element(h, c, 0, -1, 0, 0, 0); }},
        {"video NaN line width",
         [c, nanLine](int64_t h) { return nerbo_editor_add_video_element(h, c, 0, 1, nanLine); }},
        {"video negative overlap",
         [c, negativeOverlap](int64_t h) {
             return nerbo_editor_add_video_element(h, c, 0, 1, negativeOverlap);
         }},
        {"image null path",
         [](int64_t h) { return nerbo_editor_add_image_element(h, nullptr, 1, 0, 0, 0); }},
        {"image zero duration",
         [c](int64_t h) { return nerbo_editor_add_image_element(h, c, 0, 0, 0, 0); }},
        {"transition null text",
         [](int64_t h) { return nerbo_editor_update_transition(h, 1, nullptr); }},
        {"stream negative start",
         [](int64_t h) { return nerbo_editor_update_stream_element(h, 1, -5, 1); }},
        {"null pip", [](int64_t h) { return nerbo_add_pip(h, nullptr); }},
        {"output null path", [](int64_t h) { return nerbo_editor_set_output_path(h, nullptr); }},
        {"output empty path", [](int64_t h) { return nerbo_editor_set_output_path(h, ""); }},
        {"param negative fps",
         [](int64_t h) { return nerbo_editor_set_param(h, -30, 1, 1, 3, 1, 1, 48000); }},
        {"fps NaN", [](int64_t h) { return nerbo_editor_set_fps(h, std::nan("")); }},
        {"fps infinite", [](int64_t h) { return nerbo_editor_set_fps(h, HUGE_VAL); }},
        {"fps zero", [](int64_t h) { return nerbo_editor_set_fps(h, 0.0); }},
        {"fps huge", [](int64_t h) { return nerbo_editor_set_fps(h, 3e31); }},
        {"param fps huge",
         [](int64_t h) { return nerbo_editor_set_param(h, 1 << 30, 1, 1, 3, 1, 1, 48000); }},
        {"seek negative", [](int64_t h) { return nerbo_editor_seek(h, -1); }},
        {"draw_to_buffer null out",
         [](int64_t h) { return nerbo_editor_draw_to_buffer(h, 0, nullptr, nullptr, nullptr); }},
        {"capture without callback",
         [](int64_t h) { return nerbo_editor_async_screen_capture(h, 0, 0, nullptr); }},
        {"display size huge",
         [](int64_t h) { return nerbo_editor_set_display_size(h, 1 << 20, 1 << 20); }},
        {"display size zero", [](int64_t h) { return nerbo_editor_set_display_size(h, 0, 180); }},
        {"rate NaN", [](int64_t h) { return nerbo_editor_rate(h, kNaN, 0, 1, false); }},
        {"rate infinite", [](int64_t h) { return nerbo_editor_rate(h, kInf, 0, 1, false); }},
        {"rate zero", [](int64_t h) { return nerbo_editor_rate(h, 0.0f, 0, 1, false); }},
        {"rate negative start", [](int64_t h) { return nerbo_editor_rate(h, 2.0f, -1, 1, false); }},
        {"repeat zero times", [](int64_t h) { return nerbo_editor_repeat(h, 0, 0, 1, false); }},
        {"repeat negative duration",
         [](int64_t h) { return nerbo_editor_repeat(h, 2, 0, -1, false); }},
        {"audio effect NaN", [](int64_t h) { return nerbo_editor_audioEffect(h, 1, 1, kNaN); }},
        {"audio effect type 8", [](int64_t h) { return nerbo_editor_audioEffect(h, 1, 8, 0.5f); }},
        {"audio effect negative",
         [](int64_t h) { return nerbo_editor_audioEffect(h, 1, 2, -1.0f); }},
        {"remove audio effect type 8",
         [](int64_t h) { return nerbo_editor_removeAudioEffect(h, 1, 8); }},
        {"denoise infinite", [](int64_t h) { return nerbo_editor_set_audio_denoise(h, 1, kInf); }},
        {"fade negative duration",
         [](int64_t h) { return nerbo_editor_set_audio_fade(h, 1, 0, -1, true); }},
        {"mix null path",
         [](int64_t h) { return nerbo_editor_set_mix(h, nullptr, 50, 0, 1, 0, 1); }},
        {"mix negative start",
         [c](int64_t h) { return nerbo_editor_set_mix(h, c, 50, -1, 1, 0, 1); }},
        {"dub null path",
         [](int64_t h) { return nerbo_editor_add_dub(h, nullptr, 50, 0, 1, 0, 1); }},
        {"dub negative duration",
         [c](int64_t h) { return nerbo_editor_add_dub(h, c, 50, 0, -1, 0, 1); }},
        {"volume negative", [](int64_t h) { return nerbo_editor_set_volume(h, -1); }},
        {"eq index 5", [](int64_t h) { return nerbo_editor_set_vdieo_eq(h, 1, 5, 0.5f); }},
        {"eq index -1", [](int64_t h) { return nerbo_editor_set_vdieo_eq(h, 1, -1, 0.5f); }},
        {"eq NaN", [](int64_t h) { return nerbo_editor_set_vdieo_eq(h, 1, 0, kNaN); }},
        {"filter negative start", [c](int64_t h) { return nerbo_apply_filter(h, c, -1, 1); }},
        {"lut NaN intensity",
         [c](int64_t h) { return nerbo_apply_lut_filter(h, c, kNaN, 0, 1, 1); }},
        {"mv negative duration", [c](int64_t h) { return nerbo_apply_mv(h, c, 0, -1); }},
        {"animation filter null path",
         [](int64_t h) { return nerbo_apply_animation_filter(h, nullptr, 0, 1, nullptr); }},
        {"blur NaN radius",
         [](int64_t h) { return nerbo_apply_blur_background_display(h, 1, kNaN, 0, 1); }},
        {"running mode negative start",
         [](int64_t h) { return nerbo_apply_running_displaymode(h, 1, -1, 1, 0); }},
        {"img view null path",
         [](int64_t h) { return nerbo_editor_add_img_view(h, nullptr, 0, 0, 1, 1, 0, 0, 1, 0); }},
        {"img view NaN x",
         [c](int64_t h) { return nerbo_editor_add_img_view(h, c, kNaN, 0, 1, 1, 0, 0, 1, 0); }},
        {"pixels null",
         [](int64_t h) {
             // The size fits the row length, 2 pixels of 4 bytes in 8, so the null pointer is the
             // one thing wrong.
             return nerbo_editor_add_img_view(h, 2, 2, 8, nullptr, 0, 0, 1, 1, 0, 0, 1, false, 0);
         }},
        {"pixels huge",
         [](int64_t h) {
             // The row length is consistent, as 1 << 20 pixels of 4 bytes are 1 << 22 bytes, so
             // the refusal must come from the size itself. The whole image would take 1 << 42
             // bytes.
             return nerbo_editor_add_img_view(h, 1 << 20, 1 << 20, 1 << 22, pixels, 0, 0, 1, 1, 0,
                                              0, 1, false, 0);
         }},
        {"pixels short rows",
         [](int64_t h) {
             // A row of 4 pixels needs 16 bytes, but 8 are announced.
             return nerbo_editor_add_img_view(h, 4, 4, 8, pixels, 0, 0, 1, 1, 0, 0, 1, false, 0);
         }},
        {"pixels negative width",
         [](int64_t h) {
             // Height and row length are good; the negative width must be caught before it enters
             // a size calculation, where it could turn into a huge unsigned number.
             return nerbo_editor_add_img_view(h, -2, 2, 8, pixels, 0, 0, 1, 1, 0, 0, 1, false, 0);
         }},
        {"text null",
         [](int64_t h) {
             return nerbo_editor_add_text(h, nullptr, nullptr, false, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1,
                                          0);
         }},
        {"text infinite box",
         [](int64_t h) {
             // The left, top and height values are finite, so the check has to cover the width of
             // the box as well.
             return nerbo_editor_add_text(h, "a", nullptr, false, 0, 0, 0, 0, 0, kInf, 1, 0, 0, 1,
                                          0);
         }},
        {"gif empty path",
         [](int64_t h) {
             return nerbo_editor_add_gif_view(h, "", 0, 0, 1, 1, 0, false, 0, 1, false);
         }},
        {"gif NaN rotation",
         [c](int64_t h) {
             // The box is good and the rotation is not a number, so checking the box alone would
             // not be enough.
             return nerbo_editor_add_gif_view(h, c, 0, 0, 1, 1, kNaN, false, 0, 1, false);
         }},
        {"gif text null text",
         [c](int64_t h) {
             return nerbo_add_gif_text_view(h, c, 0, 0, 1, 1, 0, false, 0, 1, false, nullptr,
                                            nullptr, false, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0);
         }},
        {"gif text NaN text box",
         [c](int64_t h) {
             // The gif's own box is good and the NaN sits in the box of the text, so both boxes
             // have to be checked.
             return nerbo_add_gif_text_view(h, c, 0, 0, 1, 1, 0, false, 0, 1, false, "a", nullptr,
                                            false, 0, 0, 0, kNaN, 0, 1, 1, 0, 0, 1, 0);
         }},
        {"tail null path",
         [](int64_t h) { return nerbo_editor_set_tail(h, nullptr, 1, 1, 0.5f, 0.5f, 1); }},
        {"tail NaN centre",
         [c](int64_t h) { return nerbo_editor_set_tail(h, c, 1, 1, kNaN, 0.5f, 1); }},
        {"roll item NaN",
         [](int64_t h) {
             return nerbo_add_rollCaption_itemView(h, 1, kNaN, 0, 1, 1, 0, 0, 0, 0, 1);
         }},
        {"roll item negative start",
         [](int64_t h) {
             // The start is the last number but one, behind the box, the rotation and the colours.
             return nerbo_add_rollCaption_itemView(h, 1, 0, 0, 1, 1, 0, 0, 0, -1, 1);
         }},
        {"find captions null list", [](int64_t h) { return nerbo_find_captions(h, 0, nullptr); }},
        {"estimate null path",
         [](int64_t h) { return nerbo_editor_get_max_estimated_cache_size(h, nullptr); }},
        {"clip index negative",
         [](int64_t h) { return nerbo_editor_get_clip_startTime_at_index(h, -1); }},
    };
    // The rows run on one handle without a reset in between; the duration check near the end shows
    // that none of them left anything behind.
    for (const Row& row : rows) EXPECT_EQ(row.call(h), kBad) << row.name;
    // Flushed once more, so that an event queued by a refused call is counted before the
    // comparison.
    report->FlushQueuedEvents();
    EXPECT_EQ(stats->sent.load(), sentByInit);
    // The captions' own refusals: no caption or no text is -1, an address the editor never
    // listed is -4 (and is not read).
    auto empty = std::make_shared<Caption>();
    // Caption calls answer -1 for a missing caption or text where the functions above answer -2,
    // so they cannot go into the table.
    EXPECT_EQ(nerbo_add_caption(h, nullptr), -1);
    EXPECT_EQ(nerbo_add_caption(h, empty), -1);
    EXPECT_EQ(nerbo_update_caption(h, 0), -1);
    EXPECT_EQ(nerbo_remove_caption(h, 0), -1);
    // 0x10 is no address of an object, so following it would most likely crash the test. It has to
    // be looked up among the listed captions as a mere number.
    EXPECT_EQ(nerbo_update_caption(h, 0x10), kNotReady);
    // This object exists, but adding it was refused above, so its address was not listed. Being
    // alive does not make a caption known to the editor.
    EXPECT_EQ(nerbo_remove_caption(h, reinterpret_cast<intptr_t>(empty.get())), kNotReady);
    // A frame animation that converts to nothing is -1; one with a NaN value, even in a member
    // of a set, -2.
    EXPECT_EQ(nerbo_editor_addFrameAniamtionParam(h, FrameAniamtionParamStruct{}), -1);
    // The record differs from a good fade in its end value alone. It is reused below as a member
    // of the set.
    FrameAniamtionParamStruct nanAlpha = FadeIn();
    nanAlpha.mToAlpha = kNaN;
    EXPECT_EQ(nerbo_editor_addFrameAniamtionParam(h, nanAlpha), kBad);
    // The outer record keeps its good numbers and the NaN is in the one member, so the check has
    // to go down into the list. mSubCount matches the length of the list, so the count cannot be
    // the reason for the refusal.
    FrameAniamtionParamStruct set = FadeIn();
    set.mAnimationType = kFrameAnimationSet;
    set.mSubList = {std::make_shared<FrameAniamtionParamStruct>(nanAlpha)};
    set.mSubCount = 1;
    EXPECT_EQ(nerbo_editor_addFrameAniamtionParam(h, set), kBad);
    // Out-arguments of a refused read stay as they were.
    EXPECT_NE(nerbo_editor_draw_to_buffer(h, 0, &buffer, &w, &ht), 0);
    // Still null, as it was declared: the caller can test the buffer after a failed call without
    // having reset it.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(w, 0u);
    // Nothing was added by any of the refused calls.
    EXPECT_EQ(nerbo_editor_get_duration(h), 0);
    // The editor is released before the report it was given, and the factory is cleared last
    // because it refers to the local `stats`.
    nerbo_editor_release(h);
    avbase::mirdle::TesqoEventReport::Release(report);
    umb_stat::SetStatManagerImplFactory(nullptr);
}

// Ids the edit does not hold are refused by the service with a code, never taken as a success.
TEST_F(NerboEditorApiTest, UnknownIdsAreRefused) {
    const int64_t h = NewInitialised();
    // With a clip in place the edit is not empty, so the refusals below are about the id 77 and
    // not about a lack of content.
    ASSERT_EQ(nerbo_editor_add_video_element(h, Clip().c_str(), 0, 1'000'000, 0, 0, 0), 1);
    const Row rows[] = {
        {"update_stream_element",
         [](int64_t h) { return nerbo_editor_update_stream_element(h, 77, 0, 1000); }},
        {"remove_pip", [](int64_t h) { return nerbo_remove_pip(h, 77); }},
    };
    for (const Row& row : rows) {
        const int64_t rc = row.call(h);
        EXPECT_LT(rc, 0) << row.name;
        // A code other than -4 lets a caller tell an unknown id from an editor that is gone or not
        // initialised.
        EXPECT_NE(rc, kNotReady) << row.name;
    }
    // The refused calls must leave the one clip of a second as it was.
    EXPECT_EQ(nerbo_editor_get_duration(h), 1'000'000);
    nerbo_editor_release(h);
}

// What the flat functions pack, as the service's tasks receive it.
TEST_F(NerboEditorApiTest, PackedRecordsReachTheService) {
    const int64_t h = NewInitialised();
    // Guards `tasks`, which the hook fills, possibly on a thread of the service, and the test
    // reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::any>> tasks;
    EditorServiceHooks hooks;
    // The hook captures the mutex and the list by reference. Both are declared in this test, so
    // the editor is released at its end, before they go out of scope.
    hooks.onTask = [&](const std::string& name, const std::any& record) {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.emplace_back(name, record);
    };
    // The hooks are set on the service itself, which exists only after Init; that is why the
    // handle comes from NewInitialised().
    NerboEditorForTesting(h)->Service()->SetHooks(std::move(hooks));
    // The record of the one task `call` sent, which must be `name`.
    auto only = [&]<typename T>(const std::string& name, const std::function<void()>& call,
                                T* out) {
        {
            // Old tasks are dropped first, so a count of 1 afterwards speaks for this call alone.
            // The inner braces give the lock back before the call is made.
            std::lock_guard<std::mutex> lock(mutex);
            tasks.clear();
        }
        // Made without holding the mutex: the hook locks it too, and waiting for it while holding
        // it here would block for good.
        call();
        std::lock_guard<std::mutex> lock(mutex);
        // A fatal failure leaves this lambda but not the test, so `out` keeps its earlier value
        // and the checks after it may fail as well.
        ASSERT_EQ(tasks.size(), 1u) << name;
        EXPECT_EQ(tasks[0].first, name);
        // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
        // record type becomes a readable test failure.
        const T* record = std::any_cast<T>(&tasks[0].second);
        ASSERT_NE(record, nullptr) << name;
        *out = *record;
    };
    const std::string clip = Clip();

    // The transition: orientation and direction keep their low 32 bits, a null text is empty.
    AddVideoArgs video;
    // The orientation is 4'294'967'303, that is 2^32 + 7, so its low 32 bits are 7. The direction
    // -1 stays -1 when cut to 32 bits.
    const TransitionEffectStruct custom{5,     300'000, (int64_t(1) << 32) | 7, -1, 2.5f,
                                        "pkg", nullptr};
    only(
        "AddVideo", [&] { nerbo_editor_add_video_element(h, clip.c_str(), 100, 900'000, custom); },
        &video);
    EXPECT_EQ(video.path, clip);
    EXPECT_EQ(video.start, 100);
    EXPECT_EQ(video.duration, 900'000);
    EXPECT_EQ(video.transition.type, 5);
    EXPECT_EQ(video.transition.overlapDuration, 300'000);
    EXPECT_EQ(video.transition.orientation, 7);
    EXPECT_EQ(video.transition.direction, -1);
    EXPECT_EQ(video.transition.lineWidth, 2.5f);
    EXPECT_EQ(video.transition.resourceFolder, "pkg");
    // The struct holds a null pointer here. The record must hold an empty string instead, as a
    // std::string cannot be built from null.
    EXPECT_EQ(video.transition.parameterText, "");
    // The short form: a fade of the overlap; the two values before it change nothing.
    for (int64_t unused : {int64_t(0), int64_t(123456789)}) {
        only(
            "AddVideo",
            [&] {
                // The ignored values are passed once as 0 and once as 123456789 and its negative,
                // and the same record is expected both times.
                nerbo_editor_add_video_element(h, clip.c_str(), 0, 900'000, unused, -unused,
                                               200'000);
            },
            &video);
        EXPECT_EQ(video.transition.type, 4);
        EXPECT_EQ(video.transition.overlapDuration, 200'000);
        EXPECT_EQ(video.transition.orientation, 0);
        EXPECT_EQ(video.transition.direction, 0);
        EXPECT_EQ(video.transition.lineWidth, 0.0f);
        EXPECT_EQ(video.transition.resourceFolder, "");
    }
    AddImageArgs image;
    only(
        "AddImage", [&] { nerbo_editor_add_image_element(h, clip.c_str(), 800'000, 1, 2, 50); },
        &image);
    // In the call 1, 2, 50 the first two numbers are ignored and 50 becomes the overlap, just as
    // for the video short form.
    EXPECT_EQ(image.duration, 800'000);
    EXPECT_EQ(image.transition.type, 4);
    EXPECT_EQ(image.transition.overlapDuration, 50);

    // Encoder values: CRF 23 and an output size of 0 x 0, group of pictures before bitrate.
    EncodeParams encode;
    // The numbers differ from one another, so two swapped arguments show up. Bitrate 3'000'000
    // comes before the group of pictures 50 in the call, and codec 3 before quality 2.
    only(
        "SetVideoEncodeParam",
        [&] { nerbo_editor_set_param(h, 25, 3'000'000, 50, 3, 2, 1, 44100); }, &encode);
    EXPECT_EQ(encode.fps, 25.0);
    EXPECT_EQ(encode.gop, 50);
    EXPECT_EQ(encode.bitrate, 3'000'000);
    EXPECT_EQ(encode.crf, 23);
    EXPECT_EQ(encode.width, 0);
    EXPECT_EQ(encode.height, 0);
    EXPECT_EQ(encode.sampleRate, 44100);
    EXPECT_EQ(encode.channels, 1);
    EXPECT_EQ(encode.quality, 2);
    EXPECT_EQ(encode.codec, 3);
    // Bitrates below 1000, negative ones included, reach the service as given: the export then
    // takes the quality's default.
    for (int32_t bitrate : {-1, -999, -1000, -5'000'000, std::numeric_limits<int32_t>::min()}) {
        // The smallest int32_t is in the list because it has no positive counterpart: code that
        // negated it would overflow.
        SCOPED_TRACE(bitrate);
        // Starts at -1, so the check for 0 below proves that the call ran and answered success.
        int32_t rc = -1;
        EncodeParams given;
        only(
            "SetVideoEncodeParam",
            [&] { rc = nerbo_editor_set_param(h, 25, bitrate, 50, 3, 2, 1, 44100); }, &given);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(given.bitrate, bitrate);
        EXPECT_EQ(given.gop, 50);
    }

    // Removing a fade is a fade of 0: shape 0 for a fade-in, 1 for a fade-out.
    for (bool fadeIn : {true, false}) {
        FadeArgs fade;
        // Stream 6 with fadeIn true must give duration 0 and shape 0; with false, duration 0 and
        // shape 1. The direction is passed on as well, so the service knows which of the two fades
        // to clear.
        only(
            "Fade", [&] { nerbo_editor_remove_audio_fade(h, 6, fadeIn); }, &fade);
        EXPECT_EQ(fade.streamId, 6u);
        EXPECT_EQ(fade.durationMs, 0);
        EXPECT_EQ(fade.shape, fadeIn ? 0u : 1u);
        EXPECT_EQ(fade.fadeIn, fadeIn);
    }

    // The equaliser index picks one of five adjustments.
    const char* adjustments[] = {"Brightness", "Contrast", "Saturation", "Sharpness", "Vignette"};
    for (int32_t index = 0; index < 5; ++index) {
        // Its content is not compared. The task name and the record type, both checked inside
        // only(), show which adjustment was picked.
        ColourAdjustArgs adjust;
        only(
            adjustments[index], [&] { nerbo_editor_set_vdieo_eq(h, 3, index, 0.25f); }, &adjust);
    }

    // Filters of the flat function are of kind 1; views from files are not text, start 0.
    ApplyFilterArgs filter;
    only(
        "ApplyFilter", [&] { nerbo_apply_filter(h, clip.c_str(), 10, 20); }, &filter);
    // reset_mv further down sends 2 for the same kind of value, so filters and that effect are
    // kept apart by this number.
    EXPECT_EQ(filter.slot, 1);
    ImageViewArgs view;
    only(
        "AddImageView",
        [&] { nerbo_editor_add_img_view(h, clip.c_str(), 0.1f, 0.2f, 0.3f, 0.4f, 5, 7, 9, 2); },
        &view);
    // After the box come rotation 5, start 7, duration 9 and view type 2, which is how the numbers
    // of the call map to the record.
    EXPECT_FALSE(view.isText);
    EXPECT_EQ(view.relativeStart, 0);
    EXPECT_EQ(view.viewType, 2);
    EXPECT_EQ(view.x, 0.1f);
    EXPECT_EQ(view.rotation, 5.0f);
    DeleteViewArgs removed;
    only(
        "DeleteView", [&] { nerbo_editor_delete_view(h, 12, 3); }, &removed);
    // The caller passes just the id 12 and the view type 3; the flag of 1 is added by the flat
    // function.
    EXPECT_EQ(removed.flag, 1);
    EXPECT_EQ(removed.viewType, 3);
    // The end card: centre first, then the size.
    TailArgs tail;
    only(
        "SetTail", [&] { nerbo_editor_set_tail(h, clip.c_str(), 0.3f, 0.2f, 0.6f, 0.7f, 99); },
        &tail);
    // The call lists 0.3 and 0.2 before 0.6 and 0.7. The record takes the later pair as x and y
    // and the earlier one as width and height, so a swap of the pairs would be seen.
    EXPECT_EQ(tail.x, 0.6f);
    EXPECT_EQ(tail.y, 0.7f);
    EXPECT_EQ(tail.width, 0.3f);
    EXPECT_EQ(tail.height, 0.2f);
    EXPECT_EQ(tail.duration, 99);

    // Refused arguments send no task at all.
    only(
        "ResetEffect", [&] { nerbo_editor_reset_mv(h); }, &filter.slot);
    // This task's record is the bare number and not a struct. The variable held 1 from the filter
    // check, so a 2 proves that it was overwritten by this call.
    EXPECT_EQ(filter.slot, 2);
    {
        // Cleared by hand, because only() insists on exactly one task and the calls below must
        // send none.
        std::lock_guard<std::mutex> lock(mutex);
        tasks.clear();
    }
    // Index 5 is one past the last adjustment, 5000 is too high a frame rate, and the last call
    // has an overlap of -1. Such values must be stopped in the flat functions, before a task is
    // made.
    nerbo_editor_set_vdieo_eq(h, 3, 5, 0.25f);
    nerbo_editor_set_fps(h, 5000.0);
    nerbo_editor_add_video_element(h, clip.c_str(), 0, 1, custom.type, 0, -1);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(tasks.empty());
    }
    nerbo_editor_release(h);
}

// A caption is named by its address once added: it can be updated, found in its span and removed;
// afterwards the same address is refused without being read.
TEST_F(NerboEditorApiTest, CaptionsByAddress) {
    const int64_t h = NewInitialised();
    // Two seconds of video, so the caption's span from 0.5 to 1.5 seconds lies fully inside the
    // edit.
    ASSERT_EQ(nerbo_editor_add_video_element(h, Clip().c_str(), 0, 2'000'000, 0, 0, 0), 1);
    auto caption = std::make_shared<Caption>();
    caption->setText("Hello, World");
    FontStyle style;
    style.fontPath = "DejaVu Sans";
    // 36 of the 180 lines of the display, a ratio of 0.2.
    style.fontSizeRatio = 36.0f / 180.0f;
    caption->setFontStyle(style);
    caption->setPosition(0.5f, 0.5f);
    caption->setSize(0.8f, 0.3f);
    // Together with the duration set next, this makes the caption visible from 500'000 up to, but
    // not including, 1'500'000.
    caption->setStartTime(500'000);
    caption->setDuration(1'000'000);
    const int32_t added = nerbo_add_caption(h, caption);
    // Fatal, because the rest of the test depends on the caption being listed under its address.
    ASSERT_GE(added, 0);
    // The platform text drawer was installed.
    EXPECT_NE(caption->getTextGeneratorDelegate(), nullptr);
    // `caption` stays alive until the test ends, so this address cannot be reused by another
    // object and still means this caption after its removal.
    const int64_t address = reinterpret_cast<intptr_t>(caption.get());
    EXPECT_EQ(nerbo_update_caption(h, address), 0);
    // The start belongs to the span and the end does not: 500'000 and 1'499'999 find the caption,
    // while 1'500'000, which is start plus duration, finds none.
    const struct {
        int64_t time;
        size_t found;
    } spans[] = {{0, 0}, {500'000, 1}, {1'499'999, 1}, {1'500'000, 0}};
    for (const auto& span : spans) {
        std::vector<std::shared_ptr<Caption>> list;
        EXPECT_EQ(nerbo_find_captions(h, span.time, &list), 0);
        ASSERT_EQ(list.size(), span.found) << span.time;
        if (span.found) {
            // Compares the pointers: the editor must hand back the very object that was added, not
            // a copy with the same text.
            EXPECT_EQ(list[0], caption);
        }
    }
    EXPECT_EQ(nerbo_remove_caption(h, address), 0);
    // The object still exists, so the refusal can come only from its address having been taken off
    // the list.
    EXPECT_EQ(nerbo_update_caption(h, address), kNotReady);
    EXPECT_EQ(nerbo_remove_caption(h, address), kNotReady);
    std::vector<std::shared_ptr<Caption>> list;
    // The time lies inside the former span. Finding nothing is a success with an empty list, not
    // an error.
    EXPECT_EQ(nerbo_find_captions(h, 1'000'000, &list), 0);
    EXPECT_TRUE(list.empty());
    nerbo_editor_release(h);
}

// Threads call one editor while another thread releases it; another creates and releases editors
// of its own. Calls done before the release began succeed, calls begun after it returned answer
// -4, calls that overlap it answer some code; none crashes or hangs.
TEST_F(NerboEditorApiTest, CallsFromSeveralThreads) {
    const int64_t shared = NewInitialised();
    ASSERT_EQ(nerbo_editor_add_video_element(shared, Clip().c_str(), 0, 1'000'000, 0, 0, 0), 1);
    // `releasing` is raised before the release starts and `released` after it has returned.
    // Between the two a call may be answered either way, so its result is not checked.
    std::atomic<bool> stop{false}, releasing{false}, released{false};
    // `refused` counts rounds that were checked after the release and `calls` counts rounds of any
    // kind; a round makes two calls to the editor.
    std::atomic<int> refused{0}, calls{0};
    const std::string out = dir_->File("threads.mp4");
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before this test
        // returns.
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                // Read before the calls. Read afterwards, it could hold a call that overlapped the
                // release to the strict -4.
                const bool after = released.load();
                const int64_t duration = nerbo_editor_get_duration(shared);
                // The three threads use three different setters beside the common duration query,
                // so different operations meet the release.
                const int32_t rc = t == 0   ? nerbo_editor_set_output_path(shared, out.c_str())
                                   : t == 1 ? nerbo_editor_set_max_cache_size(shared, 64 << 20)
                                            : nerbo_editor_background_color(shared, 0x00ff00);
                if (after) {
                    EXPECT_EQ(duration, kNotReady);
                    EXPECT_EQ(rc, kNotReady);
                    ++refused;
                } else if (!releasing.load()) {
                    // `releasing` was read after both calls. If it was still false then, they had
                    // finished before the release began, so they must have succeeded.
                    EXPECT_EQ(duration, 1'000'000);
                    EXPECT_EQ(rc, 0);
                }
                ++calls;
            }
        });
    }
    // Creates and releases other handles at the same time. This must not disturb the shared
    // editor, and a handle released here must be dead at once although other threads keep calling.
    threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            const int64_t own = NewInitialised();
            EXPECT_EQ(nerbo_editor_get_state(own), 1);
            nerbo_editor_release(own);
            EXPECT_EQ(nerbo_editor_get_state(own), kNotReady);
        }
    });
    // Release while the calls are under way.
    EXPECT_TRUE(testkit::WaitUntil([&] { return calls.load() >= 30; }));
    // This order of three steps is what the threads' checks rest on. Setting `releasing` after the
    // release had begun would make an overlapping call look like an early one.
    releasing = true;
    nerbo_editor_release(shared);
    released = true;
    EXPECT_EQ(nerbo_editor_get_state(shared), kNotReady);
    // Waits for rounds that were really refused, so the strict branch is known to have run. EXPECT
    // is needed here: leaving the test early would destroy threads not yet joined, which ends the
    // whole program.
    EXPECT_TRUE(testkit::WaitUntil([&] { return refused.load() >= 3; }));
    // Must come before the joins, since the calling threads loop until they see it.
    stop = true;
    // The threads use this function's locals and the fixture's callback, so they have to be
    // finished before either goes away.
    for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace nerbo_api_test
