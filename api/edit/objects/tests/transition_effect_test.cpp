// Public transitions: the written form of each kind (keys, nulls, the kind's "type" constant),
// initWithRestore against the generic restore, type following path, and the class that a stored
// "type" picks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Checks transitions as dictionaries in both directions. JSON text is parsed into a dictionary,
// restored through a class's own initWithRestore, the generic model restore or
// transitionWithDictionary, and the result is compared by field or by its written text. Two
// notions of type run through the tests: the live type(), which depends on whether a path is set,
// and the stored "type", which names the kind and picks the class on reading. They can differ for
// one object, so a check must say which it means.
std::shared_ptr<KTPDictionary> ParseTransition(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    // Checked here because a null could pass unnoticed later: initWithRestore gives the defaults
    // for null, which is just what the test of missing and wrong values expects.
    EXPECT_TRUE(value && value->dictionary()) << text;
    return value ? value->dictionary() : nullptr;
}

std::string TransitionText(const ZanfoJSONModel& model) {
    // An object that cannot be written gives a marker that is not JSON, so it cannot match a
    // literal expected text and is easy to spot in the failure message.
    return KTPJSONString(KTPValue(model.toDictionary()), false).value_or("<unwritable>");
}

std::set<std::string> TransitionKeys(const KTPDictionary& dictionary) {
    std::set<std::string> keys;
    for (const auto& entry : dictionary.entries()) keys.insert(entry.first);
    return keys;
}

// Each kind must write the common keys plus its own and nothing else, comparing the keys as sets
// so that their order does not matter.
TEST(ZanfoTransitionEffectTest, WrittenFormOfEachKind) {
    const std::set<std::string> common = {"overlapDuration", "customShader", "transitionParam",
                                          "type"};
    struct Case {
        std::shared_ptr<ZanfoTransitionEffect> transition;
        uint64_t type;
        std::set<std::string> own;
    };
    const Case cases[] = {
        {std::make_shared<ZanfoTransitionEffectShuffer>(), 0, {"orientation", "lineWidth"}},
        {std::make_shared<ZanfoTransitionEffectTranslate>(), 1, {"direction"}},
        {std::make_shared<ZanfoTransitionEffectCircle>(), 2, {}},
        {std::make_shared<ZanfoTransitionEffectPolygon>(), 3, {"n"}},
        {std::make_shared<ZanfoTransitionEffectFade>(), 4, {}},
        // A custom transition without a package still writes its kind, 5.
        {std::make_shared<ZanfoTransitionEffect>(), 5, {"path", "paramString"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // No path is set on any of these, so the live type is 0 even where the stored one is 4 or
        // 5.
        EXPECT_EQ(c.transition->type(), 0u);
        std::shared_ptr<KTPDictionary> written = c.transition->toDictionary();
        std::set<std::string> expected = common;
        expected.insert(c.own.begin(), c.own.end());
        EXPECT_EQ(TransitionKeys(*written), expected);
        ASSERT_TRUE(written->find("type"));
        // The number must be held as unsigned, not merely have the right value.
        EXPECT_EQ(written->find("type")->kind(), KTPValue::Kind::kUInt);
        EXPECT_EQ(written->find("type")->uint64Value(), c.type);
        for (const char* nullable : {"customShader", "transitionParam", "path", "paramString"}) {
            // Not every kind has all four keys; find gives null for an absent one, and it is
            // skipped.
            if (const KTPValue* value = written->find(nullable))
                EXPECT_TRUE(value->isNull()) << nullable;
        }
    }

    ZanfoTransitionEffectFade fade;
    // 0.5 is exact in a float, so the text shows it without extra digits.
    fade.setOverlapDuration(0.5f);
    EXPECT_EQ(TransitionText(fade),
              R"({"customShader":null,"overlapDuration":0.5,"transitionParam":null,"type":4})");
}

TEST(ZanfoTransitionEffectTest, TypeFollowsThePath) {
    std::shared_ptr<ZanfoTransitionEffect> custom = ZanfoTransitionEffect::initWithPath("/pkg/t1");
    EXPECT_EQ(custom->type(), 5u);
    EXPECT_EQ(custom->overlapDuration(), 1.0f);
    // Clearing the path takes effect at once: the type is worked out from the path, not fixed when
    // the object is made.
    custom->setPath(std::nullopt);
    EXPECT_EQ(custom->type(), 0u);
    EXPECT_EQ(ZanfoTransitionEffect::initWithPath(std::nullopt)->type(), 0u);

    ZanfoTransitionEffectPolygon star;
    // The 8 is not taken: n reads 5, is written as 5, and stays 5 when a stored dictionary says 8.
    star.setN(8);
    EXPECT_EQ(star.n(), 5);
    EXPECT_EQ(star.toDictionary()->pemrik_intValueForKey("n"), 5);
}

// One dictionary holds the keys of several kinds together with "type" 5, so each class has to pick
// out its own keys and must not be put off by the rest.
TEST(ZanfoTransitionEffectTest, RestoreReadsTheKindsKeys) {
    auto stored = ParseTransition(R"({"overlapDuration": 0.1, "customShader": "void main(){}",
        "transitionParam": {"k": 1}, "orientation": 1, "lineWidth": 0.25, "direction": 3,
        "n": 8, "path": "/pkg/t2", "paramString": "{}", "type": 5})");
    ASSERT_TRUE(stored);

    auto shuffer = ZanfoTransitionEffectShuffer::initWithRestore(stored.get());
    // The stored 0.1 is parsed as a double and narrowed to float, so the exact comparison is with
    // 0.1f.
    EXPECT_EQ(shuffer->overlapDuration(), 0.1f);
    EXPECT_EQ(shuffer->customShader(), "void main(){}");
    ASSERT_TRUE(shuffer->transitionParam());
    EXPECT_EQ(shuffer->transitionParam()->pemrik_intValueForKey("k"), 1);
    EXPECT_EQ(shuffer->orientation(), 1);
    EXPECT_EQ(shuffer->lineWidth(), 0.25f);

    auto translate = ZanfoTransitionEffectTranslate::initWithRestore(stored.get());
    EXPECT_EQ(translate->direction(), ZanfoTransitionEffectTranslate::kBottom);
    EXPECT_EQ(ZanfoTransitionEffectPolygon::initWithRestore(stored.get())->n(), 5);

    // initWithRestore of the custom kind leaves path and paramString out.
    auto custom = ZanfoTransitionEffect::initWithRestore(stored.get());
    EXPECT_FALSE(custom->path());
    EXPECT_FALSE(custom->paramString());
    EXPECT_EQ(custom->type(), 0u);
    // The generic restore takes them, and type follows the path.
    auto generic = ZanfoJSONModel::initWithDictionary<ZanfoTransitionEffect>(stored.get());
    EXPECT_EQ(generic->path(), "/pkg/t2");
    EXPECT_EQ(generic->paramString(), "{}");
    EXPECT_EQ(generic->type(), 5u);

    // Missing keys, nulls and values of the wrong kind restore as the defaults.
    for (const char* json :
         {R"({})", R"({"overlapDuration": null, "customShader": null, "transitionParam": null,
              "lineWidth": null, "orientation": null})",
          R"({"overlapDuration": [1], "customShader": 3, "transitionParam": "x",
              "lineWidth": {}, "orientation": [2]})"}) {
        SCOPED_TRACE(json);
        auto empty = ZanfoTransitionEffectShuffer::initWithRestore(ParseTransition(json).get());
        // Comparing the written text covers every stored field at once, including ones added
        // later.
        EXPECT_EQ(TransitionText(*empty), TransitionText(ZanfoTransitionEffectShuffer()));
    }
    EXPECT_EQ(TransitionText(*ZanfoTransitionEffectShuffer::initWithRestore(nullptr)),
              TransitionText(ZanfoTransitionEffectShuffer()));
}

