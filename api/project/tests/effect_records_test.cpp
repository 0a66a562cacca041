// The clip-effect records: the factory's tags, each kind's keys and number widths, the public
// object kept by identity or built from the fields, and round trips through JSON text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPEffect.h"
#include "api/project/KTPIDGenerator.h"
#include "api/project/KTPRunningDisplayEffect.h"
#include "api/project/tests/support/RecordJSON.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using project_test::ParseObject;
using project_test::Text;

// The record saved, written as JSON text, read back and loaded by the factory.
std::shared_ptr<KTPEffect> ThroughText(const KTPEffect& effect) {
    // Going through text as well as the dictionary means each number is also formatted and parsed
    // again, so a loss of digits in the writer shows up in the callers' comparisons.
    std::shared_ptr<KTPDictionary> read = ParseObject(Text(effect.saveToDictionary()));
    // Text that fails to parse gives null, and so does a later cast of it, which stops the callers
    // at their ASSERT_NE. An unknown tag would come back as a raw record, so callers cast to the
    // kind they expect.
    return read ? KTPEffect::effectOrRawWithDictionary(read) : nullptr;
}

// Runs one table of small entries through the factory, then checks that a default-built record of
// each kind reports the same tag that the factory matched.
TEST(EffectRecordsTest, FactoryPicksTheKindByItsTag) {
    struct Case {
        std::string json;
        std::function<bool(const std::shared_ptr<KTPEffect>&)> isKind;
    };
    // The argument is a typed null pointer used just to deduce T; it is never dereferenced. The
    // check it returns is false for a null effect, because casting null gives null.
    auto is = [](auto* kind) {
        using T = std::remove_pointer_t<decltype(kind)>;
        return [](const std::shared_ptr<KTPEffect>& e) {
            return std::dynamic_pointer_cast<T>(e) != nullptr;
        };
    };
    auto none = [](const std::shared_ptr<KTPEffect>& e) { return e == nullptr; };
    // The last three rows must give null: the tag match is case-sensitive, a number under "Type"
    // is not taken as a tag, and an entry without "Type" is not guessed from its other keys.
    const std::vector<Case> cases = {
        {R"({"Type": "audio_effect"})", is(static_cast<KTPAudioEffect*>(nullptr))},
        {R"({"Type": "audio_fade"})", is(static_cast<KTPAudioFadeEffect*>(nullptr))},
        {R"({"Type": "blur_background"})", is(static_cast<KTPBlurBackgroundEffect*>(nullptr))},
        {R"({"Type": "running_display_mode"})", is(static_cast<KTPRunningDisplayEffect*>(nullptr))},
        {R"({"Type": "Audio_Effect"})", none},
        {R"({"Type": 1})", none},
        {R"({"EffectType": 3})", none},
    };
    for (const Case& c : cases) {
        std::shared_ptr<KTPDictionary> dictionary = ParseObject(c.json);
        ASSERT_NE(dictionary, nullptr) << c.json;
        EXPECT_TRUE(c.isKind(KTPEffect::effectWithDictionary(dictionary.get()))) << c.json;
    }
    // A null dictionary is answered with null, so a caller may pass on the result of a failed
    // lookup.
    EXPECT_EQ(KTPEffect::effectWithDictionary(nullptr), nullptr);
    EXPECT_EQ(KTPAudioEffect().type(), "audio_effect");
    EXPECT_EQ(KTPAudioFadeEffect().type(), "audio_fade");
    EXPECT_EQ(KTPBlurBackgroundEffect().type(), "blur_background");
    EXPECT_EQ(KTPRunningDisplayEffect().type(), "running_display_mode");
}

