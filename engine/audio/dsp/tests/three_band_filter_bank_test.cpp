// The three-band filter bank at 48 kHz: tones come back through analysis and synthesis at their
// level and land in their own band, frames of zeros stay zeros, broken frame lengths stop the
// process with the fatal report, and no frame allocates.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::three_band_filter_bank_test {
namespace {

constexpr size_t kFrame = 480;
constexpr size_t kSplit = 160;
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Amplitude and residual of the least-squares fit of a sine/cosine pair at `frequency`.
struct Fit {
    double amplitude;
    double snr_db;  // fitted power over residual power
};

Fit FitTone(const std::vector<float>& x, double frequency, double rate) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double phase = 2 * kPi * frequency * static_cast<double>(i) / rate;
        const double c = std::cos(phase), s = std::sin(phase);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    double fitted = 0, residual = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double phase = 2 * kPi * frequency * static_cast<double>(i) / rate;
        const double model = a * std::cos(phase) + b * std::sin(phase);
        fitted += model * model;
        residual += (x[i] - model) * (x[i] - model);
    }
    return {std::hypot(a, b), 10 * std::log10(fitted / std::max(residual, 1e-30))};
}

double Power(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return sum / static_cast<double>(x.size());
}

// Runs one second of a tone through analysis and synthesis; keeps the second half of the bands
// and of the output.
struct ToneRun {
    std::array<std::vector<float>, 3> bands;
    std::vector<float> output;
};

ToneRun RunTone(double frequency, double amplitude) {
    ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
    std::array<std::array<float, kSplit>, 3> split{};
    float* split_out[3] = {split[0].data(), split[1].data(), split[2].data()};
    const float* split_in[3] = {split[0].data(), split[1].data(), split[2].data()};
    std::array<float, kFrame> in{}, out{};
    ToneRun run;
    constexpr size_t kFrames = 100;
    for (size_t frame = 0; frame < kFrames; ++frame) {
        for (size_t i = 0; i < kFrame; ++i) {
            const double t = static_cast<double>(frame * kFrame + i) / kRate;
            in[i] = static_cast<float>(amplitude * std::sin(2 * kPi * frequency * t));
        }
        ThreeBandBank_Analysis(bank.get(), in.data(), kFrame, split_out);
        ThreeBandBank_Synthesis(bank.get(), split_in, kSplit, out.data());
        if (frame < kFrames / 2) continue;
        for (size_t b = 0; b < 3; ++b)
            run.bands[b].insert(run.bands[b].end(), split[b].begin(), split[b].end());
        run.output.insert(run.output.end(), out.begin(), out.end());
    }
    return run;
}

// Measured with this bank (one second of a 10000-amplitude tone, second half measured). Gain
// and SNR from the least-squares fit of the output, separation = the power of the tone's band
// over the strongest other band. Tones near the crossovers at 8 and 16 kHz (7, 9, 15, 17 kHz)
// alias into the neighbouring band: about 22 dB SNR there. The table is symmetric about 12 kHz.
struct ToneCase {
    double frequency;
    size_t band;
    bool inside;  // inside 0.3-6, 10-14 or 18-22 kHz
    double gain_db;
    double snr_db;
    double separation_db;
};

const ToneCase kTones[] = {
    {300, 0, true, -0.462, 59.0, 64.19},    {1000, 0, true, +0.053, 55.2, 61.06},
    {3000, 0, true, +0.146, 52.2, 58.69},   {6000, 0, true, +0.039, 59.5, 66.76},
    {7000, 0, false, -0.533, 22.2, 28.15},  {9000, 1, false, -0.522, 22.2, 28.25},
    {10000, 1, true, +0.026, 53.1, 59.39},  {12000, 1, true, +0.000, 47.5, 55.79},
    {14000, 1, true, +0.026, 53.1, 59.39},  {15000, 1, false, -0.522, 22.2, 28.25},
    {17000, 2, false, -0.533, 22.2, 28.15}, {18000, 2, true, +0.039, 59.5, 66.76},
    {20000, 2, true, +0.021, 50.5, 57.08},  {22000, 2, true, +0.030, 53.8, 60.06},
};

