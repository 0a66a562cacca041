// Music and dubbing: the parts of tracks that repeat their file stretch, the re-lay of tracks
// that follow the timeline's length, the playback volume's levels, and the service's tasks over
// real files made by ffmpeg (no export: the lists and options the tasks leave behind).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorMusicLayout.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTimeEffect.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/EditorTestTime.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// One expected row of a track's part list, in microseconds. start and end lie on the timeline,
// while streamStart and streamEnd count from the beginning of the used file stretch, so a track
// reading its file from 2 s still has streamStart 0.
struct Part {
    int64_t start, end, streamStart, streamEnd;
};

// Parts sorted, contiguous, inside the file stretch, and the track ends where its last part ends.
void ExpectParts(const FileStreamTrack& track, const std::vector<Part>& parts) {
    // A fatal check here leaves only this helper, before the loop can index past a shorter list.
    // The calling test carries on with its next statement.
    ASSERT_EQ(track.mTimeEffectList.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        const TimeEffect& p = track.mTimeEffectList[i];
        EXPECT_EQ(p.mId, int32_t(i));
        EXPECT_EQ(p.mType, TimeEffect::kTypePlain);
        EXPECT_EQ(p.mStartTime, parts[i].start);
        EXPECT_EQ(p.mEndTime, parts[i].end);
        EXPECT_EQ(p.mStreamRelativelyStartPts, parts[i].streamStart);
        EXPECT_EQ(p.mStreamRelativelyEndPts, parts[i].streamEnd);
        // The length is clamped at 0 because a stretch may end before it starts. A stretch of -1 s
        // therefore allows only parts whose stream end is 0.
        EXPECT_LE(p.mStreamRelativelyEndPts,
                  std::max<int64_t>(0, track.mStreamAbsEndPts - track.mStreamAbsStartPts));
    }
    // The expected list must hold at least one row, since front and back are undefined on an empty
    // vector. Even an empty span is written as one row with equal ends.
    EXPECT_EQ(track.mStartTime, parts.front().start);
    EXPECT_EQ(track.mEndTime, parts.back().end);
}

