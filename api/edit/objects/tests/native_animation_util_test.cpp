// Actions into the engine's frame-animation records: the common fields and their markers, each
// kind's fields, sets, display sizes of move actions, the engine's entry built from a record,
// and the values that are mended on the way (times, sizes, uniforms, nesting).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCustomAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/edit/objects/ZanfoWipeAction.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace native_animation_test {
namespace {

using Util = ZanfoNativeAnimationUtil;
using zerivo::nerbo::kFrameAnimationUnset;
using zerivo::nerbo::kFrameAnimationUnsetTime;
// Log checks below are narrowed to lines under this tag.
constexpr const char* kTag = "ZanfoNativeAnimationUtil";
// Non-finite inputs for the time table; NaN also stands in for a repeat rotation's duration
// further down.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Members are shared with the caller, not copied: the move test sizes a set and then reads the new
// size from its own pointer to a nested member.
std::shared_ptr<ZanfoSetAction> SetOf(std::vector<std::shared_ptr<ZanfoAction>> members) {
    auto set = std::make_shared<ZanfoSetAction>();
    set->setSubList(std::move(members));
    return set;
}

// Levels of set records: 1 for a set without member sets, 0 for any other record.
int SetDepth(const Util::Record& record) {
    // Type 8 is a set, as NestedRecords expects. An empty set still counts as one level, while an
    // alpha record ends the walk with 0, so set(alpha, set(alpha)) gives 2.
    if (record.mAnimationType != 8) return 0;
    int deepest = 0;
    // Members are dereferenced without a check, so a record tree with a null member must not be
    // passed in.
    for (const auto& member : record.mSubList) deepest = std::max(deepest, SetDepth(*member));
    return deepest + 1;
}

// Counts the record itself and everything below it, so a set of two plain members gives 3. The
// nesting test compares the result exactly with the record budget, root included.
int RecordCount(const Util::Record& record) {
    int count = 1;
    for (const auto& member : record.mSubList) count += RecordCount(*member);
    return count;
}

// One value goes through start time, duration and start offset alike, so the three conversions are
// held to the same rules: scale by a million, drop the fraction, and fall back to the unset marker
// with a log line when the result is no 64-bit number.
TEST(ZanfoNativeAnimationUtilTimes, SecondsToMicroseconds) {
    const struct {
        float seconds;
        // For 2.0000005f the nearest float is about 2.00000048. Times a million in single
        // precision that is about 2000000.5, and dropping the fraction leaves 2,000,000.
        int64_t micros;
        // Separates the two ways of reaching the marker: -1 is a legal "unset" and stays silent,
        // while NaN, infinities and values out of range are reported.
        bool logged;
    } cases[] = {
        {1.5f, 1'500'000, false},
        {-1.0f, kFrameAnimationUnsetTime, false},  // the marker passes through
        {0.0f, 0, false},
        {2.0000005f, 2'000'000, false},  // truncated toward zero in single precision
        {-0.25f, -250'000, false},
        {4096.0f, 4'096'000'000, false},
        {1e13f, kFrameAnimationUnsetTime, true},  // 1e19 microseconds do not fit 64 bits
        {-1e13f, kFrameAnimationUnsetTime, true},
        {kNaN, kFrameAnimationUnsetTime, true},
        {kInf, kFrameAnimationUnsetTime, true},
        {-kInf, kFrameAnimationUnsetTime, true},
        {std::numeric_limits<float>::max(), kFrameAnimationUnsetTime, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Made anew in each pass, so that the count below covers this case alone.
        testkit::UmbLogCapture log;
        auto action = std::make_shared<ZanfoAlphaAction>();
        action->setP_startTime(c.seconds);
        action->setP_duration(c.seconds);
        action->setP_startOffset(c.seconds);
        const auto record = Util::converFrameAnimation(action);
        EXPECT_EQ(record->mStartTime, c.micros);
        EXPECT_EQ(record->mDuration, c.micros);
        EXPECT_EQ(record->mStartOffset, c.micros);
        // Three lines, one for each of the three time fields that were given the bad value.
        EXPECT_EQ(log.Count(kTag, "no time in microseconds"), c.logged ? 3u : 0u);
    }
}

// An alpha action with nearly every common field set, converted once without and once with part
// parameters, then a fresh set for comparison. Changing a default or marker in one kind shows up
// here first.
TEST(ZanfoNativeAnimationUtilCommon, FieldsAndMarkers) {
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setP_startTime(1.5f);
    alpha->setP_duration(-1.0f);
    // -1 is the action's way of saying unset and must become the engine's own marker, whereas the
    // 7 for fillAfter is handed on without being clamped to 0 or 1.
    alpha->setP_fillBefore(-1);
    alpha->setP_fillAfter(7);
    alpha->setP_repeatMode(2);
    alpha->setRepeatCount(3);
    alpha->setActionInterpolator(5);
    alpha->setTargetID(42);
    alpha->setIsStream(true);
    alpha->setActionID(-3);
    alpha->setFromAlpha(0.25f);
    alpha->setToAlpha(0.75f);
    alpha->setAnimationConfig("0:0;1:1,0.5;");
    auto r = Util::converFrameAnimation(alpha);
    // Kind numbers expected across these tests: alpha 0, scale 1, move 2, repeat rotation 3,
    // rotate-by 4, rotate-to 5, wipe 6, custom 7, set 8.
    EXPECT_EQ(r->mAnimationType, 0u);
    EXPECT_EQ(r->mStartTime, 1'500'000);
    // The unset time is simply -1 second in microseconds, which is why the time table can expect
    // the marker for the same input.
    EXPECT_EQ(r->mDuration, -1'000'000);
    // No start offset was given: an alpha action then hands over 0, unlike the fresh set at the
    // end of this test, which hands over the marker.
    EXPECT_EQ(r->mStartOffset, 0);
    EXPECT_EQ(r->mFillBefore, kFrameAnimationUnset);
    EXPECT_EQ(r->mFillAfter, 7u);
    EXPECT_EQ(r->mRepeatMode, 2u);
    EXPECT_EQ(r->mRepeatCount, 3u);
    EXPECT_EQ(r->mInterpolator, 5u);
    EXPECT_EQ(r->mTargetId, 42u);
    EXPECT_TRUE(r->mIsStream);
    EXPECT_EQ(r->mActionId, -3);  // sign-extended
    EXPECT_EQ(r->mFromAlpha, 0.25f);
    EXPECT_EQ(r->mToAlpha, 0.75f);
    EXPECT_EQ(r->mAnimationConfig, "0:0;1:1,0.5;");
    // Without part parameters: 0 and 0; the other kinds' fields keep the record's defaults.
    EXPECT_EQ(r->mScope, 0u);
    EXPECT_EQ(r->mPartMode, 0u);
    EXPECT_EQ(r->mPartOverlayRatio, 0.0f);
    EXPECT_EQ(r->mFromScale, 1.0f);
    EXPECT_EQ(r->mFromPointX, 0.5f);
    EXPECT_EQ(r->mDirection, -1);

    // The same action is converted a second time, so any difference from the first record comes
    // from these setters alone.
    alpha->setScope(1);
    auto part = std::make_shared<ZanfoActionPartParam>();
    part->setPartMode(3);
    part->setPartOverlayRadio(0.4f);
    alpha->setPartParam(part);
    r = Util::converFrameAnimation(alpha);
    EXPECT_EQ(r->mScope, 1u);
    EXPECT_EQ(r->mPartMode, 3u);
    EXPECT_EQ(r->mPartOverlayRatio, 0.4f);

    // A new set hands no timing, fill or repeat mode of its own.
    r = Util::converFrameAnimation(std::make_shared<ZanfoSetAction>());
    EXPECT_EQ(r->mStartTime, kFrameAnimationUnsetTime);
    EXPECT_EQ(r->mDuration, kFrameAnimationUnsetTime);
    EXPECT_EQ(r->mStartOffset, kFrameAnimationUnsetTime);
    EXPECT_EQ(r->mFillBefore, kFrameAnimationUnset);
    EXPECT_EQ(r->mFillAfter, kFrameAnimationUnset);
    EXPECT_EQ(r->mRepeatMode, kFrameAnimationUnset);
}

// The base rotation and a null pointer both have to give a usable record of unset type, not a null
// one, while the engine entry built from them is null. Callers can therefore read the record
// without a check but must check the entry.
TEST(ZanfoNativeAnimationUtilKinds, NoAnimationForThePlainKinds) {
    testkit::UmbLogCapture log;
    for (const std::shared_ptr<ZanfoAction>& action :
         {std::shared_ptr<ZanfoAction>(std::make_shared<ZanfoRotateAction>()),
          std::shared_ptr<ZanfoAction>()}) {
        const auto record = Util::converFrameAnimation(action);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->mAnimationType, kFrameAnimationUnset);
        EXPECT_EQ(record->mRotateToDegree, 0.0f);
        EXPECT_FALSE(Util::nativeFrameParamfromAction(action));
    }
    // The capture spans both passes, so this asks only that the message was logged at least once.
    EXPECT_TRUE(log.Contains("no action", kTag));
}

// Every action is given the same configuration; alpha and scale carry it into the record.
TEST(ZanfoNativeAnimationUtilKinds, AnimationConfigOnlyWhereTheKindKeepsIt) {
    auto custom = std::make_shared<ZanfoCustomAction>();
    custom->setFragmentShader("void main() {}");
    const std::shared_ptr<ZanfoAction> actions[] = {
        std::make_shared<ZanfoAlphaAction>(), std::make_shared<ZanfoScaleAction>(),
        std::make_shared<ZanfoWipeAction>(), custom, SetOf({std::make_shared<ZanfoAlphaAction>()})};
    // Matched to the actions by position, so the two lists must be kept in the same order.
    const char* expected[] = {"0:1;", "0:1;", "", "", ""};
    for (size_t i = 0; i < std::size(actions); ++i) {
        actions[i]->setAnimationConfig("0:1;");
        EXPECT_EQ(Util::converFrameAnimation(actions[i])->mAnimationConfig, expected[i]) << i;
    }
}

TEST(ZanfoNativeAnimationUtilKinds, RotationsScaleAndWipe) {
    // Repeat rotation: the total angle, and no repeat mode of its own.
    const struct {
        // Total angle is duration over time per circle, in turns of 2 pi: 3 s at 1 s per circle is
        // 3 turns, or 6 pi.
        float duration;
        // A time per circle of 0 ends as one full turn, even with repeat on, where 3 / 0 would be
        // infinite.
        float perCircle;
        // Without repeat the rotation stops at one turn: 3 s at 1 s per circle gives 2 pi. A
        // duration shorter than a circle is not rounded up: 0.5 s gives pi either way.
        bool isRepeat;
        double angle;
    } repeats[] = {
        {3, 1, true, 6 * std::numbers::pi},     {3, 1, false, 2 * std::numbers::pi},
        {3, 0, true, 2 * std::numbers::pi},     {0.5f, 1, true, std::numbers::pi},
        {0.5f, 1, false, std::numbers::pi},     {-1, 1, true, 0},  // an unset duration reads 0
        {kNaN, 1, false, 2 * std::numbers::pi},
    };
    for (const auto& c : repeats) {
        SCOPED_TRACE(testing::Message() << c.duration << " " << c.perCircle << " " << c.isRepeat);
        auto rotate = std::make_shared<ZanfoRotateRepeatAction>();
        rotate->setP_duration(c.duration);
        rotate->setDurationPerCircle(c.perCircle);
        rotate->setIsRepeat(c.isRepeat);
        // Not 0, so that the 0 expected in the record cannot simply be the action's value passed
        // on.
        rotate->setP_repeatMode(1);
        rotate->setFromDegree(0.5f);
        rotate->setClockwise(true);
        const auto r = Util::converFrameAnimation(rotate);
        EXPECT_EQ(r->mAnimationType, 3u);
        // Holds the angle turned, without the start added: with a start of 0.5 the first case
        // still expects 6 pi. The expected value is worked out in double and rounded to float
        // once.
        EXPECT_EQ(r->mRotateToDegree, float(c.angle));
        EXPECT_EQ(r->mRepeatMode, 0u);
        EXPECT_EQ(r->mFromDegree, 0.5f);
        EXPECT_TRUE(r->mClockwise);
        EXPECT_EQ(r->mCenterX, 0.5f);
    }

    auto by = std::make_shared<ZanfoRotateByAction>();
    by->setFromDegree(1);
    by->setRotateDegree(2);
    by->setNormalizedCenter({0.25, 0.75});
    by->setCoordinateSpace(1);
    // Rotate-by and rotate-to fill different fields, and each must leave the other's at 0, as the
    // two records here show.
    auto r = Util::converFrameAnimation(by);
    EXPECT_EQ(r->mAnimationType, 4u);
    EXPECT_EQ(r->mRotateByDegree, 2.0f);
    EXPECT_EQ(r->mRotateToDegree, 0.0f);
    EXPECT_EQ(r->mCenterX, 0.25f);
    EXPECT_EQ(r->mCenterY, 0.75f);
    EXPECT_EQ(r->mCenterCoordinateSys, 1u);

    auto to = std::make_shared<ZanfoRotateToAction>();
    // Negative, to see that the sign of a target angle survives.
    to->setToDegree(-3);
    r = Util::converFrameAnimation(to);
    EXPECT_EQ(r->mAnimationType, 5u);
    EXPECT_EQ(r->mRotateToDegree, -3.0f);
    EXPECT_EQ(r->mRotateByDegree, 0.0f);

    auto scale = std::make_shared<ZanfoScaleAction>();
    scale->setFromScale(0.5f);
    scale->setToScale(2);
    scale->setEnabledAnchor(true);
    scale->setAnchor({0.1, 0.9});
    scale->setAnchorBaseScale(1.5);
    // The scale record carries its anchor in the same record as the factors: switch, position and
    // base scale must arrive together.
    r = Util::converFrameAnimation(scale);
    EXPECT_EQ(r->mAnimationType, 1u);
    EXPECT_EQ(r->mFromScale, 0.5f);
    EXPECT_EQ(r->mToScale, 2.0f);
    EXPECT_TRUE(r->mScaleAnchorEnable);
    EXPECT_EQ(r->mScaleAnchorX, 0.1f);
    EXPECT_EQ(r->mScaleAnchorY, 0.9f);
    EXPECT_EQ(r->mScaleAnchorBaseScale, 1.5f);

    auto wipe = std::make_shared<ZanfoWipeAction>();
    wipe->setWipeMode(1);
    wipe->setDirection(3);
    r = Util::converFrameAnimation(wipe);
    EXPECT_EQ(r->mAnimationType, 6u);
    EXPECT_EQ(r->mWipeMode, 1);
    // An alpha record reads -1 here, so 3 can only have come from the wipe action.
    EXPECT_EQ(r->mDirection, 3);
}

// A uniform is the first number of its array. Entries that have none are left out of the record
// instead of becoming 0, and the valid ones beside them are still converted.
TEST(ZanfoNativeAnimationUtilKinds, CustomUniforms) {
    testkit::UmbLogCapture log;
    auto numbers = [](std::vector<KTPValue> values) {
        return KTPValue(std::make_shared<KTPArray>(std::move(values)));
    };
    auto mapper = std::make_shared<KTPDictionary>();
    mapper->set("empty", numbers({}));
    // Only the first element counts: the record gets 0.3 and the 0.7 is ignored.
    mapper->set("mix", numbers({KTPValue::Float(0.3), KTPValue::Float(0.7)}));
    mapper->set("", numbers({KTPValue::Float(1)}));
    mapper->set("scalar", KTPValue::Float(2));                        // no array
    // The number in second place does not rescue the entry, since only the first element is looked
    // at.
    mapper->set("text", numbers({KTPValue("1"), KTPValue::Int(1)}));  // starts with no number
    mapper->set("flag", numbers({KTPValue::Bool(true)}));             // a boolean is a number
    auto custom = std::make_shared<ZanfoCustomAction>();
    custom->setCustomUniformsMapper(mapper);
    custom->setVertexShader("");
    custom->setFragmentShader("frag");
    auto r = Util::converFrameAnimation(custom);
    EXPECT_EQ(r->mAnimationType, 7u);
    const std::map<std::string, float> expected{{"flag", 1.0f}, {"mix", 0.3f}};
    // Whole-map comparison, so an entry that should have been dropped fails the test as surely as
    // a missing one.
    EXPECT_EQ(r->mUniforms, expected);
    EXPECT_EQ(r->mVertexShader, "");
    EXPECT_EQ(r->mFragmentShader, "frag");
    EXPECT_EQ(log.Count(kTag, "\"scalar\" is no array"), 1u);
    EXPECT_EQ(log.Count(kTag, "\"text\" starts with no number"), 1u);

    // A null mapper is allowed and means no uniforms.
    custom->setCustomUniformsMapper(nullptr);
    EXPECT_TRUE(Util::converFrameAnimation(custom)->mUniforms.empty());
}

TEST(ZanfoNativeAnimationUtilMove, PointsOverTheDisplaySize) {
    // Builds a move whose two points are in display units; the record wants them as fractions of
    // the display size, which is what the cases below vary.
    auto make = [](ZanfoSize size) {
        auto move = std::make_shared<ZanfoMoveAction>();
        move->setFromePoint({320, 160});
        move->setToPoint({0, 640});
        move->setDisplaySize(size);
        move->setTranslateType(1);
        return move;
    };
    // Unset: converted against 640 x 640, which the action keeps.
    auto move = make({0, 0});
    auto r = Util::converFrameAnimation(move);
    EXPECT_EQ(r->mAnimationType, 2u);
    // 320 / 640 = 0.5 and, below, 160 / 640 = 0.25.
    EXPECT_EQ(r->mFromPointX, 0.5f);
    EXPECT_EQ(r->mFromPointY, 0.25f);
    EXPECT_EQ(r->mToPointX, 0.0f);
    EXPECT_EQ(r->mToPointY, 1.0f);
    EXPECT_EQ(r->mTranslateType, 1u);
    // Converting writes the default size back into the action. As a size once set stays, the
    // editor's size has to be handed over before the first conversion.
    EXPECT_EQ(move->displaySize(), (ZanfoSize{640, 640}));

    // The editor's size first; a size once set stays.
    move = make({0, 0});
    Util::updateActionDisplaySizeIfNeed(move, {720, 1280});
    Util::updateActionDisplaySizeIfNeed(move, {100, 100});
    EXPECT_EQ(move->displaySize(), (ZanfoSize{720, 1280}));
    r = Util::converFrameAnimation(move);
    // Each axis uses its own side: 320 / 720 is about 0.444, 160 / 1280 is 0.125 and 640 / 1280 is
    // 0.5.
    EXPECT_EQ(r->mFromPointX, float(320.0 / 720));
    EXPECT_EQ(r->mFromPointY, float(160.0 / 1280));
    EXPECT_EQ(r->mToPointY, float(640.0 / 1280));

    // A size without two positive finite sides counts as unset: no division by zero.
    for (ZanfoSize bad :
         {ZanfoSize{0, 720}, ZanfoSize{720, 0}, ZanfoSize{-1, 720}, ZanfoSize{std::nan(""), 720}}) {
        SCOPED_TRACE(testing::Message() << bad.width << "x" << bad.height);
        testkit::UmbLogCapture log;
        // Bad on one side is enough to discard the whole size: 0 x 720 is converted against 640 x
        // 640, not against 640 x 720.
        move = make(bad);
        r = Util::converFrameAnimation(move);
        EXPECT_EQ(r->mFromPointX, 0.5f);
        EXPECT_EQ(r->mToPointY, 1.0f);
        EXPECT_EQ(move->displaySize(), (ZanfoSize{640, 640}));
        EXPECT_TRUE(log.Contains("taken as unset", kTag));
        // The editor's size replaces it, and a size that is none is refused.
        move = make(bad);
        // The same bad size now comes in as the editor's. Refusing it must leave the action open
        // for the valid size that follows.
        Util::updateActionDisplaySizeIfNeed(move, bad);
        EXPECT_TRUE(log.Contains("is no size", kTag));
        Util::updateActionDisplaySizeIfNeed(move, {360, 640});
        EXPECT_EQ(move->displaySize(), (ZanfoSize{360, 640}));
    }

    // Every move member of nested sets; other kinds untouched.
    auto inner = make({0, 0});
    // Already sized, so the walk over the set has to pass it by.
    auto sized = make({100, 200});
    // `inner` sits at two depths of the tree, and one shared object ends with one size.
    auto set = SetOf({make({0, 0}), std::make_shared<ZanfoAlphaAction>(),
                      SetOf({inner, sized, SetOf({inner})})});
    Util::updateActionDisplaySizeIfNeed(set, {720, 1280});
    EXPECT_EQ(std::static_pointer_cast<ZanfoMoveAction>(set->subList()[0])->displaySize(),
              (ZanfoSize{720, 1280}));
    EXPECT_EQ(inner->displaySize(), (ZanfoSize{720, 1280}));
    EXPECT_EQ(sized->displaySize(), (ZanfoSize{100, 200}));
}

// Conversion keeps the tree's shape and member order, and the nested set is a full record of its
// own. `alpha` is a member of both sets, which is allowed and gives a record in each place.
TEST(ZanfoNativeAnimationUtilSet, NestedRecords) {
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setP_startTime(0.5f);
    alpha->setP_duration(2);
    auto move = std::make_shared<ZanfoMoveAction>();
    auto inner = SetOf({std::make_shared<ZanfoScaleAction>(), move, alpha});
    inner->setSubSetMode(1);
    auto outer = SetOf({alpha, inner});
    outer->setAnimationConfig("0:1;");
    const auto r = Util::converFrameAnimation(outer);
    EXPECT_EQ(r->mAnimationType, 8u);
    // The count field and the vector say the same thing twice and must agree. Both are fatal
    // checks, as the members are indexed next.
    ASSERT_EQ(r->mSubCount, 2);
    ASSERT_EQ(r->mSubList.size(), 2u);
    EXPECT_EQ(r->mSubList[0]->mAnimationType, 0u);
    EXPECT_EQ(r->mSubList[0]->mStartTime, 500'000);  // each member keeps its own timing
    EXPECT_EQ(r->mSubList[0]->mDuration, 2'000'000);
    const auto& nested = *r->mSubList[1];
    EXPECT_EQ(nested.mSubSetMode, 1u);
    ASSERT_EQ(nested.mSubCount, 3);
    ASSERT_EQ(nested.mSubList.size(), 3u);
    EXPECT_EQ(nested.mSubList[0]->mAnimationType, 1u);
    EXPECT_EQ(nested.mSubList[1]->mAnimationType, 2u);
    // The members' times are not summed or copied up into the set, which still reads unset.
    EXPECT_EQ(nested.mStartTime, kFrameAnimationUnsetTime);
    EXPECT_EQ(move->displaySize(), (ZanfoSize{640, 640}));  // members get the default too
    // The engine builds a group from it.
    const auto entry = Util::nativeFrameParamfromAction(outer);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->action);
    // A set without members builds nothing.
    EXPECT_FALSE(Util::nativeFrameParamfromAction(SetOf({})));
}

// Sets can be nested without end or hold themselves, so both walks, converting and sizing, need a
// depth limit and a record budget. A walk without them would not return from this test.
TEST(ZanfoNativeAnimationUtilSet, NestingIsBounded) {
    testkit::UmbLogCapture log;
    // A set that holds itself ends at the nesting limit, as does a chain of 1,000 sets.
    auto self = SetOf({std::make_shared<ZanfoAlphaAction>()});
    auto members = self->subList();
    // Now the set holds an alpha and itself, so each level leads to exactly one deeper one.
    members.push_back(self);
    self->setSubList(members);
    auto chain = SetOf({std::make_shared<ZanfoAlphaAction>()});
    for (int i = 1; i < 1000; ++i) chain = SetOf({chain});
    for (const auto& set : {self, chain}) {
        log.Clear();
        const auto r = Util::converFrameAnimation(set);
        EXPECT_EQ(SetDepth(*r), ZanfoSetAction::kMaxNestingDepth);
        // One line for each conversion, as both sets have a single path that reaches the limit.
        EXPECT_EQ(log.Count(kTag, "nested deeper than 16"), 1u);
        // The sizing walk has no result to check here; it has to come back from the cycle and the
        // long chain.
        Util::updateActionDisplaySizeIfNeed(set, {640, 360});
        // The engine takes what was converted.
        EXPECT_TRUE(Util::nativeFrameParamfromAction(set));
    }
    self->setSubList({});  // the cycle would leak
    // Sixteen levels convert whole.
    auto sixteen = SetOf({std::make_shared<ZanfoAlphaAction>()});
    // Starts at 1 because the set made above is already the first level, which gives exactly
    // sixteen.
    for (int i = 1; i < ZanfoSetAction::kMaxNestingDepth; ++i) sixteen = SetOf({sixteen});
    log.Clear();
    EXPECT_EQ(SetDepth(*Util::converFrameAnimation(sixteen)), ZanfoSetAction::kMaxNestingDepth);
    EXPECT_FALSE(log.Contains("nested deeper", kTag));

    // A set holding itself three times would make 3^16 records: the walk stops at the budget.
    auto wide = SetOf({});
    wide->setSubList({wide, wide, wide});
    log.Clear();
    // At three members a level the sixteenth would alone hold 43,046,721 records, so the depth
    // limit is not enough and the total has to be capped as well.
    const auto r = Util::converFrameAnimation(wide);
    EXPECT_EQ(RecordCount(*r), Util::kMaxRecords);
    EXPECT_EQ(log.Count(kTag, "the rest left out"), 1u);
    Util::updateActionDisplaySizeIfNeed(wide, {640, 360});
    // Breaks the cycle of shared pointers, which would otherwise keep the set alive.
    wide->setSubList({});
}

}  // namespace
}  // namespace native_animation_test
}  // namespace zanfo
