// The voice changer core: tones keep their bin and come out N - H samples late at factor 1;
// pitch and timbre factors move F0 and the LPC formant peaks as numpy/scipy measure them; block
// handling, refusals (codes, log lines, state kept by comparison with an untouched twin), the
// record's footprint, no allocation per block, and a running phase that stays exact over minutes.

#include "engine/audio/effects/VoiceChangerCore.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/effects/tests/support/EffectLanesSetting.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace voice_changer_core_test {
namespace {

// The reference script's command, arguments to follow.
std::string ReferenceCommand() {
    return testkit::PythonCommand(testkit::ScientificPython(),
                                  "engine/audio/effects/tests/py/c74_voice_ref.py");
}

using Core = std::unique_ptr<voicechanger_memory, void (*)(voicechanger_memory*)>;

// A hop of 0 stands for 10 ms, such as 441 samples at 44.1 kHz. The tests of bad hops therefore
// call VoiceChangerInit themselves, as a 0 would never reach it from here.
Core MakeCore(int rate, int hop = 0) {
    Core vc(new voicechanger_memory(), [](voicechanger_memory* p) {
        // The record is taken down before its memory is freed. This also runs on records a test
        // has already taken down, so DeInit has to bear a second call.
        VoiceChangerDeInit(p);
        std::default_delete<voicechanger_memory>()(p);
    });
    EXPECT_EQ(VoiceChangerInit(vc.get(), rate, hop ? hop : rate / 100), 0);
    return vc;
}

// The window length N the tests expect, written out here instead of being read from the record;
// SettersAndRestart compares the record's own sizes with a table of the same values.
int FrameLength(int rate) {
    return rate >= 44100 ? 2048 : 1024;
}

// Runs `in` through the core in blocks of `block` samples (the tail that is no whole block is
// dropped).
std::vector<int16_t> Process(voicechanger_memory* vc, const std::vector<int16_t>& in, int block) {
    // The integer division drops the tail: 1000 samples in blocks of 441 give an output of 882.
    std::vector<int16_t> out(in.size() / block * block);
    for (size_t o = 0; o + block <= in.size(); o += block)
        EXPECT_EQ(VoiceChangerProcess(vc, in.data() + o, out.data() + o, block), 0);
    return out;
}

// The phase starts at 0 and nothing is clamped, so the amplitude must stay within 32767 for the
// cast to hold.
std::vector<int16_t> Tone(int rate, double freq, double amplitude, int samples) {
    std::vector<int16_t> x(samples);
    for (int i = 0; i < samples; ++i)
        x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
    return x;
}

// Power spectrum (bins 0 .. n/2) of n samples from `from`, Hann-windowed, by a direct DFT.
std::vector<double> Power(const std::vector<int16_t>& x, size_t from, int n) {
    // The caller must leave n samples after `from`; there is no range check. The cost grows with n
    // squared, about two million sine and cosine pairs for n = 2048, which is bearable for the few
    // spectra taken here.
    std::vector<double> p(n / 2 + 1);
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) w[i] = (0.5 - 0.5 * std::cos(2 * M_PI * i / n)) * x[from + i];
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * static_cast<double>(k) * i / n;
            re += w[i] * std::cos(a);
            im -= w[i] * std::sin(a);
        }
        p[k] = re * re + im * im;
    }
    return p;
}

// On equal powers the lowest bin wins, and bin 0 takes part.
int PeakBin(const std::vector<double>& p) {
    return static_cast<int>(std::max_element(p.begin(), p.end()) - p.begin());
}

// Share of the power within +-3 bins of the peak, in dB (0 for a pure tone).
double PurityDb(const std::vector<double>& p) {
    // A Hann window spreads a steady sine over about two bins either side of its peak, so three
    // bins hold nearly all of it. The limit of -0.5 dB used below asks for about 89 % of the power
    // there. An all-zero spectrum gives 0/0, a NaN that fails the comparison.
    const int peak = PeakBin(p);
    double near = 0, all = 0;
    for (int k = 0; k < static_cast<int>(p.size()); ++k) {
        all += p[k];
        if (std::abs(k - peak) <= 3) near += p[k];
    }
    return 10 * std::log10(near / all);
}

bool WriteRaw(const std::string& path, const std::vector<int16_t>& x) {
    return testkit::WriteFileBytes(path, x.data(), x.size() * sizeof(int16_t));
}

