// Action records of the project file: the frame changes of anchors and positions, timing between
// start/duration and in/out, every kind through public -> record -> JSON text -> record -> public,
// the held public object, unknown kinds kept raw, nesting limits and retargeting.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCustomAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/edit/objects/ZanfoWipeAction.h"
#include "api/project/KTPAction.h"
#include "api/project/KTPAlphaAction.h"
#include "api/project/KTPRotateAction.h"
#include "api/project/KTPScaleAction.h"
#include "api/project/KTPSetAction.h"
#include "api/project/KTPTranslateAction.h"
#include "api/project/tests/support/RecordJSON.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using project_test::ParseObject;
using project_test::Text;

// Every field a record carries of a public action (not its target nor its engine id), floats
// in single precision, sets with their members.
std::shared_ptr<KTPDictionary> PublicFields(const ZanfoAction& action) {
    // The result is a dictionary so that two actions can be compared as text in one check, where a
    // mismatch shows the key that differs. A field missing here is not compared by
    // EveryKindSurvivesRecordAndText, so a newly recorded field has to be added here as well.
    auto f = std::make_shared<KTPDictionary>();
    f->set("class", KTPValue::Int(action.animationType()));
    f->set("p_startTime", KTPValue::Float(action.p_startTime()));
    f->set("p_duration", KTPValue::Float(action.p_duration()));
    f->set("p_startOffset", KTPValue::Float(action.p_startOffset()));
    f->set("p_fillBefore", KTPValue::Int(action.p_fillBefore()));
    f->set("p_fillAfter", KTPValue::Int(action.p_fillAfter()));
    f->set("p_repeatMode", KTPValue::Int(action.p_repeatMode()));
    f->set("repeatCount", KTPValue::Int(action.repeatCount()));
    f->set("actionInterpolator", KTPValue::Int(action.actionInterpolator()));
    f->set("scope", KTPValue::Int(action.scope()));
    // No part parameters read as zero ones: a record always makes them.
    f->set("partParam", KTPValue(action.partParam() ? action.partParam()->toDictionary()
                                                    : ZanfoActionPartParam().toDictionary()));
    f->pemrik_setObject(action.animationConfig(), "animationConfig");
    f->pemrik_setObject(action.sourceId(), "sourceId");
    const auto point = [&](const char* key, ZanfoPoint p) {
        f->set(std::string(key) + ".x", KTPValue::Float(p.x));
        f->set(std::string(key) + ".y", KTPValue::Float(p.y));
    };
    // The casts are separate tests and not an else chain, so an object that matches both a base
    // class and a class derived from it contributes the fields of both.
    if (const auto* a = dynamic_cast<const ZanfoAlphaAction*>(&action)) {
        f->set("fromAlpha", KTPValue::Float(a->fromAlpha()));
        f->set("toAlpha", KTPValue::Float(a->toAlpha()));
    }
    if (const auto* s = dynamic_cast<const ZanfoScaleAction*>(&action)) {
        f->set("fromScale", KTPValue::Float(s->fromScale()));
        f->set("toScale", KTPValue::Float(s->toScale()));
        f->set("enabledAnchor", KTPValue::Bool(s->enabledAnchor()));
        point("anchor", s->anchor());
        f->set("anchorBaseScale", KTPValue::Float(s->anchorBaseScale()));
    }
    if (const auto* m = dynamic_cast<const ZanfoMoveAction*>(&action)) {
        point("fromePoint", m->fromePoint());
        point("toPoint", m->toPoint());
        point("displaySize", {m->displaySize().width, m->displaySize().height});
        f->set("translateType", KTPValue::Int(m->translateType()));
    }
    if (const auto* r = dynamic_cast<const ZanfoRotateAction*>(&action)) {
        f->set("clockwise", KTPValue::Bool(r->clockwise()));
        f->set("fromDegree", KTPValue::Float(r->fromDegree()));
        point("normalizedCenter", r->normalizedCenter());
        f->set("coordinateSpace", KTPValue::UInt(r->coordinateSpace()));
    }
    if (const auto* r = dynamic_cast<const ZanfoRotateByAction*>(&action))
        f->set("rotateDegree", KTPValue::Float(r->rotateDegree()));
    if (const auto* r = dynamic_cast<const ZanfoRotateToAction*>(&action))
        f->set("toDegree", KTPValue::Float(r->toDegree()));
    if (const auto* r = dynamic_cast<const ZanfoRotateRepeatAction*>(&action)) {
        f->set("durationPerCircle", KTPValue::Float(r->durationPerCircle()));
        f->set("isRepeat", KTPValue::Bool(r->isRepeat()));
    }
    if (const auto* w = dynamic_cast<const ZanfoWipeAction*>(&action)) {
        f->set("wipeMode", KTPValue::UInt(w->wipeMode()));
        f->set("direction", KTPValue::UInt(w->direction()));
    }
    if (const auto* c = dynamic_cast<const ZanfoCustomAction*>(&action)) {
        f->pemrik_setObject(c->vertexShader(), "vertexShader");
        f->pemrik_setObject(c->fragmentShader(), "fragmentShader");
        f->pemrik_setObject(KTPValue(c->customUniformsMapper()), "customUniformsMapper");
    }
    // Members are described by the same function, in list order, so a change of order or a lost
    // member at any depth shows up in the text. The recursion has no depth limit: the set must not
    // contain itself, and its members must not be null.
    if (const auto* s = dynamic_cast<const ZanfoSetAction*>(&action)) {
        f->set("subSetMode", KTPValue::UInt(s->subSetMode()));
        auto members = std::make_shared<KTPArray>();
        for (const auto& member : s->subList())
            members->pemrik_addObject(KTPValue(PublicFields(*member)));
        f->set("subList", KTPValue(members));
    }
    return f;
}

