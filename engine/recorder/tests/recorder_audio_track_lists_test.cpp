// The multi-source recorder's audio source entries and track lists: entries built from models
// (real WAV files for file sources), updates from modify flags, tempo as time effects and options,
// echo-cancellation routing, and the two list operations (adding a source, pushing a buffer) with
// their refusals of bad input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/recorder/AudioAECConfig.h"
#include "engine/recorder/AudioSourceEntry.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderAudioTrackLists.h"
#include "engine/recorder/RecorderRequests.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {
namespace recorder_audio_track_lists_test {

// Times here are in microseconds, so this is 24 × 3600 × 1,000,000. It is the length expected of
// the tracks built for buffer sources, which have no file to give them an end.
constexpr int64_t kDay = 86400000000LL;
constexpr int64_t kSecond = 1000000;
// One of the two states in which the tests expect a source to be accepted; the other is 0x100.
// Together they make the 272 (0x110) that the refusal message names.
constexpr int32_t kPrepared = 0x10;

// Media made once for the suite: a 10 s stereo 48 kHz s16 tone, a 1 s mono 44.1 kHz float tone,
// and files that are not audio.
class Media {
  public:
    // Every step feeds `ok`, and once it is false the `&&` chain skips the remaining writes, so a
    // single flag tells the fixture whether all files exist.
    Media() {
        ok = testkit::FfmpegAll({
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:a pcm_s16le " +
                dir.File("tone10.wav"),
            "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=1 -c:a pcm_f32le " +
                dir.File("tone1.wav"),
            "-f lavfi -i testsrc=size=64x64:rate=5:duration=1 -c:v mpeg4 " + dir.File("video.mp4"),
        });
        const std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File("tone1.wav"));
        // The size check guards the read of 30 bytes from the buffer. A WAV file opens with a
        // 12-byte RIFF header and a format chunk of at least 24 bytes, so a 30-byte copy ends
        // inside its own header.
        ok = ok && bytes.size() > 30 &&
             testkit::WriteFileBytes(dir.File("cut.wav"), bytes.data(), 30);
        ok = ok && testkit::WriteFileText(dir.File("text.wav"), "not a sound file\n");
    }
    std::string Tone10() const { return dir.File("tone10.wav"); }
    std::string Tone1() const { return dir.File("tone1.wav"); }
    std::string File(const std::string& name) const { return dir.File(name); }

    // Default member initialisers run before the constructor body, so the folder is ready when the
    // body builds paths in it.
    testkit::TempDir dir{"audio_track_lists"};
    bool ok = false;
};

// The function-local static is built on the first call and shared afterwards, so ffmpeg runs once
// per process however many tests use the files.
const Media& SharedMedia() {
    static const Media media;
    return media;
}

class AudioTrackListsTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a failed media build shows up
    // here and not as misleading failures in each test.
    void SetUp() override { ASSERT_TRUE(SharedMedia().ok); }
    const Media& media() const { return SharedMedia(); }
};

// The result points into `options` and keeps its order. The pointers hold only until that list is
// changed or destroyed, so callers fetch them again after each update.
std::vector<const AudioProcessOption*> OptionsOfType(const AudioProcessOptionList& options,
                                                     uint32_t type) {
    std::vector<const AudioProcessOption*> found;
    for (const AudioProcessOption& option : options) {
        if (option.mType == type) found.push_back(&option);
    }
    return found;
}

// Keeps list order, so comparing the result with an expected vector checks the order of the
// options as well as their presence.
std::vector<uint32_t> Types(const AudioProcessOptionList& options) {
    std::vector<uint32_t> types;
    for (const AudioProcessOption& option : options) types.push_back(option.mType);
    return types;
}

// Gives zeroed PCM. When the allocation fails the empty holder is returned and the memset is
// skipped.
MallocBytes Bytes(size_t size) {
    MallocBytes bytes = AllocateMallocBytes(size);
    if (bytes) std::memset(bytes.get(), 0, size);
    return bytes;
}

