// The flat editor functions against hostile input: paths that are no regular file (a FIFO would
// block a reader forever), output paths that are no regular file, times, durations, rates and
// frame rates far outside any edit (no arithmetic below may overflow: the test build halts on
// UBSan reports), the calls after a refused switch to export, and pool failures of either kind.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/editor/EditorService.h"
#include "engine/editor/FrameAnimationParamParser.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/native/NerboEditorLimits.h"
#include "engine/editor/native/tests/support/NativeEditorTestCallback.h"
#include "engine/editor/native/tests/support/NerboTestMedia.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/model/Caption.h"
#include "engine/model/Pip.h"
#include "testing/TestKit.h"

namespace nerbo_hostile_test {
namespace {

using namespace zerivo::nerbo;
using native_editor_test::RecordingCallback;

// The answer these tests expect for a refused argument, whether it is a path that is no regular
// file or a number outside its range.
constexpr int64_t kBad = -2;
// The answer prepare and start give after a refused switch to export.
constexpr int64_t kNotReady = -4;
// kMax overflows int64_t as soon as anything positive is added to it, and kMin as soon as it is
// negated or anything positive is taken from it. They are here to provoke arithmetic that runs
// before the range check.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// One microsecond too many, so that a check off by one shows. ValuesAtTheLimitsAreTaken passes
// kNerboMaxTimeUs itself, and the two tests together pin the limit from both sides.
constexpr int64_t kPastLimit = kNerboMaxTimeUs + 1;
// Every ordered comparison with NaN is false, so a check written as "below the minimum or above
// the maximum" lets it through. The check has to ask whether the value lies inside the range.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One call that must be refused. The handle is a parameter, so rows can be built first and run
// later on one editor; the name only labels a failure.
struct Row {
    std::string name;
    std::function<int64_t(int64_t)> call;
};

// The files are made once and shared by all tests, which must leave them as they found them.
// Handles are not owned by the fixture: each test releases what it creates.
class NerboEditorHostileValuesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_hostile");
        ASSERT_TRUE(native_editor_test::MakeClipAndMusic(*dir_));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=red:s=64x64:d=1 -frames:v 1 " +
                                    testkit::ShellQuote(dir_->File("red.png"))));
        ASSERT_EQ(::mkfifo(dir_->File("fifo").c_str(), 0600), 0) << std::strerror(errno);
        ASSERT_EQ(::mkdir(dir_->File("folder").c_str(), 0700), 0);
        // Making a device node needs privileges, so a link to /dev/null stands in for one. A check
        // that follows links finds a character device and one that does not finds a link; neither
        // is a regular file.
        ASSERT_EQ(::symlink("/dev/null", dir_->File("device").c_str()), 0);
        // A listening socket's file: gone from the folder only when the folder goes.
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        // Zeroed, so no stray bytes follow the path when the whole structure is handed to bind.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = dir_->File("socket");
        // sun_path is a short fixed array. Strictly less leaves room for the terminating zero that
        // strcpy writes, so a long temporary folder name fails here instead of running past the
        // array.
        ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
        std::strcpy(address.sun_path, socketPath.c_str());
        // It is bind that makes the file appear in the folder; no listen call is needed for that.
        ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    static void TearDownTestSuite() {
        // socket_ is still -1 when the setup stopped before the socket was made.
        if (socket_ >= 0) ::close(socket_);
        dir_.reset();
    }

    // Paths that exist but are no regular file.
    static std::vector<std::string> NotFiles() {
        // Built on each call because the paths depend on dir_, which is set only once the suite's
        // setup has run.
        return {dir_->File("fifo"), dir_->File("folder"), dir_->File("device"),
                dir_->File("socket")};
    }

    // Gives an editor with an empty edit that reports to callback_; the caller must release it.
    // The check inside is an EXPECT because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    int64_t NewInitialised() {
        const int64_t h = nerbo_editor_create();
        // The editor is given the address of a fixture member, so the handle has to be released
        // before the test ends and callback_ goes.
        EXPECT_EQ(nerbo_editor_init(h, 320, 180, nullptr, -1, &callback_), 0);
        return h;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static int socket_;
    RecordingCallback callback_;
};
std::unique_ptr<testkit::TempDir> NerboEditorHostileValuesTest::dir_;
int NerboEditorHostileValuesTest::socket_ = -1;

