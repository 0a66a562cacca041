// The far-end skew resampler: resampled sines against sox's speed effect (peaks by numpy), output
// counts and the carried position over many frames, the one-sample delay at skew 0, the skew
// estimate on drifting raw values with outliers, and refusals (frame sizes, skews, null
// pointers) with their log lines and nothing changed. Nothing is allocated per frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/SkewResampler.h"
#include "testing/AllocationCounter.h"
#include "testing/TestKit.h"

namespace skew_resampler_test {

using zanfo_apm::SkewResampler;
using zanfo_apm::SkewResamplerPtr;

std::vector<std::string> g_lines;

void Capture(const char* text, int length) {
    g_lines.emplace_back(text, static_cast<size_t>(length));
}

class SkewResamplerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        zanfo_apm::ZanfoApm_SetLogCallback(Capture);
        rec_.reset(zanfo_apm::SkewResampler_Create());
        ASSERT_NE(rec_, nullptr);
        ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), 48000), 0);
    }
    void TearDown() override { zanfo_apm::ZanfoApm_SetLogCallback(nullptr); }

    // Resamples `x` in frames of `frame` samples; the outputs joined, each frame's count in
    // `counts` when given.
    std::vector<float> Run(const std::vector<float>& x, size_t frame, float skew,
                           std::vector<size_t>* counts = nullptr) {
        std::vector<float> all;
        std::vector<float> out(zanfo_apm::SkewResamplerMaxOutput(frame));
        for (size_t at = 0; at + frame <= x.size(); at += frame) {
            size_t n_out = 0;
            EXPECT_EQ(zanfo_apm::SkewResampler_Resample(rec_.get(), x.data() + at, frame, skew,
                                                        out.data(), &n_out),
                      0);
            all.insert(all.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(n_out));
            if (counts) counts->push_back(n_out);
        }
        return all;
    }

    SkewResamplerPtr rec_;
};

std::vector<float> Sine(double hz, int rate, size_t count, double amplitude) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i) {
        x[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return x;
}

// ---- Resample -----------------------------------------------------------------------------

// sox's speed effect raises the pitch by its factor and resamples back to the input rate; a skew
// s stretches the same way, by 1 + s. The peaks of a 997 Hz sine must agree within 0.02 Hz.
TEST_F(SkewResamplerTest, SinePeakMatchesSoxSpeed) {
    const std::string python = testkit::ScientificPython("numpy");
    ASSERT_FALSE(python.empty()) << "numpy is needed for the peak measurement";
    struct Case {
        const char* name;
        int rate;
        size_t frame;
        float skew;
    };
    const Case cases[] = {
        {"wb_up", 16000, 160, 0.001f},
        {"nb_up", 8000, 80, 0.001f},
        {"wb_down", 16000, 160, -0.002f},
    };
    testkit::TempDir dir("zanfo_skew_resampler");
    ASSERT_FALSE(dir.path().empty());
    std::string files;
    for (const Case& c : cases) {
        ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), c.rate), 0);
        const std::vector<float> x = Sine(997.0, c.rate, static_cast<size_t>(c.rate) * 12, 16384.0);
        const std::vector<float> ours = Run(x, c.frame, c.skew);
        std::vector<float> unit(x.size());
        for (size_t i = 0; i < x.size(); ++i) unit[i] = x[i] / 32768.0f;
        const std::string base = dir.File(c.name);
        ASSERT_TRUE(testkit::WriteFileBytes(base + "_in.f32", unit.data(), unit.size() * 4));
        ASSERT_TRUE(testkit::WriteFileBytes(base + "_ours.f32", ours.data(), ours.size() * 4));
        char factor[32];
        std::snprintf(factor, sizeof(factor), "%.6f", 1.0 + static_cast<double>(c.skew));
        const std::string raw = "-t raw -e floating-point -b 32 -c 1 -r " + std::to_string(c.rate);
        const auto sox = testkit::RunCommand(
            "sox " + raw + " " + testkit::ShellQuote(base + "_in.f32") + " " + raw + " " +
                testkit::ShellQuote(base + "_sox.f32") + " speed " + factor,
            true);
        ASSERT_TRUE(sox.ok()) << sox.output;
        files += std::string(" ") + c.name + "_ours:" + std::to_string(c.rate) + " " + c.name +
                 "_sox:" + std::to_string(c.rate);
    }
    const auto peaks = testkit::RunCommand(
        testkit::PythonCommand(python, "engine/audio/processing/aec/tests/py/skew_sine_peak.py") +
            " " + testkit::ShellQuote(dir.path()) + files,
        true);
    ASSERT_TRUE(peaks.ok()) << peaks.output;
    std::istringstream lines(peaks.output);
    std::map<std::string, double> hz;
    std::string name;
    double value = 0;
    while (lines >> name >> value) hz[name] = value;
    ASSERT_EQ(hz.size(), 2 * std::size(cases)) << peaks.output;
    for (const Case& c : cases) {
        const double ours = hz[std::string(c.name) + "_ours"];
        const double sox = hz[std::string(c.name) + "_sox"];
        const double ideal = 997.0 * (1.0 + static_cast<double>(c.skew));
        EXPECT_NEAR(ours, sox, 0.02) << c.name << " (ideal " << ideal << " Hz)";
        EXPECT_NEAR(ours, ideal, 0.02) << c.name;
        std::printf("%s: ours %.4f Hz, sox %.4f Hz, ideal %.4f Hz\n", c.name, ours, sox, ideal);
    }
}