// A whole model makes an entry with the model's settings as fields and options over the entry's
// own id, span 0 to no end; the model takes the id and its flags are cleared.
TEST_F(AudioTrackListsTest, EntriesCarryTheModelsSettingsAsFieldsAndOptions) {
    struct Expected {
        uint32_t type;
        float value;
    };
    struct Case {
        const char* name;
        // Changes a fresh model before the entry is made, so each row differs from the default
        // model only by what this function sets.
        std::function<void(RecorderAudioBufferSource&)> set;
        std::vector<Expected> options;  // in order
        std::function<void(const AudioSourceEntry&)> check;
    };
    const auto noCheck = [](const AudioSourceEntry&) {};
    // The volume option runs on a scale of ten: the default model gives 10, and a mix weight of
    // 0.55 gives 5.5, which is expected as 6. The volume option comes first in every row, with
    // denoise or effect options after it.
    const std::vector<Case> cases = {
        {"defaults",
         [](auto&) {},
         {{SET_AUDIO_STREAM_VOL, 10.0f}},
         [](const AudioSourceEntry& e) {
             EXPECT_EQ(e.stopped, 0);
             EXPECT_TRUE(e.needMix);
             EXPECT_FALSE(e.needRender);
             EXPECT_FALSE(e.usingVoiceProcessingIO);
             EXPECT_EQ(e.aecFarId, -1);
             EXPECT_FALSE(e.track);
         }},
        {"weight rounds up",
         [](auto& m) { m.setMixWeight(0.55f); },
         {{SET_AUDIO_STREAM_VOL, 6.0f}},
         noCheck},
        {"weight 0",
         [](auto& m) { m.setMixWeight(0.0f); },
         {{SET_AUDIO_STREAM_VOL, 0.0f}},
         noCheck},
        {"denoise",
         [](auto& m) { m.setDenoiseWeight(0.7f); },
         {{SET_AUDIO_STREAM_VOL, 10.0f}, {SET_AUDIO_ANS, 0.7f}},
         noCheck},
        {"effect kind 2 negates",
         [](auto& m) {
             // Effect kinds are not option types. Kind 2 is expected as option type 19 with the
             // sign of its weight turned, so 0.4 becomes -0.4.
             m.setEffect(AudioEffect{2, 0.4f});
         },
         {{SET_AUDIO_STREAM_VOL, 10.0f}, {19, -0.4f}},
         noCheck},
        {"effect kind 3",
         [](auto& m) {
             // Kind 3 maps to the reverb option and, unlike kind 2, passes its weight through
             // unchanged.
             m.setEffect(AudioEffect{3, 0.25f});
         },
         {{SET_AUDIO_STREAM_VOL, 10.0f}, {SET_AUDIO_REVERB, 0.25f}},
         noCheck},
        {"stopped, rendered, not mixed, voice IO",
         [](auto& m) {
             m.setState(RecorderAudioSourceModel::kStateStopped);
             m.setNeedRender(true);
             m.setNeedMix(false);
             m.setUsingVoiceProcessingIO(true);
         },
         {{SET_AUDIO_STREAM_VOL, 10.0f}},
         [](const AudioSourceEntry& e) {
             EXPECT_EQ(e.stopped, 1);
             EXPECT_FALSE(e.needMix);
             EXPECT_TRUE(e.needRender);
             EXPECT_TRUE(e.usingVoiceProcessingIO);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three format values are checked on the entry below; for a buffer source they come
        // from the model, as there is no file to probe.
        RecorderAudioBufferSource model(2, 48000, kSoundFormatFloat);
        c.set(model);
        const AudioSourceEntryPtr entry = CreateAudioSource(&model, 7, 1.0f);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->id, 7);
        EXPECT_EQ(entry->kind, AudioSourceEntry::kKindBuffer);
        EXPECT_EQ(entry->channels, 2);
        EXPECT_EQ(entry->sampleRate, 48000);
        EXPECT_EQ(entry->format, kSoundFormatFloat);
        EXPECT_TRUE(model.hasAudioId());
        EXPECT_EQ(model.getAudioId(), 7);
        // Creation counts as applying every setting, so a later partial update starts with nothing
        // pending.
        EXPECT_FALSE(model.hasModify());
        // Fatal on a mismatch, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(entry->options.size(), c.options.size());
        for (size_t i = 0; i < c.options.size(); ++i) {
            const AudioProcessOption& o = entry->options[i];
            EXPECT_EQ(o.mType, c.options[i].type) << i;
            EXPECT_FLOAT_EQ(o.mParam, c.options[i].value) << i;
            EXPECT_EQ(o.mId, 7u);
            EXPECT_EQ(o.mStartTime, 0);
            // -1 stands for no end, so the option covers the source for as long as it plays.
            EXPECT_EQ(o.mEndTime, -1);
        }
        c.check(*entry);
    }
}

// Bad settings answer -2 without an entry; the model keeps no id, so the application can mend it.
TEST_F(AudioTrackListsTest, ModelsThatDoNotApplyMakeNoEntry) {
    struct Case {
        const char* name;
        // A factory and not a model, since the rows mix buffer and file sources and each case
        // needs an untouched one.
        std::function<std::unique_ptr<RecorderAudioSourceModel>()> make;
        float tempo;
    };
    // Wraps a setter into a factory. The inner lambda captures `set` by value because it runs long
    // after this call has returned.
    const auto buffer = [](std::function<void(RecorderAudioBufferSource&)> set) {
        return [set] {
            auto model = std::make_unique<RecorderAudioBufferSource>();
            set(*model);
            return std::unique_ptr<RecorderAudioSourceModel>(std::move(model));
        };
    };
    // The same for file sources, again with copies captured. The last constructor argument is
    // false, so none of these sources has a fixed tempo.
    const auto file = [](const std::string& path, int64_t start, int64_t duration) {
        return [path, start, duration] {
            return std::unique_ptr<RecorderAudioSourceModel>(
                std::make_unique<RecorderAudioFileSource>(path, start, duration, false));
        };
    };
    // Each row breaks one thing and leaves the rest valid. "Start past the end" begins at 2 s in a
    // 1 s file. "Stretch overflows" starts at 1 with the largest int64 duration, so start plus
    // duration does not fit in 64 bits.
    const std::vector<Case> cases = {
        {"effect kind 8", buffer([](auto& m) {
             m.setEffect(AudioEffect{8, 1.0f});
         }),
         1.0f},
        {"effect kind 14", buffer([](auto& m) {
             m.setEffect(AudioEffect{14, 1.0f});
         }),
         1.0f},
        {"effect kind 0", buffer([](auto& m) {
             m.setEffect(AudioEffect{0, 1.0f});
         }),
         1.0f},
        {"effect NaN weight", buffer([](auto& m) {
             // Kind 3 is accepted with a finite weight elsewhere in these tests, so here it is the
             // NaN weight that has to cause the refusal.
             m.setEffect(AudioEffect{3, NAN});
         }),
         1.0f},
        {"NaN mix weight", buffer([](auto& m) { m.setMixWeight(NAN); }), 1.0f},
        {"negative mix weight", buffer([](auto& m) { m.setMixWeight(-1.0f); }), 1.0f},
        {"infinite denoise", buffer([](auto& m) { m.setDenoiseWeight(INFINITY); }), 1.0f},
        {"format without samples", buffer([](auto& m) { m.setFormat(42); }), 1.0f},
        {"no channels", buffer([](auto& m) { m.setChannel(0); }), 1.0f},
        {"tempo NaN", buffer([](auto&) {}), NAN},
        {"tempo infinite", buffer([](auto&) {}), INFINITY},
        {"tempo negative", buffer([](auto&) {}), -2.0f},
        {"tempo 0", buffer([](auto&) {}), 0.0f},
        {"missing file", file(media().File("none.wav"), 0, kSecond), 1.0f},
        {"text file", file(media().File("text.wav"), 0, kSecond), 1.0f},
        {"truncated file", file(media().File("cut.wav"), 0, kSecond), 1.0f},
        {"file without audio", file(media().File("video.mp4"), 0, kSecond), 1.0f},
        {"folder", file(media().dir.path(), 0, kSecond), 1.0f},
        {"start past the end", file(media().Tone1(), 2 * kSecond, kSecond), 1.0f},
        {"negative start", file(media().Tone1(), -1, kSecond), 1.0f},
        {"stretch overflows", file(media().Tone1(), 1, std::numeric_limits<int64_t>::max()), 1.0f},
    };
    testkit::UmbLogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RecorderAudioSourceModel> model = c.make();
        // Cleared for each case, so the log check below cannot be met by a message from an earlier
        // row.
        log.Clear();
        EXPECT_FALSE(CreateAudioSource(model.get(), 5, c.tempo));
        EXPECT_FALSE(model->hasAudioId());
        EXPECT_TRUE(log.Contains("", "RecorderAudioSource"));
    }
    // A null model also gives no entry. It stands outside the table because the loop reads the
    // model after the call.
    EXPECT_FALSE(CreateAudioSource(nullptr, 5, 1.0f));
}

