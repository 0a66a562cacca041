// Main-track clip records: the stored media type, the loading rules for durations, weights,
// effects and actions, the record they mirror and the timeline place they take, the effects a
// refresh from the record keeps, retargeting by media identifier, the border record, and every
// main clip kind through a project file's text and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/project/KTPClipBorderInfo.h"
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/tests/support/RecordJSON.h"
#include "platform/DataRoot.h"
#include "sdk/ZanfoSDKColor.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::PlatformColor;
using project_test::ParseObject;
using project_test::Text;

// Text that does not parse is reported together with the text, but the load still goes on with a
// null dictionary: ASSERT cannot be used in a function that returns a value.
std::shared_ptr<KTPVideoTrackClip> MainClipFromText(const std::string& text) {
    std::shared_ptr<KTPDictionary> stored = ParseObject(text);
    EXPECT_TRUE(stored) << text;
    return KTPVideoTrackClip::initWithDictionary(stored.get());
}

// A set, so that comparing keys does not depend on the order in which the dictionary holds them.
std::set<std::string> MainClipKeys(const KTPDictionary& dictionary) {
    std::set<std::string> keys;
    for (const auto& [key, value] : dictionary.entries()) keys.insert(key);
    return keys;
}

// Each call makes a new object, so tests that compare pointers can tell one fade from another.
std::shared_ptr<ZanfoTransitionEffect> MainClipFade(float overlap) {
    auto fade = std::make_shared<ZanfoTransitionEffectFade>();
    fade->setOverlapDuration(overlap);
    return fade;
}