// Each input that reaches a demuxer or decoder in the call answers -2 at once for a FIFO (whose
// open for reading would wait for a writer), a folder, a device and a socket; the same call takes
// the regular file.
TEST_F(NerboEditorHostileValuesTest, InputsThatAreNoRegularFileAreRefused) {
    // One handle serves all rows, so a refusal that damaged the editor would also show in the
    // calls that follow it.
    const int64_t h = NewInitialised();
    const std::string clip = dir_->File("clip.mp4");
    const std::string music = dir_->File("music.m4a");
    const std::string picture = dir_->File("red.png");
    using Call = std::function<int64_t(int64_t, const char*)>;
    // Within a row only the path changes between the refused calls and the accepted one, so a
    // refusal can come only from the path and not from the other arguments.
    const struct {
        const char* name;
        Call call;
        std::string good;
    } rows[] = {
        {"get_max_estimated_cache_size",
         [](int64_t h, const char* p) { return nerbo_editor_get_max_estimated_cache_size(h, p); },
         clip},
        {"add_video_element",
         [](int64_t h, const char* p) {
             return nerbo_editor_add_video_element(h, p, 0, 1'000'000, 0, 0, 0);
         },
         clip},
        {"add_image_element",
         [](int64_t h, const char* p) {
             return nerbo_editor_add_image_element(h, p, 1'000'000, 0, 0, 0);
         },
         picture},
        {"set_mix",
         [](int64_t h, const char* p) {
             return nerbo_editor_set_mix(h, p, 50, 0, 1'000'000, 0, 1'000'000);
         },
         music},
        {"add_dub",
         [](int64_t h, const char* p) {
             return nerbo_editor_add_dub(h, p, 50, 0, 1'000'000, 0, 1'000'000);
         },
         music},
    };
    for (const auto& row : rows) {
        for (const std::string& path : NotFiles()) {
            // Nothing here measures time: a function that opened the FIFO for reading would hang
            // the test at this call.
            EXPECT_EQ(row.call(h, path.c_str()), kBad) << row.name << " " << path;
        }
        // Success is any value from 0 up because the functions answer different things: one gives
        // a size, while add_video_element gives 1 for the first element.
        EXPECT_GE(row.call(h, row.good.c_str()), 0) << row.name;
    }
    // The FIFO is untouched: still a FIFO.
    struct stat info {};
    // lstat looks at the name itself, so a link put in the FIFO's place would not pass for it.
    ASSERT_EQ(::lstat(dir_->File("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    nerbo_editor_release(h);
}

// An output path that names an existing FIFO, folder, device or socket refuses the switch to
// export (nothing is written there, nothing replaces it), and prepare and start then answer -4;
// a regular output path afterwards exports.
TEST_F(NerboEditorHostileValuesTest, OutputsThatAreNoRegularFileRefuseExport) {
    for (const std::string& path : NotFiles()) {
        SCOPED_TRACE(path);
        // A fresh editor for each path, so that what one refusal leaves behind cannot cause or
        // hide the next.
        const int64_t h = NewInitialised();
        // With a clip in the edit there is something to export, which leaves the output path as
        // the reason for the refusal.
        ASSERT_EQ(nerbo_editor_add_video_element(h, dir_->File("clip.mp4").c_str(), 0, 1'000'000, 0,
                                                 0, 0),
                  1);
        struct stat before {};
        // lstat and not stat: the device entry is a link, and it is the link's own inode that must
        // stay. stat would report /dev/null, which stays the same even if the link were replaced.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        // Setting the path succeeds; it is the switch to mode 2 below that refuses it.
        ASSERT_EQ(nerbo_editor_set_output_path(h, path.c_str()), 0);
        EXPECT_EQ(nerbo_editor_set_mode(h, 2), kEditorExportGraphFailed);
        EXPECT_EQ(nerbo_editor_prepare(h), kNotReady);
        EXPECT_EQ(nerbo_editor_start(h), kNotReady);
        // State 1 is what an initialised editor that is not prepared reports; a successful prepare
        // makes it 2.
        EXPECT_EQ(nerbo_editor_get_state(h), 1);
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // A file renamed over the path would bring another inode. The mode holds the file type as
        // well as the permissions, so the next check also catches a change of kind.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        nerbo_editor_release(h);
    }
    // All the handles of the loop report to the same callback_ and have been released by now, so
    // this one count covers every path.
    EXPECT_EQ(callback_.Count(), 0u);  // a refused export neither ends nor fails later
}

// A switch to export refused for want of an output path leaves no mode to prepare: prepare and
// start answer -4 instead of 0 with no end ever coming; a later good switch prepares.
TEST_F(NerboEditorHostileValuesTest, CallsAfterARefusedExportSwitchAnswerWrongState) {
    const int64_t h = NewInitialised();
    ASSERT_EQ(
        nerbo_editor_add_video_element(h, dir_->File("clip.mp4").c_str(), 0, 1'000'000, 0, 0, 0),
        1);
    // No output path has been set on this handle, and that alone makes the switch fail.
    EXPECT_EQ(nerbo_editor_set_mode(h, 2), kEditorExportGraphFailed);
    EXPECT_EQ(nerbo_editor_prepare(h), kNotReady);
    EXPECT_EQ(nerbo_editor_start(h), kNotReady);
    EXPECT_EQ(nerbo_editor_get_state(h), 1);
    // The same handle goes on: the refusal must not be permanent, and setting a path and switching
    // again is enough to recover.
    ASSERT_EQ(nerbo_editor_set_output_path(h, dir_->File("after_refusal.mp4").c_str()), 0);
    ASSERT_EQ(nerbo_editor_set_mode(h, 2), 0);
    EXPECT_EQ(nerbo_editor_prepare(h), 0);
    EXPECT_EQ(nerbo_editor_get_state(h), 2);
    // The export was prepared but never started, so unPrepare is the way back here, not stop.
    nerbo_editor_unPrepare(h);
    nerbo_editor_release(h);
}

// Times, durations, rates and frame rates outside the named limits answer -2 in every function
// that takes them, without any overflow below (the test build halts on a UBSan report).
TEST_F(NerboEditorHostileValuesTest, ValuesOutsideTheLimitsAreRefused) {
    const int64_t h = NewInitialised();
    const std::string clip = dir_->File("clip.mp4");
    const std::string music = dir_->File("music.m4a");
    // Gives the rows below an element 1 to work on, so that updates, fades and animations aimed at
    // it are refused for their value and not for a missing target. Its 1'000'000 us is also the
    // duration checked at the end.
    ASSERT_EQ(nerbo_editor_add_video_element(h, clip.c_str(), 0, 1'000'000, 0, 0, 0), 1);
    // The rows copy these pointers, not the text, so clip and music must live until the rows have
    // run.
    const char* c = clip.c_str();
    const char* m = music.c_str();
    // Static, so the lambdas can use it without capturing it. The call that takes it passes 2, 2
    // and 8: two rows of 8 bytes are these 16 bytes.
    static const uint8_t pixels[16] = {};
    std::vector<Row> rows;
    for (const int64_t t : {kMax, kMin, kPastLimit}) {
        const std::string v = " " + std::to_string(t);
        const TransitionEffectStruct overlap{4, t, 0, 0, 0.0f, nullptr, nullptr};
        // Each row puts t in one place and keeps the other times it passes small and in range, so
        // a missing check is named by its row. A function that newly takes a time needs a row for
        // each of its times.
        const std::vector<Row> timed = {
            {"video start",
             [=](int64_t h) {
                 // Captured by copy because the calls run only after this loop has ended; a
                 // reference to t or overlap would dangle by then.
                 return nerbo_editor_add_video_element(h, c, t, 1'000'000, 0, 0, 0);
             }},
            {"video duration",
             [=](int64_t h) { return nerbo_editor_add_video_element(h, c, 0, t, 0, 0, 0); }},
            {"video overlap",
             [=](int64_t h) {
                 // Start and duration are fine here; the bad value sits in the second field of the
                 // structure, so the check has to look inside it.
                 return nerbo_editor_add_video_element(h, c, 0, 1'000'000, overlap);
             }},
            {"image duration",
             [=](int64_t h) { return nerbo_editor_add_image_element(h, c, t, 0, 0, 0); }},
            {"image overlap",
             [=](int64_t h) { return nerbo_editor_add_image_element(h, c, 1'000'000, overlap); }},
            {"update stream start",
             [=](int64_t h) { return nerbo_editor_update_stream_element(h, 1, t, 1'000); }},
            {"update stream duration",
             [=](int64_t h) { return nerbo_editor_update_stream_element(h, 1, 0, t); }},
            {"seek", [=](int64_t h) { return nerbo_editor_seek(h, t); }},
            {"draw", [=](int64_t h) { return nerbo_editor_draw(h, t); }},
            {"draw_to_buffer",
             [=](int64_t h) {
                 std::shared_ptr<uint8_t[]> buffer;
                 uint32_t w = 0, ht = 0;
                 return nerbo_editor_draw_to_buffer(h, t, &buffer, &w, &ht);
             }},
            {"screen capture time",
             [=](int64_t h) {
                 return nerbo_editor_async_screen_capture(
                     h, t, 0, [](int64_t, const ScreenCaptureReader&) {});
             }},
            {"rate start", [=](int64_t h) { return nerbo_editor_rate(h, 2.0f, t, 1'000, false); }},
            {"rate duration", [=](int64_t h) { return nerbo_editor_rate(h, 2.0f, 0, t, false); }},
            {"repeat start", [=](int64_t h) { return nerbo_editor_repeat(h, 2, t, 1'000, false); }},
            {"repeat duration", [=](int64_t h) { return nerbo_editor_repeat(h, 2, 0, t, false); }},
            {"fade duration",
             [=](int64_t h) { return nerbo_editor_set_audio_fade(h, 1, 0, t, true); }},
            {"mix start", [=](int64_t h) { return nerbo_editor_set_mix(h, m, 50, t, 1, 0, 1); }},
            {"mix stream duration",
             [=](int64_t h) { return nerbo_editor_set_mix(h, m, 50, 0, 1, 0, t); }},
            {"dub duration", [=](int64_t h) { return nerbo_editor_add_dub(h, m, 50, 0, t, 0, 1); }},
            {"dub stream start",
             [=](int64_t h) { return nerbo_editor_add_dub(h, m, 50, 0, 1, t, 1); }},
            {"filter duration", [=](int64_t h) { return nerbo_apply_filter(h, c, 0, t); }},
            {"lut start", [=](int64_t h) { return nerbo_apply_lut_filter(h, c, 0.5f, t, 1, 1); }},
            {"mv duration", [=](int64_t h) { return nerbo_apply_mv(h, c, 0, t); }},
            {"animation filter start",
             [=](int64_t h) { return nerbo_apply_animation_filter(h, c, t, 1, "{}"); }},
            {"update animation filter duration",
             [=](int64_t h) { return nerbo_update_animation_filter(h, 1, 0, t, "{}"); }},
            {"blur duration",
             [=](int64_t h) { return nerbo_apply_blur_background_display(h, 1, 8.0f, 0, t); }},
            {"running mode start",
             [=](int64_t h) { return nerbo_apply_running_displaymode(h, 1, t, 1, 0); }},
            {"img view duration",
             [=](int64_t h) {
                 return nerbo_editor_add_img_view(h, c, 0.1f, 0.1f, 0.2f, 0.2f, 0.0f, 0, t, 0);
             }},
            {"img view pixels start",
             [=](int64_t h) {
                 return nerbo_editor_add_img_view(h, 2, 2, 8, pixels, 0.1f, 0.1f, 0.2f, 0.2f, 0.0f,
                                                  t, 1, false, 0);
             }},
            {"text start",
             [=](int64_t h) {
                 return nerbo_editor_add_text(h, "hi", "", false, 0, 0, 0, 0.1f, 0.1f, 0.5f, 0.2f,
                                              0.0f, t, 1, 0);
             }},
            {"gif duration",
             [=](int64_t h) {
                 return nerbo_editor_add_gif_view(h, c, 0.1f, 0.1f, 0.2f, 0.2f, 0.0f, false, 0, t,
                                                  false);
             }},
            {"gif text start",
             [=](int64_t h) {
                 // This call takes two time ranges. The first, 0 and 1, belongs to the picture and
                 // is in range; t is the start of the text's own range.
                 return nerbo_add_gif_text_view(h, c, 0.1f, 0.1f, 0.2f, 0.2f, 0.0f, false, 0, 1,
                                                false, "hi", "", false, 0, 0, 0, 0.1f, 0.1f, 0.5f,
                                                0.2f, 0.0f, t, 1, 0);
             }},
            {"tail duration",
             [=](int64_t h) { return nerbo_editor_set_tail(h, c, 0.3f, 0.3f, 0.5f, 0.5f, t); }},
            {"roll item end",
             [=](int64_t h) {
                 return nerbo_add_rollCaption_itemView(h, 3, 0.5f, 0.5f, 0.2f, 0.1f, 0.0f, 0, 0, 0,
                                                       t);
             }},
            {"find captions",
             [=](int64_t h) {
                 std::vector<std::shared_ptr<Caption>> list;
                 return nerbo_find_captions(h, t, &list);
             }},
            {"caption start",
             [=](int64_t h) {
                 // The time arrives inside an object here, and likewise for the frame animation
                 // and the pip below, so the function has to read it from there before checking
                 // it. A new object is made for each call.
                 auto caption = std::make_shared<Caption>();
                 caption->setText("Hello");
                 caption->setStartTime(t);
                 return nerbo_add_caption(h, caption);
             }},
            {"frame animation duration",
             [=](int64_t h) {
                 FrameAniamtionParamStruct r;
                 r.mAnimationType = kFrameAnimationAlpha;
                 r.mTargetId = 1;
                 r.mIsStream = true;
                 r.mStartTime = 0;
                 r.mDuration = t;
                 r.mFromAlpha = 0.0f;
                 r.mToAlpha = 1.0f;
                 return nerbo_editor_addFrameAniamtionParam(h, r);
             }},
            {"pip duration",
             [=](int64_t h) {
                 auto pip = std::make_shared<Pip>();
                 pip->setFilePath(clip);
                 pip->setDuration(t);
                 return nerbo_add_pip(h, pip);
             }},
        };
        // The value is added to the name because each row appears once for each of the three
        // values of t.
        for (const Row& row : timed) rows.push_back({row.name + v, row.call});
    }
    // 0.09 and 10.5 look like ordinary rates but must be refused too, while 1e30 and 1e-30 would
    // blow up or wipe out a duration scaled by them. The labels have six decimals, so 1e-30 shows
    // as "rate 0.000000".
    for (const float rate : {1e30f, 1e-30f, kNaN, 0.09f, 10.5f, -2.0f}) {
        const std::string v = " " + std::to_string(rate);
        rows.push_back(
            {"rate" + v, [=](int64_t h) { return nerbo_editor_rate(h, rate, 0, 1'000, false); }});
    }
    // The fractions catch a check made after conversion to an integer: 240.5 would be cut to 240
    // and pass. At 1e-300 frames a second one frame would last 1e300 s, which no int64_t can hold.
    for (const double fps : {1e-300, 0.5, 240.5, 1e300, -30.0, double(kNaN)}) {
        rows.push_back({"set_fps " + std::to_string(fps),
                        [=](int64_t h) { return nerbo_editor_set_fps(h, fps); }});
    }
    // set_param takes whole numbers, so its range is tested apart from set_fps: 241 is the first
    // whole number refused at the top and 0 the first at the bottom.
    for (const int32_t fps : {241, 0, -1, std::numeric_limits<int32_t>::max()}) {
        rows.push_back({"set_param fps " + std::to_string(fps), [=](int64_t h) {
                            return nerbo_editor_set_param(h, fps, 1, 1, 3, 1, 1, 48000);
                        }});
    }
    // All rows run in order on one editor, so the duration checks below cover their combined
    // effect.
    for (const Row& row : rows) EXPECT_EQ(row.call(h), kBad) << row.name;
    // Nothing was added or moved by the refused calls.
    EXPECT_EQ(nerbo_editor_get_duration(h), 1'000'000);
    EXPECT_EQ(nerbo_editor_get_stream_duration(h), 1'000'000);
    nerbo_editor_release(h);
}

// Values at the limits are taken, and edits built from them do not overflow: clips of 24 h each,
// the slowest and fastest rates, the lowest and highest frame rates.
TEST_F(NerboEditorHostileValuesTest, ValuesAtTheLimitsAreTaken) {
    const int64_t h = NewInitialised();
    const std::string clip = dir_->File("clip.mp4");
    for (int i = 0; i < 3; ++i) {
        // Start and duration are both at the limit, so the range ends at twice the limit: with 24
        // h, or 86'400'000'000 us, at 172'800'000'000 us. Each value is checked by itself, and
        // code that adds them needs 64 bits. The overlap is as long as the clip itself.
        EXPECT_GE(nerbo_editor_add_video_element(h, clip.c_str(), kNerboMaxTimeUs, kNerboMaxTimeUs,
                                                 0, 0, kNerboMaxTimeUs),
                  1);
    }
    // Only the sign is checked: a sum that wrapped round, or overlaps that ate up the whole edit,
    // would come out at 0 or below.
    EXPECT_GT(nerbo_editor_get_duration(h), 0);
    EXPECT_EQ(nerbo_editor_update_stream_element(h, 1, 0, kNerboMaxTimeUs), 0);
    // The rate is passed as a float, and the limit may change slightly when rounded to one. The
    // check must still take the rounded limit.
    EXPECT_GE(nerbo_editor_rate(h, float(kNerboMinRate), 0, kNerboMaxTimeUs, false), 0);
    // Takes the slow rate away first, so that the fastest one is applied to the plain edit and not
    // on top of it.
    EXPECT_EQ(nerbo_editor_reset_time_effect(h), 0);
    EXPECT_GE(nerbo_editor_rate(h, float(kNerboMaxRate), 0, kNerboMaxTimeUs, true), 0);
    EXPECT_EQ(nerbo_editor_set_fps(h, kNerboMinFps), 0);
    EXPECT_EQ(nerbo_editor_set_fps(h, kNerboMaxFps), 0);
    EXPECT_EQ(nerbo_editor_set_param(h, int32_t(kNerboMaxFps), 1, 1, 3, 1, 1, 48000), 0);
    nerbo_editor_release(h);
}

// A failure state from either pool reaches the application as an error event, read through its
// own message type.
TEST_F(NerboEditorHostileValuesTest, PoolFailuresOfEitherKindAreReported) {
    const struct {
        const char* name;
        // The codes differ between the rows, so a report can be matched to the pool message that
        // caused it.
        int32_t code;
        std::shared_ptr<zerivo::PluginMsg> msg;
    } rows[] = {
        {"video pool", -71, std::make_shared<video_pool::MediaPoolStateReq>(-71)},
        {"audio pool", -72, std::make_shared<audio_pool::MediaPoolStateReq>(-72)},
    };
    for (const auto& [name, code, msg] : rows) {
        SCOPED_TRACE(name);
        // A callback for each row, so the second row cannot see the first one's error. It is
        // declared before the handle exists and outlives the release at the end of the loop body.
        RecordingCallback callback;
        const int64_t h = nerbo_editor_create();
        ASSERT_EQ(nerbo_editor_init(h, 320, 180, nullptr, -1, &callback), 0);
        ASSERT_EQ(nerbo_editor_add_video_element(h, dir_->File("clip.mp4").c_str(), 0, 1'000'000, 0,
                                                 0, 0),
                  1);
        // No mode: nothing drives the clock, so the editor stays playing.
        ASSERT_EQ(nerbo_editor_prepare(h), 0);
        ASSERT_EQ(nerbo_editor_start(h), 0);
        const auto service = NerboEditorForTesting(h)->Service();
        ASSERT_TRUE(service);
        // Puts the message into the service directly, in place of a real pool failure.
        ASSERT_EQ(service->SendMsg(msg, true), 0);
        // Reads the recorded events afresh on each call, so the wait below sees errors as they
        // arrive. For an error event, a holds the code.
        const auto errors = [&] {
            std::vector<int64_t> codes;
            for (const auto& e : callback.Events()) {
                if (e.kind == RecordingCallback::kError) codes.push_back(e.a);
            }
            return codes;
        };
        // The report need not have arrived when SendMsg returns, so the test waits for it.
        ASSERT_TRUE(testkit::WaitUntil([&] { return !errors().empty(); }));
        // Comparing the whole list checks two things: the code arrives unchanged, and no second
        // error has come with it.
        EXPECT_EQ(errors(), std::vector<int64_t>{code});
        nerbo_editor_stop(h);
        nerbo_editor_release(h);
    }
}

}  // namespace
}  // namespace nerbo_hostile_test
