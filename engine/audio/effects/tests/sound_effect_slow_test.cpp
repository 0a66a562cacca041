// The sound-effect handle's tempo, rate and pitch over ten seconds of a 440 Hz tone in 441-sample
// blocks, against sox's time stretcher and pitch shifter with the same windows (40, 15, 8 ms):
// output length, the counts each call gives, the ratio, and the numpy spectral peak.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/effects/SoundEffectInterface.h"
#include "engine/audio/effects/tests/support/SoundEffectRuns.h"
#include "testing/TestKit.h"

namespace zanfo_aem::sound_effect_slow_test {
namespace {

using sound_effect_support::kBlock;
using sound_effect_support::kRate;
using sound_effect_support::Make;
using sound_effect_support::Pass;
using sound_effect_support::Tone;

struct Spectrum {
    double peak_hz = 0;
    double bin_hz = 0;
};

// numpy's strongest peak of a mono signal after `skip_ms`.
Spectrum Peak(const std::vector<int16_t>& x, int skip_ms) {
    Spectrum s;
    testkit::TempDir dir("se_peaks");
    EXPECT_TRUE(testkit::WriteFileBytes(dir.File("x.raw"), x.data(), x.size() * 2));
    const std::string cmd =
        testkit::ScientificPython("numpy") + " " +
        testkit::ShellQuote(testkit::SourceDir() + "/engine/audio/effects/tests/py/v75_peaks.py") +
        " " + dir.File("x.raw") + " " + std::to_string(kRate) + " " + std::to_string(skip_ms) +
        " " + dir.File("o.json");
    const auto run = testkit::RunCommand(cmd);
    EXPECT_TRUE(run.ok()) << run.output;
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(dir.File("o.json")).c_str());
    if (!doc.IsObject()) return s;
    s.peak_hz = doc["peaks"][0][0].GetDouble();
    s.bin_hz = doc["bin_hz"].GetDouble();
    return s;
}

// sox's output for `in` through `effect` (mono 16-bit at kRate); empty when sox fails.
std::vector<int16_t> Sox(const std::vector<int16_t>& in, const std::string& effect) {
    testkit::TempDir dir("se_sox");
    const std::string fmt = "-t raw -r " + std::to_string(kRate) + " -e signed -b 16 -c 1 ";
    EXPECT_TRUE(testkit::WriteFileBytes(dir.File("in.raw"), in.data(), in.size() * 2));
    const auto run = testkit::RunCommand(
        "sox " + fmt + dir.File("in.raw") + " " + fmt + dir.File("out.raw") + " " + effect, true);
    EXPECT_TRUE(run.ok()) << run.output;
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File("out.raw"));
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

TEST(SoundEffectTempo, TempoRateAndPitchAgainstSox) {
    ASSERT_FALSE(testkit::ScientificPython("numpy").empty()) << "no python3 with numpy";
    struct Case {
        const char* name;
        int (*set)(sound_effect_memory*, float);
        float value;
        float ratio;      // the handle's ratio
        double seconds;   // output length for 10 s in
        double peak_hz;   // expected spectral peak
        const char* sox;  // the like sox chain (its length and peak are the reference), or ""
        int counts;       // the block counts a call may give: 1 = {0, n}, 2 = {0, n, 2n}
        int steady;       // after the first two seconds every call gives steady (-1: no rule)
    };
    const Case cases[] = {
        {"tempo +100", SoundEffect_SetTempoChange, 100.0f, 0.5f, 5.0, 440.0, "tempo 2 40 15 8", 1,
         -1},
        {"tempo -50", SoundEffect_SetTempoChange, -50.0f, 2.0f, 20.0, 440.0, "tempo 0.5 40 15 8", 2,
         2 * kBlock},
        {"rate +100", SoundEffect_SetRateChange, 100.0f, 0.5f, 5.0, 880.0, "", 1, -1},
        {"pitch +12", SoundEffect_SetPitchSemiTones, 12.0f, 1.0f, 10.0, 880.0, "pitch 1200 40 15 8",
         1, kBlock},
    };
    const std::vector<int16_t> in = Tone(size_t(kRate) * 10, 440);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundEffectPtr h = Make();
        ASSERT_EQ(c.set(h.get(), c.value), 0);
        EXPECT_FLOAT_EQ(SoundEffect_GetInputOutputSampleRatio(h.get()), c.ratio);
        std::vector<int> counts;
        const std::vector<int16_t> out = Pass(h.get(), in, kBlock, &counts);
        int zeros = 0, twice = 0;
        for (size_t k = 0; k < counts.size(); ++k) {
            const int n = counts[k];
            ASSERT_TRUE(n == 0 || n == kBlock || (c.counts == 2 && n == 2 * kBlock))
                << "call " << k << ": " << n;
            zeros += n == 0;
            twice += n == 2 * kBlock;
            if (c.steady >= 0 && k >= 200) ASSERT_EQ(n, c.steady) << "call " << k;
        }
        EXPECT_EQ(twice > 0, c.counts == 2);
        if (c.value == 100.0f) {
            // One block every second call on average.
            EXPECT_NEAR(double(zeros) / double(counts.size()), 0.5, 0.02);
        }
        const double seconds = double(out.size()) / kRate;
        EXPECT_NEAR(seconds, c.seconds, 0.05 * std::max(1.0, c.seconds / 5.0));
        const Spectrum ours = Peak(out, 500);
        EXPECT_NEAR(ours.peak_hz, c.peak_hz, 2.0);
        if (*c.sox) {
            const std::vector<int16_t> ref = Sox(in, c.sox);
            ASSERT_FALSE(ref.empty());
            EXPECT_NEAR(seconds, double(ref.size()) / kRate, 0.05 * std::max(1.0, c.seconds / 5.0));
            const Spectrum theirs = Peak(ref, 500);
            // SoundTouch's rate transposer is exact to about 0.03 %: a bin of the long
            // spectrum or 0.1 % (under 2 cents), whichever is wider.
            EXPECT_NEAR(ours.peak_hz, theirs.peak_hz,
                        std::max({ours.bin_hz, theirs.bin_hz, 1e-3 * theirs.peak_hz}))
                << "sox's peak " << theirs.peak_hz;
        }
    }
}

}  // namespace
}  // namespace zanfo_aem::sound_effect_slow_test
