// MultiRecorderService's recording cycle without waiting for media: the encoder keys, the
// requests of the cycle against their states, progress, where Stop ends a part (its limit, its
// progress, the tempo), a part without any audio source, and bad input — answer codes, log lines
// and what the components were told.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/tests/support/multi_recorder_service_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace multi_recorder_cycle_test {

using multi_recorder_service_rig::EventSink;
using multi_recorder_service_rig::MultiServiceRig;
using namespace zerivo::nerbo;

// F_OK asks for existence alone, so an empty or unfinished file counts as well; the tests use this
// mainly to show that no file was left behind.
bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A video progress report, as the capture plugin sends it.
int32_t SendProgress(MultiServiceRig& rig, int64_t progress) {
    // Answers 0 even when the service passes nothing on, as for a value below the last one, so
    // callers check the callbacks or log lines for the effect.
    return PluginHelper::SendMsg(rig.shared(), std::make_shared<FrameProgressReq>(progress), true);
}

// --- encoder settings ------------------------------------------------------------------------

TEST(MultiRecorderCycleTest, EncodeKeysAreTheSharedTableAndUnknownKeysAreRefused) {
    // One rig serves every case, so the settings pile up: a refused key must leave what earlier
    // cases stored, which the reads after the loop check.
    MultiServiceRig rig;
    struct Case {
        int32_t key;
        int32_t value;
        int32_t answer;
    };
    // Read together with the settings below, key 6 lands in gop, 7 in bitrate, 10 in rotation, 11
    // in crf and 5 in quality. Key 0 is a known key that still refuses a value, while 3, 9 and 12
    // are refused as keys.
    const Case cases[] = {
        {0, 1, 0},
        {0, 7, kRecorderErrBadArgument},
        {6, 60, 0},
        {7, 2000, 0},
        {10, 90, 0},
        {11, 20, 0},
        {5, 3, 0},
        {3, 1, kRecorderErrBadArgument},
        {9, 1, kRecorderErrBadArgument},
        {12, 1, kRecorderErrBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " value " << c.value);
        // A fresh capture for each case keeps the count of failure lines below to this one
        // request.
        testkit::UmbLogCapture log;
        EXPECT_EQ(rig.service().SetEncodeParam({c.key, c.value}), c.answer);
        // The request is logged with its key and value whether it is accepted or refused.
        EXPECT_TRUE(log.Contains("RecorderSetEncodeParamReq key " + std::to_string(c.key) +
                                     " value " + std::to_string(c.value),
                                 "RecorderService"));
        // A refusal is logged exactly once and an accepted key logs no failure, hence a count and
        // not just a search.
        EXPECT_EQ(log.Count("RecorderService", "RecorderSetEncodeParamReq set param failed, key " +
                                                   std::to_string(c.key)),
                  c.answer == 0 ? 0u : 1u);
    }
    const RecorderEncodeSettings s = rig.service().GetEncodeSettings();
    EXPECT_EQ(s.codecType, 3);  // value 1 stored as 3; value 7 changed nothing
    EXPECT_EQ(s.gop, 60);
    EXPECT_EQ(s.bitrate, 2000);
    EXPECT_EQ(s.rotation, 90);
    EXPECT_EQ(s.crf, 20);
    EXPECT_EQ(s.quality, 3);

    // Each request has one bad side: width 0, then height 9000 beside a valid width of 176. The
    // width still reads 0 afterwards, so a size is checked as a whole before either side is
    // stored.
    EXPECT_EQ(rig.service().SetVideoSize({0, 320}), kRecorderErrBadArgument);
    EXPECT_EQ(rig.service().SetVideoSize({176, 9000}), kRecorderErrBadArgument);
    EXPECT_EQ(rig.service().GetEncodeSettings().videoWidth, 0);
    EXPECT_EQ(rig.service().SetVideoSize({176, 320}), 0);
    EXPECT_EQ(rig.service().GetEncodeSettings().videoHeight, 320);
}

// --- states ----------------------------------------------------------------------------------

