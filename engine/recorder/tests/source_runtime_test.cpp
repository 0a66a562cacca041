// The per-source runtime record: where a source lands on the timeline at its speed, how stopped
// spans hold its own time still, how spans are trimmed when the timeline goes back, and the
// refusal of speeds and tempos that are not finite numbers above 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/model/media_source/FileSourceInfo.h"
#include "engine/model/media_source/protocol/IAVSource.h"
#include "engine/recorder/SourceRuntime.h"

namespace zerivo::nerbo {
namespace {
namespace source_runtime_test {

namespace proto = media_source::protocol;

// Builds a SourceRuntime around a small fake source, drives it through its public calls and
// compares the track, the stopped spans and the source time with tables of expected numbers.
// FileInfo() and Runtime() make the object, and each table row gets a fresh one, so no state
// passes between rows. Times are whole microseconds. State changes have to be given in time order,
// because a span runs from a stop to the next start. The fake offers no audio or video info, so
// the expected tracks rest on the file info, media type and speed alone.
class FakeSource : public proto::IAVSource {
  public:
    FakeSource(uint64_t id, uint16_t mediaType, std::shared_ptr<proto::IFileInfo> info)
        : id_(id), mediaType_(mediaType), info_(std::move(info)) {}
    uint64_t getId() const override { return id_; }
    uint32_t getType() const override { return info_ ? 1 : 0; }
    uint16_t getMediaType() const override { return mediaType_; }
    std::shared_ptr<proto::IFileInfo> getFileInfo() const override { return info_; }
    void setId(uint64_t id) override { id_ = id; }
    std::shared_ptr<proto::IAudioInfo> getAudioInfo() const override { return nullptr; }
    std::shared_ptr<proto::IVideoInfo> getVideoInfo() const override { return nullptr; }

