// The audio and file wrappers over the engine's source models: the sample-format table against
// libavutil, stream descriptions, binding by a real recorder bridge, the controller's unit
// conversions and modify bits, and the sources made from files and descriptions.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/record/TesqoNativeAudioSource.h"
#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/TesqoNativeSourceFileInfo.h"
#include "api/record/ZanfoRecordAssert.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/recorder/NativeRecorderBridge.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_native_audio_test {

using platform::AudioStreamDescription;
using zerivo::nerbo::SoundFormatToAVSampleFormat;
using zerivo::nerbo::media_source::AudioSourceController;
using zerivo::nerbo::media_source::AudioSourceInfo;
using Info = TesqoNativeAudioSourceInfo;

// The tests below mix these names with plain decimal flag sums. Float is 1, signed is 4 and planar
// is 32, so 12 is signed plus 8, 44 adds planar to that, 9 is float plus 8, and 41 is 32 + 8 + 1.
constexpr uint32_t kFloatFlag = platform::kAudioFormatFlagIsFloat;
constexpr uint32_t kSignedFlag = platform::kAudioFormatFlagIsSignedInteger;
constexpr uint32_t kPlanarFlag = TesqoNativeAudioSourceInfo::kAudioFormatFlagIsNonInterleaved;

// Fills an engine info directly instead of going through the wrapper's constructors, so a test can
// ask for engine codes that the wrapper never produces, such as 0, 4 or the unknown -1. The info
// is a local and the description comes back by value, so nothing in the result may point into it.
AudioStreamDescription Describe(int32_t channels, int32_t rate, int32_t engineFormat) {
    AudioSourceInfo info;
    info.reset(channels, rate, static_cast<zerivo::nerbo::SoundFormat>(engineFormat));
    return Info::ConvertToASBD(&info);
}

// format <-> SoundFormat <-> stream description, with sample size and layout checked against
// libavutil's view of the same engine format.
TEST(RecordNativeAudioInfo, FormatTableAgreesWithLibavutilBothWays) {
    // The first two fields are what the wrapper is given, engine is the code that must land in the
    // engine info, and the last two are what the wrapper then reports. The reported pair can
    // differ from the input, because an unknown format forgets the requested layout.
    struct Row {
        uint64_t format;
        bool interleaved;
        int32_t engine;
        uint64_t readFormat;
        bool readInterleaved;
    };
    // Each known format has a packed engine code and a planar one four higher: 1 gives 3 or 7, 3
    // gives 1 or 5, and 4 gives 2 or 6. Formats 0, 2 and 9 have no engine code, so they become -1
    // and read back as format 0, interleaved, whatever layout was asked for.
    const Row rows[] = {
        {0, true, -1, 0, true},  {0, false, -1, 0, true}, {1, true, 3, 1, true},
        {1, false, 7, 1, false}, {2, true, -1, 0, true},  {2, false, -1, 0, true},
        {3, true, 1, 3, true},   {3, false, 5, 3, false}, {4, true, 2, 4, true},
        {4, false, 6, 4, false}, {9, true, -1, 0, true},  {9, false, -1, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "format " << row.format << " interleaved " << row.interleaved);
        auto info = Info::initWithFormat(row.format, 2, 48000, row.interleaved);
        EXPECT_EQ(info->nativeInfo()->getFormat(), row.engine);
        EXPECT_EQ(info->format(), row.readFormat);
        EXPECT_EQ(info->isInterleaved(), row.readInterleaved);
        EXPECT_EQ(info->isValid(), row.readFormat != 0);
        // Rows without an engine code stop here, since libavutil has no matching format to compare
        // with. What such an info describes is checked in the next test.
        if (row.engine < 0) continue;

        const AudioStreamDescription asbd = Info::ConvertToASBD(info->nativeInfo().get());
        const auto av = static_cast<AVSampleFormat>(SoundFormatToAVSampleFormat(row.engine));
        // This ends the test rather than just recording a failure, because the size checks below
        // would mean nothing without a real libavutil format.
        ASSERT_NE(av, AV_SAMPLE_FMT_NONE);
        EXPECT_EQ(asbd.bitsPerChannel, 8u * av_get_bytes_per_sample(av));
        // The factor is the channel count of 2 passed to the constructor, so a 16-bit row expects
        // 4 bytes and a 32-bit row 8, and the packed and planar rows of one format expect the same
        // number.
        EXPECT_EQ(asbd.bytesPerFrame, 2u * av_get_bytes_per_sample(av));
        EXPECT_EQ((asbd.formatFlags & kPlanarFlag) != 0, av_sample_fmt_is_planar(av) != 0);
        // Reducing to the packed form first lets one comparison cover both float codes, 3 and 7,
        // since a planar float format maps to AV_SAMPLE_FMT_FLT.
        EXPECT_EQ((asbd.formatFlags & kFloatFlag) != 0,
                  av_get_packed_sample_fmt(av) == AV_SAMPLE_FMT_FLT);
        // And back: the description makes an equal info.
        EXPECT_EQ(Info::FormatFromFlags(asbd.formatFlags, asbd.bitsPerChannel), row.format);
        // Rebuilding from the description must recover the layout as well as the format. If the
        // planar flag were lost on the way, code 7 would come back as 3 and the equality check
        // would fail.
        auto again = Info::initWithASBD(&asbd);
        EXPECT_TRUE(again->isEqual(info.get()));
        EXPECT_EQ(again->nativeInfo()->getFormat(), row.engine);
    }
}

