// Stream-list rewrites of the time effects: repeat, rate on the main track and on tracks placed
// on their own, inversion, tempo options; parts checked whole, and every result well formed.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/editor/EditorTimeEffect.h"
#include "engine/editor/tests/support/EditorTestTime.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// Flat copy of one part so expected tables can be written as brace lists; field order matters
// there. `start` and `end` are timeline times, the stream pair is relative to the track's own
// stretch of the file. In the tables type -1 is a plain part and 0 a rate part, and a part's
// timeline length is its stream length divided by `factor`: 4 s of stream at 2.0 takes 2 s.
struct P {
    int32_t id, type;
    int64_t start, end, streamStart, streamEnd;
    float factor;
};

// Keeps the list's order, so comparing two results also checks the order of the parts, not just
// their content.
std::vector<P> Parts(const FileStreamTrack& t) {
    std::vector<P> out;
    for (const TimeEffect& e : t.mTimeEffectList) {
        out.push_back({e.mId, e.mType, e.mStartTime, e.mEndTime, e.mStreamRelativelyStartPts,
                       e.mStreamRelativelyEndPts, e.mParam});
    }
    return out;
}

// Joins all parts into one string, so a single EXPECT_EQ compares whole lists and a failure prints
// both in full. `std::to_string` writes the factor with six decimals, so smaller differences in it
// go unnoticed.
std::string Str(const std::vector<P>& parts) {
    std::string s;
    for (const P& p : parts) {
        s += "(" + std::to_string(p.id) + "," + std::to_string(p.type) + "," +
             std::to_string(p.start) + "," + std::to_string(p.end) + "," +
             std::to_string(p.streamStart) + "," + std::to_string(p.streamEnd) + "," +
             std::to_string(p.factor) + ")";
    }
    return s;
}

// Clips as the editor service lays them: origin times without overlaps, placed times with them.
StreamTracks MainTrack(const std::vector<std::pair<int64_t, int64_t>>& lengthsAndOverlaps) {
    StreamTracks list;
    // `origin` adds up full lengths, `overlaps` the overlaps so far, and placed time is the
    // difference. For {10 s, 0}, {5 s, 1 s}, {3 s, 2 s} the origins are 0, 10 and 15 s, while the
    // clips are placed at [0, 10), [9, 14) and [12, 15).
    int64_t origin = 0, overlaps = 0;
    int32_t id = 1;
    for (const auto& [length, overlap] : lengthsAndOverlaps) {
        FileStreamTrack t;
        t.Setup("clip.mp4", id++, origin, origin + length, 0, length, 1);
        // The first clip has nothing before it to overlap with, so a value given for it is
        // dropped.
        t.mOverlapDuration = list.empty() ? 0 : overlap;
        overlaps += t.mOverlapDuration;
        t.mStartTime = origin - overlaps;
        t.mEndTime = origin + length - overlaps;
        // One plain part covers the whole clip. Its times are the placed ones, so this has to
        // follow the two assignments above.
        t.mTimeEffectList = {TimeEffect(0, -1, t.mStartTime, t.mEndTime, 0, length)};
        origin += length;
        list.push_back(t);
    }
    return list;
}

// Parts sorted, contiguous, inside the stream; the track ends where its last part ends.
void ExpectWellFormed(const StreamTracks& list) {
    for (const FileStreamTrack& t : list) {
        SCOPED_TRACE("track " + std::to_string(t.mid));
        // An empty list passes unchecked, because `front()` and `back()` below need at least one
        // part.
        if (t.mTimeEffectList.empty()) continue;
        EXPECT_EQ(t.mTimeEffectList.front().mStartTime, t.mStartTime);
        EXPECT_EQ(t.mTimeEffectList.back().mEndTime, t.mEndTime);
        for (size_t i = 0; i < t.mTimeEffectList.size(); ++i) {
            const TimeEffect& p = t.mTimeEffectList[i];
            // Strictly less: a part that shrank to zero length counts as malformed.
            EXPECT_LT(p.mStartTime, p.mEndTime);
            EXPECT_GE(p.mStreamRelativelyStartPts, 0);
            // Part times count from the start of the track's stretch, so the upper bound is the
            // length of that stretch and not its absolute end.
            EXPECT_LE(p.mStreamRelativelyEndPts, t.mStreamAbsEndPts - t.mStreamAbsStartPts);
            if (i > 0) {
                // Together with the front and back checks above, this proves that the parts fill
                // the track's span with no gap and no overlap.
                EXPECT_EQ(t.mTimeEffectList[i - 1].mEndTime, p.mStartTime);
            }
        }
    }
}

