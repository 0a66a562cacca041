// The effect tracks: the factory's tags ("filter" loads as a shader track), each kind's keys, the
// time-type mapping, the MV's span and audio effects, the public objects kept by identity or built
// from the fields, and every kind through JSON text and back to an equal public object.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPEffectShaderFilterTrack.h"
#include "api/project/KTPEffectTimeTrack.h"
#include "api/project/KTPEffectTrack.h"
#include "api/project/tests/support/RecordJSON.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using project_test::ParseObject;
using project_test::Text;

// The track saved, written as JSON text, read back and loaded by the factory.
std::shared_ptr<KTPEffectTrack> EffectTrackThroughText(const KTPEffectTrack& track) {
    std::shared_ptr<KTPDictionary> read = ParseObject(Text(track.saveToDictionary()));
    // Uses the factory without the raw fallback, so a track saved under a tag the factory doesn't
    // know comes back as null and fails the caller's check.
    return read ? KTPEffectTrack::effectTrackWithDictionary(read.get()) : nullptr;
}

// Collects the names into a set so that one comparison catches a missing key and an unexpected one
// alike, whatever the order in the dictionary.
std::set<std::string> EffectTrackKeys(const KTPDictionary& dictionary) {
    std::set<std::string> keys;
    for (const auto& [key, value] : dictionary.entries()) keys.insert(key);
    return keys;
}

std::shared_ptr<KTPEffectTrack> EffectTrackFromJSON(const std::string& json) {
    std::shared_ptr<KTPDictionary> dictionary = ParseObject(json);
    // Malformed JSON and a refused tag both end as null here. A row that expects null therefore
    // proves its point only if its JSON is well formed.
    return dictionary ? KTPEffectTrack::effectTrackWithDictionary(dictionary.get()) : nullptr;
}

// Checks the exact class for each tag, including "filter", which has no class of its own name in
// the table but yields a shader track.
TEST(EffectTracksTest, FactoryPicksTheKindByItsTag) {
    struct Case {
        std::string json;
        std::function<bool(const std::shared_ptr<KTPEffectTrack>&)> isKind;
    };
    // Compares typeid instead of casting, because the kinds derive from one another: a dynamic
    // cast would also accept a class derived from T. The null pointer passed in serves just to
    // deduce T.
    auto is = [](auto* kind) {
        using T = std::remove_pointer_t<decltype(kind)>;
        return [](const std::shared_ptr<KTPEffectTrack>& t) {
            // Must come before the dereference below; a refused entry then counts as a mismatch
            // instead of crashing the test.
            if (!t) return false;
            // typeid on a reference to a polymorphic object gives its runtime class, where typeid
            // on the shared_ptr itself would give the pointer type.
            const KTPEffectTrack& track = *t;
            return typeid(track) == typeid(T);
        };
    };
    auto none = [](const std::shared_ptr<KTPEffectTrack>& t) { return t == nullptr; };
    // The null rows cover a tag in the wrong case, a tag wrapped in an array, and an entry with no
    // tag at all.
    const std::vector<Case> cases = {
        {R"({"Type": "time_effect"})", is(static_cast<KTPEffectTimeTrack*>(nullptr))},
        {R"({"Type": "filter"})", is(static_cast<KTPEffectShaderFilterTrack*>(nullptr))},
        {R"({"Type": "animation_filter"})",
         is(static_cast<KTPEffectAnimationFilterTrack*>(nullptr))},
        {R"({"Type": "lut_filter"})", is(static_cast<KTPEffectLutFilterTrack*>(nullptr))},
        {R"({"Type": "mv"})", is(static_cast<KTPEffectMVTrack*>(nullptr))},
        {R"({"Type": "MV"})", none},
        {R"({"Type": ["mv"]})", none},
        {R"({"EffectType": 1})", none},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.isKind(EffectTrackFromJSON(c.json))) << c.json;
    EXPECT_EQ(KTPEffectTrack::effectTrackWithDictionary(nullptr), nullptr);
}