// Each frame gives n / (1 + skew) samples within one, and the fractional position carries over:
// the total stays within one of the exact count over hundreds of frames, and a ramp comes out as
// the ramp read at steps of 1 + skew, continuous across frame borders.
TEST_F(SkewResamplerTest, CountsAndRampAcrossFrames) {
    const float skews[] = {-0.5f, -0.01f, -0.001f, 0.0f, 0.001f, 0.0123f, 0.5f, 1.0f};
    const size_t frames[] = {80, 160, 100, 479};
    for (float skew : skews) {
        for (size_t frame : frames) {
            SCOPED_TRACE(::testing::Message() << "skew " << skew << ", frame " << frame);
            ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), 16000), 0);
            const size_t count = frame * 200;
            // y[k] = k: the zeroed history is the ramp's sample before its first.
            std::vector<float> x(count);
            for (size_t i = 0; i < count; ++i) x[i] = static_cast<float>(i + 1);
            std::vector<size_t> counts;
            const std::vector<float> out = Run(x, frame, skew, &counts);
            const double be = static_cast<double>(1.0f + skew);  // the step the record takes
            for (size_t f = 0; f < counts.size(); ++f) {
                ASSERT_NEAR(static_cast<double>(counts[f]), frame / be, 1.0) << "frame " << f;
            }
            EXPECT_NEAR(static_cast<double>(out.size()), count / be, 1.0);
            for (size_t m = 0; m < out.size(); ++m) {
                // float position and products: a few ulps of values up to 10^5
                ASSERT_NEAR(out[m], be * static_cast<double>(m), 0.05) << "sample " << m;
            }
        }
    }
}

// Linear interpolation never leaves the range of its two neighbours, so full-scale alternation
// stays within -32768..32767 exactly; the carried position, rounded, never drops below 0 (it
// would extrapolate the next frame's first sample).
TEST_F(SkewResamplerTest, FullScaleStaysInRangeAndPositionStaysNonNegative) {
    std::vector<float> x(479);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? 32767.0f : -32768.0f;
    std::vector<float> out(zanfo_apm::SkewResamplerMaxOutput(x.size()));
    std::mt19937 random(77);
    for (int32_t frame = 0; frame < 20000; ++frame) {
        const size_t n = 1 + random() % 479;
        const float skew = -0.5f + 1.5f * static_cast<float>(random() % 65536) / 65535.0f;
        size_t n_out = 0;
        ASSERT_EQ(
            zanfo_apm::SkewResampler_Resample(rec_.get(), x.data(), n, skew, out.data(), &n_out),
            0);
        ASSERT_GE(rec_->position, 0.0f) << "frame " << frame;
        ASSERT_LE(rec_->position, 2.0f) << "frame " << frame;  // 2 by rounding at skew 1
        for (size_t m = 0; m < n_out; ++m) {
            ASSERT_GE(out[m], -32768.0f) << "frame " << frame << ", sample " << m;
            ASSERT_LE(out[m], 32767.0f) << "frame " << frame << ", sample " << m;
        }
    }
}

