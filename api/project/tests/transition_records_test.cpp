// Transition records: the kind a stored "TransitionType" loads, the saved keys, every kind from
// its public transition through JSON text and back, and which public object a record holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPTransitionEffect.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Reports bad text with EXPECT rather than ASSERT, because gtest's ASSERT macros return without a
// value and so can't be used in a function that returns one. Text that doesn't parse marks the
// test failed and yields null, which callers pass on.
std::shared_ptr<KTPDictionary> ParseRecord(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    EXPECT_TRUE(value && value->dictionary()) << text;
    return value ? value->dictionary() : nullptr;
}

// Takes the same road as a stored record: text, dictionary, then the factory that picks the class
// from "TransitionType". The result is null both when the factory returns nothing and when the
// cast fails, so callers check it before use.
std::shared_ptr<KTPTransitionEffect> LoadTransitionRecord(const std::string& text) {
    std::shared_ptr<KTPDictionary> stored = ParseRecord(text);
    return std::dynamic_pointer_cast<KTPTransitionEffect>(
        KTPTransitionEffect::effectWithDictionary(stored.get()));
}

// Serves as the trace label and as the equality check in the round trip below. Two transitions
// count as equal when their dictionaries write the same text, so a field that toDictionary()
// leaves out isn't compared.
std::string PublicTransitionText(const ZanfoTransitionEffect& transition) {
    return KTPJSONString(KTPValue(transition.toDictionary()), false).value_or("<unwritable>");
}