// A file source probes its format and loops over its stretch of file; a fixed-tempo source's
// timeline span grows by the tempo.
TEST_F(AudioTrackListsTest, FileSourcesBecomeLoopingTracksOverTheirStretch) {
    struct Case {
        const char* name;
        std::string path;
        int64_t start;
        int64_t duration;
        // Whether the source has a fixed tempo. The tempo below changes the timeline end only when
        // this is true.
        bool fixed;
        float tempo;
        int32_t channels, rate, format;
        int64_t stretchEnd;  // file time
        // Timeline time starts at 0 whatever the file start is, so this is a length as well as an
        // end.
        int64_t timelineEnd;
    };
    // The plain row reads file time 2 s to 5 s and lies on the timeline from 0 to 3 s. A
    // fixed-tempo stretch of 10 s becomes 10 × 2.0 = 20 s or 10 × 0.5 = 5 s. In the last row a 1 s
    // file started at 0.25 s with duration 0 leaves 0.75 s.
    const std::vector<Case> cases = {
        {"plain", media().Tone10(), 2 * kSecond, 3 * kSecond, false, 1.0f, 2, 48000,
         kSoundFormatS16, 5 * kSecond, 3 * kSecond},
        {"tempo leaves a following source alone", media().Tone10(), 0, 10 * kSecond, false, 2.0f, 2,
         48000, kSoundFormatS16, 10 * kSecond, 10 * kSecond},
        {"fixed tempo at 2.0", media().Tone10(), 0, 10 * kSecond, true, 2.0f, 2, 48000,
         kSoundFormatS16, 10 * kSecond, 20 * kSecond},
        {"fixed tempo at 0.5", media().Tone10(), 0, 10 * kSecond, true, 0.5f, 2, 48000,
         kSoundFormatS16, 10 * kSecond, 5 * kSecond},
        {"float mono, duration 0 plays the rest", media().Tone1(), 250000, 0, false, 1.0f, 1, 44100,
         kSoundFormatFloat, kSecond, 750000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderAudioFileSource model(c.path, c.start, c.duration, c.fixed);
        const AudioSourceEntryPtr entry = CreateAudioSource(&model, 3, c.tempo);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->kind, AudioSourceEntry::kKindFile);
        EXPECT_EQ(entry->fixedTempo, c.fixed);
        EXPECT_EQ(entry->channels, c.channels);
        EXPECT_EQ(entry->sampleRate, c.rate);
        EXPECT_EQ(entry->format, c.format);
        ASSERT_TRUE(entry->track);
        const FileStreamTrack& track = *entry->track;
        EXPECT_EQ(track.mFilePath, c.path);
        EXPECT_EQ(track.mid, 3);
        EXPECT_TRUE(track.mSelfLoop);
        EXPECT_EQ(track.mStreamAbsStartPts, c.start);
        // The 1 ms of slack is for ends that depend on the probed file length, as in the row with
        // duration 0.
        EXPECT_NEAR(track.mStreamAbsEndPts, c.stretchEnd, 1000);
        EXPECT_EQ(track.mStartTime, 0);
        EXPECT_NEAR(track.mEndTime, c.timelineEnd, 1000);
        // The entry's own track has no time effects even at tempo 2.0; those appear on the tracks
        // that BuildAudioTrackLists makes.
        EXPECT_TRUE(track.mTimeEffectList.empty());
        // Two and a half spans in, the loop is halfway through its span again.
        const int64_t span = track.mEndTime - track.mStartTime;
        // With the plain row's span of 3 s, timeline 7.5 s is two full rounds plus 1.5 s, so 1.5 s
        // is expected.
        EXPECT_EQ(track.ApplyLoopAndFreeze(span * 2 + span / 2), span / 2);
    }
}

// With `all` false only flagged fields reach the entry; a failing row ends the walk with its flag
// still set, the rows before it applied and cleared.
TEST_F(AudioTrackListsTest, UpdatesApplyOnlyFlaggedFields) {
    RecorderAudioFileSource model(media().Tone1(), 0, kSecond, false);
    const AudioSourceEntryPtr entry = CreateAudioSource(&model, 2, 1.0f);
    ASSERT_TRUE(entry);

    model.setNeedMix(false);
    // The setter raised the flag, and clearing it by hand leaves a model that differs from the
    // entry without saying so. The partial update must then leave `needMix` true.
    model.setModifyFlag(RecorderAudioSourceModel::kModifyNeedMix, false);  // change unannounced
    model.setMixWeight(0.25f);
    // The false argument selects the partial update. Of the two changes only the mix weight is
    // still flagged, and 0.25 on the scale of ten is 2.5, expected as 3.
    EXPECT_EQ(ApplyAudioSourceModel(*entry, model, false), 0);
    EXPECT_TRUE(entry->needMix);
    ASSERT_EQ(OptionsOfType(entry->options, SET_AUDIO_STREAM_VOL).size(), 1u);
    EXPECT_FLOAT_EQ(OptionsOfType(entry->options, SET_AUDIO_STREAM_VOL)[0]->mParam, 3.0f);
    EXPECT_FALSE(model.hasModify());

    // Fades become their options; removing one removes its option.
    model.setFadeIn(AudioFade{2, 1500000});
    // A fade holds its shape first and then its length in microseconds, while the option record
    // counts milliseconds: 400000 becomes 400, and the fade-in's 1500000 becomes 1500.
    model.setFadeOut(AudioFade{1, 400000});
    EXPECT_EQ(ApplyAudioSourceModel(*entry, model, false), 0);
    const auto fadeIn = OptionsOfType(entry->options, SET_AUDIO_FADE_IN);
    const auto fadeOut = OptionsOfType(entry->options, SET_AUDIO_FADE_OUT);
    ASSERT_EQ(fadeIn.size(), 1u);
    ASSERT_EQ(fadeOut.size(), 1u);
    // The record pointer is tested first, as the checks below read through it.
    ASSERT_TRUE(fadeIn[0]->record);
    ASSERT_TRUE(fadeOut[0]->record);
    EXPECT_EQ(fadeIn[0]->record->durationMs, 1500);
    EXPECT_EQ(fadeIn[0]->record->shape, 2u);
    // The record repeats the entry's id, 2 here, besides the id that the option itself carries.
    EXPECT_EQ(fadeIn[0]->record->streamId, 2u);
    EXPECT_EQ(fadeOut[0]->record->durationMs, 400);
    EXPECT_EQ(fadeOut[0]->record->shape, 1u);
    // An empty fade means no fade. The setter still flags it, which is how the removal reaches the
    // entry.
    model.setFadeIn({});
    EXPECT_EQ(ApplyAudioSourceModel(*entry, model, false), 0);
    EXPECT_TRUE(OptionsOfType(entry->options, SET_AUDIO_FADE_IN).empty());
    // Removing the fade-in leaves the fade-out alone, although both were set in the same update.
    EXPECT_EQ(OptionsOfType(entry->options, SET_AUDIO_FADE_OUT).size(), 1u);

    // A new effect replaces the old one whatever its type; an unknown kind fails and stays flagged.
    model.setEffect(AudioEffect{3, 0.5f});
    EXPECT_EQ(ApplyAudioSourceModel(*entry, model, false), 0);
    // Kind 11 becomes option type 17, which differs from the reverb type of the effect before it.
    // Replacing only an option of the same type would leave both effects active.
    model.setEffect(AudioEffect{11, 0.5f});
    EXPECT_EQ(ApplyAudioSourceModel(*entry, model, false), 0);
    EXPECT_TRUE(OptionsOfType(entry->options, SET_AUDIO_REVERB).empty());
    EXPECT_EQ(OptionsOfType(entry->options, 17).size(), 1u);

    // Three changes are pending for one update: the state is applied before the effect and the
    // voice IO setting after it, so the bad effect splits them.
    model.setState(RecorderAudioSourceModel::kStateStopped);
    model.setEffect(AudioEffect{8, 0.5f});
    model.setUsingVoiceProcessingIO(true);
    EXPECT_EQ(ApplyAudioSourceModel(*entry, model, false), -2);
    EXPECT_EQ(entry->stopped, 1);
    EXPECT_FALSE(entry->usingVoiceProcessingIO);  // after the failing row
    // An exact comparison: the state flag is gone because its row succeeded, while the failing row
    // and the one behind it are still pending.
    EXPECT_EQ(model.getModifyFlags(), RecorderAudioSourceModel::kModifyEffect |
                                          RecorderAudioSourceModel::kModifyVoiceProcessingIO);
    // The refused effect must not cost the entry its working one, so the option from kind 11 is
    // still there.
    EXPECT_EQ(OptionsOfType(entry->options, 17).size(), 1u);
    // Clearing the bad effect mends the model. The next update then also applies the voice IO
    // setting left over from the failed call, without its being set again.
    model.setEffect({});
    EXPECT_EQ(ApplyAudioSourceModel(*entry, model, false), 0);
    EXPECT_TRUE(entry->usingVoiceProcessingIO);
    // Volume and fade-out are all that remain: the fade-in was removed earlier and the empty
    // effect has just taken out type 17.
    EXPECT_EQ(Types(entry->options),
              (std::vector<uint32_t>{SET_AUDIO_STREAM_VOL, SET_AUDIO_FADE_OUT}));
}