TEST(EffectTracksTest, FilterLoadsAsShaderTrackAndSavesAsFilter) {
    std::shared_ptr<KTPEffectTrack> track = EffectTrackFromJSON(
        R"({"Type": "filter", "Source": {"Path": "/res/shader/glow"}, "TimelineIn": 1,
            "TimelineOut": 4})");
    auto shader = std::dynamic_pointer_cast<KTPEffectShaderFilterTrack>(track);
    ASSERT_NE(shader, nullptr);
    std::shared_ptr<KTPDictionary> saved = shader->saveToDictionary();
    EXPECT_EQ(saved->pemrik_stringValueForKey("Type"), "filter");
    // The set is exact, so a shader track must not write "ParamString" or "Intensity", which
    // belong to its sibling kinds.
    EXPECT_EQ(EffectTrackKeys(*saved),
              (std::set<std::string>{"Type", "Source", "TimelineIn", "TimelineOut"}));
    // Loading built the public filter carrying the generated trackId.
    std::shared_ptr<ZanfoEffectFilter> native = shader->nativeEffectFilter();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->effectVid(), shader->trackId());
    EXPECT_EQ(native->path(), "/res/shader/glow");
    // "TimelineIn" 1 arrives as the stream start and "TimelineOut" 4 as the end. Whole numbers in
    // the JSON are accepted where the filter holds floats.
    EXPECT_EQ(native->streamStartTime(), 1.0f);
    EXPECT_EQ(native->endTime(), 4.0f);
    // Both accessors lead to one object, so edits through either are seen through the other.
    EXPECT_EQ(shader->editorEffect().get(), native.get());
}

// Record and public object count their types differently. Going out, 1, 2 and 3 become 0, 1 and 2;
// coming back, one is added. The mapping is not fully reversible: 0 also goes out as 0, which
// comes back as 1.
TEST(EffectTracksTest, TimeTypeMapsBothWays) {
    struct ToPublic {
        uint64_t timeType;
        int64_t type;
    };
    // 0 and the out-of-range 9 both fall back to public type 0, so a bad stored number still gives
    // a usable filter.
    for (const ToPublic& c :
         {ToPublic{0, 0}, ToPublic{1, 0}, ToPublic{2, 1}, ToPublic{3, 2}, ToPublic{9, 0}}) {
        KTPEffectTimeTrack track;
        track.setTimeType(c.timeType);
        EXPECT_EQ(track.toNativeEffectFilter()->type(), c.type) << c.timeType;
    }
    struct FromPublic {
        int64_t type;
        uint64_t timeType;
    };
    // Public types outside 0 to 2, here -4 and 5, become 1, the same result as for public type 0.
    for (const FromPublic& c : {FromPublic{0, 1}, FromPublic{1, 2}, FromPublic{2, 3},
                                FromPublic{-4, 1}, FromPublic{5, 1}}) {
        auto filter = std::make_shared<ZanfoEffectTimeFilter>();
        filter->setType(c.type);
        EXPECT_EQ(KTPEffectTimeTrack::initWithTimeFilter(filter)->timeType(), c.timeType) << c.type;
    }
    // An entry without "EffectType" becomes a speed change.
    auto loaded = std::dynamic_pointer_cast<KTPEffectTimeTrack>(
        EffectTrackFromJSON(R"({"Type": "time_effect", "TimeParam": 2})"));
    ASSERT_NE(loaded, nullptr);
    // The record keeps the missing type as 0 and does not turn it into 1, although both map to the
    // rate type in the public object.
    EXPECT_EQ(loaded->timeType(), 0u);
    EXPECT_EQ(loaded->nativeTimeFilter()->type(), ZanfoEffectTimeFilter::kTypeRate);
    EXPECT_EQ(loaded->nativeTimeFilter()->param(), 2.0f);
}