// Timing, repetition and part settings that survive a record, on any kind.
template <typename T>
std::shared_ptr<T> Timed(std::shared_ptr<T> action) {
    // The fractions are exact in binary (1.5, 0.25, 0.375), so start plus duration is exactly 3.5
    // and subtracting the start gives 2.0 back without rounding. That lets the test compare text
    // instead of using a tolerance. The concrete type is returned so that the caller can go on to
    // set the fields of its own kind.
    action->setP_startTime(1.5f);
    action->setP_duration(2.0f);
    action->setP_startOffset(0.25f);
    action->setP_fillBefore(-1);
    action->setP_fillAfter(1);
    action->setP_repeatMode(2);
    action->setRepeatCount(3);
    action->setActionInterpolator(4);
    action->setScope(1);
    auto param = std::make_shared<ZanfoActionPartParam>();
    param->setPartMode(3);
    param->setPartOverlayRadio(0.375f);
    action->setPartParam(param);
    action->setAnimationConfig("{\"k\": [0, 1]}");
    action->setSourceId("source-7");
    // The target, the stream flag and the engine id are set to values that PublicFields leaves
    // out. Of the three, EveryKindSurvivesRecordAndText checks only the id, which must come back
    // as 0 and not 41.
    action->setTargetID(99);
    action->setIsStream(true);
    action->setActionID(41);
    return action;
}

// Used both as the display size of the moves and as the output size given when loading. The two
// must agree in the round trip, because a record loaded for another size yields points in that
// size's pixels.
const ZanfoSize kDisplay{720, 1280};