// At skew 0 and position 0 the output is the input one sample late: out[0] is the last sample of
// the previous frame (0 after init).
TEST_F(SkewResamplerTest, ZeroSkewDelaysByOneSample) {
    for (size_t frame : {80u, 160u, 479u, 1u}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), 16000), 0);
        std::vector<float> x(frame * 5);
        uint32_t seed = 99;
        for (float& v : x) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(static_cast<int32_t>(seed >> 16) - 32768);
        }
        const std::vector<float> out = Run(x, frame, 0.0f);
        ASSERT_EQ(out.size(), x.size());
        EXPECT_EQ(out[0], 0.0f);
        for (size_t m = 1; m < out.size(); ++m) ASSERT_EQ(out[m], x[m - 1]) << m;
    }
}

// Frames of up to 479 samples fit; 480 and more would run past the buffer and are refused with
// one log line, as are skews whose step would not advance (or overshoot the position's range)
// and null pointers. A refusal leaves the count and the record as they were; an empty frame is
// a valid no-op.
TEST_F(SkewResamplerTest, FrameSizesSkewsAndNullsAreCheckedFirst) {
    struct Case {
        const char* name;
        size_t n;
        float skew;
        bool null_in;
        bool null_out;
        bool null_count;
        int32_t result;
        const char* log;  // expected in the one line; null for no line
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"empty", 0, 0.001f, false, false, false, 0, nullptr},
        {"100", 100, 0.001f, false, false, false, 0, nullptr},
        {"479", 479, -0.5f, false, false, false, 0, nullptr},
        {"480", 480, 0.0f, false, false, false, -1, "frame of 480 samples over the limit of 479"},
        {"huge", 1u << 20, 0.0f, false, false, false, -1, "frame of 1048576 samples"},
        {"skew -1", 160, -1.0f, false, false, false, -1, "skew -1 outside -0.5..1"},
        {"skew -0.51", 160, -0.51f, false, false, false, -1, "outside -0.5..1"},
        {"skew 1.01", 160, 1.01f, false, false, false, -1, "outside -0.5..1"},
        {"skew nan", 160, nan, false, false, false, -1, "outside -0.5..1"},
        {"skew inf", 160, std::numeric_limits<float>::infinity(), false, false, false, -1,
         "outside -0.5..1"},
        {"null in", 160, 0.0f, true, false, false, -1, "SkewResampler_Resample: refused"},
        {"null out", 160, 0.0f, false, true, false, -1, "SkewResampler_Resample: refused"},
        {"null count", 160, 0.0f, false, false, true, -1, "SkewResampler_Resample: refused"},
    };
    std::vector<float> x(1u << 20, 1234.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A record in the middle of its work: some history and a fractional position.
        ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), 16000), 0);
        std::vector<float> warm(160);
        for (size_t i = 0; i < warm.size(); ++i) warm[i] = static_cast<float>(i);
        std::vector<float> sink(zanfo_apm::SkewResamplerMaxOutput(160));
        size_t n_out = 0;
        ASSERT_EQ(zanfo_apm::SkewResampler_Resample(rec_.get(), warm.data(), 160, 0.37f,
                                                    sink.data(), &n_out),
                  0);
        const SkewResampler before = *rec_;
        g_lines.clear();

        std::vector<float> out(zanfo_apm::SkewResamplerMaxOutput(c.n > 479 ? 479 : c.n));
        size_t count = 777;
        const int32_t result = zanfo_apm::SkewResampler_Resample(
            rec_.get(), c.null_in ? nullptr : x.data(), c.n, c.skew,
            c.null_out ? nullptr : out.data(), c.null_count ? nullptr : &count);
        EXPECT_EQ(result, c.result);
        if (c.log) {
            ASSERT_EQ(g_lines.size(), 1u);
            EXPECT_NE(g_lines[0].find(c.log), std::string::npos) << g_lines[0];
            EXPECT_EQ(count, 777u);
            EXPECT_EQ(std::memcmp(&before, rec_.get(), sizeof(before)), 0);
        } else {
            EXPECT_TRUE(g_lines.empty()) << g_lines[0];
            const double be = 1.0 + static_cast<double>(c.skew);
            EXPECT_NEAR(static_cast<double>(count), c.n / be, 1.0);
            if (c.n > 0) {  // the carried position stays within one step
                EXPECT_GE(rec_->position, 0.0f);
                EXPECT_LT(rec_->position, be);
            }
        }
        if (c.n == 0) {  // nothing read, nothing moved
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(std::memcmp(&before, rec_.get(), sizeof(before)), 0);
        }
    }
    g_lines.clear();
    float sample = 0.0f;
    size_t count = 0;
    EXPECT_EQ(zanfo_apm::SkewResampler_Resample(nullptr, &sample, 1, 0.0f, &sample, &count), -1);
    EXPECT_EQ(zanfo_apm::SkewResampler_Init(nullptr, 16000), -1);
    zanfo_apm::SkewResampler_Free(nullptr);
    EXPECT_EQ(g_lines.size(), 2u);
}

