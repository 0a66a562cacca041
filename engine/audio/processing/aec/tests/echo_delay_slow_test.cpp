// Echo delay estimation and far-end alignment on the echo scenarios of tools/voice_scenarios.py
// (16 kHz, far speech through a room with the direct path at 60, 180 and 400 ms, noise at -60
// dBFS). In a 50 ms room the estimate lies within 15 ms of the direct path from 5 s of far speech
// on, and the aligned far frames lead the direct path by the 30 ms margin +-12 ms (numpy's
// cross-correlation of one-second windows of the aligned and the original far signal). In the
// 250 ms room the fingerprints match the echo's energy, which lies 20 ms behind the direct path:
// the estimate leans up to one hop (11.6 ms) late, and the rows say how far.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/EchoDelay.h"
#include "testing/TestKit.h"

namespace zanfo_apm::echo_delay_slow_test {
namespace {

constexpr int32_t kRate = 16000;
constexpr int32_t kFrame = 160;
constexpr double kSeconds = 14.0;

struct Scenario {
    std::vector<int16_t> far;
    std::vector<int16_t> near;
};

std::vector<int16_t> ReadRaw(const testkit::TempDir& dir, const std::string& wav) {
    const std::string raw = dir.File(wav + ".raw");
    if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(dir.File(wav)) +
                         " -f s16le -acodec pcm_s16le -ac 1 -ar 16000 " + testkit::ShellQuote(raw)))
        return {};
    const auto bytes = testkit::ReadFileBytes(raw);
    std::vector<int16_t> x(bytes.size() / 2);
    std::memcpy(x.data(), bytes.data(), x.size() * 2);
    return x;
}

Scenario MakeEcho(const testkit::TempDir& dir, int delay_ms, std::string* error, double rt60) {
    const auto made =
        testkit::RunCommand(testkit::PythonCommand(testkit::ScientificPython("numpy, scipy"),
                                                   "tools/voice_scenarios.py") +
                                " echo --seconds " + std::to_string(kSeconds) + " --delay-ms " +
                                std::to_string(delay_ms) + " --rt60 " + std::to_string(rt60) +
                                " --noise-dbfs -60 " + testkit::ShellQuote(dir.path()),
                            true);
    if (!made.ok()) {
        *error = made.output;
        return {};
    }
    Scenario s{ReadRaw(dir, "far.wav"), ReadRaw(dir, "near.wav")};
    if (s.far.empty() || s.far.size() != s.near.size()) *error = "scenario files unreadable";
    return s;
}

void Quiet(const char*, int) {}

struct Room {
    int delay_ms;
    double rt60;
    double late_ms;       // estimates from 5 s on lie within -15 .. +late_ms of the direct path
    double within_share;  // share of them within -15 .. +20 (all of them for the short room)
    double early_ms;      // aligned windows lead the direct path by 30 - early_ms .. 30 + 12 ms
    double margin_share;  // share of the windows that do
};

constexpr Room kRooms[] = {
    {60, 0.05, 15.0, 1.0, 12.0, 1.0},    {180, 0.05, 15.0, 1.0, 12.0, 1.0},
    {400, 0.05, 15.0, 1.0, 12.0, 1.0},   {60, 0.25, 45.0, 0.65, 17.0, 0.75},
    {180, 0.25, 45.0, 0.65, 17.0, 0.75}, {400, 0.25, 45.0, 0.65, 17.0, 0.75},
};

TEST(EchoDelayScenario, EstimateWithinFifteenMsAfterFiveSecondsOfFarSpeech) {
    ZanfoApm_SetLogCallback(Quiet);
    for (const Room& c : kRooms) {
        const int delay_ms = c.delay_ms;
        SCOPED_TRACE(testing::Message() << delay_ms << " ms, RT60 " << c.rt60);
        testkit::TempDir dir("zanfo_echo_delay");
        std::string error;
        const Scenario s = MakeEcho(dir, delay_ms, &error, c.rt60);
        ASSERT_TRUE(error.empty()) << error;
        auto ed = std::make_unique<ECDelay>();
        ed->orirate = ed->tbirate = kRate;
        ed->predelayms = 0;
        ed->preset = 0;
        ASSERT_EQ(ECDelay_cfg(ed.get()), 0);
        fpcertify_reset(&ed->fpau);
        zanfo_aem::gr_reset(&ed->dither);
        const size_t frames = s.far.size() / kFrame;
        double worst_early = 0.0, worst_late = 0.0;
        size_t known_frames_after_5s = 0, within = 0;
        for (size_t f = 0; f < frames; ++f) {
            ASSERT_EQ(ECDelay_profar(ed.get(), s.far.data() + f * kFrame, kFrame), 0);
            float d = 0.0f;
            const int32_t known =
                ECDelay_procnear(ed.get(), &d, s.near.data() + f * kFrame, kFrame);
            ASSERT_GE(known, 0);
            if (f < 500) continue;
            if (known != 1) {
                ADD_FAILURE() << "no delay at " << f * 10 << " ms";
                break;
            }
            ++known_frames_after_5s;
            const double err = d - delay_ms;
            if (f == 500) EXPECT_NEAR(err, 0.0, 15.0) << "at 5 s";
            worst_early = std::min(worst_early, err);
            worst_late = std::max(worst_late, err);
            within += err >= -15.0 && err <= (c.within_share < 1.0 ? 20.0 : 15.0);
        }
        EXPECT_EQ(known_frames_after_5s, frames - 500);
        EXPECT_GE(worst_early, -15.0);
        EXPECT_LE(worst_late, c.late_ms);
        EXPECT_GE(static_cast<double>(within), c.within_share * static_cast<double>(frames - 500));
    }
}