// Walks the engine codes themselves, so it also covers 0 and 4, which no row of the table above
// reaches. The expected sizes and flags are taken from libavutil, while the fixed fields are
// compared with constants.
TEST(RecordNativeAudioInfo, DescriptionOfEveryEngineFormat) {
    for (int32_t engine = 0; engine <= 7; ++engine) {
        SCOPED_TRACE(testing::Message() << "engine format " << engine);
        // With three channels a 16-bit frame is 6 bytes and a 32-bit frame 12, so a frame size
        // that left out the channel count, or assumed stereo, would not match.
        const AudioStreamDescription asbd = Describe(3, 44100, engine);
        const auto av = static_cast<AVSampleFormat>(SoundFormatToAVSampleFormat(engine));
        // libavutil returns a signed int here, and 0 for a format it does not know. The cast keeps
        // the comparisons with the unsigned description fields free of mixed signedness.
        const uint32_t bytes = static_cast<uint32_t>(av_get_bytes_per_sample(av));
        EXPECT_EQ(asbd.sampleRate, 44100.0);
        EXPECT_EQ(asbd.formatId, platform::kAudioFormatLinearPcm);
        EXPECT_EQ(asbd.framesPerPacket, 1u);
        EXPECT_EQ(asbd.channelsPerFrame, 3u);
        EXPECT_EQ(asbd.bitsPerChannel, 8 * bytes);
        // All channels counted, planar formats too.
        EXPECT_EQ(asbd.bytesPerFrame, 3 * bytes);
        // This follows from the single frame per packet checked above. A change to either field
        // has to keep the two sizes in step.
        EXPECT_EQ(asbd.bytesPerPacket, asbd.bytesPerFrame);
        EXPECT_EQ(asbd.reserved, 0u);
        EXPECT_EQ((asbd.formatFlags & kPlanarFlag) != 0, av_sample_fmt_is_planar(av) != 0);
        const AVSampleFormat packed = av_get_packed_sample_fmt(av);
        EXPECT_EQ((asbd.formatFlags & kFloatFlag) != 0, packed == AV_SAMPLE_FMT_FLT);
        // Signed is expected only for the two integer formats named here and must stay clear for
        // float. FormatFromFlags depends on that, because it takes a set signed bit as proof of an
        // integer format.
        EXPECT_EQ((asbd.formatFlags & kSignedFlag) != 0,
                  packed == AV_SAMPLE_FMT_S16 || packed == AV_SAMPLE_FMT_S32);
    }
    // Unknown formats describe 16-bit integers.
    const AudioStreamDescription unknown = Describe(2, 8000, -1);
    EXPECT_EQ(unknown.bitsPerChannel, 16u);
    // 12 is the signed bit 4 plus 8, without the planar bit 32, so an unknown format is described
    // as interleaved. Two channels of 2 bytes then give the 4-byte frame below.
    EXPECT_EQ(unknown.formatFlags, 12u);
    EXPECT_EQ(unknown.bytesPerFrame, 4u);

    // 2 channels of planar float at 44100 Hz.
    auto planar = Info::initWithFormat(1, 2, 44100, false);
    const AudioStreamDescription p = Info::ConvertToASBD(planar->nativeInfo().get());
    EXPECT_EQ(p.bitsPerChannel, 32u);
    // 41 is planar 32 plus 8 plus float 1. The frame is 2 channels of 4 bytes, so 8 bytes, even
    // though each channel has its own buffer in a planar layout.
    EXPECT_EQ(p.formatFlags, 41u);
    EXPECT_EQ(p.bytesPerFrame, 8u);
}

