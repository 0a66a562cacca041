// The kept window less excluded clips: 10,000 seeded clip sets (nested, overlapping, touching,
// unsorted, partly or wholly outside the window) against a brute-force timeline of 1 ms cells,
// and the picture gate's window, clip and frame-rate rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/tools/transcode/ExcludeTimeline.h"
#include "engine/tools/transcode/PictureGate.h"

namespace {

constexpr int64_t kTimelineMs = 1000;  // microseconds per brute-force cell
constexpr int kTimelineCells = 4000;   // a 4 s input
constexpr int64_t kTimelinePicture = 40 * kTimelineMs;

using Clip = std::pair<int64_t, int64_t>;

// Seeded clip sets of every shape, times on whole milliseconds.
std::vector<Clip> TimelineClips(std::mt19937& rng, int64_t start, int64_t end) {
    std::uniform_int_distribution<int> count(0, 6);
    std::uniform_int_distribution<int64_t> at(-200, kTimelineCells + 200);
    std::uniform_int_distribution<int64_t> len(0, 600);
    std::uniform_int_distribution<int> shape(0, 5);
    std::vector<Clip> clips;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        int64_t a = at(rng);
        int64_t b = a + len(rng);
        if (!clips.empty()) {
            const Clip& prev =
                clips[std::uniform_int_distribution<size_t>(0, clips.size() - 1)(rng)];
            switch (shape(rng)) {
                case 0:  // nested in an earlier clip
                    a = prev.first / kTimelineMs + (prev.second - prev.first) / kTimelineMs / 4;
                    b = a + (prev.second - prev.first) / kTimelineMs / 3;
                    break;
                case 1:  // touching an earlier clip
                    a = prev.second / kTimelineMs;
                    break;
                case 2:  // overlapping an earlier clip's end
                    a = (prev.first + prev.second) / 2 / kTimelineMs;
                    break;
                case 3:  // around the window start or end
                    a = (shape(rng) % 2 ? start : end) / kTimelineMs - len(rng) / 2;
                    b = a + len(rng);
                    break;
                default:
                    break;
            }
        }
        if (shape(rng) == 5) std::swap(a, b);  // reversed: ignored
        clips.emplace_back(a * kTimelineMs, b * kTimelineMs);
    }
    return clips;
}

// Cell c (the millisecond [c, c + 1)) is excluded when a clip covers it; a time t lies inside a
// clip when some clip holds it at either closed end.
struct BruteTimeline {
    std::vector<bool> cell;
    std::vector<Clip> clips;
    int64_t start;
    int64_t end;
    std::vector<int64_t> covered;  // covered cells before each cell

    BruteTimeline(const std::vector<Clip>& c, int64_t s, int64_t e)
        : cell(kTimelineCells + 1, false), clips(c), start(s), end(e) {
        for (const auto& [a, b] : clips) {
            for (int64_t t = std::max<int64_t>(a / kTimelineMs, 0);
                 t < std::min<int64_t>(b / kTimelineMs, kTimelineCells); ++t)
                cell[static_cast<size_t>(t)] = true;
        }
        covered.assign(kTimelineCells + 2, 0);
        for (size_t i = 0; i <= kTimelineCells; ++i) covered[i + 1] = covered[i] + cell[i];
    }
    bool Inside(int64_t t) const {
        for (const auto& [a, b] : clips) {
            if (a <= b && a <= t && t <= b && t >= start && t <= end) return true;
        }
        return false;
    }
    int64_t Offset(int64_t t) const {
        return (covered[static_cast<size_t>(t / kTimelineMs)] -
                covered[static_cast<size_t>(start / kTimelineMs)]) *
               kTimelineMs;
    }
    int64_t Excluded() const { return Offset(end); }
};

TEST(ExcludeTimeline, SeededClipSetsMatchBruteForceTimeline) {
    std::mt19937 rng(20260317);
    std::uniform_int_distribution<int64_t> edge(0, kTimelineCells);
    for (int set = 0; set < 10000; ++set) {
        int64_t start = edge(rng) * kTimelineMs;
        int64_t end = edge(rng) * kTimelineMs;
        if (start > end) std::swap(start, end);
        if (start == end) continue;
        const std::vector<Clip> clips = TimelineClips(rng, start, end);
        Ob::ExcludeTimeline timeline;
        timeline.Setup(clips, start, end);
        const BruteTimeline brute(clips, start, end);
        ASSERT_EQ(timeline.TotalExcluded(), brute.Excluded()) << "set " << set;

        // Pictures every 40 ms; a high frame rate lets the gate keep every kept picture.
        Ob::PictureGate gate;
        gate.Reset(&timeline, start, end, 1000);
        int64_t last_out = -1;
        for (int64_t pts = 0; pts < kTimelineCells * kTimelineMs; pts += kTimelinePicture) {
            Ob::PictureTimes out;
            const auto verdict = gate.Decide(pts, kTimelinePicture, &out);
            const bool in_window = pts < end && pts + kTimelinePicture > start;
            const int64_t clamped = std::max(pts, start);
            const bool keep = in_window && !brute.Inside(clamped);
            ASSERT_EQ(verdict == Ob::PictureGate::Verdict::kKeep, keep)
                << "set " << set << " pts " << pts;
            if (!keep) continue;
            ASSERT_EQ(out.pts, clamped - start - brute.Offset(clamped))
                << "set " << set << " pts " << pts;
            ASSERT_GT(out.pts, last_out) << "set " << set << " pts " << pts;
            ASSERT_LE(out.pts + out.duration, end - start - brute.Excluded() + kTimelinePicture);
            last_out = out.pts;
        }
    }
}