// Puts samples together low byte first, so bytes 0x00 0x80 become -32768. An odd last byte is
// dropped.
std::vector<int16_t> ReadRaw(const std::string& path) {
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
    std::vector<int16_t> x(bytes.size() / 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return x;
}

struct Analysis {
    // Stays false until the script's output has been read, so callers must assert on it before
    // using the numbers.
    bool ok = false;
    double f0 = 0;
    std::vector<double> peaks;
};

// F0 by numpy autocorrelation and the order-12 LPC envelope peaks of `seconds` from `start`.
Analysis Analyse(const testkit::TempDir& dir, const std::string& name,
                 const std::vector<int16_t>& x, int rate, double start, double seconds) {
    Analysis result;
    const std::string path = dir.File(name + ".raw");
    // No failure is recorded here; the caller's assertion on `ok` reports it.
    if (!WriteRaw(path, x)) return result;
    char args[128];
    std::snprintf(args, sizeof args, " %d %g %g", rate, start, seconds);
    const auto run = testkit::RunCommand(ReferenceCommand() + " analyse " + path + args);
    rapidjson::Document doc;
    doc.Parse(run.output.c_str());
    // A failed run or output that is no JSON object ends here with the script's own text in the
    // message. The fields read further down are taken as present and of the right type.
    if (!run.ok() || !doc.IsObject()) {
        ADD_FAILURE() << run.output;
        return result;
    }
    result.ok = true;
    result.f0 = doc["f0"].GetDouble();
    for (const auto& peak : doc["peaks"].GetArray()) result.peaks.push_back(peak.GetDouble());
    return result;
}

constexpr int kRates[] = {8000, 16000, 32000, 44100, 48000};

TEST(VoiceChangerCoreTest, UnitFactorsKeepASineInItsBinAfterTheLatency) {
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        // N is the analysis window and H the 10 ms hop. At 44.1 kHz they are 2048 and 441, which
        // makes the expected lag 1607 samples.
        const int N = FrameLength(rate), H = rate / 100;
        // A steady 1 kHz sine: the output's peak sits in the input's bin and is a clean tone.
        Core vc = MakeCore(rate);
        const std::vector<int16_t> in = Tone(rate, 1000.0, 8000.0, rate);
        const std::vector<int16_t> out = Process(vc.get(), in, H);
        // The output is measured from 2N, the input from N, so that the output's window begins
        // after the N - H samples of latency and sees only the steady tone. The last sample used
        // is before 3N, well inside the one second even at 8 kHz.
        const std::vector<double> pin = Power(in, N, N), pout = Power(out, 2 * N, N);
        EXPECT_EQ(PeakBin(pout), PeakBin(pin));
        EXPECT_GT(PurityDb(pout), -0.5);

        // A 1 kHz burst under a Gaussian envelope: the output's energy centroid lags the
        // input's by N - H.
        Core burst_vc = MakeCore(rate);
        const int samples = 8 * N;
        // The burst peaks at 3N with a deviation of N/2, so the start lies six deviations away and
        // the end ten. Both round to silence, and the delayed output still fits into the 8N
        // samples, whose incomplete last block Process drops.
        const double centre = 3.0 * N, width = 0.5 * N;
        std::vector<int16_t> burst(samples);
        for (int i = 0; i < samples; ++i) {
            const double g = std::exp(-0.5 * std::pow((i - centre) / width, 2));
            burst[i] = static_cast<int16_t>(
                std::lround(8000 * g * std::sin(2 * M_PI * 1000.0 * i / rate)));
        }
        const std::vector<int16_t> burst_out = Process(burst_vc.get(), burst, H);
        // The mean sample index weighted by energy. A constant gain cancels out, so only the shift
        // in time counts; silent output gives NaN and fails the check.
        auto centroid = [](const std::vector<int16_t>& x) {
            double weighted = 0, energy = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                weighted += static_cast<double>(i) * x[i] * x[i];
                energy += static_cast<double>(x[i]) * x[i];
            }
            return weighted / energy;
        };
        const double lag = centroid(burst_out) - centroid(burst);
        EXPECT_NEAR(lag, N - H, 2.0);
    }
}

