// Retiming of timeline-bound option spans through rate effects, a repeat and the inversion, by
// the position of each span against the effect's stretch; resets and transitions.

#include <gtest/gtest.h>

#include <vector>

#include "engine/editor/EditorRetiming.h"
#include "engine/editor/tests/support/EditorTestTime.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

constexpr int64_t kMs = 1'000;

struct Row {
    const char* name;
    int64_t start, duration;  // source span
    int64_t newStart, newDuration;
    std::vector<TimeMapEntry> entries;
};

void Check(const std::vector<Row>& rows, const std::vector<RetimedSpan>& spans) {
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(spans[i].start, rows[i].newStart);
        EXPECT_EQ(spans[i].duration, rows[i].newDuration);
        EXPECT_EQ(spans[i].entries, rows[i].entries);
        EXPECT_EQ(spans[i].sourceStart, rows[i].start);
        EXPECT_EQ(spans[i].sourceDuration, rows[i].duration);
    }
}

std::vector<RetimedSpan> Spans(const std::vector<Row>& rows, int32_t tag = 0) {
    std::vector<RetimedSpan> spans;
    for (const Row& r : rows) spans.push_back(RetimedSpan::Given(tag, r.start, r.duration));
    return spans;
}

RetimeGroup Group(std::vector<RetimedSpan>& spans) {
    RetimeGroup group;
    for (RetimedSpan& s : spans) group.push_back(&s);
    return group;
}

TEST(EditorRetimingTest, RateMovesAndStretchesByPosition) {
    // Half speed over [2 s, 4 s): the stretch lasts 4 s (f = 1).
    const RateEffect slow{1, 0.5f, 2 * kS, 2 * kS, 0};
    const std::vector<Row> rows = {
        {"inside", 2500 * kMs, kS, 3 * kS, 2 * kS, {{3 * kS, 4 * kS, 0, 1, 3 * kS, 4 * kS}}},
        {"starts inside, ends after",
         3 * kS,
         2 * kS,
         4 * kS,
         3 * kS,
         {{4 * kS, 5 * kS, 0, 1, 4 * kS, 5 * kS}}},
        {"before", 0, kS, 0, kS, {}},
        {"ends inside", kS, 2 * kS, kS, 3 * kS, {}},
        {"covers the stretch", kS, 4 * kS, kS, 6 * kS, {}},
        {"after", 5 * kS, kS, 7 * kS, kS, {}},
    };
    std::vector<RetimedSpan> spans = Spans(rows);
    EditorRetiming::ApplyRate(Group(spans), slow, kTimeEffectRate);
    Check(rows, spans);

    // Another effect type in force: nothing changes.
    std::vector<RetimedSpan> untouched = Spans(rows);
    EditorRetiming::ApplyRate(Group(untouched), slow, kTimeEffectRepeat);
    for (const RetimedSpan& s : untouched) {
        EXPECT_EQ(s.start, s.sourceStart);
        EXPECT_TRUE(s.entries.empty());
    }
}

TEST(EditorRetimingTest, RepeatAndInversionColumns) {
    // Repeat 3 times over [2 s, 3 s): 2 s added.
    const std::vector<Row> repeat = {
        {"inside",
         2200 * kMs,
         600 * kMs,
         2200 * kMs,
         2600 * kMs,
         {{2200 * kMs, 2800 * kMs, kS, 2, 2200 * kMs, 4800 * kMs}}},
        {"starts inside, ends after",
         2500 * kMs,
         1500 * kMs,
         2500 * kMs,
         3500 * kMs,
         {{2500 * kMs, 3 * kS, kS, 2, 2500 * kMs, 5 * kS}}},
        {"before", 0, kS, 0, kS, {}},
        {"ends inside: grows to 2.5 s", kS, 1500 * kMs, kS, 2500 * kMs, {}},
        {"covers the stretch", kS, 4 * kS, kS, 6 * kS, {}},
        {"after: 5 s to 6 s moves to 7 s", 5 * kS, kS, 7 * kS, kS, {}},
    };
    std::vector<RetimedSpan> spans = Spans(repeat);
    EditorRetiming::ApplyRepeat(Group(spans), 2 * kS, kS, 3, kTimeEffectRepeat);
    Check(repeat, spans);

    // Inversion over 10 s.
    const std::vector<Row> invert = {
        {"1 s to 2 s moves to 8 s to 9 s",
         kS,
         kS,
         8 * kS,
         kS,
         {{8 * kS, 9 * kS, 0, 3, 9 * kS, 8 * kS}}},
        {"past the end: mirrored from before the start",
         9 * kS,
         3 * kS,
         -2 * kS,
         3 * kS,
         {{-2 * kS, kS, 0, 3, kS, -2 * kS}}},
        {"starting before 0 is left", -kS, 2 * kS, -kS, 2 * kS, {}},
    };
    spans = Spans(invert);
    EditorRetiming::ApplyInvert(Group(spans), 10 * kS, kTimeEffectInvert);
    Check(invert, spans);

    // Options of tag 64 are mirrored without an entry, by their start when reversed.
    std::vector<RetimedSpan> mirrored = {RetimedSpan::Given(kRetimeMirroredTag, kS, kS),
                                         RetimedSpan::Given(kRetimeMirroredTag, kS, kS)};
    mirrored[1].reverse = true;
    EditorRetiming::ApplyInvert(Group(mirrored), 10 * kS, kTimeEffectInvert);
    EXPECT_EQ(mirrored[0].start, 8 * kS);
    EXPECT_EQ(mirrored[1].start, 9 * kS);
    EXPECT_TRUE(mirrored[0].entries.empty());
}