// First a track made from a caller's filter, which adopts that object and its id, then one made
// from nothing, which has to build its own.
TEST(EffectTracksTest, TimeTrackKeepsTheCallersObjectAndItsEngineId) {
    auto filter = std::make_shared<ZanfoEffectTimeFilter>();
    // The track takes over 31 as its trackId instead of drawing a new one, so the id the filter
    // already carries stays valid for lookups.
    filter->setEffectVid(31);
    filter->setType(ZanfoEffectTimeFilter::kTypeRepeat);
    filter->setParam(3.0f);
    filter->setStartTime(0.1f);
    filter->setEndTime(2.0f);
    filter->setOriginDuration(true);
    std::shared_ptr<KTPEffectTimeTrack> track = KTPEffectTimeTrack::initWithTimeFilter(filter);
    EXPECT_EQ(track->trackId(), 31);
    EXPECT_EQ(track->editorEffect().get(), filter.get());
    // The filter holds floats and the track doubles, so the expected value is 0.1f widened, which
    // differs from the double 0.1.
    EXPECT_EQ(track->timelineIn(), static_cast<double>(0.1f));
    std::shared_ptr<KTPDictionary> saved = track->saveToDictionary();
    // The id is absent from the saved keys. It belongs to the running session, and a later load
    // draws another.
    EXPECT_EQ(EffectTrackKeys(*saved),
              (std::set<std::string>{"Type", "EffectType", "TimeParam", "TimelineIn", "TimelineOut",
                                     "NeedOriginDuration"}));
    // The number written is on the record's scale, not the public one: in the mapping above,
    // public type 1 is the one that becomes 2.
    EXPECT_EQ(saved->pemrik_intValueForKey("EffectType"), 2);

    // A new track builds its public object on first read and keeps it.
    KTPEffectTimeTrack fresh;
    std::shared_ptr<ZanfoEffectTimeFilter> built = fresh.editorEffect();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->effectVid(), fresh.trackId());
    EXPECT_EQ(fresh.editorEffect().get(), built.get());
    // toNativeEffectFilter makes a separate object, while editorEffect keeps returning the one it
    // built. Use the latter when changes have to be seen by the track.
    EXPECT_NE(fresh.toNativeEffectFilter().get(), built.get());
}

// A lut track lives through its controller. Both public-filter accessors answer null, before
// saving and after loading, so callers that treat tracks alike must expect null from this kind.
TEST(EffectTracksTest, LutTrackSavesItsKeysExactlyAndHasNoPublicFilter) {
    std::shared_ptr<ZanfoLutFilter> lut = ZanfoLutFilter::initWithPath("/res/lut/warm.png");
    lut->setIntensity(0.6f);
    // The intensity is set on the model before the controller wraps it, and the track has to read
    // it through the controller.
    auto controller = ZanfoLutFilterController::initWithModel(lut);
    std::shared_ptr<KTPEffectLutFilterTrack> track =
        KTPEffectLutFilterTrack::initWithZanfoFilterController(controller);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->nativeFilterController().get(), controller.get());
    EXPECT_EQ(track->intensity(), 0.6f);
    EXPECT_EQ(track->nativeEffectFilter(), nullptr);
    EXPECT_EQ(track->editorEffect(), nullptr);

    std::shared_ptr<KTPDictionary> saved = track->saveToDictionary();
    // "Intensity" is the one key beyond those a shader track writes.
    EXPECT_EQ(EffectTrackKeys(*saved),
              (std::set<std::string>{"Type", "Source", "TimelineIn", "TimelineOut", "Intensity"}));
    EXPECT_EQ(saved->pemrik_stringValueForKey("Type"), "lut_filter");

    auto loaded =
        std::dynamic_pointer_cast<KTPEffectLutFilterTrack>(EffectTrackThroughText(*track));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->nativeEffectFilter(), nullptr);
    EXPECT_EQ(loaded->editorEffect(), nullptr);
    // Compared as a float: 0.6 is not exact in binary, so the text must carry enough digits to
    // restore the same value.
    EXPECT_EQ(loaded->intensity(), 0.6f);
    EXPECT_EQ(loaded->source()->path(), "/res/lut/warm.png");
    // The source type is restored as a resource as well as the path.
    EXPECT_EQ(loaded->source()->type(), KTPSource::kTypeResource);
}