// ---- GetSkew ------------------------------------------------------------------------------

// Raw values as a drift measurement gives them: the differences of a linearly growing offset
// (slope `per_call` samples per call) measured with jitter of +-`jitter` samples, so that their
// running sum is a line plus bounded noise; every 20th value (5 %) is a spurious outlier in
// between, alternately +`outlier` and -`outlier`.
std::vector<int32_t> Drift(double per_call, int32_t jitter, int32_t outlier) {
    std::vector<int32_t> raw;
    std::mt19937 random(12345);  // the standard fixes its sequence
    int64_t previous = 0;
    int32_t step = 0;
    for (int32_t slot = 0; slot < zanfo_apm::kSkewResamplerRawCount; ++slot) {
        if (slot % 20 == 7) {
            raw.push_back((slot / 20) % 2 ? outlier : -outlier);
            continue;
        }
        ++step;
        const auto draw = static_cast<int32_t>(random() % static_cast<uint32_t>(2 * jitter + 1));
        const int64_t measured = std::llround(per_call * step) + (draw - jitter);
        raw.push_back(static_cast<int32_t>(measured - previous));
        previous = measured;
    }
    return raw;
}

TEST_F(SkewResamplerTest, EstimateIsTheDriftSlopeDespiteOutliers) {
    struct Case {
        const char* name;
        int32_t rate;
        double per_call;
        int32_t jitter;
        int32_t outlier;  // beyond the outer limit (0.04 x rate) or within it
    };
    const Case cases[] = {
        {"48k fast, outliers inside", 48000, 2.4, 2, 1500},
        {"48k fast, outliers outside", 48000, 2.4, 2, 5000},
        {"48k slow", 48000, -4.8, 3, 1000},
        {"16k", 16000, 0.8, 1, 600},
        {"16k negative", 16000, -1.6, 2, 3000},
        {"8k", 8000, 12.5, 4, 300},
        {"44.1k clean", 44100, 3.3, 0, 1700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), c.rate), 0);
        const std::vector<int32_t> raw = Drift(c.per_call, c.jitter, c.outlier);
        float estimate = -99.0f;
        for (int32_t value : raw) {
            ASSERT_EQ(zanfo_apm::SkewResampler_GetSkew(rec_.get(), value, &estimate), 0);
            ASSERT_EQ(estimate, -99.0f);  // untouched while collecting
        }
        ASSERT_EQ(zanfo_apm::SkewResampler_GetSkew(rec_.get(), 0, &estimate), 0);
        EXPECT_NEAR(estimate, c.per_call, 0.01 * std::fabs(c.per_call));
        std::printf("%s: estimate %.5f for %.5f\n", c.name, static_cast<double>(estimate),
                    c.per_call);
        for (int32_t later : {0, 100000, -7}) {
            float again = 0.0f;
            ASSERT_EQ(zanfo_apm::SkewResampler_GetSkew(rec_.get(), later, &again), 0);
            EXPECT_EQ(again, estimate);
        }
        EXPECT_EQ(rec_->skew_index, zanfo_apm::kSkewResamplerRawCount + 1);
    }
    EXPECT_TRUE(g_lines.empty());
}

