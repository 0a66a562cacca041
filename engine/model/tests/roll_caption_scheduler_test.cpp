// Roll captions: with a scripted random source, the keyframe actions of every item, run on a
// frame-animation node over time, put the item where the layout puts it (computed here with
// plain rigid transforms in pixel space); the turn, the delayed turn and the height bounds;
// the target calls; refusals and skipped items.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/model/RollCaptionScheduler.h"
#include "engine/model/tests/support/RollCaptionTestSupport.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/Interpolator.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using tolm::testing::kSecondUs;
constexpr float kDisplayWidth = 640, kDisplayHeight = 360;
constexpr double kAspect = kDisplayHeight / kDisplayWidth;
constexpr double kPi = std::numbers::pi;

class RecordingTarget : public RollCaptionTarget {
  public:
    explicit RecordingTarget(float aspect) : aspect_(aspect) {}
    void ClearFrameAnimations(int32_t id, bool stream) override {
        calls.push_back({id, stream ? "clear stream" : "clear"});
    }
    void AddFrameAnimation(int32_t id, const std::shared_ptr<tolm::KeyframeAction>&) override {
        calls.push_back({id, "add one"});
    }
    void AddFrameAnimationList(int32_t id, const std::vector<FrameAnimationParam>& list) override {
        calls.push_back({id, "add list"});
        lists[id] = list;
    }
    float GetAspectRatio() override { return aspect_; }

    std::vector<std::pair<int32_t, std::string>> calls;
    std::map<int32_t, std::vector<FrameAnimationParam>> lists;

  private:
    float aspect_;
};

struct Pt {
    double x, y;
};
// Corners in normalised device coordinates, in the order of the quad's own corners (-1, -1),
// (1, -1), (1, 1), (-1, 1).
using Quad = std::array<Pt, 4>;