// The file and the clip number the media kinds differently: a GIF is 2 in the file and 3 in
// memory. A number the file format does not know loads as video and is saved as 0, so a stored 7
// does not survive a load and a save.
TEST(VideoTrackClipRecord, MediaTypeInTheFileAndTheSourceKind) {
    struct Case {
        const char* stored;  // "Type" as written in the file
        // The number held in memory, after the stored one has been translated.
        int64_t type;
        uint64_t sourceKind;
        // "Type" after one load and one save. It differs from the stored number where that was out
        // of range.
        int32_t savedAgain;
    };
    // A number in quotes is read like a plain one, so "2" in quotes is still a GIF, while null
    // falls back to video.
    const Case cases[] = {
        {"0", 0, KTPSource::kTypeVideo, 0},   {"1", 1, KTPSource::kTypeImage, 1},
        {"2", 3, KTPSource::kTypeGif, 2},     {"3", 0, KTPSource::kTypeVideo, 0},
        {"7", 0, KTPSource::kTypeVideo, 0},   {"-1", 0, KTPSource::kTypeVideo, 0},
        {"\"2\"", 3, KTPSource::kTypeGif, 2}, {"null", 0, KTPSource::kTypeVideo, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Source names nothing but a path without an extension, so the source kind checked below
        // has to come from the clip's own Type.
        std::shared_ptr<KTPVideoTrackClip> clip = MainClipFromText(
            std::string(R"({"Source": {"Path": "/m/a"}, "Type": )") + c.stored + "}");
        EXPECT_EQ(clip->type(), c.type);
        EXPECT_EQ(clip->source()->type(), c.sourceKind);
        EXPECT_EQ(clip->source()->path(), "/m/a");
        EXPECT_EQ(clip->saveToDictionary()->pemrik_intValueForKey("Type"), c.savedAgain);
    }
    // In memory: 3 -> 2, 1 -> 1, else 0; and back 2 -> 3, 1 -> 1, else 0.
    for (int64_t type : {-5, 0, 1, 2, 3, 4}) {
        // The same number is fed to both directions, once as a type in memory and once as a stored
        // one. They undo each other for 0, 1 and the pair 3 and 2 only: 2 in memory is stored as
        // 0, and a stored 3 is read as 0.
        const int64_t stored = KTPBaseVideoTrackClip::storeValueWithClipType(type);
        EXPECT_EQ(stored, type == 3 ? 2 : type == 1 ? 1 : 0) << type;
        EXPECT_EQ(KTPBaseVideoTrackClip::clipTypeWithStoreValue(type), type == 2   ? 3
                                                                       : type == 1 ? 1
                                                                                   : 0)
            << type;
    }
}

// Type decides whether the stored Duration counts. With Type 1 the length is TimelineOut minus
// TimelineIn, 5.0 - 2.0 = 3.0, and the stored 1.0 is ignored; types 0 and 2 keep the 1.0.
TEST(VideoTrackClipRecord, LoadingRulesForDurationAndWeights) {
    struct Case {
        const char* json;
        double clipDuration;
        int32_t mixWeight;
    };
    // A MixWeight of -1 becomes 50, but a missing one stays 0, so the two must not be treated
    // alike. Numbers in strings are converted, while an array or an object in a number's place
    // reads as 0.
    const Case cases[] = {
        // A still image lasts as long as it stands on the timeline.
        {R"({"Type": 1, "TimelineIn": 2.0, "TimelineOut": 5.0, "Duration": 1.0})", 3.0, 0},
        {R"({"Type": 1, "TimelineIn": 2.0, "TimelineOut": 5.0})", 3.0, 0},
        {R"({"Type": 0, "TimelineIn": 2.0, "TimelineOut": 5.0, "Duration": 1.0})", 1.0, 0},
        {R"({"Type": 2, "TimelineIn": 2.0, "TimelineOut": 5.0, "Duration": 1.0})", 1.0, 0},
        {R"({"Duration": "1.25", "MixWeight": -1})", 1.25, 50},
        {R"({"MixWeight": 80})", 0.0, 80},
        {R"({"MixWeight": "80"})", 0.0, 80},
        {R"({"MixWeight": [80], "Duration": {}})", 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::shared_ptr<KTPVideoTrackClip> clip = MainClipFromText(c.json);
        // Exact comparison of doubles works because 0, 1, 1.25 and 3 have exact binary forms, so
        // passing through single precision changes nothing.
        EXPECT_EQ(clip->clipDuration(), c.clipDuration);
        EXPECT_EQ(clip->mixWeight(), c.mixWeight);
        std::shared_ptr<KTPDictionary> saved = clip->saveToDictionary();
        // The resolved weight is what gets saved: a file that held -1 holds 50 after the next
        // save.
        EXPECT_EQ(saved->pemrik_intValueForKey("MixWeight"), c.mixWeight);
        EXPECT_EQ(saved->pemrik_floatValueForKey("Duration"), c.clipDuration);
        // The record built for the editor must get the resolved weight as well, not the one
        // written in the file.
        EXPECT_EQ(clip->toNativeClip()->audioMixWeight(), c.mixWeight);
    }
}

// The input mixes proper values with ones that need converting, and leaves many keys out, to show
// which keys a save writes regardless of what was loaded.
TEST(VideoTrackClipRecord, SavedKeysAndClassType) {
    // Opened before any clip is made, so that the line logged for the base class further down
    // falls within the capture.
    testkit::UmbLogCapture log;
    std::shared_ptr<KTPVideoTrackClip> main = MainClipFromText(
        R"({"OutputWidth": 720, "OutputHeight": 1280, "DisplayMode": 2, "ClassType": "pip",
            "Width": 1919.9, "Rotation": 90, "HorizontalFlip": "yes", "NodeKey": "n-1",
            "In": 0.1, "BrightnessValue": 0.3})");
    // The output size is read from its two keys, yet neither is in the set of saved keys below, so
    // a save does not carry it on.
    EXPECT_EQ(main->outputSize(), (ZanfoSize{720.0, 1280.0}));
    EXPECT_EQ(main->displayMode(), 2);
    // The fraction is cut off, not rounded: 1919.9 gives 1919, not 1920.
    EXPECT_EQ(main->clipWidth(), 1919);
    // The word "yes" counts as true. It is saved as a real boolean, which is checked further down.
    EXPECT_TRUE(main->horizontalFlip());
    EXPECT_EQ(main->nodeKey(), "n-1");
    std::shared_ptr<KTPDictionary> saved = main->saveToDictionary();
    // The whole set is compared, so adding a key to the save or dropping one fails here until this
    // list is changed too. Keys the input never had, such as Out and ContrastValue, are written as
    // well.
    const std::set<std::string> mainKeys = {"ClassType",
                                            "Type",
                                            "Source",
                                            "In",
                                            "Out",
                                            "Duration",
                                            "TimelineIn",
                                            "TimelineOut",
                                            "Width",
                                            "Height",
                                            "Rotation",
                                            "BrightnessValue",
                                            "ContrastValue",
                                            "VignetteValue",
                                            "SaturationValue",
                                            "SharpnessValue",
                                            "HorizontalFlip",
                                            "MixWeight",
                                            "DenoiseWeight",
                                            "NodeKey",
                                            "Effects",
                                            "Actions",
                                            "DisplayMode"};
    EXPECT_EQ(MainClipKeys(*saved), mainKeys);
    // The class decides the tag; the stored one is not read. Fractions in single precision.
    EXPECT_EQ(saved->pemrik_stringValueForKey("ClassType"), "main");
    // A clip loaded without a Source still writes one, with two empty strings and no Path. The
    // text lists keys in alphabetical order, which is what makes such literal comparisons stable.
    EXPECT_EQ(Text(saved->pemrik_dictionaryValueForKey("Source")), R"({"SourceId":"","URL":""})");
    EXPECT_EQ(saved->find("In")->kind(), KTPValue::Kind::kFloat);
    // 0.1 has no exact binary form, so the saved value is the float nearest to it, widened again.
    // Comparing with the double 0.1 would fail.
    EXPECT_EQ(saved->pemrik_floatValueForKey("In"), double{0.1f});
    EXPECT_EQ(saved->find("HorizontalFlip")->kind(), KTPValue::Kind::kBool);

    // No node key: the key is left out.
    main->setNodeKey(std::nullopt);
    // The node key is optional, and its absence shows as a missing key, not as null or an empty
    // string.
    EXPECT_FALSE(main->saveToDictionary()->find("NodeKey"));

    // The base names no class: logged, and the tag is left out.
    KTPBaseVideoTrackClip base;
    // Saving the base class is not fatal: the dictionary is still made, just without the tag.
    EXPECT_FALSE(base.saveToDictionary()->find("ClassType"));
    // The message is matched by its text, so rewording it in the class breaks this check.
    EXPECT_TRUE(log.Contains("子类必须给出类型", "KTPBaseVideoTrackClip"));
    EXPECT_EQ(KTPVideoTrackClip::ClipClassType(), "main");
}

// A bad element costs only itself. Those that are no objects are dropped, objects of an unknown
// kind are kept raw, and the rest keep their order, so indexes below count the elements that
// survived.
TEST(VideoTrackClipRecord, EffectsAndActionsLoadElementByElement) {
    testkit::UmbLogCapture log;
    // Six effects go in, and 7 and "blur" are dropped, which leaves four. Of the four actions "x"
    // and null are dropped, which leaves two.
    std::shared_ptr<KTPVideoTrackClip> clip = MainClipFromText(R"({
        "Effects": [7, {"Type": "audio_effect", "EffectType": 3, "EffectParam": 40},
                    {"Type": "sparkle", "Glow": [1, 2]}, "blur",
                    {"Type": "blur_background", "In": 0.5, "Out": 2.0, "BlurRadius": 15.0},
                    {"Type": "transition", "TransitionType": 9, "OverlapDuration": 0.5}],
        "Actions": ["x", {"Type": "alpha", "From": 0.25, "To": 1.0},
                    {"Type": "spin", "Turns": 3}, null]})");
    const std::vector<std::shared_ptr<KTPEffect>>& effects = clip->internalEffects();
    ASSERT_EQ(effects.size(), 4u);
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPAudioEffect>(effects[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPRawEffect>(effects[1]));
    EXPECT_EQ(clip->blurBackgroundEffects().size(), 1u);
    // The kind "transition" is known, but number 9 gives no transition, so the element is kept
    // raw. That is why transitionEffect() is null on the next line even though the list holds an
    // element of that type.
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPRawEffect>(effects[3]));
    EXPECT_FALSE(clip->transitionEffect());
    ASSERT_EQ(clip->internalActions().size(), 2u);
    EXPECT_EQ(clip->internalActions()[0]->type(), "alpha");
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPRawAction>(clip->internalActions()[1]));
    EXPECT_EQ(log.Count("KTPEffect", "no object; skipped"), 2u);
    // A null element is skipped in the same way as a string. The count is a lower bound, unlike
    // the exact one for effects.
    EXPECT_GE(log.Count("KTPAction", "no object; skipped"), 2u);

    // What no factory knows is written back in its place, as read.
    std::shared_ptr<KTPDictionary> saved = clip->saveToDictionary();
    const std::shared_ptr<KTPArray> savedEffects = saved->pemrik_arrayValueForKey("Effects");
    ASSERT_EQ(savedEffects->size(), 4u);
    // Unknown keys come back with their nested values intact, here the array under Glow.
    EXPECT_EQ(Text((*savedEffects)[1].dictionary()), R"({"Glow":[1,2],"Type":"sparkle"})");
    // No defaults are added to a raw element on saving: exactly the three keys that were read are
    // written.
    EXPECT_EQ(Text((*savedEffects)[3].dictionary()),
              R"({"OverlapDuration":0.5,"TransitionType":9,"Type":"transition"})");
    const std::shared_ptr<KTPArray> savedActions = saved->pemrik_arrayValueForKey("Actions");
    ASSERT_EQ(savedActions->size(), 2u);
    EXPECT_EQ(Text((*savedActions)[1].dictionary()), R"({"Turns":3,"Type":"spin"})");

    // A list that is no array reads as empty, with a line.
    std::shared_ptr<KTPVideoTrackClip> bare =
        MainClipFromText(R"({"Effects": {"Type": "audio_effect"}, "Actions": "alpha"})");
    // An object in the list's place is not taken as a list of one, even though it would be a valid
    // effect by itself.
    EXPECT_TRUE(bare->internalEffects().empty());
    EXPECT_TRUE(bare->internalActions().empty());
    // One line for each of the two lists. The capture covers the whole test, so this also shows
    // that the proper arrays of the first clip logged none.
    EXPECT_EQ(log.Count("KTPBaseVideoTrackClip", "is no array"), 2u);
    // The key is written all the same, as an empty array, so a save replaces the malformed value.
    EXPECT_EQ(bare->saveToDictionary()->pemrik_arrayValueForKey("Effects")->size(), 0u);
}