TEST(MultiRecorderCycleTest, CycleRequestsAreRefusedOutsideTheirStates) {
    // A single rig is walked through the states 0x10, 0x100 and 0x1000 in turn. Each request that
    // the current state does not allow must be refused, logged with both numbers, and leave the
    // state as it was.
    testkit::TempDir dir;
    const std::string part = dir.File("part.mp4");
    struct Request {
        const char* name;
        // The states that allow the request, one bit each: 0x110 means both 0x10 and 0x100, so
        // seek, tempo and encoder keys are closed once a part is recording.
        int32_t mask;
        std::function<int32_t(MultiRecorderService&)> call;
    };
    const std::vector<Request> requests = {
        {"RecorderStopReq", 0x1000, [](MultiRecorderService& s) { return s.Stop(); }},
        {"RecorderCancelReq", 0x1000, [](MultiRecorderService& s) { return s.Cancel(); }},
        {"RecorderAudioSeekReq", 0x110,
         [](MultiRecorderService& s) { return s.SetAudioSeek({0}); }},
        {"RecorderTempoReq", 0x110,
         [](MultiRecorderService& s) {
             RecorderTempoReq tempo(1.0f);
             return s.SetVideoTempo(tempo);
         }},
        {"RecorderSetEncodeParamReq", 0x110,
         [](MultiRecorderService& s) {
             return s.SetEncodeParam({6, 30});
         }},
        {"RecorderTaskDoneReq", 0x10000,
         [](MultiRecorderService& s) {
             // Sent as a message because it comes from a component and not from the caller. Its
             // state 0x10000 is not among those visited, so it is refused in every round.
             return s.SendMsg(std::make_shared<RecorderTaskDoneReq>(), true);
         }},
    };
    MultiServiceRig rig;
    // The order matters, as each round builds on the state the previous one left: Preview moves
    // 0x10 to 0x100, and Start moves that to 0x1000.
    for (const int32_t state : {0x10, 0x100, 0x1000}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        if (state == 0x100) rig.Preview();
        if (state == 0x1000) ASSERT_EQ(rig.service().Start({part, -1}), 0);
        ASSERT_EQ(rig.service().GetState(), state);
        for (const Request& r : requests) {
            // Allowed requests are skipped because they could change the state under the remaining
            // ones; Stop or Cancel would end the part in the 0x1000 round.
            if ((state & r.mask) != 0) continue;
            SCOPED_TRACE(r.name);
            testkit::UmbLogCapture log;
            // A component's message is answered 0 whatever its handler found.
            EXPECT_EQ(r.call(rig.service()), r.mask == 0x10000 ? 0 : kRecorderErrWrongState);
            // The log prints states in decimal: Stop in state 0x10 gives "invalid state 16 request
            // state 4096".
            EXPECT_TRUE(log.Contains(std::string(r.name) + " failed ,invalid state " +
                                     std::to_string(state) + " request state " +
                                     std::to_string(r.mask)));
            EXPECT_EQ(rig.service().GetState(), state);
        }
        testkit::UmbLogCapture log;
        // Start is tried in every round and accepted only in 0x100. In the 0x1000 round it names
        // the path already being recorded, and must be refused without disturbing that part.
        EXPECT_EQ(rig.service().Start({part, -1}), state == 0x100 ? 0 : kRecorderErrWrongState);
        if (state == 0x100) {
            // Back to preview, so that the next round can start its own part.
            ASSERT_EQ(rig.service().Cancel(), 0);
        } else {
            EXPECT_TRUE(log.Contains("RecorderStartReq failed ,invalid state " +
                                     std::to_string(state) + " request state 256"));
        }
    }
    // Ends the part that the 0x1000 round started. Both accepted starts used the same path, so the
    // missing file below shows that neither cancelled part left one.
    ASSERT_EQ(rig.service().Cancel(), 0);
    EXPECT_FALSE(Exists(part));
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
}

// --- progress and where a part stops ---------------------------------------------------------

TEST(MultiRecorderCycleTest, ProgressReachesTheCallbackOnlyWhenItGrows) {
    testkit::TempDir dir;
    MultiServiceRig rig;
    rig.Preview();
    ASSERT_EQ(rig.service().Start({dir.File("part.mp4"), -1}), 0);
    // Drops whatever Start itself reported, leaving just the progress sent below.
    rig.callbacks().Clear();
    // 1500 comes after 2000 and is swallowed: the callback sees 1000 and 2000, though all three
    // messages are answered 0.
    for (const int64_t progress : {1000, 2000, 1500}) {
        EXPECT_EQ(SendProgress(rig, progress), 0);
    }
    EXPECT_EQ(rig.callbacks().Durations(), (std::vector<int64_t>{1000, 2000}));
    ASSERT_EQ(rig.service().Cancel(), 0);
}