  private:
    uint64_t id_;
    uint16_t mediaType_;
    std::shared_ptr<proto::IFileInfo> info_;
};

// Sets the total, audio and video durations alike, so the expected ends don't depend on which of
// them the runtime reads for a media type.
std::shared_ptr<proto::IFileInfo> FileInfo(int64_t start, int64_t duration) {
    auto info = std::make_shared<media_source::FileSourceInfo>("/media/clip.mp4");
    info->setStartTime(start);
    info->setDuration(duration);
    info->setAudioDuration(duration);
    info->setVideoDuration(duration);
    return info;
}

// Without a file the source carries a null file info, and start and duration are ignored. The id 4
// is what the track must show as its mid.
std::shared_ptr<SourceRuntime> Runtime(bool file, uint16_t mediaType = 3, double speed = 1.0,
                                       int64_t start = 0, int64_t duration = 10000000) {
    return SourceRuntime::Create(
        std::make_shared<FakeSource>(4, mediaType, file ? FileInfo(start, duration) : nullptr),
        true, speed);
}

TEST(SourceRuntimeTest, TrackPlacesTheSourceAtItsSpeed) {
    constexpr int64_t kDay = FileStreamTrack::kEndlessSpan;
    struct Case {
        const char* name;
        bool file;
        uint16_t mediaType;
        double speed;
        int64_t start;
        std::string path;
        int64_t timelineEnd;
        int64_t fileStart, fileEnd;
        int32_t partType;
        int64_t partEnd, partStreamEnd;
        bool loop, freeze;
    };
    // The length on the timeline is the duration divided by the speed: 10000000 / 0.5 = 20000000,
    // and 10000000 / 3 is cut to 3333333. The file range is absolute, 2000000 to 12000000, while
    // the part's stream end is relative to its start and stays 10000000. Media type 2 loops, and 1
    // and 3 freeze at the end, but without a file neither is set. The day without a file isn't
    // shortened by speed 2, though the part still becomes a rate part.
    const std::vector<Case> cases = {
        {"video at half speed", true, 3, 0.5, 0, "/media/clip.mp4", 20000000, 0, 10000000,
         TimeEffect::kTypeRate, 20000000, 10000000, false, true},
        {"video at speed 1", true, 1, 1.0, 0, "/media/clip.mp4", 10000000, 0, 10000000,
         TimeEffect::kTypePlain, 10000000, 10000000, false, true},
        {"audio from 2 s at speed 3", true, 2, 3.0, 2000000, "/media/clip.mp4", 3333333, 2000000,
         12000000, TimeEffect::kTypeRate, 3333333, 10000000, true, false},
        {"no file", false, 1, 1.0, 0, "nullptr", kDay, 0, kDay, TimeEffect::kTypePlain, kDay, kDay,
         false, false},
        {"no file at speed 2", false, 2, 2.0, 0, "nullptr", kDay, 0, kDay, TimeEffect::kTypeRate,
         kDay, kDay, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Runtime(c.file, c.mediaType, c.speed, c.start);
        ASSERT_NE(r, nullptr);
        const FileStreamTrack& t = r->getTrack();
        EXPECT_EQ(t.mFilePath, c.path);
        EXPECT_EQ(t.mid, 4);
        EXPECT_EQ(t.mStartTime, 0);
        EXPECT_EQ(t.mEndTime, c.timelineEnd);
        EXPECT_EQ(t.mStreamAbsStartPts, c.fileStart);
        EXPECT_EQ(t.mStreamAbsEndPts, c.fileEnd);
        EXPECT_EQ(t.mSelfLoop, c.loop);
        EXPECT_EQ(t.mFreezeEnd, c.freeze);
        ASSERT_EQ(t.mTimeEffectList.size(), 1u);
        const TimeEffect& p = t.mTimeEffectList[0];
        EXPECT_EQ(p.mType, c.partType);
        EXPECT_EQ(p.mStartTime, 0);
        EXPECT_EQ(p.mEndTime, c.partEnd);
        EXPECT_EQ(p.mStreamRelativelyEndPts, c.partStreamEnd);
        // The track stores the speed as a float, so the double is narrowed before comparing.
        EXPECT_FLOAT_EQ(p.mParam, float(c.speed));
    }
}

// A new speed sets the track up again (one part, not two); a speed that is not a finite number
// above 0 is refused and leaves the track alone.
TEST(SourceRuntimeTest, SpeedChangesAndBadSpeeds) {
    auto r = Runtime(true, 1, 0.5);
    ASSERT_EQ(r->setSpeed(2.0), 0);
    // 10000000 / 2 = 5000000, worked out from the file's duration and not from the 20000000 that
    // speed 0.5 had given.
    EXPECT_EQ(r->getTrack().mEndTime, 5000000);
    ASSERT_EQ(r->getTrack().mTimeEffectList.size(), 1u);
    EXPECT_EQ(r->getTrack().mTimeEffectList[0].mEndTime, 5000000);
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        // Refusal must leave both the track and the stored speed as they were, so the old 2.0 is
        // read back each time. NaN needs its own case because a plain "speed <= 0" test is false
        // for it.
        EXPECT_EQ(r->setSpeed(bad), SourceRuntime::kErrBadArgument) << bad;
        EXPECT_EQ(r->getTrack().mEndTime, 5000000);
        EXPECT_EQ(r->getSpeed(), 2.0);
    }
    // A runtime made with a bad speed plays at 1.0.
    EXPECT_EQ(Runtime(true, 1, 0.0)->getTrack().mEndTime, 10000000);
    // A bad speed is replaced at creation, but without a source there is nothing to play and no
    // runtime is made.
    EXPECT_EQ(SourceRuntime::Create(nullptr, true, 1.0), nullptr);
}

// State changes in capture time and the source time they give.
TEST(SourceRuntimeTest, StoppedSpansHoldTheSourceTime) {
    struct Step {
        int32_t state;
        int64_t t;
    };
    // Here t is already scaled by the tempo, so stopped time is multiplied by the tempo before it
    // is taken off.
    struct Query {
        int64_t t;
        double tempo;
        int64_t expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::pair<int64_t, int64_t>> spans;
        int64_t pauseStart;
        std::vector<Query> queries;
    };
    // With 2 s stopped, 5000000 gives 3000000. At 1500000 the whole 2000000 is still taken off and
    // the result is held at 0. At tempo 2, 10000000 - 2 * 2000000 = 6000000. An open span pins the
    // time to its start, times the tempo: 1000000 * 2 = 2000000. A second stop doesn't move the
    // start of the span, and a stop at -1 opens none.
    const std::vector<Case> cases = {
        {"stopped 1 s to 3 s",
         {{0, 0}, {1, 1000000}, {0, 3000000}},
         {{1000000, 3000000}},
         -1,
         {{5000000, 1.0, 3000000}, {1500000, 1.0, 0}}},
        {"still stopped since 1 s",
         {{0, 0}, {1, 1000000}},
         {},
         1000000,
         {{2500000, 1.0, 1000000}, {1000000, 1.0, 1000000}}},
        {"1 µs is no span",
         {{0, 0}, {1, 1000000}, {0, 1000001}},
         {},
         -1,
         {{5000000, 1.0, 5000000}}},
        {"stopped while not playing",
         {{0, 0}, {1, -1}, {0, 500000}},
         {},
         -1,
         {{5000000, 1.0, 5000000}}},
        {"the same state twice",
         {{0, 0}, {1, 1000000}, {1, 2000000}, {0, 3000000}},
         {{1000000, 3000000}},
         -1,
         {{5000000, 1.0, 3000000}}},
        {"tempo 2",
         {{0, 0}, {1, 1000000}, {0, 3000000}},
         {{1000000, 3000000}},
         -1,
         {{10000000, 2.0, 6000000}}},
        {"open span at tempo 2", {{0, 0}, {1, 1000000}}, {}, 1000000, {{4000000, 2.0, 2000000}}},
        {"two spans",
         {{0, 0}, {1, 1000000}, {0, 2000000}, {1, 3000000}, {0, 3500000}},
         {{1000000, 2000000}, {3000000, 3500000}},
         -1,
         {{5000000, 1.0, 3500000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Runtime(false);
        // A new runtime begins as stopped, yet the first start at 0 must not leave a span behind.
        EXPECT_EQ(r->getState(), SourceRuntime::kStateStopped);
        for (const Step& s : c.steps) r->setState(s.state, s.t);
        EXPECT_EQ(r->pausedSpans(), c.spans);
        int64_t total = 0;
        for (const auto& [a, b] : c.spans) total += b - a;
        // The kept total has to agree with the list of closed spans. A span still open counts in
        // neither and shows only in pauseStart, which is -1 when there is none.
        EXPECT_EQ(r->pausedTotal(), total);
        EXPECT_EQ(r->pauseStart(), c.pauseStart);
        for (const Query& q : c.queries) {
            EXPECT_EQ(r->getSourceTime(q.t, q.tempo), q.expected) << q.t << " at " << q.tempo;
        }
    }
}

TEST(SourceRuntimeTest, BadTemposGiveNoSourceTime) {
    auto r = Runtime(false);
    for (double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        // The answer -1 can't be mistaken for a source time, since good queries are held at 0 or
        // above.
        EXPECT_EQ(r->getSourceTime(1000000, bad), -1) << bad;
    }
}

// Going back to capture time t removes the spans after t and ends the one across t at t.
TEST(SourceRuntimeTest, TrimPausesCutsTheSpansAfterTheNewTime) {
    struct Case {
        int64_t t;
        std::vector<std::pair<int64_t, int64_t>> spans;
        int64_t total;
    };
    // The steps below leave the spans 500000 to 1000000 and 1500000 to 2500000, and one open since
    // 2800000. Going back to 2000000 cuts the second to 500000, so the total is 1000000. At
    // 1500000 the second would be empty and is removed, and 3000000 lies after everything and
    // changes no span.
    const std::vector<Case> cases = {
        {2000000, {{500000, 1000000}, {1500000, 2000000}}, 1000000},
        {3000000, {{500000, 1000000}, {1500000, 2500000}}, 1500000},
        {1500000, {{500000, 1000000}}, 500000},
        {700000, {{500000, 700000}}, 200000},
        {0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        auto r = Runtime(false);
        for (auto [state, t] : std::vector<std::pair<int32_t, int64_t>>{
                 {0, 0}, {1, 500000}, {0, 1000000}, {1, 1500000}, {0, 2500000}, {1, 2800000}}) {
            r->setState(state, t);
        }
        r->trimPauses(c.t);
        EXPECT_EQ(r->pausedSpans(), c.spans);
        EXPECT_EQ(r->pausedTotal(), c.total);
        // The open span survives the trim, but its start may not lie after the new time, so it is
        // pulled back to t when t is earlier.
        EXPECT_EQ(r->pauseStart(), std::min<int64_t>(2800000, c.t));
    }
}

TEST(SourceRuntimeTest, PlayTimesAndTheLastVideoFrame) {
    auto r = Runtime(true);
    r->addAudioPlayedTime(40000);
    r->setVideoPlayedTime(33333);
    r->setAwaiting(0, true);
    r->setAwaiting(1, true);
    // Both flags are set to false so that the reset shows its choice: the need for exact audio
    // comes back, while the need for a first video stays as it was.
    r->setNeedExactAudio(false);
    r->setNeedFirstVideo(false);
    r->setWaitVideoResponseTime(90000);
    auto frame =
        ToShared(MakeRefPtr<VideoFrame>(16u, 16u, VideoFrame::Strides{16, 16, 0, 0}, 12u, 0, 0));
    ASSERT_NE(frame, nullptr);
    r->cacheVideoFrame(frame);
    r->resetPlayTimes();
    EXPECT_EQ(r->getAudioPlayedTime(), 0);
    EXPECT_EQ(r->getVideoPlayedTime(), 0);
    EXPECT_FALSE(r->isAwaiting(0));
    EXPECT_FALSE(r->isAwaiting(1));
    EXPECT_TRUE(r->needExactAudio());
    EXPECT_FALSE(r->needFirstVideo()) << "not a play time";
    EXPECT_EQ(r->waitVideoResponseTime(), 0);
    EXPECT_EQ(r->getCachedVideoFrame(), frame) << "not a play time";

    // With true the cached frame is given up but remains as the last frame. With false, further
    // down, both are dropped, including the last frame kept from this call.
    r->discardVideoFrame(true);
    EXPECT_EQ(r->getCachedVideoFrame(), nullptr);
    EXPECT_EQ(r->lastVideoFrame(), frame);
    r->cacheVideoFrame(frame);
    EXPECT_EQ(r->getCachedVideoFrame(), frame);
    r->discardVideoFrame(false);
    EXPECT_EQ(r->lastVideoFrame(), nullptr);
    EXPECT_EQ(r->getCachedVideoFrame(), nullptr);
}

}  // namespace source_runtime_test
}  // namespace
}  // namespace zerivo::nerbo
