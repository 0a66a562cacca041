// SingleRecorderService recording real parts from pushed camera frames and PCM: the files
// against ffprobe, the callbacks of a finished and of a cancelled part, and parts ended by
// UnInit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace single_recorder_cycle_test {

using recording_probe::ProbeRecording;
using single_recorder_rig::ServiceRig;
using namespace zerivo::nerbo;

// F_OK asks only whether the path can be reached, not whether it can be read. Any failure counts
// as absent, including a parent that is a plain file, which is what AFailedStartLeavesNothingOpen
// passes in.
bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

TEST(SingleRecorderCycleTest, RecordsAPartThatFfprobeReads) {
    testkit::TempDir dir;
    ServiceRig rig;
    rig.EnableMarks();
    rig.Preview();
    // The music length caps a part only when there is music: this part runs past it.
    ASSERT_EQ(rig.service().AddBackgroundMusic({"", 0, 0, 500'000}), 0);
    // Preview first, so that the part's first sound block and first frame are captured at
    // different times.
    rig.Feed(170'000);
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    // Feed counts in microseconds: these 2'000'000 are the 2.0 s that the probed audio length is
    // held to below.
    rig.Feed(2'000'000);
    ASSERT_EQ(rig.service().Stop(), 0);
    // Stop only begins the end of the part, so feeding goes on until the exit callback has come.
    // Probing before that could meet an unfinished file, and Exits().back() below needs at least
    // one entry.
    ASSERT_TRUE(rig.FeedUntilExits(1));
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);

    const auto facts = ProbeRecording(part);
    ASSERT_TRUE(facts.ok) << part;
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.width, ServiceRig::kWidth);
    EXPECT_EQ(facts.height, ServiceRig::kHeight);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.channels, 1);
    const auto exit = rig.callbacks().Exits().back();
    std::printf("part: %lld frames, video %.3f s, audio %.3f s, OnExit %lld us\n",
                static_cast<long long>(facts.frames), facts.videoDurationS, facts.audioDurationS,
                static_cast<long long>(exit.second));
    // A finished part reports the same length in both values, just as a dropped one reports 0 in
    // both.
    EXPECT_EQ(exit.first, exit.second);
    // The tolerance is about 1024 samples at 44100 Hz, the length of one AAC frame, so the
    // reported length may differ from the file's by no more than that.
    EXPECT_NEAR(exit.second / 1e6, facts.audioDurationS, 0.02322);
    // A part cut at the music length of 500'000 would measure about 0.5 s here, far outside 1.9 to
    // 2.1.
    EXPECT_NEAR(facts.audioDurationS, 2.0, 0.1);
    // At 30 frames a second, a 2.0 s video may hold 59 to 61 frames: a dropped or doubled frame
    // passes, a steady loss does not.
    EXPECT_NEAR(facts.frames, 30 * facts.videoDurationS, 1.5);
    // Flash and beep share their capture time: the part's picture and sound share their zero.
    const auto pairs = recording_probe::PairFlashesWithBeeps(recording_probe::FlashTimes(part),
                                                             recording_probe::BeepOnsets(part));
    // The loop below checks nothing when no pairs are found, so this count is what makes missing
    // flashes or beeps fail.
    EXPECT_EQ(pairs.size(), 2u);
    for (const auto& pair : pairs) {
        std::printf("flash %.3f s, beep %.3f s, A/V offset %+.1f ms\n", pair.flashS, pair.beepS,
                    pair.offsetS() * 1e3);
        // A frame lasts about 33 ms at this rate, so picture and sound that slip by even one
        // frame, in either direction, break the 5 ms bound.
        EXPECT_LT(std::fabs(pair.offsetS()), 0.005);
    }
    const auto durations = rig.callbacks().Durations();
    // Equal neighbours are allowed, only a step backwards fails. Starting at 1 keeps the i - 1
    // index valid, and an empty list passes.
    for (size_t i = 1; i < durations.size(); ++i) EXPECT_GE(durations[i], durations[i - 1]) << i;
}

TEST(SingleRecorderCycleTest, APreviewDisplayShowsThePartWhileTheFileKeepsTheVideoSize) {
    testkit::TempDir dir;
    ServiceRig rig;
    auto view = std::make_shared<platform::OffscreenView>(90, 160);
    view->SetScale(1.0);
    ASSERT_EQ(rig.service().SetDisplay({view}), 0);
    // The display gets its own size here, while the probe below still expects kWidth by kHeight:
    // sizing the preview must not reach the encoder.
    ASSERT_EQ(rig.service().SetDisplaySize({90, 160}), 0);
    rig.Preview();
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    rig.Feed(1'000'000);
    // One second is about 30 frames, so 25 leaves room for a few that were not presented. The
    // count is read before Stop, while the part is still recording.
    const uint64_t shown = view->PresentedFrameCount();
    EXPECT_GE(shown, 25u);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(1));
    const auto facts = ProbeRecording(part);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.width, ServiceRig::kWidth);
    EXPECT_EQ(facts.height, ServiceRig::kHeight);
    EXPECT_NEAR(facts.frames, 30 * facts.videoDurationS, 1.5);
    // Taking the display away leaves the view alone.
    ASSERT_EQ(rig.service().SetDisplay({}), 0);
    // The count is taken after the display has been removed, so frames presented up to then do not
    // matter. The 200'000 us that follow are about six frames, enough to show up if the view were
    // still being drawn to.
    const uint64_t before = view->PresentedFrameCount();
    rig.Feed(200'000);
    EXPECT_EQ(view->PresentedFrameCount(), before);
}

