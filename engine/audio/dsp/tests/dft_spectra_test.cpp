// Analysis windows and frame assembly, the forward real FFT and its two read-outs against numpy,
// and the broken preconditions of both modules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/DftSpectra.h"
#include "engine/audio/dsp/WindowedFrames.h"
#include "testing/TestKit.h"

namespace zanfo_apm::dft_spectra_test {
namespace {

// The position is the wintype value and ends up in the file name, so the order has to follow
// wintype: type 1 with 255 samples becomes window_hamming_255.f32.
const char* const kWindowNames[] = {"hann", "hamming", "triangular"};

// Both calls get nothing but the record, so N, Offset and wintype have to be set before them. A
// value that breaks a precondition ends the process in here, which the death tests below rely on.
OWAS Configured(int32_t n, int32_t offset, int32_t wintype) {
    OWAS owas{};
    owas.N = n;
    owas.Offset = offset;
    owas.wintype = wintype;
    winopt_clear(&owas);
    winopt_cfg(&owas);
    return owas;
}

// The seed makes a run repeatable. The added 700 shifts the range to about -19300 to 20700 and
// gives the signal a mean, so bin 0 is tested with a real offset as well.
std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-20000.0f, 20000.0f);
    std::vector<float> x(n);
    for (auto& v : x) v = value(random) + 700.0f;
    return x;
}

// Raw floats in the machine's own byte order, without a header: the number of values follows from
// the file size alone.
bool WriteFloats(const std::string& path, const std::vector<float>& values) {
    return testkit::WriteFileBytes(path, values.data(), values.size() * sizeof(float));
}

// Windows of every type (odd and even lengths) and the transforms of every size, checked by
// numpy in one script run.
TEST(DftSpectra, WindowsAndTransformsMatchNumpy) {
    testkit::TempDir dir("zanfo_dfts");
    ASSERT_FALSE(dir.path().empty());
    for (int32_t n : {2, 7, 8, 255, 256, 512, 2048}) {
        for (int32_t type = 0; type < 3; ++type) {
            // Offset equal to N satisfies 0 < Offset <= N for every length in the list; just the
            // coefficients are read here, so the overlap plays no part.
            const OWAS owas = Configured(n, n, type);
            ASSERT_TRUE(WriteFloats(dir.File("window_" + std::string(kWindowNames[type]) + "_" +
                                             std::to_string(n) + ".f32"),
                                    std::vector<float>(owas.win, owas.win + n)));
        }
    }
    // Counted up per size, so size 8 uses seed 3, size 16 seed 4, and each transform gets its own
    // noise.
    uint32_t seed = 3;
    // Doubling from 8 keeps n a power of two, which opt_rfftcfg insists on.
    for (int32_t n = 8; n <= kRfftMaxN; n *= 2) {
        RFFTCFG cfg{};
        EXPECT_EQ(opt_rfftcfg(&cfg, n), 0);
        const auto x = Noise(static_cast<size_t>(n), seed++);
        // opt_rfft works in place, so it gets a copy; x is still needed as the input part of each
        // file.
        std::vector<float> a(x);
        ASSERT_EQ(opt_rfft(&cfg, a.data(), n), 0);
        // A real signal of n samples has n / 2 + 1 distinct bins, 5 for n = 8, while the complex
        // read-out gets two arrays of the full n.
        std::vector<float> power(static_cast<size_t>(n / 2 + 1)), re(x.size()), im(x.size());
        opt_powspec(a.data(), power.data(), n / 2 + 1);
        opt_rfft2complex(re.data(), im.data(), a.data(), n);
        const std::string size = std::to_string(n);
        // Puts the input samples in front of the results, so the reference needs no copy of the
        // random generator. For n = 8 the power file holds 8 + 5 floats and the complex file 8 + 8
        // + 8. The first parameter is taken by value, so the insertions leave the caller's vector
        // as it was.
        auto with_input = [&x](std::vector<float> out, const std::vector<float>& more = {}) {
            out.insert(out.begin(), x.begin(), x.end());
            out.insert(out.end(), more.begin(), more.end());
            return out;
        };
        ASSERT_TRUE(WriteFloats(dir.File("rfft_" + size + ".f32"), with_input(a)));
        ASSERT_TRUE(WriteFloats(dir.File("powspec_" + size + ".f32"), with_input(power)));
        ASSERT_TRUE(WriteFloats(dir.File("complex_" + size + ".f32"), with_input(re, im)));
    }
    // The directory is the one argument added to the command; size and window type are carried by
    // the file names, so renaming a file above means changing the script too.
    const auto check =
        testkit::RunCommand(testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                                   "engine/audio/dsp/tests/py/l73_reference.py") +
                                " " + testkit::ShellQuote(dir.path()),
                            true);
    EXPECT_TRUE(check.ok()) << check.output;
    // EXPECT_TRUE does not leave the test, so the output is printed after a pass and after a
    // failure.
    std::printf("%s", check.output.c_str());
}