// Two sets of times are kept apart: In and Out are places in the media, TimelineIn and TimelineOut
// are places in the project. Moving the clip on the timeline must leave its length alone.
TEST(VideoTrackClipRecord, RecordTimesAndTimelinePlace) {
    auto record = std::make_shared<ZanfoClip>();
    record->setStreamId(131999);
    record->setStartTime(1.5);
    record->setDuration(4.0);
    std::shared_ptr<KTPVideoTrackClip> clip = KTPVideoTrackClip::initWithClip(record);
    EXPECT_EQ(clip->mediaId(), 131999);
    EXPECT_EQ(clip->clipIn(), 1.5);
    // The record holds a start and a length, the clip holds two ends: 1.5 + 4.0 = 5.5. On the
    // timeline a new clip starts at 0.0 and so ends at 4.0.
    EXPECT_EQ(clip->clipOut(), 5.5);
    EXPECT_EQ(clip->clipDuration(), 4.0);
    EXPECT_EQ(clip->timelineIn(), 0.0);
    EXPECT_EQ(clip->timelineOut(), 4.0);

    // A transition starts the clip earlier by its overlap.
    record->setTransitionEffect(MainClipFade(0.5f));
    clip->updateWithClip(record);
    // The argument is the start before the overlap is taken off: 10.0 - 0.5 = 9.5, and with the
    // length of 4.0 the end is 13.5.
    clip->setTimelineInWithoutTransition(10.0);
    EXPECT_EQ(clip->timelineIn(), 9.5);
    EXPECT_EQ(clip->timelineOut(), 13.5);
    EXPECT_EQ(clip->duration(), 4.0);

    // The same start again does not place the clip anew.
    clip->setTimelineIn(0.0);
    // The call is measured against the start it was last given, 10.0, not against timelineIn. So
    // it does nothing here, and the 0.0 set by hand stands.
    clip->setTimelineInWithoutTransition(10.0);
    EXPECT_EQ(clip->timelineIn(), 0.0);
    // A different start does place the clip: 20.0 - 0.5 = 19.5, and 19.5 + 4.0 = 23.5.
    clip->setTimelineInWithoutTransition(20.0);
    EXPECT_EQ(clip->timelineIn(), 19.5);
    EXPECT_EQ(clip->timelineOut(), 23.5);

    // A new record takes the clip's length from the timeline.
    clip->setTimelineIn(9.5);
    clip->setTimelineOut(13.5);
    std::shared_ptr<ZanfoClip> built = clip->toNativeClip();
    EXPECT_EQ(built->duration(), 4.0);
    EXPECT_EQ(built->startTime(), 1.5);
    EXPECT_EQ(built->streamId(), 131999);

    // A loaded clip places itself by the record it builds from its own fields.
    std::shared_ptr<KTPVideoTrackClip> loaded = MainClipFromText(R"({"TimelineIn": 1.0,
        "TimelineOut": 3.0, "Effects": [{"Type": "transition", "TransitionType": 4,
        "OverlapDuration": 0.25}]})");
    // This clip was never given a record, so the overlap comes from the stored transition: 6.0 -
    // 0.25 = 5.75. The length is that of the stored timeline ends, 3.0 - 1.0 = 2.0, which gives an
    // end of 7.75.
    loaded->setTimelineInWithoutTransition(6.0);
    EXPECT_EQ(loaded->timelineIn(), 5.75);
    EXPECT_EQ(loaded->timelineOut(), 7.75);
}