// Leaves out "FadeIn" and "ShapeType" to pin what their absence means: false and 0. Entries
// without these keys would load differently if the defaults changed.
TEST(EffectRecordsTest, FadeWithOnlyDurationIsAFadeOutOfShapeZero) {
    auto effect = KTPEffect::effectWithDictionary(
        ParseObject(R"({"Type": "audio_fade", "Duration": 1.5})").get());
    auto fade = std::dynamic_pointer_cast<KTPAudioFadeEffect>(effect);
    ASSERT_NE(fade, nullptr);
    EXPECT_FALSE(fade->fadeIn());
    EXPECT_EQ(fade->shapeType(), 0u);
    // 1.5 is exact in binary, so it can be compared in double here and in float below without
    // rounding getting in the way.
    EXPECT_EQ(fade->duration(), 1.5);
    std::shared_ptr<ZanfoAudioFade> native = fade->editorEffect();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->duration(), 1.5f);
    // Both accessors must hand out one object; a second copy would let edits made through one be
    // missed through the other.
    EXPECT_EQ(native.get(), fade->nativeEffect().get());
}

TEST(EffectRecordsTest, TimesPassThroughSinglePrecision) {
    KTPAudioFadeEffect fade;
    fade.setFadeIn(true);
    fade.setDuration(0.1);
    // Checks the stored kind before any text is written, so a double that merely prints alike
    // would still fail.
    EXPECT_EQ(fade.saveToDictionary()->find("Duration")->kind(), KTPValue::Kind::kFloat);
    auto read = std::dynamic_pointer_cast<KTPAudioFadeEffect>(ThroughText(fade));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->fadeIn());
    EXPECT_EQ(read->duration(), static_cast<double>(0.1f));
    // This fails if the value is ever saved at full double width, which the comparison with 0.1f
    // alone states less plainly.
    EXPECT_NE(read->duration(), 0.1);

    KTPBlurBackgroundEffect blur;
    blur.setClipIn(0.1);
    blur.setClipOut(1.0 / 3.0);
    auto blurRead = std::dynamic_pointer_cast<KTPBlurBackgroundEffect>(ThroughText(blur));
    ASSERT_NE(blurRead, nullptr);
    EXPECT_EQ(blurRead->clipIn(), static_cast<double>(0.1f));
    // One third rounded to double and then to float is the same float as 1.0f / 3.0f, so the
    // expected value can be written directly in float.
    EXPECT_EQ(blurRead->clipOut(), static_cast<double>(1.0f / 3.0f));
}

// Saving keeps the low 32 bits and reads them as signed. 2147483648 has just the top bit set and
// becomes -2147483648, while 2^32 + 5 loses its high bit and becomes 5.
TEST(EffectRecordsTest, IntegersAreWrittenAsTheirLow32Bits) {
    struct Case {
        int64_t effectType;
        int64_t written;
    };
    const std::vector<Case> cases = {
        {INT64_C(2147483648), INT64_C(-2147483648)},
        {(INT64_C(1) << 32) + 5, 5},
        {INT64_C(-1), -1},
        {7, 7},
    };
    for (const Case& c : cases) {
        KTPAudioEffect effect;
        effect.setEffectType(c.effectType);
        std::shared_ptr<KTPDictionary> saved = effect.saveToDictionary();
        // The key is read back as 64 bits on purpose: a narrower read would cut the number itself
        // and hide a value that had been written too wide.
        EXPECT_EQ(saved->pemrik_longLongValueForKey("EffectType"), c.written) << c.effectType;
        auto read = std::dynamic_pointer_cast<KTPAudioEffect>(ThroughText(effect));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->effectType(), c.written);
        // The public object built by loading must agree with the reduced field, not with the wide
        // number first set on the record.
        EXPECT_EQ(read->editorEffect()->type(), c.written);
    }

    KTPAudioFadeEffect fade;
    // Bit 32 is dropped and the low bits 3 remain, so the unsigned field follows the same rule.
    fade.setShapeType((UINT64_C(1) << 32) | 3);
    EXPECT_EQ(fade.saveToDictionary()->pemrik_longLongValueForKey("ShapeType"), 3);
}

