// The time filter, the animated filter, the MV and the whole-timeline filter models: defaults,
// dictionary forms (exact keys, nulls, what each restore reads) and the filters' clamping and
// copying.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoLutFilterController.h"
#include "api/edit/objects/ZanfoShaderFilterController.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Checks that filter and MV models survive being written and restored, mostly by way of JSON text,
// so that nothing depends on the value types held in memory. Time filters and animated filters get
// a new id on restore, while the MV comes back with id 0. The later tests leave dictionaries
// behind: lut and shader filters are clamped, copied and cloned, then handed to controllers that
// share the model. Log captures are opened before the calls they watch and count every matching
// message until the test ends.
std::shared_ptr<KTPDictionary> FilterObjectsParse(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

// The dictionary written as JSON text and read back.
std::shared_ptr<KTPDictionary> FilterObjectsThroughText(const std::shared_ptr<KTPDictionary>& d) {
    // Either step can fail, and both failures end as a null pointer. Callers that dereference the
    // result assert on it first.
    std::optional<std::string> text = KTPJSONString(KTPValue(d), false);
    return text ? FilterObjectsParse(*text) : nullptr;
}

// A set makes the comparison independent of the order in which the dictionary lists its keys, but
// a missing or an extra key still fails.
std::set<std::string> FilterObjectsKeys(const KTPDictionary& dictionary) {
    std::set<std::string> keys;
    for (const auto& [key, value] : dictionary.entries()) keys.insert(key);
    return keys;
}

TEST(FilterObjectsTest, TimeFilterDictionaryKeepsOriginDuration) {
    ZanfoEffectTimeFilter fresh;
    EXPECT_EQ(fresh.param(), 1.0f);
    EXPECT_EQ(fresh.type(), ZanfoEffectTimeFilter::kTypeRate);

    ZanfoEffectTimeFilter repeat;
    repeat.setType(ZanfoEffectTimeFilter::kTypeRepeat);
    // Differs from the default of 1, so a restore that skipped the member would be noticed.
    repeat.setParam(2.5f);
    repeat.setStartTime(0.1f);
    repeat.setEndTime(4.0f);
    repeat.setOriginDuration(true);
    std::shared_ptr<KTPDictionary> written = FilterObjectsThroughText(repeat.toDictionary());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(FilterObjectsKeys(*written),
              (std::set<std::string>{"startTime", "endTime", "type", "param", "originDuration"}));

    // Both restore functions share one signature, so a list of function pointers can run the same
    // checks on each. A change to the signature of just one would stop this from compiling.
    for (auto restore :
         {&ZanfoEffectTimeFilter::initWithRestore, &ZanfoEffectTimeFilter::initWithDictionary}) {
        std::shared_ptr<ZanfoEffectTimeFilter> back = restore(written.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->type(), ZanfoEffectTimeFilter::kTypeRepeat);
        EXPECT_EQ(back->param(), 2.5f);
        // 0.1 has no exact binary form, so this holds only if the JSON text carries enough digits
        // to give the same float again.
        EXPECT_EQ(back->startTime(), 0.1f);
        EXPECT_EQ(back->endTime(), 4.0f);
        EXPECT_TRUE(back->originDuration());
        // A restored filter is a new object on the timeline and must not share the id of the one
        // it was written from.
        EXPECT_NE(back->vid(), repeat.vid());
    }
}

TEST(FilterObjectsTest, TimeFilterRestoreKeepsDefaultParamAndReadsStringsAsNumbers) {
    // Strings are accepted where numbers belong, even with a leading space: " 1.5" reads as 1.5
    // and "2" as the invert type. The null end time and the missing param fall back to defaults.
    auto dictionary = FilterObjectsParse(R"({"type": "2", "startTime": " 1.5", "endTime": null})");
    ASSERT_NE(dictionary, nullptr);
    std::shared_ptr<ZanfoEffectTimeFilter> filter =
        ZanfoEffectTimeFilter::initWithRestore(dictionary.get());
    // The default of param is 1 and not 0, so a restore must leave an absent member alone instead
    // of storing a zero.
    EXPECT_EQ(filter->param(), 1.0f);
    EXPECT_EQ(filter->type(), ZanfoEffectTimeFilter::kTypeInvert);
    EXPECT_EQ(filter->startTime(), 1.5f);
    EXPECT_EQ(filter->endTime(), 0.0f);
    EXPECT_FALSE(filter->originDuration());
    EXPECT_EQ(ZanfoEffectTimeFilter::initWithDictionary(nullptr)->param(), 1.0f);
}

TEST(FilterObjectsTest, EffectFilterWritesNullsAndBothRestoresReadParamString) {
    ZanfoEffectFilter fresh;
    EXPECT_EQ(fresh.startTime(), 0.0f);
    // The open end is a very large float. At this size neighbouring floats lie 1048576 apart and
    // the literal is a multiple of that (8796093 x 1048576), so the exact comparison is valid.
    // Adding a few seconds to it changes nothing.
    EXPECT_EQ(fresh.endTime(), 9223372013568.0f);
    EXPECT_EQ(fresh.streamEndTime(), 9223372013568.0f);
    std::shared_ptr<KTPDictionary> empty = fresh.toDictionary();
    EXPECT_EQ(FilterObjectsKeys(*empty),
              (std::set<std::string>{"uri", "startTime", "endTime", "streamStartTime",
                                     "streamEndTime", "paramString"}));
    // The key must exist and hold a null. Looking for the pointer first tells this apart from a
    // key that was left out.
    ASSERT_NE(empty->find("uri"), nullptr);
    EXPECT_TRUE(empty->find("uri")->isNull());
    EXPECT_TRUE(empty->find("paramString")->isNull());
    // The null comes back as no value, not as an empty string.
    EXPECT_FALSE(ZanfoEffectFilter::initWithRestore(empty.get())->paramString().has_value());

    auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>("/res/filters/glow");
    filter->setParamString(R"([{"name":"k","value":1}])");
    filter->setStreamStartTime(2.0f);
    filter->setStreamEndTime(6.5f);
    std::shared_ptr<KTPDictionary> written = FilterObjectsThroughText(filter->toDictionary());
    ASSERT_NE(written, nullptr);

    std::shared_ptr<ZanfoEffectFilter> restored = ZanfoEffectFilter::initWithRestore(written.get());
    // The path travels under the key "uri", so writer and restore have to agree on that name.
    EXPECT_EQ(restored->path(), "/res/filters/glow");
    EXPECT_EQ(restored->paramString(), filter->paramString());
    EXPECT_EQ(restored->streamStartTime(), 2.0f);
    EXPECT_EQ(restored->streamEndTime(), 6.5f);
    // Never set on this filter, so the large default itself has passed through the JSON text
    // unchanged.
    EXPECT_EQ(restored->endTime(), 9223372013568.0f);
    EXPECT_NE(restored->vid(), filter->vid());

    std::shared_ptr<ZanfoEffectFilter> read = ZanfoEffectFilter::initWithDictionary(written.get());
    EXPECT_EQ(read->path(), "/res/filters/glow");
    EXPECT_EQ(read->paramString(), filter->paramString());

    // Missing times keep the filter's defaults.
    std::shared_ptr<ZanfoEffectFilter> bare =
        ZanfoEffectFilter::initWithRestore(FilterObjectsParse(R"({"uri": 3})").get());
    // A number is not turned into a path, although the time filter above does turn strings into
    // numbers.
    EXPECT_FALSE(bare->path().has_value());
    EXPECT_EQ(bare->endTime(), 9223372013568.0f);
    EXPECT_EQ(bare->streamEndTime(), 9223372013568.0f);
}

TEST(FilterObjectsTest, MVStartsWithoutVoiceListAndWritesAnEmptyArray) {
    ZanfoEffectMV mv;
    // A new MV has no list at all, which differs from an empty list. The dictionary can't express
    // this, as both are written as an empty array.
    EXPECT_FALSE(mv.audioEffects().has_value());
    EXPECT_EQ(mv.duration(), 9223372013568.0f);
    EXPECT_EQ(mv.audioMixWeight(), 100);
    std::shared_ptr<KTPDictionary> written = mv.toDictionary();
    EXPECT_EQ(FilterObjectsKeys(*written),
              (std::set<std::string>{"startTime", "duration", "audioEffectVid", "disableAudio",
                                     "audioMixWeight", "audioDenoiseWeight", "denoise", "path",
                                     "icon", "name", "audioEffects"}));
    ASSERT_NE(written->pemrik_arrayValueForKey("audioEffects"), nullptr);
    EXPECT_EQ(written->pemrik_arrayValueForKey("audioEffects")->items().size(), 0u);
    // An unset path is written as an empty string here, whereas the animated filter writes a null.
    EXPECT_EQ(written->pemrik_stringValueForKey("path"), "");
}

TEST(FilterObjectsTest, MVRestoresGenericallyWithItsVoiceEffectsAndFades) {
    auto mv = ZanfoEffect::initWithFile<ZanfoEffectMV>("/res/mv/summer");
    mv->setStartTime(1.0f);
    mv->setDuration(2.5f);
    mv->setAudioEffectVid(44);
    mv->setDisableAudio(1);
    mv->setAudioMixWeight(70);
    mv->setAudioDenoiseWeight(3);
    mv->setDenoise(true);
    auto voice = std::make_shared<ZanfoAudioEffect>();
    voice->setType(5);
    voice->setWeight(80);
    // The whole list is handed over, because a new MV has none to append to.
    mv->setAudioEffects(ZanfoEffectMV::AudioEffectList{voice});
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(2);
    fade->setDuration(0.7f);
    mv->setFadeOut(fade);

    std::shared_ptr<ZanfoEffectMV> back =
        ZanfoEffectMV::initWithDictionary(FilterObjectsThroughText(mv->toDictionary()).get());
    ASSERT_NE(back, nullptr);
    // The id is not restored and none is drawn, so code that needs one must assign it. The voice
    // effect id below is a separate member and does come back.
    EXPECT_EQ(back->vid(), 0);
    EXPECT_EQ(back->path(), "/res/mv/summer");
    EXPECT_EQ(back->icon(), "/res/mv/summer/icon.png");
    EXPECT_EQ(back->name(), "summer");
    EXPECT_EQ(back->startTime(), 1.0f);
    EXPECT_EQ(back->duration(), 2.5f);
    EXPECT_EQ(back->audioEffectVid(), 44);
    EXPECT_EQ(back->disableAudio(), 1);
    EXPECT_EQ(back->audioMixWeight(), 70);
    EXPECT_EQ(back->audioDenoiseWeight(), 3);
    EXPECT_TRUE(back->denoise());
    ASSERT_TRUE(back->audioEffects().has_value());
    ASSERT_EQ(back->audioEffects()->size(), 1u);
    EXPECT_EQ(back->audioEffects()->front()->type(), 5);
    EXPECT_EQ(back->audioEffects()->front()->weight(), 80);
    // Only the fade-out was set, so the other one must stay null instead of becoming a fade with
    // default values.
    EXPECT_EQ(back->fadeIn(), nullptr);
    ASSERT_NE(back->fadeOut(), nullptr);
    EXPECT_EQ(back->fadeOut()->shape(), 2u);
    // 0.7 is inexact in binary as well, so the nested fade needs the same precision in the text as
    // the times of the filter itself.
    EXPECT_EQ(back->fadeOut()->duration(), 0.7f);
}

TEST(FilterObjectsTest, MVRestoreSkipsVoiceEffectsThatAreNoObjectsAlone) {
    testkit::UmbLogCapture log;
    // Of the three entries only the middle one is an object. The 7 and the "x" are skipped with
    // one message each, and the effect of type 3 ends up first.
    std::shared_ptr<ZanfoEffectMV> mv = ZanfoEffectMV::initWithDictionary(
        FilterObjectsParse(R"({"audioEffects": [7, {"type": 3}, "x"], "startTime": 2})").get());
    ASSERT_NE(mv, nullptr);
    ASSERT_TRUE(mv->audioEffects().has_value());
    ASSERT_EQ(mv->audioEffects()->size(), 1u);
    EXPECT_EQ(mv->audioEffects()->front()->type(), 3);
    EXPECT_EQ(log.Count("ZanfoEffectMV", "no object"), 2u);
    // Missing members keep the defaults; an absent list gives an empty one.
    EXPECT_EQ(mv->audioMixWeight(), 100);
    EXPECT_EQ(mv->duration(), 9223372013568.0f);
    EXPECT_EQ(mv->vid(), 0);
    std::shared_ptr<ZanfoEffectMV> bare = ZanfoEffectMV::initWithDictionary(nullptr);
    // A null dictionary is treated like an empty one, so even this MV has a list, unlike one built
    // directly.
    ASSERT_TRUE(bare->audioEffects().has_value());
    EXPECT_TRUE(bare->audioEffects()->empty());
}

TEST(FilterObjectsTest, LutIntensityStaysWithinZeroAndOne) {
    testkit::UmbLogCapture log;
    struct Case {
        float set;
        float reads;
    };
    // Values above 1 become 1, including infinity, values below 0 become 0, and 0.35 passes
    // unchanged.
    for (const Case& c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.35f, 0.35f},
                          Case{std::numeric_limits<float>::infinity(), 1.0f}}) {
        std::shared_ptr<ZanfoLutFilter> lut = ZanfoLutFilter::initWithPath("/res/lut/warm.png");
        EXPECT_EQ(lut->intensity(), 1.0f);
        lut->setIntensity(c.set);
        EXPECT_EQ(lut->intensity(), c.reads) << c.set;
    }
    std::shared_ptr<ZanfoLutFilter> lut = ZanfoLutFilter::initWithPath("/res/lut/warm.png");
    lut->setIntensity(0.25f);
    // NaN is neither above 1 nor below 0, so limiting the range can't give it a meaning. The
    // setter ignores it and keeps the 0.25 set before, which is neither limit nor the default.
    lut->setIntensity(std::nanf(""));
    EXPECT_EQ(lut->intensity(), 0.25f);
    // The capture also covers the loop above, so this proves that the clamped values, infinity
    // included, log no such message.
    EXPECT_EQ(log.Count("ZanfoLutFilter", "NaN"), 1u);
}

