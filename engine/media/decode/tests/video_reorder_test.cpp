// Display order from picture order counts: the reorder cache on its own.

#include <gtest/gtest.h>

#include <vector>

#include "engine/media/decode/video/PocReorderCache.h"

namespace {

using zerivo::nerbo::MakeRefPtr;
using zerivo::nerbo::PocReorderCache;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

// A frame whose pts names its count; -1 stands for a placeholder.
RefPtr<VideoFrame> Frame(int64_t poc) {
    if (poc < 0) return nullptr;
    return MakeRefPtr<VideoFrame>(2u, 2u, VideoFrame::Strides{2, 1, 1, 0}, 9u, poc, 0);
}

// Pushes the counts; answers the pts delivered (-1 for a placeholder) after each push.
std::vector<std::vector<int64_t>> Push(PocReorderCache& cache, const std::vector<int64_t>& pocs,
                                       const std::vector<bool>& placeholders = {}) {
    std::vector<std::vector<int64_t>> steps;
    for (size_t i = 0; i < pocs.size(); ++i) {
        std::vector<int64_t> out;
        // The placeholder list may be shorter than the counts; entries past its end mean real
        // frames.
        const bool placeholder = i < placeholders.size() && placeholders[i];
        // A placeholder goes in as a null frame but with its true count, which is what lets the
        // cache move past it.
        cache.Push(placeholder ? nullptr : Frame(pocs[i]), pocs[i],
                   [&](const RefPtr<VideoFrame>& f) { out.push_back(f ? f->pts : -1); });
        // A push that delivers nothing still adds an empty list, so steps[i] belongs to pocs[i].
        steps.push_back(out);
    }
    return steps;
}

std::vector<int64_t> Flat(const std::vector<std::vector<int64_t>>& steps) {
    std::vector<int64_t> all;
    for (const auto& s : steps) all.insert(all.end(), s.begin(), s.end());
    return all;
}

TEST(PocReorderTest, DecodingOrderLeavesInDisplayOrder) {
    // In the pairs case 0 leaves at once and 2 is expected; 4 is held, and the arrival of 2
    // releases 2 and 4. In the last case 6 is held when the second 0 arrives, which pushes it out
    // before the new sequence starts.
    const struct {
        const char* what;
        int64_t step;
        std::vector<int64_t> pocs;
        std::vector<int64_t> expected;
    } cases[] = {
        {"h264 pairs", 2, {0, 4, 2, 8, 6}, {0, 2, 4, 6, 8}},
        {"h264 pyramid", 2, {0, 8, 4, 2, 6, 16, 12, 10, 14}, {0, 2, 4, 6, 8, 10, 12, 14, 16}},
        {"counting in ones", 2, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"hevc", 1, {0, 4, 2, 1, 3, 8, 6, 5, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"new sequence releases all", 2, {0, 6, 2, 0, 2}, {0, 2, 6, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cache for each case, because the expected count and the step carry over between
        // pushes.
        PocReorderCache cache(c.step);
        EXPECT_EQ(Flat(Push(cache, c.pocs)), c.expected);
        EXPECT_EQ(cache.size(), 0u);
    }
}

TEST(PocReorderTest, CountOneSwitchesToStepOneAndHoldsWhatDoesNotFollow) {
    PocReorderCache cache(2);
    // 0 and 2 leave and 4 is expected. The odd count 1 then shows that counts go up in ones, so it
    // leaves at once and 2 becomes the expected count.
    const auto steps = Push(cache, {0, 2, 1, 4, 3});
    EXPECT_EQ(Flat(steps), (std::vector<int64_t>{0, 2, 1}));
    EXPECT_EQ(cache.step(), 1);
    EXPECT_EQ(cache.size(), 2u);  // 3 and 4 wait for 2, which has gone
}

TEST(PocReorderTest, NineHeldFramesForceTheSmallestOut) {
    PocReorderCache cache(2);
    // After 0 the cache expects 2, which never comes.
    std::vector<int64_t> pocs = {0};
    // Push i above 0 brings count 2i + 2: push 8 brings 18 as the eighth held frame, push 9 brings
    // 20 as the ninth.
    for (int64_t p = 4; p <= 22; p += 2) pocs.push_back(p);
    const auto steps = Push(cache, pocs);
    for (size_t i = 1; i < 9; ++i) EXPECT_TRUE(steps[i].empty()) << i;
    // The ninth held frame releases 4, and then 6 to 20 follow as expected.
    EXPECT_EQ(steps[9], (std::vector<int64_t>{4, 6, 8, 10, 12, 14, 16, 18, 20}));
    // Having delivered 20, the cache expects 22, so normal order resumes without another wait.
    EXPECT_EQ(steps[10], (std::vector<int64_t>{22}));
}

TEST(PocReorderTest, DuplicateCountIsDropped) {
    PocReorderCache cache(2);
    std::vector<int64_t> out;
    auto deliver = [&](const RefPtr<VideoFrame>& f) { out.push_back(f ? f->pts : -1); };
    cache.Push(Frame(0), 0, deliver);
    // Both frames get count 6 but different times, so the output tells which one was kept: the
    // first.
    auto first = MakeRefPtr<VideoFrame>(2u, 2u, VideoFrame::Strides{2, 1, 1, 0}, 9u, 100, 0);
    auto second = MakeRefPtr<VideoFrame>(2u, 2u, VideoFrame::Strides{2, 1, 1, 0}, 9u, 200, 0);
    cache.Push(first, 6, deliver);
    cache.Push(second, 6, deliver);
    // Count 2 never arrives, so the held 6 would stay in the cache without this call.
    cache.DeliverAll(deliver);
    EXPECT_EQ(out, (std::vector<int64_t>{0, 100}));
}

TEST(PocReorderTest, PlaceholderMovesTheExpectedCountPastItself) {
    PocReorderCache cache(2);
    // 2 was decoded but is not shown: 4 follows at once.
    const auto steps = Push(cache, {0, 2, 4}, {false, true, false});
    EXPECT_EQ(Flat(steps), (std::vector<int64_t>{0, -1, 4}));
    EXPECT_EQ(cache.expected(), 6);
}

TEST(PocReorderTest, AfterAClearTheFirstFrameLeavesAtOnce) {
    PocReorderCache cache(2);
    Push(cache, {0, 6, 4});
    EXPECT_EQ(cache.size(), 2u);
    cache.Clear();
    cache.Reset(2);
    // Without the clearing, this second 0 would act as a new sequence and first release the held 4
    // and 6; the exact match below shows they are gone.
    const auto steps = Push(cache, {0});
    EXPECT_EQ(steps[0], (std::vector<int64_t>{0}));
    EXPECT_EQ(cache.expected(), 2);
}

}  // namespace
