// The recorder's audio source models: construction values, modify flags that only real changes
// set, the setters locked once the recorder has given the model an id, validity and class-id casts.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/recorder/RecorderAudioSourceModel.h"

namespace zerivo::nerbo {
namespace {
namespace recorder_audio_source_model_test {

using Model = RecorderAudioSourceModel;

// The three models are read through base pointers, so the shared settings are checked by one loop
// whatever the concrete type. The constructor arguments of the second and third model differ from
// the defaults, yet they leave the modify flags at 0: only later setter calls count as changes.
TEST(RecorderAudioSourceModel, NewModelsHoldTheirConstructionValues) {
    RecorderAudioBufferSource buffer;
    RecorderAudioBufferSource stereo(2, 48000, kSoundFormatFloat);
    RecorderAudioFileSource file("/music.wav", 1000, 2000, true);
    for (const Model* model : std::vector<const Model*>{&buffer, &stereo, &file}) {
        EXPECT_TRUE(model->getNeedMix());
        EXPECT_FALSE(model->getNeedRender());
        EXPECT_EQ(model->getMixWeight(), 1.0f);
        EXPECT_FALSE(model->hasModify());
        EXPECT_EQ(model->getModifyFlags(), 0u);
        // Before an id is given, getAudioId already answers 0, which is also a value the recorder
        // can hand out. Code that needs to know whether a model is registered has to ask
        // hasAudioId and not compare the id with 0.
        EXPECT_FALSE(model->hasAudioId());
        EXPECT_EQ(model->getAudioId(), 0);
        EXPECT_EQ(model->getState(), Model::kStateRunning);
        EXPECT_FALSE(model->getDenoiseWeight().hasValue());
        EXPECT_FALSE(model->getEffect().hasValue());
        EXPECT_FALSE(model->getUsingVoiceProcessingIO());
    }
    // Type 0 marks a buffer source and type 1 a file source. A buffer source built without
    // arguments is mono, 44100 Hz, S16.
    EXPECT_EQ(buffer.getType(), 0);
    EXPECT_EQ(buffer.getChannel(), 1);
    EXPECT_EQ(buffer.getSampleRate(), 44100);
    EXPECT_EQ(buffer.getFormat(), kSoundFormatS16);
    EXPECT_FALSE(buffer.isFixedTempo());
    EXPECT_EQ(stereo.getChannel(), 2);
    EXPECT_EQ(stereo.getSampleRate(), 48000);
    EXPECT_EQ(stereo.getFormat(), kSoundFormatFloat);
    EXPECT_FALSE(stereo.isFixedTempo());
    EXPECT_EQ(file.getType(), 1);
    EXPECT_EQ(file.getFilePath(), "/music.wav");
    EXPECT_EQ(file.getStartTime(), 1000);
    EXPECT_EQ(file.getDuration(), 2000);
    EXPECT_TRUE(file.isFixedTempo());
    EXPECT_FALSE(file.getFadeIn().hasValue());
    EXPECT_FALSE(file.getFadeOut().hasValue());
}

// Each case brings a fresh file source into a state (its flags then cleared), calls one setter and
// reads the flags that call left.
TEST(RecorderAudioSourceModel, SettersFlagOnlyRealChanges) {
    using Step = std::function<void(RecorderAudioFileSource&)>;
    // One row of the table: before brings the model into its starting state, act makes the single
    // call under test, and flags is the exact mask that call must leave, 0 meaning no change was
    // noticed.
    struct Case {
        const char* name;
        Step before;
        Step act;
        uint64_t flags;
    };
    // For rows whose starting state is the freshly constructed model.
    const Step none = [](RecorderAudioFileSource&) {};
    // The lambdas below capture these two by reference, so they have to stay in the same scope as
    // the table and the loop that runs it.
    const AudioEffect robot{11, 0.5f};
    const AudioFade fade{1, 500000};
    // A setter compares with the value held now, not with the constructed one: going back to
    // running from stopped raises 0x1 although running is the initial state. An optional setting
    // counts as changed when it appears, disappears or takes another value, but not when it goes
    // from absent to absent. NaN raises 0x2 because it compares unequal to the 1.0 held before.
    // Giving an id, or moving the start time from 0 to 5, raises no flag at all.
    const std::vector<Case> cases = {
        {"state unchanged", none, [](auto& m) { m.setState(Model::kStateRunning); }, 0},
        {"state stopped", none, [](auto& m) { m.setState(Model::kStateStopped); }, 0x1},
        {"state back to running", [](auto& m) { m.setState(Model::kStateStopped); },
         [](auto& m) { m.setState(Model::kStateRunning); }, 0x1},
        {"mix weight unchanged", none, [](auto& m) { m.setMixWeight(1.0f); }, 0},
        {"mix weight 0.5", none, [](auto& m) { m.setMixWeight(0.5f); }, 0x2},
        {"mix weight NaN", none, [](auto& m) { m.setMixWeight(NAN); }, 0x2},
        {"need render unchanged", none, [](auto& m) { m.setNeedRender(false); }, 0},
        {"need render on", none, [](auto& m) { m.setNeedRender(true); }, 0x8},
        {"need mix unchanged", none, [](auto& m) { m.setNeedMix(true); }, 0},
        {"need mix off", none, [](auto& m) { m.setNeedMix(false); }, 0x20},
        {"voice IO unchanged", none, [](auto& m) { m.setUsingVoiceProcessingIO(false); }, 0},
        {"voice IO on", none, [](auto& m) { m.setUsingVoiceProcessingIO(true); }, 0x40},
        {"denoise absent to absent", none, [](auto& m) { m.setDenoiseWeight({}); }, 0},
        {"denoise present", none, [](auto& m) { m.setDenoiseWeight(0.3f); }, 0x4},
        {"denoise same value", [](auto& m) { m.setDenoiseWeight(0.3f); },
         [](auto& m) { m.setDenoiseWeight(0.3f); }, 0},
        {"denoise other value", [](auto& m) { m.setDenoiseWeight(0.3f); },
         [](auto& m) { m.setDenoiseWeight(0.4f); }, 0x4},
        {"denoise removed", [](auto& m) { m.setDenoiseWeight(0.3f); },
         [](auto& m) { m.setDenoiseWeight({}); }, 0x4},
        {"effect absent to absent", none, [](auto& m) { m.setEffect({}); }, 0},
        {"effect present", none, [&](auto& m) { m.setEffect(robot); }, 0x10},
        {"effect same", [&](auto& m) { m.setEffect(robot); }, [&](auto& m) { m.setEffect(robot); },
         0},
        {"effect other weight", [&](auto& m) { m.setEffect(robot); },
         [](auto& m) {
             // Only the second member moves, 0.5 to 0.6, while 11 stays; with the next row this
             // shows that a difference in either member alone is enough to raise the flag.
             m.setEffect(AudioEffect{11, 0.6f});
         },
         0x10},
        {"effect other kind", [&](auto& m) { m.setEffect(robot); },
         [](auto& m) {
             // The reverse of the row above: 11 becomes 12 and 0.5 stays.
             m.setEffect(AudioEffect{12, 0.5f});
         },
         0x10},
        {"fade in present", none, [&](auto& m) { m.setFadeIn(fade); }, 0x200},
        {"fade in same", [&](auto& m) { m.setFadeIn(fade); }, [&](auto& m) { m.setFadeIn(fade); },
         0},
        {"fade in other shape", [&](auto& m) { m.setFadeIn(fade); },
         [](auto& m) {
             // The 500000 stays the same, so the flag has to come from the first member going from
             // 1 to 2.
             m.setFadeIn(AudioFade{2, 500000});
         },
         0x200},
        {"fade out present", none, [&](auto& m) { m.setFadeOut(fade); }, 0x400},
        {"fade out removed", [&](auto& m) { m.setFadeOut(fade); },
         [](auto& m) { m.setFadeOut({}); }, 0x400},
        {"fade out absent to absent", none, [](auto& m) { m.setFadeOut({}); }, 0},
        {"audio id", none, [](auto& m) { m.setAudioId(3); }, 0},
        {"locked stretch", none, [](auto& m) { m.setStartTime(5); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderAudioFileSource model("/a.wav", 0, 1000000, false);
        c.before(model);
        // Drops the flags raised by the preparation. In the row that sets denoise to 0.3 twice,
        // the first call leaves 0x4, and without this line the expected 0 could not be told from a
        // second, false change.
        model.clearModifyFlag();
        c.act(model);
        // The whole mask is compared, so a setter that raised a neighbour's bit as well as its own
        // would fail here.
        EXPECT_EQ(model.getModifyFlags(), c.flags);
        EXPECT_EQ(model.hasModify(), c.flags != 0);
    }
}

// The weight setter leaves 0x2 as the starting mask, and the steps that follow build on one
// another, so their order matters.
TEST(RecorderAudioSourceModel, ModifyFlagMasksNeedEveryBit) {
    RecorderAudioBufferSource model;
    model.setMixWeight(0.5f);
    struct Case {
        uint64_t mask;
        bool set;
    };
    // A mask matches when all its bits are set: with 0x2 held, 0x6 fails because 0x4 is missing.
    // Mask 0 asks for nothing and therefore matches.
    for (const Case& c : std::vector<Case>{
             {0x2, true}, {0x6, false}, {0x4, false}, {0, true}, {Model::kModifyAll, false}}) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(model.hasModifyFlag(c.mask), c.set);
    }
    // Setting adds to what is there: 0x2 with 0x14 gives 0x16.
    model.setModifyFlag(0x4 | 0x10, true);
    EXPECT_TRUE(model.hasModifyFlag(0x16));
    // Clearing removes just the named bits: 0x16 without 0x12 leaves 0x4.
    model.setModifyFlag(0x2 | 0x10, false);
    EXPECT_EQ(model.getModifyFlags(), 0x4u);
    model.setModifyFlag(Model::kModifyAll, true);
    EXPECT_TRUE(model.hasModifyFlag(Model::kModifyAll));
    model.clearModifyFlag();
    EXPECT_FALSE(model.hasModify());
}

// Format and stretch setters take values until the recorder gives the model its id; the rest
// of the settings stay open.
TEST(RecorderAudioSourceModel, FormatAndStretchLockOnceTheModelHasAnId) {
    // Each row pairs a setter with its getter. Both lambdas receive a buffer and a file model and
    // use the one that has the setting, and results widen to int64_t so that formats, rates and
    // times fit one table. The wanted value must differ from before, or a refused call would look
    // like an accepted one.
    struct Case {
        const char* name;
        std::function<bool(RecorderAudioBufferSource&, RecorderAudioFileSource&)> set;
        std::function<int64_t(const RecorderAudioBufferSource&, const RecorderAudioFileSource&)>
            read;
        int64_t before;
        int64_t wanted;
    };
    const std::vector<Case> cases = {
        {"channel", [](auto& b, auto&) { return b.setChannel(2); },
         [](const auto& b, const auto&) { return b.getChannel(); }, 1, 2},
        {"sample rate", [](auto& b, auto&) { return b.setSampleRate(48000); },
         [](const auto& b, const auto&) { return b.getSampleRate(); }, 44100, 48000},
        {"format", [](auto& b, auto&) { return b.setFormat(kSoundFormatFloatPlanar); },
         [](const auto& b, const auto&) { return b.getFormat(); }, kSoundFormatS16,
         kSoundFormatFloatPlanar},
        {"start time", [](auto&, auto& f) { return f.setStartTime(250000); },
         [](const auto&, const auto& f) { return f.getStartTime(); }, 0, 250000},
        {"duration", [](auto&, auto& f) { return f.setDuration(3000000); },
         [](const auto&, const auto& f) { return f.getDuration(); }, 1000000, 3000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderAudioBufferSource openBuffer;
        RecorderAudioFileSource openFile("/a.wav", 0, 1000000, false);
        EXPECT_TRUE(c.set(openBuffer, openFile));
        EXPECT_EQ(c.read(openBuffer, openFile), c.wanted);

        RecorderAudioBufferSource lockedBuffer;
        RecorderAudioFileSource lockedFile("/a.wav", 0, 1000000, false);
        // Both models get the id because the loop does not know which of them the row will touch.
        lockedBuffer.setAudioId(3);
        lockedFile.setAudioId(3);
        // A refused setter says so by returning false, keeps the old value and raises no flag, so
        // a caller that ignores the result sees no change.
        EXPECT_FALSE(c.set(lockedBuffer, lockedFile));
        EXPECT_EQ(c.read(lockedBuffer, lockedFile), c.before);
        EXPECT_FALSE(lockedBuffer.hasModify());
        EXPECT_FALSE(lockedFile.hasModify());
    }
    // An id of 0 is an id too: the default source locks as well.
    RecorderAudioBufferSource primary;
    primary.setAudioId(0);
    EXPECT_TRUE(primary.hasAudioId());
    EXPECT_FALSE(primary.setSampleRate(48000));
    // Fades and the common settings are never locked.
    RecorderAudioFileSource file("/a.wav", 0, 1000000, false);
    file.setAudioId(4);
    file.setFadeIn(AudioFade{1, 1000});
    file.setMixWeight(0.2f);
    // 0x200 from the fade and 0x2 from the weight; the id itself adds nothing.
    EXPECT_EQ(file.getModifyFlags(), 0x202u);
    EXPECT_EQ(file.getAudioId(), 4);
}

TEST(RecorderAudioSourceModel, Validity) {
    struct BufferCase {
        int32_t channel;
        int32_t rate;
        int32_t format;
        bool valid;
    };
    // Channel count and rate must be above zero and the format must not be none. Each failing row
    // breaks just one of these, and the row with 8 channels at 1 Hz shows that unusual positive
    // values pass.
    for (const BufferCase& c : std::vector<BufferCase>{{1, 44100, kSoundFormatS16, true},
                                                       {8, 1, kSoundFormatU8, true},
                                                       {0, 44100, kSoundFormatS16, false},
                                                       {-1, 44100, kSoundFormatS16, false},
                                                       {1, 0, kSoundFormatS16, false},
                                                       {1, -44100, kSoundFormatS16, false},
                                                       {1, 44100, kSoundFormatNone, false}}) {
        SCOPED_TRACE(testing::Message() << c.channel << " " << c.rate << " " << c.format);
        EXPECT_EQ(RecorderAudioBufferSource(c.channel, c.rate, c.format).isValid(), c.valid);
    }
    // A file source is judged by its path: a duration of 0 is accepted, while an empty path is
    // refused even with a proper duration.
    EXPECT_TRUE(RecorderAudioFileSource("/a.wav", 0, 0, false).isValid());
    EXPECT_FALSE(RecorderAudioFileSource("", 0, 1000000, false).isValid());
}

TEST(RecorderAudioSourceModel, CastsAnswerTheirOwnAndTheBaseId) {
    RecorderAudioBufferSource buffer;
    RecorderAudioFileSource file("/a.wav", 0, 0, false);
    const uint64_t base = Model::RTTI_GetClsId();
    const uint64_t bufferId = RecorderAudioBufferSource::RTTI_GetClsId();
    const uint64_t fileId = RecorderAudioFileSource::RTTI_GetClsId();
    EXPECT_NE(base, bufferId);
    EXPECT_NE(bufferId, fileId);
    // The expected pointer is converted to Model* first, so the address compared is that of the
    // base part of the object.
    EXPECT_EQ(buffer.RTTI_DynamicCast(base), static_cast<Model*>(&buffer));
    EXPECT_EQ(buffer.RTTI_DynamicCast(bufferId), &buffer);
    // Asking for the sibling class gives null, not a pointer of the wrong type.
    EXPECT_EQ(buffer.RTTI_DynamicCast(fileId), nullptr);
    EXPECT_EQ(file.RTTI_DynamicCast(fileId), &file);
    EXPECT_EQ(file.RTTI_DynamicCast(bufferId), nullptr);
    EXPECT_EQ(RecorderAudioSourceCast<RecorderAudioFileSource>(&file), &file);
    EXPECT_EQ(RecorderAudioSourceCast<RecorderAudioFileSource>(&buffer), nullptr);
    // A null model passes through as null, so callers can cast first and test the result once.
    EXPECT_EQ(RecorderAudioSourceCast<RecorderAudioBufferSource>(nullptr), nullptr);
}

}  // namespace recorder_audio_source_model_test
}  // namespace
}  // namespace zerivo::nerbo