// Comparing shared pointers compares addresses, so the checks here are about which object is held,
// not about equal contents.
TEST(VideoTrackClipRecord, RecordIdentity) {
    auto record = std::make_shared<ZanfoClip>();
    auto transition = MainClipFade(0.5f);
    auto voice = std::make_shared<ZanfoAudioEffect>();
    auto fadeIn = std::make_shared<ZanfoAudioFade>();
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    record->setTransitionEffect(transition);
    record->audioEffects().push_back(voice);
    record->setFadeIn(fadeIn);
    record->addAction(alpha);
    std::shared_ptr<KTPVideoTrackClip> clip = KTPVideoTrackClip::initWithClip(record);

    // The caller's objects themselves are kept, not copies.
    EXPECT_EQ(clip->nativeClip(), record);
    // Both getters give the one record the clip holds.
    EXPECT_EQ(clip->editorClip(), record);
    ASSERT_TRUE(clip->transitionEffect());
    EXPECT_EQ(clip->transitionEffect()->editorEffect(), transition);
    ASSERT_TRUE(clip->audioEffect());
    EXPECT_EQ(clip->audioEffect()->editorEffect(), voice);
    ASSERT_TRUE(clip->fadeInEffect());
    EXPECT_EQ(clip->fadeInEffect()->editorEffect(), fadeIn);
    // A fade the record lacks gives no effect at all, not an empty one.
    EXPECT_FALSE(clip->fadeOutEffect());
    ASSERT_EQ(clip->internalActions().size(), 1u);
    EXPECT_EQ(clip->internalActions()[0]->nativeAction(), alpha);

    // Every toNativeClip is a new record; it carries the same public objects.
    std::shared_ptr<ZanfoClip> first = clip->toNativeClip();
    std::shared_ptr<ZanfoClip> second = clip->toNativeClip();
    EXPECT_NE(first, second);
    EXPECT_NE(first, record);
    EXPECT_EQ(first->transitionEffect(), transition);
    // The lists are compared element by element through their pointers, so the new record has to
    // hold the very same actions.
    EXPECT_EQ(first->allActions(), record->allActions());
    // Building new records leaves the clip's own one in place.
    EXPECT_EQ(clip->nativeClip(), record);

    // A loaded clip builds its record once and keeps it; setNativeClip replaces it.
    std::shared_ptr<KTPVideoTrackClip> loaded = MainClipFromText("{}");
    // The first call has nothing to return and builds the record. The second must return the same
    // one, or changes made to the first would be lost.
    const std::shared_ptr<ZanfoClip> built = loaded->nativeClip();
    EXPECT_EQ(loaded->nativeClip(), built);
    loaded->setNativeClip(record);
    EXPECT_EQ(loaded->editorClip(), record);
}

// A clip as loaded from a file, with effects and actions the record does not carry.
std::shared_ptr<KTPVideoTrackClip> MainClipWithKeptParts() {
    // The audio effect and the alpha action are of kinds a record carries, so a refresh replaces
    // them. The blur, the display mode and the raw elements have no place in it and must be kept.
    // Transition 9 is the special case, since it is a transition the editor cannot represent.
    return MainClipFromText(R"({"Effects": [
        {"Type": "audio_effect", "EffectType": 1, "EffectParam": 10},
        {"Type": "blur_background", "In": 0.0, "Out": 1.0, "BlurRadius": 15.0},
        {"Type": "transition", "TransitionType": 9},
        {"Type": "running_display_mode", "In": 0.0, "Out": 1.0, "Mode": 2},
        {"Type": "sparkle"}],
      "Actions": [{"Type": "spin"}, {"Type": "alpha", "From": 0.0, "To": 1.0}]})");
}