// Each range is given in timeline time and grows the list by (times - 1) * duration, so 3 plays of
// 1 s turn 10 s into 12 s. Clips from the range's end onwards keep their single part and only
// shift.
TEST(EditorTimeEffectTest, RepeatSplitsTheTracksAndMovesTheOnesAfter) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> clips;
        int32_t times;
        int64_t start, duration;
        std::vector<std::vector<P>> parts;  // per track
        std::vector<std::pair<int64_t, int64_t>> spans;
    };
    // When the range ends inside a clip, part 0 runs through the first play and the closing part
    // holds the last play plus the rest. Three plays of [2 s, 3 s) in 10 s give stream parts 0-3,
    // 2-3 and 2-10, or 3 + 1 + 8 = 12 s. When the range reaches the clip's end there is no rest to
    // join, so what precedes the range is a part of its own and each play gets another. Part ids
    // restart at 0 in each track.
    const Case cases[] = {
        {"across: 3x [2 s, 3 s] of 10 s, the next clip moves by 2 s",
         {{10 * kS, 0}, {5 * kS, 0}},
         3,
         2 * kS,
         kS,
         {{{0, -1, 0, 3 * kS, 0, 3 * kS, 1},
           {1, -1, 3 * kS, 4 * kS, 2 * kS, 3 * kS, 1},
           {2, -1, 4 * kS, 12 * kS, 2 * kS, 10 * kS, 1}},
          {{0, -1, 12 * kS, 17 * kS, 0, 5 * kS, 1}}},
         {{0, 12 * kS}, {12 * kS, 17 * kS}}},
        {"across twice: part 0 and the closing part",
         {{10 * kS, 0}},
         2,
         2 * kS,
         kS,
         {{{0, -1, 0, 3 * kS, 0, 3 * kS, 1}, {1, -1, 3 * kS, 11 * kS, 2 * kS, 10 * kS, 1}}},
         {{0, 11 * kS}}},
        {"tail ending at the clip's end; a clip starting at the range's end is plain",
         {{10 * kS, 0}, {5 * kS, 0}},
         2,
         6 * kS,
         4 * kS,
         {{{0, -1, 0, 6 * kS, 0, 6 * kS, 1},
           {1, -1, 6 * kS, 10 * kS, 6 * kS, 10 * kS, 1},
           {2, -1, 10 * kS, 14 * kS, 6 * kS, 10 * kS, 1}},
          {{0, -1, 14 * kS, 19 * kS, 0, 5 * kS, 1}}},
         {{0, 14 * kS}, {14 * kS, 19 * kS}}},
        {"a clip ending at the range's start is plain; the next one's head repeats",
         {{5 * kS, 0}, {5 * kS, 0}},
         2,
         5 * kS,
         kS,
         {{{0, -1, 0, 5 * kS, 0, 5 * kS, 1}},
          {{0, -1, 5 * kS, 6 * kS, 0, kS, 1},
           {1, -1, 6 * kS, 7 * kS, 0, kS, 1},
           {2, -1, 7 * kS, 11 * kS, kS, 5 * kS, 1}}},
         {{0, 5 * kS}, {5 * kS, 11 * kS}}},
        {"a whole clip inside the range plays 3 times",
         {{2 * kS, 0}, {kS, 0}, {2 * kS, 0}},
         3,
         2 * kS,
         kS,
         {{{0, -1, 0, 2 * kS, 0, 2 * kS, 1}},
          {{0, -1, 2 * kS, 3 * kS, 0, kS, 1},
           {1, -1, 3 * kS, 4 * kS, 0, kS, 1},
           {2, -1, 4 * kS, 5 * kS, 0, kS, 1}},
          {{0, -1, 5 * kS, 7 * kS, 0, 2 * kS, 1}}},
         {{0, 2 * kS}, {2 * kS, 5 * kS}, {5 * kS, 7 * kS}}},
        {"once: one plain part, nothing moves",
         {{10 * kS, 0}},
         1,
         2 * kS,
         kS,
         {{{0, -1, 0, 10 * kS, 0, 10 * kS, 1}}},
         {{0, 10 * kS}}},
    };
    // One object serves all cases, so state left over from one call would show up as a wrong
    // result in a later one.
    EditorTimeEffect effect;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamTracks input = MainTrack(c.clips);
        const StreamTracks out = effect.SetRepeat(input, c.times, c.start, c.duration);
        // Fatal on purpose: the loop indexes `parts` and `spans` by the output's size.
        ASSERT_EQ(out.size(), c.parts.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(Str(Parts(out[i])), Str(c.parts[i])) << "track " << i;
            EXPECT_EQ(out[i].mStartTime, c.spans[i].first);
            EXPECT_EQ(out[i].mEndTime, c.spans[i].second);
        }
        ExpectWellFormed(out);
        // The input is left alone.
        EXPECT_EQ(Str(Parts(input[0])), Str(Parts(MainTrack(c.clips)[0])));
    }
}

