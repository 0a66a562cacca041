// The gain control against the published library's gain control (tools/apm_reference) on the same
// 16 kHz files: fixed digital gain (gain 9, target 3, limiter) on 1 kHz tones from -60 to 0 dBFS in
// 3 dB steps, each step's settled level from -42 dBFS up within 1 dB of the reference's
// fixed-digital mode; and adaptive digital gain (modes 3 and 5, noise suppression reported active
// ahead of it) on flite speech at -30 dBFS: the speech level settles within 10 s after the hold and
// ends within 3 dB of the reference's adaptive digital output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/agc/ZanfoAgc.h"
#include "engine/audio/processing/agc/tests/support/AgcTestSignals.h"
#include "testing/TestKit.h"

namespace zanfo_apm::zanfo_agc_slow_test {
namespace {

constexpr int kRate = 16000;

bool WriteWav(const std::string& path, const std::vector<int16_t>& x) {
    const int n = static_cast<int>(x.size());
    const bool ok = zanfo_aem::fwritewavpcm(x.data(), n, path.c_str()) == n &&
                    zanfo_aem::fclosewav(1, kRate, path.c_str()) == 0;
    zanfo_aem::fcloseall_dg();
    return ok;
}

std::vector<int16_t> RunOurs(const std::vector<int16_t>& in, uint16_t adaptive) {
    ZanfoAgcPtr h(Zanfo_Agc_Create());
    EXPECT_EQ(Zanfo_Agc_Init(h.get(), kRate, 1, 0, 255, ZanfoAgcModeAdaptiveDigital), 0);
    ZanfoAgcConfig c{};
    c.targetLevelDbfs = 3;
    c.compressionGaindB = 9;
    c.limiterEnable = 1;
    c.gainAdaptiveMode = adaptive;
    c.historyBoostLevel = c.historyMicLevel = c.historyDigitalGain = -1;
    EXPECT_EQ(Zanfo_Agc_Set_Config(h.get(), c), 0);
    std::vector<int16_t> out(in.size() / 160 * 160);
    for (size_t at = 0; at < out.size(); at += 160) {
        std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + 160),
                  out.begin() + static_cast<long>(at));
        int16_t* band[6] = {out.data() + at};
        const int16_t* cband[6] = {out.data() + at};
        int16_t sat = 0, mic = 0, boost = 0;
        EXPECT_EQ(Zanfo_Agc_ProcessCaptureRawAudio(h.get(), cband, cband, 1, 160, 0, &sat), 0);
        EXPECT_EQ(Zanfo_Agc_AnalyzeCaptureAudio(h.get(), cband, 1, 160, 1), 0);
        EXPECT_EQ(
            Zanfo_Agc_ProcessCaptureAudio(h.get(), cband, band, 1, 160, 128, &mic, 0, &boost, 0, 0),
            0);
    }
    return out;
}

std::vector<int16_t> RunReference(const std::vector<int16_t>& in, const std::string& dir,
                                  const std::string& name, bool fixed) {
    const std::string src = dir + "/" + name + "_in.wav";
    const std::string dst = dir + "/" + name + "_reference.wav";
    if (!WriteWav(src, in)) return {};
    const auto run = testkit::RunCommand(testkit::ShellQuote(ZANFO_APM_REFERENCE_BIN) + " agc " +
                                         (fixed ? "--fixed " : "") + testkit::ShellQuote(src) +
                                         " " + testkit::ShellQuote(dst) + " 3 9");
    if (!run.ok()) return {};
    return agc_test_support::ReadWavSamples(dst);
}

double RmsDb(const std::vector<int16_t>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return 10.0 *
           std::log10(sum / double(std::max<size_t>(1, to - from)) / (32768.0 * 32768.0) + 1e-15);
}

