// SingleRecorderService's requests against its state machine, its encoder settings, and bad
// input: each answer code, the log line of a refusal, and that nothing was recorded or changed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/AudioAECConfig.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/SingleRecorderEncodeSettings.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "platform/media/SampleBuffer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace single_recorder_service_test {

using single_recorder_rig::ServiceRig;
using namespace zerivo::nerbo;

// --- encoder settings ------------------------------------------------------------------------

TEST(SingleRecorderSettingsTest, EncodeKeysStoreTheirFieldOrAreRefused) {
    // One row is one call: the key and value sent, whether it must be accepted, and which settings
    // member to look at afterwards.
    struct Case {
        int32_t key;
        int32_t value;
        bool taken;
        // Pointer to the member the key writes. It is null for keys that have no member to
        // compare, and the loop then checks the return value alone.
        int32_t SingleRecorderEncodeSettings::*field;
        // Read only for accepted rows. A refused row is compared with the default, so its 0 here
        // is a filler.
        int32_t stored;
    };
    using S = SingleRecorderEncodeSettings;
    // Codec values are translated, not copied: 1 is stored as 3, 2 as 2 and 3 as 4, while 7 and -1
    // are refused. The other accepted keys store the value unchanged. Sizes must be above 0, and
    // 8193 is already too large.
    const Case cases[] = {
        {0, 0, true, &S::codecType, 0},      {0, 1, true, &S::codecType, 3},
        {0, 2, true, &S::codecType, 2},      {0, 3, true, &S::codecType, 4},
        {0, 7, false, &S::codecType, 0},     {0, -1, false, &S::codecType, 0},
        {1, 720, true, &S::videoWidth, 720}, {2, 1280, true, &S::videoHeight, 1280},
        {1, 0, false, &S::videoWidth, 0},    {2, 8193, false, &S::videoHeight, 0},
        {5, 3, true, &S::quality, 3},        {6, 60, true, &S::gop, 60},
        {7, 2000, true, &S::bitrate, 2000},  {8, 24, true, &S::fps, 24},
        {10, 90, true, &S::rotation, 90},    {11, 20, true, &S::crf, 20},
        {3, 1, false, nullptr, 0},           {4, 1, false, nullptr, 0},
        {9, 1, false, nullptr, 0},           {12, 1, false, nullptr, 0},
        {-1, 1, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " value " << c.value);
        // Fresh settings for every row, so a value stored by an earlier row cannot make a later
        // one pass.
        S settings;
        // Copy of the defaults taken before the call. A refused value must leave its member equal
        // to this, whatever the default is.
        const S before = settings;
        EXPECT_EQ(ApplyEncodeParam(settings, c.key, c.value), c.taken);
        if (c.field) EXPECT_EQ(settings.*c.field, c.taken ? c.stored : before.*c.field);
    }
}