// A tone of 20 equal harmonics of 200 Hz: its F0, by numpy autocorrelation, moves by the factor.
TEST(VoiceChangerCoreTest, PitchFactorMovesTheF0OfAHarmonicTone) {
    // Without a Python that has scipy the test fails; it is not skipped.
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    struct Case {
        int rate;
        float pitch;
        // The factor times the input's 200 Hz: 1.8 gives 360, 0.5 gives 100 and 1.25 gives 250.
        double f0;
    };
    const Case cases[] = {
        {16000, 1.8f, 360.0}, {44100, 1.8f, 360.0}, {48000, 1.8f, 360.0},
        {44100, 0.5f, 100.0}, {8000, 1.25f, 250.0},
    };
    testkit::TempDir dir("c74_pitch");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, pitch " << c.pitch);
        std::vector<int16_t> in(2 * c.rate);
        for (size_t i = 0; i < in.size(); ++i) {
            double v = 0;
            // The phase term 0.7 h h keeps the harmonics from peaking together. Even if they did,
            // 20 times 1000 is 20000, which fits a 16-bit sample without clamping.
            for (int h = 1; h <= 20; ++h)
                v += 1000.0 * std::sin(2 * M_PI * 200.0 * h * i / c.rate + 0.7 * h * h);
            in[i] = static_cast<int16_t>(std::lround(v));
        }
        Core vc = MakeCore(c.rate);
        ASSERT_EQ(VoiceChangerSetPitch(vc.get(), c.pitch), 0);
        const std::vector<int16_t> out = Process(vc.get(), in, c.rate / 100);
        // Both signals are analysed from 0.5 s to 1.5 s of the two seconds, past the core's start.
        // The input is measured as well, so a wrong estimate by the script shows up apart from a
        // fault in the core.
        const Analysis before = Analyse(dir, "in", in, c.rate, 0.5, 1.0);
        const Analysis after = Analyse(dir, "out", out, c.rate, 0.5, 1.0);
        ASSERT_TRUE(before.ok && after.ok);
        EXPECT_NEAR(before.f0, 200.0, 2.0);
        // A tolerance of 2 %, for instance 7.2 Hz around 360 Hz.
        EXPECT_NEAR(after.f0, c.f0, 0.02 * c.f0);
    }
}

TEST(VoiceChangerCoreTest, TimbreOnePointTwoMovesTheFormantsAndKeepsF0) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    testkit::TempDir dir("c74_timbre");
    const int rate = 44100;
    const std::string pulse = dir.File("pulse.raw");
    const auto made = testkit::RunCommand(ReferenceCommand() + " pulse 44100 2 120 " + pulse);
    ASSERT_TRUE(made.ok()) << made.output;
    const std::vector<int16_t> in = ReadRaw(pulse);
    // Two seconds at 44.1 kHz are 88200 samples; a short or missing file stops the test here.
    ASSERT_EQ(in.size(), 2u * rate);
    Core vc = MakeCore(rate);
    ASSERT_EQ(VoiceChangerSetTimbre(vc.get(), 1.2f), 0);
    const std::vector<int16_t> out = Process(vc.get(), in, 441);
    const Analysis before = Analyse(dir, "in", in, rate, 0.5, 1.0);
    const Analysis after = Analyse(dir, "out", out, rate, 0.5, 1.0);
    ASSERT_TRUE(before.ok && after.ok);
    // The checks below index two peaks, so both lists must be long enough first.
    ASSERT_GE(before.peaks.size(), 2u);
    ASSERT_GE(after.peaks.size(), 2u);
    // The input's own formants are confirmed near 700 and 1200 Hz before the ratios are taken.
    // With timbre 1.2 they should move to about 840 and 1440 Hz, each ratio lying between 1.14 and
    // 1.26.
    EXPECT_NEAR(before.peaks[0], 700.0, 35.0);
    EXPECT_NEAR(before.peaks[1], 1200.0, 60.0);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(after.peaks[i] / before.peaks[i], 1.2, 0.05 * 1.2) << "peak " << i;
    // The pitch factor was left at 1, so F0 may move by no more than 2 %.
    EXPECT_NEAR(after.f0 / before.f0, 1.0, 0.02);
}

