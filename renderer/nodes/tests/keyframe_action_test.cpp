// Keyframe actions: activity and applied progress over time (one table for repeat, reverse,
// fill, start offsets, set fitting, relative moves and key points), cloning, rescaling, custom
// uniforms and the keyframe state's matrix.

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/KeyframeActionSet.h"
#include "renderer/nodes/KeyframeState.h"

namespace tolm {
namespace {

// Drives keyframe actions with chosen timestamps and checks what they write into a state. The
// first test is a table: each row builds one action and asks it, probe after probe, whether it is
// active and what value an update leaves in a freshly reset state. The action lives through its
// whole row, so what it resolves on one probe, such as its start time, still holds on the next,
// and probe order matters. The later tests cover sets that fit or rescale their children, clones,
// the uniforms of custom actions, and the matrix built from a state. Times count a million to the
// second.
constexpr int64_t kSecond = 1'000'000;

// The state every probe starts from: position (0.2, 0, 0), alpha 1.
void ResetState(KeyframeState& state) {
    state.reset(Vec3(0.2f, 0, 0), Vec3(1, 1, 1), Vec3(0, 0, 1), Vec3(0, 0, 1), 1.0f, 0);
}

float ReadAlpha(const KeyframeState& state) {
    return state.getAlpha();
}
float ReadX(const KeyframeState& state) {
    return state.getPosition().x;
}
float ReadScaleX(const KeyframeState& state) {
    return state.getScale().x;
}

// The range 0 to 1 makes the applied alpha equal to the eased progress, so expected values in the
// tables read directly as progress. A start of -1 means not yet known: the action takes it from
// the first pts it sees, or from the set that holds it.
std::shared_ptr<KeyframeAction> Alpha(int64_t start, int64_t duration) {
    auto action = std::make_shared<AlphaKeyframeAction>(0.0f, 1.0f);
    action->setStartTime(start);
    action->setDuration(duration);
    return action;
}

struct Probe {
    int64_t pts;
    // When this is false the probe ends after the isActive check, so the value beside it is not
    // looked at.
    bool active;
    // The value read after the update; none: the update applies nothing.
    std::optional<float> value;
};

struct TimingCase {
    const char* name;
    // A factory rather than a ready action, because an action keeps run state; each row gets its
    // own when its turn comes.
    std::function<std::shared_ptr<KeyframeAction>()> make;
    float (*read)(const KeyframeState&);
    std::vector<Probe> probes;
};

TEST(KeyframeTiming, ActivityAndProgressOverTime) {
    const TimingCase cases[] = {
        {"plain cycle",
         [] { return Alpha(0, kSecond); },
         ReadAlpha,
         {{0, true, 0.0f},
          {kSecond / 2, true, 0.5f},
          {kSecond, true, 1.0f},
          {kSecond + 1, false, {}},
          {-1000, false, {}}}},
        {"start taken from the first pts",
         [] { return Alpha(-1, kSecond); },
         ReadAlpha,
         {{5 * kSecond, true, 0.0f}, {5 * kSecond + kSecond / 4, true, 0.25f}}},
        {"start offset",
         [] {
             // The cycle begins at start plus offset, here 0.5 s. The pts of 0.25 s is still too
             // early, and 1 s is half a second in, so progress is 0.5.
             auto a = Alpha(0, kSecond);
             a->setStartOffset(kSecond / 2);
             return a;
         },
         ReadAlpha,
         {{kSecond / 4, false, {}}, {kSecond, true, 0.5f}}},
        {"fill before and after",
         [] {
             // The cycle covers 1 s to 2 s. Filling keeps the action active outside it, holding
             // progress 0 at pts 0 and progress 1 at 10 s, while 1.5 s gives the usual 0.5.
             auto a = Alpha(kSecond, kSecond);
             a->setFillBefore(true);
             a->setFillAfter(true);
             return a;
         },
         ReadAlpha,
         {{0, true, 0.0f}, {kSecond / 2 * 3, true, 0.5f}, {10 * kSecond, true, 1.0f}}},
        {"restart twice",
         [] {
             // The count is of extra cycles, so 2 means three in all, up to 3 s. At 2.5 s the
             // third cycle is half done.
             auto a = Alpha(0, kSecond);
             a->setRepeatMode(1);
             a->setRepeatCount(2);
             return a;
         },
         ReadAlpha,
         {{kSecond + kSecond / 4, true, 0.25f},
          {2 * kSecond + kSecond / 2, true, 0.5f},
          {3 * kSecond + 1, false, {}}}},
        {"reverse on odd cycles",
         [] {
             // Mode 2 runs odd cycles backwards: 1.25 s is a quarter into cycle 1, which gives 1 -
             // 0.25 = 0.75. With repeats the end is exclusive, so 2 s is already inactive, whereas
             // the plain cycle above is still active at exactly 1 s.
             auto a = Alpha(0, kSecond);
             a->setRepeatMode(2);
             a->setRepeatCount(1);
             return a;
         },
         ReadAlpha,
         {{kSecond / 4, true, 0.25f},
          {kSecond, true, 1.0f},
          {kSecond + kSecond / 4, true, 0.75f},
          {2 * kSecond, false, {}}}},
        {"cycles used up apply nothing even when filled",
         [] {
             // Filling keeps the action active but not applied once the cycles are spent. Holding
             // the end of the reversed cycle would give alpha 0; the probes expect the alpha of 1
             // from the reset instead.
             auto a = Alpha(0, kSecond);
             a->setRepeatMode(2);
             a->setRepeatCount(1);
             a->setFillAfter(true);
             return a;
         },
         ReadAlpha,
         {{2 * kSecond, true, {}}, {7 * kSecond, true, {}}}},
        {"restart without extra cycles",
         [] {
             // The mode alone adds no cycle: with no repeat count set, 1.5 s is past the end.
             auto a = Alpha(0, kSecond);
             a->setRepeatMode(1);
             return a;
         },
         ReadAlpha,
         {{kSecond / 2 * 3, false, {}}}},
        {"cycle counts past 32 bits",
         [] {
             // With a duration of 1 the cycle index equals the pts. Cut to 32 bits, 2^32 + 5 would
             // become 5 and fall within the ten repeats, so the index has to stay 64 bits wide
             // until it is compared.
             auto a = Alpha(0, 1);
             a->setRepeatMode(1);
             a->setRepeatCount(10);
             return a;
         },
         ReadAlpha,
         {{(int64_t(1) << 32) + 5, false, {}}, {5, true, 0.0f}}},
        {"times at the ends of the range saturate",
         [] {
             // Start plus offset exceeds int64_t and is held at the maximum. The smallest pts is
             // then before the start, and the largest is exactly on it, with progress 0. Plain
             // signed addition would be undefined behaviour here.
             auto a = Alpha(std::numeric_limits<int64_t>::max() - 10, kSecond);
             a->setStartOffset(std::numeric_limits<int64_t>::max());
             return a;
         },
         ReadAlpha,
         {{std::numeric_limits<int64_t>::min(), false, {}},
          {std::numeric_limits<int64_t>::max(), true, 0.0f}}},
        {"duration 0: progress 1 from the start, 0 before",
         [] { return Alpha(kSecond, 0); },
         ReadAlpha,
         {{0, true, 0.0f}, {kSecond, true, 1.0f}, {9 * kSecond, true, 1.0f}}},
        {"no interpolator is linear",
         [] {
             // The curve types end at 8, so 9 selects none and progress passes through unchanged.
             auto a = Alpha(0, kSecond);
             a->setInterpolator(9);
             return a;
         },
         ReadAlpha,
         {{kSecond / 4, true, 0.25f}}},
        {"accelerating",
         [] {
             // This curve squares the progress: 0.5 becomes 0.25.
             auto a = Alpha(0, kSecond);
             a->setInterpolator(kInterpolatorAccelerate);
             return a;
         },
         ReadAlpha,
         {{kSecond / 2, true, 0.25f}}},
        {"relative move from the captured position",
         [] {
             // The leading 1 makes the from and to values offsets from the position the state held
             // when the action captured it. Starting at x = 0.2, half way gives 0.2 + 0.25 = 0.45
             // and the end 0.2 + 0.5 = 0.7.
             auto a = std::make_shared<MoveKeyframeAction>(1, 0.0f, 0.5f, 0.0f, 0.0f);
             a->setStartTime(0);
             a->setDuration(kSecond);
             return a;
         },
         ReadX,
         {{kSecond / 2, true, 0.45f}, {kSecond, true, 0.7f}}},
        {"absolute move",
         [] {
             // Without the leading argument the values are positions themselves, so the end is 0.5
             // whatever x the state started with.
             auto a = std::make_shared<MoveKeyframeAction>(0.0f, 0.5f, 0.0f, 0.0f);
             a->setStartTime(0);
             a->setDuration(kSecond);
             return a;
         },
         ReadX,
         {{kSecond, true, 0.5f}}},
        {"key point at progress 0 shows its value at once",
         [] {
             auto a = Alpha(0, kSecond);
             // Key points replace the 0 to 1 range and act as steps: the last one reached holds
             // its value with no blending towards the next. Progress 0.25 still shows 0.8, and
             // 0.75 shows 0.4.
             a->setKeyframes({{0, 0.8f, 0}, {0.5f, 0.4f, 0}});
             return a;
         },
         ReadAlpha,
         {{0, true, 0.8f}, {kSecond / 4, true, 0.8f}, {kSecond / 4 * 3, true, 0.4f}}},
        {"key point scaled by the easing ratio",
         [] {
             auto a = std::make_shared<ScaleKeyframeAction>(1.0f, 1.0f, 1.0f, 1.0f);
             a->setStartTime(0);
             a->setDuration(kSecond);
             a->setInterpolator(kInterpolatorAccelerate);
             // At half time the eased progress is 0.25, so the ratio is 0.25 / 0.5 = 0.5 and the
             // scale is 2 * 0.5 = 1. At time 0 the ratio would be 0 / 0, hence the separate rule
             // for it.
             a->setKeyframes({{0, 2.0f, 0}});
             return a;
         },
         // r = e / q = q at q > 0; at q = 0 the point's own value, never 0.
         ReadScaleX,
         {{0, true, 2.0f}, {kSecond / 2, true, 1.0f}}},
        {"no key point reached leaves the value",
         [] {
             auto a = Alpha(0, kSecond);
             // Before the first point the action is active but writes nothing: alpha stays at the
             // reset value 1, not at the progress 0.25.
             a->setKeyframes({{0.5f, 0.3f, 0}});
             return a;
         },
         ReadAlpha,
         {{kSecond / 4, true, 1.0f}}},
        {"together set fits a child that runs past it",
         [] {
             // Mode 0 squeezes children into the set's own duration. This child would end at 1.5 s
             // in a 1 s set, so its offset and duration are multiplied by 2/3. At 0.25 s the set
             // is active while the child has not begun, so nothing is applied.
             auto set = std::make_shared<SetKeyframeAction>(0);
             set->setStartTime(0);
             set->setDuration(kSecond);
             auto child = Alpha(-1, kSecond);
             child->setStartOffset(kSecond / 2);
             set->addChild(child);
             return set;
         },
         // The child becomes offset 333333, duration 666666: local 500000 is 0.25 into it.
         ReadAlpha,
         {{kSecond / 2, true, 0.25f}, {kSecond / 4, true, {}}}},
        {"independent set adds its offset to the children's",
         [] {
             // Mode 1 leaves the child on its own clock and only shifts it: it runs from 1 s to 2
             // s, so 0.5 s is too early and 1.5 s is half way.
             auto set = std::make_shared<SetKeyframeAction>(1);
             set->setStartOffset(kSecond);
             set->addChild(Alpha(0, kSecond));
             return set;
         },
         ReadAlpha,
         {{kSecond / 2, false, {}}, {kSecond / 2 * 3, true, 0.5f}}},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<KeyframeAction> action = c.make();
        KeyframeState untouched;
        ResetState(untouched);
        for (const Probe& probe : c.probes) {
            SCOPED_TRACE(probe.pts);
            EXPECT_EQ(action->isActive(probe.pts), probe.active);
            if (!probe.active) continue;
            // A new state for every probe keeps a value written by an earlier probe from passing
            // for one that this update applied.
            KeyframeState state;
            ResetState(state);
            // For an active action update returns true even where it applies nothing, so the
            // result says nothing about a value having been written.
            EXPECT_TRUE(action->update(probe.pts, state));
            // A probe without a value expects what the reset state holds, which is how an update
            // that applies nothing is recognised.
            const float expected = probe.value ? *probe.value : c.read(untouched);
            EXPECT_NEAR(c.read(state), expected, 1e-5);
        }
    }
}

TEST(KeyframeSet, TogetherModeFitsChildrenOnceAndTakesTheirFill) {
    auto set = std::make_shared<SetKeyframeAction>(0);
    set->setDuration(1'000'000);
    auto child = Alpha(-1, 1'000'000);
    child->setStartOffset(500'000);
    child->setFillAfter(true);
    auto inside = Alpha(-1, 400'000);
    ASSERT_TRUE(set->addChild(child));
    ASSERT_TRUE(set->addChild(inside));
    // Null, the set itself and a set that already contains this one are all refused. Accepting
    // either of the last two would close a loop of ownership.
    EXPECT_FALSE(set->addChild(nullptr));
    EXPECT_FALSE(set->addChild(set));
    auto outer = std::make_shared<SetKeyframeAction>(0);
    ASSERT_TRUE(outer->addChild(set));
    EXPECT_FALSE(set->addChild(outer));  // would hold itself

    // Asking for activity is enough to prepare the set; no update is needed before the children's
    // times are fitted.
    set->isActive(0);
    set->isActive(0);  // prepared once: no second fitting
    // The unknown start of -1 has become 0, because in this mode a child's times count from the
    // start of the set.
    EXPECT_EQ(child->getStartTime(), 0);
    EXPECT_EQ(child->getStartOffset(), 333'333);
    EXPECT_EQ(child->getDuration(), 666'666);
    // A child that already ends within the set keeps its duration; only the one running past the
    // end is shortened.
    EXPECT_EQ(inside->getDuration(), 400'000);
    EXPECT_FALSE(set->getFillBefore());
    // One child that fills after is enough for the set to do so, although the other does not.
    EXPECT_TRUE(set->getFillAfter());

    // Half as long: the set takes start and duration, the children shrink with it.
    set->rescale(4'000'000, 500'000);
    EXPECT_EQ(set->getStartTime(), 4'000'000);
    EXPECT_EQ(set->getDuration(), 500'000);
    // Scaled values are cut to whole units: 333333 / 2 gives 166666.
    EXPECT_EQ(child->getStartOffset(), 166'666);
    EXPECT_EQ(child->getDuration(), 333'333);
    EXPECT_EQ(inside->getDuration(), 200'000);
}

TEST(KeyframeSet, IndependentModeTimingAndRescale) {
    auto set = std::make_shared<SetKeyframeAction>(1);
    auto early = Alpha(2'000'000, 1'000'000);
    auto late = Alpha(3'000'000, 2'000'000);
    set->addChild(early);
    set->addChild(late);
    EXPECT_EQ(set->getStartTime(), 2'000'000);
    // The set starts with its earliest child and lasts as long as its longest one, 2 s. This is
    // not the 3 s span from the first start to the last end.
    EXPECT_EQ(set->getDuration(), 2'000'000);

    // Twice as long from 10 s: each child keeps its place relative to the earliest start.
    set->rescale(10'000'000, 4'000'000);
    EXPECT_EQ(early->getStartTime(), 10'000'000);
    // The late child began 1 s after the early one. At factor 2 that gap becomes 2 s, counted from
    // the new start at 10 s.
    EXPECT_EQ(late->getStartTime(), 12'000'000);
    EXPECT_EQ(early->getDuration(), 2'000'000);
    EXPECT_EQ(late->getDuration(), 4'000'000);

    // What is set on an independent set itself overrides its children: the child's 1 s becomes 0.5
    // s and it fills after. Fill before was not set here, so the child keeps its own.
    auto explicitSet = std::make_shared<SetKeyframeAction>(1);
    explicitSet->setDuration(500'000);
    explicitSet->setFillAfter(true);
    auto child = Alpha(0, 1'000'000);
    explicitSet->addChild(child);
    explicitSet->isActive(0);
    EXPECT_EQ(child->getDuration(), 500'000);
    EXPECT_TRUE(child->getFillAfter());
    EXPECT_FALSE(child->getFillBefore());
}

TEST(KeyframeAction, RescaleScalesTheStartOffset) {
    auto action = Alpha(0, 1'000'000);
    action->setStartOffset(300'000);
    // The factor is new duration over old, here 2, and it applies to the offset as well; otherwise
    // the delay would take up a different share of the action.
    action->rescale(5'000'000, 2'000'000);
    EXPECT_EQ(action->getStartTime(), 5'000'000);
    EXPECT_EQ(action->getStartOffset(), 600'000);
    EXPECT_EQ(action->getDuration(), 2'000'000);

    auto still = Alpha(7, 0);
    // With no old duration there is no factor to form, so the call is ignored as a whole and even
    // the new start is not taken.
    still->rescale(1, 100);  // duration 0: unchanged
    EXPECT_EQ(still->getStartTime(), 7);
    EXPECT_EQ(still->getDuration(), 0);
}

TEST(KeyframeAction, ClonesCarryFieldsButNotRunState) {
    auto move = std::make_shared<MoveKeyframeAction>(1, 0.0f, 0.5f, 0.0f, 0.0f);
    move->setId(42);
    move->setStartTime(0);
    move->setDuration(kSecond);
    move->setRepeatCount(3);
    move->setRepeatMode(2);
    move->setFillAfter(true);
    move->setInterpolator(kInterpolatorBounce);
    KeyframeState state;
    ResetState(state);
    move->update(kSecond, state);  // captures (0.2, 0, 0)

    const auto copy = move->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getKind(), kKeyframeMove);
    EXPECT_EQ(copy->getId(), 42u);
    EXPECT_EQ(copy->getDuration(), kSecond);
    EXPECT_EQ(copy->getRepeatCount(), 3);
    EXPECT_EQ(copy->getRepeatMode(), 2);
    EXPECT_TRUE(copy->getFillAfter());
    EXPECT_EQ(copy->getInterpolatorType(), kInterpolatorBounce);
    // The copy captures its own base position.
    state.reset(Vec3(-0.5f, 0, 0), Vec3(1, 1, 1), Vec3(0, 0, 1), Vec3(0, 0, 1), 1, 0);
    // The bounce curve gives about 0.70 at half time, so x lands near -0.149. Had the clone kept
    // the original's base of 0.2, x would be near 0.551.
    copy->update(kSecond / 2, state);
    EXPECT_NEAR(state.getPosition().x, -0.5f + 0.5f * BounceInterpolator().getInterpolation(0.5f),
                1e-6);

    auto set = std::make_shared<SetKeyframeAction>(1);
    set->setDuration(kSecond);
    set->addChild(move);
    set->addChild(std::make_shared<KeyframeAction>());  // a bare action clones to nothing
    const auto setCopy = set->clone();
    auto* clonedSet = static_cast<SetKeyframeAction*>(setCopy.get());
    // The mask records which values were set on the set itself. It has to survive cloning, or the
    // copy would no longer know that its duration overrides the children's.
    EXPECT_EQ(clonedSet->getExplicitMask(), SetKeyframeAction::kExplicitDuration);
    ASSERT_EQ(clonedSet->getChildren().size(), 1u);
    // Children are cloned too, so changing the copy's timing leaves the original's children alone.
    EXPECT_NE(clonedSet->getChildren()[0], move);

    EXPECT_FALSE(std::make_shared<KeyframeAction>()->clone());
    auto plain = Alpha(0, 1);
    // An unknown type is not remembered as given: the getter reports kNoInterpolator, and so does
    // a clone.
    plain->setInterpolator(200);
    EXPECT_EQ(plain->getInterpolatorType(), kNoInterpolator);
    EXPECT_EQ(plain->clone()->getInterpolatorType(), kNoInterpolator);
}

float FloatOf(const UniformValue& value) {
    float f = 0;
    // The value hands out raw bytes, and copying them avoids alignment and aliasing trouble. The
    // caller must pass a uniform that holds at least one float.
    std::memcpy(&f, value.GetData(), sizeof(f));
    return f;
}

TEST(KeyframeAction, CustomActionHandsItsProgramAndProgressUniforms) {
    CustomKeyframeAction action;
    action.setStartTime(0);
    action.setDuration(kSecond);
    action.setInterpolator(kInterpolatorAccelerate);
    action.setShaders("vertex text", "fragment text");
    action.addUniform(UniformValue::FromFloat("normalizedTime", 9));  // replaced every frame
    action.addUniform(UniformValue::FromFloat("u_strength", 3));
    KeyframeState state;
    ResetState(state);
    action.update(kSecond / 2, state);
    EXPECT_EQ(state.getVertexShader(), "vertex text");
    EXPECT_EQ(state.getFragmentShader(), "fragment text");
    const UniformMap& uniforms = state.getUniforms();
    // Two uniforms were added, yet three arrive: normalizedTime is replaced in place and
    // interpolatedFactor is new.
    ASSERT_EQ(uniforms.size(), 3u);
    // The map key and the name inside the value differ for this entry, so a lookup by key and one
    // by GetName are not interchangeable.
    EXPECT_EQ(uniforms.at("normalizedTime").GetName(), "normalizedElapseTime");
    EXPECT_FLOAT_EQ(FloatOf(uniforms.at("normalizedTime")), 0.5f);
    // Eased progress, 0.5 squared, beside the plain 0.5 in normalizedTime.
    EXPECT_FLOAT_EQ(FloatOf(uniforms.at("interpolatedFactor")), 0.25f);
    EXPECT_FLOAT_EQ(FloatOf(uniforms.at("u_strength")), 3);
    const auto copy = action.clone();
    EXPECT_EQ(static_cast<CustomKeyframeAction&>(*copy).getUniforms().size(), 3u);

    // Reset also drops the shaders and uniforms, so a reused state does not carry one action's
    // program over to the next.
    ResetState(state);
    EXPECT_TRUE(state.getUniforms().empty());
    EXPECT_TRUE(state.getVertexShader().empty());
}

// Where the matrix puts the point (x, y).
Vec3 Apply(const Mat4& m, float x, float y) {
    Vec3 out;
    // With w = 1 the translation takes part; with 0 it would drop out and the position checks
    // below would mean nothing.
    m.TransformVector(x, y, 0, 1, &out);
    return out;
}

TEST(KeyframeStateMatrix, AnchorQuarterTurnsAndSnapshot) {
    TransformSnapshot snapshot;
    // The position before the first write is 0.5, so the -0.5 read further down must come from
    // applyToMatrix.
    EXPECT_FLOAT_EQ(snapshot.Read().position.x, 0.5f);

    // Scale 2 about the anchor (0.5, 0.5): a quad at (0, 0) moves to (-0.5, -0.5).
    KeyframeState state;
    state.reset(Vec3(0, 0, 0), Vec3(2, 2, 1), Vec3(0, 0, 1), Vec3(0, 0, 1), 1, 0);
    state.setScaleAnchor(true, Vec2(0.5f, 0.5f), 1);
    Mat4 m;
    state.applyToMatrix(m, 0, Vec2(640, 360), Vec3(0.25f, 0.25f, 1), snapshot);
    // The quad's half size 0.25 doubles to 0.5, so its corner (1, 1) lies 0.5 beyond the moved
    // centre at -0.5, which is 0.
    Vec3 corner = Apply(m, 1, 1);
    EXPECT_NEAR(corner.x, -0.5f + 0.5f, 1e-6);
    EXPECT_NEAR(corner.y, -0.5f + 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(snapshot.Read().position.x, -0.5f);
    EXPECT_FLOAT_EQ(snapshot.Read().scale.x, 2);

    // Base rotation pi on a square window: the centre correction is turned half way round, so
    // the pivot offset cancels (translate f, rotate pi, translate f) and the quad turns about its
    // own position. With a base rotation of 0 the same angle turns it about the centre.
    const float pi = float(std::numbers::pi);
    state.reset(Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(0.5f, 0, 0), Vec3(0, 0, 1), 1, pi);
    Mat4 turned;
    state.applyToMatrix(turned, 0, Vec2(100, 100), Vec3(1, 1, 1), snapshot);
    corner = Apply(turned, 0, 0);
    EXPECT_NEAR(corner.x, 0.0f, 1e-5);
    EXPECT_NEAR(corner.y, 0.0f, 1e-5);
    state.reset(Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(0.5f, 0, 0), Vec3(0, 0, 1), 1, 0);
    state.setRotation(pi);
    Mat4 pivoted;
    state.applyToMatrix(pivoted, 0, Vec2(100, 100), Vec3(1, 1, 1), snapshot);
    corner = Apply(pivoted, 0, 0);
    // Half a turn about the pivot at x = 0.5 carries the origin to x = 1.
    EXPECT_NEAR(corner.x, 1.0f, 1e-5);
    EXPECT_NEAR(corner.y, 0.0f, 1e-5);
    EXPECT_FLOAT_EQ(snapshot.Read().rotation, pi);

    // Unit-square mode: scale then rotate about the quad's own centre.
    state.reset(Vec3(0.1f, 0, 0), Vec3(2, 1, 1), Vec3(0, 0, 1), Vec3(0, 0, 1), 1, pi / 2);
    Mat4 unit;
    state.applyToMatrix(unit, 1, Vec2(), Vec3(0.5f, 0.5f, 1), snapshot);
    // The turn reaches the point before the scale does, so the state's x scale of 2 multiplies an
    // x of 0 and has no effect. In the other order y would come out as 1 instead of 0.5.
    corner = Apply(unit, 1, 0);  // (1, 0) -> turned to (0, 1) -> scaled (0, 0.5) -> moved
    EXPECT_NEAR(corner.x, 0.1f, 1e-5);
    EXPECT_NEAR(corner.y, 0.5f, 1e-5);

    // A zero size does not divide by zero.
    state.reset(Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(0, 0, 1), Vec3(0, 0, 1), 1, 0.5f);
    // The angle is not zero here, so the rotation takes part. A ratio of 0 to 0 would be NaN and
    // would spread into the matrix, which is why every entry is checked.
    Mat4 unsized;
    state.applyToMatrix(unsized, 0, Vec2(0, 0), Vec3(1, 1, 1), snapshot);
    for (float v : unsized.m) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace tolm