// Rigid moves of a quad; turns are done in pixel space (x / aspect, y), as on the display.
Quad Place(Pt centre, double w, double h, double angle) {
    Quad q;
    const Pt local[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
        const double lx = local[k].x * w / 2 / kAspect, ly = local[k].y * h / 2;
        q[k] = {centre.x + (lx * std::cos(angle) - ly * std::sin(angle)) * kAspect,
                centre.y + lx * std::sin(angle) + ly * std::cos(angle)};
    }
    return q;
}
Quad Translated(Quad q, double dx, double dy) {
    for (Pt& p : q) p.x += dx, p.y += dy;
    return q;
}
Quad ScaledAbout(Quad q, Pt a, double f) {
    for (Pt& p : q) p = {a.x + (p.x - a.x) * f, a.y + (p.y - a.y) * f};
    return q;
}
Quad TurnedAbout(Quad q, Pt a, double angle) {
    for (Pt& p : q) {
        const double x = (p.x - a.x) / kAspect, y = p.y - a.y;
        p = {a.x + (x * std::cos(angle) - y * std::sin(angle)) * kAspect,
             a.y + x * std::sin(angle) + y * std::cos(angle)};
    }
    return q;
}
Pt Centre(const Quad& q) {
    return {(q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2};
}
// The quad's height (its own y side), in units of the display's height.
double HeightOf(const Quad& q) {
    return std::hypot((q[3].x - q[0].x) / kAspect, q[3].y - q[0].y);
}
NdcBox BoxOf(const Quad& q) {
    NdcBox b{1e9, -1e9, 1e9, -1e9};
    for (const Pt& p : q) {
        b.left = std::min(b.left, p.x), b.right = std::max(b.right, p.x);
        b.bottom = std::min(b.bottom, p.y), b.top = std::max(b.top, p.y);
    }
    return b;
}

// The quad a node shows at `pts` with the item's actions: its model matrix applied to the
// corners of the unit quad.
Quad NodeQuad(tolm::FrameAnimationNode& node, int64_t pts) {
    node.Update(pts);
    const float* m = node.GetModelMatrix().m;
    Quad q;
    const Pt local[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
        q[k] = {m[0] * local[k].x + m[4] * local[k].y + m[12],
                m[1] * local[k].x + m[5] * local[k].y + m[13]};
    }
    return q;
}

::testing::AssertionResult SameQuad(const Quad& actual, const Quad& expected) {
    for (int k = 0; k < 4; ++k) {
        if (std::fabs(actual[k].x - expected[k].x) > 2e-4 ||
            std::fabs(actual[k].y - expected[k].y) > 2e-4) {
            auto failure = ::testing::AssertionFailure();
            for (int j = 0; j < 4; ++j) {
                failure << " corner " << j << " (" << actual[j].x << ", " << actual[j].y
                        << ") expected (" << expected[j].x << ", " << expected[j].y << ")";
            }
            return failure;
        }
    }
    return ::testing::AssertionSuccess();
}

// One item's entry as the script makes it.
struct Step {
    enum Kind { kEnter, kTurn } kind;
    int64_t durationMs;
    // kEnter: the move-up's scale of the earlier items (1 when there are none) and the
    // appearance: 0xFF a wipe, else the scale-up's interpolator.
    double toScale = 1;
    uint8_t appearInterpolator = 0xFF;
    // kTurn: -1 counter-clockwise (stands at -pi/2), +1 clockwise (stands at +pi/2).
    int sign = 0;
};

struct Scenario {
    const char* name;
    std::vector<double> widths;
    double h;
    std::vector<int32_t> script;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<Step> steps;
    int delayedTurns;
};

TEST(RollCaptionScheduler, ItemsGoWhereTheLayoutPutsThemOverTime) {
    const double h = 0.2;
    const double hMin = 0.8 * h, hMax = 1.5 * h;
    using R = std::pair<int32_t, int32_t>;
    const R kRotateAt{1, 4}, kDuration{100, 600}, kAppear{0, 10}, kInterp{2, 3}, kDirection{0, 100},
        kMagnify{1, 6}, kMinify{1, 5};
    const Scenario scenarios[] = {
        {"counter-clockwise turn at 2, then a clockwise turn delayed twice, past the end",
         {1.0, 1.2, 1.4, 1.0, 1.1},
         h,
         // rotate at 2 | 0: 300 ms, wipe, random minify 0.9 | 1: 200 ms, scale-up bounce,
         // forced magnify 1.2 | 2: turn 400 ms, next turn 2 later | 3: 500 ms, wipe, forced
         // magnify 1.2; delayed | 4: 250 ms, scale-up overshoot, magnify 1.6 held to 1.5h;
         // delayed again (narrow too).
         {2, 300, 3, 1, 1, 200, 8, 3, 2, 400, 2, 500, 0, 2, 250, 6, 2, 6},
         {kRotateAt, kDuration, kAppear, kDirection, kMinify, kDuration, kAppear, kInterp, kMagnify,
          kDuration, kRotateAt, kDuration, kAppear, kMagnify, kDuration, kAppear, kInterp,
          kMagnify},
         {{Step::kEnter, 300},
          {Step::kEnter, 200, 1.2, tolm::kInterpolatorBounce},
          {Step::kTurn, 400, 1, 0xFF, -1},
          {Step::kEnter, 500, 1.2},
          // The largest (item 0, 1.2 x 1.2 h) may grow to 1.5 h only.
          {Step::kEnter, 250, hMax / (h * 1.2 * 1.2), tolm::kInterpolatorOvershoot}},
         2},
        {"counter-clockwise turn at 1, delayed clockwise turn at 4",
         {1.0, 1.0, 1.2, 1.5, 1.0},
         h,
         // rotate at 1 | 0: 300 ms, wipe, random magnify 1.1 | 1: turn 100 ms, next 2 later |
         // 2: 600 ms, scale-up bounce, forced magnify 1.4; delayed | 3: 150 ms, scale-up
         // overshoot, magnify 1.1 held to 1.5h | 4: clockwise turn 300 ms.
         {1, 300, 5, 4, 1, 100, 2, 600, 10, 3, 4, 150, 7, 2, 1, 300, 1},
         {kRotateAt, kDuration, kAppear, kDirection, kMagnify, kDuration, kRotateAt, kDuration,
          kAppear, kInterp, kMagnify, kDuration, kAppear, kInterp, kMagnify, kDuration, kRotateAt},
         {{Step::kEnter, 300},
          {Step::kTurn, 100, 1, 0xFF, -1},
          {Step::kEnter, 600, 1.4, tolm::kInterpolatorBounce},
          {Step::kEnter, 150, hMax / (h * 1.4), tolm::kInterpolatorOvershoot},
          {Step::kTurn, 300, 1, 0xFF, +1}},
         1},
        {"random minifying held to 0.8h",
         {2.5, 1.0, 1.0},
         h,
         // rotate at 4 | 0: 300 ms, wipe, minify | 1: 400 ms, scale-up overshoot, random minify
         // 0.9 | 2: 200 ms, wipe, random minify 0.6 held to 0.8h.
         {4, 300, 2, 1, 1, 400, 9, 2, 1, 1, 200, 4, 2, 4},
         {kRotateAt, kDuration, kAppear, kDirection, kMinify, kDuration, kAppear, kInterp,
          kDirection, kMinify, kDuration, kAppear, kDirection, kMinify},
         {{Step::kEnter, 300},
          {Step::kEnter, 400, 0.9, tolm::kInterpolatorOvershoot},
          {Step::kEnter, 200, hMin / (h * 0.9)}},
         0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        testkit::UmbLogCapture log;
        const size_t n = s.widths.size();
        RollCaptionItemViewList list;
        for (size_t i = 0; i < n; ++i) {
            // The editor's rectangle is overridden by the layout.
            auto item = RollCaptionItemView::FromEditorRect(
                int32_t(10 + i), int64_t(i) * kSecondUs, int64_t(i + 1) * kSecondUs, 0.3f, 0.3f,
                float(s.widths[i] / 2), float(h / 2), 0.7f);
            list.add(int32_t(i), item);
        }
        auto random = std::make_shared<ScriptedRollCaptionRandom>(s.script);
        RecordingTarget target{float(kAspect)};
        RollCaptionScheduler scheduler(random);
        ASSERT_EQ(scheduler.applyRollCaption(&target, &list), 0);
        EXPECT_EQ(random->ranges, s.ranges);
        EXPECT_TRUE(random->Exhausted());
        EXPECT_FLOAT_EQ(scheduler.getCaptionHeightMax(), float(hMax));
        EXPECT_FLOAT_EQ(scheduler.getCaptionHeightMin(), float(hMin));
        EXPECT_EQ(log.Count("RollCaptionScheduler", "applyRollCaption rotate delayed"),
                  size_t(s.delayedTurns));

        // Every item: its animations cleared, then its list (whole-caption params) attached.
        ASSERT_EQ(target.calls.size(), 2 * n);
        for (size_t i = 0; i < n; ++i) {
            const int32_t id = int32_t(10 + i);
            EXPECT_EQ(target.calls[2 * i], (std::pair<int32_t, std::string>{id, "clear"}));
            EXPECT_EQ(target.calls[2 * i + 1], (std::pair<int32_t, std::string>{id, "add list"}));
            for (const FrameAnimationParam& p : target.lists[id]) {
                EXPECT_TRUE(p.action && !p.part && p.partMode == 0 && p.partOverlayRadio == 0);
            }
        }

        std::vector<std::unique_ptr<tolm::FrameAnimationNode>> nodes;
        for (size_t i = 0; i < n; ++i) {
            auto node = std::make_unique<tolm::FrameAnimationNode>(uint32_t(10 + i));
            node->SetViewportSize(kDisplayWidth, kDisplayHeight);
            node->SetSize(tolm::Vec3(float(s.widths[i] / 2), float(h / 2), 1));
            for (const auto& p : target.lists[int32_t(10 + i)]) node->AddAction(p.action);
            nodes.push_back(std::move(node));
        }

        // The expected layout, step by step.
        std::vector<Quad> at;  // each entered item's quad after the last step
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(testing::Message() << "item " << i);
            const Step& step = s.steps[i];
            const double w = s.widths[i];
            const int64_t start = int64_t(i) * kSecondUs, duration = step.durationMs * 1000;
            std::function<std::vector<Quad>(double)> expected;
            if (step.kind == Step::kEnter) {
                // Enters at the left margin, centred; the earlier items move up onto it and
                // scale about its upper-left corner.
                const Quad entry = Place({-0.8 + w / 2, 0}, w, h, 0);
                const double rise = i ? (h + h) / 2 : h / 2;
                expected = [&, entry, rise](double e) {
                    std::vector<Quad> quads;
                    for (const Quad& q : at) {
                        quads.push_back(ScaledAbout(Translated(q, 0, rise * e), {-0.8, h / 2},
                                                    1 + (step.toScale - 1) * e));
                    }
                    double grow = 1;
                    if (step.appearInterpolator != 0xFF) {
                        grow = 0.6 + 0.4 * tolm::Interpolator::Create(step.appearInterpolator)
                                               ->getInterpolation(float(e));
                    }
                    quads.push_back(ScaledAbout(entry, Centre(entry), grow));
                    return quads;
                };
            } else {
                // Stands a quarter turn below the previous item (its left edge at the margin
                // when turning back counter-clockwise, its right edge under the previous item's
                // right edge when turning clockwise), then all turn about its corner at the
                // previous item's level so that it lies at the margin, centred.
                const double wp = s.widths[i - 1];
                const double standLeft = step.sign < 0 ? -0.8 : -0.8 + wp - h * kAspect;
                const Quad entry = Place({standLeft + h * kAspect / 2, -h / 2 - w / (2 * kAspect)},
                                         w, h, step.sign * kPi / 2);
                const double dx = step.sign > 0 ? w - wp : 0.0;
                const Pt anchor{step.sign < 0 ? -0.8 : -0.8 + w, -h / 2};
                expected = [&, entry, dx, anchor](double e) {
                    std::vector<Quad> quads = at;
                    quads.push_back(entry);
                    for (Quad& q : quads) {
                        q = TurnedAbout(Translated(q, dx * e, 0), anchor, -step.sign * kPi / 2 * e);
                    }
                    return quads;
                };
            }
            for (double e : {0.5, 1.0}) {
                SCOPED_TRACE(testing::Message() << "progress " << e);
                const std::vector<Quad> quads = expected(e);
                for (size_t j = 0; j <= i; ++j) {
                    EXPECT_TRUE(SameQuad(NodeQuad(*nodes[j], start + int64_t(e * double(duration))),
                                         quads[j]))
                        << "item " << j;
                }
            }
            at = expected(1.0);
            // The new item lies at the left margin, centred; the one before sits on top of it.
            const NdcBox box = BoxOf(at[i]);
            EXPECT_NEAR(box.left, -0.8, 1e-4);
            EXPECT_NEAR(box.right, -0.8 + w, 1e-4);
            EXPECT_NEAR(box.bottom, -h / 2, 1e-4);
            EXPECT_NEAR(box.top, h / 2, 1e-4);
            if (i > 0 && step.kind == Step::kEnter) {
                EXPECT_NEAR(BoxOf(at[i - 1]).bottom, h / 2, 1e-4);
                EXPECT_NEAR(BoxOf(at[i - 1]).left, -0.8, 1e-4);
            }
            for (const Quad& q : at) {
                EXPECT_GE(HeightOf(q), hMin - 1e-4);
                EXPECT_LE(HeightOf(q), hMax + 1e-4);
            }
            // Until the next item's turn every item holds still.
            const int64_t beforeNext = int64_t(i + 1) * kSecondUs - 1000;
            for (size_t j = 0; j <= i; ++j) {
                EXPECT_TRUE(SameQuad(NodeQuad(*nodes[j], beforeNext), at[j])) << "item " << j;
            }
        }
        // Long after the last entry everything stays where it ended.
        for (size_t j = 0; j < n; ++j) {
            EXPECT_TRUE(SameQuad(NodeQuad(*nodes[j], 3600 * kSecondUs), at[j])) << "item " << j;
        }
        // A bound that held a scale back was reached.
        double lowest = 9, highest = 0;
        for (const Quad& q : at)
            lowest = std::min(lowest, HeightOf(q)), highest = std::max(highest, HeightOf(q));
        EXPECT_TRUE(std::fabs(lowest - hMin) < 1e-4 || std::fabs(highest - hMax) < 1e-4);
    }
}

TEST(RollCaptionScheduler, SingleItemAppearsOnlyAndBadInputIsRefusedOrSkipped) {
    testkit::UmbLogCapture log;
    RecordingTarget target(0.5f);
    {
        SCOPED_TRACE("one item");
        RollCaptionItemViewList list;
        auto item = std::make_shared<RollCaptionItemView>(1, 0, kSecondUs);
        item->setSize(1.0f, 0.2f);
        list.add(0, item);
        auto random =
            std::make_shared<ScriptedRollCaptionRandom>(std::vector<int32_t>{1, 300, 0, 1, 1});
        RollCaptionScheduler scheduler(random);
        ASSERT_EQ(scheduler.applyRollCaption(&target, &list), 0);
        // The wipe only: the last step's holds first, then the wipe's step (holds + custom).
        std::vector<int> kinds;
        for (const auto& p : target.lists[1]) kinds.push_back(p.action->getKind());
        EXPECT_EQ(kinds, (std::vector<int>{tolm::kKeyframeMove, tolm::kKeyframeScale,
                                           tolm::kKeyframeRotate, tolm::kKeyframeMove,
                                           tolm::kKeyframeScale, tolm::kKeyframeRotate,
                                           tolm::kKeyframeCustom}));
        EXPECT_FLOAT_EQ(item->getX(), -0.3f);
        EXPECT_FLOAT_EQ(item->getY(), 0.0f);
        EXPECT_FLOAT_EQ(item->getAnimScaleVal(), 1.0f);
    }
    {
        SCOPED_TRACE("refusals");
        RollCaptionScheduler scheduler;
        RollCaptionItemViewList empty;
        target.calls.clear();
        EXPECT_EQ(scheduler.applyRollCaption(&target, &empty), -2);
        EXPECT_EQ(scheduler.applyRollCaption(nullptr, &empty), -2);
        EXPECT_EQ(scheduler.applyRollCaption(&target, nullptr), -2);
        EXPECT_TRUE(target.calls.empty());
        EXPECT_EQ(log.Count("RollCaptionScheduler", "applyRollCaption REJECTED. illegal arguments"),
                  3u);
    }
    {
        SCOPED_TRACE("items without a usable size or start are skipped");
        log.Clear();
        RollCaptionItemViewList list;
        const float nan = std::nanf("");
        const struct {
            float w, h;
            int64_t start;
            float scale = 1;
        } items[] = {{1.0f, 0.2f, 0},          {0.0f, 0.2f, kSecondUs},
                     {1.0f, 0.0f, kSecondUs},  {nan, 0.2f, kSecondUs},
                     {1.0f, -1, kSecondUs},    {1001.0f, 0.2f, kSecondUs},
                     {1e-7f, 0.2f, kSecondUs}, {1e-3f, 1e-4f, kSecondUs, 3e38f},
                     {1.0f, 0.2f, -kSecondUs}, {0.8f, 0.25f, 2 * kSecondUs}};
        for (int32_t i = 0; i < 10; ++i) {
            auto item = std::make_shared<RollCaptionItemView>(i, items[i].start, items[i].start);
            item->setSize(items[i].w, items[i].h);
            item->setScale(items[i].scale);
            list.add(i, item);
        }
        list.add(10, nullptr);
        target.calls.clear();
        target.lists.clear();
        RollCaptionScheduler scheduler;  // the device-seeded source
        ASSERT_EQ(scheduler.applyRollCaption(&target, &list), 0);
        EXPECT_EQ(log.Count("RollCaptionScheduler", "SKIP"), 9u);
        EXPECT_EQ(target.lists.size(), 2u);
        EXPECT_FLOAT_EQ(scheduler.getCaptionHeightMin(), 0.16f);
        EXPECT_FLOAT_EQ(scheduler.getCaptionHeightMax(), 0.375f);
        for (const auto& [id, params] : target.lists) {
            tolm::FrameAnimationNode node{uint32_t(id)};
            node.SetViewportSize(kDisplayWidth, kDisplayHeight);
            for (const auto& p : params) node.AddAction(p.action);
            for (int64_t pts = 0; pts < 3 * kSecondUs; pts += kSecondUs / 10) {
                node.Update(pts);
                for (float v : node.GetModelMatrix().m) ASSERT_TRUE(std::isfinite(v)) << pts;
            }
        }
        // An aspect ratio that is no number, or absurd, counts as 1.
        for (float aspect : {nan, 0.0f, -1.0f, 1e9f}) {
            log.Clear();
            RecordingTarget odd{aspect};
            EXPECT_EQ(scheduler.applyRollCaption(&odd, &list), 0);
            EXPECT_TRUE(log.Contains("unusable, taken as 1", "RollCaptionScheduler")) << aspect;
        }
        // Nothing usable at all is refused.
        RollCaptionItemViewList none;
        none.add(0, std::make_shared<RollCaptionItemView>(0, 0, 1));
        none.items()[0]->setSize(0, 0);
        EXPECT_EQ(scheduler.applyRollCaption(&target, &none), -2);
    }
}

// The device-seeded draw stays within its range and reaches both ends.
TEST(RollCaptionRandom, DeviceSeededDrawsCoverTheRange) {
    DeviceSeededRandom random;
    std::array<int, 4> seen{};
    for (int i = 0; i < 400; ++i) {
        const int32_t v = random.Next(1, 4);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 4);
        ++seen[size_t(v - 1)];
    }
    for (int count : seen) EXPECT_GT(count, 0);
    // The same seed gives the same draw; seeds 0 and 2^31 - 1 both mean 1.
    EXPECT_EQ(MinStdUniform(42, 0, 1000), MinStdUniform(42, 0, 1000));
    EXPECT_EQ(MinStdUniform(0, 0, 1000), MinStdUniform(1, 0, 1000));
    EXPECT_EQ(MinStdUniform(2147483647ull, 0, 1000), MinStdUniform(1, 0, 1000));
}

}  // namespace
}  // namespace zerivo::nerbo
