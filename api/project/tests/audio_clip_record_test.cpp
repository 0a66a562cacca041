// The audio clip record: how a music's and a dub's times map onto the clip and back, which fade
// is answered and which is applied, the caller's objects kept by identity, the effects list read
// element by element, and public objects carried through the project file's JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/project/KTPAudioTrackClip.h"
#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPIDGenerator.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace afs = std::filesystem;

constexpr const char* kAudioClipTestTag = "KTPAudioTrackClip";

// A class of its own below the dub: the editor applies only exactly a dub as one.
class AudioClipTestDubKind : public ZanfoEffectDub {};

std::shared_ptr<KTPDictionary> AudioClipParse(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    return value ? value->dictionary() : nullptr;
}

// The clip saved, written as JSON text, read back and loaded into a new clip.
std::shared_ptr<KTPAudioTrackClip> AudioClipThroughText(const KTPAudioTrackClip& clip) {
    std::optional<std::string> text = KTPJSONString(KTPValue(clip.saveToDictionary()), true);
    if (!text) return nullptr;
    std::shared_ptr<KTPDictionary> read = AudioClipParse(*text);
    return read ? KTPAudioTrackClip::initWithDictionary(read.get()) : nullptr;
}

double AudioClipSingle(double value) {
    return static_cast<double>(static_cast<float>(value));
}

// The distance from the single-precision value of `value` to the next one up.
double AudioClipSingleStep(double value) {
    const float f = static_cast<float>(value);
    return static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()) - f);
}

// How far a length stored as two single-precision end points may be from the length's own
// single-precision value: half a step at each of the three.
double AudioClipLengthTolerance(double start, double length) {
    const double steps = AudioClipSingleStep(start) + AudioClipSingleStep(length) +
                         AudioClipSingleStep(start + length);
    return steps / 2;
}

std::shared_ptr<ZanfoAudioFade> AudioClipFade(uint64_t shape, float duration) {
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(shape);
    fade->setDuration(duration);
    return fade;
}

std::shared_ptr<ZanfoAudioEffect> AudioClipVoice(int64_t type, int32_t weight) {
    auto voice = std::make_shared<ZanfoAudioEffect>();
    voice->setType(type);
    voice->setWeight(weight);
    return voice;
}

std::shared_ptr<KTPAudioFadeEffect> AudioClipFadeRecord(bool fadeIn, double duration) {
    auto record = std::make_shared<KTPAudioFadeEffect>();
    record->setFadeIn(fadeIn);
    record->setDuration(duration);
    return record;
}

bool AudioClipIsDub(const ZanfoEffectMusic& audio) {
    return typeid(audio) == typeid(ZanfoEffectDub);
}

