// The whole module on the double-talk echo scenario of tools/voice_scenarios.py (30 s, direct
// path at 40 ms, microphone noise at -50 dBFS, followed by 4 s of noise alone), driven as the
// audio engine drives it (Create with every switch off, Init 1/1/R/R/R, ids 102 = 5, 103 = 3,
// 202 = 3, then ids 101 and 201 on before every render-then-capture step of R / 100 samples) at
// each rate R the module takes:
// - the output is as long as the input;
// - ERLE over the seconds of far single talk from second 8 (tools/voice_metrics.py) >= 15 dB;
// - the noise of the final pause comes out >= 12 dB down;
// - at 8, 16, 32 and 48 kHz both within 3 dB of the reference (zanfo_apm_reference: its echo
//   canceller delay-agnostic with the extended filter, then its noise suppression at the highest
//   level) on the same files, or better.
// With ZANFO_APM_SCENARIO_DIR set, the scenarios and outputs stay in that folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "testing/TestKit.h"

namespace zanfo_apm::module_erle_slow_test {
namespace {

void Quiet(const char*, int) {}

bool ReadWav(const std::string& path, std::vector<int16_t>* samples, int* rate) {
    int channels = 0, bits = 0;
    const int bytes = zanfo_aem::freadwavhead(&channels, rate, &bits, path.c_str());
    bool ok = bytes >= 0 && channels == 1 && bits == 16;
    if (ok) {
        samples->assign(static_cast<size_t>(bytes / 2), 0);
        ok = zanfo_aem::freadwav_dg(samples->data(), 2, bytes / 2, path.c_str()) == bytes / 2;
    }
    zanfo_aem::fcloseall_dg();
    return ok;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    const int n = static_cast<int>(samples.size());
    const bool ok = zanfo_aem::fwritewavpcm(samples.data(), n, path.c_str()) == n &&
                    zanfo_aem::fclosewav(1, rate, path.c_str()) == 0;
    zanfo_aem::fcloseall_dg();
    return ok;
}

template <typename T>
void Set(ZanfoAPHandle* h, int32_t id, T value) {
    ZanfoAP_SetConfig(h, id, &value);
}

// The module as the audio engine calls it; empty when a call fails.
std::vector<int16_t> RunModule(const std::vector<int16_t>& far, const std::vector<int16_t>& near,
                               int rate) {
    ZanfoAP_SetLogCallback(&Quiet);
    ZanfoAPHandlePtr h(ZanfoAP_Create(0, 0, 0, 0));
    std::vector<int16_t> out;
    if (!h || ZanfoAP_Init(h.get(), 1, 1, rate, rate, rate) != 0) return out;
    Set<int32_t>(h.get(), 102, 5);
    Set<int32_t>(h.get(), 103, 3);
    Set<int32_t>(h.get(), 202, 3);
    const size_t step = static_cast<size_t>(rate / 100);
    std::vector<int16_t> buffer(step + 2);
    for (size_t at = 0; at < near.size(); at += step) {
        const auto n = static_cast<int32_t>(std::min(step, near.size() - at));
        Set<uint8_t>(h.get(), 101, 1);
        Set<uint8_t>(h.get(), 201, 1);
        int32_t written = 0;
        if (ZanfoAP_ProcessRenderAudio(h.get(), far.data() + at, n) != 0 ||
            ZanfoAP_ProcessCaptureAudio(h.get(), near.data() + at, n, buffer.data(), &written) != 0)
            return {};
        // A call short of processed audio hands back silence for its samples.
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    ZanfoAP_SetLogCallback(nullptr);
    return out;
}

struct Measures {
    double erle = -1000.0;
    double pauseDrop = -1000.0;
};

Measures Measure(const std::string& dir, const std::string& out) {
    const testkit::CommandResult r = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/audio/processing/tests/py/module_measures.py") +
        " measure " + testkit::ShellQuote(dir) + " " + testkit::ShellQuote(out));
    Measures m;
    const size_t e = r.output.find("erle_db ");
    const size_t p = r.output.find("pause_drop_db ");
    if (r.ok() && e != std::string::npos && p != std::string::npos) {
        m.erle = std::atof(r.output.c_str() + e + 8);
        m.pauseDrop = std::atof(r.output.c_str() + p + 14);
    }
    return m;
}

class ModuleErle : public ::testing::TestWithParam<int> {};

TEST_P(ModuleErle, CancelsEchoAndNoiseAsTheReferenceDoes) {
    const int rate = GetParam();
    testkit::TempDir temp("zanfo_module_erle");
    const char* keep = std::getenv("ZANFO_APM_SCENARIO_DIR");
    const std::string dir =
        (keep && *keep ? std::string(keep) : temp.path()) + "/" + std::to_string(rate);
    const std::string python = testkit::ScientificPython();
    const testkit::CommandResult made = testkit::RunCommand(
        testkit::PythonCommand(python, "tools/voice_scenarios.py") +
            " echo --seconds 30 --double-talk --noise-dbfs -50 --rate " + std::to_string(rate) +
            " " + testkit::ShellQuote(dir) + " && " +
            testkit::PythonCommand(python, "engine/audio/processing/tests/py/module_measures.py") +
            " pad " + testkit::ShellQuote(dir) + " 4 -50",
        true);
    ASSERT_TRUE(made.ok()) << made.output;
    std::vector<int16_t> far, near;
    int farRate = 0, nearRate = 0;
    ASSERT_TRUE(ReadWav(dir + "/far_pad.wav", &far, &farRate));
    ASSERT_TRUE(ReadWav(dir + "/near_pad.wav", &near, &nearRate));
    ASSERT_EQ(nearRate, rate);

    const std::vector<int16_t> out = RunModule(far, near, rate);
    ASSERT_EQ(out.size(), near.size());
    ASSERT_TRUE(WriteWav(dir + "/out.wav", out, rate));
    const Measures ours = Measure(dir, dir + "/out.wav");
    EXPECT_GE(ours.erle, 15.0);
    EXPECT_GE(ours.pauseDrop, 12.0);

    if (rate == 22050 || rate == 44100) {
        std::printf("%d Hz: ERLE %.2f dB, pause noise down %.2f dB\n", rate, ours.erle,
                    ours.pauseDrop);
        return;  // rates the reference does not take
    }
    const std::string bin = testkit::ShellQuote(ZANFO_APM_REFERENCE_BIN);
    const testkit::CommandResult ref = testkit::RunCommand(
        bin + " aec --delay-agnostic " + testkit::ShellQuote(dir + "/far_pad.wav") + " " +
            testkit::ShellQuote(dir + "/near_pad.wav") + " " +
            testkit::ShellQuote(dir + "/ref_aec.wav") + " 0 && " + bin + " ns " +
            testkit::ShellQuote(dir + "/ref_aec.wav") + " " +
            testkit::ShellQuote(dir + "/ref.wav") + " 3",
        true);
    ASSERT_TRUE(ref.ok()) << ref.output;
    const Measures reference = Measure(dir, dir + "/ref.wav");
    std::printf("%d Hz: ERLE %.2f dB (reference %.2f), pause noise down %.2f dB (reference %.2f)\n",
                rate, ours.erle, reference.erle, ours.pauseDrop, reference.pauseDrop);
    EXPECT_GE(ours.erle, reference.erle - 3.0);
    EXPECT_GE(ours.pauseDrop, reference.pauseDrop - 3.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModuleErle,
                         ::testing::Values(8000, 16000, 22050, 32000, 44100, 48000));

}  // namespace
}  // namespace zanfo_apm::module_erle_slow_test