// The signed bit picks the family and the depth picks the member: signed with 16 or 32 bits gives
// 3 or 4, unsigned with 32 or 64 bits gives 1 or 2, and other depths give 0. The float bit is not
// consulted, which is why flags of 0 with 32 bits still give 1.
TEST(RecordNativeAudioInfo, FormatFromFlagsLooksAtSignednessAndDepthOnly) {
    struct Case {
        uint32_t flags;
        uint32_t bits;
        uint64_t format;
    };
    // Several rows differ only in bits that must not matter: 44 adds planar to 12, 4 drops the 8
    // from 12, and 41 adds planar to 9. Format 2 can be returned here for 64 bits although the
    // engine has no code for it, as the table test shows.
    const Case cases[] = {
        {12, 16, 3}, {44, 16, 3}, {12, 32, 4}, {4, 32, 4}, {12, 8, 0}, {12, 64, 0},
        {9, 32, 1},  {0, 32, 1},  {41, 32, 1}, {9, 64, 2}, {9, 16, 0}, {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Info::FormatFromFlags(c.flags, c.bits), c.format)
            << "flags " << c.flags << " bits " << c.bits;
}

TEST(RecordNativeAudioInfo, InterleavingSwapsTheEngineFormat) {
    // Format 3 starts as engine code 1. The layout lives in the engine code itself, so each later
    // change of layout or format has to pick a new code: 1 to 5, then 6, then 7, then back to 3.
    auto info = Info::initWithFormat(3, 1, 16000, true);
    info->setIsInterleaved(false);
    EXPECT_EQ(info->nativeInfo()->getFormat(), 5);
    info->setFormat(4);  // keeps planar
    EXPECT_EQ(info->nativeInfo()->getFormat(), 6);
    // The arguments are channels, rate and format, in that order. No layout is passed, so it must
    // be read from the current code before that is overwritten; otherwise format 1 would land on
    // the packed 3 instead of 7.
    info->resetWithChannel(6, 96000, 1);  // and so does a reset
    EXPECT_EQ(info->nativeInfo()->getFormat(), 7);
    EXPECT_EQ(info->channel(), 6u);
    EXPECT_EQ(info->sampleRate(), 96000);
    info->setIsInterleaved(true);
    EXPECT_EQ(info->nativeInfo()->getFormat(), 3);

    // An unknown format stays interleaved.
    auto unknown = Info::initWithFormat(0, 1, 16000, true);
    // Code -1 has no planar partner to move to, so the request is dropped without an error and the
    // code must not be shifted to some other value.
    unknown->setIsInterleaved(false);
    EXPECT_TRUE(unknown->isInterleaved());
    EXPECT_EQ(unknown->nativeInfo()->getFormat(), -1);

    // A copy is a fresh engine info with the same values.
    auto copy = info->copy();
    // This compares pointers and the next check compares values. Both are needed, because sharing
    // one engine info would also pass as equal, and the rate set on the copy would then leak into
    // the original.
    EXPECT_NE(copy->nativeInfo(), info->nativeInfo());
    EXPECT_TRUE(copy->isEqual(info.get()));
    copy->setSampleRate(8000);
    EXPECT_FALSE(copy->isEqual(info.get()));
    EXPECT_FALSE(copy->isEqual(nullptr));
}

TEST(RecordNativeAudioInfo, OddDescriptionsLogAndStayHarmless) {
    testkit::UmbLogCapture log;
    // A null description gives no info at all, whereas a description with unusable numbers still
    // gives an info with those numbers set to 0.
    EXPECT_EQ(Info::initWithASBD(nullptr), nullptr);
    AudioStreamDescription odd;
    // Converting NaN to an integer is undefined behaviour in C++, so the rate has to be tested
    // before the cast. The value that must come out is 0.
    odd.sampleRate = std::numeric_limits<double>::quiet_NaN();
    // This is 2147483648, one more than a signed 32-bit channel count can hold. A plain cast would
    // typically turn it negative, but 0 is expected.
    odd.channelsPerFrame = 0x80000000u;
    // With all bits set the signed and float flags contradict each other. Signed wins, so 32 bits
    // reads as format 4, and the planar bit makes the layout non-interleaved.
    odd.formatFlags = 0xFFFFFFFFu;
    odd.bitsPerChannel = 32;
    auto info = Info::initWithASBD(&odd);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->sampleRate(), 0);
    EXPECT_EQ(info->channel(), 0u);
    EXPECT_EQ(info->format(), 4u);
    EXPECT_FALSE(info->isInterleaved());
    // The format is a known one here, so a valid info needs more than that: the rate and channel
    // count are both 0.
    EXPECT_FALSE(info->isValid());
    EXPECT_TRUE(log.Contains("does not fit the engine")) << log.Tail(4);

    // Unlike NaN this is an ordinary finite number, but it lies far beyond the integer range, so a
    // check for NaN alone would not catch it.
    odd.sampleRate = 1e300;
    info->resetWithASBD(&odd);
    EXPECT_EQ(info->sampleRate(), 0);
    // No state is checked after this call. It has to return without reading through the null
    // pointer.
    info->resetWithASBD(nullptr);
    // A null info describes nothing, with all three fields below at zero. That differs from an
    // info with an unknown format, which is described as 16-bit integers.
    const AudioStreamDescription none = Info::ConvertToASBD(nullptr);
    EXPECT_EQ(none.formatId, 0u);
    EXPECT_EQ(none.channelsPerFrame, 0u);
    EXPECT_EQ(none.bitsPerChannel, 0u);
}