TEST(EditorRetimingTest, RemapStartsFromTheSourceSpanEveryTime) {
    TimeEffectInForce rate;
    rate.type = kTimeEffectRate;
    // Two effects in list order: 2x over [0, 2 s) pulls everything after by 1 s, then half speed
    // over [4 s, 5 s) stretches a span that ends inside it.
    rate.rates = {{1, 2.0f, 0, 2 * kS, 0}, {2, 0.5f, 4 * kS, kS, 0}};
    std::vector<RetimedSpan> spans = {RetimedSpan::Given(0, 3 * kS, 1500 * kMs)};
    for (int pass = 0; pass < 3; ++pass) {
        EditorRetiming::Remap(Group(spans), RetimeGroupKind::kViews, rate);
        EXPECT_EQ(spans[0].start, 2 * kS);
        EXPECT_EQ(spans[0].duration, 2 * kS);
        EXPECT_TRUE(spans[0].changed);
    }
    // Type none leaves the spans as they are.
    TimeEffectInForce none;
    EditorRetiming::Remap(Group(spans), RetimeGroupKind::kViews, none);
    EXPECT_EQ(spans[0].start, 2 * kS);

    TimeEffectInForce invert;
    invert.type = kTimeEffectInvert;
    invert.totalDuration = 10 * kS;
    EditorRetiming::Remap(Group(spans), RetimeGroupKind::kGifViews, invert);
    EXPECT_EQ(spans[0].start, 5500 * kMs);
    ASSERT_EQ(spans[0].entries.size(), 1u);
}

TEST(EditorRetimingTest, ResetsByGroupKind) {
    struct Case {
        const char* name;
        RetimeGroupKind kind;
        bool changed;
    };
    const Case cases[] = {
        {"GIF views", RetimeGroupKind::kGifViews, true},
        {"views", RetimeGroupKind::kViews, true},
        {"captions", RetimeGroupKind::kCaptions, true},
        {"animation filters", RetimeGroupKind::kAnimationFilters, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RetimedSpan> spans = {RetimedSpan::Given(0, 2 * kS, kS)};
        EditorRetiming::ApplyRepeat(Group(spans), 0, 3 * kS, 2, kTimeEffectRepeat);
        ASSERT_NE(spans[0].duration, kS);
        EditorRetiming::Reset(Group(spans), c.kind);
        EXPECT_EQ(spans[0].start, 2 * kS);
        EXPECT_EQ(spans[0].duration, kS);
        EXPECT_TRUE(spans[0].entries.empty());
        EXPECT_EQ(spans[0].changed, c.changed);
    }
    // After the time effects are reset, a reversed animation filter goes back to its source span
    // like any other (a duration earlier would put a filter given at 0 before the timeline).
    std::vector<RetimedSpan> filters = {RetimedSpan::Given(0, 5 * kS, 2 * kS),
                                        RetimedSpan::Given(0, 5 * kS, 2 * kS)};
    filters[1].reverse = true;
    filters[0].start = filters[1].start = 0;
    EditorRetiming::ResetAfterEffectReset(Group(filters));
    EXPECT_EQ(filters[0].start, 5 * kS);
    EXPECT_EQ(filters[1].start, 5 * kS);
    EXPECT_EQ(filters[1].duration, 2 * kS);
}

TEST(EditorRetimingTest, TransitionsFollowTheirClipsUnderRate) {
    FileStreamTrack clip;
    clip.mStartTime = 7 * kS;
    clip.mOverlapDuration = 500 * kMs;
    // Transitions given over [9 s, 10 s) (inside the stretch) and [7 s, 9 s) (the stretch ends
    // inside it), and one whose clip is unknown.
    std::vector<RetimedSpan> spans = {RetimedSpan::Given(53, 9 * kS, kS),
                                      RetimedSpan::Given(53, 7 * kS, 2 * kS),
                                      RetimedSpan::Given(53, 3 * kS, kS)};
    const std::vector<RateEffect> rates = {{1, 2.0f, 8 * kS, 4 * kS, 0}};
    EditorRetiming::RetimeTransitions(Group(spans), {&clip, &clip, nullptr}, rates);
    EXPECT_EQ(spans[0].start, 7 * kS);
    EXPECT_EQ(spans[0].duration, 500 * kMs);
    EXPECT_EQ(spans[0].entries,
              (std::vector<TimeMapEntry>{{7 * kS, 8 * kS, 0, 1, 7 * kS, 8 * kS}}));
    EXPECT_TRUE(spans[1].entries.empty());  // starts before the stretch
    EXPECT_EQ(spans[2].start, 3 * kS);
    // The stretch ends inside [8.5 s, 10 s).
    std::vector<RetimedSpan> tail = {RetimedSpan::Given(53, 8500 * kMs, 1500 * kMs)};
    EditorRetiming::RetimeTransitions(Group(tail), {&clip}, {{1, 2.0f, 8 * kS, kS, 0}});
    EXPECT_EQ(tail[0].entries,
              (std::vector<TimeMapEntry>{{7 * kS, 7500 * kMs, 0, 1, 7 * kS, 6750 * kMs}}));
    // Without rate effects every transition gets its source span back.
    EditorRetiming::RetimeTransitions(Group(spans), {&clip, &clip, nullptr}, {});
    for (const RetimedSpan& s : spans) {
        EXPECT_EQ(s.start, s.sourceStart);
        EXPECT_EQ(s.duration, s.sourceDuration);
        EXPECT_TRUE(s.entries.empty());
    }
}

}  // namespace
}  // namespace editor_test
