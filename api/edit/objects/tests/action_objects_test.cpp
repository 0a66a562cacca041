// The public frame-animation actions: "not set" markers, kinds, the dictionary form and what
// each kind restores from it, copying, per-part parameters and set nesting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCustomAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoPartAction.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/edit/objects/ZanfoWipeAction.h"

namespace zanfo {
namespace {

// Writes the dictionary as JSON text and parses that text again, so a restore works from what a
// stored file can hold and not from the live values. The result is null when the form has no JSON
// text or the text does not parse.
std::shared_ptr<KTPDictionary> ThroughText(const std::shared_ptr<KTPDictionary>& dictionary) {
    std::optional<std::string> text = KTPJSONString(KTPValue(dictionary), false);
    if (!text) return nullptr;
    std::optional<KTPValue> value = KTPJSONParse(*text);
    return value ? value->dictionary() : nullptr;
}

TEST(ZanfoActionObjects, KindsAndMarkers) {
    struct Case {
        std::shared_ptr<ZanfoAction> action;
        int64_t animationType;
    };
    // The numbers 0 to 8 each belong to one kind; the plain rotate action in the last row reports
    // -1 instead.
    const Case cases[] = {
        {std::make_shared<ZanfoAlphaAction>(), 0},
        {std::make_shared<ZanfoScaleAction>(), 1},
        {std::make_shared<ZanfoMoveAction>(), 2},
        {std::make_shared<ZanfoRotateRepeatAction>(), 3},
        {std::make_shared<ZanfoRotateByAction>(), 4},
        {std::make_shared<ZanfoRotateToAction>(), 5},
        {std::make_shared<ZanfoWipeAction>(), 6},
        {std::make_shared<ZanfoCustomAction>(), 7},
        {std::make_shared<ZanfoSetAction>(), 8},
        {std::make_shared<ZanfoRotateAction>(), -1},
    };
    for (const Case& c : cases) {
        ZanfoAction& a = *c.action;
        EXPECT_EQ(a.animationType(), c.animationType);
        // Every kind reads 0 and false for unset markers; only the set starts with them.
        EXPECT_EQ(a.startTime(), 0.0f);
        EXPECT_EQ(a.duration(), 0.0f);
        EXPECT_EQ(a.startOffset(), 0.0f);
        EXPECT_FALSE(a.fillBefore());
        EXPECT_FALSE(a.fillAfter());
        EXPECT_EQ(a.repeatMode(), 0);
        // The public getters above answer the same for a raw -1 and a raw 0, so only the p_
        // getters can tell the set apart. The set is recognised by its number 8, and the marker is
        // cast because the three times are floats while the other fields are integers.
        const int marker = c.animationType == 8 ? -1 : 0;
        EXPECT_EQ(a.p_startTime(), static_cast<float>(marker));
        EXPECT_EQ(a.p_duration(), static_cast<float>(marker));
        EXPECT_EQ(a.p_startOffset(), static_cast<float>(marker));
        EXPECT_EQ(a.p_fillBefore(), marker);
        EXPECT_EQ(a.p_fillAfter(), marker);
        EXPECT_EQ(a.p_repeatMode(), marker);
    }
    ZanfoAlphaAction alpha;
    // A raw -1 reads as 0 through startTime(), yet stays -1 underneath. For the flags, a raw value
    // of 2 also counts as true, so code reading the raw field must not compare it with 1.
    alpha.setP_startTime(-1.0f);
    alpha.setP_fillAfter(2);
    EXPECT_EQ(alpha.startTime(), 0.0f);
    EXPECT_EQ(alpha.p_startTime(), -1.0f);
    EXPECT_TRUE(alpha.fillAfter());
    // The public setter writes 0, which means "set to false", and not the -1 that means "not set".
    alpha.setFillAfter(false);
    EXPECT_EQ(alpha.p_fillAfter(), 0);
}

TEST(ZanfoActionObjects, DictionaryFormWritesRawMarkersAndKindKeys) {
    ZanfoAlphaAction alpha;
    alpha.setP_startTime(-1.0f);
    alpha.setP_duration(2.5f);
    alpha.setP_startOffset(-1.0f);
    alpha.setP_fillAfter(-1);
    alpha.setP_repeatMode(-1);
    alpha.setToAlpha(0.5f);
    alpha.setTargetID(9);
    alpha.setIsStream(true);
    // The field gets a value so that the missing key checked below proves it is left out of the
    // form, not merely empty.
    alpha.setAnimationConfig("kept out");
    std::shared_ptr<KTPDictionary> d = alpha.toDictionary();
    EXPECT_EQ(d->pemrik_stringValueForKey("type"), "alpha");
    EXPECT_EQ(d->pemrik_floatValueForKey("startTime"), 0.0) << "read side: not set is 0";
    EXPECT_EQ(d->pemrik_floatValueForKey("duration"), 2.5);
    EXPECT_EQ(d->pemrik_floatValueForKey("startOffset"), -1.0) << "raw";
    EXPECT_EQ(d->pemrik_intValueForKey("fillAfter"), -1);
    EXPECT_EQ(d->pemrik_intValueForKey("repeatMode"), -1);
    EXPECT_EQ(d->pemrik_intValueForKey("targetID"), 9);
    EXPECT_TRUE(d->pemrik_boolValueForKey("isStream"));
    EXPECT_EQ(d->pemrik_floatValueForKey("toAlpha"), 0.5);
    // No part parameters were given to this action, yet the key is present with an empty
    // dictionary. The assertion stops the test before the next line would dereference a null
    // pointer.
    ASSERT_TRUE(d->pemrik_dictionaryValueForKey("partParam"));
    EXPECT_EQ(d->pemrik_dictionaryValueForKey("partParam")->size(), 0u);
    EXPECT_FALSE(d->find("animationConfig"));
    // The same form through the reflective writer and the file writer's path.
    EXPECT_TRUE(KTPValue(static_cast<const ZanfoJSONModel&>(alpha).toDictionary()) == KTPValue(d));

    // Points and sizes are stored as text in braces, and whole numbers are written without a
    // decimal part: -3 gives "-3", not "-3.0".
    ZanfoMoveAction move;
    move.setFromePoint({12.5, -3});
    move.setToPoint({0.1, 640});
    move.setDisplaySize({720, 1280});
    d = move.toDictionary();
    EXPECT_EQ(d->pemrik_stringValueForKey("fromPoint"), "{12.5, -3}");
    EXPECT_EQ(d->pemrik_stringValueForKey("displaySize"), "{720, 1280}");
    // The accessor and the stored key are spelled differently. The key has to stay "fromPoint",
    // because stored forms are read by that name.
    EXPECT_FALSE(d->find("fromePoint"));

    // Sets and wipes write nothing at all, not even "type", so their form gives a restore by type
    // nothing to choose a kind from.
    EXPECT_EQ(ZanfoSetAction().toDictionary()->size(), 0u);
    EXPECT_EQ(ZanfoWipeAction().toDictionary()->size(), 0u);
    ZanfoCustomAction custom;
    // A shader that was never set leaves its key out of the form.
    EXPECT_FALSE(custom.toDictionary()->find("fragmentShader"));
}

TEST(ZanfoActionObjects, RestoreReadsKindKeysOnly) {
    // Written, through JSON text, restored by "type": what each kind brings back.
    auto move = std::make_shared<ZanfoMoveAction>();
    // 0.1 and 1e-3 have no exact binary value, so the equality checks after the round trip fail if
    // the point text drops digits.
    move->setFromePoint({0.1, 640});
    move->setToPoint({-7, 1e-3});
    move->setDisplaySize({720, 1280});
    move->setTranslateType(1);
    auto repeat = std::make_shared<ZanfoRotateRepeatAction>();
    // Set to the opposite of what the restored action will report, which shows below that this
    // flag does not survive the round trip.
    repeat->setIsRepeat(false);
    repeat->setDurationPerCircle(1.5f);
    repeat->setFromDegree(0.5f);
    repeat->setClockwise(true);
    auto scale = std::make_shared<ZanfoScaleAction>();
    // The switch and the anchor are both moved off their defaults, so their return to false and
    // {0.5, 0.5} after the restore shows they are not brought back.
    scale->setEnabledAnchor(true);
    scale->setAnchor({0, 1});
    scale->setToScale(2.0f);
    auto custom = std::make_shared<ZanfoCustomAction>();
    custom->setFragmentShader("void main() {}");
    custom->setVertexShader("not written");
    custom->setCustomUniformsMapper(std::make_shared<KTPDictionary>());
    // The empty array is a nested container inside the mapper; the check after the restore asks
    // only that its key is still there.
    custom->customUniformsMapper()->set("u", KTPValue(std::make_shared<KTPArray>()));
    for (const std::shared_ptr<ZanfoAction>& action :
         std::vector<std::shared_ptr<ZanfoAction>>{move, repeat, scale, custom}) {
        // The same base values go onto all four actions. Of these, the start time, duration and
        // target come back from the form, while the scope does not.
        action->setScope(1);
        action->setP_startTime(-1.0f);
        action->setP_duration(3.0f);
        action->setTargetID(5);
    }
    // The kind is picked from the stored "type" alone, so the casts below also test that each tag
    // leads back to the right class: a wrong kind or a failed restore both end as null.
    const auto restore = [](const std::shared_ptr<ZanfoAction>& action) {
        std::shared_ptr<KTPDictionary> stored = ThroughText(action->toDictionary());
        return ZanfoAction::actionWithRestore(stored.get());
    };

    auto movedBack = std::dynamic_pointer_cast<ZanfoMoveAction>(restore(move));
    ASSERT_TRUE(movedBack);
    EXPECT_EQ(movedBack->fromePoint(), move->fromePoint());
    EXPECT_EQ(movedBack->toPoint(), move->toPoint());
    EXPECT_EQ(movedBack->displaySize(), move->displaySize());
    EXPECT_EQ(movedBack->translateType(), 1);
    EXPECT_EQ(movedBack->targetID(), 5);
    // The raw -1 was written through the read side as 0, and that 0 is restored as a real value.
    // The "not set" state of the start time is therefore lost in the form.
    EXPECT_EQ(movedBack->p_startTime(), 0.0f) << "start is restored set";
    EXPECT_EQ(movedBack->p_duration(), 3.0f);
    EXPECT_EQ(movedBack->scope(), 0) << "base keys are not read back";

    auto repeatBack = std::dynamic_pointer_cast<ZanfoRotateRepeatAction>(restore(repeat));
    ASSERT_TRUE(repeatBack);
    // The source had repeating switched off, so this true is the starting value of a new action
    // and not something read from the form.
    EXPECT_TRUE(repeatBack->isRepeat());
    EXPECT_TRUE(repeatBack->clockwise());
    EXPECT_EQ(repeatBack->durationPerCircle(), 1.5f);
    EXPECT_EQ(repeatBack->fromDegree(), 0.5f);
    // The source never set a centre. A restored repeat action has the middle, {0.5, 0.5}, while a
    // plain rotate action restored from null, further down, has {0, 0}.
    EXPECT_EQ(repeatBack->normalizedCenter(), (ZanfoPoint{0.5, 0.5}));

    auto scaleBack = std::dynamic_pointer_cast<ZanfoScaleAction>(restore(scale));
    ASSERT_TRUE(scaleBack);
    EXPECT_FALSE(scaleBack->enabledAnchor());
    EXPECT_EQ(scaleBack->anchor(), (ZanfoPoint{0.5, 0.5}));
    EXPECT_EQ(scaleBack->toScale(), 2.0f);

    auto customBack = std::dynamic_pointer_cast<ZanfoCustomAction>(restore(custom));
    ASSERT_TRUE(customBack);
    EXPECT_EQ(customBack->fragmentShader(), "void main() {}");
    // The source had a vertex shader, but only the fragment shader and the mapper come back.
    EXPECT_FALSE(customBack->vertexShader());
    ASSERT_TRUE(customBack->customUniformsMapper());
    EXPECT_TRUE(customBack->customUniformsMapper()->find("u"));

    // Tags that no reader lists, and kinds without a dictionary form.
    struct Tag {
        const char* json;
        // The "nothing" mark has to differ from -1, because -1 is the real number of the plain
        // rotate action.
        int64_t animationType;  // -2: nothing
    };
    // An unlisted tag, an empty tag and a tag that is a number give no action. In the last row the
    // tag is good but a value is an array and another is null; the action is still restored, so
    // bad values do not reject a known kind.
    const Tag tags[] = {
        {R"({"type": "rotate", "fromDegree": "1.5"})", -1},
        {R"({"type": "rotateBy", "rotateDegree": 2})", 4},
        {R"({"type": "wipe"})", -2},
        {R"({"type": ""})", -2},
        {R"({"type": 3})", -2},
        {R"({"type": "alpha", "fromAlpha": [1], "startTime": null})", 0},
    };
    for (const Tag& t : tags) {
        std::optional<KTPValue> value = KTPJSONParse(t.json);
        ASSERT_TRUE(value);
        std::shared_ptr<ZanfoAction> action =
            ZanfoAction::actionWithRestore(value->dictionary().get());
        if (t.animationType == -2) {
            EXPECT_FALSE(action) << t.json;
            continue;
        }
        ASSERT_TRUE(action) << t.json;
        EXPECT_EQ(action->animationType(), t.animationType) << t.json;
    }
    // A null dictionary still yields an object, left at the defaults of its kind.
    auto plainRotate = ZanfoRotateAction::initWithRestore(nullptr);
    EXPECT_EQ(plainRotate->normalizedCenter(), (ZanfoPoint{0, 0}));
    // For a set those defaults are the -1 markers, and restoring from null must not turn them into
    // 0.
    EXPECT_EQ(ZanfoSetAction::initWithRestore(nullptr)->p_duration(), -1.0f);
}

TEST(ZanfoActionObjects, PointTextReadsOnlyPairs) {
    struct Case {
        const char* text;
        std::optional<ZanfoPoint> pair;
    };
    // Spaces around the numbers and the comma are allowed, and so are exponents: 3e2 reads as 300.
    // Both braces and the comma are required. 1e999 is beyond the range of a double, so that pair
    // is refused instead of becoming infinite.
    const Case cases[] = {
        {"{1, 2}", ZanfoPoint{1, 2}}, {"{ -0.5 ,3e2}", ZanfoPoint{-0.5, 300}},
        {"{1 2}", std::nullopt},      {"1, 2", std::nullopt},
        {"{1e999, 0}", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ZanfoPairFromText(c.text), c.pair) << c.text;
    // The text must carry enough digits to give back the very same double: 0.1 is inexact, -1e-300
    // needs an exponent, and 123456789.125 needs twelve digits. Pairing each value with its
    // negative puts both signs through the writer.
    for (double value : {0.1, -1e-300, 123456789.125}) {
        EXPECT_EQ(ZanfoPairFromText(ZanfoPairText(value, -value)), (ZanfoPoint{value, -value}));
    }
}

TEST(ZanfoActionObjects, CloneTakesWhatEachLevelKnows) {
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setFromAlpha(0.25f);
    alpha->setToAlpha(0.75f);
    alpha->setP_startTime(1.0f);
    alpha->setRepeatCount(4);
    // This and the next three fields are given values other than their defaults, so the defaults
    // seen in the copy prove that a copy does not take over the target, stream flag, id or source.
    alpha->setTargetID(8);
    alpha->setIsStream(true);
    alpha->setActionID(3);
    alpha->setSourceId("s");
    alpha->setPartParam(std::make_shared<ZanfoActionPartParam>());
    std::shared_ptr<ZanfoAction> copy = alpha->mutableCopy();
    auto alphaCopy = std::dynamic_pointer_cast<ZanfoAlphaAction>(copy);
    ASSERT_TRUE(alphaCopy);
    EXPECT_EQ(alphaCopy->fromAlpha(), 0.25f);
    EXPECT_EQ(alphaCopy->toAlpha(), 0.75f);
    EXPECT_EQ(alphaCopy->p_startTime(), 1.0f);
    EXPECT_EQ(alphaCopy->repeatCount(), 4);
    // Both actions point at one parameter object, so a change made through the copy also shows in
    // the original.
    EXPECT_EQ(alphaCopy->partParam(), alpha->partParam()) << "shared";
    EXPECT_EQ(alphaCopy->targetID(), 0);
    EXPECT_FALSE(alphaCopy->isStream());
    EXPECT_EQ(alphaCopy->actionID(), 0);
    EXPECT_FALSE(alphaCopy->sourceId());

    ZanfoMoveAction move;
    move.setP_duration(6.0f);
    move.setFromePoint({1, 1});
    ZanfoAlphaAction onto;
    onto.setFromAlpha(0.5f);
    onto.cloneFrom(&move);
    EXPECT_EQ(onto.p_duration(), 6.0f);
    EXPECT_EQ(onto.fromAlpha(), 0.5f) << "another kind brings only the base fields";
    // A null source is accepted and leaves the action as it was.
    onto.cloneFrom(nullptr);
    EXPECT_EQ(onto.p_duration(), 6.0f);

    // A subclass source gives its superclass's fields.
    ZanfoRotateRepeatAction repeat;
    repeat.setFromDegree(2.0f);
    repeat.setIsRepeat(false);
    auto rotateTo = std::make_shared<ZanfoRotateToAction>();
    rotateTo->cloneFrom(&repeat);
    EXPECT_EQ(rotateTo->fromDegree(), 2.0f);
    // A copy takes isRepeat with it, unlike the restore from the dictionary form, which always
    // falls back to true in the case tested above.
    auto repeatCopy = std::dynamic_pointer_cast<ZanfoRotateRepeatAction>(repeat.mutableCopy());
    ASSERT_TRUE(repeatCopy);
    EXPECT_FALSE(repeatCopy->isRepeat());

    ZanfoCustomAction custom;
    custom.setCustomUniformsMapper(std::make_shared<KTPDictionary>());
    custom.customUniformsMapper()->set("u", KTPValue::Float(1));
    auto customCopy = std::dynamic_pointer_cast<ZanfoCustomAction>(custom.mutableCopy());
    ASSERT_TRUE(customCopy && customCopy->customUniformsMapper());
    // The copy has its own mapper, in contrast to the shared part parameters: adding "w" here must
    // not reach the original.
    customCopy->customUniformsMapper()->set("w", KTPValue::Float(2));
    EXPECT_FALSE(custom.customUniformsMapper()->find("w"));

    ZanfoSetAction set;
    set.setSubList({alpha});
    set.setSubSetMode(2);
    auto setCopy = std::dynamic_pointer_cast<ZanfoSetAction>(set.mutableCopy());
    ASSERT_TRUE(setCopy);
    ASSERT_EQ(setCopy->subList().size(), 1u);
    // The copied set has its own list, but the members are the same objects and are not copied in
    // turn.
    EXPECT_EQ(setCopy->subList()[0], alpha);
    EXPECT_EQ(setCopy->subSetMode(), 2u);
    // The markers are copied raw, so "not set" stays -1 instead of becoming the 0 the public
    // getter would give.
    EXPECT_EQ(setCopy->p_startTime(), -1.0f);
}

TEST(ZanfoActionObjects, PartParametersAndPartActions) {
    std::optional<KTPValue> value = KTPJSONParse(R"({"partMode": "2", "partOverlayRadio": 0.25})");
    ASSERT_TRUE(value);
    std::shared_ptr<ZanfoActionPartParam> param =
        ZanfoActionPartParam::initWithDictionary(value->dictionary().get());
    // The mode was stored as the text "2" and is read as a number; the checks below show it is
    // written again as an integer, so the form is normalised by one pass.
    EXPECT_EQ(param->partMode(), 2);
    EXPECT_EQ(param->partOverlayRadio(), 0.25f);
    std::shared_ptr<KTPDictionary> written = param->toDictionary();
    EXPECT_EQ(written->size(), 2u);
    EXPECT_EQ(written->find("partMode")->kind(), KTPValue::Kind::kInt);
    EXPECT_EQ(written->find("partOverlayRadio")->kind(), KTPValue::Kind::kFloat);
    EXPECT_EQ(ZanfoActionPartParam::initWithDictionary(nullptr)->partMode(), 0);
    EXPECT_NE(param->copy(), param);

    auto action = std::make_shared<ZanfoScaleAction>();
    std::shared_ptr<ZanfoPartAction> part = ZanfoPartAction::initWithAction(action);
    EXPECT_EQ(part->action(), action);
    part->setPartParam(param);
    // The wrapper passes the parameters on to the action it holds, so both report the same object.
    EXPECT_EQ(action->partParam(), param);
    EXPECT_EQ(part->partParam(), param);
    std::shared_ptr<ZanfoPartAction> empty = ZanfoPartAction::initWithAction(nullptr);
    // With no action behind the wrapper there is nowhere to keep the parameters, so they are
    // dropped and the getter answers null.
    empty->setPartParam(param);
    EXPECT_FALSE(empty->partParam());

    // The reflective reader turns a stored "partParam" into the object.
    value = KTPJSONParse(R"({"scope": 1, "partParam": {"partMode": 1}, "fromScale": "0.5"})");
    ASSERT_TRUE(value);
    // The reflective reader takes more than the restore by type: the scope comes back as 1 here,
    // while a restore leaves it at 0. It also turns the text "0.5" into a float.
    auto read = ZanfoJSONModel::initWithDictionary<ZanfoScaleAction>(value->dictionary().get());
    ASSERT_TRUE(read && read->partParam());
    EXPECT_EQ(read->partParam()->partMode(), 1);
    EXPECT_EQ(read->scope(), 1);
    EXPECT_EQ(read->fromScale(), 0.5f);
}

TEST(ZanfoActionObjects, SetDepthCountsNestedSetsAndEnds) {
    auto leaf = std::make_shared<ZanfoSetAction>();
    leaf->setSubList({std::make_shared<ZanfoAlphaAction>()});
    auto middle = std::make_shared<ZanfoSetAction>();
    middle->setSubList({leaf, std::make_shared<ZanfoMoveAction>(), leaf});
    ZanfoSetAction top;
    top.setSubList({middle, leaf});
    // A set without inner sets counts as 1 and other actions add nothing. The middle set is then
    // 2, although it lists the leaf twice, and the top set is 3, following its deepest member.
    EXPECT_EQ(leaf->nestingDepth(), 1);
    EXPECT_EQ(top.nestingDepth(), 3);

    // Wide and self-holding: bounded, and cheap.
    auto loop = std::make_shared<ZanfoSetAction>();
    // The set holds itself 1000 times, so an unbounded walk would never end, and visiting each
    // member at each level would multiply the work by 1000 per level. The answer is one past the
    // limit, which lets a caller tell "too deep" from "exactly at the limit".
    loop->setSubList(std::vector<std::shared_ptr<ZanfoAction>>(1000, loop));
    EXPECT_EQ(loop->nestingDepth(), ZanfoSetAction::kMaxNestingDepth + 1);
    // The list holds shared pointers to its own set, so without emptying it the set would never be
    // freed.
    loop->setSubList({});
}

}  // namespace
}  // namespace zanfo