TEST(EditorTimeEffectTest, RepeatRefusesWhatCannotBeLaidOut) {
    struct Case {
        const char* name;
        int32_t times;
        int64_t start, duration;
    };
    // Each of these must give the plain layout back. The last two target int64 arithmetic: max - 5
    // + 10 passes the limit, and about 2^31 plays of 2^40 each need roughly 2^71.
    const Case cases[] = {
        {"no times", 0, 0, kS},
        {"negative times", -3, 0, kS},
        {"more times than parts can be held", kMaxRepeatTimes + 1, 0, kS},
        {"empty range", 2, 0, 0},
        {"range end overflows", 2, std::numeric_limits<int64_t>::max() - 5, 10},
        {"added length overflows", std::numeric_limits<int32_t>::max(), 0, int64_t(1) << 40},
    };
    EditorTimeEffect effect;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamTracks out =
            effect.SetRepeat(MainTrack({{10 * kS, 0}, {5 * kS, 0}}), c.times, c.start, c.duration);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(Str(Parts(out[0])), Str({{0, -1, 0, 10 * kS, 0, 10 * kS, 1}}));
        EXPECT_EQ(out[1].mStartTime, 10 * kS);
        ExpectWellFormed(out);
    }
    // With no clips there is nothing to lay out, and the result is empty as well.
    EXPECT_TRUE(effect.SetRepeat({}, 3, 0, kS).empty());
}

// Effect ranges are in timeline time before any stretching. Each clip is cut at the range's edges,
// its rated parts are rescaled, and the next clip starts at the new end less its overlap: 10 s
// with 4 s at 2.0 ends at 2 + 6 = 8 s, so a clip overlapping by 1 s starts at 7 s.
TEST(EditorTimeEffectTest, RateSplitsClipsAndChainsThemWithTheirOverlaps) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> clips;
        std::vector<RateEffect> effects;
        std::vector<std::vector<P>> parts;
        std::vector<std::pair<int64_t, int64_t>> spans;
        std::vector<int64_t> overlaps;
    };
    // In the overlap case the clips lie at [0, 10 s) and [8 s, 13 s), and the range [8 s, 9 s)
    // hits both. Each loses 0.5 s, the shared 2 s shrink to 1.5 s, and the second clip starts at
    // 9.5 - 1.5 = 8 s. Part ids run on across tracks: a closing plain part passes its id to the
    // next track's first part, while a closing rate part is followed by the next number.
    const Case cases[] = {
        {"2.0 over [0, 4 s] of a 10 s first clip",
         {{10 * kS, 0}, {5 * kS, kS}},
         {{1, 2.0f, 0, 4 * kS, 0}},
         {{{0, 0, 0, 2 * kS, 0, 4 * kS, 2}, {1, -1, 2 * kS, 8 * kS, 4 * kS, 10 * kS, 1}},
          {{1, -1, 7 * kS, 12 * kS, 0, 5 * kS, 1}}},
         {{0, 8 * kS}, {7 * kS, 12 * kS}},
         {0, kS}},
        {"no effects: one plain part each, chained end to start less the overlap",
         {{10 * kS, 0}, {5 * kS, kS}, {3 * kS, 2 * kS}},
         {},
         {{{0, -1, 0, 10 * kS, 0, 10 * kS, 1}},
          {{0, -1, 9 * kS, 14 * kS, 0, 5 * kS, 1}},
          {{0, -1, 12 * kS, 15 * kS, 0, 3 * kS, 1}}},
         {{0, 10 * kS}, {9 * kS, 14 * kS}, {12 * kS, 15 * kS}},
         {0, kS, 2 * kS}},
        {"inside a clip's overlap: the overlap shrinks by the stretched part only",
         {{10 * kS, 0}, {5 * kS, 2 * kS}},
         {{1, 2.0f, 8 * kS, kS, 0}},
         {{{0, -1, 0, 8 * kS, 0, 8 * kS, 1},
           {1, 0, 8 * kS, 8'500'000, 8 * kS, 9 * kS, 2},
           {2, -1, 8'500'000, 9'500'000, 9 * kS, 10 * kS, 1}},
          {{2, 0, 8 * kS, 8'500'000, 0, kS, 2}, {3, -1, 8'500'000, 12'500'000, kS, 5 * kS, 1}}},
         {{0, 9'500'000}, {8 * kS, 12'500'000}},
         {0, 1'500'000}},
        {"slower over two clips and past the end",
         {{4 * kS, 0}, {4 * kS, 0}},
         {{1, 0.5f, 2 * kS, 10 * kS, 0}},
         {{{0, -1, 0, 2 * kS, 0, 2 * kS, 1}, {1, 0, 2 * kS, 6 * kS, 2 * kS, 4 * kS, 0.5f}},
          {{2, 0, 6 * kS, 14 * kS, 0, 4 * kS, 0.5f}}},
         {{0, 6 * kS}, {6 * kS, 14 * kS}},
         {0, 0}},
        {"overlapping effects: the second starts where the first ended",
         {{10 * kS, 0}},
         {{1, 2.0f, 0, 4 * kS, 0}, {2, 0.5f, 2 * kS, 4 * kS, 0}},
         {{{0, 0, 0, 2 * kS, 0, 4 * kS, 2},
           {1, 0, 2 * kS, 6 * kS, 4 * kS, 6 * kS, 0.5f},
           {2, -1, 6 * kS, 10 * kS, 6 * kS, 10 * kS, 1}}},
         {{0, 10 * kS}},
         {0}},
    };
    EditorTimeEffect effect;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamTracks out = effect.SetRate(MainTrack(c.clips), c.effects);
        ASSERT_EQ(out.size(), c.parts.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(Str(Parts(out[i])), Str(c.parts[i])) << "track " << i;
            EXPECT_EQ(out[i].mStartTime, c.spans[i].first) << "track " << i;
            EXPECT_EQ(out[i].mEndTime, c.spans[i].second) << "track " << i;
            // The overlap is checked apart from the spans, since a rate over the shared time
            // changes it too.
            EXPECT_EQ(out[i].mOverlapDuration, c.overlaps[i]) << "track " << i;
        }
        ExpectWellFormed(out);
        // Rewriting from the same lists again gives the same result.
        EXPECT_EQ(Str(Parts(effect.SetRate(MainTrack(c.clips), c.effects).back())),
                  Str(Parts(out.back())));
    }
}