// Follows a track made from a controller, which brings a path but no times, and then swaps its
// controller for another.
TEST(EffectTracksTest, ShaderTrackFromControllerKeepsTimesZero) {
    auto controller =
        ZanfoShaderFilterController::initWithModel(ZanfoShaderFilter::initWithPath("/res/sh/a"));
    std::shared_ptr<KTPEffectShaderFilterTrack> track =
        KTPEffectShaderFilterTrack::initWithZanfoFilterController(controller);
    ASSERT_NE(track, nullptr);
    // Remembered so that the swap below can be shown to leave the id alone.
    const int32_t trackId = track->trackId();
    EXPECT_EQ(track->timelineIn(), 0.0);
    EXPECT_EQ(track->timelineOut(), 0.0);
    std::shared_ptr<ZanfoEffectFilter> native = track->nativeEffectFilter();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->path(), "/res/sh/a");
    EXPECT_EQ(native->startTime(), 0.0f);
    // The track's own out time stays 0.0, yet the public filter runs to the end of the timeline.
    // Copying the 0.0 across would have given a filter of no length.
    EXPECT_EQ(native->endTime(), ZanfoEffectFilter::kEndOfTimeline);
    EXPECT_EQ(native->streamEndTime(), ZanfoEffectFilter::kEndOfTimeline);

    // A second controller keeps the same public filter and only moves the path.
    auto other =
        ZanfoShaderFilterController::initWithModel(ZanfoShaderFilter::initWithPath("/res/sh/b"));
    // Whoever already holds the public filter keeps a valid object and sees the new path in it.
    // Replacing the filter here would leave such holders with a stale one.
    track->updateWithZanfoFilterController(other);
    EXPECT_EQ(track->nativeEffectFilter().get(), native.get());
    EXPECT_EQ(native->path(), "/res/sh/b");
    EXPECT_EQ(track->source()->path(), "/res/sh/b");
    EXPECT_EQ(track->trackId(), trackId);
    EXPECT_EQ(track->nativeFilterController().get(), other.get());
}

// The track stores in and out points, the public object a start and a duration: 1.0 + 2.5 gives
// out 3.5, and 3.5 - 1.0 gives 2.5 back. These numbers are exact in binary, so no rounding shows
// here.
TEST(EffectTracksTest, MVSpanIsStartPlusDurationAndBack) {
    auto mv = ZanfoEffect::initWithFile<ZanfoEffectMV>("/res/mv/summer");
    mv->setStartTime(1.0f);
    mv->setDuration(2.5f);
    std::shared_ptr<KTPEffectMVTrack> track = KTPEffectMVTrack::initWithEffctMV(mv);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->timelineIn(), 1.0);
    EXPECT_EQ(track->timelineOut(), 3.5);
    EXPECT_EQ(track->trackId(), mv->effectVid());
    EXPECT_EQ(track->nativeEffectMV().get(), mv.get());
    EXPECT_EQ(track->source()->type(), KTPSource::kTypeMV);
    std::shared_ptr<ZanfoEffectMV> back = track->toNativeEffectMV();
    EXPECT_EQ(back->startTime(), 1.0f);
    EXPECT_EQ(back->duration(), 2.5f);
    EXPECT_EQ(back->path(), "/res/mv/summer");
    // Without a voice effect the list is left unset, which is a different state from a list that
    // is set but empty.
    EXPECT_FALSE(back->audioEffects().has_value());
}

// One effect list in the track feeds three places in the public object: the voice effect goes to
// its audio list and the fades to their own two slots.
TEST(EffectTracksTest, MVVoiceEffectFillsTheNewObjectsList) {
    KTPEffectMVTrack track;
    auto voice = std::make_shared<KTPAudioEffect>();
    voice->setEffectType(4);
    voice->setEffectParam(60);
    auto fadeIn = std::make_shared<KTPAudioFadeEffect>();
    fadeIn->setFadeIn(true);
    fadeIn->setDuration(0.5);
    // The fade stands before the voice on purpose: effects are found by kind and direction, not by
    // their position in the list.
    track.internalEffects() = {fadeIn, voice};

    std::shared_ptr<ZanfoEffectMV> mv = track.toNativeEffectMV();
    ASSERT_TRUE(mv->audioEffects().has_value());
    // The size is 1 although the track holds two effects, since a fade does not also appear in the
    // audio list.
    ASSERT_EQ(mv->audioEffects()->size(), 1u);
    // The new object shares the voice record's public object instead of copying it, so a change to
    // that object shows in both.
    EXPECT_EQ(mv->audioEffects()->front().get(), voice->editorEffect().get());
    EXPECT_EQ(mv->audioEffects()->front()->weight(), 60);
    EXPECT_EQ(mv->fadeIn().get(), fadeIn->editorEffect().get());
    // A direction without a fade record stays null; no default fade is made for it.
    EXPECT_EQ(mv->fadeOut(), nullptr);
    EXPECT_EQ(track.audioEffect().get(), voice.get());
    EXPECT_EQ(track.fadeInEffect().get(), fadeIn.get());
    EXPECT_EQ(track.fadeOutEffect(), nullptr);
}

