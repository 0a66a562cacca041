// NativeRecorder's own behaviour over the single-source service: -4 and the wrong-state line of
// every method without a service, the mode gates (which come before the service test), the
// service each mode makes, Prepare's refusals and renewal after Release (no thread left behind),
// codes of failed operations passed back, argument gates, calls racing Release and Release from
// inside a callback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace native_recorder_gates_test {

using namespace zerivo::nerbo;

// Positive, so it cannot be mistaken for -4 or another negative refusal. The void rows use the
// comma operator to make the call and then yield this value, and the test skips its return code
// check when it sees it.
constexpr int32_t kVoid = 1;  // what a row of a void method answers

// One call to make and what is expected of it. The call takes the recorder as a parameter, so the
// table can be built without one and each test chooses the recorder's state.
struct Row {
    const char* name;
    std::function<int32_t(NativeRecorder&)> call;
    const char* wrongState;  // logged without a service; null when the method logs none
};

// The lambdas in the tables capture nothing, so the arrays they pass need static storage. They
// also stay valid after a row's call has returned.
float g_rect[4] = {0, 0, 1, 1};
float g_matrix[16] = {};
float g_point[2] = {1, 1};

// The log strings are matched as text, so their irregular spelling must stay. A line need not
// carry the name of the method called: ApplyFilter with null is handled as a removal and logs
// RemoveFilter's line, and SetAudioSeek logs SetBgMusicSeek. A null string marks a method that
// answers its code without a line the test looks for.
std::vector<Row> ServiceRows() {
    return {
        {"SetParam", [](NativeRecorder& r) { return r.SetParam(1, 1), kVoid; },
         "RecorderSetParamfailed ,wrong state"},
        {"QuietAudioStream", [](NativeRecorder& r) { return r.QuietAudioStream(true), kVoid; },
         "RecorderQuietAudioStreamfailed ,wrong state"},
        {"SetRecVideoSize", [](NativeRecorder& r) { return r.SetRecVideoSize(720, 1280), kVoid; },
         "RecorderSetRecVideoSizefailed ,wrong state"},
        {"Start", [](NativeRecorder& r) { return r.Start("/tmp/x.mp4", -1); },
         "RecorderStartfailed ,wrong state"},
        {"Stop", [](NativeRecorder& r) { return r.Stop(); }, "RecorderStopfailed ,wrong state"},
        {"Cancel", [](NativeRecorder& r) { return r.Cancel(), kVoid; },
         "RecorderCancelfailed ,wrong state"},
        {"SetDisplay", [](NativeRecorder& r) { return r.SetDisplay(nullptr); },
         "RecorderSetDisplayfailed ,wrong state"},
        {"SetDisplaySize", [](NativeRecorder& r) { return r.SetDisplaySize(360, 640); },
         "RecorderSetDisplaySizefailed ,wrong state"},
        {"SetSurfaceMatrix",
         [](NativeRecorder& r) { return r.SetSurfaceMatrix(g_matrix, 720, 1280), kVoid; },
         "RecorderSetSurfaceMatrixfailed ,wrong state"},
        {"SetCaptureSurface",
         [](NativeRecorder& r) { return r.SetCaptureSurface(nullptr, 720, 1280, 0); },
         "RecorderSetCaptureSurfacefailed ,wrong state"},
        {"SetBeautyLevel", [](NativeRecorder& r) { return r.SetBeautyLevel(2), kVoid; },
         "RecorderSetBeautyLevelfailed ,wrong state"},
        {"ApplyFilter", [](NativeRecorder& r) { return r.ApplyFilter("/no/filter"); },
         "RecorderApplyFilterfailed ,wrong state"},
        {"ApplyFilter(null)", [](NativeRecorder& r) { return r.ApplyFilter(nullptr); },
         "RecorderRemoveFilterfailed ,wrong state"},
        {"RemoveFilter", [](NativeRecorder& r) { return r.RemoveFilter(); },
         "RecorderRemoveFilterfailed ,wrong state"},
        {"ApplyAnimationFilter",
         [](NativeRecorder& r) { return r.ApplyAnimationFilter("/no/anim", nullptr); },
         "RecorderApplyAnimationFilterfailed ,wrong state"},
        {"RemoveAnimationFilter", [](NativeRecorder& r) { return r.RemoveAnimationFilter(); },
         "RecorderRecorderRemoveAnimationFilterReqfailed ,wrong state"},
        {"UpdateAnimationFilter",
         [](NativeRecorder& r) { return r.UpdateAnimationFilter(0, nullptr); },
         "RecorderUpdateAnimationFilterfailed ,wrong state"},
        {"AddGifView",
         [](NativeRecorder& r) { return r.AddGifView("/no/gif", 1, 0, 0, 1, 1, 0, false, 0, 1); },
         "RecorderRecorderAddGifReqfailed ,wrong state"},
        {"AddImageView(path)",
         [](NativeRecorder& r) { return r.AddImageView(0, "/no/png", 1, 0, 0, 1, 1, 0); },
         "RecorderAddImageViewfailed ,wrong state"},
        {"AddImageView(data)",
         [](NativeRecorder& r) {
             // Static so that the pointer stays valid after the lambda returns, whatever the
             // callee does with it.
             static const unsigned char pixel[4] = {};
             return r.AddImageView(0, pixel, 1, 1, 1, 4, 0, 0, 1, 1, 0);
         },
         "RecorderAddImageViewfailed ,wrong state"},
        {"DeleteView", [](NativeRecorder& r) { return r.DeleteView(0, 1); },
         "RecorderDeleteViewfailed ,wrong state"},
        {"SetFace", [](NativeRecorder& r) { return r.SetFace(1, g_point, 1), kVoid; },
         "RecorderSetFacefailed ,wrong state"},
        {"FrameAvailable(texture)",
         [](NativeRecorder& r) { return r.FrameAvailable(3, 0, true, 0); },
         "RecorderFrameAvailablefailed ,wrong state"},
        {"FrameAvailable(buffer)",
         [](NativeRecorder& r) { return r.FrameAvailable(nullptr, 0, true, 0); },
         "RecorderFrameAvailablefailed ,wrong state"},
        {"TakePhoto", [](NativeRecorder& r) { return r.TakePhoto(); },
         "RecorderTakePhotofailed ,wrong state"},
        {"UpdateViewPosition",
         [](NativeRecorder& r) { return r.UpdateViewPosition(0, 1, 0, 0, 1, 1); },
         "RecorderUpdateViewPositionfailed ,wrong state"},
        {"MapScreenToOriginalPreview",
         [](NativeRecorder& r) { return r.MapScreenToOriginalPreview(g_point), kVoid; },
         "RecorderMapScreenToOriginalPreviewfailed ,wrong state"},
        {"SetVideoFlip", [](NativeRecorder& r) { return r.SetVideoFlip(0, true); },
         "RecorderSetVideoFlipfailed ,wrong state"},
        {"AddBgMusic", [](NativeRecorder& r) { return r.AddBgMusic(nullptr, 0, 0, 0); },
         "RecorderAddBgMusicfailed ,wrong state"},
        {"SetAudioSeek", [](NativeRecorder& r) { return r.SetAudioSeek(0); },
         "RecorderSetBgMusicSeekfailed ,wrong state"},
        {"AddSourceData",
         [](NativeRecorder& r) { return r.AddSourceData(AllocateMallocBytes(4), 4, 2, 0); },
         "RecorderAddSourceDatafailed ,wrong state"},
        {"SetVideoTempo", [](NativeRecorder& r) { return r.SetVideoTempo(2.0f); },
         "RecorderSetVideoTempofailed ,wrong state"},
        {"FlushMedia", [](NativeRecorder& r) { return r.FlushMedia(); },
         "RecorderFlushMediafailed ,wrong state"},
        {"CreateTextureId", [](NativeRecorder& r) { return r.CreateTextureId(); }, nullptr},
        {"StitchPart",
         [](NativeRecorder& r) {
             // The array lives only for the duration of the call. The path need not exist, because
             // the row expects -4 for the missing service and not an error about the file.
             const char* parts[] = {"/no/part.mp4"};
             return r.StitchPart(parts, 1, "/tmp/out.mp4");
         },
         nullptr},
        {"ForceRenderDestroyCallback",
         [](NativeRecorder& r) { return r.ForceRenderDestroyCallback(); }, nullptr},
        {"SetCallback", [](NativeRecorder& r) { return r.SetCallback(nullptr); }, nullptr},
        {"SetTextureCallback", [](NativeRecorder& r) { return r.SetTextureCallback(nullptr); },
         nullptr},
        {"SetScreenshotCallback",
         [](NativeRecorder& r) { return r.SetScreenshotCallback(nullptr); }, nullptr},
    };
}