TEST(KTPActionRecords, EveryKindSurvivesRecordAndText) {
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<ZanfoAction>()>>> kinds =
        {
            {"alpha",
             [] {
                 auto a = Timed(std::make_shared<ZanfoAlphaAction>());
                 a->setFromAlpha(0.25f);
                 a->setToAlpha(0.875f);
                 return a;
             }},
            {"scale",
             [] {
                 auto a = Timed(std::make_shared<ZanfoScaleAction>());
                 a->setFromScale(0.5f);
                 a->setToScale(3.0f);
                 a->setEnabledAnchor(true);
                 a->setAnchor({0.25, 0.75});
                 a->setAnchorBaseScale(1.5);
                 return a;
             }},
            {"move",
             [] {
                 // Without a display size the points could not survive:
                 // DisplayWithoutSizeIsReportedAndWritesNoNaN shows both of them falling to the
                 // same corner. A quarter of 720 is 180 and a quarter of 1280 is 320, so the
                 // relative places are exact in binary.
                 auto a = Timed(std::make_shared<ZanfoMoveAction>());
                 a->setDisplaySize(kDisplay);
                 a->setFromePoint({180, 320});
                 a->setToPoint({720, 0});
                 a->setTranslateType(1);
                 return a;
             }},
            {"rotateTo",
             [] {
                 auto a = Timed(std::make_shared<ZanfoRotateToAction>());
                 a->setClockwise(true);
                 a->setFromDegree(0.5f);
                 a->setNormalizedCenter({0.25, 0.125});
                 a->setCoordinateSpace(2);
                 a->setToDegree(3.25f);
                 return a;
             }},
            {"rotateBy",
             [] {
                 auto a = Timed(std::make_shared<ZanfoRotateByAction>());
                 a->setFromDegree(-1.0f);
                 a->setRotateDegree(6.5f);
                 return a;
             }},
            {"rotateRepeat",
             [] {
                 auto a = Timed(std::make_shared<ZanfoRotateRepeatAction>());
                 a->setDurationPerCircle(0.75f);
                 a->setIsRepeat(false);
                 return a;
             }},
            {"rotateRepeat turning on",
             [] {
                 // Together with the entry above, this covers both values of isRepeat, so a flag
                 // that is dropped and falls back to a default fails in one of the two, whichever
                 // default it is.
                 auto a = Timed(std::make_shared<ZanfoRotateRepeatAction>());
                 a->setClockwise(true);
                 a->setIsRepeat(true);
                 return a;
             }},
            {"wipe",
             [] {
                 auto a = Timed(std::make_shared<ZanfoWipeAction>());
                 a->setWipeMode(1);
                 a->setDirection(3);
                 return a;
             }},
            {"custom",
             [] {
                 auto a = Timed(std::make_shared<ZanfoCustomAction>());
                 a->setVertexShader("void main() {}");
                 a->setFragmentShader("uniform float u; void main() {}");
                 a->setCustomUniformsMapper(ParseObject(R"({"u": [0.5], "v": [1, 2]})"));
                 return a;
             }},
            {"set",
             [] {
                 // The move sits two sets deep, and its display size is compared although the file
                 // never holds one. It can only match if loading hands the output size down
                 // through both the outer and the inner set.
                 auto inner = std::make_shared<ZanfoSetAction>();
                 auto move = Timed(std::make_shared<ZanfoMoveAction>());
                 move->setDisplaySize(kDisplay);
                 move->setToPoint({360, 960});
                 inner->setSubList({move});
                 auto alpha = Timed(std::make_shared<ZanfoAlphaAction>());
                 alpha->setToAlpha(1.0f);
                 auto set = std::make_shared<ZanfoSetAction>();
                 set->setSubSetMode(1);
                 set->setSubList({alpha, inner});
                 return set;
             }},
        };
    for (const auto& [name, make] : kinds) {
        SCOPED_TRACE(name);
        std::shared_ptr<ZanfoAction> source = make();
        // This record holds the source itself, so asking it for its public object would compare
        // the source with itself. The checks below therefore use the record loaded from text,
        // which has never seen the source.
        std::shared_ptr<KTPAction> record = KTPAction::actionWithNativeAction(source);
        ASSERT_TRUE(record);
        const std::optional<std::string> text =
            KTPJSONString(KTPValue(record->saveToDictionary()), true);
        ASSERT_TRUE(text);
        std::shared_ptr<KTPDictionary> parsed = ParseObject(*text);
        ASSERT_TRUE(parsed) << *text;
        std::shared_ptr<KTPAction> loaded = KTPAction::actionWithDictionary(parsed.get(), kDisplay);
        ASSERT_TRUE(loaded) << *text;
        EXPECT_EQ(loaded->type(), record->type());
        // The search runs after the load, so it covers two things: saving wrote no such key, and
        // loading did not add one to the parsed dictionary.
        EXPECT_FALSE(parsed->find("OutputWidth")) << "the output size is never written";
        std::shared_ptr<ZanfoAction> rebuilt = loaded->nativeAction();
        ASSERT_TRUE(rebuilt);
        // Applied to a reference to a polymorphic class, typeid gives the type of the object
        // behind it, whereas on the shared pointer it would give only the pointer's type. The
        // exact type matters because the casts in PublicFields would also accept a class derived
        // from the expected one.
        const ZanfoAction& rebuiltRef = *rebuilt;
        const ZanfoAction& sourceRef = *source;
        EXPECT_TRUE(typeid(rebuiltRef) == typeid(sourceRef));
        EXPECT_EQ(Text(PublicFields(*rebuilt)), Text(PublicFields(*source))) << *text;
        EXPECT_EQ(rebuilt->actionID(), 0) << "engine ids are not saved";
    }
}