// Types are listed in the clip's own order, so the comparisons check places as well as membership.
std::vector<std::string> MainClipEffectTypes(const KTPVideoTrackClip& clip) {
    std::vector<std::string> types;
    for (const auto& effect : clip.internalEffects()) types.push_back(effect->type());
    return types;
}

TEST(VideoTrackClipRecord, RefreshFromTheRecordKeepsWhatItDoesNotCarry) {
    // These three are shared by every record the lambda below makes, so each case can check that
    // the clip holds these very objects.
    auto voice = std::make_shared<ZanfoAudioEffect>();
    auto fadeOut = std::make_shared<ZanfoAudioFade>();
    auto scale = std::make_shared<ZanfoScaleAction>();
    const auto newRecord = [&](std::shared_ptr<ZanfoTransitionEffect> transition) {
        auto record = std::make_shared<ZanfoClip>();
        record->setTransitionEffect(std::move(transition));
        record->audioEffects().push_back(voice);
        record->setFadeOut(fadeOut);
        record->addAction(scale);
        return record;
    };
    using Types = std::vector<std::string>;
    struct Case {
        const char* what;
        // Chooses between a record with a fade and one with no transition.
        bool withTransition;
        Types effects;
    };
    // What the record carries comes first, in the order transition, audio effects, fades, and what
    // is kept follows in its order from the file. So "transition" moves from fourth place, as the
    // raw element, to first, as the new fade, and never appears twice.
    const Case cases[] = {
        // A plain refresh keeps the transition no factory knows: the editor never had it.
        {"synchronised",
         false,
         {"audio_effect", "audio_fade", "blur_background", "transition", "running_display_mode",
          "sparkle"}},
        // A transition applied replaces it.
        {"transition applied",
         true,
         {"transition", "audio_effect", "audio_fade", "blur_background", "running_display_mode",
          "sparkle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<KTPVideoTrackClip> clip = MainClipWithKeptParts();
        // Held from before the refresh, so that the object found afterwards can be compared with
        // it.
        const std::shared_ptr<KTPBlurBackgroundEffect> blur = clip->blurBackgroundEffects()[0];
        clip->updateWithClip(newRecord(c.withTransition ? MainClipFade(0.5f) : nullptr));
        EXPECT_EQ(MainClipEffectTypes(*clip), c.effects);
        ASSERT_EQ(clip->blurBackgroundEffects().size(), 1u);
        EXPECT_EQ(clip->blurBackgroundEffects()[0], blur);  // the same object, kept
        ASSERT_TRUE(clip->audioEffect());
        // The audio effect loaded from the file is gone, replaced by the record's; otherwise the
        // type would appear twice in the list.
        EXPECT_EQ(clip->audioEffect()->editorEffect(), voice);
        ASSERT_TRUE(clip->fadeOutEffect());
        EXPECT_EQ(clip->fadeOutEffect()->editorEffect(), fadeOut);
        // The record's actions, then those kept as read.
        ASSERT_EQ(clip->internalActions().size(), 2u);
        // The alpha action from the file is dropped, because actions of known kinds are taken from
        // the record. The spin action is kept, behind the record's, because it was only ever held
        // raw.
        EXPECT_EQ(clip->internalActions()[0]->nativeAction(), scale);
        EXPECT_EQ(clip->internalActions()[1]->type(), "spin");
    }

    // A transition removed from the record goes from the clip.
    std::shared_ptr<KTPVideoTrackClip> clip = MainClipWithKeptParts();
    clip->updateWithClip(newRecord(MainClipFade(0.5f)));
    // The first refresh replaced the raw transition with a fade, and this one takes the fade away.
    // The raw one does not return, since nothing holds on to it once it has been replaced.
    clip->updateWithClip(newRecord(nullptr));
    EXPECT_EQ(MainClipEffectTypes(*clip), (Types{"audio_effect", "audio_fade", "blur_background",
                                                 "running_display_mode", "sparkle"}));
    testkit::UmbLogCapture log;
    // A null record is logged and changes nothing: the five effects of the list above are still
    // there.
    clip->updateWithClip(nullptr);
    EXPECT_EQ(clip->internalEffects().size(), 5u);
    EXPECT_TRUE(log.Contains("no clip record", "KTPVideoTrackClip"));
}

// Effects and actions name the clip they work on by its identifier, so a new identifier has to
// reach them too, or they would go on pointing at the old one.
TEST(VideoTrackClipRecord, MediaIdRetargetsEffectsAndActions) {
    std::shared_ptr<KTPVideoTrackClip> clip = MainClipFromText(R"({"Effects": [
        {"Type": "blur_background", "In": 0.0, "Out": 1.0, "BlurRadius": 15.0},
        {"Type": "running_display_mode", "Mode": 1}, {"Type": "sparkle"}],
      "Actions": [{"Type": "alpha"}, {"Type": "scale"}, {"Type": "spin"}]})");
    clip->updateMediaId(7);
    EXPECT_EQ(clip->mediaId(), 7);
    ASSERT_EQ(clip->blurBackgroundEffects().size(), 1u);
    ASSERT_EQ(clip->runningDisplayEffects().size(), 1u);
    ASSERT_EQ(clip->internalActions().size(), 3u);
    // The target is read from the editor's object, as that is the one that must follow the clip.
    EXPECT_EQ(clip->blurBackgroundEffects()[0]->editorEffect()->targetStreamId(), 7);
    EXPECT_EQ(clip->runningDisplayEffects()[0]->editorEffect()->targetStreamId(), 7);
    // Only the alpha and scale actions are looked at. The third, spin, is a raw one.
    for (size_t i = 0; i < 2; ++i) {
        const std::shared_ptr<ZanfoAction>& action = clip->internalActions()[i]->editorAction();
        EXPECT_EQ(action->targetID(), 7) << i;
        // The target identifier is marked as that of a stream, which goes together with the number
        // itself.
        EXPECT_TRUE(action->isStream()) << i;
    }
    // Identifiers are never saved; a loaded clip takes a fresh one.
    EXPECT_FALSE(clip->saveToDictionary()->find("MediaId"));
    EXPECT_GT(MainClipFromText("{}")->mediaId(), 131072);
}

