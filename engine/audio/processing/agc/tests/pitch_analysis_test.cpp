// Pitch analysis on synthetic voices: pulse trains at 200 Hz (lag 5 ms, low-pitched mode from the
// fifth low frame, decided again after 50 frames) and 300 Hz (never low), silence (unvoiced), the
// previous-lag input of the search (the last voiced frame's lag, none after an unvoiced frame),
// the search core's own refusals, and bad input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/audio/processing/agc/PitchAnalysis.h"
#include "engine/audio/processing/agc/tests/support/AgcTestSignals.h"

namespace zanfo_apm::pitch_analysis_test {
namespace {

// One pulse every 16000 / hz samples over a faint deterministic noise.
std::vector<int16_t> PulseTrain(double hz, int frames) {
    std::vector<int16_t> x(static_cast<size_t>(frames) * kPitchFrame);
    const double period = 16000.0 / hz;
    double next = 0.0;
    uint32_t seed = 1;
    for (size_t i = 0; i < x.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        int32_t v = static_cast<int32_t>((seed >> 16) % 64) - 32;
        if (static_cast<double>(i) >= next) {
            v += 12000;
            next += period;
        }
        x[i] = static_cast<int16_t>(v);
    }
    return x;
}

struct FrameResult {
    float lag_ms;
    int32_t mode;
};

std::vector<FrameResult> Analyse(const std::vector<int16_t>& x, PitchAnalysis* pa) {
    std::vector<FrameResult> out;
    for (size_t at = 0; at + kPitchFrame <= x.size(); at += kPitchFrame) {
        FrameResult r{};
        r.mode = pitch_analysis_proc(x.data() + at, &r.lag_ms, pa);
        out.push_back(r);
    }
    return out;
}

PitchAnalysis Fresh() {
    PitchAnalysis pa{};
    EXPECT_EQ(pitch_analysis_init(&pa), 0);
    return pa;
}

TEST(PitchAnalysis, TwoHundredHertzIsFiveMillisecondsAndLowFromTheFifthLowFrame) {
    PitchAnalysis pa = Fresh();
    const auto r = Analyse(PulseTrain(200.0, 120), &pa);
    int low = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (r[i].lag_ms == 0.0f) {
            EXPECT_LT(i, 2u) << "only the frames against the zero history may be unvoiced";
            EXPECT_EQ(r[i].mode, 0);
            continue;
        }
        EXPECT_NEAR(r[i].lag_ms, 5.0, 0.1) << i;
        ++low;
        EXPECT_EQ(r[i].mode, low >= 5 ? 1 : 0) << i;  // kept after each 50-frame decision
    }
    EXPECT_GT(low, 110);
    EXPECT_EQ(pa.voicedmode, 1);
}

TEST(PitchAnalysis, ThreeHundredHertzNeverCountsAsLow) {
    PitchAnalysis pa = Fresh();
    const auto r = Analyse(PulseTrain(300.0, 120), &pa);
    int voiced = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].mode, 0) << i;
        if (r[i].lag_ms > 0.0f) {
            EXPECT_NEAR(r[i].lag_ms, 1000.0 / 300.0, 0.1) << i;
            ++voiced;
        }
    }
    EXPECT_GT(voiced, 110);
    EXPECT_EQ(pa.lowpitchcount, 0);
    EXPECT_EQ(pa.voicedmode, 0);
}

TEST(PitchAnalysis, SilenceIsUnvoiced) {
    PitchAnalysis pa = Fresh();
    const auto r = Analyse(std::vector<int16_t>(kPitchFrame * 20, 0), &pa);
    for (const FrameResult& f : r) {
        EXPECT_EQ(f.lag_ms, 0.0f);
        EXPECT_EQ(f.mode, 0);
    }
    EXPECT_EQ(pa.unvoiced, 1);
    EXPECT_EQ(pa.corr, 0.0f);
    EXPECT_EQ(pa.modecount, 0);
}

// Pulses every `period` samples from `start` to `end`, every other one scaled by `ratio`.
void AlternatingPulses(std::vector<int16_t>& x, int start_frame, int end_frame, int period,
                       double ratio) {
    int k = 0;
    for (int i = start_frame * kPitchFrame; i < end_frame * kPitchFrame; i += period, ++k) {
        x[i] = static_cast<int16_t>(k % 2 ? 12000 * ratio : 12000);
    }
}

