// FileStreamTrack: placement, time mapping through parts, looping and freezing, and the copy
// rules that every holder of a track relies on.

#include "engine/core/media/FileStreamTrack.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

TEST(FileStreamTrackTest, SetupPlacesTrackAndRefusesEmptyPath) {
    FileStreamTrack track;
    track.mSelfLoop = true;
    track.mFreezeEnd = true;
    track.mTimeEffectList.emplace_back(1, TimeEffect::kTypePlain, 0, 10, 0, 10);
    EXPECT_EQ(track.Setup("", 3, 0, 5000000, 2000000, 7000000, 1), -1);
    EXPECT_TRUE(track.mSelfLoop);
    EXPECT_EQ(track.mid, 0);

    ASSERT_EQ(track.Setup("/media/a.mp4", 3, 0, 5000000, 2000000, 7000000, 1), 0);
    EXPECT_EQ(track.mid, 3);
    EXPECT_EQ(track.mStreamRelativeStart, 0);
    EXPECT_EQ(track.mStreamRelativeEnd, 5000000);
    EXPECT_EQ(track.mOriginStartTime, 0);
    EXPECT_EQ(track.mOriginEndTime, 5000000);
    EXPECT_EQ(track.mStreamAbsStartPts, 2000000);
    EXPECT_EQ(track.mStreamAbsEndPts, 7000000);
    EXPECT_EQ(track.mStreamKind, 1);
    EXPECT_FALSE(track.mSelfLoop);
    EXPECT_FALSE(track.mFreezeEnd);
    EXPECT_EQ(track.mTimeEffectList.size(), 1u);  // parts are the owner's business

    FileStreamTrack source;
    EXPECT_EQ(source.Setup("nullptr", 1, 0, FileStreamTrack::kEndlessSpan, 0,
                           FileStreamTrack::kEndlessSpan, 0),
              0);
}

// The worked values: a part 0..1000000 at rate 2.0 over stream 0..2000000, forward and reversed,
// a plain part, an unknown type, and the clamp at the part's stream end. A timeline time stands
// for the exact times within half a microsecond of it: at rate 2.0, 400000 reaches up to 800001
// forward, and down to 2000000 - 800001 reversed, whose frame is the one before 1199999. A part's
// start is its start exactly.
TEST(FileStreamTrackTest, PartMappingTable) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        TimeEffect part;
        int64_t t;
        int64_t expected;
    };
    const Case cases[] = {
        {"rate", {0, TimeEffect::kTypeRate, 0, 1000000, 0, 2000000, 2.0f}, 400000, 800001},
        {"reverse", {0, TimeEffect::kTypeReverse, 0, 1000000, 0, 2000000, 2.0f}, 400000, 1199998},
        {"reverse start", {0, TimeEffect::kTypeReverse, 0, 1000000, 0, 2000000, 2.0f}, 0, 1999999},
        {"reverse floor",
         {0, TimeEffect::kTypeReverse, 0, 1000000, 500, 2000000, 2.0f},
         1000000,
         500},
        {"plain", {0, TimeEffect::kTypePlain, 1000000, 3000000, 500000, 2500000}, 1500000, 1000000},
        {"before part", {0, TimeEffect::kTypePlain, 1000000, 3000000, 0, 2000000}, 999999, -1},
        {"after part", {0, TimeEffect::kTypePlain, 1000000, 3000000, 0, 2000000}, 3000001, -1},
        {"unknown type", {0, 2, 0, 1000000, 0, 1000000}, 500000, -1},
        {"rate clamped",
         {0, TimeEffect::kTypeRate, 0, 1000000, 0, 2000000, 2.0f},
         1000000,
         1999999},
        {"plain clamped", {0, TimeEffect::kTypePlain, 0, 1000000, 0, 1000000}, 1000000, 999999},
        // Rate factors no caller should send: never undefined arithmetic, never a crash.
        {"rate nan", {0, TimeEffect::kTypeRate, 0, 1000000, 0, 2000000, kNan}, 400000, -1},
        {"reverse nan", {0, TimeEffect::kTypeReverse, 0, 1000000, 0, 2000000, kNan}, 400000, -1},
        {"rate inf", {0, TimeEffect::kTypeRate, 0, 1000000, 0, 2000000, kInf}, 400000, 1999999},
        {"reverse inf", {0, TimeEffect::kTypeReverse, 0, 1000000, 0, 2000000, kInf}, 400000, 0},
        {"reverse -inf",
         {0, TimeEffect::kTypeReverse, 0, 1000000, 0, 2000000, -kInf},
         400000,
         1999999},
        {"rate huge", {0, TimeEffect::kTypeRate, 0, 1000000, 0, 2000000, 3e37f}, 1000000, 1999999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.part.MapTime(c.t), c.expected) << c.name;
    }
}

