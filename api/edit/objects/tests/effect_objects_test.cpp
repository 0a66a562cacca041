// The public effect objects: ids from the sticker generator, file-derived names, the music's unset
// stream values, and the dictionary forms of music, dub, blurred background and display mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffect.h"
#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Builds effect objects, writes them to dictionaries with toDictionary and reads them back through
// initWithDictionary or initWithRestore, checking both the exact keys and the values that return.
// JSON text enters through ParseObject, which answers null when the text doesn't parse or holds no
// object. The expected ids are relative to each other, because one generator serves all the
// effects and its position depends on what was built before. Music restores with id 0, while the
// blurred background and the display mode get an id of their own.
std::shared_ptr<KTPDictionary> ParseObject(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

// Collects the keys in the order in which entries() gives them. The expected lists below are
// alphabetical and compared element by element, so a new key must be added at its sorted place.
std::vector<std::string> Keys(const KTPDictionary& dictionary) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dictionary.entries()) keys.push_back(key);
    return keys;
}

TEST(EffectObjectsTest, IdsComeFromTheGeneratorAndOriginSurvivesEngineIds) {
    ZanfoEffectMusic first;
    // Must be built directly after the first one: any effect created in between would take the
    // next id, and the +1 below would fail.
    ZanfoEffectBlurBackground second;
    EXPECT_EQ(second.vid(), first.vid() + 1);
    EXPECT_EQ(first.originVid(), first.vid());

    // Replaces only the current id. The origin id keeps the number drawn at construction, so the
    // effect can still be traced back after the change.
    second.setEffectVid(7);
    EXPECT_EQ(second.effectVid(), 7);
    EXPECT_EQ(second.originVid(), first.vid() + 1);
    // The opposite case: the origin id changes and the current id stays 7.
    second.refreshOriginVid(-3);
    EXPECT_EQ(second.originVid(), -3);
    EXPECT_EQ(second.vid(), 7);
    // Draws a new number from the generator instead of counting on from 7. The generator has
    // already passed first + 1, so the result must be larger than that.
    second.updateVid();
    EXPECT_GT(second.vid(), first.vid() + 1);
}

TEST(EffectObjectsTest, InitWithFileNamesIconAndName) {
    struct Case {
        std::string path, icon, name;
    };
    // The second case shows that a trailing slash stays in the path but neither doubles the slash
    // in the icon nor empties the name. The third has no folder at all, so the whole text is the
    // name, and the icon is still appended as if it were a folder.
    const std::vector<Case> cases = {
        {"/res/effects/rain", "/res/effects/rain/icon.png", "rain"},
        {"/res/effects/rain/", "/res/effects/rain/icon.png", "rain"},
        {"song.m4a", "song.m4a/icon.png", "song.m4a"},
    };
    for (const Case& c : cases) {
        auto effect = ZanfoEffect::initWithFile<ZanfoEffectMusic>(c.path);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->path(), c.path);
        EXPECT_EQ(effect->icon(), c.icon) << c.path;
        EXPECT_EQ(effect->name(), c.name) << c.path;
        EXPECT_NE(effect->vid(), 0);
        EXPECT_DOUBLE_EQ(effect->duration(), 360000.0);
    }
}

TEST(EffectObjectsTest, NewMusicAnswersUnsetStreamValuesAndWritesThem) {
    ZanfoEffectMusic music;
    // None of these values has been set. The getters answer usable numbers, with the stream
    // duration equal to the default duration of 360000.
    EXPECT_EQ(music.streamStartTime(), 0.0);
    EXPECT_EQ(music.streamDuration(), 360000.0);
    EXPECT_EQ(music.audioMixWeight(), 100);
    EXPECT_TRUE(music.audioEffects().empty());

    std::shared_ptr<KTPDictionary> written = music.toDictionary();
    // Neither fade key is present, since a fade is written only when one is set.
    EXPECT_EQ(Keys(*written),
              (std::vector<std::string>{"audioDenoiseWeight", "audioEffects", "audioMixWeight",
                                        "denoise", "duration", "icon", "name", "path", "startTime",
                                        "streamDuration", "streamStartTime"}));
    // The dictionary receives what the getters answer, so a reader of the file sees 0 and 360000
    // and needs no rule for unset values.
    EXPECT_EQ(written->pemrik_doubleValueForKey("streamStartTime"), 0.0);
    EXPECT_EQ(written->pemrik_doubleValueForKey("streamDuration"), 360000.0);
    EXPECT_EQ(*written->pemrik_stringValueForKey("path"), "");
    EXPECT_EQ(written->pemrik_arrayValueForKey("audioEffects")->size(), 0u);

    music.setStreamDuration(12.5);
    EXPECT_EQ(music.streamDuration(), 12.5);
    music.setDuration(30.0);
    // A negative stream duration counts as unset, so the getter falls back to the duration: 12.5
    // was answered while it was set, and now 30 is.
    music.setStreamDuration(-1.0);
    EXPECT_EQ(music.streamDuration(), 30.0);
}

