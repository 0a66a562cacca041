// Echo return-loss enhancement of the whole core on the echo scenario of tools/voice_scenarios.py
// (30 s of far speech at 16 kHz through a room with its direct path at 40 ms and RT60 250 ms,
// noise at -60 dBFS), with the far signal fed at the direct-path delay and measured by
// tools/voice_metrics.py: mean ERLE over the seconds 5-30 of far single talk; and the level of
// the near voice in the double-talk variant. With
// ZANFO_AEC_SCENARIO_DIR set, the scenario and the outputs stay in that folder (for comparing
// with the reference runner on the same files).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/AecCore.h"
#include "testing/TestKit.h"

namespace zanfo_apm::aec_core_erle_test {
namespace {

constexpr int32_t kRate = 16000;
constexpr int32_t kB = kAecBlockLength;
constexpr int32_t kF = kAecFrameLength;
constexpr int32_t kDirectPath = 640;  // 40 ms
// The output of every path is a carry-over and one synthesis block late.
constexpr int32_t kOutputLag = kAecCarryLength + kAecBlockLength;

std::vector<int16_t> ReadWav(const std::string& wav, const std::string& raw) {
    if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(wav) + " -f s16le -acodec pcm_s16le " +
                         testkit::ShellQuote(raw))) {
        return {};
    }
    const auto bytes = testkit::ReadFileBytes(raw);
    std::vector<int16_t> x(bytes.size() / 2);
    std::memcpy(x.data(), bytes.data(), x.size() * 2);
    return x;
}

bool WriteWav(const std::vector<int16_t>& x, const std::string& raw, const std::string& wav) {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return false;
    const size_t written = std::fwrite(x.data(), 2, x.size(), f);
    std::fclose(f);
    return written == x.size() &&
           testkit::Ffmpeg("-f s16le -ar 16000 -ac 1 -i " + testkit::ShellQuote(raw) + " " +
                           testkit::ShellQuote(wav));
}

struct CoreSetup {
    const char* name;
    int32_t nlpmode;
    int32_t extended;  // 42 partitions
    int32_t speex;     // the speex canceller as the linear stage
};

// The core as its front end drives it: far blocks buffered as they arrive (here delayed by the
// direct path), then each 10 ms near frame.
std::vector<int16_t> RunCore(const CoreSetup& setup, const std::vector<int16_t>& far,
                             const std::vector<int16_t>& near, int32_t* speex_resets = nullptr) {
    AecCorePtr core(aec_core_create(0));
    if (!core || aec_core_init(core.get(), kRate) != 0) return {};
    aec_core_set_extended_filter(core.get(), setup.extended);
    aec_core_set_config(core.get(), setup.nlpmode, 1, 0);
    aec_core_enable_speex(core.get(), setup.speex);
    const size_t n = near.size() / kF * kF;
    std::vector<float> far_fed(n, 0.0f);
    for (size_t i = kDirectPath; i < n && i - kDirectPath < far.size(); ++i) {
        far_fed[i] = far[i - kDirectPath];
    }
    std::vector<int16_t> out(n);
    size_t far_written = 0;
    float near_frame[kF];
    float out_frame[kF];
    for (size_t j = 0; j < n; j += kF) {
        while (far_written + kB <= j + kF) {
            aec_core_buffer_far_block(core.get(), far_fed.data() + far_written);
            far_written += kB;
        }
        aec_core_set_system_delay(core.get(), 4 * kF);
        for (int32_t i = 0; i < kF; ++i) near_frame[i] = near[j + i];
        const float* in[1] = {near_frame};
        float* o[1] = {out_frame};
        if (aec_core_process_frames(core.get(), in, 1, kF, 0, o) != 0) return {};
        FloatToS16Sat(out_frame, kF, out.data() + j);
    }
    if (speex_resets) speex_echo_ctl(core->speex_echo.get(), kSpeexEchoGetResetCount, speex_resets);
    EchoStats erl, erle, a_nlp;
    float fraction = 0.0f;
    aec_core_get_echo_stats(core.get(), &erl, &erle, &a_nlp, &fraction);
    std::printf("%s: core ERLE metric average %.1f dB, ERL %.1f dB, divergent fraction %.2f\n",
                setup.name, erle.average, erl.average, fraction);
    return out;
}

double MeanErle(const std::string& dir, const std::string& out_wav) {
    const auto result = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(), "tools/voice_metrics.py") +
        " erle --mic " + testkit::ShellQuote(dir + "/near.wav") + " --out " +
        testkit::ShellQuote(out_wav) + " --far " + testkit::ShellQuote(dir + "/far.wav") +
        " --from 5 --to 30 --lag " + std::to_string(kOutputLag));
    const size_t at = result.output.find("mean_erle_db ");
    if (!result.ok() || at == std::string::npos) return -1000.0;
    return std::atof(result.output.c_str() + at + 13);
}

