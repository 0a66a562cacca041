// The suppressor in policy 3 with 20 ms blocks on noisy speech (the flite voice awb in white,
// pink, brown noise and four-voice babble, SNR 0, 5 and 10 dB, at 16 kHz and at 48 kHz in three
// bands), against the reference suppressor at its highest level on the same files: the noise in
// speech pauses falls by 15 dB or more in stationary noise and by more than the reference's in
// babble, the segmental SNR gain and the speech-active level stay within the margins below of
// the reference's.
// With ZANFO_NS_SCENARIO_DIR set, the scenarios and outputs stay in that folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/processing/ns/tests/support/NsHarness.h"
#include "testing/TestKit.h"

namespace ns_quality_slow_test {
namespace {

using ns_test_support::Measures;
using ns_test_support::Scenario;

struct Case {
    const char* noise;
    double snr_db;
};

constexpr Case kCases[] = {
    {"white", 0}, {"white", 5}, {"white", 10}, {"pink", 0},   {"pink", 5},   {"pink", 10},
    {"brown", 0}, {"brown", 5}, {"brown", 10}, {"babble", 0}, {"babble", 5}, {"babble", 10},
};

// Policy 3 takes 6 to 9 dB more noise out of the pauses than the reference's highest level
// (overdrive 1.5 and floor 0.045 against 1.3 and 0.09) and pays for it in speech distortion: up
// to about 2.3 dB of segmental SNR in white noise. With the reference's two constants the
// suppressor comes within 0.5 dB of it.
// The same trade costs speech level at low SNR: up to 4.2 dB more than the reference in pink
// noise at 0 dB; at 10 dB SNR the speech-active level stays within 3.4 dB of the clean one.
constexpr double kSegSnrMarginDb = 2.5;
constexpr double kSpeechLossDb = 4.5;
constexpr double kSpeechLevelDb = 3.5;

class NsQuality : public ::testing::TestWithParam<int32_t> {};

TEST_P(NsQuality, BeatsTheReferenceWithinItsMargin) {
    if (testkit::ScientificPython().empty()) GTEST_SKIP() << "no python3 with numpy and scipy";
    const int32_t rate = GetParam();
    testkit::TempDir temp("ns_quality");
    const char* keep = std::getenv("ZANFO_NS_SCENARIO_DIR");
    const std::string root = keep != nullptr ? std::string(keep) : temp.path();
    for (const Case& c : kCases) {
        const std::string name = std::string(c.noise) + "_" +
                                 std::to_string(static_cast<int>(c.snr_db)) + "_" +
                                 std::to_string(rate);
        SCOPED_TRACE(name);
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(ns_test_support::MakeScenario(root + "/" + name, c.noise, c.snr_db, rate,
                                                  &scenario, &error))
            << error;
        ns_test_support::NsSettings settings;
        settings.rate = rate;
        const std::vector<int16_t> ours = ns_test_support::RunSuppressor(scenario.noisy, settings);
        const std::vector<int16_t> theirs =
            ns_test_support::RunReference(scenario.noisy, rate, scenario.folder, &error);
        ASSERT_FALSE(theirs.empty()) << error;
        Measures m;
        Measures ref;
        ASSERT_TRUE(ns_test_support::Measure(scenario, ours, "ours", &m, &error)) << error;
        ASSERT_TRUE(ns_test_support::Measure(scenario, theirs, "reference", &ref, &error)) << error;
        std::printf(
            "%-16s segsnr in %6.2f gain %6.2f (reference %6.2f)  pauses -%5.1f dB "
            "(reference -%5.1f)  speech %6.2f (reference %6.2f) / clean %6.2f dBFS\n",
            name.c_str(), m.segsnr_in_db, m.segsnr_gain_db, ref.segsnr_gain_db,
            m.pause_reduction_db, ref.pause_reduction_db, m.speech_level_db, ref.speech_level_db,
            m.clean_level_db);
        const bool babble = std::string(c.noise) == "babble";
        if (babble) {
            EXPECT_GE(m.pause_reduction_db, ref.pause_reduction_db);
        } else {
            EXPECT_GE(m.pause_reduction_db, 15.0);
        }
        EXPECT_GE(m.segsnr_gain_db, ref.segsnr_gain_db - kSegSnrMarginDb);
        if (std::string(c.noise) == "white" && c.snr_db == 5) EXPECT_GE(m.segsnr_gain_db, 3.0);
        if (c.snr_db >= 10) EXPECT_NEAR(m.speech_level_db, m.clean_level_db, kSpeechLevelDb);
        EXPECT_GE(m.speech_level_db, ref.speech_level_db - kSpeechLossDb);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, NsQuality, ::testing::Values(16000, 48000));

}  // namespace
}  // namespace ns_quality_slow_test
