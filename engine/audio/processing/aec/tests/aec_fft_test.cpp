// The canceller's 256-point transform: against numpy's rfft in its own sign of the imaginary
// parts, known spectra, the inverse restoring the block, and refused arguments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/AecFft.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::aec_fft_test {
namespace {

// Exercises the 256-point transform in both directions and its multi-lane form on one shared set
// of test blocks. Samples come from seeded generators, go through the forward transform, and the
// resulting spectra and magnitudes are checked against numpy, against values worked out by hand,
// by a round trip, or bit for bit between the single and lane versions. Each test needs the work
// table that the fixture prepares first. The last two tests feed in bad arguments and check the
// return code, the log line count and which outputs are zeroed.
constexpr double kPi = 3.14159265358979323846;

// The generator is a plain function pointer, so the lambdas in the table must stay captureless;
// all randomness has to come in through the second argument.
struct Block {
    const char* name;
    float (*sample)(int n, std::mt19937& random);
};

// The distribution is rebuilt on each call, so the engine passed in holds all the state and the
// seed alone fixes the sequence.
float Noise(int, std::mt19937& random) {
    return std::uniform_real_distribution<float>(-32768.0f, 32767.0f)(random);
}

// Blocks the canceller sees: noise, tones, an impulse, silence and saturated squares.
const Block kBlocks[] = {
    {"full_scale_noise", Noise},
    {"quiet_noise", [](int n, std::mt19937& r) { return Noise(n, r) * 1e-3f; }},
    {"tone_bin_5",
     [](int n, std::mt19937&) {
         // Five whole cycles fit in 256 samples, so the energy stays in bin 5.
         return static_cast<float>(8000.0 * std::sin(2 * kPi * 5 * n / 256.0));
     }},
    {"tone_bin_37_5",
     [](int n, std::mt19937&) {
         // At 37.5 cycles per block the tone falls midway between bins 37 and 38 and leaks into
         // many others, which a whole-cycle tone does not exercise.
         return static_cast<float>(20000.0 * std::cos(2 * kPi * 37.5 * n / 256.0 + 0.3));
     }},
    {"impulse_at_3", [](int n, std::mt19937&) { return n == 3 ? 32767.0f : 0.0f; }},
    {"silence", [](int, std::mt19937&) { return 0.0f; }},
    {"full_scale_square", [](int n, std::mt19937&) { return (n / 16) % 2 ? -32768.0f : 32767.0f; }},
    {"previous_and_current_block",
     [](int n, std::mt19937& r) { return n < 128 ? 0.0f : Noise(n, r); }},
};

// Samples are drawn in order from a fresh engine, so the same block and seed give the same data
// again.
std::vector<float> MakeBlock(const Block& block, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<float> x(kAecFftLength);
    for (int n = 0; n < kAecFftLength; ++n) x[n] = block.sample(n, random);
    return x;
}

class AecFftTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This has to run before a test touches the transform: a table that is only
        // zero-initialised is refused, as the tests of bad arguments show.
        rdft_table_init(&work_, kAecFftLength);
        ASSERT_TRUE(aec_fft_work_ready(&work_));
    }
    FftTable work_{};
};

TEST_F(AecFftTest, MatchesNumpyRfftWithTheInPlaceSign) {
    testkit::TempDir dir("zanfo_aec_fft");
    ASSERT_FALSE(dir.path().empty());
    uint32_t seed = 7;
    for (const Block& block : kBlocks) {
        std::vector<float> x = MakeBlock(block, seed++);
        // The transform works in place, so it gets a copy; x must keep the time samples because
        // they open the file that the script reads.
        std::vector<float> a(x);
        float spectrum[2][kAecBins];
        float magnitude[kAecBins];
        ASSERT_EQ(aec_fft(&work_, a.data(), spectrum, magnitude), 0) << block.name;
        // File layout, all floats: 256 samples, 129 real parts, 129 imaginary parts, 129
        // magnitudes, 643 values in total. The reference script depends on this order.
        x.insert(x.end(), spectrum[0], spectrum[0] + kAecBins);
        x.insert(x.end(), spectrum[1], spectrum[1] + kAecBins);
        x.insert(x.end(), magnitude, magnitude + kAecBins);
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File(std::string(block.name) + ".f32"), x.data(),
                                            x.size() * sizeof(float)));
    }
    const auto check = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"),
                               "engine/audio/processing/aec/tests/py/aec_fft_reference.py") +
            " " + testkit::ShellQuote(dir.path()),
        true);
    EXPECT_TRUE(check.ok()) << check.output;
    // Success needs the verdict on a line of its own as well as a good exit status, so a script
    // that ends early without comparing anything cannot pass.
    EXPECT_NE(check.output.find("\nok\n"), std::string::npos) << check.output;
    std::printf("%s", check.output.c_str());
}

