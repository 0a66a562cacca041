// The voice changer's transforms against their outside references: dct and idct against
// scipy.fft.dct / idct (type 2, orthonormal, truncated to M coefficients), rfft_forward against
// numpy.fft.rfft in its packing; the DCT's refusals.

#include "engine/audio/effects/Dct.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/effects/PackedRealFft.h"
#include "engine/audio/effects/tests/support/EffectLanesSetting.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace dct_test {
namespace {

// Builds seeded random inputs, hands them as JSON to a Python script and compares the C++
// transforms with the reference values it writes back. Inputs and answers are matched by position
// alone, so both sides must keep the order of the cases. The other tests need no Python: they
// check the round trip, compare the vector and scalar paths, and go through refused calls. In
// each, a context is created for K inputs and M coefficients before dct and idct may use it.
std::string JsonList(const std::vector<float>& x) {
    std::string out = "[";
    char item[32];
    for (size_t i = 0; i < x.size(); ++i) {
        // Nine significant digits bring a float back exactly. The longest item, such as a comma, a
        // space and -1.23456789e-38, takes 17 characters and fits the buffer. NaN or infinity
        // would not be valid JSON.
        std::snprintf(item, sizeof item, "%s%.9g", i ? ", " : "", static_cast<double>(x[i]));
        out += item;
    }
    return out + "]";
}

std::vector<double> Doubles(const rapidjson::Value& list) {
    std::vector<double> out;
    for (const auto& v : list.GetArray()) out.push_back(v.GetDouble());
    return out;
}

// Every value within `tolerance` times the largest reference magnitude; names the first miss.
void ExpectClose(const float* got, const std::vector<double>& want, double tolerance) {
    // The tolerance is relative to the peak, not to each value: with 1e-5 and a peak of 100, each
    // value may be off by 0.001, even one close to 0. An empty reference list would pass without a
    // comparison.
    double peak = 0;
    for (const double w : want) peak = std::max(peak, std::fabs(w));
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], tolerance * peak) << "index " << i << " of " << want.size();
    }
}

// K is the number of inputs and M the number of coefficients kept, from 1 to K.
struct DctCase {
    int K, M;
    const char* signal;  // "noise" or "logmag" (a log spectrum of a voiced frame)
};

// Any signal name but "noise" gives the log spectrum. The generator comes in by reference, so
// successive cases draw different numbers.
std::vector<float> Input(const DctCase& c, std::mt19937& random) {
    std::vector<float> x(c.K);
    if (std::string(c.signal) == "noise") {
        std::uniform_real_distribution<float> uniform(-10.0f, 10.0f);
        for (float& v : x) v = uniform(random);
    } else {
        std::normal_distribution<float> jitter(0.0f, 0.5f);
        for (int k = 0; k < c.K; ++k) {
            const double f = static_cast<double>(k) / c.K;
            // A slope from 12 down to 4, a ripple of 20 periods and a bump of height 3 at f =
            // 0.07. With K = 1025 the ripple repeats about every 51 bins and the bump sits near
            // bin 72.
            x[k] = static_cast<float>(12.0 - 8.0 * f + 2.0 * std::cos(40.0 * M_PI * f) +
                                      3.0 * std::exp(-std::pow((f - 0.07) / 0.02, 2))) +
                   jitter(random);
        }
    }
    return x;
}

TEST(DctTest, MatchesScipyAndNumpy) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    // Besides the two large sizes, 8 x 8 keeps all coefficients and 1 x 1 is the smallest size
    // allowed.
    const DctCase dct_cases[] = {
        {1025, 80, "logmag"}, {1025, 80, "noise"}, {513, 40, "logmag"},
        {513, 40, "noise"},   {8, 8, "noise"},     {1, 1, "noise"},
    };
    const int fft_sizes[] = {4, 1024, 2048};
    std::mt19937 random(74);
    std::vector<std::vector<float>> inputs, fft_inputs;
    std::string json = "{\"dct\": [";
    for (size_t i = 0; i < std::size(dct_cases); ++i) {
        inputs.push_back(Input(dct_cases[i], random));
        json += (i ? ", {\"m\": " : "{\"m\": ") + std::to_string(dct_cases[i].M) +
                ", \"x\": " + JsonList(inputs.back()) + "}";
    }
    json += "], \"rfft\": [";
    std::uniform_real_distribution<float> uniform(-32768.0f, 32767.0f);
    for (size_t i = 0; i < std::size(fft_sizes); ++i) {
        std::vector<float> x(fft_sizes[i]);
        for (float& v : x) v = uniform(random);
        fft_inputs.push_back(x);
        json += (i ? ", " : "") + JsonList(x);
    }
    json += "]}";

    testkit::TempDir dir("c74_transforms");
    ASSERT_TRUE(testkit::WriteFileText(dir.File("cases.json"), json));
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/audio/effects/tests/py/c74_transform_ref.py") +
        " " + dir.File("cases.json") + " " + dir.File("out.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    rapidjson::Document ref;
    ref.Parse(testkit::ReadFileText(dir.File("out.json")).c_str());
    ASSERT_TRUE(ref.IsObject());

    for (size_t i = 0; i < std::size(dct_cases); ++i) {
        const DctCase& c = dct_cases[i];
        SCOPED_TRACE(testing::Message() << "K " << c.K << " M " << c.M << " " << c.signal);
        dct_context ctx;
        ASSERT_EQ(dctCreate(&ctx, c.K, c.M), 0);
        std::vector<float> coefs(c.M), back(c.K);
        ASSERT_EQ(dct(&ctx, coefs.data(), inputs[i].data()), 0);
        ExpectClose(coefs.data(), Doubles(ref["dct"][static_cast<rapidjson::SizeType>(i)]), 1e-5);
        // The inverse takes our own coefficients, so its error includes that of dct. With M below
        // K it gives back a smoothed input, which is why it is compared with the reference and not
        // with the input.
        ASSERT_EQ(idct(&ctx, back.data(), coefs.data()), 0);
        ExpectClose(back.data(), Doubles(ref["idct"][static_cast<rapidjson::SizeType>(i)]), 1e-5);
        dctDestroy(&ctx);
    }
    for (size_t i = 0; i < std::size(fft_sizes); ++i) {
        SCOPED_TRACE(testing::Message() << "rfft " << fft_sizes[i]);
        RfftPtr fft(rfft_create(fft_sizes[i]));
        ASSERT_TRUE(fft);
        // N real samples need just N floats: for N = 4 there are three complex bins, and the
        // imaginary parts of the first and last are zero, leaving four numbers.
        std::vector<float> packed(fft_sizes[i]);
        ASSERT_EQ(rfft_forward(fft.get(), fft_inputs[i].data(), packed.data()), 0);
        ExpectClose(packed.data(), Doubles(ref["rfft"][static_cast<rapidjson::SizeType>(i)]), 1e-6);
    }
}