// With every value at or beyond the outer limit (strictly inside counts), call 401 answers -1
// with estimate 0, and every later call 0 with that same 0; Init starts a new collection.
TEST_F(SkewResamplerTest, NoValueWithinTheOuterLimitGivesMinusOneAndZeroForGood) {
    struct Case {
        const char* name;
        int32_t rate;
        std::vector<int32_t> pattern;  // repeated to 400 values
    };
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {"at +outer", 48000, {1920}},
        {"at -outer", 48000, {-1920}},
        {"mixed beyond", 16000, {640, -640, 9999, -123456}},
        {"extremes", 8000, {big, small}},
        {"rate 0", 0, {0, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), c.rate), 0);
        float estimate = 5.0f;
        for (int32_t i = 0; i < zanfo_apm::kSkewResamplerRawCount; ++i) {
            ASSERT_EQ(
                zanfo_apm::SkewResampler_GetSkew(
                    rec_.get(), c.pattern[static_cast<size_t>(i) % c.pattern.size()], &estimate),
                0);
        }
        EXPECT_EQ(estimate, 5.0f);
        EXPECT_EQ(zanfo_apm::SkewResampler_GetSkew(rec_.get(), 0, &estimate), -1);
        EXPECT_EQ(estimate, 0.0f);
        for (int32_t later = 0; later < 3; ++later) {
            estimate = 5.0f;
            EXPECT_EQ(zanfo_apm::SkewResampler_GetSkew(rec_.get(), 1, &estimate), 0);
            EXPECT_EQ(estimate, 0.0f);
        }
    }
    // A fresh collection after Init estimates again.
    ASSERT_EQ(zanfo_apm::SkewResampler_Init(rec_.get(), 16000), 0);
    float estimate = 0.0f;
    for (int32_t i = 0; i <= zanfo_apm::kSkewResamplerRawCount; ++i) {
        ASSERT_EQ(zanfo_apm::SkewResampler_GetSkew(rec_.get(), 3, &estimate), 0);
    }
    EXPECT_NEAR(estimate, 3.0f, 1e-4f);
}

TEST_F(SkewResamplerTest, GetSkewRefusesNullPointers) {
    float estimate = 1.0f;
    const SkewResampler before = *rec_;
    EXPECT_EQ(zanfo_apm::SkewResampler_GetSkew(nullptr, 3, &estimate), -1);
    EXPECT_EQ(zanfo_apm::SkewResampler_GetSkew(rec_.get(), 3, nullptr), -1);
    EXPECT_EQ(estimate, 1.0f);
    EXPECT_EQ(std::memcmp(&before, rec_.get(), sizeof(before)), 0);
    ASSERT_EQ(g_lines.size(), 2u);
    for (const std::string& line : g_lines) {
        EXPECT_NE(line.find("SkewResampler_GetSkew: refused"), std::string::npos) << line;
    }
}

// ---- Memory -------------------------------------------------------------------------------

TEST_F(SkewResamplerTest, NothingIsAllocatedPerFrame) {
    std::vector<float> x(479, 100.0f);
    std::vector<float> out(zanfo_apm::SkewResamplerMaxOutput(479));
    size_t n_out = 0;
    float estimate = 0.0f;
    testkit::AllocationCounter counter;
    for (int32_t i = 0; i < 1000; ++i) {
        const size_t n = i % 3 == 0 ? 80 : i % 3 == 1 ? 160 : 479;
        ASSERT_EQ(zanfo_apm::SkewResampler_Resample(rec_.get(), x.data(), n,
                                                    0.001f * static_cast<float>(i % 7 - 3),
                                                    out.data(), &n_out),
                  0);
        ASSERT_LE(zanfo_apm::SkewResampler_GetSkew(rec_.get(), i % 5, &estimate), 0);
    }
    EXPECT_EQ(counter.Stop(), 0);
}

TEST(SkewResamplerCreate, ReportsOutOfMemoryAsNull) {
    testkit::AllocationFailure failure(1);
    SkewResamplerPtr rec(zanfo_apm::SkewResampler_Create());
    EXPECT_TRUE(failure.Failed());
    EXPECT_EQ(rec, nullptr);
}

}  // namespace skew_resampler_test