// Blocks whose spectrum is known exactly: one bin set, every other value 0. A sine puts +128 in
// its imaginary part (sum of sin^2), the sign every spectral product of the canceller assumes.
TEST_F(AecFftTest, KnownBlocksLandInTheirBins) {
    struct Case {
        const char* name;
        double (*sample)(int n);
        int part;  // 0 real, 1 imaginary
        int bin;
        // Expected values are unnormalised sums: a constant 1 adds up to 256, and a sine or cosine
        // of amplitude 1 to half of that, 128. The magnitude is the absolute value plus 1, so -256
        // gives 257 and an empty bin gives 1.
        float value;
        float magnitude;
    };
    const Case cases[] = {
        {"constant", [](int) { return 1.0; }, 0, 0, 256.0f, 257.0f},
        {"nyquist", [](int n) { return n % 2 ? -1.0 : 1.0; }, 0, 128, 256.0f, 257.0f},
        {"negative nyquist", [](int n) { return n % 2 ? 1.0 : -1.0; }, 0, 128, -256.0f, 257.0f},
        {"cosine bin 3", [](int n) { return std::cos(2 * kPi * 3 * n / 256.0); }, 0, 3, 128.0f,
         129.0f},
        {"sine bin 3", [](int n) { return std::sin(2 * kPi * 3 * n / 256.0); }, 1, 3, 128.0f,
         129.0f},
        {"sine bin 127", [](int n) { return std::sin(2 * kPi * 127 * n / 256.0); }, 1, 127, 128.0f,
         129.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float a[kAecFftLength];
        for (int n = 0; n < kAecFftLength; ++n) a[n] = static_cast<float>(c.sample(n));
        float spectrum[2][kAecBins];
        float magnitude[kAecBins];
        ASSERT_EQ(aec_fft(&work_, a, spectrum, magnitude), 0);
        for (int part = 0; part < 2; ++part) {
            for (int k = 0; k < kAecBins; ++k) {
                // The conditional binds looser than &&, so the expected value applies only where
                // both part and bin match; all the other entries must be near 0.
                const float want = part == c.part && k == c.bin ? c.value : 0.0f;
                ASSERT_NEAR(spectrum[part][k], want, 1e-4f) << "part " << part << " bin " << k;
            }
        }
        EXPECT_NEAR(magnitude[c.bin], c.magnitude, 1e-4f);
        // The modulo wraps the neighbour of the last bin: for Nyquist, (128 + 1) % 129 checks bin
        // 0.
        EXPECT_NEAR(magnitude[(c.bin + 1) % kAecBins], 1.0f, 1e-4f);
    }
}

TEST_F(AecFftTest, InverseRestoresTheBlock) {
    uint32_t seed = 100;
    for (const Block& block : kBlocks) {
        SCOPED_TRACE(block.name);
        const std::vector<float> x = MakeBlock(block, seed++);
        std::vector<float> a(x);
        float spectrum[2][kAecBins];
        // Magnitudes are optional; null skips them without an error.
        ASSERT_EQ(aec_fft(&work_, a.data(), spectrum, nullptr), 0);
        float back[kAecFftLength];
        ASSERT_EQ(aec_inverse_fft(&work_, spectrum, back), 0);
        double peak = 0.0;
        for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
        // The tolerance scales with the block's peak because float rounding does: about 0.33 at
        // full scale. The floor of 1.0 keeps it at 1e-5 for silence, whose peak is 0.
        for (int n = 0; n < kAecFftLength; ++n)
            ASSERT_NEAR(back[n], x[n], 1e-5 * std::max(peak, 1.0)) << "sample " << n;
    }
    // The imaginary parts of bins 0 and 128 have no slot in the packed layout and are ignored.
    float a[kAecFftLength] = {};
    float spectrum[2][kAecBins] = {};
    // The inverse does its own scaling, so 256 in bin 0 alone gives 1.0 in every sample; either 99
    // leaking in would move samples away from that.
    spectrum[0][0] = 256.0f;
    spectrum[1][0] = 99.0f;
    spectrum[1][kAecBlockLength] = -99.0f;
    ASSERT_EQ(aec_inverse_fft(&work_, spectrum, a), 0);
    for (int n = 0; n < kAecFftLength; ++n) ASSERT_NEAR(a[n], 1.0f, 1e-6f) << n;
}

// The lane transform against aec_fft, bit for bit, for every lane count, with and without
// magnitudes; each lane gets a different block so that a swapped or shifted lane shows.
TEST_F(AecFftTest, LanesGiveAecFftsBitsForEveryCount) {
    std::vector<std::vector<float>> blocks;
    for (size_t b = 0; b < std::size(kBlocks); ++b) blocks.push_back(MakeBlock(kBlocks[b], 50 + b));
    for (int32_t count = 1; count <= 4; ++count) {
        // Slides a window over the eight blocks: four lanes give starts 0 to 4, one lane gives all
        // eight, so a block is tried in different lanes.
        for (size_t first = 0; first + count <= blocks.size(); ++first) {
            for (bool with_magnitude : {true, false}) {
                // Lanes past count stay null.
                const float* pointers[4] = {};
                for (int32_t t = 0; t < count; ++t) pointers[t] = blocks[first + t].data();
                float spectra[4][2][kAecBins];
                float magnitudes[4][kAecBins];
                ASSERT_EQ(aec_fft_lanes(&work_, count, pointers, spectra,
                                        with_magnitude ? magnitudes : nullptr),
                          0);
                for (int32_t t = 0; t < count; ++t) {
                    std::vector<float> a = blocks[first + t];
                    float spectrum[2][kAecBins];
                    float magnitude[kAecBins];
                    ASSERT_EQ(aec_fft(&work_, a.data(), spectrum, magnitude), 0);
                    const std::string where = std::string(kBlocks[first + t].name) +
                                              " count=" + std::to_string(count) +
                                              " lane=" + std::to_string(t);
                    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as
                    // numbers but differ here.
                    EXPECT_EQ(std::memcmp(spectra[t], spectrum, sizeof(spectrum)), 0) << where;
                    if (with_magnitude) {
                        EXPECT_EQ(std::memcmp(magnitudes[t], magnitude, sizeof(magnitude)), 0)
                            << where;
                    }
                }
            }
        }
    }
}

TEST_F(AecFftTest, LanesRefuseBadCountsAndNullBlocks) {
    const std::vector<float> block = MakeBlock(kBlocks[0], 9);
    // The null sits at index 2, so a count of 3 must be refused while a count of 2 never reaches
    // it.
    const float* pointers[4] = {block.data(), block.data(), nullptr, block.data()};
    struct Case {
        const char* name;
        const FftTable* work;
        int32_t count;
        const float* const* blocks;
    };
    FftTable unprepared{};
    const Case cases[] = {
        {"count 0", &work_, 0, pointers},
        {"count 5", &work_, 5, pointers},
        {"null block in the used lanes", &work_, 3, pointers},
        {"no block array", &work_, 2, nullptr},
        {"unprepared table", &unprepared, 2, pointers},
    };
    for (const Case& c : cases) {
        testkit::ApmLogCapture log;
        float spectra[4][2][kAecBins];
        float magnitudes[4][kAecBins];
        // The sentinel 7 tells lanes that were zeroed from lanes left alone.
        for (auto& s : spectra) std::fill(&s[0][0], &s[0][0] + 2 * kAecBins, 7.0f);
        for (auto& m : magnitudes) std::fill(m, m + kAecBins, 7.0f);
        EXPECT_EQ(aec_fft_lanes(c.work, c.count, c.blocks, spectra, magnitudes), -1) << c.name;
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
        // A refused call still zeroes the lanes it was asked for, limited to four: count 0 clears
        // none, 3 clears three and 5 clears all four.
        const int32_t cleared = std::clamp(c.count, 0, 4);
        for (int32_t t = 0; t < 4; ++t) {
            const float expected = t < cleared ? 0.0f : 7.0f;
            EXPECT_EQ(spectra[t][0][5], expected) << c.name << " lane " << t;
            EXPECT_EQ(spectra[t][1][kAecBlockLength], expected) << c.name << " lane " << t;
            EXPECT_EQ(magnitudes[t][64], expected) << c.name << " lane " << t;
        }
    }
    // The pointers of the lanes past count are not looked at.
    float spectra[2][2][kAecBins];
    EXPECT_EQ(aec_fft_lanes(&work_, 2, pointers, spectra, nullptr), 0);
}

TEST_F(AecFftTest, RefusedArgumentsReturnMinusOneLogOnceAndZeroTheOutputs) {
    FftTable unprepared{};
    FftTable other_size{};
    // This table is properly prepared but for the wrong length, so being ready is not enough to be
    // accepted.
    rdft_table_init(&other_size, 128);
    float block[kAecFftLength];
    float spectrum[2][kAecBins];
    float magnitude[kAecBins];
    float out[kAecFftLength];
    struct Case {
        const char* name;
        const FftTable* work;
        float* a;
        bool spectrum;
        bool out;
    };
    const Case cases[] = {
        {"no work table", nullptr, block, true, true},
        {"unprepared table", &unprepared, block, true, true},
        {"table for 128 points", &other_size, block, true, true},
        {"no block", &work_, nullptr, true, true},
        {"no spectrum", &work_, block, false, true},
        {"no output", &work_, block, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two directions need different arguments: a missing block matters only to the forward
        // call and a missing output only to the inverse, so one case can be refused by one and
        // accepted by the other.
        const bool forward_refused = !c.work || c.work != &work_ || !c.a || !c.spectrum;
        const bool inverse_refused = !c.work || c.work != &work_ || !c.spectrum || !c.out;
        // Refilled for every case, since an accepted forward call overwrites the block.
        for (float& v : block) v = 5.0f;
        for (auto& part : spectrum)
            for (float& v : part) v = 7.0f;
        for (float& v : magnitude) v = 7.0f;
        testkit::ApmLogCapture log;
        EXPECT_EQ(aec_fft(c.work, c.a, c.spectrum ? spectrum : nullptr, magnitude),
                  forward_refused ? -1 : 0);
        EXPECT_EQ(log.lines().size(), forward_refused ? 1u : 0u) << log.Joined();
        if (forward_refused) {
            EXPECT_EQ(block[0], 5.0f) << "the block is not transformed";
            // Holds in the case without a spectrum too: the outputs that were supplied are zeroed
            // even when another one is null.
            EXPECT_EQ(magnitude[64], 0.0f);
            if (c.spectrum) EXPECT_EQ(spectrum[1][64], 0.0f);
        }
        // Cleared so that the inverse call's lines are counted separately from the forward call's.
        log.clear();
        for (float& v : out) v = 7.0f;
        EXPECT_EQ(aec_inverse_fft(c.work, c.spectrum ? spectrum : nullptr, c.out ? out : nullptr),
                  inverse_refused ? -1 : 0);
        EXPECT_EQ(log.lines().size(), inverse_refused ? 1u : 0u) << log.Joined();
        if (inverse_refused && c.out) EXPECT_EQ(out[200], 0.0f);
    }
}

}  // namespace
}  // namespace zanfo_apm::aec_fft_test
