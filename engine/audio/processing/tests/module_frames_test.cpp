// The module's frame path: all switches off passes audio bit for bit without counting frames,
// calls that are not whole frames are re-framed with the documented output counts, every rate
// pair's converters deliver whole frames of the converted tone, the two-band split and merge is
// flat and separates its bands, and a full-scale square through the gain control never wraps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/dsp/TwoBandQmf.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::module_frames_test {
namespace {

std::vector<int16_t> Tone(double hz, int32_t rate, size_t n, double amplitude,
                          int32_t channels = 1) {
    std::vector<int16_t> out(n * channels);
    for (size_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<int16_t>(
                amplitude * std::sin(2.0 * M_PI * hz * (c + 1) * double(i) / rate));
        }
    }
    return out;
}

ZanfoAPHandlePtr Make(uint8_t aec, uint8_t ns, uint8_t agc, uint8_t hd) {
    return ZanfoAPHandlePtr(ZanfoAP_Create(aec, ns, agc, hd));
}

TEST(ModuleFrames, AllOffPassesBitExactWithoutCountingFrames) {
    testkit::ApmLogCapture log;
    for (int32_t rate : {8000, 16000, 32000, 48000}) {
        for (int32_t mics : {1, 2}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << mics << " channels");
            ZanfoAPHandlePtr h = Make(0, 0, 0, 0);
            ASSERT_EQ(ZanfoAP_Init(h.get(), mics, 1, rate, rate, rate), 0);
            const int32_t frame = rate / 100 * mics;
            const std::vector<int16_t> in = Tone(440.0, rate, rate / 100 * 20, 30000.0, mics);
            std::vector<int16_t> out(frame + 1);
            for (size_t at = 0; at < in.size(); at += frame) {
                int32_t n = -1;
                ASSERT_EQ(
                    ZanfoAP_ProcessCaptureAudio(h.get(), in.data() + at, frame, out.data(), &n), 0);
                ASSERT_EQ(n, frame);
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + n, in.begin() + at));
            }
            EXPECT_EQ(h->FrameCount, 0u);
        }
    }
    EXPECT_EQ(log.Count("Params::SampleRate"), 8u);  // once per Init, even in pass-through
}

// Calls that are not whole frames: the documented answers, one list per case.
TEST(ModuleFrames, ReframedCallsAnswerTheDocumentedCounts) {
    struct Case {
        int32_t nearRate, outRate, call;
        std::vector<int32_t> counts;
    };
    std::vector<int32_t> at48(20, 441);
    at48[0] = 0;
    at48[12] = 0;
    const Case cases[] = {
        {48000, 48000, 441, at48},
        {48000, 44100, 500, {0, 459, 460, 459, 459, 460, 459, 459, 460}},
        {48000, 48000, 0, {0, 0}},
    };
    testkit::ApmLogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nearRate << " -> " << c.outRate << ", " << c.call);
        ZanfoAPHandlePtr h = Make(0, 0, 0, 0);
        ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, c.nearRate, c.nearRate, c.outRate), 0);
        const std::vector<int16_t> in(std::max(c.call, 1), 1000);
        std::vector<int16_t> out(c.call + 2, 7);
        std::vector<int32_t> got;
        for (size_t k = 0; k < c.counts.size(); ++k) {
            int32_t n = -1;
            ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), in.data(), c.call, out.data(), &n), 0);
            got.push_back(n);
            if (k == 0 && c.call > 0) {
                EXPECT_TRUE(std::all_of(out.begin(), out.begin() + c.call * c.outRate / c.nearRate,
                                        [](int16_t v) { return v == 0; }));
            }
        }
        EXPECT_EQ(got, c.counts);
    }
}

// Every near/output rate pair: a 250 Hz tone comes out as a 250 Hz tone at the output rate with
// whole frames (a converter that fell short would leave stale samples at each frame's end).
TEST(ModuleFrames, ConvertersDeliverWholeFramesAtEveryRatePair) {
    testkit::ApmLogCapture log;
    const int32_t rates[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (int32_t nearRate : rates) {
        for (int32_t outRate : rates) {
            SCOPED_TRACE(testing::Message() << nearRate << " -> " << outRate);
            ZanfoAPHandlePtr h = Make(0, 0, 0, 0);
            ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, nearRate, nearRate, outRate), 0);
            const int32_t frame = h->NearFrameLen;
            const std::vector<int16_t> in = Tone(250.0, nearRate, frame * 30, 10000.0);
            std::vector<int16_t> out;
            std::vector<int16_t> buffer(h->OutFrameLen + 1);
            for (size_t at = 0; at < in.size(); at += frame) {
                int32_t n = 0;
                ASSERT_EQ(
                    ZanfoAP_ProcessCaptureAudio(h.get(), in.data() + at, frame, buffer.data(), &n),
                    0);
                ASSERT_EQ(n, h->OutFrameLen);
                out.insert(out.end(), buffer.begin(), buffer.begin() + n);
            }
            // Least-squares fit of a 250 Hz sine over the last 10 frames; the residual is what
            // the tone does not explain.
            const size_t from = out.size() - 10 * h->OutFrameLen;
            double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0, yy = 0;
            for (size_t i = from; i < out.size(); ++i) {
                const double s = std::sin(2.0 * M_PI * 250.0 * double(i) / outRate);
                const double co = std::cos(2.0 * M_PI * 250.0 * double(i) / outRate);
                ss += s * s, cc += co * co, sc += s * co;
                ys += out[i] * s, yc += out[i] * co, yy += double(out[i]) * out[i];
            }
            const double det = ss * cc - sc * sc;
            const double a = (ys * cc - yc * sc) / det;
            const double b = (yc * ss - ys * sc) / det;
            const double explained = a * ys + b * yc;
            EXPECT_NEAR(std::hypot(a, b), 10000.0, 1200.0);
            EXPECT_LT(10.0 * std::log10((yy - explained) / yy), -30.0);
        }
    }
}