// Of the five entries, 7 and "x" are dropped with one log line each, and "echo_v9" is kept raw,
// which leaves three. One bad entry must not cost its neighbours.
TEST(EffectTracksTest, MVEffectsSkipNonObjectsAloneAndKeepUnknownKindsRaw) {
    testkit::UmbLogCapture log;
    const std::string json = R"({"Type": "mv", "Effects": [
        {"Type": "audio_effect", "EffectType": 2, "EffectParam": 50}, 7,
        {"Type": "echo_v9", "Depth": 3}, "x",
        {"Type": "audio_fade", "FadeIn": false, "Duration": 1.25}]})";
    auto track = std::dynamic_pointer_cast<KTPEffectMVTrack>(EffectTrackFromJSON(json));
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->effects().size(), 3u);
    EXPECT_EQ(log.Count("KTPEffect", "no object; skipped"), 2u);
    EXPECT_NE(track->audioEffect(), nullptr);
    // "FadeIn" false is what makes this record the fade-out.
    ASSERT_NE(track->fadeOutEffect(), nullptr);
    EXPECT_EQ(track->fadeOutEffect()->duration(), 1.25);

    std::shared_ptr<KTPArray> saved = track->saveToDictionary()->pemrik_arrayValueForKey("Effects");
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->items().size(), 3u);
    // The raw entry sits at index 1, between the voice and the fade, so the order is kept while
    // the dropped entries close up. "Depth" precedes "Type" because the writer sorts keys, unlike
    // the input.
    EXPECT_EQ(Text(saved->items()[1].dictionary()), R"({"Depth":3,"Type":"echo_v9"})");
    std::shared_ptr<ZanfoEffectMV> mv = track->nativeEffectMV();
    ASSERT_TRUE(mv->audioEffects().has_value());
    // The raw effect is saved but has no public counterpart, so the audio list holds just the
    // voice.
    EXPECT_EQ(mv->audioEffects()->size(), 1u);
    EXPECT_NE(mv->fadeOut(), nullptr);

    // "Effects" is always written, [] for none.
    KTPEffectMVTrack empty;
    std::shared_ptr<KTPArray> none = empty.saveToDictionary()->pemrik_arrayValueForKey("Effects");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->items().empty());
}