// Methods of the multi-source service: with mode 0 they answer their gate value whether or not a
// service exists, and log nothing.
struct GateRow {
    const char* name;
    std::function<int32_t(NativeRecorder&)> call;
    // The exact answer expected in mode 0: kRecorderErrNotSupported for the capture layout, audio
    // source and AEC rows, a plain -1 for the border and background rows.
    int32_t gate;
};

// The rows with odd arguments, equal ids for SetAECConfig and a negative id for
// SetPureColorBorder, expect the same value as the ordinary rows, so the mode is tested before the
// arguments. RemovePureColorBorder's row supplies its -1 itself; what it tests is that nothing
// about a wrong state is logged.
std::vector<GateRow> ModeGateRows() {
    return {
        {"AddCaptureLayout",
         [](NativeRecorder& r) { return r.AddCaptureLayout(0, g_rect, false, 0); },
         kRecorderErrNotSupported},
        {"UpdateCaptureLayout",
         [](NativeRecorder& r) { return r.UpdateCaptureLayout(1, 0, g_rect); },
         kRecorderErrNotSupported},
        {"RemoveCaptureLayout", [](NativeRecorder& r) { return r.RemoveCaptureLayout(1); },
         kRecorderErrNotSupported},
        {"AddAudioSource", [](NativeRecorder& r) { return r.AddAudioSource(nullptr, true); },
         kRecorderErrNotSupported},
        {"UpdateAudioSource", [](NativeRecorder& r) { return r.UpdateAudioSource(nullptr); },
         kRecorderErrNotSupported},
        {"RemoveAudioSource", [](NativeRecorder& r) { return r.RemoveAudioSource(0); },
         kRecorderErrNotSupported},
        {"SetAECConfig", [](NativeRecorder& r) { return r.SetAECConfig(1, 2, true); },
         kRecorderErrNotSupported},
        {"SetAECConfig(equal)", [](NativeRecorder& r) { return r.SetAECConfig(3, 3, true); },
         kRecorderErrNotSupported},
        {"RemoveAECConfig", [](NativeRecorder& r) { return r.RemoveAECConfig(); },
         kRecorderErrNotSupported},
        {"SetPureColorBorder", [](NativeRecorder& r) { return r.SetPureColorBorder(0, 1, 0, 0); },
         -1},
        {"SetPureColorBorder(negative id)",
         [](NativeRecorder& r) { return r.SetPureColorBorder(-1, 1, 0, 0); }, -1},
        {"RemovePureColorBorder", [](NativeRecorder& r) { return r.RemovePureColorBorder(0), -1; },
         -1},
        {"SetBackgroundColor", [](NativeRecorder& r) { return r.SetBackgroundColor(0, 0xff); }, -1},
        {"SetBackgroundDisplayMode",
         [](NativeRecorder& r) { return r.SetBackgroundDisplayMode(0, 1); }, -1},
        {"SetBackgroundBuffer", [](NativeRecorder& r) { return r.SetBackgroundBuffer(0, nullptr); },
         -1},
        {"ClearBackground", [](NativeRecorder& r) { return r.ClearBackground(0); }, -1},
    };
}