TEST(EchoDelayScenario, AlignedFarLeadsTheNearSignalByTheMargin) {
    ZanfoApm_SetLogCallback(Quiet);
    const std::string python = testkit::ScientificPython("numpy, scipy");
    ASSERT_FALSE(python.empty());
    for (const Room& c : kRooms) {
        const int delay_ms = c.delay_ms;
        SCOPED_TRACE(testing::Message() << delay_ms << " ms, RT60 " << c.rt60);
        testkit::TempDir dir("zanfo_echo_align");
        std::string error;
        const Scenario s = MakeEcho(dir, delay_ms, &error, c.rt60);
        ASSERT_TRUE(error.empty()) << error;
        auto ea = std::make_unique<ECAlign>();
        ea->orirate = ea->tbiFs = kRate;
        ea->mode = 0;
        ea->usebufrear = 0;
        ea->framelen = kFrame;
        ea->marginms = 30;
        ASSERT_EQ(ECAlign_cfg(ea.get()), 0);
        ECAlign_reset(ea.get());
        const size_t frames = s.far.size() / kFrame;
        std::vector<int16_t> out(frames * kFrame);
        float last = 0.0f;
        for (size_t f = 0; f < frames; ++f) {
            ASSERT_EQ(ECAlign_profar(ea.get(), s.far.data() + f * kFrame, kFrame), 0);
            last = ECAlign_pronear(ea.get(), out.data() + f * kFrame, kFrame,
                                   s.near.data() + f * kFrame, kFrame);
        }
        EXPECT_GE(last, delay_ms - 15.0);
        EXPECT_LE(last, delay_ms + c.late_ms);
        // From 6 s on, one-second windows: how far the aligned far signal lags the far end, and
        // so how early it is against the direct path of the echo.
        const size_t skip = 6 * kRate;
        const std::vector<int16_t> tail_out(out.begin() + skip, out.end());
        const std::vector<int16_t> tail_far(s.far.begin() + skip, s.far.begin() + out.size());
        ASSERT_TRUE(
            testkit::WriteFileBytes(dir.File("out.raw"), tail_out.data(), tail_out.size() * 2));
        ASSERT_TRUE(
            testkit::WriteFileBytes(dir.File("far.raw"), tail_far.data(), tail_far.size() * 2));
        const auto lags = testkit::RunCommand(
            testkit::PythonCommand(python,
                                   "engine/audio/processing/aec/tests/py/aligned_far_lag.py") +
            " 16000 1.0 600 " + testkit::ShellQuote(dir.File("far.raw")) + " " +
            testkit::ShellQuote(dir.File("out.raw")));
        ASSERT_TRUE(lags.ok());
        std::istringstream lines(lags.output);
        int window = 0;
        double lag = 0.0;
        int windows = 0, good = 0;
        while (lines >> window >> lag) {
            ++windows;
            const double lead = delay_ms - lag;
            const bool ok = lead >= 30.0 - c.early_ms && lead <= 30.0 + 12.0;
            good += ok;
            if (c.margin_share >= 1.0) EXPECT_TRUE(ok) << "window " << window << " lead " << lead;
        }
        EXPECT_GE(good, c.margin_share * windows);
        EXPECT_GE(windows, 5);
    }
}

TEST(EchoDelayScenario, FarSilenceAcceptsNoDelay) {
    ZanfoApm_SetLogCallback(Quiet);
    testkit::TempDir dir("zanfo_echo_silence");
    std::string error;
    const Scenario s = MakeEcho(dir, 180, &error, 0.25);
    ASSERT_TRUE(error.empty()) << error;
    // The near signal keeps its speech; the far end is digital silence (dithered to -85 dB, below
    // the level limit) or faint noise.
    for (const int16_t far_peak : {0, 2}) {
        SCOPED_TRACE(far_peak);
        auto ea = std::make_unique<ECAlign>();
        ea->orirate = ea->tbiFs = kRate;
        ea->mode = 0;
        ea->usebufrear = 0;
        ea->framelen = kFrame;
        ea->marginms = 30;
        ASSERT_EQ(ECAlign_cfg(ea.get()), 0);
        ECAlign_reset(ea.get());
        std::vector<int16_t> far(kFrame), out(kFrame);
        for (size_t f = 0; f < s.near.size() / kFrame; ++f) {
            for (int32_t i = 0; i < kFrame; ++i)
                far[i] = static_cast<int16_t>(far_peak * ((i * 7 + f) % 3 - 1));
            ASSERT_EQ(ECAlign_profar(ea.get(), far.data(), kFrame), 0);
            const float d =
                ECAlign_pronear(ea.get(), out.data(), kFrame, s.near.data() + f * kFrame, kFrame);
            ASSERT_FLOAT_EQ(d, kEcDelayUnknown);
            ASSERT_EQ(ea->x.fpau.updated, 0);
            ASSERT_EQ(ea->y.fpau.updated, 0);
        }
        EXPECT_EQ(ea->realigncount, 0);
    }
}

}  // namespace
}  // namespace zanfo_apm::echo_delay_slow_test