TEST(AudioClipRecordTest, TimesMapByKindAndBack) {
    constexpr double kUnset = -1.0;
    struct Case {
        const char* name;
        std::shared_ptr<ZanfoEffectMusic> audio;
        double startTime, duration, streamStartTime, streamDuration;
        uint64_t type;
        double timelineIn, timelineOut, clipIn, clipOut, clipDuration;
    };
    const std::vector<Case> cases = {
        {"dub", std::make_shared<ZanfoEffectDub>(), 2.0, 3.0, 1.0, 3.0, 1, 2.0, 5.0, 1.0, 4.0, 3.0},
        {"dub of unequal lengths", std::make_shared<ZanfoEffectDub>(), 0.5, 4.0, 1.5, 2.5, 1, 0.5,
         4.5, 1.5, 4.0, 2.5},
        {"music", std::make_shared<ZanfoEffectMusic>(), 1.0, 3.0, 2.0, 4.0, 0, 2.0, 6.0, 1.0, 4.0,
         3.0},
        // Unset stream values read as 0 and as the duration.
        {"music without stream times", std::make_shared<ZanfoEffectMusic>(), 1.0, 7.5, kUnset,
         kUnset, 0, 0.0, 7.5, 1.0, 8.5, 7.5},
        {"dub without stream times", std::make_shared<ZanfoEffectDub>(), 2.0, 3.0, kUnset, kUnset,
         1, 2.0, 5.0, 0.0, 3.0, 3.0},
        {"a kind below the dub is music", std::make_shared<AudioClipTestDubKind>(), 2.0, 3.0, 1.0,
         3.0, 0, 1.0, 4.0, 2.0, 5.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.audio->setStartTime(c.startTime);
        c.audio->setDuration(c.duration);
        c.audio->setStreamStartTime(c.streamStartTime);
        c.audio->setStreamDuration(c.streamDuration);
        std::shared_ptr<KTPAudioTrackClip> clip = KTPAudioTrackClip::initWithAudio(c.audio);
        EXPECT_EQ(clip->type(), c.type);
        EXPECT_EQ(clip->timelineIn(), c.timelineIn);
        EXPECT_EQ(clip->timelineOut(), c.timelineOut);
        EXPECT_EQ(clip->clipIn(), c.clipIn);
        EXPECT_EQ(clip->clipOut(), c.clipOut);
        EXPECT_EQ(clip->clipDuration(), c.clipDuration);
        EXPECT_EQ(clip->duration(), c.timelineOut - c.timelineIn);

        // Back to a public object, directly and through the file's text (these values are exact
        // in single precision).
        std::shared_ptr<KTPAudioTrackClip> loaded = AudioClipThroughText(*clip);
        ASSERT_NE(loaded, nullptr);
        for (const std::shared_ptr<ZanfoEffectMusic>& back :
             {clip->toNativeAudio(), loaded->editorClip()}) {
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(AudioClipIsDub(*back), c.type == 1);
            EXPECT_EQ(back->startTime(), c.startTime);
            EXPECT_EQ(back->duration(), c.duration);
            EXPECT_EQ(back->streamStartTime(), c.audio->streamStartTime());
            EXPECT_EQ(back->streamDuration(), c.audio->streamDuration());
        }
    }
}

TEST(AudioClipRecordTest, FirstFadeIsAnsweredLastFadeIsApplied) {
    auto clip = std::make_shared<KTPAudioTrackClip>();
    auto firstIn = AudioClipFadeRecord(true, 1.0);
    auto out = AudioClipFadeRecord(false, 0.5);
    auto secondIn = AudioClipFadeRecord(true, 2.0);
    auto voice = std::make_shared<KTPAudioEffect>();
    voice->setEffectType(3);
    auto laterVoice = std::make_shared<KTPAudioEffect>();
    laterVoice->setEffectType(4);
    // Kinds that are neither voice effects nor fades are passed over by the public object.
    auto blur = std::make_shared<KTPBlurBackgroundEffect>();
    clip->internalEffects() = {firstIn, voice, blur, out, secondIn, laterVoice};

    EXPECT_EQ(clip->fadeInEffect(), firstIn);
    EXPECT_EQ(clip->fadeOutEffect(), out);
    EXPECT_EQ(clip->audioEffect(), voice);
    std::shared_ptr<ZanfoEffectMusic> native = clip->toNativeAudio();
    ASSERT_NE(native->fadeIn(), nullptr);
    EXPECT_EQ(native->fadeIn(), secondIn->editorEffect());
    EXPECT_EQ(native->fadeIn()->duration(), 2.0f);
    EXPECT_EQ(native->fadeOut(), out->editorEffect());
    ASSERT_EQ(native->audioEffects().size(), 2u);
    EXPECT_EQ(native->audioEffects()[0]->type(), 3);
    EXPECT_EQ(native->audioEffects()[1]->type(), 4);

    // The file keeps the list's order, so a loaded clip answers and applies the same fades.
    std::shared_ptr<KTPAudioTrackClip> loaded = AudioClipThroughText(*clip);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->effects().size(), 6u);
    ASSERT_NE(loaded->fadeInEffect(), nullptr);
    EXPECT_EQ(loaded->fadeInEffect()->duration(), 1.0);
    EXPECT_EQ(loaded->fadeOutEffect()->duration(), 0.5);
    ASSERT_NE(loaded->editorClip()->fadeIn(), nullptr);
    EXPECT_EQ(loaded->editorClip()->fadeIn()->duration(), 2.0f);
}

class AudioClipRecordFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = afs::canonical(dir_.path()).string();
        platform::SetDataRoot(root_);
        afs::create_directories(root_ + "/Documents");
    }
    void TearDown() override { platform::SetDataRoot(""); }

    std::string File(const std::string& name) {
        const std::string path = root_ + "/Documents/" + name;
        EXPECT_TRUE(testkit::WriteFileText(path, std::string(2048, 'a')));
        return path;
    }

    testkit::TempDir dir_;
    std::string root_;
};