// The recorder is constructed but never prepared, so it has no service throughout. One recorder
// serves all rows, which also shows that a refused call does not change how the next one is
// answered.
TEST(NativeRecorderGatesTest, WithoutAServiceEveryMethodAnswersMinusFourAndLogsItsState) {
    testkit::UmbLogCapture log;
    NativeRecorder recorder;
    for (const auto& row : ServiceRows()) {
        SCOPED_TRACE(row.name);
        // Needed for the exact count below, since some rows share a line. FrameAvailable appears
        // twice with the same text: without clearing, its second row would count 2 instead of 1.
        log.Clear();
        const int32_t rc = row.call(recorder);
        // Only rows with a real return value are compared with -4. For the void rows the log line
        // is the whole evidence.
        if (rc != kVoid) EXPECT_EQ(rc, kNativeRecorderNoService);
        if (row.wrongState) {
            // Exactly one line, so a method that reports the missing service twice, for example
            // through a second method it calls, fails here.
            EXPECT_EQ(log.Count("RecorderService", row.wrongState), 1u) << log.Tail(3);
            EXPECT_TRUE(log.Contains("(native_recorder:", "RecorderService")) << log.Tail(3);
        }
    }
    // Release stands outside the table because it returns nothing and is the call that normally
    // ends a service. Without a service it must log its own line and return.
    log.Clear();
    recorder.Release();
    EXPECT_TRUE(log.Contains("RecorderReleasefailed ,wrong state", "RecorderService"));
}