TEST(DftSpectra, ConstantSignalAndLengthRefusal) {
    RFFTCFG cfg{};
    opt_rfftcfg(&cfg, 64);
    std::vector<float> a(64, 3.0f);
    ASSERT_EQ(opt_rfft(&cfg, a.data(), 64), 0);
    // The forward transform is not scaled: bin 0 is the plain sum, 64 * 3 = 192. A constant
    // cancels out in every other bin, so all the remaining slots must be close to zero.
    EXPECT_FLOAT_EQ(a[0], 192.0f);
    for (size_t k = 1; k < a.size(); ++k) EXPECT_NEAR(a[k], 0.0f, 1e-4f) << k;
    std::vector<float> power(33);
    opt_powspec(a.data(), power.data(), 33);
    // The power is the squared magnitude without any division by n: 192 * 192 = 36864.
    EXPECT_FLOAT_EQ(power[0], 192.0f * 192.0f);

    // Another length than the configured one: -1, the data untouched.
    std::vector<float> b(128, 5.0f);
    // The buffer has 128 samples so that both the longer and the shorter length stay inside it,
    // even if the transform were to run.
    EXPECT_EQ(opt_rfft(&cfg, b.data(), 128), -1);
    EXPECT_EQ(opt_rfft(&cfg, b.data(), 32), -1);
    for (float v : b) ASSERT_EQ(v, 5.0f);
    // The tables are built once: a transform does not change them.
    const RFFTCFG before = cfg;
    // The data is the spectrum left by the first call; its content does not matter, as only the
    // record is compared.
    opt_rfft(&cfg, a.data(), 64);
    EXPECT_EQ(std::memcmp(&before, &cfg, sizeof(cfg)), 0);
}