TEST_F(AudioClipRecordFiles, PublicFieldsSurviveTheFileInSinglePrecision) {
    struct Case {
        const char* name;
        std::shared_ptr<ZanfoEffectMusic> audio;
    };
    const std::vector<Case> cases = {{"music", std::make_shared<ZanfoEffectMusic>()},
                                     {"dub", std::make_shared<ZanfoEffectDub>()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZanfoEffectMusic& audio = *c.audio;
        const std::string path = File(std::string(c.name) + ".m4a");
        audio.setPath(path);
        audio.setStartTime(0.1);
        audio.setDuration(12.3);
        audio.setStreamStartTime(1.3);
        audio.setStreamDuration(3.1);
        audio.setAudioMixWeight(35);
        audio.setAudioDenoiseWeight(7);
        audio.setDenoise(true);
        audio.setAudioEffects({AudioClipVoice(2, 60), AudioClipVoice(INT64_C(5), -3)});
        audio.setFadeIn(AudioClipFade(1, 0.3f));
        audio.setFadeOut(AudioClipFade(2, 1.7f));

        std::shared_ptr<KTPAudioTrackClip> clip = KTPAudioTrackClip::initWithAudio(c.audio);
        std::shared_ptr<KTPDictionary> saved = clip->saveToDictionary();
        std::shared_ptr<KTPDictionary> source = saved->pemrik_dictionaryValueForKey("Source");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->pemrik_stringValueForKey("Path"),
                  "$HOME/Documents/" + std::string(c.name) + ".m4a");

        std::shared_ptr<KTPAudioTrackClip> loaded = AudioClipThroughText(*clip);
        ASSERT_NE(loaded, nullptr);
        std::shared_ptr<ZanfoEffectMusic> back = loaded->editorClip();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(AudioClipIsDub(*back), AudioClipIsDub(audio));
        EXPECT_EQ(back->path(), path);
        // Starts are stored as they are; lengths as an end point, so they carry that end's
        // single-precision rounding.
        EXPECT_EQ(back->startTime(), AudioClipSingle(audio.startTime()));
        EXPECT_EQ(back->streamStartTime(), AudioClipSingle(audio.streamStartTime()));
        EXPECT_NEAR(back->duration(), AudioClipSingle(audio.duration()),
                    AudioClipLengthTolerance(audio.startTime(), audio.duration()));
        EXPECT_NEAR(back->streamDuration(), AudioClipSingle(audio.streamDuration()),
                    AudioClipLengthTolerance(audio.streamStartTime(), audio.streamDuration()));
        EXPECT_NE(back->duration(), audio.duration());
        EXPECT_EQ(back->audioMixWeight(), 35);
        EXPECT_EQ(back->audioDenoiseWeight(), 7);
        EXPECT_FALSE(back->denoise());  // the record does not keep it
        ASSERT_EQ(back->audioEffects().size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(back->audioEffects()[i]->type(), audio.audioEffects()[i]->type());
            EXPECT_EQ(back->audioEffects()[i]->weight(), audio.audioEffects()[i]->weight());
        }
        ASSERT_NE(back->fadeIn(), nullptr);
        ASSERT_NE(back->fadeOut(), nullptr);
        EXPECT_EQ(back->fadeIn()->shape(), 1u);
        EXPECT_EQ(back->fadeIn()->duration(), 0.3f);
        EXPECT_EQ(back->fadeOut()->shape(), 2u);
        EXPECT_EQ(back->fadeOut()->duration(), 1.7f);
        // The id is the loaded clip's fresh one.
        EXPECT_EQ(back->effectVid(), loaded->mediaId());
        EXPECT_NE(loaded->mediaId(), clip->mediaId());
    }
}

