// The sparse FIR filter against direct convolution over blocks of every length, its kept state,
// and the fatal check reports (exact text, line by line).

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/RunTimeChecks.h"
#include "engine/audio/dsp/SparseFirFilter.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::sparse_fir_test {
namespace {

struct Shape {
    std::vector<float> coeffs;
    size_t sparsity;
    size_t offset;
};

// y[i] = sum over j of coeff[j] * x[i - j * sparsity - offset], samples before 0 being 0.
std::vector<double> Convolve(const Shape& shape, const std::vector<float>& x) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < shape.coeffs.size(); ++j) {
            const size_t delay = j * shape.sparsity + shape.offset;
            if (i >= delay) y[i] += static_cast<double>(shape.coeffs[j]) * x[i - delay];
        }
    return y;
}

TEST(SparseFir, StreamedBlocksEqualOneConvolution) {
    const Shape shapes[] = {
        {{1.0f}, 1, 0},                      // passes the input through
        {{1.0f, 1.0f}, 4, 1},                // in[i - 1] + in[i - 5]
        {{0.5f, -0.25f, 2.0f, 1.5f}, 4, 3},  // the filter bank's longest phase
        {{0.3f, 0.3f, 0.3f}, 1, 0},          // dense
        {{-1.0f}, 5, 7},                     // a pure delay
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 3, 0},
    };
    // Block lengths shorter than, equal to and longer than every state, and empty blocks.
    const size_t lengths[] = {1, 5, 0, 13, 16, 160, 2, 3, 40, 0, 7, 100};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (const auto& shape : shapes) {
        SCOPED_TRACE("taps " + std::to_string(shape.coeffs.size()) + " sparsity " +
                     std::to_string(shape.sparsity) + " offset " + std::to_string(shape.offset));
        SparseFirPtr filter(SparseFir_Create(shape.coeffs.data(), shape.coeffs.size(),
                                             shape.sparsity, shape.offset));
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->state.size(), shape.sparsity * (shape.coeffs.size() - 1) + shape.offset);
        std::vector<float> x, y;
        for (size_t length : lengths) {
            std::vector<float> block(length), out(length);
            for (auto& v : block) v = value(random);
            SparseFir_Filter(filter.get(), block.data(), length, out.data());
            x.insert(x.end(), block.begin(), block.end());
            y.insert(y.end(), out.begin(), out.end());
        }
        const auto want = Convolve(shape, x);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[i], 2e-3) << "sample " << i;
    }
}

TEST(SparseFir, StateKeepsTheLastInputsOldestFirst) {
    const float coeffs[] = {1.0f, 1.0f, 1.0f, 1.0f};
    SparseFirPtr filter(SparseFir_Create(coeffs, 4, 4, 1));
    ASSERT_EQ(filter->state.size(), 13u);
    std::vector<float> first(20), out(20);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(i + 1);
    SparseFir_Filter(filter.get(), first.data(), first.size(), out.data());
    EXPECT_EQ(filter->state, std::vector<float>(first.end() - 13, first.end()));
    // A block shorter than the state shifts the older values and appends the new ones.
    const std::vector<float> second = {-1, -2, -3, -4, -5};
    SparseFir_Filter(filter.get(), second.data(), second.size(), out.data());
    std::vector<float> want(first.end() - 8, first.end());
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(filter->state, want);
}

TEST(SparseFir, NullPointersLogAndWriteNothing) {
    testkit::ApmLogCapture log;
    const float coeffs[] = {1.0f, 2.0f};
    EXPECT_EQ(SparseFir_Create(nullptr, 2, 1, 0), nullptr);
    SparseFirPtr filter(SparseFir_Create(coeffs, 2, 1, 0));
    float in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    SparseFir_Filter(filter.get(), nullptr, 4, out);
    SparseFir_Filter(filter.get(), in, 4, nullptr);
    SparseFir_Filter(nullptr, in, 4, out);
    SparseFir_Filter(filter.get(), nullptr, 0, nullptr);  // nothing to do: no message
    for (float v : out) EXPECT_EQ(v, 9.0f);
    EXPECT_EQ(filter->state, std::vector<float>{0.0f});
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_NE(log.lines()[1].find("in=(nil)"), std::string::npos) << log.lines()[1];
    EXPECT_EQ(log.lines()[3].rfind("[ZanfoApm]: (sparse_fir_filter: ", 0), 0u) << log.lines()[3];
}

TEST(RunTimeChecks, CheckedDivExactDividesMultiples) {
    EXPECT_EQ(CheckedDivExact(480, 3), 160u);
    EXPECT_EQ(CheckedDivExact(0, 3), 0u);
    EXPECT_EQ(CheckedDivExact(7, 7), 1u);
}

// `text` as a POSIX extended regular expression that matches it and nothing else.
std::string Exactly(const std::string& text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string("\\.[]()*+?{}|^$").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// "\n\n#\n# Fatal error in <source>, line <line>\n# last system error:    \n# Check failed: "
// "<check>\n# <extra>\n#\n"
std::string Report(const std::string& source, int line, const std::string& check,
                   const std::string& extra) {
    return "\n\n#\n# Fatal error in " + source + ", line " + std::to_string(line) +
           "\n# last system error:    \n# Check failed: " + check + "\n# " + extra + "\n#\n";
}

TEST(RunTimeChecksDeathTest, ReportsAreExactLineByLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const float coeffs[] = {1.0f};
    EXPECT_DEATH(SparseFir_Create(coeffs, 0, 1, 0),
                 Exactly(Report("sparse_fir_filter", 29, "num_nonzero_coeffs >= 1 (0 vs. 1)", "")));
    EXPECT_DEATH(SparseFir_Create(coeffs, 1, 0, 0),
                 Exactly(Report("sparse_fir_filter", 30, "sparsity >= 1 (0 vs. 1)", "")));
    EXPECT_DEATH(CheckedDivExact(10, 4), Exactly(Report("checks", 255, "a % b == 0 (2 vs. 0)",
                                                        "10 is not evenly divisible by 4")));
    EXPECT_DEATH(CheckedDivExact(10, 0),
                 "^\n\n#\n# Fatal error in checks, line [0-9]+\n"
                 "# last system error:    \n# Check failed: b != 0 "
                 "\\(0 vs\\. 0\\)\n# \n#\n$");
    // Any comparison: the operands evaluated once each, the extra text after the check line.
    EXPECT_DEATH(
        {
            int evaluations = 0;
            APM_CHECK_OP("some_module", 42, "x == y", ++evaluations, ==, 2)
                << "count " << evaluations;
        },
        Exactly(Report("some_module", 42, "x == y (1 vs. 2)", "count 1")));
    int passed = 0;
    APM_CHECK_OP("some_module", 1, "x == y", ++passed, ==, 1) << "never shown";
    APM_CHECK_GE("some_module", passed, 1);
    EXPECT_EQ(passed, 1);
}

}  // namespace
}  // namespace zanfo_apm::sparse_fir_test