TEST(NativeRecorderGatesTest, ModeGatesComeFirstWithOrWithoutAService) {
    testkit::UmbLogCapture log;
    NativeRecorder recorder;
    // The unprepared pass has to come first, as the same recorder is used for both and the second
    // pass gives it a service. Mode 0 is in force even before Prepare, so both passes expect the
    // same values.
    for (bool prepared : {false, true}) {
        if (prepared) ASSERT_EQ(recorder.Prepare(-1, 0), 0);
        for (const auto& row : ModeGateRows()) {
            SCOPED_TRACE(std::string(row.name) + (prepared ? " prepared" : " unprepared"));
            log.Clear();
            EXPECT_EQ(row.call(recorder), row.gate);
            // In the unprepared pass this proves the order of the tests: had the service been
            // looked for first, the method would have logged its wrong state.
            EXPECT_EQ(log.Count("RecorderService", "wrong state"), 0u) << log.Tail(3);
        }
        // A single-source recorder previews through its display only.
        log.Clear();
        // The code is -4 even in the prepared pass, where a service exists. The number alone
        // cannot tell this refusal from a missing service, so the message is checked too.
        EXPECT_EQ(recorder.StartPreview(), kNativeRecorderNoService);
        EXPECT_TRUE(log.Contains("single recorder not support preview without display"));
    }
    recorder.Release();
}

TEST(NativeRecorderGatesTest, PrepareRefusesWithoutChangingTheRecorder) {
    testkit::UmbLogCapture log;
    NativeRecorder recorder;
    // The baseline is taken after the log capture and the recorder exist but before the first
    // Prepare, so only threads that come with a service count as new. Both lists are sorted
    // because std::includes requires it.
    auto idle = testkit::ThreadNames();
    std::sort(idle.begin(), idle.end());
    // Any mode but 0 makes the multi-source service; a second Prepare keeps it and its mode.
    ASSERT_EQ(recorder.Prepare(-1, 1), 0);
    EXPECT_EQ(recorder.mode(), 1);
    log.Clear();
    // The refusal uses the same -4 as a missing service, although one exists. The log line and the
    // unchanged mode tell the two apart.
    EXPECT_EQ(recorder.Prepare(-1, 0), kNativeRecorderNoService);
    EXPECT_TRUE(log.Contains("Recorder prepare failed, wrong state"));
    EXPECT_EQ(recorder.mode(), 1);
    // Only the multi-source service previews without a display.
    EXPECT_EQ(recorder.StartPreview(), 0);
    // Release is what allows a change of mode: the Prepare with mode 0 that was refused above
    // succeeds after it. The Stop in between answers -4, which shows that the service is gone.
    recorder.Release();
    EXPECT_EQ(recorder.Stop(), kNativeRecorderNoService);

    ASSERT_EQ(recorder.Prepare(-1, 0), 0);
    log.Clear();
    // The same refusal in the other direction, from mode 0 to mode 1, and then with the mode
    // already in force. Asking for the same mode again is no exception.
    EXPECT_EQ(recorder.Prepare(-1, 1), kNativeRecorderNoService);
    EXPECT_TRUE(log.Contains("Recorder prepare failed, wrong state"));
    EXPECT_EQ(recorder.Prepare(-1, 0), kNativeRecorderNoService);
    EXPECT_EQ(recorder.mode(), 0);
    // The first service is still the one answering.
    EXPECT_EQ(recorder.UpdateAnimationFilter(0, nullptr), kRecorderErrBadArgument);

    // Release twice, then prepare again on a renewed micro core.
    recorder.Release();
    // A second Release finds nothing to take down and must not spoil the Prepare that follows.
    recorder.Release();
    EXPECT_EQ(recorder.Stop(), kNativeRecorderNoService);
    ASSERT_EQ(recorder.Prepare(-1, 0), 0);
    // This call serves as a probe for a live service: with one, the null argument is refused with
    // kRecorderErrBadArgument, without one the answer would be -4.
    EXPECT_EQ(recorder.UpdateAnimationFilter(0, nullptr), kRecorderErrBadArgument);
    recorder.Release();
    // No thread of the service outlives Release.
    auto after = testkit::ThreadNames();
    std::sort(after.begin(), after.end());
    // Repeated names count: if a name occurs once in the baseline and twice afterwards, the check
    // fails. Fewer threads than before are accepted.
    EXPECT_TRUE(std::includes(idle.begin(), idle.end(), after.begin(), after.end()))
        << testing::PrintToString(after);
}

