// The output configuration: its saved values, the codec codes, what loading gives for missing
// keys, and the public output parameters.
#include <gtest/gtest.h>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPConfig.h"
#include "api/project/ZanfoVideoParam.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

// Comparing two configurations by this text covers every saved key at once, without a getter call
// for each.
std::string SavedText(const KTPConfig& config) {
    return KTPJSONString(KTPValue(config.saveToDictionary()), true).value_or("");
}

TEST(KTPConfig, AFreshConfigurationSavesItsInitValues) {
    testkit::TempDir dir;
    ASSERT_TRUE(
        KTPJSONWriteFile(KTPValue(KTPConfig().saveToDictionary()), dir.File("config.json")));
    // An outside reader checks the written file, so the test needs jq on the machine. The -c
    // option prints the array on one line, in the order the keys are listed here.
    const testkit::CommandResult jq = testkit::RunCommand(
        "jq -c '[.GOP, .VideoQuality, .Bitrate, .FPS, .CRF, .VideoCodec, .Scale, .OutputWidth, "
        ".OutputHeight, "
        ".Mute, .Volume, .BackgroundColor, .DisplayMode, .AudioChannel, .AudioSampleRate]' " +
        testkit::ShellQuote(dir.File("config.json")));
    ASSERT_TRUE(jq.ok()) << jq.output;
    // The codec shows as 0 because the stored code differs from the held choice: the table in the
    // next test saves choice 1 as 0.
    EXPECT_EQ(jq.output, "[75,1,0,25,23,0,1,0,0,false,100,0,1,2,44100]\n");
    // The scale is a fractional number in the text (jq prints it as an integer).
    EXPECT_NE(testkit::ReadFileText(dir.File("config.json")).find("\"Scale\": 1.0,"),
              std::string::npos);
}

TEST(KTPConfig, EveryCodecChoiceSurvivesAReloadAndOldCodesMapAsTabled) {
    struct Case {
        // The choice as setVideoCodec takes it and videoCodec returns it.
        int64_t held;
        // The code written under "VideoCodec". Choices 0, 2, 4 and 5 all become 100, so the code
        // alone cannot bring back the choice; the save has to carry more than this key.
        int64_t stored;
    };
    for (const Case c :
         {Case{0, 100}, Case{1, 0}, Case{2, 100}, Case{3, 1}, Case{4, 100}, Case{5, 100}}) {
        SCOPED_TRACE(c.held);
        KTPConfig config;
        config.setVideoCodec(c.held);
        const auto saved = config.saveToDictionary();
        EXPECT_EQ(saved->pemrik_intValueForKey("VideoCodec"), c.stored);
        EXPECT_EQ(KTPConfig::initWithDictionary(saved.get())->videoCodec(), c.held);
    }
    // Files without the held choice read the code: 100 automatic, 1 OpenH264, anything else
    // hardware.
    struct Old {
        const char* json;
        int64_t codec;
    };
    // A missing code counts as hardware, just like 0 or 7. In the last row the 9 lies outside the
    // choices 0 to 5 tried above and is passed over, so code 1 decides and gives 3.
    const Old olds[] = {{R"({"VideoCodec": 100})", 0},
                        {R"({"VideoCodec": 1})", 3},
                        {R"({"VideoCodec": 0})", 1},
                        {R"({"VideoCodec": 7})", 1},
                        {R"({})", 1},
                        {R"({"VideoCodec": 1, "VideoCodecType": 9})", 3}};
    for (const Old& old : olds) {
        SCOPED_TRACE(old.json);
        // Each row has to be a valid JSON object, since the parsed result is dereferenced at once.
        const auto d = KTPJSONParse(old.json)->dictionary();
        EXPECT_EQ(KTPConfig::initWithDictionary(d.get())->videoCodec(), old.codec);
    }
}

