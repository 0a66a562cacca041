// The preprocessor attached to the real canceller on the echo room scenario (far white noise or
// flite speech, direct path 40 ms, RT60 250 ms, near noise at -60 dBFS): in the residual-echo
// modes it removes echo that the linear stage leaves, so the echo return-loss enhancement of the
// pair exceeds the canceller's alone, and with the far end silent it passes the near talker on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/SpeexPreprocess.h"
#include "engine/audio/processing/aec/tests/support/EchoScenario.h"
#include "engine/audio/processing/aec/tests/support/SpeexdspReference.h"

namespace speex_preprocess_echo_test {

using namespace zanfo_apm;
namespace scenario = aec_test_support;

constexpr int32_t kN = kSpeexEchoFrame;
constexpr int32_t kRate = scenario::kScenarioRate;

// Canceller output and, with `nlp_mode` >= 0, the preprocessor's output moved back by its one
// block of delay (the last block stays 0).
struct Outputs {
    std::vector<int16_t> canceller;
    std::vector<int16_t> pair;
};

Outputs RunPair(const scenario::EchoScenario& s, int32_t nlp_mode) {
    Outputs o;
    SpeexEchoStatePtr echo(speex_echo_state_init_mc(kN, 5376, 1, 1));
    SpeexPreprocessPtr pre(speex_preprocess_state_init(kN, kRate));
    if (!echo || !pre) return o;
    speex_echo_state_reset(echo.get());
    EXPECT_EQ(speex_echo_ctl(echo.get(), kSpeexEchoSetNlpMode, &nlp_mode), 0);
    EXPECT_EQ(speex_preprocess_ctl(pre.get(), kPreprocessSetNlpMode, &nlp_mode), 0);
    EXPECT_EQ(speex_preprocess_ctl(pre.get(), kPreprocessSetEchoState, echo.get()), 0);
    const size_t blocks = s.near.size() / kN;
    o.canceller.assign(blocks * kN, 0);
    o.pair.assign(blocks * kN, 0);
    std::vector<int16_t> block(kN);
    for (size_t b = 0; b < blocks; ++b) {
        speex_echo_cancellation(echo.get(), s.near.data() + b * kN, s.far.data() + b * kN,
                                o.canceller.data() + b * kN, nullptr);
        block.assign(o.canceller.begin() + static_cast<std::ptrdiff_t>(b * kN),
                     o.canceller.begin() + static_cast<std::ptrdiff_t>((b + 1) * kN));
        EXPECT_EQ(speex_preprocess_run(pre.get(), block.data()), 1);
        if (b > 0) std::copy(block.begin(), block.end(), o.pair.begin() + (b - 1) * kN);
    }
    return o;
}

TEST(SpeexPreprocessEcho, AttachedToTheCancellerItRemovesResidualEchoTheLinearStageLeaves) {
    struct Case {
        const char* far;  // "noise" or a flite voice
        int32_t nlp_mode;
        double min_gain_db;  // ERLE of the pair over the canceller's alone, seconds 3-10
    };
    const Case cases[] = {
        {"noise", 5, 6.0},
        {"noise", 3, 6.0},
        {"noise", 6, 6.0},
        {"slt", 5, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.far << ", mode " << c.nlp_mode);
        std::vector<int16_t> far;
        if (std::string(c.far) == "noise") {
            far = scenario::WhiteNoise(10.0, -20.0, 81);
        } else {
            std::string error;
            far = scenario::FliteSpeech(c.far, 10.0, &error);
            ASSERT_FALSE(far.empty()) << error;
        }
        const auto s = scenario::MakeScenario(std::move(far),
                                              scenario::RoomResponse(40.0, 250.0, 82), -60.0, 83);
        const Outputs o = RunPair(s, c.nlp_mode);
        ASSERT_FALSE(o.pair.empty());
        const size_t begin = 3 * kRate, end = 10 * kRate - 2 * kN;
        const double alone = scenario::Erle(s.near, o.canceller, begin, end);
        const double pair = scenario::Erle(s.near, o.pair, begin, end);
        std::printf("%s, mode %d: ERLE canceller %.2f dB, with the preprocessor %.2f dB\n", c.far,
                    c.nlp_mode, alone, pair);
        EXPECT_GT(pair, alone + c.min_gain_db);
    }
}

// speexdsp's canceller with its preprocessor attached on the same scenario, the output moved back
// by the preprocessor's block of delay as in RunPair.
std::vector<int16_t> RunSpeexdspPair(const scenario::EchoScenario& s) {
    scenario::SpeexdspCanceller echo(kN, 5376);
    scenario::SpeexdspPreprocessor pre(echo, kRate);
    const size_t blocks = s.near.size() / kN;
    std::vector<int16_t> out(blocks * kN, 0);
    std::vector<int16_t> block(kN);
    for (size_t b = 0; b < blocks; ++b) {
        echo.Process(s.near.data() + b * kN, s.far.data() + b * kN, block.data());
        pre.Run(block.data());
        if (b > 0) std::copy(block.begin(), block.end(), out.begin() + (b - 1) * kN);
    }
    return out;
}

// The mean over seconds [first, last) of the per-second ERLE, counting the seconds whose far end
// is above -50 dBFS and whose output is not all zero.
double MeanErlePerSecond(const scenario::EchoScenario& s, const std::vector<int16_t>& out,
                         size_t first, size_t last) {
    double sum = 0.0;
    int counted = 0;
    for (size_t second = first; second < last; ++second) {
        const size_t begin = second * kRate, end = begin + kRate;
        double far_energy = 0.0, out_energy = 0.0;
        for (size_t i = begin; i < end; ++i) {
            far_energy += static_cast<double>(s.far[i]) * s.far[i];
            out_energy += static_cast<double>(out[i]) * out[i];
        }
        if (10.0 * std::log10(far_energy / kRate / (32768.0 * 32768.0) + 1e-30) < -50.0 ||
            out_energy == 0.0) {
            continue;
        }
        sum += scenario::Erle(s.near, out, begin, end);
        ++counted;
    }
    return counted > 0 ? sum / counted : -1000.0;
}

// Far speech: the speex path with either residual source takes out more echo than speexdsp's
// canceller with its own preprocessor. A residual taken from the pre-emphasised echo estimate
// leaves the low frequencies, where speech echo is strongest, nearly untouched in mode 6.
TEST(SpeexPreprocessEcho, OnSpeechEchoBothResidualSourcesOutdoSpeexdspWithItsPreprocessor) {
    struct Case {
        const char* voice;
        uint32_t seed;
    };
    for (const Case c : {Case{"slt", 91}, Case{"rms", 95}}) {
        std::string error;
        std::vector<int16_t> far = scenario::FliteSpeech(c.voice, 20.0, &error);
        ASSERT_FALSE(far.empty()) << error;
        const auto s = scenario::MakeScenario(
            std::move(far), scenario::RoomResponse(40.0, 250.0, c.seed), -60.0, c.seed + 1);
        const size_t first = 5, last = 19;
        const double reference = MeanErlePerSecond(s, RunSpeexdspPair(s), first, last);
        for (int32_t mode : {5, 6}) {
            SCOPED_TRACE(testing::Message() << c.voice << ", mode " << mode);
            const Outputs o = RunPair(s, mode);
            ASSERT_FALSE(o.pair.empty());
            const double ours = MeanErlePerSecond(s, o.pair, first, last);
            std::printf("%s, mode %d: mean ERLE per second %.2f dB, speexdsp's pair %.2f dB\n",
                        c.voice, mode, ours, reference);
            EXPECT_GT(ours, reference + 3.0);
        }
    }
}

TEST(SpeexPreprocessEcho, WithTheFarEndSilentTheNearTalkerPassesAtTheNoEchoGain) {
    std::string error;
    std::vector<int16_t> talker = scenario::FliteSpeech("rms", 4.0, &error);
    ASSERT_FALSE(talker.empty()) << error;
    scenario::EchoScenario s{std::vector<int16_t>(talker.size(), 0), talker};
    for (int32_t mode : {0, 3, 5, 6}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const Outputs o = RunPair(s, mode);
        ASSERT_FALSE(o.pair.empty());
        // No residual echo: every gain is about 0.983, -0.15 dB.
        const double loss = scenario::Erle(s.near, o.pair, kRate, 4 * kRate - 2 * kN);
        EXPECT_NEAR(loss, 0.15, 0.1);
    }
}

}  // namespace speex_preprocess_echo_test