TEST(KTPActionRecords, ScaleAnchorChangesFrame) {
    struct Case {
        ZanfoPoint publicAnchor;
        float x, y;
    };
    // The public anchor runs from 0 to 1 on both axes; the record's runs from -1 to 1 with y
    // turned over. The cases fit x' = 2x - 1 and y' = 1 - 2y: (0, 0) gives (-1, 1), (0.5, 0.5)
    // gives the centre (0, 0), and (1, 1) gives (1, -1).
    const Case cases[] = {{{0.5, 0.5}, 0, 0}, {{0, 0}, -1, 1}, {{1, 1}, 1, -1}};
    for (const Case& c : cases) {
        auto scale = std::make_shared<ZanfoScaleAction>();
        scale->setAnchor(c.publicAnchor);
        auto record =
            std::dynamic_pointer_cast<KTPScaleAction>(KTPAction::actionWithNativeAction(scale));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->anchorX(), c.x);
        EXPECT_EQ(record->anchorY(), c.y);

        // The way back starts from a new record that holds no public object, so the anchor can
        // only come from the two fields set here. An error made the same way in both directions
        // cannot cancel out.
        KTPScaleAction back;
        back.setAnchorX(c.x);
        back.setAnchorY(c.y);
        auto rebuilt = std::dynamic_pointer_cast<ZanfoScaleAction>(back.toNativeAction());
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->anchor(), c.publicAnchor);
    }
}

TEST(KTPActionRecords, TranslatePositionsFollowTheOutputSize) {
    auto move = std::make_shared<ZanfoMoveAction>();
    // Half of each side, (360, 640) of 720x1280, is the record's origin, and the pixel origin (0,
    // 0) is its corner (-1, 1). The stored values no longer depend on the pixel size.
    move->setDisplaySize({720, 1280});
    move->setFromePoint({360, 640});
    move->setToPoint({0, 0});
    auto record =
        std::dynamic_pointer_cast<KTPTranslateAction>(KTPAction::actionWithNativeAction(move));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fromX(), 0.0f);
    EXPECT_EQ(record->fromY(), 0.0f);
    EXPECT_EQ(record->toX(), -1.0f);
    EXPECT_EQ(record->toY(), 1.0f);

    // Read back for a 1080x1920 output: the same relative places in its pixels.
    std::shared_ptr<KTPDictionary> saved = record->saveToDictionary();
    // Counted before loading, because the output size reaches the record through the call and must
    // not be left behind as an extra key in the dictionary the caller passed.
    const size_t keys = saved->size();
    auto loaded = std::dynamic_pointer_cast<KTPTranslateAction>(
        KTPAction::actionWithDictionary(saved.get(), {1080, 1920}));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(saved->size(), keys) << "the caller's dictionary gains no key";
    EXPECT_EQ(loaded->outputSize(), (ZanfoSize{1080, 1920}));
    // The origin becomes half of the new size, 1080 / 2 = 540 and 1920 / 2 = 960, and the corner
    // (-1, 1) becomes (0, 0) again. The old 720x1280 plays no part.
    auto filled = std::dynamic_pointer_cast<ZanfoMoveAction>(loaded->toNativeAction());
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->fromePoint(), (ZanfoPoint{540, 960}));
    EXPECT_EQ(filled->toPoint(), (ZanfoPoint{0, 0}));
    EXPECT_EQ(filled->displaySize(), (ZanfoSize{1080, 1920}));
}

