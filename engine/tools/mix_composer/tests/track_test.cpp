// Mix tracks: streams laid end to end, the stream cursor, first entries kept, deep copies in the
// registry, removal that closes the gap, and same-clip joins that grow by the part's span.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tools/mix_composer/Track.h"
#include "engine/tools/mix_composer/TrackRegistry.h"
#include "testing/UmbLogCapture.h"

namespace mix_composer_test {
namespace {

using zerivo::nerbo::FileStreamTrack;
using zerivo::nerbo::LayoutParam;
using zerivo::nerbo::MixStreamEntry;
using zerivo::nerbo::Track;
using zerivo::nerbo::TrackRegistry;

constexpr int64_t kTrackSec = 1000000;

// Adds `path` playing [start, end) of its file as stream `id`.
void AddMixTrackStream(Track& track, const std::string& path, int32_t id, int64_t start,
                       int64_t end, MixStreamEntry entry = {}) {
    track.AddStream(track.MakeStream(path, id, start, end), entry);
}

// The stretch [start, end) a stream takes on the track's own timeline, not the stretch it plays
// from its file.
struct MixTrackSpan {
    int32_t id;
    int64_t start;
    int64_t end;
};

// Copies the values out, so the result stays usable after the track's stream list changes.
std::vector<MixTrackSpan> MixTrackSpans(const Track& track) {
    std::vector<MixTrackSpan> spans;
    for (const FileStreamTrack& s : track.GetStreams())
        spans.push_back({s.mid, s.mStartTime, s.mEndTime});
    return spans;
}

// Compares field by field, since MixTrackSpan has no equality operator. The message names the
// first stream that differs; a wrong count fails before the loop and so adds no message.
MATCHER_P(MixTrackSpansAre, expected, "") {
    const std::vector<MixTrackSpan>& actual = arg;
    if (actual.size() != expected.size()) return false;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i].id != expected[i].id || actual[i].start != expected[i].start ||
            actual[i].end != expected[i].end) {
            *result_listener << "stream " << i << " is " << actual[i].id << " [" << actual[i].start
                             << ", " << actual[i].end << ")";
            return false;
        }
    }
    return true;
}

TEST(MixTrackTest, EmptyTrackHasNoDurationNoLastStreamAndLogsItsIdWithLetterD) {
    // The capture has to exist before the Track, so that what the constructor logs is caught too.
    testkit::UmbLogCapture log;
    Track track(7, LayoutParam{}, false);
    EXPECT_EQ(track.GetDuration(), 0);
    EXPECT_EQ(track.LastStream(), nullptr);
    EXPECT_EQ(track.NextStream(), nullptr);
    // The id is followed by a literal letter d, so id 7 reads "7d".
    EXPECT_TRUE(log.Contains("track id 7d", "Track"));
}

TEST(MixTrackTest, StreamsLieEndToEndAndTheCursorWalksThemUntilReset) {
    Track track(1, LayoutParam{0.25f, 0.5f, 0.5f, 1.0f}, false);
    AddMixTrackStream(track, "/a.mp4", 0, 0, 3 * kTrackSec);
    // Plays 2 s of its file, from 1 s to 3 s. Laid after the first stream's 3 s it covers 3 s to 5
    // s of the track.
    AddMixTrackStream(track, "/b.mp4", 1, 1 * kTrackSec, 3 * kTrackSec);
    EXPECT_EQ(track.GetDuration(), 5 * kTrackSec);
    EXPECT_THAT(MixTrackSpans(track),
                MixTrackSpansAre(std::vector<MixTrackSpan>{{0, 0, 3 * kTrackSec},
                                                           {1, 3 * kTrackSec, 5 * kTrackSec}}));
    const FileStreamTrack& second = track.GetStreams()[1];
    // Two clocks meet here: the position in the file starts at 1 s, while the place on the track
    // starts at 3 s. The time effect carries both, and its parameter of 1 is the value a newly
    // added stream gets.
    EXPECT_EQ(second.mStreamAbsStartPts, 1 * kTrackSec);
    ASSERT_EQ(second.mTimeEffectList.size(), 1u);
    EXPECT_EQ(second.mTimeEffectList[0].mStartTime, 3 * kTrackSec);
    EXPECT_EQ(second.mTimeEffectList[0].mStreamRelativelyStartPts, 1 * kTrackSec);
    EXPECT_FLOAT_EQ(second.mTimeEffectList[0].mParam, 1.0f);

    const FileStreamTrack* a = track.NextStream();
    const FileStreamTrack* b = track.NextStream();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->mid, 0);
    EXPECT_EQ(b->mid, 1);
    // Past the last stream the cursor stays at the end and keeps returning null instead of
    // wrapping round; only the reset below starts it again.
    EXPECT_EQ(track.NextStream(), nullptr);
    EXPECT_EQ(track.NextStream(), nullptr);
    track.ResetCursor();
    ASSERT_NE(track.NextStream(), nullptr);
    // The last stream does not depend on the cursor, which has just handed out the first one.
    EXPECT_EQ(track.LastStream()->mid, 1);
}