// A parameter string is either held or absent, and absence has to stay visible: no key when
// saving, and no value in the public filter.
TEST(EffectTracksTest, AnimationFilterParamStringIsWrittenOnlyWhenHeld) {
    KTPEffectAnimationFilterTrack bare;
    EXPECT_EQ(bare.saveToDictionary()->find("ParamString"), nullptr);
    // 12 is a number, and it is ignored instead of being turned into "12".
    auto loaded = std::dynamic_pointer_cast<KTPEffectAnimationFilterTrack>(
        EffectTrackFromJSON(R"({"Type": "animation_filter", "ParamString": 12})"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->paramString().has_value());
    EXPECT_FALSE(loaded->nativeEffectFilter()->paramString().has_value());
}

// Every kind: public object -> record -> JSON text -> record -> public object, equal in single
// precision.
TEST(EffectTracksTest, EveryKindSurvivesJSONTextToAnEqualPublicObject) {
    {
        auto filter = std::make_shared<ZanfoEffectTimeFilter>();
        filter->setType(ZanfoEffectTimeFilter::kTypeInvert);
        filter->setParam(0.3f);
        filter->setStartTime(1.1f);
        filter->setEndTime(7.7f);
        filter->setOriginDuration(true);
        // The track is a temporary that lives to the end of this full expression, which is long
        // enough for the helper to save it by reference.
        auto back = std::dynamic_pointer_cast<KTPEffectTimeTrack>(
            EffectTrackThroughText(*KTPEffectTimeTrack::initWithTimeFilter(filter)));
        ASSERT_NE(back, nullptr);
        std::shared_ptr<ZanfoEffectTimeFilter> out = back->editorEffect();
        EXPECT_EQ(out->type(), filter->type());
        EXPECT_EQ(out->param(), filter->param());
        EXPECT_EQ(out->startTime(), filter->startTime());
        EXPECT_EQ(out->endTime(), filter->endTime());
        EXPECT_TRUE(out->originDuration());
        // The id is compared with the loaded track and not with the first filter, because loading
        // drew a new one.
        EXPECT_EQ(out->effectVid(), back->trackId());
    }
    // The same filter goes through both filter kinds, so what differs at the end comes from the
    // kind and not from the input.
    for (bool animated : {false, true}) {
        auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>("/res/filters/wave");
        filter->setStreamStartTime(0.3f);
        filter->setStreamEndTime(9.9f);
        filter->setParamString(R"([{"name":"speed","value":0.5}])");
        // Without a template argument the filter becomes a track tagged "filter"; the animation
        // kind has to be asked for by name.
        std::shared_ptr<KTPEffectFilterTrack> track =
            animated
                ? KTPEffectFilterTrack::initWithEffectFilter<KTPEffectAnimationFilterTrack>(filter)
                : KTPEffectFilterTrack::initWithEffectFilter(filter);
        std::shared_ptr<KTPEffectTrack> back = EffectTrackThroughText(*track);
        // Cast to the base that both kinds share, so the checks below are written once. The tag
        // check tells the two apart.
        auto backFilter = std::dynamic_pointer_cast<KTPEffectFilterTrack>(back);
        ASSERT_NE(backFilter, nullptr);
        EXPECT_EQ(back->type(), animated ? "animation_filter" : "filter");
        std::shared_ptr<ZanfoEffectFilter> out = backFilter->editorEffect();
        EXPECT_EQ(out->path(), filter->path());
        EXPECT_EQ(out->streamStartTime(), filter->streamStartTime());
        EXPECT_EQ(out->streamEndTime(), filter->streamEndTime());
        // Just the stream times were set on the source filter. The track stores a single span, and
        // loading writes it to the start and end times as well as to the stream times.
        EXPECT_EQ(out->startTime(), filter->streamStartTime());
        EXPECT_EQ(out->endTime(), filter->streamEndTime());
        // The parameter string survives in the animation kind alone. A filter saved as "filter"
        // loses it, so a caller that needs the parameters must choose the animation track.
        if (animated)
            EXPECT_EQ(out->paramString(), filter->paramString());
        else
            EXPECT_FALSE(out->paramString().has_value());
    }
    {
        auto lut = ZanfoLutFilter::initWithPath("/res/lut/cold.png");
        lut->setIntensity(0.1f);
        auto back = std::dynamic_pointer_cast<KTPEffectLutFilterTrack>(
            EffectTrackThroughText(*KTPEffectLutFilterTrack::initWithZanfoFilterController(
                ZanfoLutFilterController::initWithModel(lut))));
        ASSERT_NE(back, nullptr);
        // Compared with 0.1f, the float that was set. There is no public filter to compare for
        // this kind, so the record is checked directly.
        EXPECT_EQ(back->intensity(), 0.1f);
        EXPECT_EQ(back->source()->path(), lut->path());
    }
    {
        auto shader = ZanfoShaderFilter::initWithPath("/res/sh/c");
        auto back = std::dynamic_pointer_cast<KTPEffectShaderFilterTrack>(
            EffectTrackThroughText(*KTPEffectShaderFilterTrack::initWithZanfoFilterController(
                ZanfoShaderFilterController::initWithModel(shader))));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->source()->path(), shader->path());
        // Unlike the lut track above, a loaded shader track does have a public filter, and it
        // carries the path.
        EXPECT_EQ(back->editorEffect()->path(), shader->path());
    }
    {
        auto mv = ZanfoEffect::initWithFile<ZanfoEffectMV>("/res/mv/night");
        mv->setStartTime(0.7f);
        mv->setDuration(3.3f);
        mv->setAudioEffectVid(12);
        // 5 is chosen to show a value that does not survive as it stands: it comes back as 1
        // below, while the two weights return unchanged.
        mv->setDisableAudio(5);
        mv->setAudioMixWeight(40);
        mv->setAudioDenoiseWeight(2);
        auto voice = std::make_shared<ZanfoAudioEffect>();
        voice->setType(6);
        voice->setWeight(90);
        mv->setAudioEffects(ZanfoEffectMV::AudioEffectList{voice});
        auto fadeIn = std::make_shared<ZanfoAudioFade>();
        fadeIn->setShape(1);
        // The two fades get different durations, 0.4f and 0.9f, so a swap of the in and out slots
        // would be caught.
        fadeIn->setDuration(0.4f);
        auto fadeOut = std::make_shared<ZanfoAudioFade>();
        fadeOut->setDuration(0.9f);
        mv->setFadeIn(fadeIn);
        mv->setFadeOut(fadeOut);
        std::shared_ptr<KTPEffectMVTrack> track = KTPEffectMVTrack::initWithEffctMV(mv);
        // One voice and two fades are gathered into a single list here, and the load has to sort
        // them out again.
        EXPECT_EQ(track->effects().size(), 3u);
        auto back = std::dynamic_pointer_cast<KTPEffectMVTrack>(EffectTrackThroughText(*track));
        ASSERT_NE(back, nullptr);
        std::shared_ptr<ZanfoEffectMV> out = back->editorEffect();
        EXPECT_EQ(out->path(), mv->path());
        EXPECT_EQ(out->startTime(), mv->startTime());
        // The duration passes through an end time, so the expected value repeats the same float
        // steps: 0.7f + 3.3f rounds to 4.0f, and taking 0.7f away rounds to 3.3f again. Other
        // inputs can end one float step off, so don't expect the first duration back in general.
        // The casts force rounding at each step on platforms that compute in higher precision.
        EXPECT_EQ(out->duration(), static_cast<float>(static_cast<float>(0.7f + 3.3f) - 0.7f));
        EXPECT_EQ(out->audioEffectVid(), 12);
        EXPECT_EQ(out->disableAudio(), 1);
        EXPECT_EQ(out->audioMixWeight(), 40);
        EXPECT_EQ(out->audioDenoiseWeight(), 2);
        ASSERT_TRUE(out->audioEffects().has_value());
        ASSERT_EQ(out->audioEffects()->size(), 1u);
        EXPECT_EQ(out->audioEffects()->front()->type(), 6);
        EXPECT_EQ(out->audioEffects()->front()->weight(), 90);
        ASSERT_NE(out->fadeIn(), nullptr);
        EXPECT_EQ(out->fadeIn()->shape(), 1u);
        EXPECT_EQ(out->fadeIn()->duration(), 0.4f);
        ASSERT_NE(out->fadeOut(), nullptr);
        EXPECT_EQ(out->fadeOut()->duration(), 0.9f);
        // Reading through editorEffect and nativeEffectMV must give one object, also after a load.
        EXPECT_EQ(back->nativeEffectMV().get(), out.get());
    }
}

