// Frame-animation records into keyframe actions: the key-frame text, the coordinate mapping, one
// action per animation type (probed by applying it to a keyframe state), the shared settings and
// the entry's part fields.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/editor/FrameAnimationParamParser.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/KeyframeActionSet.h"
#include "renderer/nodes/KeyframeState.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;
using tolm::KeyframePoint;

// Expected points are listed in the order the entries stand in the text, because the loop compares
// result and table index by index.
struct KeyFrameCase {
    const char* text;
    std::vector<KeyframePoint> points;
};

// Each row pins one rule of the text format: entries end at ';', the first ':' splits time from
// values, and a ',' starts the optional third value. An unreadable number gives 0, as in " 2x:abc,
// 4;", which yields time 2, value 0 and value2 4. 1e40 is beyond the float range, so it arrives as
// infinity.
TEST(FrameAnimationParamTest, ParseKeyFrames) {
    const KeyFrameCase cases[] = {
        {"", {}},
        {"1:0.5,2;0:1;", {{1, 0.5f, 2}, {0, 1, 0}}},
        // An entry without a third value carries 0, not the earlier entry's value.
        {"0:1,9;1:2;", {{0, 1, 9}, {1, 2, 0}}},
        {"0:1;1:2", {{0, 1, 0}}},  // no terminating ';': the last entry is ignored
        {"a;;3:4;", {{3, 4, 0}}},  // entries without ':' are skipped
        {"0.5:1,2;0.8:3;", {{0.5f, 1, 2}, {0.8f, 3, 0}}},
        {":7;", {{0, 7, 0}}},
        {" 2x:abc, 4;", {{2, 0, 4}}},  // leading space skipped, trailing text ignored
        {"1:2,3,4;", {{1, 2, 3}}},     // w is read up to its own end
        {"0:1:2;", {{0, 1, 0}}},       // the first ':' splits
        {";;;", {}},
        {"1e40:-1e40,nan;",
         {{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parseKeyFrames(c.text);
        // A wrong count has to end the test here, since the loop below indexes c.points by the
        // size of the parsed result.
        ASSERT_EQ(got.size(), c.points.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].time, c.points[i].time);
            EXPECT_FLOAT_EQ(got[i].value, c.points[i].value);
            // NaN compares unequal to everything, itself included, so the row with "nan" cannot be
            // checked by equality. Its table entry holds 0 merely as a filler, and time and value
            // are still compared.
            if (std::string(c.text).find("nan") == std::string::npos) {
                EXPECT_FLOAT_EQ(got[i].value2, c.points[i].value2);
            }
        }
    }
}

// The expected numbers follow x' = 2x - 1 and y' = 1 - 2y: the unit square becomes -1..1 with y
// flipped. For example x 0.25 gives -0.5, and y 0.75 gives 1 - 1.5 = -0.5.
TEST(FrameAnimationParamTest, CoordinateMapping) {
    const struct {
        float x, y, mappedX, mappedY;
    } cases[] = {{0, 0, -1, 1}, {1, 1, 1, -1}, {0.5f, 0.5f, 0, 0}, {0.25f, 0.75f, -0.5f, -0.5f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(MapFrameAnimationX(c.x), c.mappedX);
        EXPECT_FLOAT_EQ(MapFrameAnimationY(c.y), c.mappedY);
    }
}

// Every call starts from a newly reset state, so a probe at q 1 carries nothing over from an
// earlier probe at q 0. The same q goes to both progress arguments of apply.
tolm::KeyframeState Applied(tolm::KeyframeAction& action, float q) {
    tolm::KeyframeState state;
    state.reset({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1}, 1, 0);
    action.apply(state, q, q);
    return state;
}

// One record per type, with what the action writes at the start (q 0) and the end (q 1).
TEST(FrameAnimationParamTest, OneActionPerType) {
    // fill and check are plain function pointers, so the lambdas in the table cannot capture
    // anything; all they need comes in through the parameter.
    struct Case {
        const char* name;
        uint32_t type;
        void (*fill)(FrameAniamtionParamStruct&);
        uint8_t kind;
        void (*check)(tolm::KeyframeAction&);
    };
    const Case cases[] = {
        {"alpha", kFrameAnimationAlpha,
         [](FrameAniamtionParamStruct& r) { r.mFromAlpha = 0, r.mToAlpha = 0.75f; },
         tolm::kKeyframeAlpha,
         [](tolm::KeyframeAction& a) {
             EXPECT_FLOAT_EQ(Applied(a, 0).getAlpha(), 0);
             EXPECT_FLOAT_EQ(Applied(a, 1).getAlpha(), 0.75f);
         }},
        {"scale", kFrameAnimationScale,
         [](FrameAniamtionParamStruct& r) { r.mFromScale = 2, r.mToScale = 0.5f; },
         tolm::kKeyframeScale,
         [](tolm::KeyframeAction& a) {
             // One from/to pair drives both axes, hence x and y are both expected to end at 0.5.
             // The anchor must stay off, as the record did not enable it.
             const auto s = Applied(a, 1);
             EXPECT_FLOAT_EQ(Applied(a, 0).getScale().y, 2);
             EXPECT_FLOAT_EQ(s.getScale().x, 0.5f);
             EXPECT_FLOAT_EQ(s.getScale().y, 0.5f);
             EXPECT_FALSE(s.getAnchorEnabled());
         }},
        {"anchored scale", kFrameAnimationScale,
         [](FrameAniamtionParamStruct& r) {
             // The from and to scales keep their defaults here, because this case is about the
             // anchor alone.
             r.mScaleAnchorEnable = true;
             r.mScaleAnchorX = 0, r.mScaleAnchorY = 1;
             r.mScaleAnchorBaseScale = 3;
         },
         tolm::kKeyframeScale,
         [](tolm::KeyframeAction& a) {
             const auto s = Applied(a, 1);
             EXPECT_TRUE(s.getAnchorEnabled());
             // The anchor goes through the coordinate mapping: x 0 gives 2*0 - 1 = -1 and y 1
             // gives 1 - 2*1 = -1. The base scale is passed on unmapped.
             EXPECT_FLOAT_EQ(s.getAnchor().x, -1);
             EXPECT_FLOAT_EQ(s.getAnchor().y, -1);
             EXPECT_FLOAT_EQ(s.getAnchorBaseScale(), 3);
         }},
        {"translate", kFrameAnimationTranslate,
         [](FrameAniamtionParamStruct& r) {
             r.mFromPointX = 0, r.mFromPointY = 0, r.mToPointX = 1, r.mToPointY = 1;
         },
         tolm::kKeyframeMove,
         [](tolm::KeyframeAction& a) {
             EXPECT_FLOAT_EQ(Applied(a, 0).getPosition().x, -1);
             EXPECT_FLOAT_EQ(Applied(a, 0).getPosition().y, 1);
             EXPECT_FLOAT_EQ(Applied(a, 1).getPosition().x, 1);
             EXPECT_FLOAT_EQ(Applied(a, 1).getPosition().y, -1);
         }},
        {"repeating rotation", kFrameAnimationRepeatRotate,
         [](FrameAniamtionParamStruct& r) {
             // Both end angles are set to show which one this type uses: the "by" angle would end
             // at 10 + 5 = 15, while the "to" angle ends at 370. The value above 360 also shows
             // that full turns are not wrapped away.
             r.mFromDegree = 10, r.mRotateToDegree = 370, r.mRotateByDegree = 5;
             r.mCenterX = 1, r.mCenterY = 0, r.mCenterCoordinateSys = 1;
         },
         tolm::kKeyframeRotate,
         [](tolm::KeyframeAction& a) {
             const auto s = Applied(a, 1);
             EXPECT_FLOAT_EQ(Applied(a, 0).getRotation(), 10);
             EXPECT_FLOAT_EQ(s.getRotation(), 370);
             // The centre is mapped like a position: (1, 0) becomes (2*1 - 1, 1 - 2*0) = (1, 1).
             EXPECT_FLOAT_EQ(s.getRotationCenter().x, 1);
             EXPECT_FLOAT_EQ(s.getRotationCenter().y, 1);
             EXPECT_FLOAT_EQ(s.getCenterCoordinateSystem(), 1);
         }},
        {"rotate by", kFrameAnimationRotateBy,
         [](FrameAniamtionParamStruct& r) { r.mFromDegree = 10, r.mRotateByDegree = 5; },
         tolm::kKeyframeRotate,
         [](tolm::KeyframeAction& a) { EXPECT_FLOAT_EQ(Applied(a, 1).getRotation(), 15); }},
        {"rotate to", kFrameAnimationRotateTo,
         [](FrameAniamtionParamStruct& r) { r.mFromDegree = 10, r.mRotateToDegree = -20; },
         tolm::kKeyframeRotate,
         [](tolm::KeyframeAction& a) { EXPECT_FLOAT_EQ(Applied(a, 1).getRotation(), -20); }},
        {"wipe", kFrameAnimationWipe,
         [](FrameAniamtionParamStruct& r) { r.mDirection = 3, r.mWipeMode = 1; },
         tolm::kKeyframeCustom,
         [](tolm::KeyframeAction& a) {
             const auto& uniforms = static_cast<tolm::CustomKeyframeAction&>(a).getUniforms();
             for (const auto& [name, value] : {std::pair{"direction", 3}, {"wipeMode", 1}}) {
                 // at() throws for a missing name, so presence is asserted before the lookup.
                 ASSERT_EQ(uniforms.count(name), 1u) << name;
                 const auto& u = uniforms.at(name);
                 // The size must be 4 before four bytes are copied out of the uniform's buffer
                 // below.
                 ASSERT_EQ(u.GetSize(), 4u);
                 EXPECT_EQ(u.GetCount(), 1u);
                 int32_t stored = 0;
                 // The bytes are read as an integer, so the test also pins the stored type: a
                 // float 3.0 would have the same size but read back as 1077936128.
                 std::memcpy(&stored, u.GetData(), 4);
                 EXPECT_EQ(stored, value) << name;
             }
             const auto s = Applied(a, 0.5f);
             EXPECT_NE(s.getFragmentShader().find("smoothstep"), std::string::npos);
             EXPECT_TRUE(s.getVertexShader().empty());
         }},
        {"custom", kFrameAnimationCustom,
         [](FrameAniamtionParamStruct& r) {
             r.mFragmentShader = "void main() {}";
             // The names are given out of alphabetical order, and the check looks each one up by
             // name, so it does not depend on how the uniforms are ordered.
             r.mUniforms = {{"b", 2.0f}, {"a", 1.0f}};
         },
         tolm::kKeyframeCustom,
         [](tolm::KeyframeAction& a) {
             const auto& uniforms = static_cast<tolm::CustomKeyframeAction&>(a).getUniforms();
             ASSERT_EQ(uniforms.count("a"), 1u);
             ASSERT_EQ(uniforms.count("b"), 1u);
             float b = 0;
             std::memcpy(&b, uniforms.at("b").GetData(), 4);
             EXPECT_FLOAT_EQ(b, 2.0f);
             EXPECT_EQ(Applied(a, 0.5f).getFragmentShader(), "void main() {}");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAniamtionParamStruct record;
        record.mAnimationType = c.type;
        c.fill(record);
        const auto action = ConvertFrameAnimation(record);
        // The action is dereferenced from here on, so a null result must end the test.
        ASSERT_TRUE(action);
        EXPECT_EQ(action->getKind(), c.kind);
        c.check(*action);
    }
}

TEST(FrameAnimationParamTest, SetsAndTypesWithoutAction) {
    // Builds a set member with its type and id; the id is what later tells the children apart.
    auto member = [](uint32_t type, int64_t id) {
        auto r = std::make_shared<FrameAniamtionParamStruct>();
        r->mAnimationType = type;
        r->mActionId = id;
        return r;
    };
    FrameAniamtionParamStruct set;
    set.mAnimationType = kFrameAnimationSet;
    set.mSubSetMode = 1;
    set.mSubList = {member(kFrameAnimationScale, 7), member(kFrameAnimationAlpha, 8)};
    set.mSubCount = 2;
    auto action = ConvertFrameAnimation(set);
    ASSERT_TRUE(action);
    auto* group = static_cast<tolm::SetKeyframeAction*>(action.get());
    // The kind must be confirmed before anything is read through group, whose type was taken on
    // trust by the cast.
    ASSERT_EQ(action->getKind(), tolm::kKeyframeSet);
    EXPECT_EQ(group->getTimingMode(), 1u);
    ASSERT_EQ(group->getChildren().size(), 2u);
    // Ids 7 and 8 in this order show that children keep the order of mSubList.
    EXPECT_EQ(group->getChildren()[0]->getId(), 7u);
    EXPECT_EQ(group->getChildren()[1]->getId(), 8u);

    // A count beyond the list reads only the members there are.
    set.mSubCount = 5;
    action = ConvertFrameAnimation(set);
    ASSERT_TRUE(action);
    EXPECT_EQ(static_cast<tolm::SetKeyframeAction*>(action.get())->getChildren().size(), 2u);

    // A set holding itself stops at the nesting limit instead of recursing forever.
    auto self = std::make_shared<FrameAniamtionParamStruct>(set);
    // The list holds the record that owns it, so each level of conversion meets the same set
    // again. The alpha member gives every level an ordinary child beside the nested one.
    self->mSubList = {self, member(kFrameAnimationAlpha, 9)};
    self->mSubCount = 2;
    EXPECT_TRUE(ConvertFrameAnimation(*self));
    // While the list holds a pointer to its own record, the reference count cannot reach zero and
    // the record would never be freed.
    self->mSubList.clear();  // break the cycle

    const struct {
        const char* name;
        uint32_t type;
        int32_t subCount;
    } none[] = {{"unset type", kFrameAnimationUnset, 0},
                {"type 9", 9, 0},
                {"empty set", kFrameAnimationSet, 0},
                {"negative count", kFrameAnimationSet, -3}};
    for (const auto& c : none) {
        SCOPED_TRACE(c.name);
        // The copy still lists two valid members, so in the last two rows it is the count, 0 or
        // -3, that makes the set empty.
        FrameAniamtionParamStruct record = set;
        record.mAnimationType = c.type;
        record.mSubCount = c.subCount;
        EXPECT_FALSE(ConvertFrameAnimation(record));
        // Without an action there is no entry either, so callers get null instead of an entry with
        // an empty action.
        EXPECT_FALSE(nerbo_editor_parseFrameAnimationParam(record));
    }
}

TEST(FrameAnimationParamTest, SharedSettings) {
    FrameAniamtionParamStruct record;
    record.mAnimationType = kFrameAnimationAlpha;
    auto plain = ConvertFrameAnimation(record);
    ASSERT_TRUE(plain);
    // Unset fields leave the action's defaults.
    EXPECT_EQ(plain->getStartTime(), -1);
    EXPECT_EQ(plain->getStartOffset(), 0);
    EXPECT_EQ(plain->getDuration(), 0);
    // Compared with a directly built action instead of a literal, so the expectation follows the
    // class default if that changes.
    EXPECT_EQ(plain->getInterpolatorType(), tolm::AlphaKeyframeAction(0, 1).getInterpolatorType());
    EXPECT_FALSE(plain->getFillBefore());
    EXPECT_EQ(plain->getRepeatCount(), 0);
    EXPECT_EQ(plain->getId(), 0u);

    // Times keep every microsecond (20,000,001 arrives as 20,000,001).
    record.mStartTime = 20'000'001;
    // 16,777,217 is 2^24 + 1, the first whole number a 32-bit float cannot hold; a detour through
    // float would return 16,777,216.
    record.mDuration = 16'777'217;
    record.mStartOffset = 33;
    // 0x102 is 258, and 2 is expected below: the low byte is kept and the 0x100 bit is dropped.
    record.mInterpolator = 0x102;
    // Before and after get opposite values, so swapping the two fields would fail the checks.
    record.mFillBefore = 1;
    record.mFillAfter = 0;
    record.mRepeatMode = 2;
    record.mRepeatCount = 3;
    record.mActionId = 42;
    // Both entries end in ';', which the parser needs to count them, hence two keyframes below.
    record.mAnimationConfig = "0:0.5;1:1;";
    auto set = ConvertFrameAnimation(record);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->getStartTime(), 20'000'001);
    EXPECT_EQ(set->getDuration(), 16'777'217);
    EXPECT_EQ(set->getStartOffset(), 33);
    EXPECT_EQ(set->getInterpolatorType(), 2);
    EXPECT_TRUE(set->getFillBefore());
    EXPECT_FALSE(set->getFillAfter());
    EXPECT_EQ(set->getRepeatMode(), 2);
    EXPECT_EQ(set->getRepeatCount(), 3);
    EXPECT_EQ(set->getId(), 42u);
    EXPECT_EQ(set->getKeyframes().size(), 2u);
}

// Scope 1 alone carries the part fields over. The record sets ratio 0.25 and mode 3 for every
// scope, so the zeros expected for scopes 2 and 0 show that the values are held back, not that
// they were missing.
TEST(FrameAnimationParamTest, EntryPartFields) {
    const struct {
        uint32_t scope;
        bool part;
        float ratio;
        uint32_t mode;
    } cases[] = {{1, true, 0.25f, 3}, {2, false, 0, 0}, {0, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        FrameAniamtionParamStruct record;
        record.mAnimationType = kFrameAnimationAlpha;
        record.mScope = c.scope;
        record.mPartOverlayRatio = 0.25f;
        record.mPartMode = 3;
        const auto entry = nerbo_editor_parseFrameAnimationParam(record);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->part, c.part);
        EXPECT_FLOAT_EQ(entry->partOverlayRadio, c.ratio);
        EXPECT_EQ(entry->partMode, c.mode);
        // The scope affects just the part fields; the action is expected for all three scopes.
        ASSERT_TRUE(entry->action);
        EXPECT_EQ(entry->action->getKind(), tolm::kKeyframeAlpha);
    }
}

}  // namespace
}  // namespace editor_test
