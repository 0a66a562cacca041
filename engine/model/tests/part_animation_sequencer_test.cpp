// The part sequencer: start times and durations of every part for each order mode, overlap and
// count, as the clones of a template action receive them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/model/PartAnimationSequencer.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Times are in microseconds, so kMs is one millisecond of them.
constexpr int64_t kMs = 1000;
// A start other than zero, so a part placed at its bare offset, without the template's start
// added, fails the checks.
constexpr int64_t kBase = 2000 * kMs;

// Builds the action whose clones become the parts. Its alpha range plays no role in the checks,
// which read back just the start and the duration.
std::shared_ptr<tolm::KeyframeAction> Template(int64_t duration) {
    auto action = std::make_shared<tolm::AlphaKeyframeAction>(0.0f, 1.0f);
    action->setStartTime(kBase);
    action->setDuration(duration);
    return action;
}

// The expected values follow one rule: with s slots and overlap o, a part lasts D / ((1 - o)(s -
// 1) + 1), and neighbouring slots start (1 - o) part lengths apart. Mode 3 shares slots outward
// from the middle, so 4 parts need s = 2: 4000 / 2 = 2000 ms each, the outer pair starting 2000 ms
// after the inner one.
TEST(PartAnimationSequencer, PartsStartBySlotAndShareTheTemplatesSpan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int32_t n;
        float overlap;
        uint32_t mode;
        int64_t duration;
        // Indexed by part, not by time. The list may be shorter than the part count or empty;
        // parts beyond it are not applied, and the sequencer's own count and duration are still
        // checked.
        std::vector<int64_t> starts;  // after the template's start
        int64_t partDuration;
    };
    // NaN would pass through an ordinary comparison-based clamp unchanged, hence its own row
    // beside the overlaps out of range. In the longest template the int64 maximum rounds up to
    // 2^63 as a float; half of that, 2^62, fits int64 again.
    const Case cases[] = {
        {"one part", 1, 0.3f, 0, 1000 * kMs, {0}, 1000 * kMs},
        {"in order", 4, 0, 0, 4000 * kMs, {0, 1000 * kMs, 2000 * kMs, 3000 * kMs}, 1000 * kMs},
        {"reversed", 4, 0, 1, 4000 * kMs, {3000 * kMs, 2000 * kMs, 1000 * kMs, 0}, 1000 * kMs},
        // half = 3: D / 2 each, slots 2, 1, 0, 1, 2 a quarter of D apart.
        {"from the middle, odd",
         5,
         0.5f,
         3,
         4000 * kMs,
         {2000 * kMs, 1000 * kMs, 0, 1000 * kMs, 2000 * kMs},
         2000 * kMs},
        {"from the middle, even", 4, 0, 3, 4000 * kMs, {2000 * kMs, 0, 0, 2000 * kMs}, 2000 * kMs},
        {"full overlap starts together", 3, 1, 0, 900 * kMs, {0, 0, 0}, 900 * kMs},
        {"overlap above 1 counts as 1", 3, 7, 1, 900 * kMs, {0, 0, 0}, 900 * kMs},
        {"negative overlap counts as 0", 3, -2, 0, 900 * kMs, {0, 300 * kMs, 600 * kMs}, 300 * kMs},
        {"overlap not a number counts as 0",
         3,
         nan,
         0,
         900 * kMs,
         {0, 300 * kMs, 600 * kMs},
         300 * kMs},
        // (1 - 0.5)(4 - 1) + 1 = 2.5.
        {"unknown mode starts all at once", 4, 0.5f, 7, 1000 * kMs, {0, 0, 0, 0}, 400 * kMs},
        // Overlap 0.25: parts 400 ms, 300 ms apart; the last ends at D.
        {"overlap 0.25", 3, 0.25f, 0, 1000 * kMs, {0, 300 * kMs, 600 * kMs}, 400 * kMs},
        {"count 0 counts as 1", 0, 0.5f, 0, 800 * kMs, {0}, 800 * kMs},
        {"negative count counts as 1", -3, 0, 3, 800 * kMs, {0}, 800 * kMs},
        // 65536 parts at most: 655360 us / 65536 = 10 us each.
        {"huge shuffled count is capped", 1 << 30, 0, 2, 655360, {}, 10},
        // Absurd templates saturate instead of overflowing.
        {"longest template",
         2,
         0,
         0,
         std::numeric_limits<int64_t>::max(),
         {0},
         int64_t(9223372036854775807.0f / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAnimationParam parameters;
        parameters.partOverlayRadio = c.overlap;
        parameters.partMode = c.mode;
        auto action = Template(c.duration);
        PartAnimationSequencer sequencer(action, &parameters, c.n);
        // The limits apply at both ends: -3 and 0 become 1, and 1 << 30 becomes 65536.
        EXPECT_EQ(sequencer.getPartCount(), std::clamp(c.n, 1, 65536));
        EXPECT_EQ(sequencer.getPartDuration(), c.partDuration);
        for (size_t i = 0; i < c.starts.size(); ++i) {
            // applyToPart writes into the action it is given, so each index gets a fresh clone and
            // the template keeps its own times.
            auto part = action->clone();
            sequencer.applyToPart(part, int32_t(i));
            EXPECT_EQ(part->getStartTime() - kBase, c.starts[i]) << "part " << i;
            EXPECT_EQ(part->getDuration(), c.partDuration) << "part " << i;
        }
    }
}

TEST(PartAnimationSequencer, ShuffledOrderIsAPermutationFixedBySeed) {
    FrameAnimationParam parameters;
    parameters.partMode = 2;
    auto action = Template(1200 * kMs);
    PartAnimationSequencer first(action, &parameters, 6, 12345u);
    PartAnimationSequencer again(action, &parameters, 6, 12345u);
    std::vector<uint32_t> sorted = first.getOrder();
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> identity(6);
    std::iota(identity.begin(), identity.end(), 0u);
    // Sorted slots must be exactly 0 to 5; a repeated slot would start two parts together and
    // leave a gap elsewhere.
    EXPECT_EQ(sorted, identity);
    EXPECT_EQ(first.getOrder(), again.getOrder());
    for (int32_t i = 0; i < 6; ++i) {
        auto part = action->clone();
        first.applyToPart(part, i);
        // The order maps a part's index to its slot. Six parts split 1200 ms into 200 ms each, so
        // a part in slot 3 starts at 600 ms.
        EXPECT_EQ(part->getStartTime() - kBase, int64_t(first.getOrder()[size_t(i)]) * 200 * kMs);
    }
    // Out of the order: slot 0.
    auto part = action->clone();
    first.applyToPart(part, 9);
    EXPECT_EQ(part->getStartTime(), kBase);
    // Seed 0 counts as 1 and still shuffles into a permutation; the wall-clock seed too.
    for (auto seed : {std::optional<uint32_t>(0u), std::optional<uint32_t>()}) {
        PartAnimationSequencer other(action, &parameters, 6, seed);
        std::vector<uint32_t> order = other.getOrder();
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, identity);
    }
}