// Two tables drive this test. The first spells out every part, and the second checks the part
// count, the ends and the joins where the arithmetic reaches the limits of 64 bits or of the part
// cap.
TEST(EditorMusicLayout, RepeatToCover) {
    struct Case {
        const char* what;
        int64_t stretch, from, to;
        std::vector<Part> parts;
    };
    // 3 * 2^31 is 6,442,450,944, so a stretch of 2^31 fits exactly three times and the last part
    // is full. The cast comes before the shift because the value does not fit a 32-bit int.
    const int64_t big = int64_t(3) << 31;  // a length beyond 2^31 us
    const Case cases[] = {
        {"30 s over 70 s",
         30 * kS,
         0,
         70 * kS,
         {{0, 30 * kS, 0, 30 * kS},
          {30 * kS, 60 * kS, 0, 30 * kS},
          {60 * kS, 70 * kS, 0, 10 * kS}}},
        {"span equal to the stretch: one part", 30 * kS, 0, 30 * kS, {{0, 30 * kS, 0, 30 * kS}}},
        {"span a multiple: no empty last part",
         30 * kS,
         0,
         60 * kS,
         {{0, 30 * kS, 0, 30 * kS}, {30 * kS, 60 * kS, 0, 30 * kS}}},
        {"shorter than the stretch", 30 * kS, 5 * kS, 7 * kS, {{5 * kS, 7 * kS, 0, 2 * kS}}},
        {"from an offset",
         3 * kS,
         5 * kS,
         12 * kS,
         {{5 * kS, 8 * kS, 0, 3 * kS}, {8 * kS, 11 * kS, 0, 3 * kS}, {11 * kS, 12 * kS, 0, kS}}},
        {"empty span (before any clip)", 30 * kS, 0, 0, {{0, 0, 0, 0}}},
        {"end before the start", 30 * kS, 5 * kS, 0, {{5 * kS, 5 * kS, 0, 0}}},
        {"empty stretch", 0, 0, 7 * kS, {{0, 7 * kS, 0, 0}}},
        {"negative stretch", -kS, 0, 7 * kS, {{0, 7 * kS, 0, 0}}},
        {"length beyond 2^31 us",
         int64_t(1) << 31,
         0,
         big,
         {{0, int64_t(1) << 31, 0, int64_t(1) << 31},
          {int64_t(1) << 31, int64_t(2) << 31, 0, int64_t(1) << 31},
          {int64_t(2) << 31, big, 0, int64_t(1) << 31}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileStreamTrack track;
        // The stretch begins 2 s into the file, yet the expected stream times begin at 0, which
        // catches parts measured from the start of the file. With a stretch of -1 s the file end
        // is 1 s, before its start.
        track.Setup("music.m4a", 7, 0, 1, 2 * kS, 2 * kS + c.stretch, 0);
        // A leftover part is planted first. The layout has to replace the list, because appending
        // to it would make the size check fail.
        track.mTimeEffectList = {TimeEffect(0, -1, 0, 1, 0, 1)};
        RepeatToCover(track, c.from, c.to);
        ExpectParts(track, c.parts);
    }
    // Spans and stretches that do not fit 64 bits, and a tiny stretch over a huge span.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Holds a part count and a final end in place of the rows, as the capped case has too many
    // parts to list.
    struct Extreme {
        const char* what;
        int64_t fileStart, fileEnd, from, to;
        size_t parts;
        int64_t end;
    };
    // From kMin + 1 to kMax is 2^64 - 2, too large for int64_t, and the track collapses to one
    // empty part at its start. From -1 to kMax is 2^63, also too large, and it acts like an empty
    // stretch: one part over the full 7 s. In the last row each part lasts 1 us, so the end equals
    // the number of parts.
    const Extreme extremes[] = {
        {"span past the range", 0, kS, kMin + 1, kMax, 1, kMin + 1},
        {"stretch past the range", -1, kMax, 0, 7 * kS, 1, 7 * kS},
        {"a 1 us stretch over 2^40 us: parts stop at the cap", 0, 1, 0, int64_t(1) << 40,
         size_t(kMaxRepeatParts), kMaxRepeatParts},
    };
    for (const Extreme& c : extremes) {
        SCOPED_TRACE(c.what);
        FileStreamTrack track;
        track.Setup("music.m4a", 7, 0, 1, c.fileStart, c.fileEnd, 0);
        RepeatToCover(track, c.from, c.to);
        ASSERT_EQ(track.mTimeEffectList.size(), c.parts);
        EXPECT_EQ(track.mStartTime, c.from);
        EXPECT_EQ(track.mEndTime, c.end);
        EXPECT_EQ(track.mTimeEffectList.back().mEndTime, c.end);
        // Each part must start where the one before it ends. The loop stops at the first gap so
        // that a broken layout of a capped track reports one failure and not thousands of lines.
        for (size_t i = 1; i < track.mTimeEffectList.size(); ++i) {
            if (track.mTimeEffectList[i].mStartTime != track.mTimeEffectList[i - 1].mEndTime) {
                ADD_FAILURE() << "gap before part " << i;
                break;
            }
        }
    }
}

TEST(EditorMusicLayout, RelayTouchesOnlyTheFollowingIds) {
    std::vector<FileStreamTrack> tracks(3);
    for (int32_t i = 0; i < 3; ++i) {
        // Ids are the index plus one. All three tracks end at 10 s and use a 4 s stretch, and only
        // the third starts at 5 s.
        tracks[i] = MusicTrack("m.m4a", i + 1, i == 2 ? 5 * kS : 0, 10 * kS, 0, 4 * kS);
    }
    // Ids 1 and 3 are laid out again to end at 9 s with their starts kept. Track 2 is left out of
    // the list and must still end at 10 s, its last part playing 2 s.
    RelayLengthFollowing(tracks, {1, 3}, 9 * kS);
    ExpectParts(tracks[0],
                {{0, 4 * kS, 0, 4 * kS}, {4 * kS, 8 * kS, 0, 4 * kS}, {8 * kS, 9 * kS, 0, kS}});
    ExpectParts(
        tracks[1],
        {{0, 4 * kS, 0, 4 * kS}, {4 * kS, 8 * kS, 0, 4 * kS}, {8 * kS, 10 * kS, 0, 2 * kS}});
    // From 5 s to 9 s is exactly one 4 s stretch, so the second part needed for the old end at 10
    // s has to go.
    ExpectParts(tracks[2], {{5 * kS, 9 * kS, 0, 4 * kS}});
    // Timeline time maps onto the stretch, wrapping at each repeat; past the end nothing.
    EXPECT_EQ(tracks[0].MapToStreamTime(5 * kS), kS);
    // 8.5 s falls in the third part, which starts at 8 s, so the stretch is read 0.5 s in.
    EXPECT_EQ(tracks[0].MapToStreamTime(8 * kS + 500'000), 500'000);
    // The end of a track is exclusive: 9 s itself already maps to -1.
    EXPECT_EQ(tracks[0].MapToStreamTime(9 * kS), -1);
}

TEST(EditorMusicLayout, PieceAndVolumeLevels) {
    struct PieceCase {
        int64_t stream, audio, piece;
    };
    // A requested length of 0 or less means the whole audio, and a longer one is cut to the audio.
    // Asking for 11 s of 10 s gives 10 s.
    for (const PieceCase& c : std::vector<PieceCase>{{0, 10 * kS, 10 * kS},
                                                     {-1, 10 * kS, 10 * kS},
                                                     {2 * kS, 10 * kS, 2 * kS},
                                                     {10 * kS, 10 * kS, 10 * kS},
                                                     {11 * kS, 10 * kS, 10 * kS}}) {
        EXPECT_EQ(AudioPiece(c.stream, c.audio), c.piece) << c.stream;
    }
    struct VolumeCase {
        int32_t volume, level;
    };
    // The rows fit volume / 11 + 1 capped at 10, with 0 as the exception that gives 0. 98 gives 8
    // + 1 = 9 and 99 gives 9 + 1 = 10. Division truncates toward zero, so -5 still gives 1, and
    // there is no lower cap, as the INT_MIN row shows.
    for (const VolumeCase& c : std::vector<VolumeCase>{{0, 0},
                                                       {1, 1},
                                                       {10, 1},
                                                       {11, 2},
                                                       {98, 9},
                                                       {99, 10},
                                                       {100, 10},
                                                       {250, 10},
                                                       {INT_MAX, 10},
                                                       {-5, 1},
                                                       {-11, 0},
                                                       {-22, -1},
                                                       {INT_MIN, INT_MIN / 11 + 1}}) {
        EXPECT_EQ(PlayVolumeLevel(c.volume), c.level) << c.volume;
    }
}

// The media files are encoded once for the whole suite and only read by the tests, while each test
// gets its own core and service. Ids therefore start again at 1 in every test.
class EditorMusicTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i sine=f=1000:d=30 -c:a aac " + Q("music30.m4a"),
            "-f lavfi -i sine=f=500:d=10 -c:a aac " + Q("voice10.m4a"),
            "-f lavfi -i testsrc2=s=64x36:r=10:d=2 -c:v libx264 -pix_fmt yuv420p " +
                Q("video_only.mp4"),
        }));
        // This file exists and can be opened, but its bytes are no media container. It tests a
        // different failure from a missing path.
        ASSERT_TRUE(testkit::WriteFileText(dir_->File("corrupt.m4a"), std::string(4096, 'Z')));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string Q(const std::string& name) { return testkit::ShellQuote(dir_->File(name)); }

    void SetUp() override {
        // A fatal failure inside the helper would return only from the helper. The wrapper makes
        // SetUp stop as well, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override {
        // The session is released first, then the service is uninitialised, and the core goes last
        // because the service was started on it. One test has already run Release itself, so the
        // task is run a second time here.
        service_->RunTask("Release");
        service_->CommonUninit();
        core_->UnInit();
    }

    // A main-track clip of `seconds` (the file is not read before prepare).
    int32_t AddClip(int64_t seconds) {
        // The declared length is what counts for the timeline, so a 70 s clip can name a file of
        // only 2 s. The task returns the new stream's id, taken from the same sequence as music
        // and dubs.
        AddVideoArgs args{dir_->File("video_only.mp4"), 0, seconds * kS, {}, 64, 36};
        return service_->RunTask("AddVideo", args);
    }
    // The duration is the span asked for on the timeline, not a length within the file. The stream
    // start and stream duration keep their defaults unless a test sets them, and the weight comes
    // back as the parameter of the track's volume option.
    MixArgs Music(int64_t start, int64_t duration, const std::string& name = "music30.m4a") {
        MixArgs args;
        args.path = dir_->File(name);
        args.weight = 10;
        args.start = start;
        args.duration = duration;
        return args;
    }
    const AudioProcessOption* Option(uint32_t id, uint32_t type) const {
        // The list is static so that the returned pointer outlives the call. The next call
        // overwrites it, so use a result before asking for another option. Only the first match is
        // returned, which means duplicates go unnoticed here.
        static AudioProcessOptionList options;
        options = service_->AudioOptions();
        for (const auto& o : options) {
            if (o.mId == id && o.mType == type) return &o;
        }
        return nullptr;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorMusicTest::dir_;

TEST_F(EditorMusicTest, MusicCoversItsSpanAndFollowsTheLength) {
    ASSERT_EQ(AddClip(70), 1);
    // 30 s of audio from 0 for 100 s over a 70 s main track: three parts, length-following.
    const int32_t id = service_->RunTask("Mix", Music(0, 100 * kS));
    ASSERT_EQ(id, 2);
    ASSERT_EQ(service_->MusicStreams().size(), 1u);
    // A copy, so these checks describe the track as it was added, whatever later tasks do to the
    // service's list.
    const FileStreamTrack music = service_->MusicStreams()[0];
    EXPECT_EQ(music.mid, 2);
    ExpectParts(
        music,
        {{0, 30 * kS, 0, 30 * kS}, {30 * kS, 60 * kS, 0, 30 * kS}, {60 * kS, 70 * kS, 0, 10 * kS}});
    EXPECT_EQ(service_->LengthFollowingMusic(), std::vector<int32_t>{2});
    const AudioProcessOption* volume = Option(2, SET_AUDIO_STREAM_VOL);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->mParam, 10.0f);
    EXPECT_EQ(volume->mEndTime, -1);

    // Starting at 5 s, or ending before the main track does: never follows.
    EXPECT_EQ(service_->RunTask("Mix", Music(5 * kS, 100 * kS)), 3);
    EXPECT_EQ(service_->RunTask("Mix", Music(0, 40 * kS)), 4);
    EXPECT_EQ(service_->LengthFollowingMusic(), std::vector<int32_t>{2});
    ExpectParts(service_->MusicStreams()[1], {{5 * kS, 35 * kS, 0, 30 * kS},
                                              {35 * kS, 65 * kS, 0, 30 * kS},
                                              {65 * kS, 70 * kS, 0, 5 * kS}});

    // A longer clip re-lays the following music only, to the new length.
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 75 * kS}), 0);
    const auto after = service_->MusicStreams();
    ExpectParts(
        after[0],
        {{0, 30 * kS, 0, 30 * kS}, {30 * kS, 60 * kS, 0, 30 * kS}, {60 * kS, 75 * kS, 0, 15 * kS}});
    EXPECT_EQ(after[1].mEndTime, 70 * kS);
    EXPECT_EQ(after[2].mEndTime, 40 * kS);
    // The full audio list: the clip, then the music, each once.
    std::vector<int32_t> ids;
    // The clip's file has no audio stream, yet its track is listed all the same, ahead of the
    // music.
    for (const auto& t : service_->FullAudioStreams()) ids.push_back(t.mid);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(EditorMusicTest, MusicBeforeAnyClipFollowsTheFirstClip) {
    const int32_t id = service_->RunTask("Mix", Music(0, 100 * kS));
    ASSERT_EQ(id, 1);
    // With no clip the main track has length 0, so the music is cut to a single empty part. It
    // still counts as following, because it starts at 0 and was asked to run past that length.
    ExpectParts(service_->MusicStreams()[0], {{0, 0, 0, 0}});
    EXPECT_EQ(service_->LengthFollowingMusic(), std::vector<int32_t>{1});
    ASSERT_EQ(AddClip(7), 2);
    ExpectParts(service_->MusicStreams()[0], {{0, 7 * kS, 0, 7 * kS}});
    // The main track is now 7 + 40 = 47 s long, so the music needs one full stretch of 30 s and 17
    // s of a second.
    ASSERT_EQ(AddClip(40), 3);
    ExpectParts(service_->MusicStreams()[0],
                {{0, 30 * kS, 0, 30 * kS}, {30 * kS, 47 * kS, 0, 17 * kS}});
}