// Frames are the last N samples of (N - Offset zeros, then every hop so far) times the window.
// {N, Offset, wintype}: overlap larger than the hop, no overlap, overlap smaller than the hop, the
// largest window with the largest overlap.
TEST(WindowedFrames, FramesAreTheLastNSamplesTimesTheWindow) {
    struct Case {
        int32_t n;
        int32_t offset;
        int32_t wintype;
    };
    const Case cases[] = {
        {256, 64, 0}, {512, 512, 0}, {300, 200, 1}, {2048, 1, 2}, {2048, 2048, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.n << " Offset " << c.offset);
        OWAS owas = Configured(c.n, c.offset, c.wintype);
        // With these zeros in front, the stream is exactly N long after the first hop, so the
        // first frame starts at index 0: 192 zeros + 64 samples = 256.
        std::vector<int16_t> stream(static_cast<size_t>(c.n - c.offset), 0);
        std::vector<float> frame(static_cast<size_t>(c.n));
        // Enough hops to push out the leading zeros and replace the whole history again: N 256
        // with Offset 64 gives 2 * 256 / 64 + 2 = 10. Offset 1 with N 2048 would need 4098, so the
        // loop stops at 40.
        const int hops = std::max(6, 2 * c.n / c.offset + 2);
        for (int h = 0; h < std::min(hops, 40); ++h) {
            std::vector<int16_t> hop(static_cast<size_t>(c.offset));
            // A rising count from 1 to 30000 fits 16 bits and is never 0, so a frame shifted by
            // one sample or a stray zero from the history shows up.
            for (size_t i = 0; i < hop.size(); ++i)
                hop[i] = static_cast<int16_t>(1 + (stream.size() + i) % 30000);
            stream.insert(stream.end(), hop.begin(), hop.end());
            winopt_frame(&owas, hop.data(), frame.data());
            const size_t first = stream.size() - static_cast<size_t>(c.n);
            for (int32_t i = 0; i < c.n; ++i) {
                // Exact equality is intended: a 16-bit sample converts to float without loss, and
                // the expected value is the same single product.
                ASSERT_EQ(frame[i], static_cast<float>(stream[first + i]) * owas.win[i])
                    << "hop " << h << " sample " << i;
            }
        }
    }
}

// After a clear, with N 256 and Offset 64 (rectangle-free check on the raw samples): the first
// frames start with 192, 128 and 64 zeros, the fourth with none.
TEST(WindowedFrames, LeadingZerosAfterAClear) {
    OWAS owas = Configured(256, 64, 1);  // Hamming has no zero coefficient
    std::vector<int16_t> hop(64, 1000);
    std::vector<float> frame(256);
    // Each hop replaces 64 of the zeros: 256 - 64 = 192, then 128, 64 and 0. The fifth frame shows
    // that none come back.
    const int expected[] = {192, 128, 64, 0, 0};
    for (int expect : expected) {
        winopt_frame(&owas, hop.data(), frame.data());
        // Neither the samples nor the Hamming coefficients are 0, so a zero in the frame can only
        // come from the cleared history.
        int zeros = 0;
        while (zeros < 256 && frame[static_cast<size_t>(zeros)] == 0.0f) ++zeros;
        EXPECT_EQ(zeros, expect);
    }
    // Clears the history after it has filled up, without configuring again. The non-zero sample at
    // 192 therefore also shows that the window coefficients survive a clear.
    winopt_clear(&owas);
    winopt_frame(&owas, hop.data(), frame.data());
    EXPECT_EQ(frame[191], 0.0f);
    EXPECT_NE(frame[192], 0.0f);
}

// The window formulas at their fixed points: symmetric ends, the middle, a one-sample window.
TEST(WindowedFrames, WindowFixedPoints) {
    struct Case {
        int32_t n;
        int32_t wintype;
        int32_t index;
        float value;
    };
    // An odd length has a sample right in the middle (index 128 of 257), so it reaches 1. With 256
    // samples the triangle peaks between 127 and 128, and both give 254 / 255. The rows with N 1
    // cover the length where N - 1, the divisor, is 0.
    const Case cases[] = {
        {256, 0, 0, 0.0f},
        {256, 0, 255, 0.0f},
        {257, 0, 128, 1.0f},
        {256, 1, 0, 0.08f},
        {257, 1, 128, 1.0f},
        {256, 2, 0, 0.0f},
        {256, 2, 127, 254.0f / 255.0f},
        {256, 2, 128, 2.0f - 256.0f / 255.0f},
        {257, 2, 128, 1.0f},
        {1, 0, 0, 1.0f},
        {1, 2, 0, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "N " << c.n << " type " << c.wintype << " index " << c.index);
        const OWAS owas = Configured(c.n, c.n, c.wintype);
        EXPECT_NEAR(owas.win[c.index], c.value, 1e-6f);
    }
}