TEST(SingleRecorderCycleTest, CancelDropsThePartAndTheNextStartRecords) {
    testkit::TempDir dir;
    single_recorder_rig::EventSink events;
    ServiceRig rig(events.reportId());
    rig.Preview();
    const std::string cancelled = dir.File("cancelled.mp4");
    ASSERT_EQ(rig.service().Start({cancelled, -1}), 0);
    rig.Feed(1'000'000);
    ASSERT_EQ(rig.service().Cancel(), 0);

    // Nothing is fed after Cancel, so both callbacks must have arrived by the time it returns.
    const auto calls = rig.callbacks().Calls();
    // The index calls.size() - 2 is unsigned and would wrap round on a shorter list, hence a fatal
    // check.
    ASSERT_GE(calls.size(), 2u);
    // The order matters: the duration goes back to 0 first, and the exit is the last call.
    EXPECT_EQ(calls[calls.size() - 2], "duration:0");
    EXPECT_EQ(calls.back(), "exit:0,0");
    EXPECT_FALSE(Exists(cancelled));
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
    const auto starts = events.TextsOf(2001);
    const auto cancels = events.TextsOf(2013);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(cancels.size(), 1u);
    // The start event is the cancel event's text with the output path in front, and that path is
    // the bare file name, without the temporary directory.
    EXPECT_EQ(starts[0], "output_path=cancelled.mp4&" + cancels[0]);
    // Event 2005 belongs to finished parts: there is none after the cancel, and exactly one once
    // the next part has ended.
    EXPECT_TRUE(events.TextsOf(2005).empty());

    const std::string next = dir.File("next.mp4");
    ASSERT_EQ(rig.service().Start({next, -1}), 0);
    rig.Feed(1'000'000);
    ASSERT_EQ(rig.service().Stop(), 0);
    // The cancelled part's exit is already counted, so waiting for 1 would not wait for this part.
    ASSERT_TRUE(rig.FeedUntilExits(2));
    const auto facts = ProbeRecording(next);
    ASSERT_TRUE(facts.ok);
    EXPECT_GE(facts.frames, 25);
    EXPECT_GT(rig.callbacks().Exits().back().second, 900'000);
    EXPECT_EQ(events.TextsOf(2005).size(), 1u);
}

TEST(SingleRecorderCycleTest, UnInitWhileStoppingFinishesThePartFirst) {
    testkit::TempDir dir;
    ServiceRig rig;
    rig.Preview();
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    rig.Feed(1'000'000);
    // The frame cache's report that the part is complete waits behind this task, so UnInit
    // meets the stopping state.
    rig.service().ReceiveSyncTask([&] {
        // The checks inside the task are EXPECT because the lambda returns a value, and gtest's
        // ASSERT macros compile only in functions returning void.
        EXPECT_EQ(rig.service().Stop(), 0);
        EXPECT_EQ(rig.service().GetState(), RecorderService::kStateStopping);
        EXPECT_EQ(rig.service().UnInit(), 0);
        return 0;
    });

    // No frames are fed after UnInit, so it must itself have brought the part to its end, and
    // reported it exactly once.
    const auto exits = rig.callbacks().Exits();
    ASSERT_EQ(exits.size(), 1u);
    // A dropped part would report 0 here, so a length above half a second tells finishing from
    // cancelling.
    EXPECT_GT(exits[0].second, 500'000);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    const auto facts = ProbeRecording(part);
    ASSERT_TRUE(facts.ok);
    EXPECT_NEAR(exits[0].second / 1e6, facts.audioDurationS, 0.02322);
    // The owner's UnInit and the plugin base's uninitialisation after it find nothing left.
    EXPECT_EQ(rig.service().UnInit(), 0);
}

TEST(SingleRecorderCycleTest, UnInitWhileRecordingDropsThePart) {
    testkit::TempDir dir;
    ServiceRig rig;
    rig.Preview();
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    rig.Feed(500'000);
    // Without a Stop before it, UnInit ends the part as Cancel does: an exit of 0,0 and no file.
    // Only a part that is already stopping is kept.
    EXPECT_EQ(rig.service().UnInit(), 0);
    EXPECT_EQ(rig.callbacks().Calls().back(), "exit:0,0");
    EXPECT_FALSE(Exists(part));
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
}

TEST(SingleRecorderCycleTest, AFailedStartLeavesNothingOpen) {
    testkit::TempDir dir;
    ServiceRig rig;
    rig.Preview();
    ASSERT_TRUE(testkit::WriteFileText(dir.File("plain"), "x"));
    // The parent "plain" is a regular file, so opening this path fails whatever the user's
    // permissions are, even for root.
    const std::string unwritable = dir.File("plain/part.mp4");
    EXPECT_NE(rig.service().Start({unwritable, -1}), 0);
    EXPECT_FALSE(Exists(unwritable));
    // The failed start must fall back to preview, the state from which the second Start below is
    // made.
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);

    // Encoders left open by the failed start would refuse to open again.
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    rig.Feed(1'000'000);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(1));
    EXPECT_TRUE(ProbeRecording(part).ok);
}

}  // namespace single_recorder_cycle_test