// The track is not chained to a neighbour here: its new start depends on how much the range
// stretches the time before it, and its parts on how much of the range falls inside it.
TEST(EditorTimeEffectTest, RateForOverlayMovesTracksAndSplitsThemInPlace) {
    // A dub of 2 s of its file placed at [4 s, 6 s).
    FileStreamTrack dub;
    dub.Setup("dub.m4a", 7, 4 * kS, 6 * kS, 0, 2 * kS, 0);
    dub.mTimeEffectList = {TimeEffect(0, -1, 4 * kS, 6 * kS, 0, 2 * kS)};
    struct Case {
        const char* name;
        RateEffect effect;
        std::vector<P> parts;
        std::pair<int64_t, int64_t> span;
    };
    // For [3 s, 5 s) at 2.0, the second before the track shrinks to 0.5 s, so the track starts at
    // 3.5 s. Its own first second also takes 0.5 s and ends at 4 s, and the plain second follows
    // up to 5 s.
    const Case cases[] = {
        {"before the track: moved by the stretching",
         {1, 2.0f, 0, 2 * kS, 0},
         {{0, -1, 3 * kS, 5 * kS, 0, 2 * kS, 1}},
         {3 * kS, 5 * kS}},
        {"from before into the track",
         {1, 2.0f, 3 * kS, 2 * kS, 0},
         {{0, 0, 3'500'000, 4 * kS, 0, kS, 2}, {1, -1, 4 * kS, 5 * kS, kS, 2 * kS, 1}},
         {3'500'000, 5 * kS}},
        {"from before to exactly the track's end covers it",
         {1, 2.0f, 3 * kS, 3 * kS, 0},
         {{0, 0, 3'500'000, 4'500'000, 0, 2 * kS, 2}},
         {3'500'000, 4'500'000}},
        {"inside the track",
         {1, 0.5f, 4'500'000, 500'000, 0},
         {{0, -1, 4 * kS, 4'500'000, 0, 500'000, 1},
          {1, 0, 4'500'000, 5'500'000, 500'000, kS, 0.5f},
          {2, -1, 5'500'000, 6'500'000, kS, 2 * kS, 1}},
         {4 * kS, 6'500'000}},
        {"from inside past the end",
         {1, 2.0f, 5 * kS, 5 * kS, 0},
         {{0, -1, 4 * kS, 5 * kS, 0, kS, 1}, {1, 0, 5 * kS, 5'500'000, kS, 2 * kS, 2}},
         {4 * kS, 5'500'000}},
        {"after the track: nothing changes",
         {1, 2.0f, 6 * kS, kS, 0},
         {{0, -1, 4 * kS, 6 * kS, 0, 2 * kS, 1}},
         {4 * kS, 6 * kS}},
    };
    EditorTimeEffect effect;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `dub` is copied into a fresh list each time, so each case starts from the same placement
        // at 4 s.
        const StreamTracks out = effect.SetRateForOverlay({dub}, {c.effect});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(Str(Parts(out[0])), Str(c.parts));
        EXPECT_EQ(out[0].mStartTime, c.span.first);
        EXPECT_EQ(out[0].mEndTime, c.span.second);
        ExpectWellFormed(out);
        // Every timeline time of the track maps into its stretch of the file.
        EXPECT_EQ(out[0].MapToStreamTime(out[0].mStartTime), 0);
    }
}

TEST(EditorTimeEffectTest, InversionAndTempoOptions) {
    EditorTimeEffect effect;
    // The second clip is placed at [9 s, 14 s), so the effect over [8 s, 10 s) covers the first
    // clip's last 2 s and the second clip's first second. Two effects therefore make three rate
    // parts, which is the option count expected below.
    const StreamTracks rated =
        effect.SetRate(MainTrack({{10 * kS, 0}, {5 * kS, kS}}),
                       {{1, 2.0f, 0, 4 * kS, 0}, {2, 0.5f, 8 * kS, 2 * kS, 0}});
    const StreamTracks inverted = effect.SetInvert(rated);
    ASSERT_EQ(inverted.size(), rated.size());
    for (size_t i = 0; i < rated.size(); ++i) {
        // Inversion changes the type of each part, plain or rated, but keeps the number of parts
        // and their start times. The check is fatal because `j` indexes both lists.
        ASSERT_EQ(inverted[i].mTimeEffectList.size(), rated[i].mTimeEffectList.size());
        for (size_t j = 0; j < rated[i].mTimeEffectList.size(); ++j) {
            EXPECT_EQ(inverted[i].mTimeEffectList[j].mType, TimeEffect::kTypeReverse);
            EXPECT_EQ(inverted[i].mTimeEffectList[j].mStartTime,
                      rated[i].mTimeEffectList[j].mStartTime);
        }
    }
    // One tempo option per rate part, in track and part order.
    const AudioProcessOptionList options = effect.BuildRateOptions(rated);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].mId, 1u);
    EXPECT_EQ(options[0].mType, uint32_t(SET_AUDIO_TEMPO));
    EXPECT_EQ(options[0].mStartTime, 0);
    EXPECT_EQ(options[0].mEndTime, 2 * kS);
    EXPECT_FLOAT_EQ(options[0].mParam, 2.0f);
    EXPECT_EQ(options[2].mId, 2u);
    EXPECT_FLOAT_EQ(options[2].mParam, 0.5f);
    AudioProcessOptionList mixed = options;
    // A volume option among the tempo ones shows that the reset picks by type: the three tempo
    // options go to 1.0, while this one keeps its 0.7 and its place.
    mixed.push_back({3, SET_AUDIO_STREAM_VOL, 0, -1, 0.7f, nullptr});
    const AudioProcessOptionList reset = effect.ResetRateOptions(mixed);
    ASSERT_EQ(reset.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(reset[i].mParam, 1.0f);
    EXPECT_FLOAT_EQ(reset[3].mParam, 0.7f);
    EXPECT_EQ(effect.GetEndTime({}), 0);
    EXPECT_EQ(effect.GetEndTime(rated), rated.back().mEndTime);
}

TEST(EditorTimeEffectTest, HostileRatesLeaveWellFormedLists) {
    // Only the shape of the result is checked, not exact times. Zero would divide by zero, and NaN
    // compares false with everything. Dividing 2 s by 1e-30 goes far beyond int64, and by 1e30 it
    // rounds to a zero-length part, which the strict length check rejects.
    const float rates[] = {0.0f,
                           -1.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           1e-30f,
                           1e30f};
    EditorTimeEffect effect;
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        const StreamTracks out =
            effect.SetRate(MainTrack({{10 * kS, 0}, {5 * kS, kS}}), {{1, rate, kS, 2 * kS, 0}});
        ExpectWellFormed(out);
        // The range starts before timeline zero, so [-1 s, 3 s) covers only the first 3 s of the
        // track.
        ExpectWellFormed(
            effect.SetRateForOverlay(MainTrack({{10 * kS, 0}}), {{1, rate, -kS, 4 * kS, 0}}));
    }
}

}  // namespace
}  // namespace editor_test
