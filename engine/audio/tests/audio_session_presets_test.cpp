// Configuration records and presets: device class, scenes and the session's current values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/tests/support/SessionFixture.h"
#include "platform/DeviceInfo.h"

namespace zerivo::nerbo {
namespace {

// Checks where the values of an RTCAudioSessionConfiguration come from. The static processor count
// and model list decide the defaults a new record is built with, scenes then rewrite parts of the
// standard preset, and the current configuration is read from the system session instead. The
// presets are static state shared by every test in the process, so a test that depends on their
// starting value has to reset them or replace them first.
class AudioSessionPresetsTest : public sessiontest::SessionFixture {};

// Either condition alone makes a device low: one processor with an empty list, or a listed model
// with eight processors. Low devices get 16000 and 0.06, the others 48000 and 0.02.
TEST_F(AudioSessionPresetsTest, DeviceClassDecidesRateAndBuffer) {
    struct Case {
        const char* name;
        int processors;
        std::vector<std::string> models;
        bool low;
    };
    const std::vector<Case> cases = {
        {"ordinary multi-core", 8, {}, false},
        {"single processor", 1, {}, true},
        {"listed model", 8, {"other", platform::DeviceModel()}, true},
        {"unlisted model", 4, {"other"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RTCAudioSessionConfiguration::SetProcessorCountForTesting(c.processors);
        RTCAudioSessionConfiguration::SetLowPerformanceModels(c.models);
        EXPECT_EQ(RTCAudioSessionConfiguration::IsLowPerformanceDevice(), c.low);
        EXPECT_EQ(RTCAudioSessionConfiguration::GetPreferredSampleRate(), c.low ? 16000 : 48000);
        EXPECT_EQ(RTCAudioSessionConfiguration::GetPreferredIOBufferDuration(),
                  c.low ? 0.06 : 0.02);
        // Built inside the loop because the defaults follow the class set just above. Only rate
        // and buffer vary with it; category, mode, options 21 and one channel each way hold for
        // both classes.
        const RTCAudioSessionConfiguration fresh;
        EXPECT_EQ(fresh.sampleRate(), c.low ? 16000 : 48000);
        EXPECT_EQ(fresh.ioBufferDuration(), c.low ? 0.06 : 0.02);
        EXPECT_EQ(fresh.category(), kAudioSessionCategoryPlayAndRecord);
        EXPECT_EQ(fresh.mode(), kAudioSessionModeDefault);
        EXPECT_EQ(fresh.categoryOptions(), 21u);
        EXPECT_EQ(fresh.inputNumberOfChannels(), 1);
        EXPECT_EQ(fresh.outputNumberOfChannels(), 1);
    }
}

// Scenes run in order on one preset, so a later scene overwrites what an earlier one set: 2 then 0
// ends as play-and-record with voice chat, not playback. Unknown numbers such as 7 and -1 leave
// the preset as it was.
TEST_F(AudioSessionPresetsTest, ScenesRewriteTheStandardPreset) {
    struct Case {
        std::vector<int32_t> scenes;
        const char* category;
        const char* mode;
        double buffer;
    };
    const std::vector<Case> cases = {
        {{0}, kAudioSessionCategoryPlayAndRecord, kAudioSessionModeVoiceChat, 0.02},
        {{2}, kAudioSessionCategoryPlayback, kAudioSessionModeDefault, 0.02},
        {{2, 0}, kAudioSessionCategoryPlayAndRecord, kAudioSessionModeVoiceChat, 0.02},
        {{3, 1}, kAudioSessionCategoryPlayAndRecord, kAudioSessionModeDefault, 0.005},
        {{0, 7}, kAudioSessionCategoryPlayAndRecord, kAudioSessionModeVoiceChat, 0.02},
        {{-1}, kAudioSessionCategoryPlayAndRecord, kAudioSessionModeDefault, 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scenes));
        // Without this reset the scenes of one case would carry over into the next, and the case
        // for -1 would not start from the defaults.
        RTCAudioSessionConfiguration::ResetPresetsForTesting();
        RTCAudioSessionConfiguration before = RTCAudioSessionConfiguration::standardConfiguration();
        for (int32_t scene : c.scenes) manager().updateAudioSessionConfigurationWithScene(scene);
        const RTCAudioSessionConfiguration preset =
            RTCAudioSessionConfiguration::standardConfiguration();
        EXPECT_EQ(preset.category(), c.category);
        EXPECT_EQ(preset.mode(), c.mode);
        EXPECT_EQ(preset.ioBufferDuration(), c.buffer);
        // Scenes leave options, rate and channels alone.
        before.setCategory(preset.category());
        before.setMode(preset.mode());
        before.setIoBufferDuration(preset.ioBufferDuration());
        EXPECT_EQ(preset, before);
    }
}

TEST_F(AudioSessionPresetsTest, PresetsAreReplacedWholeAndKeptApart) {
    RTCAudioSessionConfiguration custom;
    custom.setCategory(kAudioSessionCategoryRecord);
    custom.setSampleRate(22050);
    RTCAudioSessionConfiguration::setStandardConfiguration(custom);
    EXPECT_EQ(RTCAudioSessionConfiguration::standardConfiguration(), custom);
    // The user preset still equals a fresh record here, so writing the standard preset did not
    // reach it; the last check below proves the other direction.
    EXPECT_EQ(RTCAudioSessionConfiguration::userConfiguration(), RTCAudioSessionConfiguration());
    RTCAudioSessionConfiguration user;
    user.setMode(kAudioSessionModeMeasurement);
    RTCAudioSessionConfiguration::setUserConfiguration(user);
    EXPECT_EQ(RTCAudioSessionConfiguration::userConfiguration(), user);
    EXPECT_EQ(RTCAudioSessionConfiguration::standardConfiguration(), custom);
}

TEST_F(AudioSessionPresetsTest, CurrentConfigurationHoldsTheActualValues) {
    system().SetSampleRate(44100);
    system().SetIOBufferDuration(0.0232);
    // Preferred 48000 differs on purpose from the running 44100, so the check on sampleRate fails
    // if the preferred value is reported.
    system().setPreferredSampleRate(48000, nullptr);
    system().setCategory(kAudioSessionCategoryPlayback, 9, nullptr);
    system().setMode(kAudioSessionModeVideoRecording, nullptr);
    system().SetChannels(2, 2);
    const RTCAudioSessionConfiguration current =
        RTCAudioSessionConfiguration::currentConfiguration();
    EXPECT_EQ(current.sampleRate(), 44100);
    EXPECT_EQ(current.ioBufferDuration(), 0.0232);
    EXPECT_EQ(current.category(), kAudioSessionCategoryPlayback);
    EXPECT_EQ(current.categoryOptions(), 9u);
    EXPECT_EQ(current.mode(), kAudioSessionModeVideoRecording);
    EXPECT_EQ(current.inputNumberOfChannels(), 2);
    EXPECT_EQ(current.outputNumberOfChannels(), 2);
}

}  // namespace
}  // namespace zerivo::nerbo