// Odd stored values: loading, saving, loading and saving again writes the same text as the first
// save.
TEST(EffectTracksTest, OddEntriesSaveTheSameTextTwice) {
    testkit::UmbLogCapture log;
    // Each entry bends the expected shape: numbers too large or too small for a float (1e39,
    // 1e-46), an integer beyond 32 bits, text or null where a number belongs, and arrays or
    // strings where an object belongs. Loading has to accept them, as a known tag alone decides
    // the kind.
    const std::vector<std::string> entries = {
        R"({"Type": "time_effect", "EffectType": -3, "TimeParam": "2.5x", "TimelineIn": 1e39,
            "TimelineOut": -0.0, "NeedOriginDuration": "yes"})",
        R"({"Type": "time_effect", "EffectType": 5000000000, "TimeParam": 1e-46})",
        R"({"Type": "filter", "Source": [1], "TimelineIn": null, "TimelineOut": true})",
        R"({"Type": "animation_filter", "Source": {"Path": 4, "URL": "u"}, "ParamString": ""})",
        R"({"Type": "lut_filter", "Source": "x", "Intensity": -7})",
        R"({"Type": "mv", "Effects": {"Type": "audio_effect"}, "MixWeight": 1e12, "Mute": 2})",
        R"({"Type": "mv", "Effects": [null, [], {"Type": 3}, {"Type": "audio_fade",
            "ShapeType": -1, "FadeIn": "T"}], "AudioStreamId": "-12"})",
    };
    for (const std::string& json : entries) {
        std::shared_ptr<KTPEffectTrack> track = EffectTrackFromJSON(json);
        ASSERT_NE(track, nullptr) << json;
        // The first save may differ from the odd input, since values can be adjusted while
        // loading. It is therefore the reference for the second save, and the input is not.
        const std::string first = Text(track->saveToDictionary());
        std::shared_ptr<KTPEffectTrack> again = EffectTrackFromJSON(first);
        // A null here would mean that the track wrote text it cannot load itself, for example a
        // number that JSON has no form for.
        ASSERT_NE(again, nullptr) << first;
        EXPECT_EQ(Text(again->saveToDictionary()), first) << json;
    }
}