// With M = K the pair is an orthonormal transform and its inverse.
TEST(DctTest, FullLengthRoundTripReturnsTheInput) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // The smallest even length, an odd one and a power of two.
    for (const int K : {2, 17, 256}) {
        SCOPED_TRACE(K);
        dct_context ctx;
        ASSERT_EQ(dctCreate(&ctx, K, K), 0);
        std::vector<float> x(K), c(K), y(K);
        for (float& v : x) v = uniform(random);
        dct(&ctx, c.data(), x.data());
        idct(&ctx, y.data(), c.data());
        // An absolute limit is enough here because the inputs lie between -1 and 1.
        for (int n = 0; n < K; ++n) EXPECT_NEAR(y[n], x[n], 1e-5) << n;
    }
}

// The vector paths give the scalar paths' coefficients and samples bit for bit, with and
// without a last part group of eight outputs and eight products.
TEST(DctTest, VectorPathsGiveTheScalarValues) {
    struct Case {
        int K, M;
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-12.0f, 3.0f);
    // In groups of eight, 80 and 16 leave no remainder, 13 leaves 5, 1025 and 513 leave 1, 100
    // leaves 4, and 7 and 3 do not fill one group.
    for (const Case c : {Case{1025, 80}, Case{513, 40}, Case{100, 13}, Case{7, 3}, Case{16, 16}}) {
        SCOPED_TRACE(testing::Message() << c.K << " x " << c.M);
        std::vector<float> x(c.K);
        for (float& v : x) v = uniform(random);
        std::vector<float> coefs[2], back[2];
        for (const bool lanes : {true, false}) {
            // Set before the context is created, so creation and both transforms run under the
            // same choice.
            effects_testsupport::EffectLanesSetting setting(lanes);
            dct_context ctx;
            ASSERT_EQ(dctCreate(&ctx, c.K, c.M), 0);
            coefs[lanes].resize(c.M), back[lanes].resize(c.K);
            ASSERT_EQ(dct(&ctx, coefs[lanes].data(), x.data()), 0);
            // Each path inverts its own coefficients, so a difference in dct would also carry on
            // into back.
            ASSERT_EQ(idct(&ctx, back[lanes].data(), coefs[lanes].data()), 0);
        }
        EXPECT_EQ(coefs[0], coefs[1]);
        EXPECT_EQ(back[0], back[1]);
    }
}

TEST(DctTest, RefusesBadSizesAndUncreatedContexts) {
    testkit::AemLogCapture log;
    // A reference to the capture's list, so the checks see it change after each clear and call.
    const std::vector<std::string>& lines = log.lines();

    struct Case {
        int K, M;
    };
    dct_context ctx;
    // A valid 9 x 4 context comes first, so that a refused create has something to overwrite.
    ASSERT_EQ(dctCreate(&ctx, 9, 4), 0);
    // Zero and negative K, M of zero, M one above K, and a K that is too large though its M is
    // fine.
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{9, 0}, Case{9, 10}, Case{70000, 40}}) {
        SCOPED_TRACE(testing::Message() << c.K << " x " << c.M);
        log.clear();
        EXPECT_EQ(dctCreate(&ctx, c.K, c.M), -1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("(voicechanger: "), std::string::npos) << lines[0];
        EXPECT_EQ(ctx.inputs, 9);  // the context is kept
        EXPECT_EQ(ctx.coefs, 4);
    }
    EXPECT_EQ(dctCreate(nullptr, 9, 4), -1);

    float in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, out[9] = {};
    EXPECT_EQ(dct(nullptr, out, in), -1);
    EXPECT_EQ(dct(&ctx, nullptr, in), -1);
    EXPECT_EQ(idct(&ctx, out, nullptr), -1);
    // After this the context counts as uncreated: both transforms below must refuse it, with one
    // line each.
    dctDestroy(&ctx);
    log.clear();
    EXPECT_EQ(dct(&ctx, out, in), -1);
    EXPECT_EQ(idct(&ctx, out, in), -1);
    EXPECT_EQ(lines.size(), 2u);
    // Destroying a context a second time, or a null one, must do no harm.
    dctDestroy(&ctx);
    dctDestroy(nullptr);
}

}  // namespace
}  // namespace dct_test
}  // namespace zanfo_aem
