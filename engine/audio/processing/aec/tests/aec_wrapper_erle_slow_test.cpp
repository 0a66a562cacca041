// Echo return-loss enhancement of one canceller instance on the echo scenarios of
// tools/voice_scenarios.py (30 s of far speech through a room with its direct path at 60, 180 and
// 400 ms, noise at -60 dBFS) at 16, 32 and 48 kHz, the bands made by the two-band QMF and the
// three-band filter bank (AecBandSplit.h), measured by
// tools/voice_metrics.py over seconds 8-30:
// - with the voice-processing module's settings (reported delay 0, delay-agnostic 3, extended
//   filter, speex path, NLP mode 5): at least 15 dB, and at most 3 dB below the reference
//   canceller (zanfo_apm_reference aec --delay-agnostic, extended filter) on the same files;
// - with the true delay reported and delay-agnostic off: at least 20 dB;
// - the front end's ERLE metric (NLP mode 1, the true delay reported) within 3 dB of the ERLE of
//   band 0 measured the same way.
// With ZANFO_AEC_SCENARIO_DIR set, the scenarios and outputs stay in that folder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/aec/AecBandSplit.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "testing/TestKit.h"

namespace zanfo_apm::aec_wrapper_erle_test {
namespace {

struct MonoWav {
    int rate = 0;
    std::vector<int16_t> samples;
};

// A 16-bit mono WAV file; false when it is not one.
bool ReadWav(const std::string& path, MonoWav* wav) {
    int channels = 0, bits = 0;
    const int bytes = zanfo_aem::freadwavhead(&channels, &wav->rate, &bits, path.c_str());
    bool ok = bytes >= 0 && channels == 1 && bits == 16;
    if (ok) {
        wav->samples.assign(static_cast<size_t>(bytes / 2), 0);
        ok = zanfo_aem::freadwav_dg(wav->samples.data(), 2, bytes / 2, path.c_str()) == bytes / 2;
    }
    zanfo_aem::fcloseall_dg();
    return ok;
}

bool WriteWav(const std::string& path, const MonoWav& wav) {
    const int n = static_cast<int>(wav.samples.size());
    const bool ok = zanfo_aem::fwritewavpcm(wav.samples.data(), n, path.c_str()) == n &&
                    zanfo_aem::fclosewav(1, wav.rate, path.c_str()) == 0;
    zanfo_aem::fcloseall_dg();
    return ok;
}

struct Settings {
    bool delay_agnostic;
    int16_t reported_ms;
    int32_t nlp_mode;
    int32_t speex;
};

struct OurRun {
    std::vector<int16_t> out;
    int32_t erle_metric = -100;
    // Band 0 of far, near and output, as the core sees them.
    std::vector<int16_t> far0, near0, out0;
};

OurRun RunInstance(const MonoWav& far, const MonoWav& near, const Settings& s) {
    OurRun run;
    AecInstPtr inst(Aec_Create());
    if (!inst || Aec_Init(inst.get(), near.rate, s.nlp_mode, 1) != 0) return run;
    Aec_set_config(inst.get(), s.nlp_mode, 0, 1, 1);  // metrics on
    Aec_SetEnableSpeex(inst.get(), s.speex);
    Aec_SetExtendedFilter(inst.get(), 1);
    Aec_SetDelayAgnostic(inst.get(), s.delay_agnostic ? 3 : 0);
    AecBandSplitter runner(near.rate);
    const size_t n = runner.frame();
    const size_t frames = near.samples.size() / n;
    run.out.assign(frames * n, 0);
    float far0[160];
    float near_bands[3][kAecSplitBand], out_bands[3][kAecSplitBand];
    const float* in[3] = {near_bands[0], near_bands[1], near_bands[2]};
    float* out[3] = {out_bands[0], out_bands[1], out_bands[2]};
    const size_t band = runner.band_samples();
    int16_t pcm[kAecSplitBand];
    for (size_t k = 0; k < frames; ++k) {
        // The metrics start again with the measured seconds 8-30.
        if (k == 800) Aec_set_config(inst.get(), s.nlp_mode, 0, 1, 1);
        runner.SplitFar(far.samples.data() + k * n, far0);
        if (Aec_BufferFarend(inst.get(), far0, 160) != 0) return {};
        runner.SplitNear(near.samples.data() + k * n, near_bands);
        if (Aec_Process(inst.get(), in, runner.bands(), out, static_cast<int32_t>(n), s.reported_ms,
                        0) != 0) {
            return {};
        }
        runner.Merge(out_bands, run.out.data() + k * n);
        for (auto [from, to] :
             {std::pair{&far0[0], &run.far0}, std::pair{&near_bands[0][0], &run.near0},
              std::pair{&out_bands[0][0], &run.out0}}) {
            FloatToS16Sat(from, static_cast<int32_t>(band), pcm);
            to->insert(to->end(), pcm, pcm + band);
        }
    }
    AecMetrics metrics{};
    if (EchoCancellation_GetMetrics(inst->aec.get(), &metrics) == 0) {
        run.erle_metric = metrics.erle.average;
    }
    return run;
}

double MeanErle(const std::string& dir, const std::string& out_wav, int32_t lag,
                const std::string& near = "near.wav", const std::string& far = "far.wav") {
    const auto result = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(), "tools/voice_metrics.py") +
        " erle --mic " + testkit::ShellQuote(dir + "/" + near) + " --out " +
        testkit::ShellQuote(out_wav) + " --far " + testkit::ShellQuote(dir + "/" + far) +
        " --from 8 --to 30 --lag " + std::to_string(lag));
    const size_t at = result.output.find("mean_erle_db ");
    if (!result.ok() || at == std::string::npos) return -1000.0;
    return std::atof(result.output.c_str() + at + 13);
}