// Output frame k of a 30 fps timeline is at k / 30 s rounded to the nearest microsecond, and
// picture j of a source at num / den fps at j * den / num s rounded the same way. Through rate and
// reverse parts, every mapped time falls on the picture that exact arithmetic picks, ties
// included: forward, the last picture starting at or before the exact mapped time; reversed, the
// last one starting before it (the one that ends there).
TEST(FileStreamTrackTest, MappedTimesPickThePictureOfTheExactTime) {
    struct SourceRate {
        int64_t num;
        int64_t den;
    };
    struct Factor {
        int64_t p;  // rate p / q
        int64_t q;
    };
    const SourceRate sources[] = {{24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60, 1}};
    const Factor factors[] = {{1, 2}, {1, 1}, {5, 4}, {3, 2}, {2, 1}, {3, 1}, {4, 1}};
    constexpr int64_t kS = 1000000;
    constexpr int64_t kPartStart = kS;  // output frame 30
    constexpr int64_t kPartLength = 2 * kS;
    constexpr int64_t kStreamStart = 2 * kS;
    // Whole microseconds, halves up.
    const auto rounded = [](int64_t num, int64_t den) { return (2 * num + den) / (2 * den); };
    for (const SourceRate& src : sources) {
        const auto pictureTime = [&](int64_t j) { return rounded(j * kS * src.den, src.num); };
        const auto pictureAt = [&](int64_t time) {
            int64_t j = time * src.num / (kS * src.den);
            while (pictureTime(j + 1) <= time) ++j;
            while (j > 0 && pictureTime(j) > time) --j;
            return j;
        };
        for (const Factor& f : factors) {
            const int64_t streamEnd = kStreamStart + kPartLength * f.p / f.q;
            for (const int32_t type : {TimeEffect::kTypeRate, TimeEffect::kTypeReverse}) {
                const bool reverse = type == TimeEffect::kTypeReverse;
                const TimeEffect part(0, type, kPartStart, kPartStart + kPartLength, kStreamStart,
                                      streamEnd, float(f.p) / float(f.q));
                for (int64_t k = 30; k < 90; ++k) {
                    // The exact mapped time is x / (30 q) us; picture j starts at
                    // j * den / num s.
                    const int64_t scale = 30 * f.q;
                    const int64_t step = f.p * (k * kS - 30 * kPartStart);
                    const int64_t x =
                        reverse ? streamEnd * scale - step : kStreamStart * scale + step;
                    const int64_t unit = kS * src.den * scale;
                    const int64_t expected =
                        reverse ? (x * src.num + unit - 1) / unit - 1 : x * src.num / unit;
                    const int64_t t = rounded(k * kS, 30);
                    EXPECT_EQ(pictureAt(part.MapTime(t)), expected)
                        << src.num << "/" << src.den << " fps, rate " << f.p << "/" << f.q
                        << (reverse ? " reversed" : "") << ", t " << t;
                }
            }
        }
    }
}

TEST(FileStreamTrackTest, ClampedMappingIsLogged) {
    testkit::UmbLogCapture log;
    TimeEffect rate(0, TimeEffect::kTypeRate, 0, 1000000, 0, 2000000, 2.0f);
    EXPECT_EQ(rate.MapTime(1000000), 1999999);
    EXPECT_EQ(log.Count("track def",
                        "result 2000000 mStreamRelativelyEndPts 2000000 timeStamp "
                        "1000000"),
              1u);
}

// Looping and freezing of a track spanning 1000000..3000000 on the timeline.
TEST(FileStreamTrackTest, LoopAndFreezeTable) {
    struct Case {
        bool loop;
        bool freeze;
        int64_t t;
        int64_t expected;
    };
    const Case cases[] = {
        {true, false, 3500000, 1500000},  {true, false, 5000000, 1000000},
        {true, false, 2000000, 2000000},  {true, false, 500000, 500000},
        {false, false, 3500000, 3500000}, {false, false, 5000000, 5000000},
        {false, true, 3000000, 2999999},  {false, true, 9000000, 2999999},
        {true, true, 3000000, 2999999},   {true, true, 5000000, 2999999},
        {false, true, 2999999, 2999999},
    };
    for (const Case& c : cases) {
        FileStreamTrack track;
        track.mStartTime = 1000000;
        track.mEndTime = 3000000;
        track.mSelfLoop = c.loop;
        track.mFreezeEnd = c.freeze;
        EXPECT_EQ(track.ApplyLoopAndFreeze(c.t), c.expected)
            << "loop " << c.loop << " freeze " << c.freeze << " t " << c.t;
    }
    FileStreamTrack empty;
    empty.mStartTime = empty.mEndTime = 4000;
    empty.mSelfLoop = true;
    EXPECT_EQ(empty.ApplyLoopAndFreeze(9000), 9000);
}