TEST(MixTrackTest, AStreamIdSeenBeforeKeepsItsFirstEntryButStillAddsStreamAndPath) {
    Track track(1, LayoutParam{}, false);
    AddMixTrackStream(track, "/a.mp4", 4, 0, kTrackSec, {2, 640, 360, 0});
    // Reuses id 4 with other values in the entry; they must not replace the first ones, or the
    // checks below would read 1, 100 and 90.
    AddMixTrackStream(track, "/b.mp4", 4, 0, kTrackSec, {1, 100, 200, 90});
    EXPECT_EQ(track.GetStreams().size(), 2u);
    EXPECT_EQ(track.GetFilePaths(), (std::vector<std::string>{"/a.mp4", "/b.mp4"}));
    const MixStreamEntry entry = track.GetEntry(4);
    EXPECT_EQ(entry.displayMode, 2);
    EXPECT_EQ(entry.width, 640);
    EXPECT_EQ(entry.rotation, 0);
    // Two streams now share the id, and the lookup gives the earlier one.
    EXPECT_EQ(track.FindStream(4)->mFilePath, "/a.mp4");
    EXPECT_FALSE(track.FindStream(5).has_value());
}

TEST(MixTrackTest, RemovingAStreamClosesTheGapAndDropsItsEntryAndPath) {
    Track track(1, LayoutParam{}, false);
    AddMixTrackStream(track, "/a.mp4", 0, 0, 2 * kTrackSec, {2, 1, 1, 0});
    AddMixTrackStream(track, "/b.mp4", 1, 0, 3 * kTrackSec, {2, 2, 2, 0});
    // Lies at 5 s to 6 s until stream 1 goes. Losing those 3 s moves it to 2 s to 3 s, directly
    // behind the first stream.
    AddMixTrackStream(track, "/c.mp4", 2, kTrackSec, 2 * kTrackSec, {2, 3, 3, 0});
    ASSERT_TRUE(track.RemoveStream(1));
    EXPECT_EQ(track.GetDuration(), 3 * kTrackSec);
    EXPECT_THAT(MixTrackSpans(track),
                MixTrackSpansAre(std::vector<MixTrackSpan>{{0, 0, 2 * kTrackSec},
                                                           {2, 2 * kTrackSec, 3 * kTrackSec}}));
    const FileStreamTrack& moved = track.GetStreams()[1];
    // The time effect has its own copy of the track times, so it has to shift together with the
    // stream.
    EXPECT_EQ(moved.mTimeEffectList[0].mStartTime, 2 * kTrackSec);
    EXPECT_EQ(moved.mTimeEffectList[0].mEndTime, 3 * kTrackSec);
    EXPECT_EQ(moved.mStreamAbsStartPts, kTrackSec);  // the file's stretch is unchanged
    EXPECT_EQ(track.GetFilePaths(), (std::vector<std::string>{"/a.mp4", "/c.mp4"}));
    // An id without an entry is no error for GetEntry, so a width of 0 is how the loss shows.
    EXPECT_EQ(track.GetEntry(1).width, 0);  // gone: the default entry
    EXPECT_EQ(track.GetEntry(2).width, 3);
    // The id was removed above, so a second removal reports false, just as for an id that was
    // never added.
    EXPECT_FALSE(track.RemoveStream(1));
    EXPECT_FALSE(track.RemoveStream(9));

    // A stream added afterwards follows the remaining ones.
    AddMixTrackStream(track, "/d.mp4", 3, 0, kTrackSec);
    // The new start comes from the remaining 3 s, not from the 6 s the track had before the
    // removal.
    EXPECT_EQ(track.GetStreams().back().mStartTime, 3 * kTrackSec);
}