// The engine gives the source an id when a recorder adds it; from then on single fields are
// refused and the resets still apply.
TEST(RecordNativeAudioInfo, BoundInfoRefusesSingleFieldsButTakesResets) {
    auto info = Info::initWithFormat(3, 2, 44100, true);
    auto source = TesqoNativeAudioSource::initWithAudioInfo(info);
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->isInited());
    EXPECT_EQ(source->sourceId(), 0u);

    // AddSource is handed a raw pointer, so the model must outlive its use by the bridge.
    // Declaring source before bridge ensures that, as locals are destroyed in reverse order.
    zerivo::nerbo::NativeRecorderBridge bridge(-1);
    ASSERT_EQ(bridge.AddSource(source->nativeModel().get()), 0);
    EXPECT_TRUE(source->isInited());
    EXPECT_NE(source->sourceId(), 0u);

    const auto& own = source->audioController()->info();
    // None of the four setters reports the refusal. The values below are therefore still those
    // from construction: 44100 Hz, 2 channels, and code 1 for interleaved format 3.
    own->setSampleRate(8000);
    own->setChannel(1);
    own->setFormat(1);
    own->setIsInterleaved(false);
    EXPECT_EQ(own->sampleRate(), 44100);
    EXPECT_EQ(own->channel(), 2u);
    EXPECT_EQ(own->nativeInfo()->getFormat(), 1);

    // Rate, channels and format change together in one call, which a bound info accepts. The
    // layout stays interleaved, so format 4 becomes code 2 and not 6.
    own->resetWithChannel(1, 22050, 4);
    EXPECT_EQ(own->sampleRate(), 22050);
    EXPECT_EQ(own->channel(), 1u);
    EXPECT_EQ(own->nativeInfo()->getFormat(), 2);

    // A planar description is taken planar even though the bound info refuses the swap.
    AudioStreamDescription planar = Describe(2, 48000, 7);
    own->resetWithASBD(&planar);
    // The info was interleaved before this reset. Taking only the format from the description
    // would have given 3, so 7 shows that the planar flag was applied too.
    EXPECT_EQ(own->nativeInfo()->getFormat(), 7);
    EXPECT_EQ(own->sampleRate(), 48000);
    EXPECT_EQ(own->channel(), 2u);
    bridge.Release();
}