// The level of the 100 ms blocks within 20 dB of the loudest block in [from, to).
double ActiveDb(const std::vector<int16_t>& x, size_t from, size_t to) {
    std::vector<double> blocks;
    for (size_t at = from; at + 1600 <= to && at + 1600 <= x.size(); at += 1600)
        blocks.push_back(RmsDb(x, at, at + 1600));
    if (blocks.empty()) return -150.0;
    const double top = *std::max_element(blocks.begin(), blocks.end());
    double power = 0.0;
    int n = 0;
    for (double b : blocks)
        if (b > top - 20.0) power += std::pow(10.0, b / 10.0), ++n;
    return 10.0 * std::log10(power / n);
}

TEST(ZanfoAgcReference, FixedDigitalGainFollowsTheReferenceOverTheLevelRange) {
    const testkit::TempDir tmp("zanfo_agc_fixed");
    const std::string& dir = tmp.path();
    constexpr size_t kStep = 2 * kRate;
    std::vector<int16_t> tones;
    for (int db = -60; db <= 0; db += 3) {
        const double amp = std::min(32767.0, 32768.0 * std::pow(10.0, db / 20.0));
        for (size_t i = 0; i < kStep; ++i)
            tones.push_back(static_cast<int16_t>(
                std::lround(amp * std::sin(2.0 * M_PI * 1000.0 * double(i) / kRate))));
    }
    const std::vector<int16_t> ours = RunOurs(tones, ZanfoAgcGainAdaptiveOff);
    const std::vector<int16_t> ref = RunReference(tones, dir, "tones", true);
    ASSERT_GE(ref.size(), ours.size());
    int step = 0;
    for (int db = -60; db <= 0; db += 3, ++step) {
        const size_t end = (step + 1) * kStep;
        const double a = RmsDb(ours, end - kStep / 4, end);
        const double b = RmsDb(ref, end - kStep / 4, end);
        std::printf("%4d dBFS: ours %.2f dB, reference %.2f dB\n", db, a, b);
        // Below -42 dBFS ours stays up to 4 dB under the reference: the compressor's slow
        // envelope starts at the 0 dB gain level and falls only while speech is likely, which a
        // steady quiet tone never is, while the reference's fixed-digital mode starts it at 0.
        if (db >= -42) EXPECT_NEAR(a, b, 1.0) << db;
        if (db < -42) EXPECT_LE(a, b + 1.0) << db;
    }
}

TEST(ZanfoAgcReference, AdaptiveDigitalSettlesNearTheReference) {
    const testkit::TempDir tmp("zanfo_agc_adaptive");
    const std::string& dir = tmp.path();
    std::vector<int16_t> speech = agc_test_support::MakeSpeech("slt", 10, 1.0, dir + "/slt.wav");
    ASSERT_FALSE(speech.empty());
    // Scale to an active level of -30 dBFS.
    const double gain = std::pow(10.0, (-30.0 - ActiveDb(speech, 0, speech.size())) / 20.0);
    for (auto& s : speech) s = static_cast<int16_t>(std::clamp(s * gain, -32768.0, 32767.0));
    const std::vector<int16_t> ref = RunReference(speech, dir, "speech", false);
    ASSERT_FALSE(ref.empty());
    const size_t n = speech.size();
    ASSERT_GT(n, static_cast<size_t>(20 * kRate));
    const double reference = ActiveDb(ref, n - 8 * kRate, n);
    for (uint16_t mode : {ZanfoAgcGainAdaptiveHigh, ZanfoAgcModeMainSpeakerAggressive}) {
        const std::vector<int16_t> ours = RunOurs(speech, mode);
        const double final_level = ActiveDb(ours, ours.size() - 8 * kRate, ours.size());
        // Settled: every 2 s window from 13 s on within 2 dB of the final level.
        for (size_t at = 13 * kRate; at + 2 * kRate <= ours.size() - 8 * kRate; at += 2 * kRate)
            EXPECT_NEAR(ActiveDb(ours, at, at + 2 * kRate), final_level, 2.0)
                << "mode " << mode << " at " << at / kRate << " s";
        std::printf("mode %d: final %.2f dB, reference %.2f dB\n", mode, final_level, reference);
        EXPECT_NEAR(final_level, reference, 3.0) << mode;
    }
}

}  // namespace
}  // namespace zanfo_apm::zanfo_agc_slow_test