// A missing type reads as 0, the string "3" as 3, and 4.9 is cut to 4. Numbers outside the known
// kinds fall back to the fade. 4294967298 is 2^32 + 2, so a reader that kept just the low 32 bits
// would wrongly give the circle, kind 2.
TEST(ZanfoTransitionEffectTest, StoredTypePicksTheClass) {
    testkit::UmbLogCapture log;
    struct Case {
        const char* json;
        ZanfoTransitionKind kind;
    };
    const Case cases[] = {
        {R"({})", ZanfoTransitionKind::kShuffer},
        {R"({"type": 0, "orientation": 1, "lineWidth": 0.5})", ZanfoTransitionKind::kShuffer},
        {R"({"type": 1, "direction": 2})", ZanfoTransitionKind::kTranslate},
        {R"({"type": 2})", ZanfoTransitionKind::kCircle},
        {R"({"type": "3", "n": 4})", ZanfoTransitionKind::kPolygon},
        {R"({"type": 4.9, "overlapDuration": 0.75})", ZanfoTransitionKind::kFade},
        {R"({"type": 5, "path": "/pkg/t3", "paramString": "{\"a\":1}"})",
         ZanfoTransitionKind::kCustom},
        {R"({"type": 9})", ZanfoTransitionKind::kFade},
        {R"({"type": -1})", ZanfoTransitionKind::kFade},
        {R"({"type": 4294967298})", ZanfoTransitionKind::kFade},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto stored = ParseTransition(c.json);
        auto transition = ZanfoTransitionEffect::transitionWithDictionary(stored.get());
        ASSERT_TRUE(transition);
        EXPECT_EQ(transition->kind(), c.kind);
        // What is written reads back as the same transition.
        const std::string once = TransitionText(*transition);
        // The parsed dictionary is a temporary that this statement releases, so the transition has
        // to keep whatever it needs by itself.
        auto again = ZanfoTransitionEffect::transitionWithDictionary(ParseTransition(once).get());
        ASSERT_TRUE(again);
        EXPECT_EQ(TransitionText(*again), once);
    }
    // Exactly the types 9, -1 and 4294967298 are reported. 4.9 is not, though it also gives a
    // fade, and the second reading adds nothing because the fallback was written back as a plain
    // 4.
    EXPECT_EQ(log.Count("ZanfoTransitionEffect", "unknown"), 3u);
    // Null gives no transition here, unlike initWithRestore, which returns one with the defaults.
    EXPECT_FALSE(ZanfoTransitionEffect::transitionWithDictionary(nullptr));

    // The stored "type" of a built-in kind does not stick: type follows the (missing) path.
    auto polygon =
        ZanfoTransitionEffect::transitionWithDictionary(ParseTransition(R"({"type": 3})").get());
    EXPECT_EQ(polygon->type(), 0u);
}

}  // namespace
}  // namespace zanfo