// With the camera previewing before Start, the part's picture counts from the instant recording
// time began: the latest preview picture opens it at 0 and the next frame comes at its own
// distance from Start (not at 0, nor one frame later, as when the first tick opened the part).
// The capture's encode times are read from its progress lines (the callback's progress also
// follows the sound).
TEST(MultiRecorderCycleTest, ThePictureCountsFromTheStartOfRecordingTime) {
    testkit::TempDir dir;
    MultiServiceRig rig;
    rig.Preview();
    rig.Feed(110'000);  // Start falls between two camera frames
    const int64_t startAt = rig.now();
    // Opened before Start so that the line of the opening picture at 0 is caught too.
    testkit::UmbLogCapture log;
    ASSERT_EQ(rig.service().Start({dir.File("part.mp4"), -1}), 0);
    rig.Feed(100'000);
    // Camera frames are taken to lie at multiples of kFrameUs. The loop stops at the first one
    // strictly after startAt, so a frame at that very instant would count as the preview picture
    // and not as the next frame.
    int64_t next = 0;  // the first camera frame after Start
    while (next <= startAt) next += MultiServiceRig::kFrameUs;
    std::vector<int64_t> encoded;
    for (const std::string& body : log.Bodies()) {
        const size_t at = body.find("encodePts ");
        // Both texts are required, since other lines may mention an encode time. The 10 skipped
        // characters are the length of "encodePts " with its space, and stoll stops at the first
        // character that is not a digit.
        if (body.find("FrameProgressReq pts") != std::string::npos && at != std::string::npos) {
            encoded.push_back(std::stoll(body.substr(at + 10)));
        }
    }
    ASSERT_GE(encoded.size(), 3u);
    EXPECT_EQ(encoded[0], 0);
    // The gap from the opening picture to this one is shorter than a frame whenever Start falls
    // between two frames; from here on the spacing is a full kFrameUs.
    EXPECT_EQ(encoded[1], next - startAt);
    EXPECT_EQ(encoded[2], next + MultiServiceRig::kFrameUs - startAt);
    ASSERT_EQ(rig.service().Cancel(), 0);
}

// Two clocks are involved. The part ends at min(limit, progress) in recording time, and the
// timeline stops at that value times the tempo: 4 s at tempo 2.0 is 8 s of timeline, and at 0.5 it
// is 2 s.
TEST(MultiRecorderCycleTest, StopEndsThePartAtTheSmallerOfLimitAndProgress) {
    struct Case {
        // In microseconds of recording time; -1 means no limit and must not win as the smaller
        // value.
        int64_t maxDuration;
        float tempo;
        int64_t progress;
        int64_t stop;      // the frame cache's audio end
        int64_t timeline;  // the timeline's stop time
    };
    const Case cases[] = {
        {10'000'000, 1.0f, 4'000'000, 4'000'000, 4'000'000},
        {10'000'000, 2.0f, 4'000'000, 4'000'000, 8'000'000},
        {3'000'000, 1.0f, 4'000'000, 3'000'000, 3'000'000},
        {-1, 1.0f, 4'000'000, 4'000'000, 4'000'000},  // no limit: the progress
        {-1, 0.5f, 4'000'000, 4'000'000, 2'000'000},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.maxDuration << " tempo " << c.tempo);
        MultiServiceRig rig;
        RecorderTempoReq tempo(c.tempo);
        // Has to come before Start, as a tempo request is refused while a part is recording.
        ASSERT_EQ(rig.service().SetVideoTempo(tempo), 0);
        rig.Preview();
        ASSERT_EQ(rig.service().Start({dir.File("part.mp4"), c.maxDuration}), 0);
        // Stands in for four seconds of recording: the progress is set by message, without feeding
        // a single picture.
        ASSERT_EQ(SendProgress(rig, c.progress), 0);
        testkit::UmbLogCapture log;
        ASSERT_EQ(rig.service().Stop(), 0);
        // No audio source: the silent default source fills the part up to its end.
        EXPECT_TRUE(log.Contains("RecorderStopAudioSourceReq duration " + std::to_string(c.stop)));
        EXPECT_TRUE(log.Contains("StopMsg : " + std::to_string(c.timeline)));
        // Stop only begins the ending of a part. The time line has to be fed on until the exit
        // callback arrives, and the state is checked after that.
        ASSERT_TRUE(rig.FeedUntilExits(1));
        EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
        // Stopped before its first picture: a file without video ends with durations of 0.
        EXPECT_EQ(rig.callbacks().Exits().back(), (std::pair<int64_t, int64_t>{0, 0}));
    }
}

// --- a part without audio sources and failed starts ------------------------------------------

TEST(MultiRecorderCycleTest, APartWithoutSourcesRecordsTheSilentDefaultSource) {
    testkit::TempDir dir;
    // Declared before the rig because the rig takes its report id, and so also destroyed after it.
    EventSink events;
    MultiServiceRig rig(events.reportId());
    rig.Preview();
    testkit::UmbLogCapture log;
    ASSERT_EQ(rig.service().Start({dir.File("silent.mp4"), -1}), 0);
    // One mono source at 44.1 kHz: the audio process and encoder take one channel.
    EXPECT_EQ(rig.service().GetAudioProcessPlugin()->OutputChannels(), 1u);
    ASSERT_EQ(rig.service().Stop(), 0);
    EXPECT_TRUE(log.Contains("RecorderStopAudioSourceReq duration"));
    ASSERT_TRUE(rig.FeedUntilExits(1));
    const auto started = events.TextsOf(2001);
    // One start report for one part. The prefix check below shows that it carries the bare file
    // name, without the temporary directory.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].rfind("output_path=silent.mp4&sid=", 0), 0u) << started[0];
    EXPECT_EQ(events.TextsOf(2003).size(), 1u);
    const auto ended = events.TextsOf(2005);
    ASSERT_EQ(ended.size(), 1u);
    // The size comes from the rig, while bitrate 0 and gop 250 are what is reported when no
    // encoder key was set. The match stops at "sid=", so the id itself is left open.
    EXPECT_NE(ended[0].find("&width=176&height=320&codecid=1&codectype=0&fps=30.000000&bitrate=0&"
                            "gop=250&rotation=0&sid="),
              std::string::npos)
        << ended[0];
}

// Start is made to fail at two depths, on its arguments and while opening the muxer. Both must
// return to preview, and a real part on the same rig then shows that nothing is still held.
TEST(MultiRecorderCycleTest, AFailedStartLeavesNothingOpen) {
    testkit::TempDir dir;
    MultiServiceRig rig;
    struct Case {
        const char* what;
        std::string path;
        // The exact code expected, or 0 for "some failure, whichever code": here 0 does not mean
        // success.
        int32_t answer;
        const char* line;
    };
    const Case cases[] = {
        {"empty path", "", kRecorderErrBadArgument, "RecorderStartReq failed, empty path"},
        {"a file for a directory", dir.File("file/part.mp4"), 0, "init muxer failed , ret"},
    };
    {
        // A plain file named "file" makes "file/part.mp4" impossible to create, since its parent
        // is not a directory. It must exist before the second case runs.
        std::FILE* file = std::fopen(dir.File("file").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    rig.Preview();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::UmbLogCapture log;
        const int32_t ret = rig.service().Start({c.path, 10'000'000});
        if (c.answer != 0) {
            EXPECT_EQ(ret, c.answer);
        } else {
            EXPECT_NE(ret, 0);
        }
        EXPECT_TRUE(log.Contains(c.line)) << log.Tail(10);
        EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
    }
    // The encoders and the muxer were closed again: the next part opens them anew.
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    // Half a second of pictures gives this part real content, so that ending it leaves a file.
    rig.Feed(500'000);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(1));
    EXPECT_TRUE(Exists(part));
}

// The failure comes after Start has already answered 0, so the caller learns of it through the
// callbacks. The part then ends by itself: no Stop or Cancel is sent, yet the state is preview
// again and no file remains.
TEST(MultiRecorderCycleTest, ARecordModeFailureEndsThePartWithoutAFile) {
    testkit::TempDir dir;
    EventSink events;
    MultiServiceRig rig(events.reportId());
    // No capture layer: the layout has no scene, so the encoder output cannot be switched on.
    ASSERT_EQ(rig.service().SetVideoSize({MultiServiceRig::kWidth, MultiServiceRig::kHeight}), 0);
    // Preview is started directly and not through rig.Preview(), to leave the layout empty.
    ASSERT_EQ(rig.service().StartPreview(), 0);
    const std::string part = dir.File("part.mp4");
    testkit::UmbLogCapture log;
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    // The switch to record mode happens as the time line runs, so the error shows up only once
    // time is fed.
    rig.Feed(100'000);
    const std::string code = std::to_string(kRecorderErrWrongState);
    EXPECT_TRUE(log.Contains("renderRecordMode failed , ret " + code));
    // The whole list is compared, so the order counts: the error first, then a duration of 0, then
    // one exit with both durations 0.
    EXPECT_EQ(rig.callbacks().Calls(),
              (std::vector<std::string>{"error:" + code, "duration:0", "exit:0,0"}));
    // The failure is reported once, with the same code the callback received.
    EXPECT_EQ(events.TextsOf(2006), std::vector<std::string>{"error_code=" + code});
    EXPECT_EQ(events.TextsOf(2013).size(), 1u);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
    EXPECT_FALSE(Exists(part));
}

// A part gets the largest channel count among its mixed sources, capped at two: {1, 6} and {6}
// both give 2, while three mono sources stay at 1 because counts are not added up.
TEST(MultiRecorderCycleTest, TheMixedSourcesGiveTheChannelCountOfAPart) {
    struct Case {
        std::vector<int32_t> channels;  // one buffer source each
        bool mixed;                     // the sources are mixed
        uint32_t expected;              // 0: Start fails (nothing to mix)
    };
    const Case cases[] = {
        {{1}, true, 1}, {{2}, true, 2},       {{1, 6}, true, 2},
        {{6}, true, 2}, {{1, 1, 1}, true, 1}, {{2}, false, 0},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels.size() << " sources, first " << c.channels[0]
                                        << " mixed " << c.mixed);
        MultiServiceRig rig;
        rig.Preview();
        // The add request holds a raw pointer, so the models are owned here until the round ends.
        // Growing the vector moves the unique_ptrs and not the models, which keeps earlier
        // pointers valid.
        std::vector<std::unique_ptr<RecorderAudioBufferSource>> models;
        for (const int32_t channels : c.channels) {
            models.push_back(std::make_unique<RecorderAudioBufferSource>(channels, 48000, 1));
            models.back()->setNeedMix(c.mixed);
            // The opposite of the mix flag, so the unmixed source is still in use, just with
            // nothing for the part's audio.
            models.back()->setNeedRender(!c.mixed);
            RecorderAddAudioSourceReq add;
            add.model = models.back().get();
            ASSERT_EQ(rig.service().AddAudioSource(add), 0);
        }
        testkit::UmbLogCapture log;
        const int32_t ret = rig.service().Start({dir.File("part.mp4"), -1});
        if (c.expected == 0) {
            // Having a source, but none to mix, fails the start; this differs from having no
            // source at all, where a silent mono one steps in.
            EXPECT_EQ(ret, -1);
            EXPECT_TRUE(log.Contains("config record component failed , ret -1"));
            EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
            continue;
        }
        ASSERT_EQ(ret, 0);
        // Read while the part is still recording, before Cancel ends it.
        EXPECT_EQ(rig.service().GetAudioProcessPlugin()->OutputChannels(), c.expected);
        ASSERT_EQ(rig.service().Cancel(), 0);
    }
}

// Everything here is sent in preview, where seek, tempo and frames are allowed, so a refusal is
// due to the value and not the state.
TEST(MultiRecorderCycleTest, BadSeekTempoAndFramesAreRefused) {
    MultiServiceRig rig;
    rig.Preview();
    testkit::UmbLogCapture log;
    EXPECT_EQ(rig.service().SetAudioSeek({-1}), kRecorderErrBadArgument);
    // NaN and infinity need cases of their own: NaN compares false with everything, so a plain "<=
    // 0" test lets it through, and infinity passes as a positive number.
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()}) {
        RecorderTempoReq tempo(bad);
        EXPECT_EQ(rig.service().SetVideoTempo(tempo), kRecorderErrBadArgument);
    }
    // Zero is the lowest seek accepted. This and the tempo of 1.5 show that the earlier refusals
    // did not block later good requests.
    EXPECT_EQ(rig.service().SetAudioSeek({0}), 0);
    RecorderTempoReq fine(1.5f);
    EXPECT_EQ(rig.service().SetVideoTempo(fine), 0);

    // A time stamp alone is not enough: the frame names neither a picture nor a texture.
    RecorderVideoFrameReq noPicture;
    noPicture.pts = 1;
    EXPECT_EQ(rig.service().AddVideoFrame(noPicture), kRecorderErrBadArgument);
    RecorderVideoFrameReq unknownTexture;
    // An id that no texture was registered under in this test.
    unknownTexture.textureId = 77;
    EXPECT_EQ(rig.service().AddVideoFrame(unknownTexture), kRecorderErrBadArgument);
    // A proper frame is still taken after the two refused ones.
    EXPECT_EQ(rig.PushFrame(0), 0);
    EXPECT_EQ(rig.service().StitchPart(nullptr, 1, "out.mp4"), kRecorderErrBadArgument);
    // The array is valid this time and its one entry is null, so the entries are checked too; the
    // log line names the index of the bad one, 0.
    const char* const none[] = {nullptr};
    EXPECT_EQ(rig.service().StitchPart(none, 1, "out.mp4"), kRecorderErrBadArgument);
    EXPECT_TRUE(log.Contains("RecorderStitchReq failed, part 0 has no path"));
}

}  // namespace multi_recorder_cycle_test