TEST(EffectRecordsTest, BlurBackgroundIdFollowsTheEngine) {
    // The counter must be sampled before the load, because loading draws the new record's id.
    // Sampled afterwards, the "greater than" check below would prove nothing.
    const uint64_t before = KTPIDGenerator::CurrentId();
    auto effect = KTPEffect::effectWithDictionary(
        ParseObject(R"({"Type": "blur_background", "In": 1, "Out": 2, "BlurRadius": 8})").get());
    auto blur = std::dynamic_pointer_cast<KTPBlurBackgroundEffect>(effect);
    ASSERT_NE(blur, nullptr);
    EXPECT_GT(static_cast<uint64_t>(blur->effectId()), before);

    auto native = std::dynamic_pointer_cast<ZanfoEffectBlurBackground>(blur->toNativeEffect());
    ASSERT_NE(native, nullptr);
    // The public object takes the id the record already holds instead of keeping one of its own,
    // so either side can be matched to the other by id.
    EXPECT_EQ(native->effectVid(), blur->effectId());
    EXPECT_EQ(native->blurRadius(), 8.0f);

    // Replaces the id drawn at load. The object built earlier is separate from the next one, which
    // must carry 4242.
    blur->updateEffectId(4242);
    auto replayed = std::dynamic_pointer_cast<ZanfoEffectBlurBackground>(blur->toNativeEffect());
    EXPECT_EQ(replayed->effectVid(), 4242);
    EXPECT_NE(replayed, native);  // each call builds a new object

    // updateWithEffect takes the public object's id in turn.
    auto fromEditor = std::make_shared<ZanfoEffectBlurBackground>();
    fromEditor->setEffectVid(99);
    blur->updateWithEffect(fromEditor);
    EXPECT_EQ(blur->effectId(), 99);
}

// Each kind keeps the caller's object: a later change shows through nativeEffect and editorEffect
// but not in the stored fields.
TEST(EffectRecordsTest, UpdateKeepsTheCallersObjectNotItsLaterChanges) {
    {
        // The type is 2 when the update runs and 5 afterwards. The record's field stays at 2
        // because it was copied during the update, while the shared object shows 5.
        KTPAudioEffect record;
        auto pub = std::make_shared<ZanfoAudioEffect>();
        pub->setType(2);
        record.updateWithEffect(pub);
        pub->setType(5);
        EXPECT_EQ(record.nativeEffect(), pub);
        EXPECT_EQ(record.editorEffect()->type(), 5);
        EXPECT_EQ(record.effectType(), 2);
    }
    {
        KTPAudioFadeEffect record;
        auto pub = std::make_shared<ZanfoAudioFade>();
        pub->setDuration(1.0f);
        record.updateWithEffect(pub);
        pub->setDuration(3.0f);
        EXPECT_EQ(record.nativeEffect(), pub);
        EXPECT_EQ(record.editorEffect()->duration(), 3.0f);
        // Saving code that relies on the stored fields would see 1.0 here, so a change made to the
        // object needs another updateWithEffect to reach them.
        EXPECT_EQ(record.duration(), 1.0);
    }
    {
        KTPBlurBackgroundEffect record;
        auto pub = std::make_shared<ZanfoEffectBlurBackground>();
        record.updateWithEffect(pub);
        pub->setBlurRadius(2.0f);
        EXPECT_EQ(record.nativeEffect(), pub);
        EXPECT_EQ(record.editorEffect()->blurRadius(), 2.0f);
        // No radius was set before the update, so the field holds 15; the 2.0f set afterwards
        // reaches the object alone.
        EXPECT_EQ(record.blurRadius(), 15.0f);
    }
    {
        KTPRunningDisplayEffect record;
        auto pub = std::make_shared<ZanfoEffectRunningDisplayMode>();
        pub->setMode(1);
        record.updateWithEffect(pub);
        pub->setMode(0);
        pub->setStreamEndTime(9.0f);
        EXPECT_EQ(record.nativeEffect(), pub);
        EXPECT_EQ(record.editorEffect()->mode(), 0);
        EXPECT_EQ(record.mode(), 1);
        // The end time was first set after the update, so the field still shows the 0.0 it had
        // before.
        EXPECT_EQ(record.clipOut(), 0.0);
    }
}