// The builder at tempo 2.0 (and 1.0): per source kind and tempo mode, the stream record's track
// (render side) and the mix track, their time effects and the tempo options.
TEST_F(AudioTrackListsTest, TrackListsCarryTheTempoAsTimeEffectsAndOptions) {
    // What one track's single time effect should hold. Type is 0 when the speed changes and -1
    // when the factor is 1.0; `end` closes both the track and the effect.
    struct Side {
        int32_t type;
        float factor;
        int64_t end;
    };
    struct Case {
        const char* name;
        bool file;
        bool fixed;
        // Decides whether the stream record gets a tempo option. The time effect on its track is
        // expected either way.
        bool render;
        float tempo;
        Side stream;
        Side mix;
        std::optional<float> streamTempoOption;
        std::optional<float> mixTempoOption;
        // Checked after the build, to show that the builder works on copies.
        int64_t entryEnd;  // the entry's own track, placed at the tempo; 0 without a track
    };
    // At tempo 2.0 a fixed source has factor 1 / 2.0 = 0.5 on the stream side, so 10 s of file
    // fill 20 s, and it enters the mix unchanged. A following source is the reverse: its stream is
    // unchanged, and the mix plays it at 2.0 in 5 s. Buffer tracks stay a day long at either
    // factor.
    const std::vector<Case> cases = {
        {"file, fixed tempo",
         true,
         true,
         true,
         2.0f,
         {0, 0.5f, 20 * kSecond},
         {-1, 1.0f, 10 * kSecond},
         0.5f,
         std::nullopt,
         20 * kSecond},
        {"file, fixed tempo, not rendered",
         true,
         true,
         false,
         2.0f,
         {0, 0.5f, 20 * kSecond},
         {-1, 1.0f, 10 * kSecond},
         std::nullopt,
         std::nullopt,
         20 * kSecond},
        {"file, following tempo",
         true,
         false,
         true,
         2.0f,
         {-1, 1.0f, 10 * kSecond},
         {0, 2.0f, 5 * kSecond},
         std::nullopt,
         2.0f,
         10 * kSecond},
        {"file at tempo 1.0",
         true,
         true,
         true,
         1.0f,
         {-1, 1.0f, 10 * kSecond},
         {-1, 1.0f, 10 * kSecond},
         std::nullopt,
         std::nullopt,
         10 * kSecond},
        {"buffer, fixed tempo",
         false,
         true,
         true,
         2.0f,
         {0, 0.5f, kDay},
         {-1, 1.0f, kDay},
         0.5f,
         std::nullopt,
         0},
        {"buffer, following tempo",
         false,
         false,
         false,
         2.0f,
         {-1, 1.0f, kDay},
         {0, 2.0f, kDay},
         std::nullopt,
         2.0f,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RecorderAudioSourceModel> model;
        if (c.file) {
            model = std::make_unique<RecorderAudioFileSource>(media().Tone10(), 0, 10 * kSecond,
                                                              c.fixed);
        } else {
            model = std::make_unique<RecorderAudioBufferSource>();
        }
        // Set before the entry is made, so it arrives with the other settings and needs no
        // separate update.
        model->setNeedRender(c.render);
        AudioSourceEntryPtr entry = CreateAudioSource(model.get(), 4, c.tempo);
        ASSERT_TRUE(entry);
        entry->fixedTempo = c.fixed;  // a buffer model is never fixed; the entry may be
        const std::shared_ptr<AudioTrackLists> lists =
            BuildAudioTrackLists({entry}, nullptr, c.tempo);
        ASSERT_TRUE(lists);
        EXPECT_EQ(lists->maxDuration, -1);
        // For a buffer, `fixedTempo` was changed after the entry was created, so the value seen
        // here has to follow that later change.
        EXPECT_EQ(entry->tempoApplies, !c.fixed);
        ASSERT_EQ(lists->streams.size(), 1u);
        ASSERT_EQ(lists->mixTracks.size(), 1u);
        const AudioSourceEntry& stream = lists->streams[0];
        EXPECT_EQ(stream.tempoApplies, !c.fixed);
        ASSERT_TRUE(stream.track);
        // The stream record needs a track of its own, because the time effect is added to that one
        // while the entry's track must stay as it is.
        EXPECT_NE(stream.track, entry->track);
        // A track for a buffer source carries the literal text "nullptr" as its path, so the
        // comparison is with that string.
        const std::string path = c.file ? media().Tone10() : "nullptr";
        // Runs the same checks on both tracks. The raw pointers stay valid because `lists` owns
        // the tracks for the whole loop.
        for (const auto& [what, track, side] :
             {std::tuple<const char*, const FileStreamTrack*, Side>{"stream", stream.track.get(),
                                                                    c.stream},
              {"mix", &lists->mixTracks[0], c.mix}}) {
            SCOPED_TRACE(what);
            EXPECT_EQ(track->mFilePath, path);
            EXPECT_EQ(track->mid, 4);
            EXPECT_EQ(track->mSelfLoop, c.file);  // a day-long placeholder needs no loop
            // The loop wraps where the time effect ends: half a span into the second round maps
            // to the same file time as half a span into the first.
            EXPECT_EQ(track->mStartTime, 0);
            EXPECT_EQ(track->mEndTime, side.end);
            if (c.file) {
                const int64_t half = side.end / 2;
                // -1 means that no file time belongs to this position. Ruling it out first keeps
                // the next check from passing on two equal failures.
                EXPECT_NE(track->MapToStreamTime(half), -1);
                // For a fixed file at 2.0 the track ends at 20 s, so timeline 30 s must map to the
                // same file time as timeline 10 s.
                EXPECT_EQ(track->MapToStreamTime(side.end + half), track->MapToStreamTime(half));
            }
            ASSERT_EQ(track->mTimeEffectList.size(), 1u);
            const TimeEffect& effect = track->mTimeEffectList[0];
            EXPECT_EQ(effect.mId, 4);
            EXPECT_EQ(effect.mType, side.type);
            EXPECT_FLOAT_EQ(effect.mParam, side.factor);
            EXPECT_EQ(effect.mStartTime, 0);
            EXPECT_EQ(effect.mEndTime, side.end);
            EXPECT_EQ(effect.mStreamRelativelyStartPts, 0);
            // The effect ties its timeline span to the whole 10 s of file: 20 s × 0.5 and 5 s ×
            // 2.0 both give 10 s. For buffers both ends are a day, whatever the factor.
            EXPECT_EQ(effect.mStreamRelativelyEndPts, c.file ? 10 * kSecond : kDay);
        }
        const auto streamTempo = OptionsOfType(stream.options, SET_AUDIO_TEMPO);
        // The optional in the case states both whether the option exists and its value, so the
        // count is checked before the element is read.
        ASSERT_EQ(streamTempo.size(), c.streamTempoOption ? 1u : 0u);
        if (c.streamTempoOption) EXPECT_FLOAT_EQ(streamTempo[0]->mParam, *c.streamTempoOption);
        const auto mixTempo = OptionsOfType(lists->mixOptions, SET_AUDIO_TEMPO);
        ASSERT_EQ(mixTempo.size(), c.mixTempoOption ? 1u : 0u);
        if (c.mixTempoOption) {
            EXPECT_FLOAT_EQ(mixTempo[0]->mParam, *c.mixTempoOption);
            // Mix options of all sources share one list, and the id is what ties the tempo to its
            // source.
            EXPECT_EQ(mixTempo[0]->mId, 4u);
        }
        // The entry's own track and options are not touched by the builder.
        EXPECT_EQ(entry->track ? entry->track->mEndTime : 0, c.entryEnd);
        EXPECT_TRUE(!entry->track || entry->track->mTimeEffectList.empty());
        EXPECT_TRUE(OptionsOfType(entry->options, SET_AUDIO_TEMPO).empty());
    }
}

// A source's options act where its sound goes: on its stream record when it is heard, in the mix
// when it is mixed, and once only (a source only mixed has none on its stream record, or its own
// process plugin and the mix would both apply them); unmixed sources add no mix track.
TEST_F(AudioTrackListsTest, OptionsAndTracksFollowRenderingAndMixing) {
    struct Case {
        const char* name;
        bool render, mix, fixed;
        bool optionsInStream;
        bool optionsInMix;
    };
    // A source both heard and mixed has its options on the stream record only, unless its tempo is
    // fixed. At 2.0 the fixed source sounds different on the two sides, and then both sides are
    // expected to carry them.
    const std::vector<Case> cases = {
        {"mixed only", false, true, false, false, true},
        {"rendered and mixed", true, true, false, true, false},
        {"rendered, mixed, fixed tempo", true, true, true, true, true},
        {"rendered, not mixed, fixed", true, false, true, true, false},
        {"neither", false, false, false, false, false},
        {"rendered only", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second source that is mixed in every row. Without it the rows with an unmixed source
        // would produce no lists at all.
        RecorderAudioBufferSource mixedModel;
        mixedModel.setMixWeight(0.2f);
        RecorderAudioBufferSource model;
        model.setMixWeight(0.5f);
        // Only this model sets denoise, so counting that option shows where the second source's
        // options went.
        model.setDenoiseWeight(0.9f);
        model.setNeedRender(c.render);
        model.setNeedMix(c.mix);
        AudioSourceList list = {CreateAudioSource(&mixedModel, 1, 2.0f),
                                CreateAudioSource(&model, 2, 2.0f)};
        // The entries are used by index below, so a failed creation has to stop the test here.
        ASSERT_TRUE(list[0] && list[1]);
        list[1]->fixedTempo = c.fixed;
        const auto lists = BuildAudioTrackLists(list, nullptr, 2.0f);
        ASSERT_TRUE(lists);
        EXPECT_EQ(lists->mixTracks.size(), c.mix ? 2u : 1u);
        // Stream records follow the order of the entries and include unmixed ones, so index 1 is
        // the source under test in every row.
        EXPECT_EQ(OptionsOfType(lists->streams[1].options, SET_AUDIO_ANS).size(),
                  c.optionsInStream ? 1u : 0u);
        size_t denoiseInMix = 0;
        for (const AudioProcessOption* o : OptionsOfType(lists->mixOptions, SET_AUDIO_ANS)) {
            EXPECT_EQ(o->mId, 2u);
            ++denoiseInMix;
        }
        EXPECT_EQ(denoiseInMix, c.optionsInMix ? 1u : 0u);
    }

    // No mixed source: no lists, even with entries.
    RecorderAudioBufferSource silent;
    silent.setNeedMix(false);
    silent.setNeedRender(true);
    // Being rendered is not enough: the result depends on at least one source being mixed.
    const AudioSourceList unmixed = {CreateAudioSource(&silent, 1, 1.0f)};
    EXPECT_FALSE(BuildAudioTrackLists(unmixed, nullptr, 1.0f));
    EXPECT_FALSE(BuildAudioTrackLists({}, nullptr, 1.0f));
    // A bad tempo builds nothing.
    RecorderAudioBufferSource mixed;
    const AudioSourceList one = {CreateAudioSource(&mixed, 1, 1.0f)};
    // The list itself is good, as its one source is mixed, so the empty result can only come from
    // the tempo.
    for (float tempo : {NAN, INFINITY, -1.0f, 0.0f}) {
        EXPECT_FALSE(BuildAudioTrackLists(one, nullptr, tempo)) << tempo;
    }
}

// Two calls are tested together. UpdateAecOptions puts the echo option on the near end's entry,
// and FindAecPair answers with the two entries when both exist, differ and the far end is
// rendered. An option can therefore exist without a pair.
TEST_F(AudioTrackListsTest, AecOptionsAndPairs) {
    RecorderAudioBufferSource nearModel;
    RecorderAudioBufferSource farModel;
    // Rendering is what qualifies a source as a far end; source 3 stays at the default,
    // unrendered, to show the refusal.
    farModel.setNeedRender(true);
    RecorderAudioBufferSource quietModel;
    const AudioSourceList list = {CreateAudioSource(&nearModel, 1, 1.0f),
                                  CreateAudioSource(&farModel, 2, 1.0f),
                                  CreateAudioSource(&quietModel, 3, 1.0f)};
    ASSERT_TRUE(list[0] && list[1] && list[2]);

    struct Case {
        const char* name;
        std::optional<AudioAECConfig> config;
        int32_t optionOn;  // entry id with the option, -1 none
        bool pair;
    };
    // The option needs only two different ids and a known near end, so it is set even for far end
    // 9, which does not exist. The pair also needs a known, rendered far end, so only the first
    // row gives one.
    const std::vector<Case> cases = {
        {"near 1, far 2", AudioAECConfig{1, 2, true}, 1, true},
        {"far end not rendered", AudioAECConfig{1, 3, false}, 1, false},
        {"equal ids", AudioAECConfig{2, 2, true}, -1, false},
        {"unknown far end", AudioAECConfig{1, 9, true}, 1, false},
        {"unknown near end", AudioAECConfig{9, 2, true}, -1, false},
        {"removed", std::nullopt, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioAECConfig* config = c.config ? &*c.config : nullptr;
        // All rows work on the same entries, so each call must also take away what the row before
        // it left. Otherwise the count below would rise to two, or an option would stay after the
        // config is removed.
        UpdateAecOptions(list, config);
        for (const auto& entry : list) {
            const auto aec = OptionsOfType(entry->options, SET_AUDIO_ZANFOAEC);
            ASSERT_EQ(aec.size(), entry->id == c.optionOn ? 1u : 0u) << entry->id;
            if (aec.empty()) continue;
            // `config` cannot be null here: an option was found, and the row without a config
            // expects none on any entry.
            EXPECT_EQ(aec[0]->mId, static_cast<uint32_t>(config->first));
            EXPECT_FLOAT_EQ(aec[0]->mParam, 1.0f);
            EXPECT_EQ(aec[0]->mEndTime, -1);
            ASSERT_TRUE(aec[0]->record);
            // The config's first id is the near end, which owns the option; the second is named in
            // the record as the far end. The config's flag becomes `keepFarAudible` as 1 or 0.
            EXPECT_EQ(aec[0]->record->farStreamId, static_cast<uint32_t>(config->second));
            EXPECT_EQ(aec[0]->record->keepFarAudible, config->flag ? 1 : 0);
        }
        const std::optional<AecSourcePair> pair = FindAecPair(list, config);
        ASSERT_EQ(pair.has_value(), c.pair);
        if (pair) {
            // Compares pointers, so the pair must refer to the entries in the list and not to
            // copies of them.
            EXPECT_EQ(pair->nearEnd, list[0]);
            EXPECT_EQ(pair->farEnd, list[1]);
        }
    }
    // The last entry of an id wins.
    RecorderAudioBufferSource again;
    // The repeated source has to be rendered too, or it would not qualify as a far end.
    again.setNeedRender(true);
    AudioSourceList doubled = list;
    doubled.push_back(CreateAudioSource(&again, 2, 1.0f));
    const AudioAECConfig config{1, 2, false};
    const auto pair = FindAecPair(doubled, &config);
    ASSERT_TRUE(pair);
    // Index 3 is the appended entry. The earlier one with id 2, at index 1, is also rendered, so
    // only its position decides between them.
    EXPECT_EQ(pair->farEnd, doubled[3]);
}

// With a pair, echo cancellation acts once: on the near end's stream record (flag 0, aecFarId
// naming the far end) when the far end is not in the mix at its own speed, else in the mix (flag
// 1). The flags are set on records of their own: the entry's option keeps the configured flag.
TEST_F(AudioTrackListsTest, AecActsOnceOnTheStreamOrInTheMix) {
    struct Case {
        const char* name;
        bool nearRendered;
        bool farMixed;
        bool farFixed;
        float tempo;
        // Which side carries the option. The other side must have none, or the echo would be
        // cancelled twice.
        bool onStream;  // else in the mix
    };
    // A fixed-tempo far end at 2.0 is heard at another speed than it is mixed, so cancellation
    // moves to the stream; at 1.0 the two agree and it stays in the mix. A near end that is heard
    // always has it on its stream in these rows, even with the far end mixed.
    const std::vector<Case> cases = {
        {"far end mixed", false, true, false, 1.0f, false},
        {"far end not mixed", false, false, false, 1.0f, true},
        {"far end fixed tempo at 2.0", false, true, true, 2.0f, true},
        {"far end fixed tempo at 1.0", false, true, true, 1.0f, false},
        {"near end heard", true, true, false, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderAudioBufferSource nearModel;
        nearModel.setNeedRender(c.nearRendered);
        RecorderAudioBufferSource farModel;
        farModel.setNeedRender(true);
        farModel.setNeedMix(c.farMixed);
        const AudioSourceList list = {CreateAudioSource(&nearModel, 1, c.tempo),
                                      CreateAudioSource(&farModel, 2, c.tempo)};
        ASSERT_TRUE(list[0] && list[1]);
        list[1]->fixedTempo = c.farFixed;
        // The flag is true so that the 0 expected on the stream side differs from what was
        // configured.
        const AudioAECConfig config{1, 2, true};
        // Has to come before the build, because the builder takes the echo option from the near
        // end's entry.
        UpdateAecOptions(list, &config);
        const auto pair = FindAecPair(list, &config);
        ASSERT_TRUE(pair);
        const auto lists = BuildAudioTrackLists(list, &*pair, c.tempo);
        ASSERT_TRUE(lists);
        const AudioSourceEntry& nearStream = lists->streams[0];
        EXPECT_EQ(nearStream.aecFarId, c.onStream ? 2 : -1);
        EXPECT_EQ(lists->streams[1].aecFarId, -1);
        const auto streamAec = OptionsOfType(nearStream.options, SET_AUDIO_ZANFOAEC);
        const auto mixAec = OptionsOfType(lists->mixOptions, SET_AUDIO_ZANFOAEC);
        ASSERT_EQ(streamAec.size(), c.onStream ? 1u : 0u);
        ASSERT_EQ(mixAec.size(), c.onStream ? 0u : 1u);
        // The size checks above make index 0 valid on whichever side is chosen.
        const AudioProcessOption* used = c.onStream ? streamAec[0] : mixAec[0];
        ASSERT_TRUE(used->record);
        EXPECT_EQ(used->record->keepFarAudible, c.onStream ? 0 : 1);
        EXPECT_EQ(used->record->farStreamId, 2u);
        const auto own = OptionsOfType(list[0]->options, SET_AUDIO_ZANFOAEC);
        ASSERT_EQ(own.size(), 1u);
        // The entry's record still says 1 after a build that needed 0. Had the builder written
        // through a shared record, the next build from the same entry would start with the wrong
        // flag.
        EXPECT_EQ(own[0]->record->keepFarAudible, 1);
    }

    // Without a pair no echo option reaches the mix or a stream record, whichever way the near
    // end's options go, and no stream names a far end.
    for (const bool nearRendered : {false, true}) {
        for (const bool nearFixed : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "rendered " << nearRendered << " fixed " << nearFixed);
            RecorderAudioBufferSource nearModel;
            nearModel.setNeedRender(nearRendered);
            RecorderAudioBufferSource farModel;  // not rendered: no pair
            const AudioSourceList list = {CreateAudioSource(&nearModel, 1, 2.0f),
                                          CreateAudioSource(&farModel, 2, 2.0f)};
            list[0]->fixedTempo = nearFixed;
            const AudioAECConfig config{1, 2, true};
            UpdateAecOptions(list, &config);
            ASSERT_FALSE(FindAecPair(list, &config));
            // The missing pair is passed as null. The entry still holds its option from
            // UpdateAecOptions, so the builder has to leave it out while copying the others.
            const auto lists = BuildAudioTrackLists(list, nullptr, 2.0f);
            ASSERT_TRUE(lists);
            EXPECT_TRUE(OptionsOfType(lists->mixOptions, SET_AUDIO_ZANFOAEC).empty());
            EXPECT_TRUE(OptionsOfType(lists->streams[0].options, SET_AUDIO_ZANFOAEC).empty());
            EXPECT_EQ(lists->streams[0].aecFarId, -1);
            // The option stays on the entry, so it can take effect in a later build once a pair
            // exists.
            EXPECT_EQ(OptionsOfType(list[0]->options, SET_AUDIO_ZANFOAEC).size(), 1u);
        }
    }
}

TEST_F(AudioTrackListsTest, AddingSourcesGivesIdsAndUpdatesKnownOnes) {
    RecorderAudioSources sources;
    testkit::UmbLogCapture log;

    struct StateCase {
        int32_t state;
        int32_t answer;
    };
    // The accepted states are the bits of 272 = 0x110 = 0x10 + 0x100. None of these four shares a
    // bit with that, and 0 has no bits at all.
    for (const StateCase& c : std::vector<StateCase>{
             {0x1, -20008011}, {0x1000, -20008011}, {0x10000, -20008011}, {0, -20008011}}) {
        RecorderAudioBufferSource model;
        log.Clear();
        EXPECT_EQ(sources.AddSource({false, &model}, c.state), c.answer) << c.state;
        EXPECT_TRUE(log.Contains("RecorderAddAudioSourceReq failed ,invalid state " +
                                 std::to_string(c.state) + " request state 272"));
    }
    // Zero channels makes the model itself bad and answers -2, whereas the missing file below is a
    // valid request that cannot be opened and answers -1.
    RecorderAudioBufferSource invalid(0, 44100, kSoundFormatS16);
    RecorderAudioFileSource missing(media().File("none.wav"), 0, kSecond, false);
    EXPECT_EQ(sources.AddSource({false, nullptr}, kPrepared), -2);
    EXPECT_EQ(sources.AddSource({false, &invalid}, kPrepared), -2);
    EXPECT_EQ(sources.AddSource({false, &missing}, kPrepared), -1);
    EXPECT_TRUE(sources.GetList().empty());
    // Refused sources use up no id, so the first one accepted below still becomes 1.
    EXPECT_EQ(sources.GetNextAudioId(), 1);

    RecorderAudioBufferSource voice;
    EXPECT_EQ(sources.AddSource({false, &voice}, kPrepared), 0);
    EXPECT_EQ(voice.getAudioId(), 1);
    EXPECT_EQ(sources.GetNextAudioId(), 2);
    RecorderAudioFileSource music(media().Tone1(), 0, kSecond, false);
    // Added in the second accepted state, 0x100, and it takes the next id, 2.
    EXPECT_EQ(sources.AddSource({false, &music}, 0x100), 0);
    EXPECT_EQ(music.getAudioId(), 2);
    EXPECT_EQ(sources.GetNextAudioId(), 3);

    // The same model again only applies its flags.
    voice.setNeedRender(true);
    EXPECT_EQ(sources.AddSource({false, &voice}, kPrepared), 0);
    EXPECT_EQ(sources.GetList().size(), 2u);
    // The model already carries id 1, so the call finds that entry and draws no new id.
    EXPECT_EQ(sources.GetNextAudioId(), 3);
    EXPECT_TRUE(FindAudioSource(sources.GetList(), 1)->needRender);
    EXPECT_FALSE(voice.hasModify());

    // The default id: 0, the counter untouched; a second default model updates that entry.
    RecorderAudioBufferSource primary(2, 48000, kSoundFormatS16);
    EXPECT_EQ(sources.AddSource({true, &primary}, kPrepared), 0);
    EXPECT_EQ(primary.getAudioId(), 0);
    EXPECT_EQ(sources.GetNextAudioId(), 3);
    RecorderAudioBufferSource other;
    // The one change that the second default model makes; it must reach the entry that the first
    // one created.
    other.setNeedMix(false);
    EXPECT_EQ(sources.AddSource({true, &other}, kPrepared), 0);
    ASSERT_EQ(sources.GetList().size(), 3u);
    const AudioSourceEntryPtr entry0 = FindAudioSource(sources.GetList(), 0);
    EXPECT_FALSE(entry0->needMix);
    EXPECT_EQ(entry0->channels, 2);  // made from the first model
    std::vector<int32_t> ids;
    for (const auto& e : sources.GetList()) ids.push_back(e->id);
    // Entries keep the order in which they were added, so the default source with id 0 comes last
    // here.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 0}));

    sources.Reset();
    EXPECT_TRUE(sources.GetList().empty());
    // Reset also restarts the counter, so numbering begins at 1 again and ids from before the
    // reset can be given out a second time.
    EXPECT_EQ(sources.GetNextAudioId(), 1);
}

TEST_F(AudioTrackListsTest, TempoChangesRescaleFixedFileTracksAndRefuseBadValues) {
    RecorderAudioSources sources;
    RecorderAudioFileSource fixed(media().Tone10(), 0, 10 * kSecond, true);
    RecorderAudioFileSource following(media().Tone10(), 0, 10 * kSecond, false);
    ASSERT_EQ(sources.AddSource({false, &fixed}, kPrepared), 0);
    ASSERT_EQ(sources.AddSource({false, &following}, kPrepared), 0);
    struct Case {
        float tempo;
        int32_t answer;
        float tempoAfter;
        int64_t fixedEnd;
    };
    // The rows build on each other: refused values must leave the 2.0 of the first row in force.
    // From there 0.5 gives 10 × 0.5 = 5 s and not half of the current 20 s, so each change is
    // worked out from the stretch of file, not from the last result.
    for (const Case& c : std::vector<Case>{{2.0f, 0, 2.0f, 20 * kSecond},
                                           {NAN, -2, 2.0f, 20 * kSecond},
                                           {INFINITY, -2, 2.0f, 20 * kSecond},
                                           {-INFINITY, -2, 2.0f, 20 * kSecond},
                                           {-1.0f, -2, 2.0f, 20 * kSecond},
                                           {0.0f, -2, 2.0f, 20 * kSecond},
                                           {0.5f, 0, 0.5f, 5 * kSecond},
                                           {1.0f, 0, 1.0f, 10 * kSecond}}) {
        SCOPED_TRACE(c.tempo);
        EXPECT_EQ(sources.SetTempo(c.tempo), c.answer);
        EXPECT_EQ(sources.GetTempo(), c.tempoAfter);
        EXPECT_EQ(sources.GetList()[0]->track->mEndTime, c.fixedEnd);
        // The source that follows the tempo keeps its 10 s at every value, because its speed is
        // changed by the builder in the mix.
        EXPECT_EQ(sources.GetList()[1]->track->mEndTime, 10 * kSecond);
    }
    // Sources added later are placed at the tempo in force.
    ASSERT_EQ(sources.SetTempo(2.0f), 0);
    RecorderAudioFileSource late(media().Tone1(), 0, kSecond, true);
    ASSERT_EQ(sources.AddSource({false, &late}, kPrepared), 0);
    // The file lasts 1 s and the tempo in force is 2.0, which gives 2 s without another SetTempo
    // call.
    EXPECT_EQ(sources.GetList()[2]->track->mEndTime, 2 * kSecond);
    // The free functions refuse bad tempos by themselves, both for the whole list and for one
    // entry, and the track end is checked afterwards to be unchanged.
    EXPECT_EQ(RescaleFileTracks(sources.GetList(), NAN), -2);
    EXPECT_EQ(RescaleFileTrack(*sources.GetList()[2], -3.0f), -2);
    EXPECT_EQ(sources.GetList()[2]->track->mEndTime, 2 * kSecond);
}

// Pushed PCM keeps the format its source was added with, whole sample frames only.
TEST_F(AudioTrackListsTest, PushedBuffersKeepTheSourceFormat) {
    RecorderAudioSources sources;
    // This mono s16 source has 2 bytes per sample frame, the stereo float one 2 × 4 = 8. The sizes
    // in the table are chosen against these two numbers.
    RecorderAudioBufferSource primary(1, 44100, kSoundFormatS16);
    RecorderAudioBufferSource stereoFloat(2, 48000, kSoundFormatFloat);
    ASSERT_EQ(sources.AddSource({true, &primary}, kPrepared), 0);
    ASSERT_EQ(sources.AddSource({false, &stereoFloat}, kPrepared), 0);

    std::vector<std::shared_ptr<AddAudioFrameData>> sent;
    int32_t sendAnswer = 0;
    // Stands in for the real receiver. It keeps each item for inspection and answers with
    // `sendAnswer`, captured by reference so that every row can set its own.
    const RecorderAudioSources::FrameSender send =
        [&](const std::shared_ptr<AddAudioFrameData>& item) {
            sent.push_back(item);
            return sendAnswer;
        };

    struct Case {
        const char* name;
        int64_t sourceId;
        int32_t size;
        bool withData;
        int32_t sendAnswer;
        int32_t answer;
        int32_t format, channels, rate, vid;  // of the frame sent
        const char* logText;
    };
    // One more than the largest int32. Cut to 32 bits it would turn negative and be taken for the
    // default source, so it must be refused before any narrowing.
    const int64_t above = int64_t{1} << 31;
    // 4800 × 8 bytes are whole float stereo frames and 882 bytes are 441 mono s16 frames. 12 bytes
    // make one and a half frames of 8, and 3 bytes one and a half frames of 2, so both are
    // refused.
    const std::vector<Case> cases = {
        {"float stereo", 1, 4800 * 8, true, 0, 0, kSoundFormatFloat, 2, 48000, 1, nullptr},
        {"default source", 0, 882, true, 0, 0, kSoundFormatS16, 1, 44100, 0, nullptr},
        {"negative id is the default", -5, 2, true, 0, 0, kSoundFormatS16, 1, 44100, 0, nullptr},
        {"send error", 1, 8, true, -7, -7, kSoundFormatFloat, 2, 48000, 1,
         "send AudioSourceAudioFrameData failed, ret[-7]"},
        {"unknown id", 9, 8, true, 0, -4, 0, 0, 0, 0, "no audio source 9"},
        {"id above 2^31", above + 1, 8, true, 0, -2, 0, 0, 0, 0, "out of range"},
        {"id 2^31", above, 8, true, 0, -2, 0, 0, 0, 0, "out of range"},
        {"partial sample frame", 1, 12, true, 0, -2, 0, 0, 0, 0, "no whole frames"},
        {"odd bytes of s16", 0, 3, true, 0, -2, 0, 0, 0, 0, "no whole frames"},
        {"empty", 1, 0, true, 0, -2, 0, 0, 0, 0, "no whole frames"},
        {"negative size", 1, -8, true, 0, -2, 0, 0, 0, 0, "no whole frames"},
        {"no data", 1, 8, false, 0, -2, 0, 0, 0, 0, "no whole frames"},
    };
    testkit::UmbLogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        log.Clear();
        sendAnswer = c.sendAnswer;
        MallocBytes data =
            c.withData ? Bytes(c.size > 0 ? static_cast<size_t>(c.size) : 1) : MallocBytes();
        EXPECT_EQ(sources.AddAudioFrame(std::move(data), c.size, 123456, c.sourceId, send),
                  c.answer);
        // The timestamp is logged before the checks take effect, so refused buffers leave this
        // line too.
        EXPECT_TRUE(log.Contains("AddAudioFrame timestamp 123456"));
        if (c.logText) EXPECT_TRUE(log.Contains(c.logText)) << log.Tail(5);
        // An answer equal to the sender's, including its error -7, means the frame got that far.
        // The refused rows answer -2 or -4 while their sender would have answered 0.
        const bool reachesSend = c.answer == 0 || c.answer == c.sendAnswer;
        ASSERT_EQ(sent.size(), reachesSend && c.answer != -4 && c.answer != -2 ? 1u : 0u);
        if (sent.empty()) continue;
        const AudioFrame& frame = *sent[0]->frame();
        EXPECT_EQ(frame.format, c.format);
        EXPECT_EQ(frame.channels, c.channels);
        // The caller passes no format, so these values can only come from the source's entry.
        EXPECT_EQ(frame.sampleRate, c.rate);
        EXPECT_EQ(frame.pts, 123456);
        EXPECT_EQ(frame.payloadSize(), static_cast<uint32_t>(c.size));
        // The frame carries the id of the entry used, so the push to -5 arrives with 0.
        EXPECT_EQ(sent[0]->vid, c.vid);
    }
    // 4800 float stereo frames at 48 kHz last 100 ms.
    sendAnswer = 0;
    sent.clear();
    ASSERT_EQ(sources.AddAudioFrame(Bytes(4800 * 8), 4800 * 8, 0, 1, send), 0);
    // 4800 / 48000 s is 0.1 s, or 100000 microseconds. A frame wrongly labelled 44100 Hz or s16
    // would give another length.
    EXPECT_EQ(sent[0]->frame()->GetDuration(), 100000);
}

}  // namespace recorder_audio_track_lists_test
}  // namespace
}  // namespace zerivo::nerbo