TEST(KTPTransitionEffectTest, TransitionTypeChoosesTheKind) {
    // Has to exist before the first load, since the count after the loop relies on every rejected
    // row having been logged while it was capturing.
    testkit::UmbLogCapture log;
    struct Case {
        const char* json;
        int32_t transitionType;  // -1: nothing loads
        // Not read in rows that expect no load; {} only fills the place there.
        ZanfoTransitionKind publicKind;
    };
    // The string "4" must load like the number 4, while an unknown number, a negative one, null,
    // an array and a missing key must all load nothing.
    const Case cases[] = {
        {R"({"Type": "transition", "TransitionType": 0})", 0, ZanfoTransitionKind::kShuffer},
        {R"({"Type": "transition", "TransitionType": 1})", 1, ZanfoTransitionKind::kTranslate},
        {R"({"Type": "transition", "TransitionType": 2})", 2, ZanfoTransitionKind::kCircle},
        {R"({"Type": "transition", "TransitionType": 3, "OverlapDuration": 0.7})", 3,
         ZanfoTransitionKind::kPolygon},
        {R"({"Type": "transition", "TransitionType": "4"})", 4, ZanfoTransitionKind::kFade},
        {R"({"Type": "transition", "TransitionType": 5})", 5, ZanfoTransitionKind::kCustom},
        {R"({"Type": "transition", "TransitionType": 9})", -1, {}},
        {R"({"Type": "transition", "TransitionType": -1})", -1, {}},
        {R"({"Type": "transition", "TransitionType": null})", -1, {}},
        {R"({"Type": "transition", "TransitionType": [3]})", -1, {}},
        {R"({"Type": "transition"})", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::shared_ptr<KTPTransitionEffect> record = LoadTransitionRecord(c.json);
        if (c.transitionType < 0) {
            EXPECT_FALSE(record);
            continue;
        }
        ASSERT_TRUE(record);
        EXPECT_EQ(record->transitionType(), c.transitionType);
        EXPECT_EQ(record->type(), "transition");
        std::shared_ptr<ZanfoTransitionEffect> transition = record->toTransition();
        EXPECT_EQ(transition->kind(), c.publicKind);
    }
    // One message for each of the five rows marked -1, so a new rejected row raises this number.
    // It is checked before the null dictionary is tried, which keeps that call out of the count.
    EXPECT_EQ(log.Count("KTPTransitionEffect", "unknown kind"), 5u);
    EXPECT_FALSE(KTPTransitionEffect::effectWithDictionary(nullptr));

    // The star is a polygon of 5 corners with the saved overlap.
    auto star = std::dynamic_pointer_cast<ZanfoTransitionEffectPolygon>(
        LoadTransitionRecord(
            R"({"Type": "transition", "TransitionType": 3, "OverlapDuration": 0.7})")
            ->toTransition());
    ASSERT_TRUE(star);
    EXPECT_EQ(star->n(), 5);
    // An exact comparison: the 0.7 read from the text must become the very float that 0.7f is,
    // with no tolerance.
    EXPECT_EQ(star->overlapDuration(), 0.7f);
}

TEST(KTPTransitionEffectTest, FadeSavesOnlyTheCommonKeys) {
    KTPTransitionFadeEffect fade;
    fade.setOverlapDuration(0.5f);
    // Compares the whole text, so an extra key or a different key order fails as well. 0.5 is
    // exact in binary, which keeps the expected number short.
    EXPECT_EQ(KTPJSONString(KTPValue(fade.saveToDictionary()), false),
              R"({"OverlapDuration":0.5,"TransitionType":4,"Type":"transition"})");
}

// Each kind from a public transition with every field it carries set, saved, written as JSON
// text, read, loaded and turned back: the same public fields.
class TransitionRecordFiles : public ::testing::Test {
  protected:
    // The root is set before each test of this fixture and emptied after it, so later tests don't
    // resolve paths against a temporary folder that has been deleted.
    void SetUp() override { platform::SetDataRoot(root_); }
    void TearDown() override { platform::SetDataRoot(""); }

    // Must stay declared above root_, whose initializer reads dir_.path(); members are initialized
    // in declaration order.
    testkit::TempDir dir_{"zanfo_transition"};
    // canonical() resolves symbolic links and throws if the folder doesn't exist.
    const std::string root_ = std::filesystem::canonical(dir_.path()).string();
};

TEST_F(TransitionRecordFiles, EveryKindSurvivesTheFile) {
    // Lies under the data root so that the saved path can begin with $HOME, as checked at the end
    // of this test.
    const std::string package = root_ + "/Documents/transitions/wave";

    auto shuffer = std::make_shared<ZanfoTransitionEffectShuffer>();
    shuffer->setOverlapDuration(0.1f);
    // The shift is done on an int64_t because shifting a plain int by 40 is undefined. Cut to 32
    // bits anywhere on the way, the value 1099511627776 would come back as 0.
    shuffer->setOrientation(int64_t{1} << 40);  // past 32 bits
    shuffer->setLineWidth(0.3f);
    auto translate = std::make_shared<ZanfoTransitionEffectTranslate>();
    translate->setOverlapDuration(1.7f);
    translate->setDirection(ZanfoTransitionEffectTranslate::kBottom);
    auto circle = std::make_shared<ZanfoTransitionEffectCircle>();
    circle->setOverlapDuration(2.2f);
    auto polygon = std::make_shared<ZanfoTransitionEffectPolygon>();
    polygon->setOverlapDuration(0.45f);
    auto fade = std::make_shared<ZanfoTransitionEffectFade>();
    // One third has no finite decimal form, so the number must be written with enough digits to
    // read back as the same float.
    fade->setOverlapDuration(1.0f / 3.0f);
    std::shared_ptr<ZanfoTransitionEffect> custom = ZanfoTransitionEffect::initWithPath(package);
    custom->setOverlapDuration(0.9f);
    // The value is itself JSON, so its quotes have to be escaped in the outer text and restored on
    // reading.
    custom->setParamString(R"({"speed":[0.5]})");

    const std::shared_ptr<ZanfoTransitionEffect> originals[] = {shuffer, translate, circle,
                                                                polygon, fade,      custom};
    for (const std::shared_ptr<ZanfoTransitionEffect>& original : originals) {
        SCOPED_TRACE(PublicTransitionText(*original));
        std::shared_ptr<KTPTransitionEffect> record =
            KTPTransitionEffect::projectTransitionEffect(original);
        ASSERT_TRUE(record);
        // Ties the two numberings together: the stored number must equal the value of the public
        // enum, so reordering ZanfoTransitionKind would break saved records.
        EXPECT_EQ(record->transitionType(), static_cast<int32_t>(original->kind()));
        const std::optional<std::string> text =
            KTPJSONString(KTPValue(record->saveToDictionary()), true);
        ASSERT_TRUE(text);
        std::shared_ptr<KTPTransitionEffect> loaded = LoadTransitionRecord(*text);
        ASSERT_TRUE(loaded);
        std::shared_ptr<ZanfoTransitionEffect> back = loaded->toTransition();
        EXPECT_EQ(PublicTransitionText(*back), PublicTransitionText(*original));
        EXPECT_EQ(back->type(), original->type());
    }

    // The package folder is stored in its portable form and decoded on loading.
    std::shared_ptr<KTPDictionary> saved =
        KTPTransitionEffect::projectTransitionEffect(custom)->saveToDictionary();
    // The temporary root is replaced by $HOME, so root_ + "/Documents/transitions/wave" is saved
    // as "$HOME/Documents/transitions/wave". The path sits in the nested "CustomSource", while
    // "ParamString" stays at the top level.
    std::shared_ptr<KTPDictionary> source = saved->pemrik_dictionaryValueForKey("CustomSource");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pemrik_stringValueForKey("Path"), "$HOME/Documents/transitions/wave");
    EXPECT_EQ(saved->pemrik_stringValueForKey("ParamString"), R"({"speed":[0.5]})");
}