// Each case replays the caller's routine: try to join a part to the last stream, and add a new
// stream only when that is refused. A join needs a same-clip track and a part that starts at 0,
// and a stream that itself began later does not take one either.
TEST(MixTrackTest, SameClipPartsJoinByTheirSpanAndLaterStartsStandAlone) {
    struct Part {
        const char* path;
        int64_t start;
        int64_t end;
    };
    struct Case {
        const char* name;
        bool sameClip;
        std::vector<Part> parts;
        std::vector<MixTrackSpan> spans;
        // On a same-clip track a stream begun by a part from 0 lists that part's file, and each
        // join adds one. Stand-alone parts and ordinary tracks keep the list empty, so 0 and 1
        // tell apart two streams that both hold a single part.
        std::vector<size_t> joinedFiles;  // file list size per stream
    };
    const Case cases[] = {
        {"two parts from 0 make one stream",
         true,
         {{"/p1.mp4", 0, 3 * kTrackSec}, {"/p2.mp4", 0, 2 * kTrackSec}},
         {{0, 0, 5 * kTrackSec}},
         {2}},
        {"a part starting later is a stream of its own",
         true,
         {{"/p1.mp4", 0, 3 * kTrackSec}, {"/p2.mp4", kTrackSec, 3 * kTrackSec}},
         {{0, 0, 3 * kTrackSec}, {1, 3 * kTrackSec, 5 * kTrackSec}},
         {1, 0}},
        {"after a stand-alone part a part from 0 starts a new chain",
         true,
         {{"/p1.mp4", 0, 3 * kTrackSec},
          {"/p2.mp4", kTrackSec, 3 * kTrackSec},
          {"/p3.mp4", 0, kTrackSec}},
         {{0, 0, 3 * kTrackSec},
          {1, 3 * kTrackSec, 5 * kTrackSec},
          {2, 5 * kTrackSec, 6 * kTrackSec}},
         {1, 0, 1}},
        {"an ordinary track never joins",
         false,
         {{"/p1.mp4", 0, 3 * kTrackSec}, {"/p2.mp4", 0, 2 * kTrackSec}},
         {{0, 0, 3 * kTrackSec}, {1, 3 * kTrackSec, 5 * kTrackSec}},
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track track(1, LayoutParam{}, c.sameClip);
        int32_t nextId = 0;
        for (const Part& p : c.parts) {
            // The id advances only when a stream is added, so ids count streams, not parts: two
            // joined parts use up id 0 alone, while the third case reaches id 2.
            if (!track.JoinLastStream(p.path, p.start, p.end)) {
                AddMixTrackStream(track, p.path, nextId++, p.start, p.end);
            }
        }
        EXPECT_THAT(MixTrackSpans(track), MixTrackSpansAre(c.spans));
        // With no gaps between streams, the end of the last one is the whole duration.
        EXPECT_EQ(track.GetDuration(), c.spans.back().end);
        ASSERT_EQ(track.GetStreams().size(), c.joinedFiles.size());
        for (size_t i = 0; i < c.joinedFiles.size(); ++i) {
            EXPECT_EQ(track.GetStreams()[i].mFileList.size(), c.joinedFiles[i]) << i;
        }
        // The joined stream's part and file stretch grew with it.
        const FileStreamTrack& first = track.GetStreams()[0];
        // In the first case the parts of 3 s and 2 s make both lengths 5 s. Streams that were not
        // joined must satisfy this as well, with 3 s on both sides.
        EXPECT_EQ(first.mStreamAbsEndPts - first.mStreamAbsStartPts,
                  first.mEndTime - first.mStartTime);
        EXPECT_EQ(first.mTimeEffectList[0].mEndTime, first.mEndTime);
        // A joined part adds no stream, yet its path is still listed: the first case has one
        // stream and two paths.
        EXPECT_EQ(track.GetFilePaths().size(), c.parts.size());
    }
}

TEST(MixTrackTest, RegistryKeepsTheFirstTrackOfAnIdIteratesInIdOrderAndCopiesDeeply) {
    TrackRegistry registry;
    Track three(3, LayoutParam{0.1f, 0.1f, 0.2f, 0.2f}, false);
    AddMixTrackStream(three, "/a.mp4", 0, 0, kTrackSec);
    Track one(1, LayoutParam{}, true);
    EXPECT_TRUE(registry.Insert(3, three));
    EXPECT_TRUE(registry.Insert(1, one));
    // The refused insert must leave the stored track alone; the width of 0.2 checked below still
    // belongs to the first one.
    EXPECT_FALSE(registry.Insert(3, one));
    EXPECT_TRUE(registry.Contains(3));
    EXPECT_FALSE(registry.Contains(2));
    EXPECT_EQ(registry.Find(2), nullptr);
    ASSERT_NE(registry.Find(3), nullptr);
    EXPECT_FLOAT_EQ(registry.Find(3)->GetLayoutParam().width, 0.2f);
    std::vector<uint32_t> ids;
    for (const auto& [id, track] : registry.All()) ids.push_back(id);
    // Inserted as 3 and then 1, so this order comes from the ids and not from the order of
    // insertion.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3}));

    // The stored copy does not follow the original.
    AddMixTrackStream(three, "/b.mp4", 1, 0, kTrackSec);
    // The original now has two streams and lasts 2 s. A copy that shared its stream list would
    // show that here.
    EXPECT_EQ(registry.Find(3)->GetStreams().size(), 1u);
    EXPECT_EQ(registry.Find(3)->GetDuration(), kTrackSec);
}

}  // namespace
}  // namespace mix_composer_test