// A transition made from a path depends on files outside the project, so the clip lists it among
// its resources and can drop it when asked to by that resource.
TEST(VideoTrackClipRecord, CustomTransitionIsAResource) {
    auto record = std::make_shared<ZanfoClip>();
    record->setSrc("/m/clips/beach.mp4");
    record->setTransitionEffect(ZanfoTransitionEffect::initWithPath("/m/transitions/wave"));
    std::shared_ptr<KTPVideoTrackClip> clip = KTPVideoTrackClip::initWithClip(record);
    // The record and the clip are both given 12, so that they agree on the identifier.
    record->setStreamId(12);
    clip->updateMediaId(12);
    // The description shows just the file name, not the folders before it.
    EXPECT_EQ(clip->description(), "VideoTrackClip{ID=12, S=beach.mp4}");

    std::vector<std::shared_ptr<KTPResourceModel>> resources = clip->allResources();
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]->module(), KTPResourceModel::kResourceModuleCustomTransition);
    EXPECT_EQ(resources[0]->source()->path(), "/m/transitions/wave");
    // The node is the clip's transition effect itself, compared as a bare address because the
    // resource does not know its type.
    EXPECT_EQ(resources[0]->ktpNode().get(), static_cast<void*>(clip->transitionEffect().get()));

    // Another node is not the clip's; its own goes once.
    KTPResourceModel stranger(KTPResourceModel::kResourceModuleCustomTransition,
                              std::make_shared<int>(1), nullptr);
    // The module is the same as that of the clip's resource, so it is the node that decides
    // whether a resource belongs to the clip.
    EXPECT_FALSE(clip->removeNodeWithResource(stranger));
    EXPECT_TRUE(clip->removeNodeWithResource(*resources[0]));
    // The same resource is refused the second time, because the transition it points to is no
    // longer the clip's.
    EXPECT_FALSE(clip->removeNodeWithResource(*resources[0]));
    EXPECT_FALSE(clip->transitionEffect());
    EXPECT_TRUE(clip->allResources().empty());

    // The last component of a folder path; no path gives an empty name.
    EXPECT_NE(
        MainClipFromText(R"({"Source": {"Path": "/m/dir/"}})")->description().find(", S=dir}"),
        std::string::npos);
    EXPECT_NE(MainClipFromText("{}")->description().find(", S=}"), std::string::npos);
}

// A colour is stored as one number with alpha in the top byte, then red, green and blue. No colour
// at all is a state of its own and is not the same as transparent black.
TEST(ClipBorderRecord, ColourAndSizes) {
    testkit::UmbLogCapture log;
    struct Case {
        const char* what;
        std::optional<PlatformColor> color;
        // Empty where the key must be missing from the saved dictionary.
        std::optional<int64_t> savedColor;
    };
    // Opaque red is 0xFFFF0000, which as a signed 32-bit number is -65536. For half blue, 0.5 *
    // 255 = 127.5 is cut to 127, or 0x7F, and the top bit stays clear, so the number is positive.
    const Case cases[] = {
        {"opaque red", PlatformColor::RGBA(1, 0, 0, 1), -65536},
        {"half blue", PlatformColor::RGBA(0, 0, 1, 0.5), 0x7F0000FF},
        {"no colour", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto info = std::make_shared<ZanfoPureColorBorderInfo>();
        info->setColor(c.color);
        info->setNormalizedWidth(0.025);
        info->setNormalizedCornerRadius(0.05);
        std::shared_ptr<KTPClipBorderInfo> border = KTPClipBorderInfo::initWithBorderInfo(info);
        std::shared_ptr<KTPDictionary> saved = border->saveToDictionary();
        // Checked first, because the next line follows the pointer that find returns.
        ASSERT_EQ(static_cast<bool>(saved->find("Color")), c.savedColor.has_value());
        if (c.savedColor) EXPECT_EQ(*saved->find("Color"), KTPValue::Int(*c.savedColor));
        EXPECT_EQ(*saved->find("Width"), KTPValue::Float(0.025));
        EXPECT_EQ(*saved->find("CornerRadius"), KTPValue::Float(0.05));

        // The parsed dictionary is a temporary that lives until the end of this statement, so the
        // raw pointer is good for this call alone.
        std::shared_ptr<KTPClipBorderInfo> loaded =
            KTPClipBorderInfo::initWithDictionary(ParseObject(Text(saved)).get());
        std::shared_ptr<ZanfoPureColorBorderInfo> back = loaded->toBorderInfo();
        EXPECT_EQ(back->color().has_value(), c.color.has_value());
        // The packed numbers are compared, not the colours: an alpha of 0.5 comes back as 127/255,
        // which is no longer 0.5.
        EXPECT_EQ(back->colorARGBHex(), info->colorARGBHex());
        // The sizes are saved in single precision, so both sides are narrowed before they are
        // compared.
        EXPECT_EQ(static_cast<float>(back->normalizedWidth()), 0.025f);
        EXPECT_EQ(static_cast<float>(back->normalizedCornerRadius()), 0.05f);
    }
    // Only the low 32 bits count; anything but a number is no colour.
    struct Stored {
        const char* json;
        // Empty where the value must be read as no colour.
        std::optional<uint32_t> argb;
    };
    // 4294901760 and -65536 have the same low 32 bits, 0xFFFF0000. 81604378624 is 19 times 2^32,
    // so its low bits are all zero: that is a colour, transparent black, and not a missing one. A
    // number in quotes is not converted here, unlike the clip's Type.
    const Stored stored[] = {
        {R"({"Color": 4294901760})", 0xFFFF0000u},  {R"({"Color": -65536})", 0xFFFF0000u},
        {R"({"Color": 81604378624})", 0x00000000u}, {R"({"Color": "-65536"})", std::nullopt},
        {R"({"Color": null})", std::nullopt},       {R"({})", std::nullopt},
    };
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.json);
        std::shared_ptr<KTPClipBorderInfo> border =
            KTPClipBorderInfo::initWithDictionary(ParseObject(s.json).get());
        ASSERT_EQ(border->color().has_value(), s.argb.has_value());
        // The mask brings signed and unsigned forms together: -65536 becomes 0xFFFF0000.
        if (s.argb) EXPECT_EQ(pemrik_colorToDecimal(border->color()) & 0xFFFFFFFFu, *s.argb);
    }
    // One line for the string and one for null. A missing key is normal and logs nothing, in the
    // cases of the first loop as well.
    EXPECT_EQ(log.Count("KTPClipBorderInfo", "no number"), 2u);
    // A null dictionary still gives a border object, with a width of zero.
    EXPECT_EQ(KTPClipBorderInfo::initWithDictionary(nullptr)->normalizedWidth(), 0.0);
}