// 20 ms at 44.1 kHz runs as two hops: the same samples as two 10 ms calls, every sample written,
// in place as well; 100 samples are copied, refused with -2 and leave the record as it was.
TEST(VoiceChangerCoreTest, BlocksAreWholeHops) {
    const int rate = 44100;
    // Twenty blocks of 882, or forty hops of 441, so both block sizes divide the input without a
    // tail.
    std::vector<int16_t> in(20 * 882);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(
            std::lround(6000 * std::sin(0.031 * i) + 3000 * std::sin(0.17 * i)));
    Core ten = MakeCore(rate), twenty = MakeCore(rate), inplace = MakeCore(rate);
    // Factors other than 1 bring both the pitch shift and the timbre stretch into the comparison.
    for (Core* vc : {&ten, &twenty, &inplace}) {
        ASSERT_EQ(VoiceChangerSetPitch(vc->get(), 1.3f), 0);
        ASSERT_EQ(VoiceChangerSetTimbre(vc->get(), 0.9f), 0);
    }
    const std::vector<int16_t> by_ten = Process(ten.get(), in, 441);
    // Filled with a value the comparison would catch, so a second hop left unwritten shows up.
    std::vector<int16_t> by_twenty(in.size(), 12345);
    for (size_t o = 0; o < in.size(); o += 882)
        ASSERT_EQ(VoiceChangerProcess(twenty.get(), in.data() + o, by_twenty.data() + o, 882), 0);
    EXPECT_EQ(by_twenty, by_ten);
    // Input and output are the same memory here, so the core must have read a hop before it writes
    // over it.
    std::vector<int16_t> same = in;
    for (size_t o = 0; o < same.size(); o += 882)
        ASSERT_EQ(VoiceChangerProcess(inplace.get(), same.data() + o, same.data() + o, 882), 0);
    EXPECT_EQ(same, by_ten);

    // 100 samples: copied and refused; afterwards the record goes on like its twin.
    Core refused = MakeCore(rate), twin = MakeCore(rate);
    std::vector<int16_t> first(441), out(441, 7);
    const std::vector<int16_t> head(in.begin(), in.begin() + 441);
    // One accepted block first gives both records some history, so the refused block arrives in
    // mid-stream.
    ASSERT_EQ(VoiceChangerProcess(refused.get(), head.data(), out.data(), 441), 0);
    ASSERT_EQ(VoiceChangerProcess(twin.get(), head.data(), first.data(), 441), 0);
    {
        testkit::AemLogCapture log;
        std::vector<int16_t> copy(100, 7);
        // The return code is an error, yet the output is filled: the caller still gets the sound,
        // unprocessed.
        EXPECT_EQ(VoiceChangerProcess(refused.get(), in.data() + 441, copy.data(), 100), -2);
        EXPECT_EQ(copy, std::vector<int16_t>(in.begin() + 441, in.begin() + 541));
        ASSERT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_NE(log.lines()[0].find("[audio]::input sample must be 10ms or 20ms.100\n"),
                  std::string::npos)
            << log.Joined();
        // n < 1 does nothing at all.
        EXPECT_EQ(VoiceChangerProcess(refused.get(), in.data(), copy.data(), 0), 0);
        // Null buffers with a negative count return 0 and log nothing, so the count is judged
        // before the buffers.
        EXPECT_EQ(VoiceChangerProcess(refused.get(), nullptr, nullptr, -441), 0);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // Ten further hops for both records, starting right after the one accepted block; the refused
    // samples must have left no trace in the history.
    const std::vector<int16_t> rest(in.begin() + 441, in.begin() + 441 * 11);
    EXPECT_EQ(Process(refused.get(), rest, 441), Process(twin.get(), rest, 441));
}

// Every refused call: its code, one log line with its text, and a record that goes on exactly
// like an untouched twin.
TEST(VoiceChangerCoreTest, RefusalsLogAndChangeNothing) {
    const int rate = 16000;
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below can capture nothing and get the record as
        // their argument.
        int (*call)(voicechanger_memory*);
        int result;
        const char* text;
    };
    // Being constexpr, these two can be used inside the lambdas without a capture.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    // The largest hop allowed is the window length of the rate asked for: 1025 fails at 16 kHz and
    // 2049 at 48 kHz. The last case passes 1e-45, a subnormal float above zero whose reciprocal
    // overflows to infinity; it is refused like 0 and prints as 0.000000.
    const Case cases[] = {
        {"rate 0", [](voicechanger_memory* vc) { return VoiceChangerInit(vc, 0, 160); }, -2,
         "[audio]::Wrong audio samplerate.\n"},
        {"rate 22050", [](voicechanger_memory* vc) { return VoiceChangerInit(vc, 22050, 220); }, -2,
         "[audio]::Wrong audio samplerate.\n"},
        {"rate 96000", [](voicechanger_memory* vc) { return VoiceChangerInit(vc, 96000, 960); }, -2,
         "[audio]::Wrong audio samplerate.\n"},
        {"rate -16000", [](voicechanger_memory* vc) { return VoiceChangerInit(vc, -16000, 160); },
         -2, "[audio]::Wrong audio samplerate.\n"},
        {"hop over N", [](voicechanger_memory* vc) { return VoiceChangerInit(vc, 16000, 1025); },
         -2, "[audio]::voice changer hop 1025 out of 1 to 1024.\n"},
        {"hop over N at 48 kHz",
         [](voicechanger_memory* vc) { return VoiceChangerInit(vc, 48000, 2049); }, -2,
         "[audio]::voice changer hop 2049 out of 1 to 2048.\n"},
        {"hop 0", [](voicechanger_memory* vc) { return VoiceChangerInit(vc, 16000, 0); }, -2,
         "[audio]::voice changer hop 0 out of 1 to 1024.\n"},
        {"hop -160", [](voicechanger_memory* vc) { return VoiceChangerInit(vc, 16000, -160); }, -2,
         "[audio]::voice changer hop -160 out of 1 to 1024.\n"},
        {"pitch NaN", [](voicechanger_memory* vc) { return VoiceChangerSetPitch(vc, kNan); }, -2,
         "[audio]::voice changer pitch refused: nan\n"},
        {"pitch inf", [](voicechanger_memory* vc) { return VoiceChangerSetPitch(vc, kInf); }, -2,
         "[audio]::voice changer pitch refused: inf\n"},
        {"pitch -inf", [](voicechanger_memory* vc) { return VoiceChangerSetPitch(vc, -kInf); }, -2,
         "[audio]::voice changer pitch refused: -inf\n"},
        {"pitch 0", [](voicechanger_memory* vc) { return VoiceChangerSetPitch(vc, 0.0f); }, -2,
         "[audio]::voice changer pitch refused: 0.000000\n"},
        {"pitch -1.8", [](voicechanger_memory* vc) { return VoiceChangerSetPitch(vc, -1.8f); }, -2,
         "[audio]::voice changer pitch refused: -1.800000\n"},
        {"timbre NaN", [](voicechanger_memory* vc) { return VoiceChangerSetTimbre(vc, kNan); }, -2,
         "[audio]::voice changer timbre refused: nan\n"},
        {"timbre inf", [](voicechanger_memory* vc) { return VoiceChangerSetTimbre(vc, kInf); }, -2,
         "[audio]::voice changer timbre refused: inf\n"},
        {"timbre 0", [](voicechanger_memory* vc) { return VoiceChangerSetTimbre(vc, 0.0f); }, -2,
         "[audio]::voice changer timbre refused: 0.000000\n"},
        {"timbre -1.2", [](voicechanger_memory* vc) { return VoiceChangerSetTimbre(vc, -1.2f); },
         -2, "[audio]::voice changer timbre refused: -1.200000\n"},
        {"timbre without a finite inverse",
         [](voicechanger_memory* vc) { return VoiceChangerSetTimbre(vc, 1e-45f); }, -2,
         "[audio]::voice changer timbre refused: 0.000000\n"},
    };
    std::vector<int16_t> in(rate);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(std::lround(5000 * std::sin(0.05 * i) * std::sin(0.0007 * i)));
    // The first 4800 samples are 30 hops, run before the refused call; the other 70 hops follow
    // it.
    const std::vector<int16_t> head(in.begin(), in.begin() + 4800);
    const std::vector<int16_t> tail(in.begin() + 4800, in.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core vc = MakeCore(rate), twin = MakeCore(rate);
        // With factors other than 1, a refused Init that had already reset them would make the
        // tail differ.
        for (Core* core : {&vc, &twin}) {
            ASSERT_EQ(VoiceChangerSetPitch(core->get(), 1.2f), 0);
            ASSERT_EQ(VoiceChangerSetTimbre(core->get(), 1.1f), 0);
        }
        EXPECT_EQ(Process(vc.get(), head, 160), Process(twin.get(), head, 160));
        {
            testkit::AemLogCapture log;
            // The capture covers this call alone and ends with the block, before the tail is
            // processed.
            EXPECT_EQ(c.call(vc.get()), c.result);
            ASSERT_EQ(log.lines().size(), 1u) << log.Joined();
            const std::string& line = log.lines()[0];
            EXPECT_NE(line.find("[ZanfoAem]: (voicechanger: "), std::string::npos) << line;
            EXPECT_NE(line.find(c.text), std::string::npos) << line;
        }
        // Equal tails show that the history, phases and factors which shape the output are as they
        // were before the refusal.
        EXPECT_EQ(Process(vc.get(), tail, 160), Process(twin.get(), tail, 160));
    }
}