TEST(ThreeBandFilterBank, TonesReturnAtTheirLevelAndStayInTheirBand) {
    constexpr double kAmplitude = 10000;
    for (const auto& tone : kTones) {
        SCOPED_TRACE(std::to_string(tone.frequency) + " Hz");
        const auto run = RunTone(tone.frequency, kAmplitude);
        const Fit fit = FitTone(run.output, tone.frequency, kRate);
        const double gain_db = 20 * std::log10(fit.amplitude / kAmplitude);
        double strongest_other = 0;
        for (size_t b = 0; b < 3; ++b)
            if (b != tone.band) strongest_other = std::max(strongest_other, Power(run.bands[b]));
        const double separation_db = 10 * std::log10(Power(run.bands[tone.band]) / strongest_other);
        EXPECT_NEAR(gain_db, tone.gain_db, 0.05);
        EXPECT_NEAR(fit.snr_db, tone.snr_db, 1.0);
        EXPECT_NEAR(separation_db, tone.separation_db, 1.0);
        if (tone.inside) {
            EXPECT_LE(std::abs(gain_db), 0.6);
            EXPECT_GE(fit.snr_db, 45.0);
            EXPECT_GE(separation_db, 55.0);
        }
    }
}

TEST(ThreeBandFilterBank, ZerosStayZerosAndBuffersHoldOneBand) {
    ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->in_buffer_.size(), kSplit);
    EXPECT_EQ(bank->out_buffer_.size(), kSplit);
    std::array<std::array<float, kSplit>, 3> split;
    for (auto& band : split) band.fill(7.0f);  // must be overwritten
    float* split_out[3] = {split[0].data(), split[1].data(), split[2].data()};
    const float* split_in[3] = {split[0].data(), split[1].data(), split[2].data()};
    std::array<float, kFrame> in{}, out;
    out.fill(7.0f);
    for (int frame = 0; frame < 3; ++frame) {
        ThreeBandBank_Analysis(bank.get(), in.data(), kFrame, split_out);
        ThreeBandBank_Synthesis(bank.get(), split_in, kSplit, out.data());
        for (const auto& band : split)
            for (float v : band) ASSERT_EQ(v, 0.0f);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

// Filter states carry from frame to frame: an impulse at a frame's end rings into the next
// frame, one at a frame's start dies out inside it (each band filter spans at most 16 band
// samples).
TEST(ThreeBandFilterBank, StateCarriesAcrossFrames) {
    struct Case {
        size_t position;
        bool reaches_next_frame;
    };
    for (const Case c : {Case{0, false}, Case{kFrame - 1, true}, Case{kFrame - 40, true}}) {
        SCOPED_TRACE(c.position);
        ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
        std::array<float, kFrame> frame{};
        frame[c.position] = 1000.0f;
        std::array<std::array<float, kSplit>, 3> split{};
        float* split_out[3] = {split[0].data(), split[1].data(), split[2].data()};
        ThreeBandBank_Analysis(bank.get(), frame.data(), kFrame, split_out);
        frame.fill(0.0f);
        ThreeBandBank_Analysis(bank.get(), frame.data(), kFrame, split_out);
        double next = 0;
        for (const auto& band : split)
            for (float v : band) next += std::abs(v);
        EXPECT_EQ(next > 0, c.reaches_next_frame) << next;
    }
}

TEST(ThreeBandFilterBank, NullPointersLogAndWriteNothing) {
    testkit::ApmLogCapture log;
    ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
    std::array<float, kFrame> in{}, out;
    out.fill(3.0f);
    std::array<float, kSplit> band;
    band.fill(3.0f);
    float* split_out[3] = {band.data(), nullptr, band.data()};
    const float* split_in[3] = {band.data(), band.data(), nullptr};
    ThreeBandBank_Analysis(bank.get(), in.data(), kFrame, split_out);
    ThreeBandBank_Analysis(nullptr, in.data(), kFrame, split_out);
    ThreeBandBank_Synthesis(bank.get(), split_in, kSplit, out.data());
    ThreeBandBank_Synthesis(bank.get(), nullptr, kSplit, out.data());
    for (float v : band) EXPECT_EQ(v, 3.0f);
    for (float v : out) EXPECT_EQ(v, 3.0f);
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[1].rfind("[ZanfoApm]: (three_band_filter_bank: ", 0), 0u)
        << log.lines()[1];
    EXPECT_NE(log.lines()[1].find("bank=(nil)"), std::string::npos) << log.lines()[1];
}