struct Scenario {
    int32_t rate;
    int32_t delay_ms;
};

class AecWrapperErle : public ::testing::TestWithParam<Scenario> {};

TEST_P(AecWrapperErle, ReachesTheReference) {
    const Scenario sc = GetParam();
    testkit::TempDir temp("zanfo_aec_wrapper_erle");
    const char* keep = std::getenv("ZANFO_AEC_SCENARIO_DIR");
    const std::string dir = (keep && *keep ? std::string(keep) : temp.path()) + "/" +
                            std::to_string(sc.rate) + "_" + std::to_string(sc.delay_ms);
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " echo --seconds 30 --noise-dbfs -60 --delay-ms " + std::to_string(sc.delay_ms) +
            " --rate " + std::to_string(sc.rate) + " " + testkit::ShellQuote(dir),
        true);
    ASSERT_TRUE(made.ok()) << made.output;
    MonoWav far, near;
    ASSERT_EQ(ReadWav(dir + "/far.wav", &far), true);
    ASSERT_EQ(ReadWav(dir + "/near.wav", &near), true);
    ASSERT_EQ(near.rate, sc.rate);

    // The output of the core is a carry-over and one block late in the band domain.
    const int32_t lag =
        (kAecCarryLength + kAecBlockLength) * (sc.rate <= 16000 ? 1 : sc.rate / 16000);

    const OurRun agnostic = RunInstance(far, near, Settings{true, 0, 5, 1});
    ASSERT_EQ(agnostic.out.size(), near.samples.size() / (sc.rate / 100) * (sc.rate / 100));
    ASSERT_TRUE(WriteWav(dir + "/out_agnostic.wav", MonoWav{sc.rate, agnostic.out}));
    const double ours = MeanErle(dir, dir + "/out_agnostic.wav", lag);

    const OurRun reported =
        RunInstance(far, near, Settings{false, static_cast<int16_t>(sc.delay_ms), 5, 1});
    ASSERT_FALSE(reported.out.empty());
    ASSERT_TRUE(WriteWav(dir + "/out_reported.wav", MonoWav{sc.rate, reported.out}));
    const double ours_reported = MeanErle(dir, dir + "/out_reported.wav", lag);

    // The metrics follow the echo state, which the coherence suppressor (NLP mode 1) keeps; the
    // preprocessor suppressor of mode 5 leaves it at 0 and the metrics at -100. They describe
    // band 0, measured here on band 0 at the band rate.
    const OurRun metered =
        RunInstance(far, near, Settings{false, static_cast<int16_t>(sc.delay_ms), 1, 0});
    ASSERT_FALSE(metered.out.empty());
    const int32_t band_rate = sc.rate == 8000 ? 8000 : 16000;
    ASSERT_TRUE(WriteWav(dir + "/far0.wav", MonoWav{band_rate, metered.far0}));
    ASSERT_TRUE(WriteWav(dir + "/near0.wav", MonoWav{band_rate, metered.near0}));
    ASSERT_TRUE(WriteWav(dir + "/out0_metered.wav", MonoWav{band_rate, metered.out0}));
    const double measured = MeanErle(dir, dir + "/out0_metered.wav",
                                     kAecCarryLength + kAecBlockLength, "near0.wav", "far0.wav");

    const auto ref = testkit::RunCommand(
        testkit::ShellQuote(ZANFO_APM_REFERENCE_BIN) + " aec --delay-agnostic " +
        testkit::ShellQuote(dir + "/far.wav") + " " + testkit::ShellQuote(dir + "/near.wav") + " " +
        testkit::ShellQuote(dir + "/out_reference.wav") + " 0");
    ASSERT_TRUE(ref.ok()) << ref.output;
    const double reference = MeanErle(dir, dir + "/out_reference.wav", 0);

    std::printf(
        "%d Hz, %d ms: ERLE %.2f dB, reference %.2f dB, true delay reported %.2f dB, "
        "NLP mode 1 band 0 %.2f dB with the metric at %d dB\n",
        sc.rate, sc.delay_ms, ours, reference, ours_reported, measured, metered.erle_metric);
    EXPECT_GE(ours, 15.0);
    EXPECT_GE(ours, reference - 3.0);
    EXPECT_GE(ours_reported, 20.0);
    EXPECT_NEAR(metered.erle_metric, measured, 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndDelays, AecWrapperErle,
    ::testing::Values(Scenario{16000, 60}, Scenario{16000, 180}, Scenario{16000, 400},
                      Scenario{32000, 60}, Scenario{32000, 180}, Scenario{32000, 400},
                      Scenario{48000, 60}, Scenario{48000, 180}, Scenario{48000, 400}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.delay_ms) + "ms";
    });

}  // namespace
}  // namespace zanfo_apm::aec_wrapper_erle_test