TEST_F(EditorMusicTest, DubPlaysOneStretchOnce) {
    ASSERT_EQ(AddClip(20), 1);
    struct Case {
        const char* what;
        int64_t start, duration, streamStart, streamDuration;
        int64_t end, fileStart, fileEnd;
    };
    // A dub plays for the shortest of its span, its requested stretch and what the file has left,
    // and does not repeat. In the fourth row 10 s of audio read from 6 s leaves 4 s, so the dub
    // ends at 4 s although 20 s were asked for.
    const Case cases[] = {
        {"stream duration 0: the whole audio", 4 * kS, 10 * kS, 0, 0, 14 * kS, 0, 10 * kS},
        {"2 s of 10 s", 4 * kS, 2 * kS, 0, 2 * kS, 6 * kS, 0, 2 * kS},
        {"from 3 s of the file", 0, 5 * kS, 3 * kS, 2 * kS, 2 * kS, 3 * kS, 5 * kS},
        {"beyond the audio: cut to the file", 0, 20 * kS, 6 * kS, 0, 4 * kS, 6 * kS, 10 * kS},
        {"a span shorter than the audio cuts the stretch", 0, kS, 0, 0, kS, 0, kS},
        {"a span longer than the stretch ends with it", 1 * kS, 9 * kS, 0, 3 * kS, 4 * kS, 0,
         3 * kS},
    };
    // The clip took id 1. The dubs of earlier rows stay in the service, so ids keep rising and the
    // newest dub is the last in the list.
    int32_t expectedId = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixArgs args = Music(c.start, c.duration, "voice10.m4a");
        args.streamStart = c.streamStart;
        args.streamDuration = c.streamDuration;
        args.weight = 7;
        ASSERT_EQ(service_->RunTask("Dub", args), expectedId);
        const FileStreamTrack dub = service_->DubStreams().back();
        EXPECT_EQ(dub.mid, expectedId);
        EXPECT_EQ(dub.mStreamAbsStartPts, c.fileStart);
        EXPECT_EQ(dub.mStreamAbsEndPts, c.fileEnd);
        // Part times are relative to the stretch. The dub cut from 3 s to 5 s of the file
        // therefore has a part running from 0 to 2 s.
        ExpectParts(dub, {{c.start, c.end, 0, c.fileEnd - c.fileStart}});
        ASSERT_NE(Option(uint32_t(expectedId), SET_AUDIO_STREAM_VOL), nullptr);
        EXPECT_EQ(Option(uint32_t(expectedId), SET_AUDIO_STREAM_VOL)->mParam, 7.0f);
        ++expectedId;
    }
    EXPECT_TRUE(service_->MusicStreams().empty());
    EXPECT_TRUE(service_->LengthFollowingMusic().empty());
}