TEST(VoiceChangerCoreTest, NullAndUninitialisedRecords) {
    testkit::AemLogCapture log;
    int16_t in[160] = {1, 2, 3}, out[160] = {};
    // The elements of a braced list are evaluated in order, one call after another, and each adds
    // one line to the log.
    const int results[] = {
        VoiceChangerInit(nullptr, 16000, 160), VoiceChangerSetTimbre(nullptr, 1.2f),
        VoiceChangerSetPitch(nullptr, 1.8f),   VoiceChangerProcess(nullptr, in, out, 160),
        VoiceChangerDeInit(nullptr),
    };
    for (const int result : results) EXPECT_EQ(result, -1);
    ASSERT_EQ(log.lines().size(), 5u);
    for (const std::string& line : log.lines())
        EXPECT_NE(line.find("[audio]::voice changer handle is null.\n"), std::string::npos) << line;
    EXPECT_EQ(VoiceChangerFootprint(nullptr), 0u);

    // A record never initialised, or taken down, copies its blocks through.
    auto fresh = std::make_unique<voicechanger_memory>();
    // Round 0 meets the new record, round 1 the same record after the DeInit that ended round 0.
    // Both must behave alike, and Init must work from either state.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "after DeInit" : "never initialised");
        testkit::AemLogCapture round_log;
        for (int i = 0; i < 160; ++i) in[i] = static_cast<int16_t>(i * 7 - 500);
        std::fill(out, out + 160, 0);
        EXPECT_EQ(VoiceChangerProcess(fresh.get(), in, out, 160), -3);
        EXPECT_TRUE(std::equal(in, in + 160, out));
        ASSERT_EQ(round_log.lines().size(), 1u);
        EXPECT_NE(round_log.lines()[0].find("[audio]::voice changer is not initialised.\n"),
                  std::string::npos);
        // With a null input the code is -1, not -3, so the buffers are checked before the
        // initialised state.
        EXPECT_EQ(VoiceChangerProcess(fresh.get(), nullptr, out, 160), -1);
        ASSERT_EQ(VoiceChangerInit(fresh.get(), 16000, 160), 0);
        EXPECT_EQ(VoiceChangerProcess(fresh.get(), in, out, 160), 0);
        EXPECT_EQ(VoiceChangerDeInit(fresh.get()), 0);
        EXPECT_NE(round_log.Joined().find("[audio]::voice changer destory.\n"), std::string::npos);
    }
}