TEST(RecordNativeAudioController, NewWrapperSetsHalfVolumeAndOutput) {
    auto engine = std::make_shared<AudioSourceController>(std::make_shared<AudioSourceInfo>());
    // Reads the engine's default before wrapping, so that the 0.5 below can only come from the
    // wrapper. Wrapping has side effects: a volume already set on an engine controller is
    // overwritten.
    EXPECT_EQ(engine->getVolume(), 1.0f);
    auto controller = TesqoNativeAudioSourceController::initWithController(engine);
    EXPECT_EQ(engine->getVolume(), 0.5f);
    EXPECT_TRUE(controller->needOutput());
    EXPECT_FALSE(controller->needRender());
    controller->setNeedRender(true);
    EXPECT_TRUE(engine->getNeedRender());
    // The wrapper counts volume from 0 to 100 and the engine from 0 to 1, so 50 here is the 0.5
    // seen above.
    EXPECT_EQ(controller->volume(), 50);
    EXPECT_EQ(controller->denoise(), 0);
    EXPECT_FALSE(controller->isMute());
    EXPECT_EQ(controller->effect(), nullptr);
    EXPECT_EQ(controller->fadeIn(), nullptr);
    EXPECT_EQ(controller->fadeOut(), nullptr);
    EXPECT_EQ(controller->aecFarSourceId(), 0u);
    EXPECT_FALSE(controller->usingVoiceProcessingIO());
    ASSERT_NE(controller->info(), nullptr);
    // The same object, not an equal one. A change made through the wrapper's info is then visible
    // to the engine without a further call.
    EXPECT_EQ(controller->info()->nativeInfo(), engine->getAudioInfo());
}

TEST(RecordNativeAudioController, VolumeClampsAndMuteSilences) {
    auto engine = std::make_shared<AudioSourceController>(std::make_shared<AudioSourceInfo>());
    auto controller = TesqoNativeAudioSourceController::initWithController(engine);
    struct Case {
        int32_t set;
        int32_t stored;
        float engine;
    };
    // Values are clamped to 0..100 first and divided by 100 for the engine, so 150 is stored as
    // 100 and sent as 1.0, and 29 is sent as 0.29. The clamped value is the one read back.
    const Case cases[] = {{150, 100, 1.0f}, {-5, 0, 0.0f}, {29, 29, 0.29f}, {100, 100, 1.0f}};
    for (const Case& c : cases) {
        controller->setVolume(c.set);
        EXPECT_EQ(controller->volume(), c.stored) << c.set;
        EXPECT_FLOAT_EQ(engine->getVolume(), c.engine) << c.set;
    }
    controller->setVolume(80);
    // Muting sends 0 to the engine but must leave the stored volume alone, since unmuting has
    // nothing else to restore from. The value restored is the latest one, 30 and not 80.
    controller->setIsMute(true);
    EXPECT_EQ(engine->getVolume(), 0.0f);
    controller->setVolume(30);  // stored while muted, still silent
    EXPECT_EQ(engine->getVolume(), 0.0f);
    controller->setIsMute(false);
    EXPECT_FLOAT_EQ(engine->getVolume(), 0.3f);
}

TEST(RecordNativeAudioController, DenoiseReachesTheEngineClamped) {
    auto engine = std::make_shared<AudioSourceController>(std::make_shared<AudioSourceInfo>());
    auto controller = TesqoNativeAudioSourceController::initWithController(engine);
    // Denoise is passed on in the same 0 to 100 scale, unlike volume: 40 arrives as 40.0 and not
    // 0.4.
    controller->setDenoise(40);
    ASSERT_TRUE(engine->getDenoiseWeight().hasValue());
    EXPECT_EQ(*engine->getDenoiseWeight(), 40.0f);
    controller->setDenoise(-1);  // clears the engine, keeps the stored value
    EXPECT_FALSE(engine->getDenoiseWeight().hasValue());
    // From here the two sides disagree on purpose of the contract: the getter still says 40 while
    // the engine holds no weight, so the getter alone cannot tell whether denoising is on.
    EXPECT_EQ(controller->denoise(), 40);
    controller->setDenoise(150);
    EXPECT_EQ(controller->denoise(), 100);
    ASSERT_TRUE(engine->getDenoiseWeight().hasValue());
    EXPECT_EQ(*engine->getDenoiseWeight(), 100.0f);
}

