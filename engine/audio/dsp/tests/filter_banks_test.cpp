// The filter banks against scipy.signal.lfilter / sosfilt in double precision (5 s of noise in
// 160-frame blocks, mono and stereo, within one LSB), their documented edge cases, and the
// limits that must leave the output untouched with one log line.

#include "engine/audio/dsp/FilterBanks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace filter_banks_test {
namespace {

constexpr int kRate = 8000;
constexpr int kBlockFrames = 160;
// 40000 frames make exactly 250 blocks of 160, so no part of the input is left unfiltered.
constexpr int kFrames = 5 * kRate;

// The seed makes a run repeatable. The tests feed the same samples to both sides of a comparison,
// so no expected value depends on how a library draws its normal numbers.
std::vector<int16_t> Noise(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, 6000.0);
    std::vector<int16_t> out(count);
    // Clamps first, because converting a double outside the int16_t range is undefined.
    for (auto& v : out) v = static_cast<int16_t>(std::clamp(dist(rng), -32768.0, 32767.0));
    return out;
}

std::string JsonList(const std::vector<double>& values) {
    std::string text = "[";
    char number[40];
    for (size_t i = 0; i < values.size(); ++i) {
        // 17 significant digits bring a double back unchanged, so the reference filters with the
        // same coefficients as the record.
        std::snprintf(number, sizeof number, "%s%.17g", i ? ", " : "", values[i]);
        text += number;
    }
    return text + "]";
}

// A filter as both the record and the reference see it: coefficients already rounded to the
// record's precision.
struct FilterCase {
    const char* name;
    // Chooses filter_memory_d and its calls. Those coefficients stay unrounded, and order and nsec
    // are not passed on.
    bool double_record;
    int type;
    int channels;
    // For sections the coefficients lie section after section, order + 1 for each: order 2 with 3
    // sections takes 9 in b and 9 in a.
    std::vector<double> b;
    std::vector<double> a;
    // Order and nsec matter for sections only; the other cases leave them at 0.
    int order = 0;
    int nsec = 0;
};

// Passes the filter as JSON and the samples as raw 16-bit data to a Python script, then reads back
// its output. ASSERT cannot be used in a function that returns a value, so a failed run goes on to
// return what it has, and the caller stops on the size check.
std::vector<int16_t> Reference(const FilterCase& c, const std::vector<int16_t>& input) {
    testkit::TempDir dir("f72_filter");
    const std::string filter =
        std::string("{\"kind\": \"") + (c.type == kFilterTypeSections ? "sections" : "ba") +
        "\", \"channels\": " + std::to_string(c.channels) +
        ", \"order\": " + std::to_string(c.order) + ", \"nsec\": " + std::to_string(c.nsec) +
        ", \"b\": " + JsonList(c.b) + ", \"a\": " + JsonList(c.a) + "}";
    EXPECT_TRUE(testkit::WriteFileText(dir.File("filter.json"), filter));
    EXPECT_TRUE(testkit::WriteFileBytes(dir.File("in.raw"), input.data(), input.size() * 2));
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/audio/dsp/tests/py/f72_filter_ref.py") +
        " " + dir.File("filter.json") + " " + dir.File("in.raw") + " " + dir.File("out.raw"));
    EXPECT_TRUE(run.ok()) << run.output;
    const auto bytes = testkit::ReadFileBytes(dir.File("out.raw"));
    std::vector<int16_t> out(bytes.size() / 2);
    // The guard avoids a memcpy with the null pointer that an empty vector may give.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Two overloads under one name let RunBlocks serve both record types.
int Process(filter_memory& mem, const int16_t* in, int n, int16_t* out) {
    return fliter_proc(&mem, in, n, out);
}
int Process(filter_memory_d& mem, const int16_t* in, int n, int16_t* out) {
    return fliter_proc_d(&mem, in, n, out);
}