TEST(KTPActionRecords, DisplayWithoutSizeIsReportedAndWritesNoNaN) {
    testkit::UmbLogCapture log;
    auto move = std::make_shared<ZanfoMoveAction>();
    // The two points cover both ways a division by a zero size goes wrong: 0 / 0 is NaN and 50 / 0
    // is infinite. Both must end as -1 and 1, the values that the pixel origin has with a proper
    // size.
    move->setFromePoint({0, 0});
    move->setToPoint({50, 70});
    auto record =
        std::dynamic_pointer_cast<KTPTranslateAction>(KTPAction::actionWithNativeAction(move));
    ASSERT_TRUE(record);
    EXPECT_TRUE(log.Contains("非法displaySize", "KTPTranslateAction"));
    for (float x : {record->fromX(), record->toX()}) EXPECT_EQ(x, -1.0f);
    for (float y : {record->fromY(), record->toY()}) EXPECT_EQ(y, 1.0f);
    const std::string text = Text(record->saveToDictionary());
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

TEST(KTPActionRecords, StartAndDurationBecomeInAndOut) {
    struct Case {
        float start, duration;
        double out;
    };
    // The out point is start plus duration, 1.5 + 2.0 = 3.5. A start of -1 means not set: the in
    // point keeps the -1, but the sum counts it as 0, so the out point is 2.0 and not 1.0. A
    // duration of -1 gives an out point of -1, which is also read as not set.
    const Case cases[] = {{1.5f, 2.0f, 3.5}, {-1.0f, 2.0f, 2.0}, {0.0f, -1.0f, -1.0}};
    for (const Case& c : cases) {
        auto alpha = std::make_shared<ZanfoAlphaAction>();
        alpha->setP_startTime(c.start);
        alpha->setP_duration(c.duration);
        std::shared_ptr<KTPAction> record = KTPAction::actionWithNativeAction(alpha);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->p_timelineIn(), c.start);
        EXPECT_EQ(record->p_timelineOut(), c.out) << c.start << " " << c.duration;

        // Filled into an object holding another duration: an unset out leaves it as it was.
        ZanfoAlphaAction target;
        // The 9 differs from every duration in the cases, so it can remain only if filling did not
        // write the field. In the second case, in is -1 and out is 2; the result must be 2, so an
        // unset in point counts as 0 on the way back too, where plain subtraction would give 3.
        target.setP_duration(9.0f);
        record->fillNativeAction(target);
        EXPECT_EQ(target.p_duration(), c.duration < 0 ? 9.0f : c.duration);
    }
    // A dictionary without "TimelineIn" reads 0, not "not set".
    KTPAlphaAction loaded;
    // Set to -1 first, so that the 0 read afterwards must have been written by the load and is not
    // just a value the field already had.
    loaded.setP_timelineIn(-1);
    loaded.loadFromDictionary(ParseObject(R"({"Type": "alpha"})").get());
    EXPECT_EQ(loaded.p_timelineIn(), 0.0);
}