TEST(RecordNativeAudioController, EffectAndFadesRoundTripThroughEngineUnits) {
    auto engine = std::make_shared<AudioSourceController>(std::make_shared<AudioSourceInfo>());
    auto controller = TesqoNativeAudioSourceController::initWithController(engine);

    // Tries each whole weight because the trip through a float fraction can lose one. 0.29f is
    // slightly below 0.29, so multiplied by 100 in double precision it is about 28.9999992, and
    // cutting off the fraction would return 28.
    for (int32_t weight = 0; weight <= 100; ++weight) {
        auto effect = std::make_shared<ZanfoAudioEffect>();
        effect->setType(7);
        effect->setWeight(weight);
        controller->setEffect(effect);
        ASSERT_NE(controller->effect(), nullptr);
        EXPECT_EQ(controller->effect()->weight(), weight);
        EXPECT_EQ(controller->effect()->type(), 7);
    }
    auto effect = std::make_shared<ZanfoAudioEffect>();
    effect->setType(2);
    effect->setWeight(29);
    controller->setEffect(effect);
    EXPECT_FLOAT_EQ(engine->getEffect()->weight, 0.29f);
    EXPECT_EQ(engine->getEffect()->type, 2);
    controller->setEffect(nullptr);
    EXPECT_EQ(controller->effect(), nullptr);
    EXPECT_FALSE(engine->getEffect().hasValue());

    // Fades: seconds here, microseconds in the engine (what its audio layout reads).
    const std::vector<std::pair<std::function<void(std::shared_ptr<const ZanfoAudioFade>)>,
                                std::function<std::shared_ptr<ZanfoAudioFade>()>>>
        fades = {
            {[&](auto f) { controller->setFadeIn(f); }, [&] { return controller->fadeIn(); }},
            {[&](auto f) { controller->setFadeOut(f); }, [&] { return controller->fadeOut(); }}};
    for (const auto& [set, get] : fades) {
        // The comparison is exact, so the conversion has to round: 0.7f is about 0.69999999, which
        // is 699999.99 microseconds, and truncating would read back as 0.699999. Zero comes last
        // and counts as a fade of no length, not as a missing one.
        for (float seconds : {0.5f, 0.7f, 0.001f, 3.25f, 0.0f}) {
            auto fade = std::make_shared<ZanfoAudioFade>();
            fade->setShape(1);
            fade->setDuration(seconds);
            set(fade);
            ASSERT_NE(get(), nullptr);
            EXPECT_EQ(get()->duration(), seconds);
            EXPECT_EQ(get()->shape(), 1u);
        }
        auto nan = std::make_shared<ZanfoAudioFade>();
        nan->setDuration(std::numeric_limits<float>::quiet_NaN());
        set(nan);  // refused: the last fade stays
        // 0.0 is the last duration the loop above set, so reordering that list would change the
        // value expected here.
        EXPECT_EQ(get()->duration(), 0.0f);
        set(nullptr);
        EXPECT_EQ(get(), nullptr);
    }
    auto half = std::make_shared<ZanfoAudioFade>();
    half->setDuration(0.5f);
    controller->setFadeIn(half);
    EXPECT_EQ(engine->getFadeIn()->duration, 500000);

    controller->setAecFarSourceId(9);
    EXPECT_EQ(*engine->getAECFarSourceId(), 9u);
    EXPECT_EQ(controller->aecFarSourceId(), 9u);
    // Source id 0 stands for none on the wrapper's side. The engine's optional is emptied instead
    // of holding a 0.
    controller->setAecFarSourceId(0);
    EXPECT_FALSE(engine->getAECFarSourceId().hasValue());
    EXPECT_EQ(controller->aecFarSourceId(), 0u);
}

