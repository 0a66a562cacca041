// The real FFT against numpy (packed, raw and inverse layouts over every size), known spectra,
// table building, refused limits and the absence of allocations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/RealFft.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::real_fft_test {
namespace {

// Noise feeds most of these tests, and the results are held against numpy, hand-derived spectra,
// the scalar rdft's own bits or the input itself. The packed API (rdft_table_init, then
// rdft_forward and rdft_inverse) works on a prebuilt FftTable, while raw rdft builds its tables in
// the caller's ip and w when ip[0] is 0. The four-lane calls share the FftTable but use rdft's
// scaling and interleave samples as 4 * j + lane. The refusal tests corrupt or omit arguments and
// expect one log line per call with the outputs unchanged.
std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-20000.0f, 20000.0f);
    std::vector<float> x(n);
    for (auto& v : x) v = value(random) + 1000.0f;  // an offset puts something in DC
    return x;
}

// The file is headerless float32 data, input first and output second. Both have n values here, so
// the split lies at the middle, and the size appears only in the file name.
bool WriteCase(const std::string& path, const std::vector<float>& in,
               const std::vector<float>& out) {
    std::vector<float> both(in);
    both.insert(both.end(), out.begin(), out.end());
    return testkit::WriteFileBytes(path, both.data(), both.size() * sizeof(float));
}

TEST(RealFft, MatchesNumpyInEveryLayoutAndSize) {
    testkit::TempDir dir("zanfo_rdft");
    ASSERT_FALSE(dir.path().empty());
    uint32_t seed = 1;
    for (int32_t n = 2; n <= kFftTableMaxSize; n *= 2) {
        FftTable table;
        rdft_table_init(&table, n);
        // A refused size leaves n at 0, so this stops the loop before a transform runs on an
        // unusable table.
        ASSERT_EQ(table.n, n);
        const auto x = Noise(static_cast<size_t>(n), seed++);
        std::vector<float> packed(x.size()), back(x.size());
        rdft_forward(&table, x.data(), packed.data());
        rdft_inverse(&table, packed.data(), back.data());
        const std::string size = std::to_string(n);
        ASSERT_TRUE(WriteCase(dir.File("packed_" + size + ".f32"), x, packed));
        ASSERT_TRUE(WriteCase(dir.File("inverse_" + size + ".f32"), x, back));
    }
    // Raw rdft goes on to 4096 points, past the sizes rdft_table_init accepts (1024 is refused
    // below), hence a separate loop with its own ip and w.
    for (size_t n = 2; n <= 4096; n *= 2) {
        const auto x = Noise(n, seed++);
        std::vector<float> a(x);
        // Fresh zeros for each size make rdft build its tables again instead of reusing those of
        // the previous size.
        std::vector<size_t> ip(2 + 64, 0);
        std::vector<float> w(n / 2);
        rdft(n, 1, a.data(), ip.data(), w.data());
        ASSERT_TRUE(WriteCase(dir.File("raw_" + std::to_string(n) + ".f32"), x, a));
    }
    const auto check =
        testkit::RunCommand(testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                                   "engine/audio/dsp/tests/py/v72_rdft.py") +
                                " " + testkit::ShellQuote(dir.path()),
                            true);
    EXPECT_TRUE(check.ok()) << check.output;
    // The script must also print "ok" on a line of its own, so a run that ends before its verdict
    // does not pass.
    EXPECT_NE(check.output.find("\nok\n"), std::string::npos) << check.output;
    std::printf("%s", check.output.c_str());  // the relative error of every size
}