TEST(KTPActionRecords, HeldPublicObjectIsOneObject) {
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setActionID(12);
    std::shared_ptr<KTPAction> made = KTPAction::actionWithNativeAction(alpha);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->nativeAction(), alpha);
    EXPECT_EQ(made->actionId(), 12);
    // The new id belongs to the record alone. The public object keeps 12, unlike a change of
    // target, which RetargetingAimsEachPublicObject shows reaching the public object.
    made->updateActionId(30);
    EXPECT_EQ(made->actionId(), 30);
    EXPECT_EQ(alpha->actionID(), 12);

    std::shared_ptr<KTPAction> loaded = KTPAction::actionWithDictionary(
        ParseObject(R"({"Type": "rotate_by", "Rotate": 2.5})").get(), kDisplay);
    ASSERT_TRUE(loaded);
    // The first read builds the public object and later reads return that same one, also through
    // editorAction, so callers may compare it by identity.
    std::shared_ptr<ZanfoAction> first = loaded->nativeAction();
    ASSERT_TRUE(first);
    EXPECT_EQ(loaded->nativeAction(), first);
    EXPECT_EQ(loaded->editorAction(), first);
    // The object built above keeps its angle of 2.5 although the new dictionary says 1. After a
    // reload, the held object therefore does not show what was loaded.
    loaded->loadFromDictionary(ParseObject(R"({"Rotate": 1})").get());
    EXPECT_EQ(loaded->nativeAction(), first) << "loading keeps the held object";
    EXPECT_EQ(std::dynamic_pointer_cast<ZanfoRotateByAction>(first)->rotateDegree(), 2.5f);
}

TEST(KTPActionRecords, FactoryTagsAndUnknownKinds) {
    // A single dictionary with an unknown tag or with none gives null, while the same kind of
    // element inside a list is kept as a raw record, as checked below. The plain rotation class
    // has no record either; only its by, to and repeat kinds do.
    EXPECT_FALSE(KTPAction::actionWithDictionary(ParseObject(R"({"Type": "rotate"})").get(), {}));
    EXPECT_FALSE(KTPAction::actionWithDictionary(ParseObject(R"({"From": 1})").get(), {}));
    EXPECT_FALSE(KTPAction::actionWithNativeAction(std::make_shared<ZanfoRotateAction>()));
    auto by = std::dynamic_pointer_cast<KTPRotateByAction>(KTPAction::actionWithDictionary(
        ParseObject(R"({"Type": "rotate_by", "Rotate": 90})").get(), {}));
    ASSERT_TRUE(by);
    EXPECT_EQ(by->rotate(), 90.0f);

    // A holder's list: an element of a tag nobody knows is written back in place, one that is
    // no object is skipped alone.
    testkit::UmbLogCapture log;
    std::optional<KTPValue> list = KTPJSONParse(R"([
        {"Type": "alpha", "From": 0.5},
        "stray",
        {"Type": "spiral", "Turns": 3, "Nested": {"a": [1]}},
        {"From": 2},
        {"Type": "action_set", "ActionList": [7, {"Type": "spiral2"}, {"Type": "wipe"}]}])");
    ASSERT_TRUE(list && list->array());
    std::vector<std::shared_ptr<KTPAction>> actions =
        KTPAction::actionsWithArray(list->array().get(), kDisplay);
    // Five elements give four records because only the string is dropped. Positions after it move
    // down by one: the spiral is element 2 of the text but record 1, the one without a tag is
    // record 2, and the set is record 3.
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_TRUE(dynamic_cast<KTPAlphaAction*>(actions[0].get()));
    EXPECT_TRUE(dynamic_cast<KTPRawAction*>(actions[1].get()));
    EXPECT_EQ(actions[1]->type(), "spiral");
    EXPECT_FALSE(actions[1]->nativeAction());
    EXPECT_TRUE(dynamic_cast<KTPRawAction*>(actions[2].get()));
    auto set = std::dynamic_pointer_cast<KTPSetAction>(actions[3]);
    ASSERT_TRUE(set);
    // The same rule holds inside a set: the number 7 is dropped, the unknown spiral2 stays as a
    // raw member, and the wipe follows it.
    ASSERT_EQ(set->subList().size(), 2u);
    EXPECT_EQ(set->subList()[0]->type(), "spiral2");
    // The quotes are part of the search, so a message about spiral2 cannot satisfy it.
    EXPECT_TRUE(log.Contains("\"spiral\"", "KTPAction"));
    EXPECT_TRUE(log.Contains("no object", "KTPAction"));

    std::shared_ptr<KTPArray> saved = KTPAction::saveActions(actions);
    ASSERT_EQ(saved->size(), 4u);
    EXPECT_TRUE((*saved)[1] == list->array()->items()[2]) << "raw element written as read";
    std::shared_ptr<KTPDictionary> savedSet = (*saved)[3].dictionary();
    ASSERT_TRUE(savedSet);
    std::shared_ptr<KTPArray> savedList = savedSet->pemrik_arrayValueForKey("ActionList");
    ASSERT_TRUE(savedList && savedList->size() == 2u);
    EXPECT_EQ((*savedList)[0].dictionary()->pemrik_stringValueForKey("Type"), "spiral2");
    // The public set leaves the raw member out.
    auto publicSet = std::dynamic_pointer_cast<ZanfoSetAction>(set->nativeAction());
    ASSERT_TRUE(publicSet);
    ASSERT_EQ(publicSet->subList().size(), 1u);
    // The public set holds the very object that its wipe member answers with, not a copy, so a
    // change made through the member's object is seen in this set too.
    EXPECT_EQ(publicSet->subList()[0], set->subList()[1]->nativeAction());
}