TEST(RecordNativeAudioController, EachSetterRaisesItsModifyBit) {
    auto engine = std::make_shared<AudioSourceController>(std::make_shared<AudioSourceInfo>());
    auto controller = TesqoNativeAudioSourceController::initWithController(engine);
    // Building the wrapper has already changed the volume, so the mask is emptied first. Otherwise
    // the first exact comparison in the loop could see bits that its own setter did not raise.
    engine->handleModifyFlag(engine->getModifyMask(), {});
    auto effect = std::make_shared<ZanfoAudioEffect>();
    effect->setWeight(10);
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setDuration(1.0f);
    // The order matters for volume and mute. Once muted, the engine's volume stays at 0 whatever
    // is set, so setVolume has to run first to be seen as a change.
    const std::vector<std::pair<std::function<void()>, uint64_t>> cases = {
        {[&] { controller->setVolume(20); }, AudioSourceController::kVolumeBit},
        {[&] { controller->setIsMute(true); }, AudioSourceController::kVolumeBit},
        {[&] { controller->setDenoise(30); }, AudioSourceController::kDenoiseBit},
        {[&] { controller->setEffect(effect); }, AudioSourceController::kEffectBit},
        {[&] { controller->setFadeIn(fade); }, AudioSourceController::kFadeInBit},
        {[&] { controller->setFadeOut(fade); }, AudioSourceController::kFadeOutBit},
        {[&] { controller->setAecFarSourceId(3); }, AudioSourceController::kAECFarSourceBit},
        {[&] { controller->setUsingVoiceProcessingIO(true); },
         AudioSourceController::kUsingVPIOBit},
    };
    for (const auto& [set, bit] : cases) {
        set();
        // Compares the whole mask, not one bit, so a setter that raises an extra bit fails as
        // well. The call after it clears that bit for the repeat and for the next case.
        EXPECT_EQ(engine->getModifyMask(), bit);
        engine->handleModifyFlag(bit, {});
        set();  // the same value again changes nothing
        EXPECT_EQ(engine->getModifyMask(), 0u) << bit;
    }
    EXPECT_TRUE(controller->usingVoiceProcessingIO());
}

TEST(RecordNativeAudioSource, SourcesFromDescriptionAndFile) {
    testkit::TempDir dir;
    const std::string wav = dir.File("tone.wav");
    // Needs a working ffmpeg. The file is one second of mono sound at 44100 Hz, which are the
    // numbers the file source must find by itself further down.
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -ac 1 -ar 44100 " +
                                testkit::ShellQuote(wav)));

    auto fed = TesqoNativeAudioSource::initWithAudioInfo(Info::initWithFormat(1, 2, 48000, false));
    ASSERT_NE(fed, nullptr);
    // Type 0 is a source fed by the caller and 1 a source read from a file. Only the file source
    // has file info and a fixed tempo.
    EXPECT_EQ(fed->sourceType(), 0u);
    EXPECT_EQ(fed->mediaType(), 2u);
    EXPECT_EQ(fed->fileInfo(), nullptr);
    EXPECT_FALSE(fed->nativeAudioModel()->isFixedTempo());
    EXPECT_EQ(fed->nativeModel(), fed->nativeAudioModel());
    const auto& fedInfo = fed->audioController()->info();
    EXPECT_EQ(fedInfo->nativeInfo()->getFormat(), 7);
    EXPECT_FALSE(fedInfo->isInterleaved());
    EXPECT_EQ(fedInfo->channel(), 2u);
    EXPECT_EQ(fedInfo->sampleRate(), 48000);

    auto file = TesqoNativeAudioSource::initWithFilePath(wav);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->sourceType(), 1u);
    EXPECT_EQ(file->mediaType(), 2u);
    EXPECT_TRUE(file->nativeAudioModel()->isFixedTempo());
    ASSERT_NE(file->fileInfo(), nullptr);
    EXPECT_EQ(file->fileInfo()->filePath(), wav);
    EXPECT_NEAR(file->fileInfo()->duration(), 1.0, 0.05);
    EXPECT_EQ(file->audioController()->info()->sampleRate(), 44100);

    // Running state goes to the model.
    EXPECT_TRUE(file->isRunning());
    file->setIsRunning(false);
    EXPECT_EQ(file->nativeModel()->getState(), zerivo::nerbo::media_source::kSourceStateNotRunning);
    EXPECT_FALSE(file->isRunning());
    file->setIsRunning(true);
    EXPECT_TRUE(file->isRunning());

    testkit::UmbLogCapture log;
    EXPECT_EQ(TesqoNativeAudioSource::initWithFilePath(dir.File("missing.wav")), nullptr);
    size_t lines = 0;
    // The comparison binds tighter than the addition, so each log line adds 1 or 0. The total must
    // be exactly one, meaning a missing file is reported once and not again by each layer it
    // passes through.
    for (const std::string& body : log.Bodies())
        lines += body.find("Create AudioFile Source ERROR!! can not read file: " +
                           dir.File("missing.wav")) != std::string::npos;
    EXPECT_EQ(lines, 1u) << log.Tail(4);
}