// Signals whose packed spectrum is known exactly: {index, value}, all other values 0.
TEST(RealFft, KnownSpectraLandInThePackedSlots) {
    constexpr size_t n = 64;
    constexpr double kPi = 3.14159265358979323846;
    struct Case {
        const char* name;
        // Plain function pointers accept only lambdas without captures. That works because n and
        // kPi are constexpr; as ordinary variables they would need capturing.
        double (*signal)(size_t j);
        size_t index;
        float value;
    };
    // The expected slots show the packing: DC at 0, the cosine part of bin k at 2k - 1, its sine
    // part at 2k, and Nyquist at n - 1. Bin 3 gives 5 and 6, bin 31 gives 61, Nyquist gives 63.
    // The forward transform divides by n: a unit cosine sums to n / 2 = 32 in its bin, and 32 / 64
    // = 0.5. A sine comes out negative.
    const Case cases[] = {
        {"constant", [](size_t) { return 1.0; }, 0, 1.0f},
        {"nyquist", [](size_t j) { return j % 2 ? -1.0 : 1.0; }, n - 1, 1.0f},
        {"cosine bin 3", [](size_t j) { return std::cos(2 * kPi * 3.0 * j / n); }, 5, 0.5f},
        {"sine bin 3", [](size_t j) { return std::sin(2 * kPi * 3.0 * j / n); }, 6, -0.5f},
        {"cosine bin 31", [](size_t j) { return std::cos(2 * kPi * 31.0 * j / n); }, 61, 0.5f},
    };
    FftTable table;
    rdft_table_init(&table, n);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(n), out(n);
        for (size_t j = 0; j < n; ++j) x[j] = static_cast<float>(c.signal(j));
        rdft_forward(&table, x.data(), out.data());
        for (size_t k = 0; k < n; ++k)
            EXPECT_NEAR(out[k], k == c.index ? c.value : 0.0f, 1e-6f) << "index " << k;
    }
    // The smallest size that the edge list names: a constant over 8 samples.
    FftTable eight;
    rdft_table_init(&eight, 8);
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float out[8];
    rdft_forward(&eight, ones, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    for (size_t k = 1; k < 8; ++k) EXPECT_NEAR(out[k], 0.0f, 1e-7f) << k;
}

TEST(RealFft, RawInverseScalesByHalfTheSizeAndTablesRebuildOnDemand) {
    std::vector<size_t> ip(66, 0);
    // Half of the largest size, 4096 / 2, since one w serves all four sizes.
    std::vector<float> w(2048);
    // Sizes in an order that needs rebuilds (larger after smaller) and a forced rebuild.
    for (size_t n : {16u, 256u, 4096u, 64u}) {
        SCOPED_TRACE(n);
        // Tables built for 4096 points also serve 64, so without this reset nothing would be
        // rebuilt and ip[0] would not end at 16, a quarter of 64.
        if (n == 64) ip[0] = 0;
        const auto x = Noise(n, static_cast<uint32_t>(n));
        std::vector<float> a(x);
        rdft(n, 1, a.data(), ip.data(), w.data());
        rdft(n, -1, a.data(), ip.data(), w.data());
        // A raw forward and inverse pair multiplies the signal by n / 2, undone here by 2 / n. The
        // tolerance is relative to the noise peak, 20000 + 1000: 21000 * 1e-5 = 0.21.
        for (size_t j = 0; j < n; ++j)
            ASSERT_NEAR(a[j] * 2.0f / static_cast<float>(n), x[j], 21000.0f * 1e-5f) << j;
    }
    EXPECT_EQ(ip[0], 16u);  // the forced build was for 64 points
}

TEST(RealFft, InPlaceForwardAndInverseReturnTheInput) {
    FftTable table;
    rdft_table_init(&table, 128);
    const auto x = Noise(128, 99);
    std::vector<float> a(x);
    // Input and output are the same array, so neither call may read an input value it has already
    // overwritten. Unlike the raw pair, this round trip needs no rescaling.
    rdft_forward(&table, a.data(), a.data());
    rdft_inverse(&table, a.data(), a.data());
    for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(a[j], x[j], 21000.0f * 1e-5f) << j;
}