TEST(EffectObjectsTest, MusicRoundTripsThroughJsonText) {
    auto music = ZanfoEffect::initWithFile<ZanfoEffectMusic>("/music/a.mp3");
    // The values differ from the defaults, so a member lost on the way would show. The fractions
    // (1.25, 15.5, 0.5) are exact in binary, which allows comparing with EXPECT_EQ.
    music->setStartTime(1.25);
    music->setDuration(20.0);
    music->setStreamStartTime(3.0);
    music->setStreamDuration(15.5);
    music->setAudioMixWeight(80);
    music->setAudioDenoiseWeight(4);
    music->setDenoise(true);
    auto voice = std::make_shared<ZanfoAudioEffect>();
    voice->setType(3);
    voice->setWeight(60);
    music->audioEffects().push_back(voice);
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(2);
    fade->setDuration(0.5f);
    music->setFadeOut(fade);

    std::optional<std::string> text = KTPJSONString(KTPValue(music->toDictionary()), false);
    ASSERT_TRUE(text);
    // The parsed dictionary is a temporary that lives only until the end of this statement. The
    // restored music is read after that, so it must hold everything it needs itself.
    auto read = ZanfoEffectMusic::initWithDictionary(ParseObject(*text).get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->vid(), 0);  // the generic restore draws no id
    EXPECT_EQ(read->path(), "/music/a.mp3");
    EXPECT_EQ(read->icon(), "/music/a.mp3/icon.png");
    EXPECT_EQ(read->name(), "a.mp3");
    EXPECT_EQ(read->startTime(), 1.25);
    EXPECT_EQ(read->duration(), 20.0);
    EXPECT_EQ(read->streamStartTime(), 3.0);
    EXPECT_EQ(read->streamDuration(), 15.5);
    EXPECT_EQ(read->audioMixWeight(), 80);
    EXPECT_EQ(read->audioDenoiseWeight(), 4);
    EXPECT_TRUE(read->denoise());
    ASSERT_EQ(read->audioEffects().size(), 1u);
    EXPECT_EQ(read->audioEffects()[0]->type(), 3);
    EXPECT_EQ(read->audioEffects()[0]->weight(), 60);
    EXPECT_EQ(read->fadeIn(), nullptr);
    ASSERT_NE(read->fadeOut(), nullptr);
    EXPECT_EQ(read->fadeOut()->shape(), 2u);
    EXPECT_EQ(read->fadeOut()->duration(), 0.5f);
}

// Missing members and members of the wrong kind keep the class defaults; the id stays 0.
TEST(EffectObjectsTest, MusicRestoreKeepsDefaultsAndSkipsBadVoiceEffectsAlone) {
    testkit::UmbLogCapture log;
    // The two raw strings join into one JSON object. It has one usable number, an array where a
    // number belongs, a null, and a list with a plain 5 between two objects.
    auto read = ZanfoEffectMusic::initWithDictionary(
        ParseObject(R"({"duration": 9, "audioDenoiseWeight": [3], "denoise": null,)"
                    R"( "audioEffects": [{"type": 1}, 5, {"weight": 7}]})")
            .get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->vid(), 0);
    EXPECT_EQ(read->audioMixWeight(), 100);
    EXPECT_EQ(read->audioDenoiseWeight(), 0);
    EXPECT_EQ(read->startTime(), 0.0);
    EXPECT_EQ(read->streamStartTime(), 0.0);
    // No stream duration was given, so the restored duration of 9 is answered.
    EXPECT_EQ(read->streamDuration(), 9.0);
    // A missing path stays without a value here, although writing such a music gives an empty
    // string.
    EXPECT_FALSE(read->path());
    // The 5 is dropped and the rest move up, so the effect with weight 7 is found at index 1 and
    // not 2.
    ASSERT_EQ(read->audioEffects().size(), 2u);
    EXPECT_EQ(read->audioEffects()[0]->type(), 1);
    EXPECT_EQ(read->audioEffects()[1]->weight(), 7);
    EXPECT_TRUE(log.Contains("voice effect that is no object skipped"));

    // A null dictionary acts like an empty one: the result is a music with defaults, never null.
    auto empty = ZanfoEffectMusic::initWithDictionary(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->audioEffects().empty());
    EXPECT_EQ(empty->duration(), 360000.0);
    EXPECT_EQ(empty->audioMixWeight(), 100);
}