// Texts of the accepted setters; a timbre set back to exactly 1 leaves no trace of the stretch,
// and Init starts over (factors 1, arrays cleared).
TEST(VoiceChangerCoreTest, SettersAndRestart) {
    const int rate = 44100;
    Core vc = MakeCore(rate), twin = MakeCore(rate);
    {
        testkit::AemLogCapture log;
        EXPECT_EQ(VoiceChangerSetTimbre(vc.get(), 1.2f), 0);
        EXPECT_EQ(VoiceChangerSetPitch(vc.get(), 1.8f), 0);
        // Two accepted setters but one line: only the timbre setter logs its value, with two
        // decimals.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("[audio]::voice changer set timbre: 1.20\n"),
                  std::string::npos);
    }
    EXPECT_EQ(vc->timbre, 1.2f);
    EXPECT_EQ(vc->pitch, 1.8f);
    const std::vector<int16_t> in = Tone(rate, 440.0, 9000.0, rate / 2);
    // The output is not needed. Half a second of tone fills the history and phases, so the Init
    // that follows has something to clear.
    Process(vc.get(), in, 441);
    ASSERT_EQ(VoiceChangerInit(vc.get(), rate, 441), 0);
    EXPECT_EQ(vc->timbre, 1.0f);
    EXPECT_EQ(vc->pitch, 1.0f);
    // After the restart the record must match a twin that has never run.
    EXPECT_EQ(Process(vc.get(), in, 441), Process(twin.get(), in, 441));

    // Both records have now run the same samples. Setting 1.3 and then 1 with no block between
    // them must leave the next output equal to the twin's.
    ASSERT_EQ(VoiceChangerSetTimbre(vc.get(), 1.3f), 0);
    ASSERT_EQ(VoiceChangerSetTimbre(vc.get(), 1.0f), 0);
    EXPECT_EQ(Process(vc.get(), in, 441), Process(twin.get(), in, 441));

    // The sizes of every rate.
    struct Row {
        int rate, N, M, osamp;
    };
    // The last number is N divided by the hop, rounded up: 1024/80 = 12.8 gives 13, 1024/160 = 6.4
    // gives 7, 1024/320 = 3.2 gives 4, and both 2048/441 and 2048/480 give 5.
    for (const Row& r : {Row{8000, 1024, 40, 13}, Row{16000, 1024, 40, 7}, Row{32000, 1024, 40, 4},
                         Row{44100, 2048, 80, 5}, Row{48000, 2048, 80, 5}}) {
        SCOPED_TRACE(r.rate);
        Core sized = MakeCore(r.rate);
        EXPECT_EQ(sized->framelen, r.N);
        EXPECT_EQ(sized->fftsize, r.N);
        EXPECT_EQ(sized->half, r.N / 2);
        EXPECT_EQ(sized->overlap, r.N - r.rate / 100);
        EXPECT_EQ(sized->ncep, r.M);
        EXPECT_EQ(sized->osamp, r.osamp);
        EXPECT_EQ(sized->dctctx.inputs, r.N / 2 + 1);
        EXPECT_EQ(sized->dctctx.coefs, r.M);
        EXPECT_FLOAT_EQ(sized->freqperbin, static_cast<float>(r.rate) / r.N);
        // The phase that bin 1 advances over one hop, for example 2 pi 160 / 1024, about 0.98
        // radians at 16 kHz.
        EXPECT_FLOAT_EQ(sized->expct, static_cast<float>(2 * M_PI * (r.rate / 100) / r.N));
    }
}