TEST(SingleRecorderSettingsTest, VideoConfigFollowsTheQualityRules) {
    struct Case {
        // Inputs in the order in which the rows list them; the four unsigned members below are the
        // expected results.
        int32_t quality, bitrate, crf, fps, width, height;
        uint32_t avg, max, outCrf, outFps;
    };
    // In every row the maximum is 1.2 times the average, for example 3600 x 1.2 = 4320. A positive
    // bitrate replaces the derived average (2000 gives 2000 and 2400), while -5 counts as unset
    // and gives the same 1500 as 0 at 360x640. The default crf depends on quality: 16 for 0, 20
    // for 1, 36 for 5, and 22 for both 6 and -1.
    const Case cases[] = {
        // Quality 1 at 720x1280: 3.0 x 1200 kbps.
        {1, 0, 0, 30, 720, 1280, 3600, 4320, 20, 30},
        {1, 0, 0, 30, 360, 640, 1500, 1800, 20, 30},
        {1, 2000, 0, 30, 720, 1280, 2000, 2400, 20, 30},
        {1, -5, 0, 30, 360, 640, 1500, 1800, 20, 30},
        {0, 0, 0, 30, 540, 960, 2800, 3360, 16, 30},
        {5, 0, 0, 30, 540, 960, 800, 960, 36, 30},
        {6, 0, 0, 30, 540, 960, 1200, 1440, 22, 30},
        {-1, 0, 0, 30, 540, 960, 3200, 3840, 22, 30},
        // A set crf wins unless it is 23, which counts as unset.
        {1, 0, 30, 30, 720, 1280, 3600, 4320, 30, 30},
        {1, 0, 23, 30, 720, 1280, 3600, 4320, 20, 30},
        // The frame rate never exceeds the capture's preview rate.
        {1, 0, 0, 60, 720, 1280, 3600, 4320, 20, 30},
        {1, 0, 0, 24, 720, 1280, 3600, 4320, 20, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "quality " << c.quality << " bitrate " << c.bitrate << " crf " << c.crf
                     << " fps " << c.fps << " " << c.width << "x" << c.height);
        SingleRecorderEncodeSettings settings;
        settings.quality = c.quality;
        settings.bitrate = c.bitrate;
        settings.crf = c.crf;
        settings.fps = c.fps;
        settings.videoWidth = c.width;
        settings.videoHeight = c.height;
        // The stored codec value, not the request value. It must come out as mStrategyType
        // unchanged.
        settings.codecType = 3;
        // The 30 is the preview rate that caps the frame rate: a setting of 60 becomes 30, while
        // 24 stays 24. The 77 is an arbitrary id that must come back in eventReportId.
        const TesqoVideoEncodeConfig config = MakeRecorderVideoConfig(settings, 30, 77);
        EXPECT_EQ(config.mAvgBitRate, c.avg);
        EXPECT_EQ(config.mMaxBitRate, c.max);
        EXPECT_EQ(config.mCrf, c.outCrf);
        EXPECT_EQ(config.mFps, c.outFps);
        EXPECT_EQ(config.mDstWidth, uint32_t(c.width));
        EXPECT_EQ(config.mStrategyType, 3u);
        EXPECT_EQ(config.mEncoderFeature, 0x110u);
        EXPECT_EQ(config.eventReportId, 77);
    }
}

// --- states ----------------------------------------------------------------------------------

struct Request {
    // Must match the request name in the service's refusal log line exactly, because the expected
    // line is built from it.
    const char* name;
    // States that accept the request, one bit per state. 0x110 means 0x10 or 0x100, and the same
    // number is printed in the refusal line.
    int32_t mask;
    bool changesState;  // accepted, it moves the service on: not called then
    std::function<int32_t(SingleRecorderService&)> call;
};

// The lambdas capture the path by value, so the returned list does not depend on the caller's
// string staying alive.
std::vector<Request> Requests(const std::string& part) {
    return {
        {"RecorderStartReq", 0x100, true,
         [part](SingleRecorderService& s) {
             return s.Start({part, -1});
         }},
        {"RecorderStopReq", 0x1000, true, [](SingleRecorderService& s) { return s.Stop(); }},
        {"RecorderCancelReq", 0x1000, true, [](SingleRecorderService& s) { return s.Cancel(); }},
        {"RecorderSetEncodeParamReq", 0x110, false,
         [](SingleRecorderService& s) {
             // Key 6 is the gop in the settings table above, a valid pair, so a refusal can come
             // only from the state.
             return s.SetEncodeParam({6, 30});
         }},
        {"RecorderVideoSizeReq", 0x111, false,
         [](SingleRecorderService& s) {
             return s.SetVideoSize({ServiceRig::kWidth, ServiceRig::kHeight});
         }},
        {"RecorderQuietAudioReq", 0x110, false,
         [](SingleRecorderService& s) { return s.Mute(false); }},
        {"RecorderBgMusicReq", 0x110, false,
         [](SingleRecorderService& s) {
             return s.AddBackgroundMusic({"", 0, 0, 15'000'000});
         }},
        {"RecorderBgMusicSeekReq", 0x110, false,
         [](SingleRecorderService& s) { return s.SetAudioSeek({0}); }},
        {"RecorderTempoReq", 0x110, false,
         [](SingleRecorderService& s) {
             RecorderTempoReq tempo(1.0f);
             return s.SetVideoTempo(tempo);
         }},
        {"RecorderCreateTextureReq", 0x10, false,
         [](SingleRecorderService& s) { return s.CreateTexture(); }},
        {"RecorderSetDisplayReq", 0x110, true,
         [](SingleRecorderService& s) { return s.SetDisplay({}); }},
        {"RecorderSetDisplaySizeReq", 0x110, false,
         [](SingleRecorderService& s) {
             return s.SetDisplaySize({ServiceRig::kWidth, 320});
         }},
        {"RecorderSetCaptureSurfaceReq", 0x110, true,
         [](SingleRecorderService& s) {
             // The null surface is harmless here: the request is marked as state changing, so the
             // test sends it only in states that refuse it.
             RecorderSetCaptureSurfaceReq surface(nullptr, ServiceRig::kWidth, 320, 0);
             return s.SetCaptureSurface(surface);
         }},
        {"RecorderTaskDoneReq", 0x10000, true,
         [](SingleRecorderService& s) {
             // There is no direct method call for this one; the message is posted itself, and
             // SendMsg hands back the answer code.
             return s.SendMsg(std::make_shared<RecorderTaskDoneReq>(), true);
         }},
        {"FrameProgressReq", 0x11000, false,
         [](SingleRecorderService& s) {
             return s.SendMsg(std::make_shared<FrameProgressReq>(1), true);
         }},
    };
}