TEST(NativeRecorderGatesTest, FailedOperationsAnswerTheirCode) {
    testkit::UmbLogCapture log;
    NativeRecorder recorder;
    ASSERT_EQ(recorder.Prepare(-1, 0), 0);
    // Prepared, not recording: the service refuses Stop; the facade passes the refusal on.
    log.Clear();
    // This code comes from the service itself and differs from the facade's -4, so a caller can
    // tell "not recording" from "not prepared".
    EXPECT_EQ(recorder.Stop(), kRecorderErrWrongState);
    EXPECT_TRUE(log.Contains("invoke RecorderStopReq failed. ret[-20008011]", "RecorderService"))
        << log.Tail(5);
    // Bad input reaches the service and comes back as a code, never 0.
    testkit::TempDir dir;
    // The folder "missing" is never created inside the temporary directory, so no file can be
    // opened at this path.
    const std::string unwritable = dir.File("missing/part.mp4");
    struct Bad {
        const char* name;
        std::function<int32_t()> call;
    };
    // The lambdas refer to the recorder and the path by reference and run in the loop below, while
    // both are alive. They share one recorder, so each refusal must leave it fit for the next row.
    const std::vector<Bad> bad = {
        {"Start(null)", [&] { return recorder.Start(nullptr, -1); }},
        {"Start(empty)", [&] { return recorder.Start("", -1); }},
        {"Start(unwritable)", [&] { return recorder.Start(unwritable.c_str(), -1); }},
        {"FrameAvailable(null buffer)",
         [&] { return recorder.FrameAvailable(nullptr, 0, true, 0); }},
        {"AddSourceData(0 bytes)", [&] { return recorder.AddSourceData(nullptr, 0, 0, 0); }},
        {"AddSourceData(odd bytes)",
         [&] { return recorder.AddSourceData(AllocateMallocBytes(3), 3, 1, 0); }},
        {"SetDisplaySize(0)", [&] { return recorder.SetDisplaySize(0, 640); }},
        {"SetDisplaySize(9000)", [&] { return recorder.SetDisplaySize(360, 9000); }},
        {"UpdateAnimationFilter(null)", [&] { return recorder.UpdateAnimationFilter(0, nullptr); }},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.name);
        // Only the sign is checked, because the rows fail for different reasons and their codes
        // differ.
        EXPECT_LT(row.call(), 0);
    }
    // Start must not have created the missing folder or left a file behind on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(unwritable));
    recorder.Release();
}