// Sets nested `depth` deep around one alpha action, as project text.
std::string NestedSets(int depth) {
    // Built from the inside out: depth 0 is the bare alpha action, and each pass wraps the text so
    // far as the only member of a new set.
    std::string text = R"({"Type": "alpha", "To": 1})";
    for (int i = 0; i < depth; ++i)
        text = R"({"Type": "action_set", "ActionList": [)" + text + "]}";
    return text;
}

int RecordDepth(const std::shared_ptr<KTPAction>& action) {
    auto set = std::dynamic_pointer_cast<KTPSetAction>(action);
    // Null and any record that is not a set count 0, while an empty set counts 1. Only the first
    // member is followed, which is enough for the chains built here, and a set that contains
    // itself must not be passed.
    if (!set) return 0;
    return 1 + (set->subList().empty() ? 0 : RecordDepth(set->subList()[0]));
}

TEST(KTPActionRecords, SetsNestedTooDeepAreRefused) {
    testkit::UmbLogCapture log;
    std::shared_ptr<KTPAction> deepest =
        KTPAction::actionWithDictionary(ParseObject(NestedSets(16)).get(), kDisplay);
    EXPECT_EQ(RecordDepth(deepest), 16);
    EXPECT_FALSE(log.Contains("deeper", "KTPAction"));

    std::shared_ptr<KTPAction> tooDeep =
        KTPAction::actionWithDictionary(ParseObject(NestedSets(17)).get(), kDisplay);
    // Loading cuts the innermost set off together with its alpha action and keeps the 16 around
    // it, the last of them now empty. Converting public sets is stricter: one level too many
    // refuses the whole action.
    EXPECT_EQ(RecordDepth(tooDeep), 16) << "the 17th set is left out";
    EXPECT_TRUE(log.Contains("deeper than 16", "KTPAction"));

    // Public sets: 16 deep convert, 17 deep and a set holding itself are refused.
    auto top = std::make_shared<ZanfoSetAction>();
    std::shared_ptr<ZanfoSetAction> inner = top;
    // Counting starts at 1 because the top set is already the first level, so 15 more make 16.
    // Wrapping the result once more below gives the 17 that must be refused.
    for (int i = 1; i < 16; ++i) {
        auto next = std::make_shared<ZanfoSetAction>();
        inner->setSubList({next});
        inner = next;
    }
    EXPECT_EQ(RecordDepth(KTPAction::actionWithNativeAction(top)), 16);
    auto over = std::make_shared<ZanfoSetAction>();
    over->setSubList({top});
    // The load above already logged the same words, so without clearing, the next check would pass
    // on that old message.
    log.Clear();
    EXPECT_FALSE(KTPAction::actionWithNativeAction(over));
    EXPECT_TRUE(log.Contains("deeper than 16"));

    auto loop = std::make_shared<ZanfoSetAction>();
    // Four references instead of one make the cost visible. A conversion that kept trying the
    // other members after reaching the limit would make about 4^16, over four billion, visits, so
    // it has to give up at the first refusal.
    loop->setSubList({loop, loop, loop, loop});
    EXPECT_FALSE(KTPAction::actionWithNativeAction(loop));
    loop->setSubList({});  // breaks the cycle so the test leaks nothing

    // A record set holding itself neither saves nor fills without end.
    auto recordLoop = std::make_shared<KTPSetAction>();
    // Unlike the conversion from public sets, saving and building a public action still return a
    // result here and stop going deeper at the limit. Each reports it once, hence a count of
    // exactly two after the log is cleared.
    recordLoop->setSubList({recordLoop});
    log.Clear();
    EXPECT_TRUE(recordLoop->saveToDictionary());
    EXPECT_TRUE(recordLoop->toNativeAction());
    EXPECT_EQ(log.Count("KTPSetAction", "deeper than 16"), 2u);
    recordLoop->setSubList({});
}

