// Pitch analysis on flite's voice awb against aubio's yinfft pitch (Debian's aubio-tools): on the
// frames that both call voiced (aubio: a pitch between 60 and 400 Hz), the lag agrees within 5 %
// on at least 90 % of them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/audio/processing/agc/PitchAnalysis.h"
#include "engine/audio/processing/agc/tests/support/AgcTestSignals.h"
#include "testing/TestKit.h"

namespace zanfo_apm::pitch_analysis_slow_test {
namespace {

TEST(PitchAnalysisSpeech, LagAgreesWithYinfftOnVoicedFrames) {
    testkit::TempDir dir("zanfo_pitch_speech");
    const std::string wav = dir.File("awb.wav");
    const auto speech = agc_test_support::MakeSpeech("awb", 3, 0.5, wav);
    ASSERT_GT(speech.size(), 16000u * 3);
    // yinfft over 1024 samples every 160: row k covers the samples up to 160 (k + 1).
    const auto aubio = testkit::RunCommand("aubiopitch -i " + testkit::ShellQuote(wav) +
                                           " -p yinfft -B 1024 -H 160 -T samples");
    ASSERT_TRUE(aubio.ok()) << aubio.output;
    std::vector<double> hz;
    const char* p = aubio.output.c_str();
    long when = 0;
    double f = 0.0;
    int used = 0;
    while (std::sscanf(p, "%ld %lf%n", &when, &f, &used) == 2) {
        hz.push_back(f);
        p += used;
    }
    ASSERT_GT(hz.size(), speech.size() / 160 - 10);

    PitchAnalysis pa{};
    ASSERT_EQ(pitch_analysis_init(&pa), 0);
    // Frame n analyses the samples 160 n - 80 .. 160 n + 80; aubio's window with the same centre
    // is row n + 2 (its window ends 512 samples past its centre).
    int both = 0;
    int agree = 0;
    for (size_t n = 0; n + 1 < speech.size() / kPitchFrame; ++n) {
        float lag_ms = 0.0f;
        ASSERT_GE(pitch_analysis_proc(speech.data() + n * kPitchFrame, &lag_ms, &pa), 0);
        const size_t k = n + 2;
        if (k >= hz.size() || lag_ms <= 0.0f || hz[k] < 60.0 || hz[k] > 400.0) continue;
        ++both;
        const double reference = 1000.0 / hz[k];
        agree += std::fabs(lag_ms - reference) <= 0.05 * reference;
    }
    EXPECT_GT(both, 300);
    EXPECT_GE(agree, 0.9 * both) << agree << " of " << both;
}

}  // namespace
}  // namespace zanfo_apm::pitch_analysis_slow_test