// A track of three parts (forward, reversed, forward) looked up by timeline time and by index.
TEST(FileStreamTrackTest, PartLookupAndStreamTime) {
    FileStreamTrack track;
    ASSERT_EQ(track.Setup("/m.mp4", 7, 0, 10000000, 0, 10000000, 1), 0);
    track.mTimeEffectList = {
        {0, TimeEffect::kTypePlain, 0, 4000000, 0, 4000000},
        {1, TimeEffect::kTypeReverse, 4000000, 8000000, 4000000, 8000000},
        {2, TimeEffect::kTypePlain, 8000000, 10000000, 8000000, 10000000},
    };
    struct Case {
        int64_t t;
        int32_t index;
        int64_t stream;
    };
    const Case cases[] = {
        {0, 0, 0},
        {3999999, 0, 3999999},
        {4000000, 1, 7999999},
        {5000000, 1, 6999999},
        {7960000, 1, 4039999},
        {8000000, 2, 8000000},
        {9999999, 2, 9999999},
        {10000000, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(track.GetTrackPartIndexAt(c.t), c.index) << c.t;
        EXPECT_EQ(track.MapToStreamTime(c.t), c.stream) << c.t;
    }
    EXPECT_EQ(track.GetTrackPartAt(4500000).mId, 1);
    const TimeEffect none = track.GetTrackPartAt(10000000);
    EXPECT_EQ(none.mId, 0);
    EXPECT_EQ(none.mType, -1);
    EXPECT_EQ(none.mStartTime, -1);
    EXPECT_EQ(none.mParam, 1.0f);

    testkit::UmbLogCapture log;
    EXPECT_EQ(track.GetTrackPartByIndex(2).mId, 2);
    const TimeEffect bad = track.GetTrackPartByIndex(3);
    EXPECT_EQ(bad.mId, -1);
    EXPECT_EQ(bad.mType, -1);
    EXPECT_EQ(bad.mEndTime, -1);
    EXPECT_EQ(bad.mStreamRelativelyEndPts, 0);
    EXPECT_FALSE(bad.IsReverse());
    EXPECT_EQ(log.Count("check", "CHECK(false)"), 1u);
}

TEST(FileStreamTrackTest, CopyRules) {
    FileStreamTrack track;
    ASSERT_EQ(track.Setup("/m.mp4", 4, 100, 900, 2000, 5000, 1), 0);
    track.mStreamRelativeStart = 11;
    track.mStreamRelativeEnd = 22;
    track.mLocalFactor = 3.0f;
    track.mFileList = {"/a.mp4", "/b.mp4"};
    track.mUserValue = 9;
    track.mUserTime = 99;
    track.mWidth = 640;
    track.mTimeEffectList.emplace_back(5, TimeEffect::kTypeRate, 100, 900, 0, 1600, 2.0f);

    const FileStreamTrack copy(track);
    EXPECT_EQ(copy.mLocalFactor, 1.0f);
    EXPECT_EQ(copy.mStreamRelativeStart, 11);
    EXPECT_EQ(copy.mStreamRelativeEnd, 22);
    EXPECT_EQ(copy.mFileList, track.mFileList);
    EXPECT_EQ(copy.mUserValue, 9);
    EXPECT_EQ(copy.mUserTime, 99);
    ASSERT_EQ(copy.mTimeEffectList.size(), 1u);
    EXPECT_EQ(copy.mTimeEffectList[0].mParam, 2.0f);

    FileStreamTrack assigned;
    assigned.mLocalFactor = 5.0f;
    assigned = track;
    EXPECT_EQ(assigned.mLocalFactor, 5.0f);
    EXPECT_EQ(assigned.mStreamRelativeStart, 0);
    EXPECT_EQ(assigned.mStreamRelativeEnd, 3000);
    EXPECT_EQ(assigned.mid, 4);
    EXPECT_EQ(assigned.mWidth, 640);
    EXPECT_EQ(assigned.mFilePath, "/m.mp4");
    EXPECT_EQ(assigned.mTimeEffectList.size(), 1u);

    FileStreamList list;
    list.mStreamList.push_back(track);
    EXPECT_EQ(list.mStreamList.back().mLocalFactor, 1.0f);
}

TEST(FileStreamTrackTest, DumpWritesPartsAndFields) {
    testkit::UmbLogCapture log;
    FileStreamTrack track;
    ASSERT_EQ(track.Setup("/m.mp4", 4, 0, 1000, 0, 1000, 0), 0);
    track.mTimeEffectList.emplace_back(6, TimeEffect::kTypeReverse, 0, 1000, 0, 1000);
    track.Dump();
    EXPECT_EQ(log.Count("TimeEffect", "=============TimeEffect============"), 1u);
    EXPECT_EQ(log.Count("TimeEffect", "mType                     : 1"), 1u);
    EXPECT_EQ(log.Count("FileStreamTrack", "mFilePath /m.mp4"), 1u);
    EXPECT_EQ(log.Count("FileStreamTrack", "mid 4"), 1u);
}

}  // namespace
}  // namespace zerivo::nerbo