TEST(AecCoreErle, TwentyDecibelsOnTheEchoScenario) {
    testkit::TempDir temp("zanfo_aec_core_erle");
    const char* keep = std::getenv("ZANFO_AEC_SCENARIO_DIR");
    const std::string dir = keep && *keep ? keep : temp.path();
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " echo --seconds 30 --rate 16000 " + testkit::ShellQuote(dir),
        true);
    ASSERT_TRUE(made.ok()) << made.output;
    const std::vector<int16_t> far = ReadWav(dir + "/far.wav", dir + "/far.raw");
    const std::vector<int16_t> near = ReadWav(dir + "/near.wav", dir + "/near.raw");
    ASSERT_EQ(far.size(), 30u * kRate);
    ASSERT_EQ(near.size(), far.size());

    const CoreSetup setups[] = {
        {"own12_nlp1", 1, 0, 0},
        {"own42_nlp1", 1, 1, 0},
        {"speex_nlp6", 6, 0, 1},
        {"speex_nlp5", 5, 0, 1},
    };
    for (const CoreSetup& s : setups) {
        SCOPED_TRACE(s.name);
        const std::vector<int16_t> out = RunCore(s, far, near);
        ASSERT_EQ(out.size(), near.size());
        const std::string wav = dir + "/out_" + s.name + ".wav";
        ASSERT_TRUE(WriteWav(out, dir + "/out.raw", wav));
        const double erle = MeanErle(dir, wav);
        std::printf("%s: mean ERLE over seconds 5-30 %.2f dB\n", s.name, erle);
        RecordProperty(std::string("erle_") + s.name, std::to_string(erle));
        EXPECT_GE(erle, 20.0);
    }
}

double VoiceValue(const std::string& output, const std::string& key) {
    const size_t at = output.find(key + " ");
    return at == std::string::npos ? -1000.0 : std::atof(output.c_str() + at + key.size() + 1);
}

// Double talk (the near voice 30 % of the time over the last two thirds): the near voice keeps
// its level in the output within 6 dB, and the speex canceller never resets itself.
TEST(AecCoreErle, DoubleTalkKeepsTheNearVoice) {
    testkit::TempDir temp("zanfo_aec_core_dt");
    const char* keep = std::getenv("ZANFO_AEC_SCENARIO_DIR");
    const std::string dir = keep && *keep ? std::string(keep) + "/dt" : temp.path();
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " echo --double-talk --seconds 30 --rate 16000 " + testkit::ShellQuote(dir),
        true);
    ASSERT_TRUE(made.ok()) << made.output;
    const std::vector<int16_t> far = ReadWav(dir + "/far.wav", dir + "/far.raw");
    const std::vector<int16_t> near = ReadWav(dir + "/near.wav", dir + "/near.raw");
    ASSERT_EQ(near.size(), far.size());
    const CoreSetup setups[] = {
        {"own12_nlp1", 1, 0, 0},
        {"own42_nlp1", 1, 1, 0},
        {"speex_nlp5", 5, 0, 1},
        {"speex_nlp6", 6, 0, 1},
    };
    for (const CoreSetup& s : setups) {
        SCOPED_TRACE(s.name);
        int32_t resets = -1;
        const std::vector<int16_t> out = RunCore(s, far, near, &resets);
        EXPECT_EQ(resets, 0);
        ASSERT_EQ(out.size(), near.size());
        const std::string wav = dir + "/out_" + s.name + ".wav";
        ASSERT_TRUE(WriteWav(out, dir + "/out.raw", wav));
        const auto result = testkit::RunCommand(
            testkit::PythonCommand(testkit::ScientificPython(), "tools/voice_metrics.py") +
            " voice --mic " + testkit::ShellQuote(dir + "/near.wav") + " --out " +
            testkit::ShellQuote(wav) + " --voice " + testkit::ShellQuote(dir + "/voice.wav"));
        ASSERT_TRUE(result.ok()) << result.output;
        const double drop = VoiceValue(result.output, "voice_drop_db");
        const double snr = VoiceValue(result.output, "snr_db");
        std::printf("%s: double talk voice drop %.2f dB, SNR %.2f dB\n", s.name, drop, snr);
        RecordProperty(std::string("voice_drop_") + s.name, std::to_string(drop));
        RecordProperty(std::string("snr_") + s.name, std::to_string(snr));
        EXPECT_LE(drop, 6.0);
    }
}

}  // namespace
}  // namespace zanfo_apm::aec_core_erle_test