TEST(ExcludeTimeline, OffsetsOfOneClipInsideAndAroundTheWindow) {
    struct Case {
        std::vector<Clip> clips;
        int64_t pts;
        int64_t offset;
        bool keep;
        int64_t total;
    };
    const int64_t s = 2000000, e = 7000000;
    const Case cases[] = {
        {{}, 2500000, 0, true, 0},
        {{{3000000, 4000000}}, 2960000, 0, true, 1000000},
        {{{3000000, 4000000}}, 3000000, 0, false, 1000000},
        {{{3000000, 4000000}}, 4000000, 1000000, false, 1000000},
        {{{3000000, 4000000}}, 4040000, 1000000, true, 1000000},
        // Unsorted, nested and overlapping clips count once.
        {{{5000000, 5500000}, {3000000, 4000000}, {3200000, 3300000}, {3900000, 4200000}},
         6000000,
         1700000,
         true,
         1700000},
        // Before the window: removes nothing.
        {{{0, 1000000}}, 2500000, 0, true, 0},
        // Across the window start: only the part inside counts.
        {{{1000000, 2500000}}, 2600000, 500000, true, 500000},
        // Past the end: only the part inside counts.
        {{{6500000, 9000000}}, 6000000, 0, true, 500000},
        // Reversed clips are ignored.
        {{{4000000, 3000000}}, 3500000, 0, true, 0},
    };
    for (const Case& c : cases) {
        Ob::ExcludeTimeline timeline;
        timeline.Setup(c.clips, s, e);
        const Ob::ExcludeOffset got = timeline.GetExcludeOffset(c.pts);
        EXPECT_EQ(got.offset, c.offset) << c.pts;
        EXPECT_EQ(got.keep, c.keep) << c.pts;
        EXPECT_EQ(timeline.TotalExcluded(), c.total) << c.pts;
    }
}

TEST(PictureGate, FrameRateWindowEdgesAndClips) {
    Ob::ExcludeTimeline none;
    none.Setup({}, 0, 2000000);
    // 50 pictures a second at 25 a second: every second one, the first kept.
    Ob::PictureGate half;
    half.Reset(&none, 0, 2000000, 25);
    int kept = 0;
    for (int64_t pts = 0; pts < 2000000; pts += 20000) {
        Ob::PictureTimes out;
        if (half.Decide(pts, 20000, &out) == Ob::PictureGate::Verdict::kKeep) {
            EXPECT_EQ(pts % 40000, 0) << pts;
            ++kept;
        }
    }
    EXPECT_EQ(kept, 50);

    // 30 pictures a second at 25 a second: 25 of each 30, never two in a row dropped.
    Ob::PictureGate thirty;
    thirty.Reset(&none, 0, 2000000, 25);
    kept = 0;
    int dropped_in_a_row = 0;
    for (int i = 0; i < 60; ++i) {
        Ob::PictureTimes out;
        const int64_t pts = (i * 1000000LL + 15) / 30;
        if (thirty.Decide(pts, 33333, &out) == Ob::PictureGate::Verdict::kKeep) {
            ++kept;
            dropped_in_a_row = 0;
        } else {
            EXPECT_LT(++dropped_in_a_row, 2) << pts;
        }
    }
    EXPECT_EQ(kept, 50);

    // A start between pictures: the straddling picture begins at 0 and the next one still passes.
    Ob::ExcludeTimeline window;
    window.Setup({}, 1010000, 1500000);
    Ob::PictureGate gate;
    gate.Reset(&window, 1010000, 1500000, 25);
    Ob::PictureTimes out;
    ASSERT_EQ(gate.Decide(1000000, 40000, &out), Ob::PictureGate::Verdict::kKeep);
    EXPECT_EQ(out.pts, 0);
    EXPECT_EQ(out.duration, 30000);
    ASSERT_EQ(gate.Decide(1040000, 40000, &out), Ob::PictureGate::Verdict::kKeep);
    EXPECT_EQ(out.pts, 30000);
    // The last picture is cut to the window end; one starting at the end is dropped.
    ASSERT_EQ(gate.Decide(1480000, 40000, &out), Ob::PictureGate::Verdict::kKeep);
    EXPECT_EQ(out.duration, 20000);
    EXPECT_EQ(gate.Decide(1500000, 40000, &out), Ob::PictureGate::Verdict::kOutsideWindow);
    EXPECT_EQ(gate.Decide(960000, 40000, &out), Ob::PictureGate::Verdict::kOutsideWindow);

    // After a clip the frame rate is not caught up with a burst of pictures.
    Ob::ExcludeTimeline clip;
    clip.Setup({{400000, 1400000}}, 0, 2000000);
    Ob::PictureGate after;
    after.Reset(&clip, 0, 2000000, 25);
    int burst = 0;
    for (int64_t pts = 0; pts < 2000000; pts += 20000) {
        if (after.Decide(pts, 20000, &out) == Ob::PictureGate::Verdict::kKeep) ++burst;
    }
    EXPECT_EQ(burst, 25);  // 1 s kept at 25 pictures a second
}

}  // namespace