TEST_F(EditorMusicTest, BadFilesAndSpansTakeNoId) {
    ASSERT_EQ(AddClip(7), 1);
    struct Case {
        const char* what;
        MixArgs args;
        int32_t code;
    };
    MixArgs negativeStream = Music(0, kS);
    negativeStream.streamStart = -1;
    MixArgs pastAudio = Music(0, kS);
    // The file is exactly 30 s long, so starting there leaves nothing to play. Only the file can
    // tell, hence -1 and not the bad-argument code that a negative stream start gets.
    pastAudio.streamStart = 30 * kS;
    MixArgs noPath = Music(0, kS);
    noPath.path.clear();
    // The rows answering -1 depend on what is on disk, while the bad-argument rows can be judged
    // from the record alone. In the overflow row, 1 s plus the largest int64_t has no
    // representable end.
    const Case cases[] = {
        {"missing file", Music(0, kS, "missing.m4a"), -1},
        {"no audio", Music(0, kS, "video_only.mp4"), -1},
        {"not media", Music(0, kS, "corrupt.m4a"), -1},
        {"stream start at the audio's end", pastAudio, -1},
        {"empty path", noPath, kEditorBadArgument},
        {"negative start", Music(-1, kS), kEditorBadArgument},
        {"zero duration", Music(0, 0), kEditorBadArgument},
        {"negative duration", Music(0, -kS), kEditorBadArgument},
        {"span past the 64-bit range", Music(kS, std::numeric_limits<int64_t>::max()),
         kEditorBadArgument},
        {"negative stream start", negativeStream, kEditorBadArgument},
    };
    const auto options = service_->AudioOptions();
    for (const char* task : {"Mix", "Dub"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(task) + ": " + c.what);
            EXPECT_EQ(service_->RunTask(task, c.args), c.code);
            EXPECT_TRUE(service_->MusicStreams().empty());
            EXPECT_TRUE(service_->DubStreams().empty());
            EXPECT_TRUE(service_->LengthFollowingMusic().empty());
            EXPECT_EQ(service_->AudioOptions().size(), options.size());
        }
    }
    EXPECT_EQ(service_->RunTask("Mix", std::string("not a record")), kEditorBadArgument);
    // No id was taken by the failures.
    EXPECT_EQ(service_->RunTask("Mix", Music(0, 100 * kS)), 2);
}