TEST(RecordNativeAudioSource, FileTimesInMicrosecondsUntilBound) {
    testkit::TempDir dir;
    const std::string wav = dir.File("tone.wav");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=duration=3 " + testkit::ShellQuote(wav)));
    auto file = TesqoNativeAudioSource::initWithFilePath(wav);
    ASSERT_NE(file, nullptr);
    const auto& times = file->fileInfo();
    const auto& engine = times->nativeModel();

    struct Case {
        double seconds;
        int64_t us;
    };
    // The product has to be rounded: 1.001 is stored as a double slightly below that value, so
    // truncating after multiplying by 1000000 can give 1000999. The last case leaves a duration of
    // 1.0 s, which the checks after the loop rely on.
    for (const Case& c : {Case{1.5, 1500000}, Case{1.001, 1001000}, Case{0.0, 0}}) {
        times->setStartTime(c.seconds);
        EXPECT_EQ(engine->getStartTime(), c.us) << c.seconds;
        EXPECT_EQ(times->startTime(), c.seconds);
        times->setDuration(c.seconds + 1.0);
        EXPECT_EQ(engine->getDuration(), c.us + 1000000) << c.seconds;
    }
    // Moves the start away from the 0 left by the loop, so that a refused value can be told apart
    // from one replaced by 0.
    times->setStartTime(1.5);
    testkit::UmbLogCapture log;
    // NaN has no integer value and 1e300 seconds overflows 64-bit microseconds in either
    // direction. All three must be rejected before the conversion, leaving the earlier times in
    // place.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300}) {
        times->setStartTime(bad);
        times->setDuration(bad);
    }
    EXPECT_EQ(engine->getStartTime(), 1500000);
    EXPECT_EQ(engine->getDuration(), 1000000);
    EXPECT_TRUE(log.Contains("unusable start time")) << log.Tail(4);

    zerivo::nerbo::NativeRecorderBridge bridge(-1);
    ASSERT_EQ(bridge.AddSource(file->nativeModel().get()), 0);
    // Once a recorder has the source, both time setters are ignored without an error, so the
    // getters still give the 1.5 and 1.0 set before binding.
    times->setStartTime(2.0);
    times->setDuration(0.5);
    EXPECT_EQ(times->startTime(), 1.5);
    EXPECT_EQ(times->duration(), 1.0);
    bridge.Release();
}

TEST(RecordNativeAudioSource, NullAndPlainInitAreRefused) {
    std::vector<std::string> reports;
    // The handler writes into reports by reference, so reports is declared first and outlives it.
    // The comparison below is on the whole list and therefore also fixes the order of the three
    // init calls.
    ScopedRecordAssertHandler scoped(
        [&reports](const ZanfoRecordAssertion& a) { reports.push_back(a.description); });
    EXPECT_EQ(TesqoNativeSource::init(), nullptr);
    EXPECT_EQ(TesqoNativeSourceFileInfo::init(), nullptr);
    EXPECT_EQ(TesqoNativeAudioSourceController::init(), nullptr);
    EXPECT_EQ(reports,
              (std::vector<std::string>{"please use initWithModel:", "please use initWithModel:",
                                        "please use initWithController:"}));

    testkit::UmbLogCapture log;
    EXPECT_EQ(TesqoNativeSource::initWithModel(nullptr), nullptr);
    EXPECT_EQ(TesqoNativeSourceFileInfo::initWithModel(nullptr), nullptr);
    EXPECT_EQ(Info::initWithAudioInfo(nullptr), nullptr);
    EXPECT_EQ(TesqoNativeAudioSourceController::initWithController(nullptr), nullptr);
    EXPECT_EQ(TesqoNativeAudioSource::initWithAudioInfo(nullptr), nullptr);
    EXPECT_EQ(TesqoNativeAudioSource::initWithAudioSource(nullptr, true), nullptr);
    EXPECT_EQ(TesqoNativeAudioSource::initWithNativeModel(nullptr), nullptr);
    // Seven calls, seven lines. A factory that passes its null on to another factory must not let
    // both of them log.
    EXPECT_EQ(log.Bodies().size(), 7u) << log.Tail(8);
}

}  // namespace record_native_audio_test
}  // namespace zanfo