TEST(EffectObjectsTest, DubWritesTheKeysOfAMusicAndRestoresItsTimes) {
    auto dub = ZanfoEffect::initWithFile<ZanfoEffectDub>("/dub/take1.wav");
    dub->setStartTime(3.0);
    dub->setDuration(10.0);
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setDuration(1.0f);
    dub->setFadeIn(fade);

    std::shared_ptr<KTPDictionary> written = dub->toDictionary();
    ZanfoEffectMusic music;
    // The music needs a fade too, or its dictionary would lack the fadeIn key that the dub writes.
    // Only the keys are compared, not the values.
    music.setFadeIn(fade);
    EXPECT_EQ(Keys(*written), Keys(*music.toDictionary()));
    auto read = ZanfoEffectDub::initWithDictionary(written.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->path(), "/dub/take1.wav");
    EXPECT_EQ(read->startTime(), 3.0);
    EXPECT_EQ(read->duration(), 10.0);
    ASSERT_NE(read->fadeIn(), nullptr);
    EXPECT_EQ(read->fadeIn()->duration(), 1.0f);
}

TEST(EffectObjectsTest, BlurBackgroundWritesFourKeysAndRestoresItsDefaultRadius) {
    ZanfoEffectBlurBackground blur;
    EXPECT_EQ(blur.blurRadius(), 15.0f);
    blur.setStreamStartTime(0.1f);
    blur.setStreamEndTime(2.5f);
    blur.setTargetStreamId(42);
    // Set only to show that the path stays out of the dictionary.
    blur.setPath("/not/written");

    std::shared_ptr<KTPDictionary> written = blur.toDictionary();
    EXPECT_EQ(Keys(*written), (std::vector<std::string>{"blurRadius", "streamEndTime",
                                                        "streamStartTime", "targetStreamId"}));
    auto restored = ZanfoEffectBlurBackground::initWithRestore(written.get());
    // The f suffix matters: 0.1f is not equal to the double 0.1, so the value has to come back as
    // the same float.
    EXPECT_EQ(restored->streamStartTime(), 0.1f);
    EXPECT_EQ(restored->streamEndTime(), 2.5f);
    EXPECT_EQ(restored->targetStreamId(), 42);
    EXPECT_EQ(restored->blurRadius(), 15.0f);
    EXPECT_NE(restored->vid(), blur.vid());

    // Missing, null or of the wrong kind: the radius a new background has.
    for (const KTPValue& radius : {KTPValue(), KTPValue(std::make_shared<KTPArray>())}) {
        // The first pass stores a null and the second an empty array. Both restore functions must
        // then answer 15 and still read the other members.
        written->set("blurRadius", radius);
        for (auto read : {ZanfoEffectBlurBackground::initWithRestore(written.get()),
                          ZanfoEffectBlurBackground::initWithDictionary(written.get())}) {
            EXPECT_EQ(read->blurRadius(), 15.0f);
            EXPECT_EQ(read->targetStreamId(), 42);
        }
        // After the last pass this leaves the dictionary without the key, which is the missing
        // case checked below the loop.
        written->remove("blurRadius");
    }
    EXPECT_EQ(ZanfoEffectBlurBackground::initWithRestore(written.get())->blurRadius(), 15.0f);
}

TEST(EffectObjectsTest, RunningDisplayModeReadsNumbersGivenAsStrings) {
    ZanfoEffectRunningDisplayMode display;
    display.setStreamStartTime(1.5f);
    display.setStreamEndTime(4.0f);
    display.setMode(1);
    display.setTargetStreamId(9);
    std::shared_ptr<KTPDictionary> written = display.toDictionary();
    EXPECT_EQ(Keys(*written), (std::vector<std::string>{"mode", "streamEndTime", "streamStartTime",
                                                        "targetStreamId"}));
    auto read = ZanfoEffectRunningDisplayMode::initWithDictionary(written.get());
    EXPECT_EQ(read->streamStartTime(), 1.5f);
    EXPECT_EQ(read->streamEndTime(), 4.0f);
    EXPECT_EQ(read->mode(), 1);
    EXPECT_EQ(read->targetStreamId(), 9);
    // Here initWithDictionary also draws an id, unlike that of the music, which leaves 0.
    EXPECT_NE(read->vid(), display.vid());

    // The numbers arrive as JSON strings and are converted, so "0.25" reads as 0.25 and "12" as
    // 12. The end time is absent and stays 0.
    auto fromText = ZanfoEffectRunningDisplayMode::initWithRestore(
        ParseObject(R"({"streamStartTime": "0.25", "mode": "1", "targetStreamId": "12"})").get());
    EXPECT_EQ(fromText->streamStartTime(), 0.25f);
    EXPECT_EQ(fromText->streamEndTime(), 0.0f);
    EXPECT_EQ(fromText->mode(), 1);
    EXPECT_EQ(fromText->targetStreamId(), 12);
}

}  // namespace
}  // namespace zanfo