// Analysis then synthesis: the magnitude response of the chain is flat within 0.1 dB from
// 100 Hz to 15 kHz (numpy over the impulse response), tones stay in their band.
TEST(ModuleFrames, TwoBandSplitIsFlatAndSeparatesItsBands) {
    constexpr size_t kFrames = 16;
    int32_t a1[kQmfStateValues] = {}, a2[kQmfStateValues] = {};
    int32_t s1[kQmfStateValues] = {}, s2[kQmfStateValues] = {};
    std::vector<int16_t> impulse(320 * kFrames, 0), response;
    impulse[0] = 16384;
    for (size_t f = 0; f < kFrames; ++f) {
        int16_t low[160], high[160], out[320];
        apm_qmf_analysis(impulse.data() + 320 * f, 320, low, high, a1, a2);
        apm_qmf_synthesis(low, high, 160, out, s1, s2);
        response.insert(response.end(), out, out + 320);
    }
    const std::string dir = testing::TempDir();
    const std::string path = dir + "/module_qmf_impulse.raw";
    ASSERT_TRUE(testkit::WriteFileBytes(path, response.data(), response.size() * 2));
    const std::string python = testkit::ScientificPython("numpy");
    ASSERT_FALSE(python.empty());
    const std::string script =
        "import numpy as np, sys\n"
        "h = np.fromfile(sys.argv[1], dtype='<i2').astype(float) / 16384\n"
        "H = np.abs(np.fft.rfft(h, 1 << 16))\n"
        "f = np.fft.rfftfreq(1 << 16, 1 / 32000)\n"
        "db = 20 * np.log10(H[(f >= 100) & (f <= 15000)])\n"
        "print(max(abs(db.min()), abs(db.max())))\n";
    const std::string scriptPath = dir + "/module_qmf_flat.py";
    ASSERT_TRUE(testkit::WriteFileBytes(scriptPath, script.data(), script.size()));
    const testkit::CommandResult run = testkit::RunCommand(
        python + " " + testkit::ShellQuote(scriptPath) + " " + testkit::ShellQuote(path));
    ASSERT_TRUE(run.ok()) << run.output;
    EXPECT_LE(std::stod(run.output), 0.1);

    for (const double hz : {2000.0, 14000.0}) {
        SCOPED_TRACE(hz);
        int32_t b1[kQmfStateValues] = {}, b2[kQmfStateValues] = {};
        double own = 0, other = 0;
        const std::vector<int16_t> tone = Tone(hz, 32000, 320 * 20, 16000.0);
        for (size_t f = 0; f < 20; ++f) {
            int16_t low[160], high[160];
            apm_qmf_analysis(tone.data() + 320 * f, 320, low, high, b1, b2);
            for (size_t i = 0; f >= 2 && i < 160; ++i) {
                own += double(hz < 8000 ? low[i] : high[i]) * (hz < 8000 ? low[i] : high[i]);
                other += double(hz < 8000 ? high[i] : low[i]) * (hz < 8000 ? high[i] : low[i]);
            }
        }
        EXPECT_LE(10.0 * std::log10(other / own), -40.0);
    }
}

// A full-scale square at 32 kHz (two bands) with only the gain control applied: split, gain and
// merge saturate. A wrapped sample jumps between the extremes inside a half-wave, so the output
// flips between large values of opposite sign no more often than the input has edges.
TEST(ModuleFrames, FullScaleSquareThroughTheGainControlNeverWraps) {
    testkit::ApmLogCapture log;
    ZanfoAPHandlePtr h = Make(0, 0, 1, 0);
    ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 32000, 32000, 32000), 0);
    std::vector<int16_t> in(320 * 200);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 40) % 2 ? -32768 : 32767;
    std::vector<int16_t> out, buffer(321);
    for (size_t at = 0; at < in.size(); at += 320) {
        int32_t n = 0;
        ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), in.data() + at, 320, buffer.data(), &n), 0);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    size_t flips = 0;
    for (size_t i = 1; i < out.size(); ++i)
        flips += std::abs(out[i]) > 16000 && std::abs(out[i - 1]) > 16000 &&
                 (out[i] > 0) != (out[i - 1] > 0);
    EXPECT_GT(h->FrameCount, 0u);
    EXPECT_LE(flips, in.size() / 40);
}

}  // namespace
}  // namespace zanfo_apm::module_frames_test
