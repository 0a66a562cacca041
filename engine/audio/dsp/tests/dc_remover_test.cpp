// The DC remover: a tone over a DC offset, the ramp of the first block, continuity across
// blocks, the stereo index rule, saturation and truncation, one-frame blocks, refused calls and
// broken preconditions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/DcRemover.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::dc_remover_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

RMDC Make(int32_t channel, int32_t samplerate = 16000) {
    RMDC rm{};
    rm.channel = channel;
    rm.samplerate = samplerate;
    rmdc_reset(&rm);
    rmdc_cfg(&rm);
    return rm;
}

// Amplitude and DC of a 1 kHz tone over a span of whole periods (least squares at 16 kHz).
struct Fit {
    double amplitude;
    double dc;
};
Fit FitTone(const std::vector<double>& x, size_t begin, size_t end) {
    double s = 0, c = 0, m = 0;
    for (size_t i = begin; i < end; ++i) {
        s += x[i] * std::sin(2 * kPi * 1000 * i / 16000.0);
        c += x[i] * std::cos(2 * kPi * 1000 * i / 16000.0);
        m += x[i];
    }
    const double n = static_cast<double>(end - begin);
    return {2.0 * std::hypot(s, c) / n, m / n};
}

// A 1 kHz tone of amplitude 10000 over a DC of 3000, 10 ms blocks, 16-bit and float, mono and
// stereo (the right channel carries DC -3000): after 50 blocks less than 1 % of the DC is left
// and the tone keeps its level within 0.05 dB.
TEST(DcRemover, ToneOverDcLosesTheDcAndKeepsItsLevel) {
    for (int32_t channel : {1, 2}) {
        for (bool floating : {false, true}) {
            SCOPED_TRACE(testing::Message() << channel << " channels, float " << floating);
            RMDC rm = Make(channel);
            const size_t frames = 16000 * 2;
            std::vector<double> out[2] = {std::vector<double>(frames), std::vector<double>(frames)};
            const int32_t n = 160 * channel;
            std::vector<int16_t> in16(static_cast<size_t>(n)), out16(in16.size());
            std::vector<float> inf(in16.size()), outf(in16.size());
            for (size_t block = 0; block < frames / 160; ++block) {
                for (size_t f = 0; f < 160; ++f) {
                    const size_t i = block * 160 + f;
                    const double tone = 10000 * std::sin(2 * kPi * 1000 * i / 16000.0);
                    for (int32_t c = 0; c < channel; ++c) {
                        const double v = tone + (c == 0 ? 3000 : -3000);
                        in16[f * channel + c] = static_cast<int16_t>(std::lround(v));
                        inf[f * channel + c] = static_cast<float>(v);
                    }
                }
                if (floating) {
                    rmdc_procf(&rm, inf.data(), n, outf.data());
                } else {
                    rmdc_proc(&rm, in16.data(), n, out16.data());
                }
                for (size_t f = 0; f < 160; ++f)
                    for (int32_t c = 0; c < channel; ++c)
                        out[c][block * 160 + f] =
                            floating ? outf[f * channel + c] : out16[f * channel + c];
            }
            for (int32_t c = 0; c < channel; ++c) {
                const Fit fit = FitTone(out[c], 50 * 160, 60 * 160);
                EXPECT_LT(std::fabs(fit.dc), 30.0) << c;
                EXPECT_NEAR(20 * std::log10(fit.amplitude / 10000), 0.0, 0.05) << c;
                EXPECT_NEAR(rm.dc[c], c == 0 ? 3000.0f : -3000.0f, 30.0f) << c;
            }
        }
    }
}

// A constant c after a reset: the offset ramps from 0 at the first frame to 0.1 c at the last
// (the interleaved index, the same for both samples of a frame); one frame takes no ramp.
TEST(DcRemover, FirstBlockRampTable) {
    struct Case {
        int32_t channel;
        int32_t n;
        int16_t left;
        int16_t right;
    };
    const Case cases[] = {{1, 160, 1000, 0},    {1, 2, -2000, 0},  {1, 1, 500, 0},
                          {2, 320, 1000, -400}, {2, 4, 3000, 100}, {2, 2, 700, -700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " channels, n " << c.n);
        RMDC rm = Make(c.channel);
        std::vector<float> in(static_cast<size_t>(c.n)), out(in.size());
        for (int32_t i = 0; i < c.n; ++i) in[i] = (c.channel == 2 && i % 2) ? c.right : c.left;
        rmdc_procf(&rm, in.data(), c.n, out.data());
        const int32_t span = c.n - c.channel;  // index of the last frame's first sample
        for (int32_t i = 0; i < c.n; ++i) {
            const int32_t at = i - i % c.channel;
            const float target = 0.1f * in[i];
            const float expected = span > 0 ? in[i] - target * at / span : in[i];
            ASSERT_NEAR(out[i], expected, 1e-3f) << i;
            ASSERT_TRUE(std::isfinite(out[i])) << i;
        }
        EXPECT_FLOAT_EQ(rm.dc[0], 0.1f * c.left);
        EXPECT_FLOAT_EQ(rm.dc[1], c.channel == 2 ? 0.1f * c.right : 0.0f);
    }
}