// Runs the case in blocks of 160 frames; `in_place` filters each block over its own input.
template <typename Memory>
std::vector<int16_t> RunBlocks(Memory& mem, const std::vector<int16_t>& input, int channels,
                               bool in_place, int* allocations) {
    std::vector<int16_t> out(input.size());
    std::vector<int16_t> block(input.size());
    // Counts samples, not frames: 160 for mono and 320 for stereo, which is also what the filter
    // calls expect.
    const int n = kBlockFrames * channels;
    int rc = kFilterOk;
    // Created after the buffers and stopped before the check, so that only the filter calls in the
    // loop are counted.
    testkit::AllocationCounter counter;
    for (size_t pos = 0; pos + n <= input.size(); pos += n) {
        if (in_place) {
            std::memcpy(&block[pos], &input[pos], n * 2);
            // The OR keeps a failure from an early block visible after later blocks succeed.
            rc |= Process(mem, &block[pos], n, &block[pos]);
        } else {
            rc |= Process(mem, &input[pos], n, &out[pos]);
        }
    }
    *allocations = counter.Stop();
    EXPECT_EQ(rc, kFilterOk);
    return in_place ? block : out;
}

// Fills in the coefficients and layout only. The caller resets the history afterwards and sets
// order and nsec where the record uses them.
template <typename Memory>
void Configure(Memory& mem, const FilterCase& c) {
    // The unary plus turns the element into a plain value, so decltype names float or double
    // rather than a reference. For the single-precision record the cast loses nothing, as its
    // coefficients were already rounded.
    for (size_t i = 0; i < c.b.size(); ++i) mem.b[i] = static_cast<decltype(+mem.b[0])>(c.b[i]);
    for (size_t i = 0; i < c.a.size(); ++i) mem.a[i] = static_cast<decltype(+mem.a[0])>(c.a[i]);
    mem.nb = static_cast<int16_t>(c.b.size());
    mem.na = static_cast<int16_t>(c.a.size());
    mem.channels = c.channels;
    mem.type = c.type;
}

// Cookbook low-pass and high-pass sections in double.
std::vector<double> Section(bool high, double f0, double q, bool denominator) {
    const double w0 = 2 * M_PI * f0 / kRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2 * q);
    const double a0 = 1 + alpha;
    // The poles are the same for low-pass and high-pass, so `high` plays no part here.
    if (denominator) return {1.0, -2 * c / a0, (1 - alpha) / a0};
    const double g = high ? (1 + c) / 2 : (1 - c) / 2;
    // The sign of the middle term makes the high-pass numerator sum to zero, which blocks a
    // constant input.
    return {g / a0, (high ? -2 : 2) * g / a0, g / a0};
}

// Multiplies two coefficient lists as polynomials, which merges two filters in series into one.
// Lengths 3 and 3 give 5, and 5 with 3 gives 7.
std::vector<double> Convolve(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> out(x.size() + y.size() - 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j) out[i + j] += x[i] * y[j];
    return out;
}