// Calls from several threads while another releases: each answers a code of the live service or
// -4, and once Release has returned every call answers -4 (ASan/TSan see any freed service).
TEST(NativeRecorderGatesTest, CallsRacingReleaseNeverReachAFreedService) {
    // How the calls interleave with Release varies from run to run, so the race is repeated, each
    // time with a new recorder.
    for (int round = 0; round < 3; ++round) {
        NativeRecorder recorder;
        ASSERT_EQ(recorder.Prepare(-1, 0), 0);
        // The threads spin on this flag until all four exist, so that their calls overlap Release
        // instead of finishing before it starts.
        std::atomic<bool> go{false};
        std::atomic<bool> released{false};
        std::atomic<int> lateAnswers{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because the loop changes it. The rest is
            // captured by reference and stays alive until the joins below.
            callers.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    // Read before the call, not after it. A call that began during Release may
                    // rightly return a service code; if the flag were read afterwards it could
                    // already be true, and that answer would be counted as late.
                    const bool after = released.load();
                    int32_t rc = 0;
                    // The offset by t makes the threads start with different methods: thread 0
                    // with SetDisplaySize, thread 1 with TakePhoto. Over 200 turns each thread
                    // makes each of the four calls 50 times.
                    switch ((t + i) % 4) {
                        case 0:
                            rc = recorder.SetDisplaySize(360, 640);
                            break;
                        case 1:
                            rc = recorder.TakePhoto();
                            break;
                        case 2:
                            // A new block for each call, so the threads never share a buffer and
                            // the recorder is the only thing they contend for.
                            rc = recorder.AddSourceData(AllocateMallocBytes(4), 4, 2, 0);
                            break;
                        default:
                            rc = recorder.Stop();
                            break;
                    }
                    if (after && rc != kNativeRecorderNoService) lateAnswers.fetch_add(1);
                }
            });
        }
        go.store(true);
        recorder.Release();
        // Set only once Release has returned, so a thread that reads true knows its next call
        // starts after the take-down.
        released.store(true);
        // The joins must come before the recorder and the flags go out of scope. No ASSERT may
        // stand between starting the threads and this line: its early return would destroy
        // joinable threads and end the process.
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(lateAnswers.load(), 0);
    }
}

// The application may release the recorder from inside a callback, on the service's own queue:
// the take-down moves to a thread of its own, later calls answer -4 and the destructor waits.
class ReleasingOnExit : public recording_rig::RecordingEvents {
  public:
    // The pointer is not owned. The recorder is given this object as its callback, so an owning
    // pointer back could keep both alive; instead the recorder has to outlive the callbacks.
    explicit ReleasingOnExit(NativeRecorder* recorder) : recorder_(recorder) {}
    void OnExit(int64_t videoUs, int64_t audioUs) override {
        // The base class records the exit, which is what raises the exitCount the test polls.
        RecordingEvents::OnExit(videoUs, audioUs);
        // This runs on the service's queue. Waiting here for the queue to finish would mean
        // waiting for this very callback, which is why the take-down needs another thread.
        recorder_->Release();
    }

  private:
    NativeRecorder* recorder_;
};

TEST(NativeRecorderGatesTest, ReleaseFromInsideACallback) {
    testkit::TempDir dir;
    // Held by pointer so that the test can destroy it at a chosen moment, before the next recorder
    // is made.
    auto recorder = std::make_unique<NativeRecorder>();
    ASSERT_EQ(recorder->Prepare(-1, 0), 0);
    auto events = std::make_shared<ReleasingOnExit>(recorder.get());
    ASSERT_EQ(recorder->SetCallback(events), 0);
    recorder->SetRecVideoSize(720, 1280);
    int surface = 0;
    ASSERT_EQ(recorder->SetCaptureSurface(&surface, 720, 1280, 0), 0);
    {
        // The rig works on the recorder by reference, so the inner block ends its life before the
        // recorder is reset.
        recording_rig::SteppedRecordingRig rig(*recorder);
        ASSERT_EQ(recorder->Start(dir.File("part.mp4").c_str(), -1), 0);
        ASSERT_TRUE(rig.Begin());
        // A step is 10 ms of capture, so 30 steps feed about 300 ms and Cancel meets a recording
        // in progress.
        for (int i = 0; i < 30; ++i) rig.Step();
        recorder->Cancel();
        // The exit arrives on another thread some time after Cancel, so the test polls for it.
        // Exactly one is expected.
        ASSERT_TRUE(testkit::WaitUntil([&] { return events->exitCount() == 1; }));
        rig.End();
    }
    EXPECT_EQ(recorder->Stop(), kNativeRecorderNoService);
    recorder.reset();  // waits for the take-down
    // A new recorder prepares as usual once the old one is gone.
    NativeRecorder next;
    EXPECT_EQ(next.Prepare(-1, 0), 0);
    next.Release();
}

}  // namespace native_recorder_gates_test