// Everything a record holds, DCT matrices included, stays under 1.1 MB at every rate.
TEST(VoiceChangerCoreTest, FootprintStaysUnderOnePointOneMegabytes) {
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        Core vc = MakeCore(rate);
        // K bins by M coefficients is the size of one DCT matrix. Two of them in floats take
        // 656000 bytes at 44.1 kHz, so the lower bound below shows that the footprint counts them.
        const size_t K = FrameLength(rate) / 2 + 1, M = rate >= 44100 ? 80 : 40;
        const size_t bytes = VoiceChangerFootprint(vc.get());
        EXPECT_GE(bytes, sizeof(voicechanger_memory) + 2 * K * M * sizeof(float));
        EXPECT_LE(bytes, 1100000u);
        VoiceChangerDeInit(vc.get());
        // Once taken down, the record counts only its own size, so the arrays it held are no
        // longer included.
        EXPECT_EQ(VoiceChangerFootprint(vc.get()), sizeof(voicechanger_memory));
    }
}

TEST(VoiceChangerCoreTest, ProcessingAllocatesNothing) {
    for (const int rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        Core vc = MakeCore(rate);
        // Both factors differ from 1, so the work of the pitch shift and the timbre stretch is
        // counted too.
        ASSERT_EQ(VoiceChangerSetTimbre(vc.get(), 1.3f), 0);
        ASSERT_EQ(VoiceChangerSetPitch(vc.get(), 0.7f), 0);
        const std::vector<int16_t> in = Tone(rate, 300.0, 9000.0, rate / 2);
        std::vector<int16_t> out(in.size());
        const int H = rate / 100;
        // Counting starts after the record and both buffers exist, and the loop holds nothing but
        // the calls, each of two hops.
        testkit::AllocationCounter counter;
        for (size_t o = 0; o + 2 * H <= in.size(); o += 2 * H)
            VoiceChangerProcess(vc.get(), in.data() + o, out.data() + o, 2 * H);
        EXPECT_EQ(counter.Stop(), 0);
    }
}