TEST(KTPConfig, MissingKeysLoadTheirFallbacks) {
    const KTPDictionary empty;
    // A null dictionary must load exactly like an empty one, so both run through the same checks.
    for (const KTPDictionary* d : {&empty, static_cast<const KTPDictionary*>(nullptr)}) {
        SCOPED_TRACE(d ? "empty object" : "no object");
        const auto config = KTPConfig::initWithDictionary(d);
        EXPECT_EQ(config->GOP(), 75);
        EXPECT_EQ(config->FPS(), 25);
        EXPECT_EQ(config->audioChannel(), 2u);
        EXPECT_EQ(config->audioSampleRate(), 44100u);
        // Only some values fall back to their initial ones. CRF, scale and volume read as 0 here,
        // while a fresh configuration saves 23, 1.0 and 100, so loading an empty object is not the
        // same as making a new configuration.
        EXPECT_EQ(config->CRF(), 0);
        EXPECT_EQ(config->scale(), 0.0f);
        EXPECT_EQ(config->volume(), 0);
        EXPECT_EQ(config->videoCodec(), 1);
        EXPECT_EQ(config->videoQuality(), 0);
        EXPECT_EQ(config->displayMode(), 0);
        EXPECT_EQ(config->backgroundColor(), platform::PlatformColor::RGBA(0, 0, 0, 0));
    }
}

TEST(KTPConfig, SaveLoadSaveKeepsEveryValue) {
    KTPConfig config;
    config.setOutputWidth(720);
    config.setOutputHeight(1280);
    config.setMute(true);
    // 0.1 has no exact binary form, so the equality at the end shows that the same float comes
    // back without rounding.
    config.setScale(0.1f);
    config.setVideoCodec(KTPConfig::kCodecX264);
    config.setBackgroundColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
    const std::string first = SavedText(config);
    const auto loaded = KTPConfig::initWithDictionary(config.saveToDictionary().get());
    EXPECT_EQ(SavedText(*loaded), first);
    // The two stored numbers come back as one size, and since they differ, a swap would be seen.
    EXPECT_EQ(loaded->outputResolution(), (ZanfoSize{720, 1280}));
    EXPECT_EQ(loaded->scale(), 0.1f);
}

TEST(KTPConfig, UpdateWithVideoParamCopiesOnlyTheEncodingValues) {
    KTPConfig config;
    // CRF and volume are set away from their initial 23 and 100, so an update that overwrote or
    // reset them would fail the last two checks.
    config.setCRF(30);
    config.setVolume(50);
    ZanfoVideoParam param;
    // These values differ from what a fresh configuration holds, for example 60 against 25 frames,
    // so a value that was not copied shows up.
    param.setFps(60);
    param.setGop(120);
    param.setBitrate(4000000);
    param.setVideoQuality(3);
    param.setScaleMode(2);
    param.setCodecType(KTPConfig::kCodecOpenH264);
    param.setAudioChannel(1);
    param.setAudioSampleRate(48000);
    config.updateWithVideoParam(param);
    EXPECT_EQ(config.FPS(), 60);
    EXPECT_EQ(config.GOP(), 120);
    EXPECT_EQ(config.bitrate(), 4000000);
    EXPECT_EQ(config.videoQuality(), 3);
    // The scale mode of the parameters arrives under another name, as the display mode.
    EXPECT_EQ(config.displayMode(), 2);
    EXPECT_EQ(config.videoCodec(), KTPConfig::kCodecOpenH264);
    EXPECT_EQ(config.audioChannel(), 1u);
    EXPECT_EQ(config.audioSampleRate(), 48000u);
    EXPECT_EQ(config.CRF(), 30);
    EXPECT_EQ(config.volume(), 50);
}

TEST(ZanfoVideoParam, FpsStaysWithinOneTo120) {
    struct Case {
        int32_t set;
        int32_t read;
    };
    // Values outside the range are clamped, not refused: 240 reads as 120, while 0 and -5 read as
    // 1. Both bounds themselves are kept.
    for (const Case c :
         {Case{240, 120}, Case{120, 120}, Case{30, 30}, Case{1, 1}, Case{0, 1}, Case{-5, 1}}) {
        ZanfoVideoParam param;
        param.setFps(c.set);
        EXPECT_EQ(param.fps(), c.read) << c.set;
    }
    const auto defaults = ZanfoVideoParam::defaultVideoParam();
    EXPECT_EQ(defaults->gop(), 75);
    defaults->setFps(50);
    // Setting the frame rate leaves the GOP alone; it is not worked out again from the new rate.
    EXPECT_EQ(defaults->gop(), 75);
}

}  // namespace
}  // namespace zanfo