TEST_F(EditorMusicTest, FailedSendLeavesNothingBehind) {
    ASSERT_EQ(AddClip(7), 1);
    EditorServiceHooks hooks;
    // The hook makes the sending of the stream list fail after valid arguments have been accepted,
    // and its code must come back from the task unchanged. It is installed after the clip is
    // added, so the clip itself goes in normally.
    hooks.streamList = [] { return -77; };
    service_->SetHooks(hooks);
    const size_t options = service_->AudioOptions().size();
    for (const char* task : {"Mix", "Dub"}) {
        SCOPED_TRACE(task);
        EXPECT_EQ(service_->RunTask(task, Music(0, 100 * kS)), -77);
        EXPECT_TRUE(service_->MusicStreams().empty());
        EXPECT_TRUE(service_->DubStreams().empty());
        EXPECT_TRUE(service_->LengthFollowingMusic().empty());
        EXPECT_EQ(service_->AudioOptions().size(), options);
    }
    service_->SetHooks({});
    // With the hooks cleared the same call succeeds and gets id 2, so the two failed adds used up
    // no id.
    EXPECT_EQ(service_->RunTask("Mix", Music(0, 100 * kS)), 2);
    EXPECT_EQ(service_->LengthFollowingMusic(), std::vector<int32_t>{2});
}