TEST(FilterObjectsTest, FilterCopiesKeepTheirClassAndCloneOnlyFromTheirKind) {
    std::shared_ptr<ZanfoLutFilter> lut = ZanfoLutFilter::initWithPath("/res/lut/a.png");
    lut->setIntensity(0.4f);
    // The cast succeeds only when the copy really is a lut filter. A copy made as the base class
    // would lose the intensity and give null here.
    auto lutCopy = std::dynamic_pointer_cast<ZanfoLutFilter>(lut->copy());
    ASSERT_NE(lutCopy, nullptr);
    EXPECT_NE(lutCopy.get(), lut.get());
    EXPECT_EQ(lutCopy->path(), "/res/lut/a.png");
    EXPECT_EQ(lutCopy->intensity(), 0.4f);

    std::shared_ptr<ZanfoShaderFilter> shader = ZanfoShaderFilter::initWithPath("/res/shader/x");
    auto shaderCopy = std::dynamic_pointer_cast<ZanfoShaderFilter>(shader->copy());
    ASSERT_NE(shaderCopy, nullptr);
    EXPECT_EQ(shaderCopy->path(), "/res/shader/x");

    // Cloning from another kind of filter leaves the target as it was. Even the path, which both
    // kinds have, is not taken over.
    lutCopy->cloneFrom(shader.get());
    EXPECT_EQ(lutCopy->path(), "/res/lut/a.png");
    EXPECT_EQ(lutCopy->intensity(), 0.4f);
    // The same rule in the other direction, from lut to shader.
    shaderCopy->cloneFrom(lut.get());
    EXPECT_EQ(shaderCopy->path(), "/res/shader/x");
}