// The vector paths (transform, envelope, phases, cosines) give the scalar paths' samples bit for
// bit: a tone with noise, a silent stretch (all-zero spectra) and a loud stretch, per setting.
TEST(VoiceChangerCoreTest, VectorPathsGiveTheScalarSamples) {
    struct Case {
        int rate;
        float pitch, timbre;
    };
    const Case cases[] = {
        {44100, 1.8f, 1.0f}, {44100, 0.7f, 1.2f}, {48000, 1.0f, 1.0f},
        {16000, 1.3f, 0.9f}, {8000, 2.0f, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, pitch " << c.pitch << ", timbre " << c.timbre);
        std::vector<int16_t> in = Tone(c.rate, 210.0, 6000.0, c.rate);
        uint32_t seed = 99;
        for (size_t i = 0; i < in.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top 12 bits of the generator give 0 to 4095, shifted to -2048 to 2047. The
            // unsigned product wraps by definition, so the noise is the same on every run.
            const int noise = static_cast<int>(seed >> 20) - 2048;
            // At 44.1 kHz samples 11026 to 22049 are silent and those after 33075 are loud, where
            // 5 times 6000 plus the noise can pass 32767 and needs the clamp. Elsewhere tone plus
            // noise stays below 8049 and fits.
            if (i > in.size() / 4 && i < in.size() / 2) {
                in[i] = 0;
            } else if (i > 3 * in.size() / 4) {
                in[i] = static_cast<int16_t>(std::clamp(in[i] * 5 + noise * 4, -32768, 32767));
            } else {
                in[i] = static_cast<int16_t>(in[i] + noise);
            }
        }
        std::vector<int16_t> out[2];
        for (const bool lanes : {true, false}) {
            // The setting is in place before the record is made and lasts until the run is over,
            // so Init and every block see the same value. The variable goes back to its former
            // state at the end of each pass.
            effects_testsupport::EffectLanesSetting setting(lanes);
            Core vc = MakeCore(c.rate);
            ASSERT_EQ(VoiceChangerSetPitch(vc.get(), c.pitch), 0);
            ASSERT_EQ(VoiceChangerSetTimbre(vc.get(), c.timbre), 0);
            out[lanes] = Process(vc.get(), in, c.rate / 100);
        }
        EXPECT_EQ(out[0], out[1]);
        // Two silent outputs would be equal as well, so at least one sample must differ from zero.
        EXPECT_NE(std::count(out[1].begin(), out[1].end(), 0), static_cast<long>(out[1].size()));
    }
}

// Loud input clamps to +-32767, never -32768.
TEST(VoiceChangerCoreTest, OutputSaturatesSymmetrically) {
    Core vc = MakeCore(44100);
    std::vector<int16_t> in(44100);
    for (size_t i = 0; i < in.size(); ++i) {
        double v = 0;
        // Ten harmonics of 9000 each add up far beyond 16 bits, so the input is clamped, here with
        // -32768 allowed.
        for (int h = 1; h <= 10; ++h) v += 9000.0 * std::sin(2 * M_PI * 150.0 * h * i / 44100 + h);
        in[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    const std::vector<int16_t> out = Process(vc.get(), in, 441);
    // Both limits must really be reached; otherwise the absence of -32768 would prove nothing.
    EXPECT_GT(std::count(out.begin(), out.end(), -32767), 0);
    EXPECT_GT(std::count(out.begin(), out.end(), 32767), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), -32768), 0);
}

// Amplitude of the sine of `freq` in x[from ..) by a least-squares sine/cosine fit.
double FitAmplitude(const std::vector<int16_t>& x, size_t from, double freq, int rate) {
    // Sums for the two normal equations of x = a cos + b sin. Solving them gives a and b, and
    // their hypotenuse is the amplitude whatever the phase, so two records whose phases differ can
    // be compared.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = from; i < x.size(); ++i) {
        const double c = std::cos(2 * M_PI * freq * i / rate),
                     s = std::sin(2 * M_PI * freq * i / rate);
        cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s;
    }
    // The determinant must not be zero, which needs several samples and a frequency other than 0.
    const double det = cc * ss - cs * cs;
    return std::hypot((xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det);
}

// The running synthesis phase grows by up to pi H radians a hop. A record that has run for half
// an hour (planted here: every phase at 3e7 radians) must still put out the tone at its own
// frequency, as a fresh record does.
TEST(VoiceChangerCoreTest, LongRunningPhasesKeepTheirPrecision) {
    const int rate = 44100;
    Core fresh = MakeCore(rate), aged = MakeCore(rate);
    // Bins 0 to 1024 are all N/2 + 1 of them at this rate. Near 3e7 neighbouring floats lie 2
    // radians apart, so adding a hop's advance to such a phase in plain float would lose the fine
    // part and smear the tone.
    for (int k = 0; k <= 1024; ++k) aged->sumphase[k] = 3.0e7f;
    const std::vector<int16_t> in = Tone(rate, 3000.0, 8000.0, rate);
    const std::vector<int16_t> a = Process(fresh.get(), in, 441), b = Process(aged.get(), in, 441);
    // The fit starts half a second in, so the start of the stream does not pull the amplitude
    // down.
    const double want = FitAmplitude(a, rate / 2, 3000.0, rate);
    const double got = FitAmplitude(b, rate / 2, 3000.0, rate);
    // The fresh record must itself give a full tone, or the ratio below would compare two weak
    // ones.
    EXPECT_GT(want, 8000.0);
    // 0.1 dB allows the aged record's amplitude to differ by about 1.2 %.
    EXPECT_NEAR(20 * std::log10(got / want), 0.0, 0.1);
}

}  // namespace
}  // namespace voice_changer_core_test
}  // namespace zanfo_aem