// The check text is part of a regular expression, so callers escape brackets and dots. The anchors
// at both ends make any additional error output a failure; the line number may be any.
std::string Report(const char* source, const std::string& check) {
    return "^\n\n#\n# Fatal error in " + std::string(source) +
           ", line [0-9]+\n# last system error:    \n# Check failed: " + check + "\n# \n#\n$";
}

TEST(DftSpectraDeathTest, BrokenPreconditionsStopWithTheReport) {
    // This style starts the test program anew for each death statement instead of continuing in a
    // forked copy, so everything ahead of a statement runs again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int32_t n;
        int32_t offset;
        int32_t wintype;
        const char* check;
    };
    // Each row breaks a single rule, so the report names that one: 2049 is paired with Offset
    // 2049, which would be a valid offset for that N.
    const Case window_cases[] = {
        {2049, 2049, 0, "N <= WIN_MAX \\(2049 vs\\. 2048\\)"},
        {512, 0, 0, "Offset > 0 \\(0 vs\\. 0\\)"},
        {256, 257, 0, "Offset <= N \\(257 vs\\. 256\\)"},
        {512, -4, 0, "Offset > 0 \\(-4 vs\\. 0\\)"},
        {256, 64, 3, "wintype <= 2 \\(3 vs\\. 2\\)"},
        {256, 64, -1, "wintype >= 0 \\(-1 vs\\. 0\\)"},
    };
    for (const auto& c : window_cases) {
        SCOPED_TRACE(c.check);
        EXPECT_DEATH(Configured(c.n, c.offset, c.wintype), Report("winopt", c.check));
    }
    // A record changed after configuration is caught before it is framed.
    EXPECT_DEATH(
        {
            OWAS owas = Configured(2048, 1, 0);
            owas.Offset = 0;
            int16_t hop[1] = {};
            float frame[2048];
            winopt_frame(&owas, hop, frame);
        },
        Report("winopt", "Offset > 0 \\(0 vs\\. 0\\)"));

    // 1024 and 4 are powers of two outside the range, 96 is inside the range but no power of two:
    // 96 & 95 = 64, the value in the report.
    const struct {
        int32_t n;
        const char* check;
    } fft_cases[] = {
        {1024, "n <= 512 \\(1024 vs\\. 512\\)"},
        {4, "n >= 8 \\(4 vs\\. 8\\)"},
        {96, "\\(n & \\(n - 1\\)\\) == 0 \\(64 vs\\. 0\\)"},
    };
    for (const auto& c : fft_cases) {
        SCOPED_TRACE(c.check);
        EXPECT_DEATH(
            {
                RFFTCFG cfg{};
                opt_rfftcfg(&cfg, c.n);
            },
            Report("DFTs", c.check));
    }
    // The length matches the configuration, so this is not the -1 refusal: a record whose table
    // size no longer fits n, 1000 instead of 64 / 4 = 16, stops the process.
    EXPECT_DEATH(
        {
            RFFTCFG cfg{};
            opt_rfftcfg(&cfg, 64);
            cfg.ip[0] = 1000;
            float a[64] = {};
            opt_rfft(&cfg, a, 64);
        },
        Report("DFTs", "ip\\[0\\] == n / 4 \\(1000 vs\\. 16\\)"));
    // Two bins are the least that is accepted; the arrays have room for more, so the count alone
    // is at fault.
    EXPECT_DEATH(
        {
            float a[4] = {};
            float p[4];
            opt_powspec(a, p, 1);
        },
        Report("DFTs", "nbins >= 2 \\(1 vs\\. 2\\)"));
    // The arrays hold 8 values, so nothing but the odd count is wrong; 7 % 2 = 1 is the value in
    // the report.
    EXPECT_DEATH(
        {
            float a[8] = {};
            float re[8];
            float im[8];
            opt_rfft2complex(re, im, a, 7);
        },
        Report("DFTs", "n % 2 == 0 \\(1 vs\\. 0\\)"));
}

}  // namespace
}  // namespace zanfo_apm::dft_spectra_test