// A custom record still loads when "CustomSource" is missing and "ParamString" has the wrong type:
// the number 7 is dropped, not turned into the text "7".
TEST(KTPTransitionEffectTest, CustomWithoutItsSource) {
    std::shared_ptr<KTPTransitionEffect> record =
        LoadTransitionRecord(R"({"Type": "transition", "TransitionType": 5, "OverlapDuration": 1,
                 "ParamString": 7})");
    ASSERT_TRUE(record);
    auto custom = std::static_pointer_cast<KTPTransitionCustomEffect>(record);
    // source() is dereferenced although the key was absent, so the record must always have a
    // source object; only its path is unset.
    EXPECT_FALSE(custom->source()->path());
    EXPECT_FALSE(custom->paramString());
    std::shared_ptr<ZanfoTransitionEffect> transition = record->toTransition();
    EXPECT_EQ(transition->kind(), ZanfoTransitionKind::kCustom);
    EXPECT_FALSE(transition->path());
    // kind() and type() are separate values: the kind is still custom here while type() is 0.
    EXPECT_EQ(transition->type(), 0u);
    // Saved again: an empty source, no "ParamString".
    std::shared_ptr<KTPDictionary> saved = record->saveToDictionary();
    EXPECT_TRUE(saved->pemrik_dictionaryValueForKey("CustomSource"));
    EXPECT_FALSE(saved->find("ParamString"));
}

TEST(KTPTransitionEffectTest, RecordHoldsTheCallersObject) {
    testkit::UmbLogCapture log;
    auto shuffer = std::make_shared<ZanfoTransitionEffectShuffer>();
    shuffer->setOverlapDuration(0.8f);
    shuffer->setOrientation(1);
    shuffer->setLineWidth(0.2f);
    KTPTransitionShufferEffect record;
    record.updateWithEffect(shuffer);
    // Comparing shared pointers compares addresses, so this proves that the record holds the
    // caller's object and not an equal copy.
    EXPECT_EQ(record.nativeEffect(), shuffer);
    EXPECT_EQ(record.editorEffect(), shuffer);
    EXPECT_EQ(record.overlapDuration(), 0.8f);
    EXPECT_EQ(record.orientation(), 1);

    // From another kind (or no transition at all) nothing changes, the held object included.
    auto fade = std::make_shared<ZanfoTransitionEffectFade>();
    fade->setOverlapDuration(2.0f);
    record.updateWithEffect(fade);
    record.updateWithTransition(nullptr);
    record.updateWithEffect(std::make_shared<ZanfoTransitionEffect>());
    EXPECT_EQ(record.nativeEffect(), shuffer);
    // Still 0.8 and not the fade's 2.0: the kind must be checked before even the fields common to
    // all kinds are copied.
    EXPECT_EQ(record.overlapDuration(), 0.8f);
    EXPECT_EQ(record.orientation(), 1);
    EXPECT_EQ(record.lineWidth(), 0.2f);
    // One message each for the fade, the null and the bare base object. The count is taken before
    // the custom record below refuses an object too.
    EXPECT_EQ(log.Count("KTPTransitionEffect", "another kind"), 3u);

    // The custom kind takes any public transition of type 5, and only such.
    KTPTransitionCustomEffect custom;
    auto plain = std::make_shared<ZanfoTransitionEffect>();
    plain->setOverlapDuration(3.0f);
    custom.updateWithTransition(plain);
    // The bare transition carried 3.0, so the untouched default of 0.0 shows that nothing was
    // copied from it.
    EXPECT_EQ(custom.overlapDuration(), 0.0f);
    EXPECT_NE(custom.nativeEffect(), plain);
    auto packaged = ZanfoTransitionEffect::initWithPath("/pkg/ripple");
    custom.updateWithTransition(packaged);
    EXPECT_EQ(custom.nativeEffect(), packaged);
    // Taking over a packaged transition also fills the record's source from its path and marks it
    // as a resource.
    EXPECT_EQ(custom.source()->path(), "/pkg/ripple");
    EXPECT_EQ(custom.source()->type(), KTPSource::kTypeResource);

    // A loaded record builds its public object on first read and keeps it.
    std::shared_ptr<KTPTransitionEffect> loaded =
        LoadTransitionRecord(R"({"Type": "transition", "TransitionType": 1, "Direction": 2})");
    ASSERT_TRUE(loaded);
    const std::shared_ptr<ZanfoJSONModel> first = loaded->nativeEffect();
    ASSERT_TRUE(first);
    // The second read must give the same address, so changes made through the first pointer are
    // not lost to a rebuilt object.
    EXPECT_EQ(loaded->nativeEffect(), first);
    // The static cast is unchecked and relies on "TransitionType" 1 building a translate object.
    // The stored "Direction" 2 must come out as kTop.
    EXPECT_EQ(std::static_pointer_cast<ZanfoTransitionEffectTranslate>(first)->direction(),
              ZanfoTransitionEffectTranslate::kTop);
}

TEST(KTPTransitionEffectTest, PublicObjectsWithoutAKind) {
    EXPECT_FALSE(KTPTransitionEffect::projectTransitionEffect(nullptr));
    // A bare base object belongs to none of the six kinds, so it gives no record, just like null.
    EXPECT_FALSE(
        KTPTransitionEffect::projectTransitionEffect(std::make_shared<ZanfoTransitionEffect>()));
    // A polygon is a star even with a package path set on it.
    auto polygon = std::make_shared<ZanfoTransitionEffectPolygon>();
    polygon->setPath("/pkg/x");
    // The result is 3 and not 5: the path must not turn a polygon into a custom record.
    EXPECT_EQ(KTPTransitionEffect::projectTransitionEffect(polygon)->transitionType(), 3);
}

}  // namespace
}  // namespace zanfo