// Every main clip kind from its public record through a project file's text and back, on real
// media under the data root (so paths are stored as "$HOME/...").
class MainClipFiles : public ::testing::Test {
  protected:
    // Runs once for the suite, because making the media with ffmpeg is slow. root_ has to be set
    // before File is called, as every path is built from it.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("zanfo_main_clip");
        // Symbolic links in the temporary path are resolved, so the root and the paths below it
        // are spelled alike.
        root_ = std::filesystem::canonical(dir_->path()).string();
        std::filesystem::create_directories(root_ + "/Documents");
        // The three files differ in size, so media dimensions taken from the wrong file would show
        // up in the comparison.
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
                testkit::ShellQuote(File("clip.mp4")),
            "-f lavfi -i testsrc=size=64x48:rate=10 -t 1.5 " + testkit::ShellQuote(File("a.gif")),
            "-f lavfi -i testsrc=size=640x480 -frames:v 1 " + testkit::ShellQuote(File("s.png")),
        }));
    }
    // Ends the directory object here and not during static destruction at exit.
    static void TearDownTestSuite() { dir_.reset(); }
    // The data root is shared by the whole process, so it is set for each test and cleared after
    // it, to keep it from reaching other suites.
    void SetUp() override { platform::SetDataRoot(root_); }
    void TearDown() override { platform::SetDataRoot(""); }
    static std::string File(const std::string& name) { return root_ + "/Documents/" + name; }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::string root_;
};
std::unique_ptr<testkit::TempDir> MainClipFiles::dir_;
std::string MainClipFiles::root_;

// The first argument is the expected clip, the second the one that came back. An ASSERT that fails
// in here leaves this function only, and the calling test goes on.
void ExpectSameMainClip(ZanfoClip& a, ZanfoClip& b) {
    EXPECT_EQ(b.mediaType(), a.mediaType());
    EXPECT_EQ(b.src(), a.src());
    EXPECT_EQ(b.mediaWidth(), a.mediaWidth());
    EXPECT_EQ(b.mediaHeight(), a.mediaHeight());
    // Times are doubles in memory but single precision in the file, so they can only agree once
    // both are narrowed.
    EXPECT_EQ(static_cast<float>(b.startTime()), static_cast<float>(a.startTime()));
    EXPECT_EQ(static_cast<float>(b.duration()), static_cast<float>(a.duration()));
    EXPECT_EQ(b.displayMode(), a.displayMode());
    EXPECT_EQ(b.rotation(), a.rotation());
    EXPECT_EQ(b.brightnessValue(), a.brightnessValue());
    EXPECT_EQ(b.contrastValue(), a.contrastValue());
    EXPECT_EQ(b.saturationValue(), a.saturationValue());
    EXPECT_EQ(b.sharpnessValue(), a.sharpnessValue());
    EXPECT_EQ(b.vignetteValue(), a.vignetteValue());
    EXPECT_EQ(b.horizontalFlip(), a.horizontalFlip());
    EXPECT_EQ(b.audioMixWeight(), a.audioMixWeight());
    EXPECT_EQ(b.denoiseWeight(), a.denoiseWeight());
    // Both must have a transition or both must lack one. Without this check the lines below could
    // follow a null pointer.
    ASSERT_EQ(static_cast<bool>(b.transitionEffect()), static_cast<bool>(a.transitionEffect()));
    if (a.transitionEffect()) {
        EXPECT_EQ(b.transitionEffect()->kind(), a.transitionEffect()->kind());
        EXPECT_EQ(b.transitionEffect()->overlapDuration(), a.transitionEffect()->overlapDuration());
    }
    const auto& aEffects = a.audioEffects();
    const auto& bEffects = b.audioEffects();
    // Sizes are asserted before the loop, which indexes both lists by the length of the first.
    ASSERT_EQ(bEffects.size(), aEffects.size());
    for (size_t i = 0; i < aEffects.size(); ++i) {
        EXPECT_EQ(bEffects[i]->type(), aEffects[i]->type());
        EXPECT_EQ(bEffects[i]->weight(), aEffects[i]->weight());
    }
    // Each pair holds the expected fade and the returned one, so fade-in and fade-out go through
    // the same checks.
    for (const auto& [fa, fb] :
         {std::pair{a.fadeIn(), b.fadeIn()}, std::pair{a.fadeOut(), b.fadeOut()}}) {
        ASSERT_EQ(static_cast<bool>(fb), static_cast<bool>(fa));
        // Both are null here, since the line above has already made sure that they agree.
        if (!fa) continue;
        EXPECT_EQ(fb->shape(), fa->shape());
        EXPECT_EQ(fb->duration(), fa->duration());
    }
    ASSERT_EQ(b.allActions().size(), a.allActions().size());
    for (size_t i = 0; i < a.allActions().size(); ++i) {
        const ZanfoAction& x = *a.allActions()[i];
        const ZanfoAction& y = *b.allActions()[i];
        EXPECT_EQ(y.animationType(), x.animationType());
        EXPECT_EQ(y.startTime(), x.startTime());
        EXPECT_EQ(y.duration(), x.duration());
    }
}