TEST(EffectRecordsTest, UpdateWithAnotherKindIsRefusedAndLogged) {
    // Constructed before the refused calls so that it is in place when they log.
    testkit::UmbLogCapture log;
    KTPBlurBackgroundEffect blur;
    blur.setBlurRadius(4.0f);
    // The id is remembered because a refused update must not touch it either, not just the radius.
    const int32_t id = blur.effectId();
    // An object of another kind and a null pointer are refused on separate paths, each with its
    // own message. The counts at the end expect one line for each.
    blur.updateWithEffect(std::make_shared<ZanfoAudioFade>());
    blur.updateWithEffect(nullptr);
    EXPECT_EQ(blur.effectId(), id);
    EXPECT_EQ(blur.blurRadius(), 4.0f);
    // Nothing was kept: the first read builds from the fields.
    ASSERT_NE(blur.editorEffect(), nullptr);
    EXPECT_EQ(blur.editorEffect()->blurRadius(), 4.0f);
    EXPECT_EQ(log.Count("KTPBlurBackgroundEffect", "update with another kind refused"), 1u);
    EXPECT_EQ(log.Count("KTPBlurBackgroundEffect", "update with nothing refused"), 1u);
}

// Covers the two moments at which the object is built: on the first read for a record made in
// code, and during loading for one read from a dictionary.
TEST(EffectRecordsTest, AudioEffectBuildsItsPublicObjectWhenNoneWasSet) {
    KTPAudioEffect record;
    record.setEffectType(4);
    record.setEffectParam(70);
    // The setters ran before this first read, so their values reach the object: effect type as
    // type, parameter as weight.
    std::shared_ptr<ZanfoAudioEffect> built = record.editorEffect();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->type(), 4);
    EXPECT_EQ(built->weight(), 70);
    EXPECT_EQ(record.editorEffect(), built);  // kept from then on

    // Loading builds it at once, from the loaded fields.
    auto loaded = std::dynamic_pointer_cast<KTPAudioEffect>(KTPEffect::effectWithDictionary(
        ParseObject(R"({"Type": "audio_effect", "EffectType": 2, "EffectParam": 30})").get()));
    ASSERT_NE(loaded, nullptr);
    // Comes too late to matter to the object, which loading already built with type 2. Setting a
    // field does not rebuild it.
    loaded->setEffectType(8);
    EXPECT_EQ(loaded->editorEffect()->type(), 2);
    EXPECT_EQ(loaded->editorEffect()->weight(), 30);
}