TEST_F(EditorMusicTest, RemoveWeightVolumeAndFade) {
    ASSERT_EQ(AddClip(7), 1);
    ASSERT_EQ(service_->RunTask("Mix", Music(0, 100 * kS)), 2);
    ASSERT_EQ(service_->RunTask("Dub", Music(kS, 2 * kS, "voice10.m4a")), 3);

    // Weights: a new value replaces the option, the same value changes nothing.
    struct WeightCase {
        float weight;
        int32_t code;
        float kept;
    };
    // The rows build on each other. The three refused weights must leave the 0.0 set by the third
    // row, and 3e9 is refused although it is finite.
    for (const WeightCase& c :
         std::vector<WeightCase>{{4.0f, 0, 4.0f},
                                 {4.0f, 0, 4.0f},
                                 {0.0f, 0, 0.0f},
                                 {std::nanf(""), kEditorBadArgument, 0.0f},
                                 {std::numeric_limits<float>::infinity(), kEditorBadArgument, 0.0f},
                                 {3e9f, kEditorBadArgument, 0.0f}}) {
        SCOPED_TRACE(c.weight);
        EXPECT_EQ(service_->RunTask("MixAlpha", MixAlphaArgs{2, c.weight}), c.code);
        // Counted by hand because Option stops at its first match and would miss a second volume
        // option left beside the replaced one.
        size_t volumes = 0;
        for (const auto& o : service_->AudioOptions()) {
            if (o.mId == 2 && o.mType == SET_AUDIO_STREAM_VOL) {
                ++volumes;
                EXPECT_EQ(o.mParam, c.kept);
            }
        }
        EXPECT_EQ(volumes, 1u);
    }

    // Fades of a music track end with the track.
    EXPECT_EQ(service_->RunTask("Fade", FadeArgs{2, 1000, 1, false}), 0);
    const AudioProcessOption* fade = Option(2, SET_AUDIO_FADE_OUT);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->mStartTime, 6 * kS);

    // "Volume" keeps the user's volume and answers the post's code.
    for (int32_t volume : {0, 50, 250}) {
        EXPECT_EQ(service_->RunTask("Volume", volume), 0);
        // 250 is kept as given, even though the playback level derived from it is capped at 10.
        EXPECT_EQ(service_->PlayVolume(), volume);
    }

    // Removal takes the track and all of its options; an unknown id only sends the lists again.
    EXPECT_EQ(service_->RunTask("RemoveMix", int32_t(2)), 0);
    EXPECT_TRUE(service_->MusicStreams().empty());
    EXPECT_TRUE(service_->LengthFollowingMusic().empty());
    EXPECT_EQ(Option(2, SET_AUDIO_STREAM_VOL), nullptr);
    EXPECT_EQ(Option(2, SET_AUDIO_FADE_OUT), nullptr);
    EXPECT_EQ(service_->RunTask("RemoveMix", int32_t(99)), 0);
    // Id 2 belonged to the music, not to a dub, so the dub list must stay at one entry.
    EXPECT_EQ(service_->RunTask("RemoveDub", int32_t(2)), 0);
    EXPECT_EQ(service_->DubStreams().size(), 1u);
    EXPECT_EQ(service_->RunTask("RemoveDub", int32_t(3)), 0);
    EXPECT_TRUE(service_->DubStreams().empty());
    EXPECT_EQ(Option(3, SET_AUDIO_STREAM_VOL), nullptr);
    std::vector<int32_t> ids;
    for (const auto& t : service_->FullAudioStreams()) ids.push_back(t.mid);
    EXPECT_EQ(ids, std::vector<int32_t>{1});
}

