// The small routines: block means, the processor feature query against the kernel's view,
// saturating float-to-16-bit conversion and the rate halver's pass and stop bands.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/audio/dsp/SignalRoutines.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::signal_routines_test {
namespace {

// Drives each routine directly through its C-style interface and compares the results with
// hand-worked values, with the kernel's flags or with levels measured on long tones. Halve streams
// a generated tone through DownsampleBy2 in blocks, and FittedAmplitude or Rms then turns the
// output into a gain or a level. The halver's memory is an eight-word array owned by the caller:
// it starts at zero and must go unchanged from one block to the next. Tests of bad arguments set
// up a log capture before the calls and then count the lines.
constexpr double kPi = 3.14159265358979323846;

TEST(BlockMean, MeanChangesOnlyWhenABlockCompletes) {
    BlockMean bm;
    block_mean_init(&bm, 5);
    EXPECT_TRUE(block_mean_empty(&bm));
    // The mean reads 0 until a first block has completed.
    EXPECT_EQ(block_mean_get(&bm), 0.0f);
    // {value added, mean afterwards, empty afterwards}
    struct Step {
        float value;
        float mean;
        bool empty;
    };
    // 1 to 5 sum to 15, so the fifth add publishes 15 / 5 = 3 and empties the block. That 3 stays
    // readable while the next block fills, until 10 * 4 - 40 = 0 replaces it.
    const Step steps[] = {
        {1, 0, false},  {2, 0, false},  {3, 0, false},  {4, 0, false},  {5, 3, true},
        {10, 3, false}, {10, 3, false}, {10, 3, false}, {10, 3, false}, {-40, 0, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        block_mean_add(&bm, steps[i].value);
        EXPECT_EQ(block_mean_get(&bm), steps[i].mean);
        EXPECT_EQ(block_mean_empty(&bm), steps[i].empty);
    }
    block_mean_add(&bm, 7);
    // Reset drops the partial sum but keeps the block length. Had the 7 survived, the fifth value
    // would complete (7 + 4 * 2) / 5 = 3 instead of 2.
    block_mean_reset(&bm);
    EXPECT_TRUE(block_mean_empty(&bm));
    EXPECT_EQ(bm.sum, 0.0f);
    EXPECT_EQ(bm.length, 5u);
    for (int i = 0; i < 5; ++i) block_mean_add(&bm, 2);
    EXPECT_EQ(block_mean_get(&bm), 2.0f);  // the value added before the reset is gone
}

TEST(BlockMean, MissingRecordLogsOnce) {
    testkit::ApmLogCapture log;
    block_mean_init(nullptr, 5);
    block_mean_add(nullptr, 1);
    EXPECT_EQ(block_mean_get(nullptr), 0.0f);
    // One line per call, in call order, so index 1 belongs to block_mean_add.
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_NE(log.lines()[1].find("(nil)"), std::string::npos) << log.lines()[1];
}

// The kernel's CPU flags ("sse2", and "pni" for SSE3) are the outside reference.
TEST(CpuFeature, AgreesWithTheKernelsFlags) {
    // Feature numbers outside 0 and 1 answer 0.
    EXPECT_EQ(cpu_has_feature(2), 0);
    EXPECT_EQ(cpu_has_feature(-1), 0);
    EXPECT_EQ(cpu_feature_query, &cpu_has_feature);
    EXPECT_EQ(speex_sse_get(), 1);
#if defined(__x86_64__) || defined(__i386__)
    const auto flags = testkit::RunCommand("grep -m1 '^flags' /proc/cpuinfo");
    ASSERT_TRUE(flags.ok());
    // The added space lets a flag at the very end of the text match too, since the searches below
    // want a space on both sides to find whole words.
    const std::string line = flags.output + " ";
    EXPECT_EQ(cpu_has_feature(0), line.find(" sse2 ") != std::string::npos ? 1 : 0) << line;
    EXPECT_EQ(cpu_has_feature(1), line.find(" pni ") != std::string::npos ? 1 : 0) << line;
#else
    EXPECT_EQ(cpu_has_feature(0), 0);
    EXPECT_EQ(cpu_has_feature(1), 0);
#endif
}

TEST(FloatToS16Sat, SaturatesAndTruncatesTowardZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, int16_t>> cases = {
        {40000.0f, 32767},   {-40000.0f, -32768}, {-1.7f, -1},         {1.7f, 1},
        {32767.5f, 32767},   {32768.0f, 32767},   {-32768.0f, -32768}, {-32768.5f, -32768},
        {-32767.9f, -32767}, {0.99f, 0},          {-0.0f, 0},          {inf, 32767},
        {-inf, -32768},      {std::nanf(""), 0},
    };
    std::vector<float> in;
    for (const auto& c : cases) in.push_back(c.first);
    // 123 is not an expected result of any case, so an element left unwritten fails.
    std::vector<int16_t> out(in.size(), 123);
    FloatToS16Sat(in.data(), static_cast<int32_t>(in.size()), out.data());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].second) << in[i];

    testkit::ApmLogCapture log;
    int16_t untouched = 5;
    FloatToS16Sat(nullptr, 1, &untouched);
    FloatToS16Sat(in.data(), -1, &untouched);
    // A zero count is valid even with null pointers and logs nothing, hence two lines for three
    // calls.
    FloatToS16Sat(nullptr, 0, nullptr);
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(log.lines().size(), 2u);
}