TEST(AudioClipRecordTest, KeepsTheCallersObjects) {
    testkit::UmbLogCapture log;
    auto music = std::make_shared<ZanfoEffectMusic>();
    std::shared_ptr<ZanfoAudioEffect> voice = AudioClipVoice(1, 10);
    std::shared_ptr<ZanfoAudioFade> fadeIn = AudioClipFade(0, 1.0f);
    music->setAudioEffects({voice});
    music->setFadeIn(fadeIn);
    music->setStartTime(4.0);

    std::shared_ptr<KTPAudioTrackClip> clip = KTPAudioTrackClip::initWithAudio(music);
    EXPECT_EQ(clip->mediaId(), music->effectVid());
    EXPECT_EQ(clip->editorClip(), music);
    EXPECT_EQ(clip->audioEffect()->nativeEffect(), voice);
    EXPECT_EQ(clip->fadeInEffect()->nativeEffect(), fadeIn);
    EXPECT_EQ(clip->fadeOutEffect(), nullptr);
    EXPECT_EQ(&clip->effects(), &clip->internalEffects());

    // Later changes show through the kept object, not in the fields.
    music->setStartTime(9.0);
    EXPECT_EQ(clip->clipIn(), 4.0);
    EXPECT_EQ(clip->editorClip()->startTime(), 9.0);

    // Each build is a new object over the records' own voice and fade objects.
    std::shared_ptr<ZanfoEffectMusic> built = clip->toNativeAudio();
    EXPECT_NE(built, music);
    EXPECT_NE(built, clip->toNativeAudio());
    ASSERT_EQ(built->audioEffects().size(), 1u);
    EXPECT_EQ(built->audioEffects()[0], voice);
    EXPECT_EQ(built->fadeIn(), fadeIn);

    // A loaded clip builds its object on first read and keeps it; the engine's id comes later.
    std::shared_ptr<KTPAudioTrackClip> loaded = AudioClipThroughText(*clip);
    ASSERT_NE(loaded, nullptr);
    const std::shared_ptr<ZanfoEffectMusic> first = loaded->editorClip();
    EXPECT_EQ(loaded->editorClip(), first);
    EXPECT_EQ(first->effectVid(), loaded->mediaId());
    loaded->updateMediaId(first->effectVid() + 5);
    EXPECT_EQ(loaded->toNativeAudio()->effectVid(), first->effectVid() + 5);
    auto replacement = std::make_shared<ZanfoEffectDub>();
    loaded->setNativeAudio(replacement);
    EXPECT_EQ(loaded->nativeAudio(), replacement);

    // No object: refused, nothing changes.
    const size_t effects = clip->effects().size();
    clip->updateWithAudio(nullptr);
    EXPECT_EQ(clip->editorClip(), music);
    EXPECT_EQ(clip->clipIn(), 4.0);
    EXPECT_EQ(clip->effects().size(), effects);
    EXPECT_EQ(log.Count(kAudioClipTestTag, "no audio"), 1u);
    EXPECT_EQ(KTPAudioTrackClip::initWithAudio(nullptr)->type(), 0u);
}

TEST(AudioClipRecordTest, EffectsAreReadOneByOne) {
    testkit::UmbLogCapture log;
    const std::string unknown = R"({"Type": "echo_v2", "Delay": 0.25, "Taps": [1, 2]})";
    std::shared_ptr<KTPDictionary> entry = AudioClipParse(
        R"({"Type": 1, "Effects": [{"Type": "audio_effect", "EffectType": 6}, 5, "fade", )" +
        unknown + R"(, null, {"Type": "audio_fade", "FadeIn": true, "Duration": 0.5}]})");
    ASSERT_NE(entry, nullptr);
    std::shared_ptr<KTPAudioTrackClip> clip = KTPAudioTrackClip::initWithDictionary(entry.get());
    ASSERT_EQ(clip->effects().size(), 3u);
    EXPECT_EQ(clip->audioEffect(), clip->effects()[0]);
    EXPECT_EQ(clip->audioEffect()->effectType(), 6);
    EXPECT_NE(std::dynamic_pointer_cast<KTPRawEffect>(clip->effects()[1]), nullptr);
    ASSERT_NE(clip->fadeInEffect(), nullptr);
    EXPECT_EQ(clip->fadeInEffect()->duration(), 0.5);
    EXPECT_EQ(log.Count("KTPEffect", "no object; skipped"), 3u);
    EXPECT_TRUE(log.Contains("echo_v2", "KTPEffect"));
    // The public object takes the known kinds.
    EXPECT_EQ(clip->editorClip()->audioEffects().size(), 1u);
    EXPECT_NE(clip->editorClip()->fadeIn(), nullptr);

    // Written back in place, the unknown one as it was read.
    std::shared_ptr<KTPArray> saved = clip->saveToDictionary()->pemrik_arrayValueForKey("Effects");
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->size(), 3u);
    EXPECT_EQ((*saved)[0].dictionary()->pemrik_stringValueForKey("Type"), "audio_effect");
    EXPECT_EQ((*saved)[1], *KTPJSONParse(unknown));
    EXPECT_EQ((*saved)[2].dictionary()->pemrik_stringValueForKey("Type"), "audio_fade");

    // A list that is not one loads as no effects; only a value of another kind is reported.
    struct Case {
        const char* json;
        size_t warnings;
    };
    const std::vector<Case> cases = {{R"({})", 0},
                                     {R"({"Effects": null})", 0},
                                     {R"({"Effects": []})", 0},
                                     {R"({"Effects": {"Type": "audio_fade"}})", 1},
                                     {R"({"Effects": "audio_fade"})", 1}};
    for (const Case& c : cases) {
        log.Clear();
        std::shared_ptr<KTPDictionary> dictionary = AudioClipParse(c.json);
        ASSERT_NE(dictionary, nullptr) << c.json;
        clip->loadFromDictionary(dictionary.get());
        EXPECT_TRUE(clip->effects().empty()) << c.json;
        EXPECT_EQ(log.Count(kAudioClipTestTag, "Effects"), c.warnings) << c.json;
    }
}