TEST(FilterObjectsTest, ControllersHoldTheirModelAndRefuseNone) {
    testkit::UmbLogCapture log;
    std::shared_ptr<ZanfoLutFilter> lut = ZanfoLutFilter::initWithPath("/res/lut/a.png");
    auto lutController = ZanfoLutFilterController::initWithModel(lut);
    ASSERT_NE(lutController, nullptr);
    // The controller holds the same object and not a copy, so later changes to the filter are
    // visible through both model() and baseModel().
    EXPECT_EQ(lutController->model().get(), lut.get());
    EXPECT_EQ(lutController->baseModel().get(), lut.get());

    std::shared_ptr<ZanfoShaderFilter> shader = ZanfoShaderFilter::initWithPath("/res/shader/x");
    std::shared_ptr<ZanfoBaseFilterController> any =
        ZanfoShaderFilterController::initWithModel(shader);
    // The controller is held through its base type, and the casts show that its own class can
    // still be told apart at run time.
    EXPECT_NE(std::dynamic_pointer_cast<ZanfoShaderFilterController>(any), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<ZanfoLutFilterController>(any), nullptr);

    // Without a model the factory answers null instead of an empty controller, so callers have to
    // test the result before using it.
    EXPECT_EQ(ZanfoLutFilterController::initWithModel(nullptr), nullptr);
    EXPECT_EQ(ZanfoShaderFilterController::initWithModel(nullptr), nullptr);
    // One message for each refusal, under the name of the class concerned. The successful calls
    // earlier in this test add none.
    EXPECT_EQ(log.Count("ZanfoLutFilterController", "no model"), 1u);
    EXPECT_EQ(log.Count("ZanfoShaderFilterController", "no model"), 1u);
}

}  // namespace
}  // namespace zanfo