std::vector<double> Concat(std::vector<std::vector<double>> parts) {
    std::vector<double> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Goes through float and back, so the reference sees the value that the single-precision record
// stores. Otherwise coefficient rounding would count as filter error.
std::vector<double> Rounded(std::vector<double> v) {
    for (auto& x : v) x = static_cast<float>(x);
    return v;
}

// A Hamming-windowed sinc low-pass with its cut at `cut` of the Nyquist frequency.
std::vector<double> WindowedSinc(int taps, double cut) {
    std::vector<double> h(taps);
    // The tap counts used, 31 and 63, are odd, so the middle is a whole index (15 and 31) and t
    // becomes exactly 0 there.
    const double mid = (taps - 1) / 2.0;
    for (int i = 0; i < taps; ++i) {
        const double t = i - mid;
        // sin(pi * cut * t) / (pi * t) tends to `cut` as t goes to 0; the centre tap takes that
        // limit instead of dividing zero by zero.
        const double sinc = t == 0 ? cut : std::sin(M_PI * cut * t) / (M_PI * t);
        h[i] = sinc * (0.54 - 0.46 * std::cos(2 * M_PI * i / (taps - 1)));
    }
    return h;
}

std::vector<FilterCase> ReferenceCases() {
    // The pitch estimator's fifth-order low-pass.
    const std::vector<double> lp_b = {0.008233, -0.004879, 0.007632, 0.007632, -0.004879, 0.008233};
    const std::vector<double> lp_a = {1.0, -3.6868, 5.8926, -5.0085, 2.2518, -0.4271};
    const auto lp1_b = Section(false, 1000, 0.5412, false),
               lp1_a = Section(false, 1000, 0.5412, true);
    const auto lp2_b = Section(false, 1000, 1.3066, false),
               lp2_a = Section(false, 1000, 1.3066, true);
    const auto hp_b = Section(true, 120, 0.7071, false), hp_a = Section(true, 120, 0.7071, true);
    const auto hp2_b = Section(true, 300, 0.9, false), hp2_a = Section(true, 300, 0.9, true);
    std::vector<FilterCase> cases;
    // Six filters, each in mono and in stereo, make twelve cases.
    for (int ch : {1, 2}) {
        cases.push_back(
            {"fir 31 taps", false, kFilterTypeFir, ch, Rounded(WindowedSinc(31, 0.3)), {1.0}});
        cases.push_back(
            {"iir fifth order", false, kFilterTypeIir, ch, Rounded(lp_b), Rounded(lp_a)});
        cases.push_back({"second-order sections", false, kFilterTypeSections, ch,
                         Rounded(Concat({hp_b, lp1_b, lp2_b})),
                         Rounded(Concat({hp_a, lp1_a, lp2_a})), 2, 3});
        // Each fourth-order section is the product of two second-order ones, so it has five
        // coefficients on each side, ten for the two sections.
        cases.push_back({"fourth-order sections", false, kFilterTypeSections, ch,
                         Rounded(Concat({Convolve(lp1_b, lp2_b), Convolve(hp_b, hp2_b)})),
                         Rounded(Concat({Convolve(lp1_a, lp2_a), Convolve(hp_a, hp2_a)})), 4, 2});
        // The double cases are not rounded, because their record holds the coefficients at full
        // precision.
        cases.push_back(
            {"double fir 63 taps", true, kFilterTypeFir, ch, WindowedSinc(63, 0.2), {1.0}});
        cases.push_back({"double iir sixth order", true, kFilterTypeIir, ch,
                         Convolve(Convolve(hp_b, lp1_b), lp2_b),
                         Convolve(Convolve(hp_a, lp1_a), lp2_a)});
    }
    return cases;
}

TEST(FilterBanksTest, MatchScipyWithinOneLsbInBlocks) {
    // A machine without SciPy fails the test instead of passing it with nothing compared.
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    unsigned seed = 72;
    for (const FilterCase& c : ReferenceCases()) {
        SCOPED_TRACE(std::string(c.name) + (c.channels == 2 ? ", stereo" : ", mono"));
        // Raising the seed first gives each case noise of its own, starting from 73.
        const std::vector<int16_t> input = Noise(static_cast<size_t>(kFrames) * c.channels, ++seed);
        const std::vector<int16_t> expected = Reference(c, input);
        // Must stop here on a mismatch, since the loops below index both vectors with the same
        // position.
        ASSERT_EQ(expected.size(), input.size());
        // Each pass builds and resets a new record, so the in-place run starts from empty history
        // as well and can share the expected output.
        for (bool in_place : {false, true}) {
            std::vector<int16_t> got;
            // Starts at a value that the check for 0 rejects, so a count that was never set cannot
            // pass.
            int allocations = -1;
            if (c.double_record) {
                auto mem = std::make_unique<filter_memory_d>();
                Configure(*mem, c);
                fliter_reset_d(mem.get());
                got = RunBlocks(*mem, input, c.channels, in_place, &allocations);
            } else {
                auto mem = std::make_unique<filter_memory>();
                Configure(*mem, c);
                mem->order = c.order;
                mem->nsec = c.nsec;
                fliter_reset(mem.get());
                got = RunBlocks(*mem, input, c.channels, in_place, &allocations);
            }
            EXPECT_EQ(allocations, 0);
            int worst = 0;
            size_t worst_at = 0;
            double energy = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                // The subtraction is done in int, so even 32767 against -32768 gives 65535 without
                // overflow.
                const int diff = std::abs(got[i] - expected[i]);
                if (diff > worst) worst = diff, worst_at = i;
                energy += double(expected[i]) * expected[i];
            }
            EXPECT_LE(worst, 1) << "at sample " << worst_at << ": " << got[worst_at] << " vs "
                                << expected[worst_at] << (in_place ? " (in place)" : "");
            // The mean square must exceed 1e4, an average level above 100. With near-silent
            // output, a filter that returned only zeros would also stay within one LSB.
            EXPECT_GT(energy / got.size(), 1e4) << "reference output is nearly silent";
        }
    }
}