TEST(PitchAnalysis, PreviousLagIsTheLastVoicedLagAndNoneAfterSilence) {
    // Pulses 60 samples apart whose every other pulse is at 0.47 of the first are ambiguous
    // between 3.75 and 7.5 ms: alone the search takes 7.5 ms, but after a run at 3.75 ms the pull
    // towards the previous lag keeps 3.75 ms; after silence nothing pulls.
    std::vector<int16_t> x(kPitchFrame * 120, 0);
    AlternatingPulses(x, 0, 20, 60, 1.0);
    AlternatingPulses(x, 20, 60, 60, 0.47);
    AlternatingPulses(x, 80, 120, 60, 0.47);
    PitchAnalysis pa = Fresh();
    const auto r = Analyse(x, &pa);
    for (int i = 2; i < 20; ++i) EXPECT_NEAR(r[i].lag_ms, 3.75, 0.1) << i;
    for (int i = 22; i < 59; ++i) EXPECT_NEAR(r[i].lag_ms, 3.75, 0.1) << i;
    for (int i = 62; i < 80; ++i) EXPECT_EQ(r[i].lag_ms, 0.0f) << i;
    for (int i = 84; i < 120; ++i) EXPECT_NEAR(r[i].lag_ms, 7.5, 0.1) << i;
}

TEST(PitchAnalysis, InitTwiceChangesNothing) {
    PitchAnalysis pa = Fresh();
    Analyse(PulseTrain(200.0, 10), &pa);
    PitchAnalysis before;
    std::memcpy(&before, &pa, sizeof(pa));
    EXPECT_EQ(pitch_analysis_init(&pa), 0);
    EXPECT_EQ(std::memcmp(&before, &pa, sizeof(pa)), 0);
}

TEST(PitchAnalysis, RefusesBadInputWithOneLogLine) {
    PitchAnalysis pa = Fresh();
    PitchAnalysis uninitialised{};
    const std::vector<int16_t> frame(kPitchFrame, 100);
    float lag = -1.0f;
    agc_test_support::LogCapture log;
    struct Case {
        const char* what;
        const int16_t* frame;
        float* lag;
        PitchAnalysis* pa;
    };
    const Case cases[] = {{"null frame", nullptr, &lag, &pa},
                          {"null lag", frame.data(), nullptr, &pa},
                          {"null record", frame.data(), &lag, nullptr},
                          {"not initialised", frame.data(), &lag, &uninitialised}};
    for (const Case& c : cases) {
        EXPECT_EQ(pitch_analysis_proc(c.frame, c.lag, c.pa), -1) << c.what;
        EXPECT_EQ(log.Take().size(), 1u) << c.what;
    }
    EXPECT_EQ(lag, -1.0f);
    EXPECT_EQ(uninitialised.initialized, 0);

    // Frame lengths other than 10 ms at 16 kHz, even those the activity measure takes.
    for (const int32_t framelen : {100, 80, 320}) {
        pa.vad.framelen = framelen;
        const PitchAnalysis before = pa;
        EXPECT_EQ(pitch_analysis_proc(frame.data(), &lag, &pa), -1) << framelen;
        EXPECT_EQ(log.Take().size(), 1u);
        EXPECT_EQ(std::memcmp(&before, &pa, sizeof(pa)), 0);
    }
    EXPECT_EQ(pitch_analysis_init(nullptr), -1);
    EXPECT_EQ(pitch_vad_init(nullptr), -1);
    EXPECT_EQ(log.Take().size(), 2u);
}

TEST(PitchAnalysisCore, RefusesUnsupportedArgumentsAsUnvoiced) {
    std::vector<float> frame(480);
    for (size_t i = 0; i < frame.size(); i += 80) frame[i] = 10000.0f;
    int32_t lags[4] = {1, 2, 3, 4};
    int16_t index = 7;
    int32_t contour = 5;
    float corr = 0.5f;
    agc_test_support::LogCapture log;
    struct Case {
        int32_t fs;
        int32_t complexity;
        int32_t subframes;
        float thres2;
    };
    const Case cases[] = {
        {8, 2, 2, 0.5f}, {16, 3, 2, 0.5f}, {16, 2, 4, 0.5f}, {16, 2, 2, 1.5f}, {16, 2, 2, NAN}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            ZanfoApm_silk_pitch_analysis_core_FLP(frame.data(), lags, &index, &contour, &corr, 0,
                                                  0.74f, c.thres2, c.fs, c.complexity, c.subframes),
            1);
        EXPECT_EQ(log.Take().size(), 1u);
        EXPECT_EQ(lags[0] + lags[1] + lags[2] + lags[3] + index + contour, 0);
        EXPECT_EQ(corr, 0.0f);
    }
    // The same frame with supported arguments: lag 80 from the last subframe of the search.
    EXPECT_EQ(ZanfoApm_silk_pitch_analysis_core_FLP(frame.data(), lags, &index, &contour, &corr, 0,
                                                    0.74f, 0.5f, 16, 2, 2),
              0);
    EXPECT_EQ(lags[0], 80);
    EXPECT_EQ(lags[1], 80);
    EXPECT_GT(corr, 0.9f);
}

}  // namespace
}  // namespace zanfo_apm::pitch_analysis_test