TEST(AudioClipRecordTest, StoredFormAndFallbacks) {
    // A new clip: every key, times in single precision, an empty effects list.
    KTPAudioTrackClip fresh;
    std::shared_ptr<KTPDictionary> saved = fresh.saveToDictionary();
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved->entries()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"DenoiseWeight", "Duration", "Effects", "In", "MixWeight",
                                        "Out", "Source", "TimelineIn", "TimelineOut", "Type"}));
    EXPECT_EQ(saved->find("In")->kind(), KTPValue::Kind::kFloat);
    EXPECT_EQ(saved->find("MixWeight")->kind(), KTPValue::Kind::kInt);
    ASSERT_NE(saved->pemrik_arrayValueForKey("Effects"), nullptr);
    EXPECT_EQ(saved->pemrik_arrayValueForKey("Effects")->size(), 0u);
    EXPECT_EQ(fresh.source()->type(), KTPSource::kTypeAudio);

    // An entry without a mix weight loads 0, not the public object's 100; no dictionary at all
    // loads zeros too. Each load has a fresh id.
    const uint64_t before = KTPIDGenerator::CurrentId();
    std::shared_ptr<KTPDictionary> noWeight =
        AudioClipParse(R"({"Type": 0, "In": 1, "Out": 2, "TimelineOut": 1})");
    std::shared_ptr<KTPAudioTrackClip> loaded =
        KTPAudioTrackClip::initWithDictionary(noWeight.get());
    EXPECT_EQ(loaded->mixWeight(), 0);
    EXPECT_EQ(loaded->editorClip()->audioMixWeight(), 0);
    EXPECT_GT(static_cast<uint64_t>(loaded->mediaId()), before);
    std::shared_ptr<KTPAudioTrackClip> empty = KTPAudioTrackClip::initWithDictionary(nullptr);
    EXPECT_NE(empty->mediaId(), loaded->mediaId());
    EXPECT_EQ(empty->clipOut(), 0.0);
    EXPECT_EQ(empty->source()->path(), std::nullopt);
    EXPECT_EQ(empty->description(), "AudioTrackClip{T=Music,S=(null)}");

    // Type: stored in 32 bits; only 1 is a dub to the editor.
    struct Case {
        uint64_t type;
        int64_t written;
        uint64_t loaded;
        bool dub;
        const char* description;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, true, "AudioTrackClip{T=Dub,S=voice.m4a}"},
        {7, 7, 7, false, "AudioTrackClip{T=Dub,S=voice.m4a}"},
        {UINT64_MAX, -1, UINT64_MAX, false, "AudioTrackClip{T=Dub,S=voice.m4a}"},
        {(UINT64_C(1) << 32) | 1, 1, 1, true, "AudioTrackClip{T=Dub,S=voice.m4a}"},
        {0, 0, 0, false, "AudioTrackClip{T=Music,S=voice.m4a}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        KTPAudioTrackClip clip;
        clip.setType(c.type);
        clip.source()->setPath("/nowhere/voice.m4a");
        EXPECT_EQ(clip.saveToDictionary()->pemrik_longLongValueForKey("Type"), c.written);
        std::shared_ptr<KTPAudioTrackClip> back = AudioClipThroughText(clip);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->type(), c.loaded);
        EXPECT_EQ(AudioClipIsDub(*back->editorClip()), c.dub);
        EXPECT_EQ(back->description(), c.description);
    }
}

}  // namespace
}  // namespace zanfo