// Under a rate effect the dubs are placed through it on their own list: every stream reaches the
// audio process plugin once, and the dub's rate parts carry their tempo.
TEST_F(EditorMusicTest, DubsUnderARateEffectAreSentOnce) {
    ASSERT_EQ(AddClip(7), 1);
    ASSERT_EQ(service_->RunTask("Mix", Music(0, 100 * kS)), 2);
    // Spans are given in the time of the edit without the effect. This dub from 4 s to 6 s is
    // expected at 2 s to 3 s once everything runs at double speed.
    ASSERT_EQ(service_->RunTask("Dub", Music(4 * kS, 2 * kS, "voice10.m4a")), 3);
    RateArgs rate;
    rate.rate = 2.0f;
    rate.duration = 7 * kS;
    const int32_t effect = service_->RunTask("Rate", rate);
    ASSERT_GT(effect, 0);
    // A dub added while the effect is in force is placed through it as well; music added then
    // covers the shorter edit and follows its length.
    ASSERT_EQ(service_->RunTask("Dub", Music(0, kS, "voice10.m4a")), 4);
    // At rate 2.0 the 7 s edit lasts 3.5 s, and that is where this music is cut.
    ASSERT_EQ(service_->RunTask("Mix", Music(0, 100 * kS)), 5);

    struct Span {
        int32_t id;
        int64_t start, end;
    };
    // The rows follow the order of the full list: clip, music, then dubs, which is why id 5 comes
    // before id 3. A fatal check inside the lambda leaves only the lambda.
    const auto expectList = [&](const std::vector<Span>& spans, bool tempo) {
        const auto list = service_->FullAudioStreams();
        ASSERT_EQ(list.size(), spans.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE("stream " + std::to_string(spans[i].id));
            EXPECT_EQ(list[i].mid, spans[i].id);
            EXPECT_EQ(list[i].mStartTime, spans[i].start);
            EXPECT_EQ(list[i].mEndTime, spans[i].end);
            if (spans[i].id == 2 || spans[i].id == 5) continue;  // music plays at its own pace
            const AudioProcessOption* option = Option(uint32_t(spans[i].id), SET_AUDIO_TEMPO);
            if (!tempo) {
                // Normal speed may be expressed by having no tempo option or by one holding 1.0,
                // and both are accepted.
                EXPECT_TRUE(option == nullptr || option->mParam == 1.0f);
            } else {
                ASSERT_NE(option, nullptr);
                EXPECT_EQ(option->mParam, 2.0f);
            }
        }
    };
    {
        SCOPED_TRACE("rate 2.0");
        expectList({{1, 0, 3'500'000},
                    {2, 0, 3'500'000},
                    {5, 0, 3'500'000},
                    {3, 2 * kS, 3 * kS},
                    {4, 0, 500'000}},
                   true);
    }
    // Without the effect everything is back in place.
    ASSERT_EQ(service_->RunTask("DeleteTimeEffect", effect), 0);
    {
        SCOPED_TRACE("effect deleted");
        expectList(
            {{1, 0, 7 * kS}, {2, 0, 7 * kS}, {5, 0, 7 * kS}, {3, 4 * kS, 6 * kS}, {4, 0, kS}},
            false);
    }
}

TEST_F(EditorMusicTest, ResetAndRemoveTheLastStream) {
    // Music alone on the timeline: removing it leaves an empty list, which the plugin takes as
    // the removal of that stream.
    ASSERT_EQ(service_->RunTask("Mix", Music(0, 100 * kS)), 1);
    EXPECT_EQ(service_->RunTask("RemoveMix", int32_t(1)), 0);
    EXPECT_TRUE(service_->FullAudioStreams().empty());

    // The reset of the music drops every music track with its options and keeps the dubs.
    ASSERT_EQ(AddClip(7), 2);
    ASSERT_EQ(service_->RunTask("Mix", Music(0, 100 * kS)), 3);
    // This track starts at 1 s and does not follow the length, so the reset is also checked on
    // music outside the following list.
    ASSERT_EQ(service_->RunTask("Mix", Music(kS, kS)), 4);
    ASSERT_EQ(service_->RunTask("Dub", Music(kS, kS, "voice10.m4a")), 5);
    EXPECT_EQ(service_->RunTask("ResetEffect", int32_t(1)), 0);
    EXPECT_TRUE(service_->MusicStreams().empty());
    EXPECT_TRUE(service_->LengthFollowingMusic().empty());
    EXPECT_EQ(Option(3, SET_AUDIO_STREAM_VOL), nullptr);
    EXPECT_EQ(Option(4, SET_AUDIO_STREAM_VOL), nullptr);
    ASSERT_NE(Option(5, SET_AUDIO_STREAM_VOL), nullptr);
    std::vector<int32_t> ids;
    for (const auto& t : service_->FullAudioStreams()) ids.push_back(t.mid);
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 5}));
}

TEST_F(EditorMusicTest, TasksBeforeInitAreRefused) {
    // Release takes the service back to the state before its init, in which adding or removing a
    // track is refused with the wrong-state code.
    service_->RunTask("Release");
    EXPECT_EQ(service_->RunTask("Mix", Music(0, kS)), kEditorWrongState);
    EXPECT_EQ(service_->RunTask("Dub", Music(0, kS)), kEditorWrongState);
    EXPECT_EQ(service_->RunTask("RemoveMix", int32_t(1)), kEditorWrongState);
    EXPECT_EQ(service_->RunTask("RemoveDub", int32_t(1)), kEditorWrongState);
    // Without an audio process plugin weights and volume change nothing and answer 0.
    EXPECT_EQ(service_->RunTask("MixAlpha", MixAlphaArgs{1, 3.0f}), 0);
    EXPECT_EQ(service_->RunTask("Volume", int32_t(40)), 0);
    EXPECT_TRUE(service_->AudioOptions().empty());
}

}  // namespace
}  // namespace editor_test