TEST(KTPActionRecords, RetargetingAimsEachPublicObject) {
    std::optional<KTPValue> list =
        KTPJSONParse(R"([{"Type": "alpha"}, {"Type": "translate"}, {"Type": "unknown"}])");
    ASSERT_TRUE(list && list->array());
    std::vector<std::shared_ptr<KTPAction>> actions =
        KTPAction::actionsWithArray(list->array().get(), kDisplay);
    ASSERT_EQ(actions.size(), 3u);
    auto held = std::make_shared<ZanfoScaleAction>();
    actions.push_back(KTPAction::actionWithNativeAction(held));
    // None of the three loaded records has been asked for its public object yet, so the target has
    // to arrive even where that object did not exist before. The raw record must accept the call
    // too, although it has no public object to aim.
    for (const auto& action : actions) action->updateTargetId(7);
    for (const auto& action : actions) {
        if (dynamic_cast<KTPRawAction*>(action.get())) continue;
        ASSERT_TRUE(action->editorAction());
        EXPECT_EQ(action->editorAction()->targetID(), 7) << action->type();
    }
    // The caller's own object is changed, not a copy, because the record made from it holds that
    // object.
    EXPECT_EQ(held->targetID(), 7);
    EXPECT_EQ(actions[0]->editorAction(), actions[0]->nativeAction());
}

TEST(KTPActionRecords, IntegersAreWrittenInTheirLow32Bits) {
    auto wipe = std::make_shared<ZanfoWipeAction>();
    // The constant is widened to 64 bits before the shift, since shifting a 32-bit int by 32 is
    // undefined. The low half of 2^32 + 5 is 5, so the upper bits are lost in the file. All 64
    // bits set leaves 32 ones, which read as a signed number are -1.
    wipe->setScope((int64_t{1} << 32) + 5);
    wipe->setDirection(~uint64_t{0});
    wipe->setP_repeatMode(-1);
    std::shared_ptr<KTPDictionary> saved =
        KTPAction::actionWithNativeAction(wipe)->saveToDictionary();
    EXPECT_EQ(saved->pemrik_longLongValueForKey("Scope"), 5);
    EXPECT_EQ(saved->pemrik_longLongValueForKey("Direction"), -1);
    EXPECT_EQ(saved->pemrik_longLongValueForKey("RepeatMode"), -1);
    EXPECT_EQ(saved->find("Scope")->kind(), KTPValue::Kind::kInt);
}

}  // namespace
}  // namespace zanfo