// Public object -> record -> JSON text -> record -> public object, for every kind.
TEST(EffectRecordsTest, EveryKindRoundTripsFromPublicObjectThroughText) {
    {
        auto pub = std::make_shared<ZanfoAudioEffect>();
        pub->setType(6);
        // A negative weight checks that the sign survives the 32-bit write and the text.
        pub->setWeight(-40);
        KTPAudioEffect record;
        record.updateWithEffect(pub);
        auto read = std::dynamic_pointer_cast<KTPAudioEffect>(ThroughText(record));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->editorEffect()->type(), 6);
        EXPECT_EQ(read->editorEffect()->weight(), -40);
    }
    for (bool fadeIn : {true, false}) {
        auto pub = std::make_shared<ZanfoAudioFade>();
        pub->setShape(3);
        pub->setDuration(0.7f);
        KTPAudioFadeEffect record;
        record.updateWithEffect(pub);
        // The direction is set on the record after the update, as the public object was given just
        // a shape and a duration. Looping over both values shows that false is carried as well as
        // true.
        record.setFadeIn(fadeIn);
        auto read = std::dynamic_pointer_cast<KTPAudioFadeEffect>(ThroughText(record));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->fadeIn(), fadeIn);
        EXPECT_EQ(read->editorEffect()->shape(), 3u);
        EXPECT_EQ(read->editorEffect()->duration(), 0.7f);
    }
    {
        auto pub = std::make_shared<ZanfoEffectBlurBackground>();
        // None of these three numbers is exact in binary, so equality below needs text with enough
        // digits to read back as the very same float.
        pub->setStreamStartTime(0.1f);
        pub->setStreamEndTime(12.3f);
        pub->setBlurRadius(7.7f);
        KTPBlurBackgroundEffect record;
        record.updateWithEffect(pub);
        auto read = std::dynamic_pointer_cast<KTPBlurBackgroundEffect>(ThroughText(record));
        ASSERT_NE(read, nullptr);
        std::shared_ptr<ZanfoEffectBlurBackground> back = read->editorEffect();
        EXPECT_EQ(back->streamStartTime(), 0.1f);
        EXPECT_EQ(back->streamEndTime(), 12.3f);
        EXPECT_EQ(back->blurRadius(), 7.7f);
        EXPECT_EQ(back->effectVid(), read->effectId());  // ids are never saved
        // Loading drew a fresh id, so the rebuilt object cannot be matched to the first one by id.
        EXPECT_NE(back->effectVid(), pub->effectVid());
    }
    {
        auto pub = std::make_shared<ZanfoEffectRunningDisplayMode>();
        pub->setStreamStartTime(2.2f);
        pub->setStreamEndTime(3.3f);
        pub->setMode(-1);
        KTPRunningDisplayEffect record;
        record.updateWithEffect(pub);
        auto read = std::dynamic_pointer_cast<KTPRunningDisplayEffect>(ThroughText(record));
        ASSERT_NE(read, nullptr);
        std::shared_ptr<ZanfoEffectRunningDisplayMode> back = read->editorEffect();
        EXPECT_EQ(back->streamStartTime(), 2.2f);
        EXPECT_EQ(back->streamEndTime(), 3.3f);
        EXPECT_EQ(back->mode(), -1);
    }
}

TEST(EffectRecordsTest, UnknownTypeIsKeptRawAndSavedBackUnchanged) {
    testkit::UmbLogCapture log;
    // The keys stand in alphabetical order with no spaces, and the nested list mixes integer,
    // fraction, string, null and boolean. That lets the saved text be compared character by
    // character.
    const std::string text =
        R"({"Extra":{"List":[1,2.5,"x",null,true]},"Speed":0.1,"Type":"sparkle_v9"})";
    std::shared_ptr<KTPDictionary> read = ParseObject(text);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(Text(read), text);  // the fixture is in the writer's own form
    // The plain factory answers null for an unknown tag. Code that must not lose such entries has
    // to use effectOrRawWithDictionary, as below.
    EXPECT_EQ(KTPEffect::effectWithDictionary(read.get()), nullptr);

    std::shared_ptr<KTPEffect> effect = KTPEffect::effectOrRawWithDictionary(read);
    ASSERT_NE(std::dynamic_pointer_cast<KTPRawEffect>(effect), nullptr);
    EXPECT_EQ(effect->type(), "sparkle_v9");
    EXPECT_EQ(Text(effect->saveToDictionary()), text);
    // The tag appears in the log, so an entry kept raw can be traced to its type.
    EXPECT_TRUE(log.Contains("sparkle_v9"));

    // A known tag through the same door is its kind, not raw.
    auto known = KTPEffect::effectOrRawWithDictionary(ParseObject(R"({"Type":"audio_fade"})"));
    EXPECT_NE(std::dynamic_pointer_cast<KTPAudioFadeEffect>(known), nullptr);
}

}  // namespace
}  // namespace zanfo
