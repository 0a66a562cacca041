// The default voice-processing table over the module: 16-bit values of ids 102, 103 and 202
// widened to the module's 32 bits (heap values of exactly two bytes, so AddressSanitizer sees
// any wider read), the module's codes negated, the output room checked before processing, the
// one-argument log function fed, and a conference echo pair at 96 kHz (a rate the module
// refuses) passing its audio unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/VoiceProcessorApi.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ConferenceHarness.h"

namespace zerivo::nerbo::voice_processor_api_test {
namespace {

using audiotest::ConferenceHarness;
using audiotest::Feed;
using audiotest::Pcm;

Pcm ToneAt(int hz, int rate, double seconds) {
    Pcm out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(10000.0 * std::sin(2.0 * M_PI * hz * double(i) / rate));
    return out;
}

struct Destroyer {
    void operator()(VoiceProcessor* vp) const { DefaultVoiceProcessorApi().destroy(vp); }
};
using Processor = std::unique_ptr<VoiceProcessor, Destroyer>;

std::vector<std::string> g_lines;
void Collect(const char* text) {
    g_lines.emplace_back(text);
}

TEST(VoiceProcessorApiTest, DefaultTableDrivesTheModule) {
    const VoiceProcessorApi& api = DefaultVoiceProcessorApi();
    api.setLogCallback(&Collect);
    Processor vp(api.create(0, 0, 0, 0));
    ASSERT_TRUE(vp);
    EXPECT_EQ(api.init(vp.get(), 1, 1, 96000, 96000, 96000), -1);
    EXPECT_TRUE(std::any_of(g_lines.begin(), g_lines.end(), [](const std::string& line) {
        return line.find("sampling rate [96000] is not supported for near") != std::string::npos;
    }));
    std::vector<int16_t> near(480, 1000), out(481, 7);
    int outCount = 481;
    EXPECT_EQ(api.processCapture(vp.get(), near.data(), 480, out.data(), &outCount), -1);
    EXPECT_EQ(api.processRender(vp.get(), near.data(), 480), -1);

    ASSERT_EQ(api.init(vp.get(), 1, 1, 48000, 48000, 48000), 0);
    struct Case {
        int id;
        uint16_t value;
    };
    for (const Case c : {Case{kVoiceAecOn, 1}, Case{kVoiceAecMode, 3}, Case{kVoiceAecLevel, 2},
                         Case{kVoiceNsOn, 1}, Case{kVoiceNsLevel, 3}}) {
        SCOPED_TRACE(c.id);
        const auto value = std::make_unique<uint16_t>(c.value);
        EXPECT_EQ(api.setConfig(vp.get(), c.id, value.get()), 0);
        uint16_t stored = 0;
        EXPECT_TRUE(DefaultVoiceProcessorSetting(vp.get(), c.id, &stored));
        EXPECT_EQ(stored, c.value);
    }
    // Room for the frame but not for the one sample the output fraction may add.
    outCount = 480;
    EXPECT_LT(api.processCapture(vp.get(), near.data(), 480, out.data(), &outCount), 0);
    EXPECT_EQ(outCount, 480);
    EXPECT_EQ(out[0], 7);
    outCount = 481;
    ASSERT_EQ(api.processRender(vp.get(), near.data(), 480), 0);
    ASSERT_EQ(api.processCapture(vp.get(), near.data(), 480, out.data(), &outCount), 0);
    EXPECT_EQ(outCount, 480);
    int nearRate = 0, outRate = 0;
    EXPECT_TRUE(DefaultVoiceProcessorRates(vp.get(), &nearRate, nullptr, &outRate));
    EXPECT_EQ(nearRate, 48000);
    EXPECT_FALSE(DefaultVoiceProcessorSetting(vp.get(), 999, nullptr));
    vp.reset();
    api.setLogCallback(nullptr);
}

TEST(VoiceProcessorApiTest, EchoPairAtARefusedRatePassesUnchanged) {
    const Pcm nearTone = ToneAt(500, 96000, 0.3);
    const Pcm farTone = ToneAt(700, 96000, 0.3);
    ConferenceHarness h;
    std::vector<Feed> feeds = {{h.AddDecoder(96000, 1), nearTone, 96000, 1},
                               {h.AddDecoder(96000, 1), farTone, 96000, 1}};
    ASSERT_EQ(AudioConfSetAec(h.conf(), feeds[0].port, feeds[1].port, 1), 0);
    ConferenceHarness reference;
    std::vector<Feed> plain = {{reference.AddDecoder(96000, 1), nearTone, 96000, 1}};
    const uint32_t out = h.AddEncoder(96000, 1);
    const uint32_t refOut = reference.AddEncoder(96000, 1);
    h.Run(feeds, 30);
    reference.Run(plain, 30);
    ASSERT_FALSE(h.Output(out).empty());
    EXPECT_EQ(h.Output(out), reference.Output(refOut));
    EXPECT_TRUE(audiotest::Logged("[audio]:[aec] process failed"));
}

}  // namespace
}  // namespace zerivo::nerbo::voice_processor_api_test