// One block through a fresh single-precision record.
std::vector<int16_t> FilterOnce(filter_memory& mem, std::vector<int16_t> in) {
    std::vector<int16_t> out(in.size());
    // The record keeps its history between calls, so repeated calls with the same record continue
    // one stream.
    EXPECT_EQ(fliter_proc(&mem, in.data(), static_cast<int>(in.size()), out.data()), kFilterOk);
    return out;
}

// Takes nb and na from the list lengths. The moving average and the sections need nb, order or
// nsec set on the returned record, as these lists cannot express them.
std::unique_ptr<filter_memory> Record(int type, int channels, std::vector<float> b,
                                      std::vector<float> a = {1.0f}) {
    auto mem = std::make_unique<filter_memory>();
    std::copy(b.begin(), b.end(), mem->b);
    std::copy(a.begin(), a.end(), mem->a);
    mem->nb = static_cast<int16_t>(b.size());
    mem->na = static_cast<int16_t>(a.size());
    mem->channels = channels;
    mem->type = type;
    fliter_reset(mem.get());
    return mem;
}

TEST(FilterBanksTest, DocumentedEdgeCases) {
    struct Case {
        const char* name;
        int type;
        int channels;
        std::vector<float> b;
        std::vector<float> a;
        // Stereo input is interleaved, left then right. In the stereo case the right channel is
        // all zeros and must stay so.
        std::vector<int16_t> in;
        std::vector<int16_t> want;
    };
    // Worked values: 0.5 * 1001 = 500.5 becomes 500 and -500.5 becomes -500. With a window of 9
    // over a constant 900, the first output is 900 / 9 = 100 and the ninth reaches 900. A lone
    // third tap shifts the input by two samples.
    const std::vector<Case> cases = {
        {"fir copies with one unit tap",
         kFilterTypeFir,
         1,
         {1.0f},
         {1.0f},
         {0, 1, -1, 32767, -32768, 1234},
         {0, 1, -1, 32767, -32768, 1234}},
        {"fir saturates both ways",
         kFilterTypeFir,
         1,
         {2.0f},
         {1.0f},
         {20000, -20000, 100},
         {32767, -32768, 200}},
        {"iir of one coefficient each is a gain, truncated toward zero",
         kFilterTypeIir,
         1,
         {0.5f},
         {1.0f},
         {1001, -1001, 3, -3},
         {500, -500, 1, -1}},
        {"moving average of 9 ramps up and holds",
         kFilterTypeMovingAverage,
         1,
         {},
         {},
         std::vector<int16_t>(12, 900),
         {100, 200, 300, 400, 500, 600, 700, 800, 900, 900, 900, 900}},
        {"stereo channels never mix",
         kFilterTypeFir,
         2,
         {0.5f},
         {1.0f},
         {1000, 0, 1000, 0, -1000, 0},
         {500, 0, 500, 0, -500, 0}},
        {"fir delays by its taps across one block",
         kFilterTypeFir,
         1,
         {0.0f, 0.0f, 1.0f},
         {1.0f},
         {5, 6, 7, 8},
         {0, 0, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mem = Record(c.type, c.channels, c.b, c.a);
        // For this type nb is the window length and there are no taps, so the empty list gave 0
        // and the window is set by hand.
        if (c.type == kFilterTypeMovingAverage) mem->nb = 9;
        EXPECT_EQ(FilterOnce(*mem, c.in), c.want);
    }
}

TEST(FilterBanksTest, HistoryCarriesAcrossBlocksAndResetClearsIt) {
    // Only the third tap is set, so the filter delays by two samples.
    auto mem = Record(kFilterTypeFir, 1, {0.0f, 0.0f, 1.0f});
    EXPECT_EQ(FilterOnce(*mem, {1, 2, 3, 4}), (std::vector<int16_t>{0, 0, 1, 2}));
    // 3 and 4 come from the history of the block before; a filter that began each block afresh
    // would give 0, 0 here.
    EXPECT_EQ(FilterOnce(*mem, {5, 6, 7, 8}), (std::vector<int16_t>{3, 4, 5, 6}));
    fliter_reset(mem.get());
    // The same input as before the reset now starts with zeros, so 7 and 8 were forgotten.
    EXPECT_EQ(FilterOnce(*mem, {5, 6, 7, 8}), (std::vector<int16_t>{0, 0, 5, 6}));
    EXPECT_EQ(mem->b[2], 1.0f) << "the reset keeps the coefficients";

    auto dmem = std::make_unique<filter_memory_d>();
    // The second tap alone delays by one sample, in the double-precision record.
    dmem->b[0] = 0.0, dmem->b[1] = 1.0, dmem->nb = 2, dmem->na = 1;
    dmem->channels = 1;
    dmem->type = kFilterTypeFir;
    fliter_reset_d(dmem.get());
    std::vector<int16_t> in = {1, 2, 3}, out(3);
    fliter_proc_d(dmem.get(), in.data(), 3, out.data());
    EXPECT_EQ(out, (std::vector<int16_t>{0, 1, 2}));
    fliter_proc_d(dmem.get(), in.data(), 3, out.data());
    // The leading 3 is the last sample of the previous call.
    EXPECT_EQ(out, (std::vector<int16_t>{3, 1, 2}));
    fliter_reset_d(dmem.get());
    fliter_proc_d(dmem.get(), in.data(), 3, out.data());
    EXPECT_EQ(out, (std::vector<int16_t>{0, 1, 2}));

    // The feedback coefficient is subtracted, so -0.5 in `a` adds half of the previous output.
    auto iir = Record(kFilterTypeIir, 1, {1.0f}, {1.0f, -0.5f});  // y = x + y / 2
    EXPECT_EQ(FilterOnce(*iir, {1000, 0, 0}), (std::vector<int16_t>{1000, 500, 250}));
    // The input is silent, so this is the stored output still decaying: 250 / 2 = 125, then 62.5
    // and 31.25, truncated to 62 and 31.
    EXPECT_EQ(FilterOnce(*iir, {0, 0, 0}), (std::vector<int16_t>{125, 62, 31}));
    fliter_reset(iir.get());
    EXPECT_EQ(FilterOnce(*iir, {0, 0, 0}), (std::vector<int16_t>{0, 0, 0}));
}

// Six numerator and six denominator coefficients take a path of their own; padded with zero
// coefficients the same filter takes the general one, and every block must come out the same.
TEST(FilterBanksTest, SixthOrderPathEqualsTheGeneralOne) {
    const std::vector<float> b = {0.008233f, -0.004879f, 0.007632f,
                                  0.007632f, -0.004879f, 0.008233f};
    const std::vector<float> a = {1.0f, -3.6868f, 5.8926f, -5.0085f, 2.2518f, -0.4271f};
    // The added zeros change only the coefficient count, from six to seven, and with it the path
    // taken.
    std::vector<float> b7 = b, a7 = a;
    b7.push_back(0.0f);
    a7.push_back(0.0f);
    auto six = Record(kFilterTypeIir, 1, b, a);
    auto seven = Record(kFilterTypeIir, 1, b7, a7);
    const std::vector<int16_t> in = Noise(20 * kBlockFrames, 31);
    for (size_t at = 0; at < in.size(); at += kBlockFrames) {
        const std::vector<int16_t> block(in.begin() + at, in.begin() + at + kBlockFrames);
        // Compares exactly, with no tolerance. Both records carry their history through the 20
        // blocks, so a difference in stored state can also surface in a later block.
        ASSERT_EQ(FilterOnce(*six, block), FilterOnce(*seven, block)) << "block at " << at;
    }
}

TEST(FilterBanksTest, SectionsFlushTinyValuesAndSurviveInstability) {
    // y = x + 0.5 y[-1]: an impulse decays below 1e-6 and from then on the state is exactly 0.
    auto mem = Record(kFilterTypeSections, 1, {1.0f, 0.0f, 0.0f}, {1.0f, -0.5f, 0.0f});
    mem->order = 2;
    mem->nsec = 1;
    // Calls the section filter on floats directly, because conversion to int16_t would turn these
    // small values into 0 whether or not they were flushed.
    std::vector<float> block(64, 0.0f);
    block[0] = 1.0f;
    ASSERT_EQ(filterNOrNsSec(mem->b, mem->a, 2, 1, block.data(), 64, mem->chan[0].sosx,
                             mem->chan[0].sosy),
              kFilterOk);
    // Halving is exact in float, so the tenth sample after the impulse can be compared for
    // equality.
    EXPECT_EQ(block[10], std::ldexp(1.0f, -10));
    // 2^-19 is about 1.9e-6 and still above the bound; 2^-20 is about 9.5e-7 and becomes 0.
    EXPECT_EQ(block[20], 0.0f) << "2^-20 is below 1e-6";
    EXPECT_EQ(block[63], 0.0f);
    // The stored output must be zero as well, or the tail would go on into the next block.
    EXPECT_EQ(mem->chan[0].sosy[1], 0.0f);

    // y = x + 2.5 y[-1] leaves the 1e10 bound within a block: the block and the state are
    // cleared, the call reports it, and the next silent block stays silent.
    auto unstable = Record(kFilterTypeSections, 1, {1.0f, 0.0f, 0.0f}, {1.0f, -2.5f, 0.0f});
    unstable->order = 2;
    unstable->nsec = 1;
    // Filling the output with 7 shows that the zeros expected below were written by the call.
    std::vector<int16_t> in(160, 0), out(160, 7);
    // In the scale of the samples, 30000 * 2.5^14 is about 1.1e10, so the bound is passed long
    // before the 160 samples end.
    in[0] = 30000;
    testkit::AemLogCapture log;
    EXPECT_EQ(fliter_proc(unstable.get(), in.data(), 160, out.data()), kFilterUnstable);
    EXPECT_EQ(out, std::vector<int16_t>(160, 0));
    EXPECT_EQ(log.lines().size(), 1u);
    in[0] = 0;
    // If the state had kept its huge values, silent input would still grow past the bound and fail
    // again.
    EXPECT_EQ(fliter_proc(unstable.get(), in.data(), 160, out.data()), kFilterOk);
    EXPECT_EQ(out, std::vector<int16_t>(160, 0));
}

TEST(FilterBanksTest, BrokenLimitsWriteNothingAndLogOnce) {
    struct Case {
        const char* name;
        int type;
        int channels;
        int nb;
        int na;
        int order;
        int nsec;
        int n;
        int want;
    };
    // The history limits depend on two fields together: 100 taps with 1600 samples need 99 + 1600
    // = 1699 places, and 200 denominator terms with 1500 samples need 199 + 1500, also 1699. The
    // stereo block of 2114 is 1057 frames, one more than the 1056 that a section block may hold.
    const Case cases[] = {
        {"three channels", kFilterTypeFir, 3, 1, 1, 0, 0, 160, kFilterBadArgument},
        {"unknown type", 7, 1, 1, 1, 0, 0, 160, kFilterBadArgument},
        {"negative count", kFilterTypeFir, 1, 1, 1, 0, 0, -2, kFilterBadArgument},
        {"odd stereo count", kFilterTypeFir, 2, 1, 1, 0, 0, 159, kFilterBadArgument},
        {"stereo block beyond the work blocks", kFilterTypeFir, 2, 1, 1, 0, 0, 2114,
         kFilterBadArgument},
        {"no taps", kFilterTypeFir, 1, 0, 1, 0, 0, 160, kFilterBadLimits},
        {"too many taps", kFilterTypeFir, 1, 601, 1, 0, 0, 160, kFilterBadLimits},
        {"fir history overflow", kFilterTypeFir, 1, 100, 1, 0, 0, 1600, kFilterBadLimits},
        {"iir output history overflow", kFilterTypeIir, 1, 1, 200, 0, 0, 1500, kFilterBadLimits},
        {"iir without denominator", kFilterTypeIir, 1, 2, 0, 0, 0, 160, kFilterBadLimits},
        {"section order 3", kFilterTypeSections, 1, 0, 0, 3, 1, 160, kFilterBadLimits},
        {"sections beyond the cleared state", kFilterTypeSections, 1, 0, 0, 2, 121, 160,
         kFilterBadLimits},
        {"section block beyond 1056", kFilterTypeSections, 1, 0, 0, 2, 1, 1057, kFilterBadLimits},
        {"stereo moving average", kFilterTypeMovingAverage, 2, 9, 0, 0, 0, 160, kFilterBadLimits},
        {"moving average window beyond history", kFilterTypeMovingAverage, 1, 1657, 0, 0, 0, 16,
         kFilterBadLimits},
    };
    auto mem = std::make_unique<filter_memory>();
    // Longer than the largest count in the table, 2114, so the buffers cover the full length that
    // each case names.
    std::vector<int16_t> in(2200, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *mem = filter_memory{};
        mem->type = c.type;
        mem->channels = c.channels;
        mem->nb = static_cast<int16_t>(c.nb);
        mem->na = static_cast<int16_t>(c.na);
        mem->order = c.order;
        mem->nsec = c.nsec;
        // A unit first tap lets the input of 1000 through, so a call that was wrongly accepted
        // would show against the 7s in the output.
        mem->b[0] = 1.0f;
        // Copies the whole record before the call, so that the comparison also covers its history
        // and not just the settings.
        const auto before = std::make_unique<filter_memory>(*mem);
        std::vector<int16_t> out(2200, 7);
        testkit::AemLogCapture log;
        EXPECT_EQ(fliter_proc(mem.get(), in.data(), c.n, out.data()), c.want);
        EXPECT_EQ(out, std::vector<int16_t>(2200, 7));
        EXPECT_EQ(std::memcmp(before.get(), mem.get(), sizeof(filter_memory)), 0);
        // Stops the test here if there is no line, because the next check reads the first one.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("[ZanfoAem]: (filters: "), std::string::npos);
    }

    // One capture spans the four refusals below, which are counted together at the end.
    testkit::AemLogCapture log;
    std::vector<int16_t> out(160, 7);
    EXPECT_EQ(fliter_proc(nullptr, in.data(), 160, out.data()), kFilterBadArgument);
    // The record still holds the oversized window of the last case, yet the result is
    // kFilterBadArgument, so the null input is reported ahead of the limits.
    EXPECT_EQ(fliter_proc(mem.get(), nullptr, 160, out.data()), kFilterBadArgument);
    auto dmem = std::make_unique<filter_memory_d>();
    dmem->channels = 1;
    dmem->nb = 1;
    dmem->na = 1;
    dmem->type = kFilterTypeSections;  // the double record has no sections
    EXPECT_EQ(fliter_proc_d(dmem.get(), in.data(), 160, out.data()), kFilterBadArgument);
    dmem->type = kFilterTypeFir;
    dmem->nb = 2;
    // 2 - 1 + 1256 = 1257, one more than the history holds. The output has room for only 160
    // samples, so the refusal must come before the first write.
    EXPECT_EQ(fliter_proc_d(dmem.get(), in.data(), 1256, out.data()), kFilterBadLimits)
        << "nb - 1 + n beyond the double history of 1256";
    EXPECT_EQ(out, std::vector<int16_t>(160, 7));
    EXPECT_EQ(log.lines().size(), 4u);
}

}  // namespace
}  // namespace filter_banks_test
}  // namespace zanfo_aem