// Brings a fresh service into `state` and runs `body` there. Stopping lasts only until the frame
// cache's report of the complete part is handled on the service queue, so that state is entered
// and examined inside one task of that queue.
void InState(ServiceRig& rig, int32_t state, const std::string& part,
             const std::function<void()>& body) {
    // Created and prepared are already set up by the rig's constructor, so only the later states
    // need the preview started.
    if (state != RecorderService::kStateCreated && state != RecorderService::kStatePrepared) {
        rig.Preview();
    }
    // Stopping can be reached only by way of recording, so both states share the start and the
    // feeding of frames.
    if (state == RecorderService::kStateRecording || state == RecorderService::kStateStopping) {
        // A failed ASSERT leaves this helper, not the calling test: the body is skipped and the
        // caller carries on with its next state.
        ASSERT_EQ(rig.service().Start({part, -1}), 0);
        rig.Feed(300'000);
    }
    if (state != RecorderService::kStateStopping) return body();
    // The report that ends the stopping state waits behind this task on the queue, so the state
    // holds until the lambda returns. Calling the body after the task instead would race with that
    // report.
    rig.service().ReceiveSyncTask([&] {
        // EXPECT and not ASSERT, because the lambda returns a value and ASSERT expands to a plain
        // return.
        EXPECT_EQ(rig.service().Stop(), 0);
        body();
        return 0;
    });
}

TEST(SingleRecorderStateTest, EachRequestIsRefusedOutsideItsStates) {
    testkit::TempDir dir;
    const std::string part = dir.File("part.mp4");
    for (const int32_t state : {0x1, 0x10, 0x100, 0x1000, 0x10000}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        // The second argument decides whether the rig prepares the service; it is false only for
        // the created state, which must be seen before Init.
        ServiceRig rig(-1, state != RecorderService::kStateCreated);
        InState(rig, state, part, [&] {
            // Guards the setup: if the state was not reached, the answers below would be judged
            // against the wrong bit.
            ASSERT_EQ(rig.service().GetState(), state);
            for (const Request& r : Requests(part)) {
                SCOPED_TRACE(r.name);
                // In state 0x100, mask 0x110 leaves 0x100 and is accepted, while mask 0x1000
                // leaves 0 and is refused.
                const bool accepted = (state & r.mask) != 0;
                // An accepted Start, for example, would move the service on to recording, and the
                // remaining requests would then be tested in the wrong state.
                if (accepted && r.changesState) continue;
                // A new capture per request, so the count of one below belongs to this call alone.
                testkit::UmbLogCapture log;
                const int32_t ret = r.call(rig.service());
                // Both numbers are printed in decimal, so a stop request in state 0x100 reads
                // "RecorderStopReq failed ,invalid state 256 request state 4096". The space before
                // the comma is part of the text.
                const std::string line = std::string(r.name) + " failed ,invalid state " +
                                         std::to_string(state) + " request state " +
                                         std::to_string(r.mask);
                if (accepted) {
                    // Acceptance means just that the state did not refuse the call. It may still
                    // fail for another reason, so success is not demanded.
                    EXPECT_NE(ret, kRecorderErrWrongState);
                    EXPECT_FALSE(log.Contains(line));
                } else {
                    EXPECT_EQ(ret, kRecorderErrWrongState);
                    EXPECT_EQ(log.Count("RecorderService", line), 1u);
                }
                // Checked for accepted and refused requests alike; the next request in the list
                // relies on it.
                EXPECT_EQ(rig.service().GetState(), state);
            }
        });
    }
}

TEST(SingleRecorderStateTest, InitTwiceKeepsTheFirstGraphAndUnInitTwiceIsHarmless) {
    testkit::TempDir dir;
    ServiceRig rig;
    // The rig has already prepared the service, so this second Init is refused; the preview that
    // follows shows the first setup still works.
    EXPECT_EQ(rig.service().Init({-1}), kRecorderErrWrongState);
    rig.Preview();
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
    EXPECT_EQ(rig.service().UnInit(), 0);
    EXPECT_EQ(rig.service().UnInit(), 0);
    // Release goes back to created, not prepared, which is what lets the next Init be accepted.
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    // Released, the service can be prepared again.
    EXPECT_EQ(rig.service().Init({-1}), 0);
    rig.Preview();
    EXPECT_EQ(rig.service().Start({dir.File("part.mp4"), -1}), 0);
}

TEST(SingleRecorderStateTest, ProgressReachesTheCallbackOnlyWhenItGrows) {
    testkit::TempDir dir;
    ServiceRig rig;
    rig.Preview();
    ASSERT_EQ(rig.service().Start({dir.File("part.mp4"), -1}), 0);
    // The first 100'000 is reported, its repeat and the lower 50'000 are dropped, and 100'001
    // passes because it exceeds the highest so far by one.
    for (const int64_t progress : {100'000, 100'000, 50'000, 100'001}) {
        // A value that is not passed on is still a handled message, so the answer stays 0.
        EXPECT_EQ(rig.service().SendMsg(std::make_shared<FrameProgressReq>(progress), true), 0);
    }
    // Progress from the frame cache is accepted too, but it adds no entry to the durations
    // compared below.
    EXPECT_EQ(rig.service().SendMsg(std::make_shared<FrameCacheProgressReq>(90'000), true), 0);
    EXPECT_EQ(rig.callbacks().Durations(), (std::vector<int64_t>{100'000, 100'001}));
}

TEST(SingleRecorderStateTest, OperationsOfTheMultiSourceServiceAreNotSupported) {
    ServiceRig rig;
    SingleRecorderService& s = rig.service();
    // A named object because ConfigAec is given its address; it outlives the calls made in the
    // loop.
    AudioAECConfig aec{0, 1, true};
    const std::pair<const char*, std::function<int32_t()>> calls[] = {
        {"StartPreview", [&] { return s.StartPreview(); }},
        {"SetPureColorBorder",
         [&] {
             return s.SetPureColorBorder({1, 0xff, 0, 0});
         }},
        {"RemovePureColorBorder", [&] { return s.RemovePureColorBorder({0}); }},
        {"AddCaptureLayout", [&] { return s.AddCaptureLayout({}); }},
        {"UpdateCaptureLayout", [&] { return s.UpdateCaptureLayout({}); }},
        {"RemoveCaptureLayout", [&] { return s.RemoveCaptureLayout({}); }},
        {"SetBackgroundColor", [&] { return s.SetBackgroundColor({}); }},
        {"SetBackgroundBuffer", [&] { return s.SetBackgroundBuffer({}); }},
        {"SetBackgroundDisplayMode", [&] { return s.SetBackgroundDisplayMode({}); }},
        {"ClearBackground", [&] { return s.ClearBackground({}); }},
        {"AddAudioSource", [&] { return s.AddAudioSource({}); }},
        {"UpdateAudioSource", [&] { return s.UpdateAudioSource({}); }},
        {"RemoveAudioSource", [&] { return s.RemoveAudioSource({}); }},
        {"ConfigAec", [&] { return s.ConfigAec({&aec}); }},
    };
    // The service is prepared here, and the answer must be "not supported" rather than "wrong
    // state".
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), kRecorderErrNotSupported) << name;
}

// --- bad input -------------------------------------------------------------------------------

TEST(SingleRecorderInputTest, BadSizesAreRefusedAndChangeNothing) {
    ServiceRig rig;
    rig.Preview();
    // Each pair has one bad side, so width and height are both tested at the low and the high end.
    const int32_t sizes[][2] = {{0, 320}, {176, 0}, {-2, 320}, {8193, 320}, {176, 8194}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        EXPECT_EQ(rig.service().SetVideoSize({size[0], size[1]}), kRecorderErrBadArgument);
        EXPECT_EQ(rig.service().SetDisplaySize({size[0], size[1]}), kRecorderErrBadArgument);
        // Sends the width alone. In {176, 0} and {176, 8194} the width is valid, so those two
        // calls succeed and do store it.
        EXPECT_EQ(rig.service().SetEncodeParam({1, size[0]}),
                  size[0] > 0 && size[0] <= 8192 ? 0 : kRecorderErrBadArgument);
    }
    const auto settings = rig.service().GetEncodeSettings();
    // The height is the side to compare, since the valid widths above were really written.
    EXPECT_EQ(settings.videoHeight, ServiceRig::kHeight);
    EXPECT_EQ(rig.service().SetEncodeParam({4, 1}), kRecorderErrBadArgument);
}

TEST(SingleRecorderInputTest, BadFramesAndPcmAreRefused) {
    ServiceRig rig;
    rig.Preview();
    // Base time for the whole test; frames and audio are placed relative to it.
    const int64_t t = rig.now();
    RecorderVideoFrameReq noBuffer;
    // A valid time, so the missing buffer is the one thing wrong with this frame.
    noBuffer.pts = t;
    EXPECT_EQ(rig.service().AddVideoFrame(noBuffer), kRecorderErrBadArgument);
    // A sample buffer that carries PCM, not a picture.
    RecorderVideoFrameReq noFormat;
    noFormat.pts = t;
    // 882 bytes of 16-bit mono are 441 samples, which is 10 ms at 44100 Hz.
    noFormat.pixelBuffer = platform::SampleBuffer::CreateForPcm({44100, 1, 16, false, false},
                                                                std::vector<uint8_t>(882), {});
    ASSERT_TRUE(noFormat.pixelBuffer);
    EXPECT_EQ(rig.service().AddVideoFrame(noFormat), -20008012);

    EXPECT_EQ(rig.PushFrame(t + 40'000), 0);
    // One unit earlier than the last frame is refused, while the next line shows that an equal
    // time is accepted: times may repeat but not go back.
    EXPECT_EQ(rig.PushFrame(t + 39'999), kRecorderErrBadArgument);
    EXPECT_EQ(rig.PushFrame(t + 40'000), 0);

    testkit::UmbLogCapture log;
    EXPECT_EQ(rig.PushAudio(0, t), kRecorderErrBadArgument);
    // An odd byte count cuts a 16-bit sample in half, so the block is refused even though it is
    // not empty.
    EXPECT_EQ(rig.PushAudio(881, t), kRecorderErrBadArgument);
    EXPECT_EQ(rig.PushAudio(882, t + 10'000), 0);
    // Audio follows the same order rule as video: one unit before the last accepted block is too
    // early.
    EXPECT_EQ(rig.PushAudio(882, t + 9'999), kRecorderErrBadArgument);
    EXPECT_EQ(log.Count("RecorderService", "AddAudioFrame bad block: 881 bytes"), 1u);
}

TEST(SingleRecorderInputTest, BadPathsRecordNothing) {
    testkit::TempDir dir;
    ServiceRig rig;
    rig.Preview();
    // A folder cannot be made under a plain file.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("plain"), "x"));
    // In turn: no path, a folder that cannot be created, a place where no file can be made, and an
    // existing folder instead of a file.
    const std::string paths[] = {"", dir.File("plain/part.mp4"), "/proc/part.mp4", dir.path()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_NE(rig.service().Start({path, -1}), 0);
        // A failed start must stay in preview, which also lets the next path be tried on the same
        // rig.
        EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
        // The temporary folder itself exists, so it is left out of the check that nothing was
        // created.
        if (path != dir.path()) EXPECT_NE(::access(path.c_str(), F_OK), 0);
    }
    const char* part = "part.mp4";
    // The null second entry is reached only with a count of 2. With a count of 1 the list is
    // valid, so the last two calls fail because of their output path.
    const char* parts[] = {part, nullptr};
    const std::string out = dir.File("out.mp4");
    EXPECT_EQ(rig.service().StitchPart(nullptr, 1, out.c_str()), kRecorderErrBadArgument);
    EXPECT_EQ(rig.service().StitchPart(parts, 0, out.c_str()), kRecorderErrBadArgument);
    EXPECT_EQ(rig.service().StitchPart(parts, 2, out.c_str()), kRecorderErrBadArgument);
    EXPECT_EQ(rig.service().StitchPart(parts, 1, nullptr), kRecorderErrBadArgument);
    EXPECT_EQ(rig.service().StitchPart(parts, 1, ""), kRecorderErrBadArgument);
    // None of the refused calls may leave an output file behind.
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}

}  // namespace single_recorder_service_test