TEST(RealFft, RefusedLimitsLogOnceAndWriteNothing) {
    testkit::ApmLogCapture log;
    // Below the minimum of 2 (0, 1, -8), not a power of two (3, 768), and a power of two that is
    // too large (1024).
    for (int32_t n : {0, 1, 3, 768, 1024, -8}) {
        FftTable table;
        // A marker value, so that the 0 expected below must have been written by the refusal
        // itself.
        table.n = 77;
        rdft_table_init(&table, n);
        EXPECT_EQ(table.n, 0) << n;
    }
    EXPECT_EQ(log.lines().size(), 6u);

    log.clear();
    FftTable refused;
    rdft_table_init(&refused, 100);
    FftTable good;
    rdft_table_init(&good, 16);
    log.clear();
    std::vector<float> in(16, 1.0f), out(16, 42.0f);
    rdft_forward(&refused, in.data(), out.data());
    rdft_inverse(&refused, in.data(), out.data());
    // n stays a valid 16 and only the index table disagrees, so checking n alone would let this
    // table through.
    FftTable broken = good;
    broken.ip[0] = 1000;  // tables that do not belong to n
    rdft_forward(&broken, in.data(), out.data());
    rdft_forward(nullptr, in.data(), out.data());
    rdft_forward(&good, nullptr, out.data());
    rdft_inverse(&good, in.data(), nullptr);
    EXPECT_EQ(out, std::vector<float>(16, 42.0f));
    // The lines follow the call order: refused forward, refused inverse, broken table, null table,
    // null input, null output. The indices below rely on it, and "(nil)" is how glibc prints a
    // null pointer.
    ASSERT_EQ(log.lines().size(), 6u);
    EXPECT_NE(log.lines()[3].find("table=(nil)"), std::string::npos) << log.lines()[3];
    EXPECT_NE(log.lines()[4].find("in=(nil)"), std::string::npos) << log.lines()[4];
    EXPECT_EQ(log.lines()[0].rfind("[ZanfoApm]: (fft4g: ", 0), 0u) << log.lines()[0];

    log.clear();
    // Twelve values are far too few for the 8192-point call, so the refusal has to come before any
    // element is touched.
    std::vector<float> a(12, 5.0f);
    std::vector<size_t> ip(8, 0);
    std::vector<float> w(8);
    rdft(12, 1, a.data(), ip.data(), w.data());
    rdft(8192, 1, a.data(), ip.data(), w.data());
    rdft(8, 1, a.data(), nullptr, w.data());
    EXPECT_EQ(a, std::vector<float>(12, 5.0f));
    EXPECT_EQ(log.lines().size(), 3u);
}

// Four lanes against four rdft calls, bit for bit, in every size and both directions; lanes
// with different content catch a lane mix-up, the odd sizes the radix-2 last stage.
TEST(RealFft, FourLanesGiveRdftsBitsInEverySizeAndDirection) {
    for (int32_t n = 2; n <= kFftTableMaxSize; n *= 2) {
        FftTable table;
        rdft_table_init(&table, n);
        ASSERT_EQ(table.n, n);
        for (int sign : {1, -1}) {
            std::vector<std::vector<float>> lanes;
            for (uint32_t t = 0; t < 4; ++t) lanes.push_back(Noise(n, 100 * n + 10 * t + sign));
            // The silent lane must stay silent: anything leaking from a neighbour shows up against
            // zeros.
            lanes[3].assign(n, 0.0f);  // a silent lane among loud ones
            std::vector<float> interleaved(4 * n);
            for (int32_t j = 0; j < n; ++j) {
                for (int t = 0; t < 4; ++t) interleaved[4 * j + t] = lanes[t][j];
            }
            rdft_x4(&table, sign, interleaved.data());
            for (int t = 0; t < 4; ++t) {
                // rdft takes writable ip and w, so it gets a copy and the table under test stays
                // as rdft_x4 used it.
                FftTable own = table;
                rdft(n, sign, lanes[t].data(), own.ip, own.w);
                for (int32_t j = 0; j < n; ++j) {
                    // Comparing bytes also tells -0.0 from 0.0, which a float comparison treats as
                    // equal.
                    ASSERT_EQ(std::memcmp(&interleaved[4 * j + t], &lanes[t][j], sizeof(float)), 0)
                        << "n=" << n << " sign=" << sign << " lane=" << t << " j=" << j << " "
                        << interleaved[4 * j + t] << " vs " << lanes[t][j];
                }
            }
        }
    }
}