// A constant input in blocks of varying length never steps at a boundary more than inside a
// block, and the offset shrinks by 10 % of the remaining DC per block.
TEST(DcRemover, NoStepAtBlockBoundaries) {
    RMDC rm = Make(1);
    std::vector<float> out;
    const int32_t lengths[] = {160, 1, 320, 7, 160, 2, 480, 160};
    float dc = 0.0f;
    for (int32_t round = 0; round < 5; ++round) {
        for (int32_t n : lengths) {
            std::vector<float> in(static_cast<size_t>(n), 5000.0f), o(in.size());
            rmdc_procf(&rm, in.data(), n, o.data());
            dc = 0.9f * dc + 0.1f * 5000.0f;
            ASSERT_NEAR(rm.dc[0], dc, 0.05f);
            out.insert(out.end(), o.begin(), o.end());
        }
    }
    for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i - 1] - out[i], 500.0f) << i;
    for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i], out[i - 1] + 1e-3f) << i;
}

// The 16-bit output saturates and truncates toward zero: rows {estimate, input, output}, one
// frame (no ramp).
TEST(DcRemover, SixteenBitSaturatesAndTruncates) {
    struct Case {
        float dc;
        int16_t in;
        int16_t out;
    };
    const Case cases[] = {{-1000, 32767, 32767}, {1000, -32768, -32768}, {0.5f, 5, 4},
                          {0.5f, -5, -5},        {-0.5f, -5, -4},        {-0.5f, 5, 5},
                          {-40000, 0, 32767},    {40000, 0, -32768},     {0, -32768, -32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dc << " " << c.in);
        RMDC rm = Make(1);
        rm.dc[0] = c.dc;
        int16_t out = 0;
        rmdc_proc(&rm, &c.in, 1, &out);
        EXPECT_EQ(out, c.out);
    }
    // In place, stereo.
    RMDC rm = Make(2);
    rm.dc[0] = -100.0f;
    rm.dc[1] = 100.0f;
    int16_t pcm[2] = {32700, -32700};
    rmdc_proc(&rm, pcm, 2, pcm);
    EXPECT_EQ(pcm[0], 32767);
    EXPECT_EQ(pcm[1], -32768);
}

// Null pointers and an odd stereo count: one log line, nothing written, the estimate unchanged.
TEST(DcRemover, RefusedCallsLogAndWriteNothing) {
    testkit::ApmLogCapture log;
    RMDC mono = Make(1);
    RMDC stereo = Make(2);
    mono.dc[0] = stereo.dc[0] = 7.0f;
    int16_t in[3] = {100, 200, 300}, out[3] = {1, 2, 3};
    float inf[3] = {100, 200, 300}, outf[3] = {1, 2, 3};
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"no record", [&] { rmdc_proc(nullptr, in, 3, out); }},
        {"no input", [&] { rmdc_proc(&mono, nullptr, 3, out); }},
        {"no output", [&] { rmdc_procf(&mono, inf, 3, nullptr); }},
        {"odd stereo count", [&] { rmdc_proc(&stereo, in, 3, out); }},
        {"odd stereo count, float", [&] { rmdc_procf(&stereo, inf, 3, outf); }},
        {"reset", [] { rmdc_reset(nullptr); }},
        {"cfg", [] { rmdc_cfg(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t lines = log.lines().size();
        c.call();
        EXPECT_EQ(log.lines().size(), lines + 1);
    }
    rmdc_proc(&mono, in, 0, out);
    rmdc_proc(&mono, in, -5, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(outf[0], 1.0f);
    EXPECT_EQ(mono.dc[0], 7.0f);
    EXPECT_EQ(stereo.dc[0], 7.0f);
}

std::string Report(const std::string& check) {
    return "^\n\n#\n# Fatal error in rmdc, line [0-9]+\n# last system error:    \n"
           "# Check failed: " +
           check + "\n# \n#\n$";
}

TEST(DcRemoverDeathTest, BadChannelCountStopsWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Make(3), Report("channel <= 2 \\(3 vs\\. 2\\)"));
    EXPECT_DEATH(Make(0), Report("channel >= 1 \\(0 vs\\. 1\\)"));
    EXPECT_DEATH(
        {
            RMDC rm = Make(1);
            rm.channel = 4;
            int16_t pcm[8] = {};
            rmdc_proc(&rm, pcm, 8, pcm);
        },
        Report("channel <= 2 \\(4 vs\\. 2\\)"));
    EXPECT_DEATH(
        {
            RMDC rm = Make(2);
            rm.channel = -1;
            float pcm[8] = {};
            rmdc_procf(&rm, pcm, 8, pcm);
        },
        Report("channel >= 1 \\(-1 vs\\. 1\\)"));
}

}  // namespace
}  // namespace zanfo_apm::dc_remover_test