TEST(ThreeBandFilterBank, FramesDoNotAllocate) {
    ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
    std::array<std::array<float, kSplit>, 3> split{};
    float* split_out[3] = {split[0].data(), split[1].data(), split[2].data()};
    const float* split_in[3] = {split[0].data(), split[1].data(), split[2].data()};
    std::array<float, kFrame> in, out;
    for (size_t i = 0; i < kFrame; ++i) in[i] = static_cast<float>((i * 7919) % 2000) - 1000.0f;
    testkit::AllocationCounter counter;
    for (int frame = 0; frame < 100; ++frame) {
        ThreeBandBank_Analysis(bank.get(), in.data(), kFrame, split_out);
        ThreeBandBank_Synthesis(bank.get(), split_in, kSplit, out.data());
    }
    EXPECT_EQ(counter.Stop(), 0);
}

// `text` as a POSIX extended regular expression that matches it and nothing else.
std::string Exactly(const std::string& text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string("\\.[]()*+?{}|^$").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// The report, line by line: fixed source and line for the division check; the bank's own
// checks name the bank's module (their line is this implementation's).
TEST(ThreeBandFilterBankDeathTest, BrokenFrameLengthsStopWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string not_divisible =
        "\n"
        "\n"
        "#\n"
        "# Fatal error in checks, line 255\n"
        "# last system error:    \n"
        "# Check failed: a % b == 0 (1 vs. 0)\n"
        "# 481 is not evenly divisible by 3\n"
        "#\n";
    std::array<float, 483> in{};
    std::array<std::array<float, kSplit + 1>, 3> split{};
    float* split_out[3] = {split[0].data(), split[1].data(), split[2].data()};
    const float* split_in[3] = {split[0].data(), split[1].data(), split[2].data()};
    std::array<float, 3 * (kSplit + 1)> out{};
    EXPECT_DEATH(
        {
            ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
            ThreeBandBank_Analysis(bank.get(), in.data(), 481, split_out);
        },
        Exactly(not_divisible));
    EXPECT_DEATH(ThreeBandBankPtr(ThreeBandBank_Create(481)), Exactly(not_divisible));
    EXPECT_DEATH(
        {
            ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
            ThreeBandBank_Analysis(bank.get(), in.data(), 483, split_out);
        },
        "^\n\n#\n# Fatal error in three_band_filter_bank, line [0-9]+\n# last system error:    \n"
        "# Check failed: in_buffer_\\.size\\(\\) == "
        "zanfo_apm::CheckedDivExact\\(length, kNumBands\\) \\(160 vs\\. 161\\)\n# \n#\n$");
    EXPECT_DEATH(
        {
            ThreeBandBankPtr bank(ThreeBandBank_Create(kFrame));
            ThreeBandBank_Synthesis(bank.get(), split_in, kSplit + 1, out.data());
        },
        "^\n\n#\n# Fatal error in three_band_filter_bank, line [0-9]+\n# last system error:    \n"
        "# Check failed: in_buffer_\\.size\\(\\) == split_length \\(160 vs\\. 161\\)\n# \n#\n$");
}

}  // namespace
}  // namespace zanfo_apm::three_band_filter_bank_test