// The video carries every kind of part at once, with values that differ from one another, so that
// two fields swapped on the way would be noticed.
TEST_F(MainClipFiles, EveryKindThroughTheFileText) {
    // Starts at 0.25 and lasts 1.5, so it ends at 1.75, inside the two seconds of the file.
    std::shared_ptr<ZanfoClip> video = ZanfoClip::initWithVideoPath(File("clip.mp4"), 0.25, 1.5, 0);
    video->setDisplayMode(2);
    video->setRotation(90);
    video->setBrightnessValue(0.3f);
    video->setContrastValue(0.7f);
    video->setSaturationValue(0.1f);
    video->setSharpnessValue(0.9f);
    // A third has no finite decimal form, so it comes back equal only if the text keeps enough
    // digits for a float.
    video->setVignetteValue(1.0f / 3.0f);
    video->setHorizontalFlip(true);
    video->setAudioMixWeight(80);
    video->setDenoiseWeight(30);
    video->setTransitionEffect(MainClipFade(0.5f));
    // Two audio effects with different types and weights, so that their order is checked as well
    // as their number.
    for (const auto& [type, weight] : {std::pair{3, 40}, std::pair{5, 70}}) {
        auto voice = std::make_shared<ZanfoAudioEffect>();
        voice->setType(type);
        voice->setWeight(weight);
        video->audioEffects().push_back(voice);
    }
    auto fadeIn = std::make_shared<ZanfoAudioFade>();
    fadeIn->setShape(1);
    fadeIn->setDuration(0.3f);
    video->setFadeIn(fadeIn);
    auto fadeOut = std::make_shared<ZanfoAudioFade>();
    fadeOut->setDuration(1.25f);
    video->setFadeOut(fadeOut);
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setStartTime(0.1f);
    alpha->setDuration(0.7f);
    alpha->setToAlpha(1.0f);
    video->addAction(alpha);
    auto scale = std::make_shared<ZanfoScaleAction>();
    scale->setDuration(1.0f);
    video->addAction(scale);

    std::shared_ptr<ZanfoClip> image = ZanfoClip::initWithImagePath(File("s.png"), 3.0, 0);
    image->setAudioMixWeight(-1);
    std::shared_ptr<ZanfoClip> gif = ZanfoClip::initWithGifPath(File("a.gif"));
    gif->setStartTime(0.5);

    for (const std::shared_ptr<ZanfoClip>& original : {video, image, gif}) {
        SCOPED_TRACE(*original->src());
        std::shared_ptr<KTPVideoTrackClip> record = KTPVideoTrackClip::initWithClip(original);
        const std::string text = Text(record->saveToDictionary());
        // The search includes the opening quote, so the stored value must begin with $HOME and not
        // merely contain it.
        EXPECT_NE(text.find("\"$HOME/Documents/"), std::string::npos) << text;
        std::shared_ptr<KTPVideoTrackClip> loaded = MainClipFromText(text);
        // Loading puts the data root back in the place of $HOME. It is the same root as at saving,
        // so the full path returns.
        EXPECT_EQ(loaded->source()->path(), original->src());
        std::shared_ptr<ZanfoClip> back = loaded->toNativeClip();
        ExpectSameMainClip(*original, *back);
        // Identifiers are not in the file, so the record carries the one the loaded clip was
        // given, not that of the original. This is why the comparison above leaves it out.
        EXPECT_EQ(back->streamId(), loaded->mediaId());
        // Saved again, the file says the same.
        EXPECT_EQ(Text(loaded->saveToDictionary()), text);
    }
    EXPECT_EQ(video->duration(), 1.5);  // within the 2 s file
    EXPECT_EQ(gif->mediaType(), ZanfoClip::kGif);
}

}  // namespace
}  // namespace zanfo