// The fused constraint against its steps on rdft_x4, bit for bit, in every size, from arrays
// aligned to 16 bytes (transformed where they lie) and from misaligned ones (copied).
TEST(RealFft, FourLaneConstraintGivesItsStepsBits) {
    for (int32_t n = 2; n <= kFftTableMaxSize; n *= 2) {
        FftTable table;
        rdft_table_init(&table, n);
        ASSERT_EQ(table.n, n);
        const size_t values = 4 * static_cast<size_t>(n);
        std::vector<float> spectra = Noise(values, 7 * n);
        for (size_t j = 3; j < values; j += 4) spectra[j] = 0.0f;  // a silent lane
        // Cancels the factor n / 2 that the inverse and forward pair would otherwise leave.
        const float scale = 2.0f / static_cast<float>(n);
        std::vector<float> expected = spectra;
        rdft_x4(&table, -1, expected.data());
        // Keeps the first half of the time samples in every lane and zeroes the rest. With n = 8
        // there are 32 floats, and the first 16 are samples 0 to 3 of the four lanes.
        for (size_t j = 0; j < values; ++j)
            expected[j] = j < values / 2 ? expected[j] * scale : 0.0f;
        rdft_x4(&table, 1, expected.data());
        // Offset 1 moves both arrays 4 bytes off the 16-byte boundary; the asserts below confirm
        // that offset 0 really is aligned. The extra element in each vector makes room for the
        // shift.
        for (size_t offset : {0, 1}) {
            std::vector<float> a(values + 1), out(values + 1, -1.0f);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 16, 0u);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(out.data()) % 16, 0u);
            std::copy(spectra.begin(), spectra.end(), a.begin() + offset);
            rdft_x4_constrain(&table, a.data() + offset, out.data() + offset, scale);
            for (size_t j = 0; j < values; ++j) {
                ASSERT_EQ(std::memcmp(&out[offset + j], &expected[j], sizeof(float)), 0)
                    << "n=" << n << " offset=" << offset << " j=" << j << " " << out[offset + j]
                    << " vs " << expected[j];
            }
        }
    }
}

TEST(RealFft, FourLanesRefuseBrokenTablesAndNullArrays) {
    FftTable refused;
    rdft_table_init(&refused, 100);
    FftTable good;
    rdft_table_init(&good, 16);
    FftTable broken = good;
    // The earlier refusal test damages ip[0]; this one damages ip[1], so both entries have to be
    // checked against n.
    broken.ip[1] = 1000;
    testkit::ApmLogCapture log;
    std::vector<float> a(64, 3.0f);
    rdft_x4(&refused, 1, a.data());
    rdft_x4(&broken, -1, a.data());
    rdft_x4(nullptr, 1, a.data());
    rdft_x4(&good, 1, nullptr);
    std::vector<float> out(64, 3.0f);
    rdft_x4_constrain(&broken, a.data(), out.data(), 1.0f);
    rdft_x4_constrain(&good, a.data(), nullptr, 1.0f);
    EXPECT_EQ(a, std::vector<float>(64, 3.0f));
    EXPECT_EQ(out, std::vector<float>(64, 3.0f));
    ASSERT_EQ(log.lines().size(), 6u);
    EXPECT_NE(log.lines()[4].find("rdft_x4_constrain: bad arguments"), std::string::npos)
        << log.lines()[4];
    EXPECT_NE(log.lines()[0].find("rdft_x4: bad arguments"), std::string::npos) << log.lines()[0];
}

TEST(RealFft, TransformsDoNotAllocate) {
    FftTable table;
    rdft_table_init(&table, 512);
    const auto x = Noise(512, 7);
    std::vector<float> spectrum(512), back(512), a(x);
    std::vector<size_t> ip(66, 0);
    std::vector<float> w(256);
    rdft(512, 1, a.data(), ip.data(), w.data());  // builds the tables outside the count
    // Counting starts only after every vector and table exists, so the transforms alone can raise
    // it.
    testkit::AllocationCounter counter;
    for (int round = 0; round < 10; ++round) {
        rdft_forward(&table, x.data(), spectrum.data());
        rdft_inverse(&table, spectrum.data(), back.data());
        rdft(512, 1, a.data(), ip.data(), w.data());
        // Nothing rescales between rounds, so a grows 256-fold each time: 2^80 after ten, about
        // 2.5e28 from a peak of 21000, still within float range.
        rdft(512, -1, a.data(), ip.data(), w.data());
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_apm::real_fft_test