TEST(PartAnimationSequencer, MissingInputsAreLoggedNotFatal) {
    // Declared ahead of the sequencers so that messages logged during their construction are
    // caught too.
    testkit::UmbLogCapture log;
    auto action = Template(900 * kMs);
    // Without parameters the parts run in order with no overlap: 900 / 3 = 300 ms each, so part 2
    // starts at 600 ms.
    PartAnimationSequencer noParameters(action, nullptr, 3);
    auto part = action->clone();
    noParameters.applyToPart(part, 2);
    EXPECT_EQ(part->getStartTime() - kBase, 600 * kMs);
    EXPECT_EQ(part->getDuration(), 300 * kMs);

    FrameAnimationParam parameters;
    PartAnimationSequencer noTemplate(nullptr, &parameters, 3);
    // With no template there is no length to divide, so the part duration is 0.
    EXPECT_EQ(noTemplate.getPartDuration(), 0);
    noTemplate.applyToPart(nullptr, 0);
    EXPECT_TRUE(log.Contains("template action is null", "PartAnimationSequencer"));
    EXPECT_TRUE(
        log.Contains("applyToPart IGNORE. part 0 action is null", "PartAnimationSequencer"));
    EXPECT_TRUE(log.Contains("no part parameters", "PartAnimationSequencer"));
}

}  // namespace
}  // namespace zerivo::nerbo