// Four seconds of a tone at 16 kHz through the halver; the last three seconds of the output.
std::vector<float> Halve(double frequency, double amplitude, std::vector<int16_t>* input) {
    constexpr size_t kIn = 4 * 16000;
    std::vector<int16_t> in(kIn), out(kIn / 2);
    for (size_t i = 0; i < kIn; ++i)
        in[i] = static_cast<int16_t>(std::lround(
            amplitude * std::sin(2 * kPi * frequency * static_cast<double>(i) / 16000)));
    int32_t state[8] = {};
    // 160 input samples give 80 output samples, so the write position is half the read position.
    for (size_t at = 0; at < kIn; at += 160)
        DownsampleBy2(in.data() + at, 160, out.data() + at / 2, state);
    if (input) *input = in;
    // The first 8000 output samples, one second at 8 kHz, hold the filter's start-up response and
    // would disturb the measurement.
    return std::vector<float>(out.begin() + 8000, out.end());
}

double Rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Amplitude of the least-squares sine/cosine fit at `frequency`.
double FittedAmplitude(const std::vector<float>& x, double frequency, double rate) {
    // Sums for the two normal equations, solved below by Cramer's rule. The determinant vanishes
    // where the sine is zero at every sample, as at 0 Hz or half the rate, so such frequencies
    // can't be fitted. Taking hypot of both coefficients makes the tone's phase, and so the
    // filter's delay, irrelevant.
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
    return std::hypot((xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det);
}

TEST(DownsampleBy2, PassesUpTo3500HzAndStopsFrom4500Hz) {
    constexpr double kAmplitude = 30000;
    for (double f : {50.0, 300.0, 1000.0, 2000.0, 3000.0, 3300.0, 3500.0}) {
        const auto out = Halve(f, kAmplitude, nullptr);
        const double gain_db = 20 * std::log10(FittedAmplitude(out, f, 8000) / kAmplitude);
        std::printf("%6.0f Hz: gain %+.4f dB\n", f, gain_db);
        EXPECT_NEAR(gain_db, 0.0, 0.05) << f << " Hz";
    }
    // Tones above 4 kHz fold in the 8 kHz output, 4500 Hz landing at 3500 Hz, so the total RMS is
    // measured instead of a fit at f. The reference is the input sine's RMS, 30000 / sqrt(2),
    // about 21213; -60 dB leaves about 21.
    for (double f : {4500.0, 5000.0, 6000.0, 7000.0, 7900.0}) {
        const auto out = Halve(f, kAmplitude, nullptr);
        const double level_db = 20 * std::log10(Rms(out) / (kAmplitude / std::sqrt(2.0)));
        std::printf("%6.0f Hz: level %.1f dB\n", f, level_db);
        EXPECT_LE(level_db, -60.0) << f << " Hz";
    }
}

TEST(DownsampleBy2, StateCarriesAcrossCallsOfAnyEvenLength) {
    std::vector<int16_t> in;
    Halve(1234.0, 20000, &in);
    in.resize(2000);
    std::vector<int16_t> whole(1000);
    int32_t state[8] = {};
    DownsampleBy2(in.data(), in.size(), whole.data(), state);
    // Blocks must be even for at / 2 to stay aligned with the output. 998 leaves a tail of 4
    // samples and 160 a tail of 80, so a shorter last block is covered too.
    for (size_t block : {2u, 10u, 160u, 998u}) {
        SCOPED_TRACE(block);
        std::vector<int16_t> pieces(1000);
        int32_t s[8] = {};
        for (size_t at = 0; at < in.size(); at += block) {
            const size_t n = std::min(block, in.size() - at);
            DownsampleBy2(in.data() + at, n, pieces.data() + at / 2, s);
        }
        EXPECT_EQ(pieces, whole);
    }
    // An odd count halves down: the last sample is left out.
    std::vector<int16_t> odd(4, 77);
    int32_t s[8] = {};
    DownsampleBy2(in.data(), 7, odd.data(), s);
    EXPECT_NE(odd[2], 77);
    EXPECT_EQ(odd[3], 77);
}

// Full-scale square waves drive the sections hardest; the output saturates instead of wrapping
// (UBSan reports any overflow).
TEST(DownsampleBy2, FullScaleInputSaturates) {
    std::vector<int16_t> in(4000), out(2000);
    // Three samples high, three low: a period of six, about 2667 Hz at 16 kHz and inside the pass
    // band. The fundamental is about 4/3 of full scale, near 43690, which 16 bits can't hold.
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 3) % 2 ? -32768 : 32767;
    int32_t state[8] = {};
    DownsampleBy2(in.data(), in.size(), out.data(), state);
    int16_t low = 0, high = 0;
    for (int16_t v : out) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(low, -32768);
}

TEST(DownsampleBy2, NullPointersLogAndBlocksDoNotAllocate) {
    testkit::ApmLogCapture log;
    int16_t in[4] = {1, 2, 3, 4}, out[2] = {9, 9};
    int32_t state[8] = {};
    DownsampleBy2(nullptr, 4, out, state);
    DownsampleBy2(in, 4, out, nullptr);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[1].find("state=(nil)"), std::string::npos) << log.lines()[1];

    // Both buffers are built before the counter starts, so their own allocations aren't counted.
    std::vector<int16_t> block(320, 1000), halved(160);
    testkit::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) DownsampleBy2(block.data(), block.size(), halved.data(), state);
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_apm::signal_routines_test