// Two loads of the same text give tracks that can be told apart by id. Code that needs a
// particular id after loading has to put it back with updateTrackId.
TEST(EffectTracksTest, EachLoadDrawsANewTrackId) {
    const std::string json = R"({"Type": "time_effect", "EffectType": 2})";
    std::shared_ptr<KTPEffectTrack> first = EffectTrackFromJSON(json);
    std::shared_ptr<KTPEffectTrack> second = EffectTrackFromJSON(json);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->trackId(), second->trackId());
    EXPECT_EQ(first->saveToDictionary()->find("trackId"), nullptr);
    first->updateTrackId(77);
    EXPECT_EQ(first->trackId(), 77);
}

TEST(EffectTracksTest, RawTrackKeepsAnUnknownTagAndMissingObjectsAreRefused) {
    testkit::UmbLogCapture log;
    std::shared_ptr<KTPDictionary> unknown = ParseObject(R"({"Type": "sparkle", "Level": 2})");
    std::shared_ptr<KTPEffectTrack> raw = KTPEffectTrack::effectTrackOrRawWithDictionary(unknown);
    // The cast proves that the fallback was taken; checking for non-null alone would also pass for
    // a known kind.
    ASSERT_NE(std::dynamic_pointer_cast<KTPRawEffectTrack>(raw), nullptr);
    EXPECT_EQ(raw->type(), "sparkle");
    // The unknown "Level" key comes back with its value, so an entry of an unknown kind survives a
    // load and save.
    EXPECT_EQ(Text(raw->saveToDictionary()), R"({"Level":2,"Type":"sparkle"})");
    EXPECT_TRUE(log.Contains("sparkle", "KTPEffectTrack"));
    // A missing dictionary gives null and not an empty raw track, as there is nothing to save
    // back.
    EXPECT_EQ(KTPEffectTrack::effectTrackOrRawWithDictionary(nullptr), nullptr);

    // Each of these five factories answers a null argument with null, so callers have to check the
    // result before using the track.
    EXPECT_EQ(KTPEffectTimeTrack::initWithTimeFilter(nullptr), nullptr);
    EXPECT_EQ(KTPEffectFilterTrack::initWithEffectFilter(nullptr), nullptr);
    EXPECT_EQ(KTPEffectMVTrack::initWithEffctMV(nullptr), nullptr);
    EXPECT_EQ(KTPEffectLutFilterTrack::initWithZanfoFilterController(nullptr), nullptr);
    EXPECT_EQ(KTPEffectShaderFilterTrack::initWithZanfoFilterController(nullptr), nullptr);
    // Six matches the unknown tag plus the five refused arguments. It is a lower bound, so further
    // log lines do not break the test.
    EXPECT_GE(log.Lines().size(), 6u);
}

}  // namespace
}  // namespace zanfo
