// The rational resampler: linear interpolation against numpy.interp with random block lengths,
// the zero-stuffing kernels' passband and rejection measured on tones, the interpolation tables
// and the kernel choice, block-length independence of every kernel over random configurations
// (sanitizers watch the documented output room), the allocation-free mono paths, the cascade
// against a double-precision one, the fast cascade and filtered kernels against the plain
// section-after-section arithmetic bit for bit, and the fatal reports of broken preconditions.

#include "engine/audio/dsp/Resampler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/dsp/tests/support/LargeAllocationsFail.h"
#include "testing/AllocationCounter.h"
#include "testing/TestKit.h"

namespace zanfo_apm::resampler_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Config {
    int32_t in_rate;
    int32_t out_rate;
    int32_t channels;
    int32_t order;
    int32_t mode;
    int32_t nofilter = 0;
};

std::string Describe(const Config& c) {
    return std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + " Hz, " +
           std::to_string(c.channels) + " ch, order " + std::to_string(c.order) + ", mode " +
           std::to_string(c.mode) + ", nofilter " + std::to_string(c.nofilter);
}

void Write(Resample* rs, const Config& c) {
    rs->insamplerate = c.in_rate;
    rs->channel = c.channels;
    rs->outsamplerate = c.out_rate;
    rs->order = c.order;
    rs->nofilter = c.nofilter;
    rs->mode = c.mode;
}

std::unique_ptr<Resample> Make(const Config& c) {
    auto rs = std::make_unique<Resample>();
    Write(rs.get(), c);
    resample_init(rs.get());
    return rs;
}

const char* KernelName(ResampleKernel k) {
    const std::pair<ResampleKernel, const char*> names[] = {
        {I_Shannon, "I_Shannon"},  {I_D_Shannon, "I_D_Shannon"}, {D_Shannon, "D_Shannon"},
        {D_plain, "D_plain"},      {I_linear, "I_linear"},       {I_D_linear, "I_D_linear"},
        {D_I_linear, "D_I_linear"}};
    for (const auto& [kernel, name] : names)
        if (kernel == k) return name;
    return k ? "unknown" : "none";
}

// Frames per block, 1 .. max_frames at random, summing to total.
std::vector<int> RandomBlocks(int total, int max_frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(1, max_frames);
    std::vector<int> blocks;
    for (int left = total; left > 0;) {
        blocks.push_back(std::min(left, length(rng)));
        left -= blocks.back();
    }
    return blocks;
}

// Feeds interleaved `input` in blocks of the given frame counts, each into an output buffer of
// exactly the documented room, (L / M + 1) * n samples; returns all outputs and the per-block
// counts.
std::vector<int16_t> Feed(Resample* rs, const std::vector<int16_t>& input,
                          const std::vector<int>& blocks, std::vector<int>* counts = nullptr) {
    std::vector<int16_t> all;
    size_t pos = 0;
    for (int frames : blocks) {
        const int n = frames * rs->channel;
        EXPECT_LE(pos + n, input.size());
        const size_t room = static_cast<size_t>(rs->L / rs->M + 1) * n;
        std::vector<int16_t> out(room);
        int32_t outlen = -1;
        resample_proc(rs, input.data() + pos, n, out.data(), &outlen);
        EXPECT_GE(outlen, 0);
        EXPECT_LE(static_cast<size_t>(outlen), room);
        all.insert(all.end(), out.begin(), out.begin() + std::clamp<size_t>(outlen, 0, room));
        if (counts) counts->push_back(outlen);
        pos += n;
    }
    return all;
}

std::vector<int16_t> Noise(size_t count, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, sigma);
    std::vector<int16_t> out(count);
    for (auto& v : out) v = static_cast<int16_t>(std::clamp(dist(rng), -32768.0, 32767.0));
    return out;
}

struct Tone {
    double hz;
    double amplitude;
};

std::vector<int16_t> Tones(int rate, int frames, const std::vector<Tone>& tones) {
    std::vector<int16_t> out(frames);
    for (int i = 0; i < frames; ++i) {
        double v = 0;
        for (const auto& t : tones) v += t.amplitude * std::sin(2 * kPi * t.hz * i / rate);
        out[i] = static_cast<int16_t>(std::lround(v));
    }
    return out;
}

// Amplitude of the component at `hz` over x[start .. start + count) (a whole number of periods).
double Amplitude(const std::vector<int16_t>& x, size_t start, size_t count, double hz, int rate) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(x[start + i]) * std::polar(1.0, -2 * kPi * hz * double(i) / rate);
    return 2 * std::abs(sum) / double(count);
}

// numpy.interp at input times k * M / L - 1 (time -1 holding 0), per channel, interleaved.
std::vector<double> InterpReference(const std::vector<int16_t>& input, int L, int M, int channels) {
    testkit::TempDir dir("d73_interp");
    EXPECT_TRUE(testkit::WriteFileBytes(dir.File("in.raw"), input.data(), input.size() * 2));
    const std::string script =
        testkit::SourceDir() + "/engine/audio/dsp/tests/py/d73_interp_ref.py";
    const auto run = testkit::RunCommand(testkit::ScientificPython("numpy") + " " +
                                         testkit::ShellQuote(script) + " " + std::to_string(L) +
                                         " " + std::to_string(M) + " " + std::to_string(channels) +
                                         " " + dir.File("in.raw") + " " + dir.File("out.f64"));
    EXPECT_TRUE(run.ok()) << run.output;
    const auto bytes = testkit::ReadFileBytes(dir.File("out.f64"));
    std::vector<double> out(bytes.size() / sizeof(double));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
    return out;
}

int64_t CeilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

struct TableCase {
    int32_t M, L;
    std::vector<int32_t> steps;
    std::vector<float> fracs;
};

TEST(ResampleTables, DocumentedStepsAndFractions) {
    const TableCase cases[] = {
        {1, 3, {0, 0, 1}, {1.0f / 3, 2.0f / 3, 0}},  // 16 -> 48 kHz
        {3, 1, {3}, {0}},                            // 48 -> 16 kHz
        {1, 1, {1}, {0}},                            // equal rates
        {2, 3, {0, 1, 1}, {2.0f / 3, 1.0f / 3, 0}},  // 32 -> 48 kHz
        {3, 2, {1, 2}, {0.5f, 0}},                   // 48 -> 32 kHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("M " + std::to_string(c.M) + ", L " + std::to_string(c.L));
        std::vector<int32_t> steps(c.L, -1);
        std::vector<float> frac(c.L, -1), frac1m(c.L, -1);
        lineartable_cfg(c.M, c.L, steps.data(), frac.data(), frac1m.data());
        EXPECT_EQ(steps, c.steps);
        for (int j = 0; j < c.L; ++j) {
            EXPECT_FLOAT_EQ(frac[j], c.fracs[j]) << "j " << j;
            EXPECT_EQ(frac1m[j], 1.0f - frac[j]) << "j " << j;
        }
    }
}

// Over one cycle the steps add up to M, and every phase's position plus fraction is its time
// (j + 1) M / L, up to single-precision rounding, also at the limits of L and M.
TEST(ResampleTables, PositionsFollowTheRatio) {
    const std::pair<int32_t, int32_t> ratios[] = {{147, 160}, {160, 147},   {80, 441},
                                                  {441, 80},  {6400, 4799}, {4801, 4800},
                                                  {1, 4800},  {6400, 1},    {2999, 3001}};
    for (const auto& [M, L] : ratios) {
        SCOPED_TRACE("M " + std::to_string(M) + ", L " + std::to_string(L));
        std::vector<int32_t> steps(L);
        std::vector<float> frac(L), frac1m(L);
        lineartable_cfg(M, L, steps.data(), frac.data(), frac1m.data());
        int64_t pos = 0;
        double worst = 0;
        for (int j = 0; j < L; ++j) {
            ASSERT_GE(steps[j], 0);
            ASSERT_GE(frac[j], 0.0f);
            ASSERT_LT(frac[j], 1.0f);
            pos += steps[j];
            worst = std::max(worst, std::fabs(double(pos) + frac[j] - double(j + 1) * M / L));
        }
        EXPECT_EQ(pos, M);
        EXPECT_EQ(frac[L - 1], 0.0f);
        EXPECT_LE(worst, 4e-7 * M + 1e-7);
    }
}

struct ChoiceCase {
    Config config;
    ResampleKernel kernel;
    int32_t L, M;
};

TEST(ResampleConfig, KernelFollowsModeAndRatio) {
    const ChoiceCase cases[] = {
        {{8000, 16000, 1, 12, 0}, I_Shannon, 2, 1},
        {{16000, 48000, 1, 12, 0, 1}, I_Shannon, 3, 1},  // nofilter only matters for decimation
        {{44100, 48000, 1, 12, 0}, I_D_Shannon, 160, 147},
        {{48000, 16000, 1, 12, 0}, D_Shannon, 1, 3},
        {{48000, 16000, 1, 12, 0, 1}, D_plain, 1, 3},
        {{16000, 16000, 1, 12, 0}, I_Shannon, 1, 1},
        {{16000, 48000, 1, 12, 1}, I_D_linear, 3, 1},
        {{48000, 16000, 2, 12, 1}, D_I_linear, 1, 3},
        {{16000, 48000, 1, 12, 2}, I_D_linear, 3, 1},
        {{48000, 44100, 1, 12, 2}, D_I_linear, 147, 160},
        {{16000, 48000, 1, 12, 3}, I_linear, 3, 1},
        {{48000, 16000, 1, 12, 3}, D_I_linear, 1, 3},
        {{16000, 16000, 1, 12, 3}, I_linear, 1, 1},
        {{16000, 48000, 1, 12, 4}, I_D_linear, 3, 1},
        {{48000, 16000, 1, 12, 4}, I_linear, 1, 3},
        {{16000, 16000, 1, 12, 4}, I_D_linear, 1, 1},
        {{44100, 48000, 2, 80, 5}, I_linear, 160, 147},
        {{48000, 8000, 1, 2, 5}, I_linear, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.config));
        const auto rs = Make(c.config);
        EXPECT_STREQ(KernelName(rs->kernel), KernelName(c.kernel));
        EXPECT_EQ(rs->L, c.L);
        EXPECT_EQ(rs->M, c.M);
        for (const auto& st : rs->state) {
            EXPECT_EQ(st.linphase, c.L - 1);
            EXPECT_EQ(st.linpos, 0);
            EXPECT_EQ(st.decimphase, 0);
            EXPECT_EQ(st.lastsample, 0);
        }
    }
}

// A mode outside 0..5 keeps the kernel in force and still derives L, M and the tables; a new
// configuration clears what the blocks before it left.
TEST(ResampleConfig, UnknownModeKeepsTheKernelAndReconfiguringClearsState) {
    auto rs = Make({16000, 48000, 1, 12, 1});
    ASSERT_EQ(rs->kernel, I_D_linear);
    for (int32_t mode : {6, 9, -1}) {
        rs->mode = mode;
        resample_cfg(rs.get());
        EXPECT_EQ(rs->kernel, I_D_linear) << "mode " << mode;
    }
    Write(rs.get(), {48000, 44100, 1, 12, 7});
    resample_cfg(rs.get());
    EXPECT_EQ(rs->kernel, I_D_linear);
    EXPECT_EQ(rs->L, 147);
    EXPECT_EQ(rs->M, 160);
    EXPECT_EQ(std::accumulate(rs->linstep, rs->linstep + rs->L, 0), 160);

    const auto input = Noise(4410, 8000, 3);
    const std::vector<int> blocks(10, 441);
    const auto fresh = Feed(rs.get(), input, blocks);
    resample_init(rs.get());
    EXPECT_EQ(Feed(rs.get(), input, blocks), fresh);
}

struct InterpCase {
    int32_t in_rate, out_rate, channels;
};

// Mode 5 against numpy.interp truncated toward zero as the converter truncates, two seconds of
// loud noise in random blocks of 1 .. 1056 frames. The single-precision tables and arithmetic may
// move a value across an integer: one LSB.
TEST(ResampleLinear, Mode5MatchesNumpyInterpWithinOneLsb) {
    const InterpCase cases[] = {{16000, 48000, 1}, {48000, 16000, 1}, {44100, 48000, 1},
                                {8000, 44100, 1},  {16000, 48000, 2}, {48000, 16000, 2},
                                {44100, 48000, 2}, {8000, 44100, 2}};
    unsigned seed = 50;
    for (const auto& c : cases) {
        const Config config{c.in_rate, c.out_rate, c.channels, 12, 5};
        SCOPED_TRACE(Describe(config));
        const int frames = 2 * c.in_rate;
        const auto input = Noise(size_t(frames) * c.channels, 12000, ++seed);
        const auto rs = Make(config);
        const auto got = Feed(rs.get(), input, RandomBlocks(frames, 1056, ++seed));
        const auto want = InterpReference(input, rs->L, rs->M, c.channels);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(int64_t(got.size()), c.channels * CeilDiv(int64_t(frames) * rs->L, rs->M));
        double worst = 0;
        size_t worst_at = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const double error = std::fabs(got[i] - std::trunc(want[i]));
            if (error > worst) {
                worst = error;
                worst_at = i;
            }
        }
        EXPECT_LE(worst, 1.0) << "at output " << worst_at << ": " << got[worst_at] << " vs "
                              << want[worst_at];
    }
}

TEST(ResampleLinear, Mode5DocumentedCases) {
    std::vector<int16_t> ramp(960);
    std::iota(ramp.begin(), ramp.end(), int16_t{1});
    {
        SCOPED_TRACE("equal rates: the input delayed by one sample");
        const auto rs = Make({16000, 16000, 1, 12, 5});
        std::vector<int> counts;
        const auto out = Feed(rs.get(), ramp, {1, 7, 160, 3, 1}, &counts);
        EXPECT_EQ(counts, (std::vector<int>{1, 7, 160, 3, 1}));
        ASSERT_EQ(out.size(), 172u);
        EXPECT_EQ(out[0], 0);
        for (size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[i - 1]) << i;
    }
    {
        SCOPED_TRACE("16 -> 48 kHz: 480 outputs per 160 inputs");
        const auto rs = Make({16000, 48000, 1, 12, 5});
        std::vector<int> counts;
        Feed(rs.get(), ramp, std::vector<int>(6, 160), &counts);
        EXPECT_EQ(counts, std::vector<int>(6, 480));
    }
    {
        SCOPED_TRACE("48 -> 16 kHz: output k is input 3k - 1");
        const auto rs = Make({48000, 16000, 1, 12, 5});
        std::vector<int> counts;
        const auto out = Feed(rs.get(), ramp, {480, 480}, &counts);
        EXPECT_EQ(counts, (std::vector<int>{160, 160}));
        EXPECT_EQ(out[0], 0);
        for (size_t k = 1; k < out.size(); ++k) ASSERT_EQ(out[k], ramp[3 * k - 1]) << k;
    }
    {
        SCOPED_TRACE("48 -> 16 kHz in one-sample blocks: the position carries over");
        const auto rs = Make({48000, 16000, 1, 12, 5});
        std::vector<int> counts;
        const auto out = Feed(rs.get(), ramp, std::vector<int>(9, 1), &counts);
        EXPECT_EQ(counts, (std::vector<int>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
        EXPECT_EQ(out, (std::vector<int16_t>{0, ramp[2], ramp[5]}));
    }
    {
        SCOPED_TRACE("stereo: an odd last sample is ignored");
        const auto rs = Make({16000, 48000, 2, 12, 5});
        std::vector<int16_t> out(4 * 7);
        int32_t outlen = -1;
        resample_proc(rs.get(), ramp.data(), 7, out.data(), &outlen);
        EXPECT_EQ(outlen, 18);
        // Left 1, 3, 5 and right 2, 4, 6 at times -1, -2/3, -1/3, 0, ...: last output of each
        // channel is at time 5/3 between its samples 1 and 2.
        EXPECT_EQ(out[16], 4);  // 3 + (5 - 3) * 2 / 3, truncated
        EXPECT_EQ(out[17], 5);  // 4 + (6 - 4) * 2 / 3, truncated
    }
}

struct ToneCase {
    const char* name;
    int32_t in_rate, out_rate;
    std::vector<Tone> input;
    double kept_hz;
    std::vector<double> rejected_hz;  // at the output rate, relative to a 10000 input amplitude
};

// Mode 0, order 12, half a second of tones; measured over 0.1 s after 0.3 s of settling.
TEST(ResampleShannon, KeepsThePassbandAndRejectsImagesAndAliases) {
    const ToneCase cases[] = {
        {"16 -> 48 kHz: images of 1 kHz", 16000, 48000, {{1000, 10000}}, 1000, {15000, 17000}},
        {"48 -> 16 kHz: 10 kHz would alias to 6 kHz",
         48000,
         16000,
         {{1000, 10000}, {10000, 10000}},
         1000,
         {6000}},
        {"44.1 -> 48 kHz: images of 1 kHz fold to 2.9 and 4.9 kHz",
         44100,
         48000,
         {{1000, 10000}},
         1000,
         {2900, 4900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rs = Make({c.in_rate, c.out_rate, 1, 12, 0});
        const auto input = Tones(c.in_rate, c.in_rate / 2, c.input);
        const auto out = Feed(rs.get(), input, std::vector<int>(50, c.in_rate / 100));
        const size_t start = 3 * size_t(c.out_rate) / 10, count = size_t(c.out_rate) / 10;
        ASSERT_GE(out.size(), start + count);
        const double kept = Amplitude(out, start, count, c.kept_hz, c.out_rate);
        EXPECT_NEAR(20 * std::log10(kept / 10000), 0.0, 0.1) << "gain at " << c.kept_hz << " Hz";
        for (double hz : c.rejected_hz) {
            const double level =
                20 * std::log10(Amplitude(out, start, count, hz, c.out_rate) / 10000 + 1e-12);
            EXPECT_LE(level, -80.0) << "at " << hz << " Hz";
        }
    }
}

TEST(ResampleShannon, DoublingGivesTwiceTheInputEveryCall) {
    const auto rs = Make({8000, 16000, 1, 12, 0});
    ASSERT_EQ(rs->kernel, I_Shannon);
    const auto blocks = RandomBlocks(8000, 1056, 7);
    std::vector<int> counts;
    Feed(rs.get(), Noise(8000, 5000, 8), blocks, &counts);
    ASSERT_EQ(counts.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(counts[i], 2 * blocks[i]) << i;
}

TEST(ResampleShannon, PlainDecimatorKeepsEveryMthSample) {
    const auto rs = Make({48000, 16000, 1, 12, 0, 1});
    ASSERT_EQ(rs->kernel, D_plain);
    const auto input = Noise(4800, 5000, 9);
    const auto out = Feed(rs.get(), input, RandomBlocks(4800, 100, 10));
    ASSERT_EQ(out.size(), 1600u);
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], input[3 * k]) << k;
}

// A random configuration within the limits. Orders below 20 only while max(L, M) <= 64: from
// there on some of them round to unstable sections (a fatal report, tested below).
Config RandomConfig(std::mt19937& rng) {
    static const int32_t kRates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                                     32000, 44100, 48000, 88200, 96000};
    std::uniform_int_distribution<int> pick(0, std::size(kRates) - 1), coin(0, 1), mode(0, 5),
        any_rate(1000, 96000);
    for (;;) {
        Config c{};
        c.in_rate = coin(rng) ? kRates[pick(rng)] : any_rate(rng);
        c.out_rate = coin(rng) ? kRates[pick(rng)] : any_rate(rng);
        if (coin(rng) && coin(rng)) c.out_rate = c.in_rate;
        const int32_t g = std::gcd(c.in_rate, c.out_rate);
        const int32_t L = c.out_rate / g, M = c.in_rate / g;
        if (L > kResampleMaxL || M > kResampleMaxM) continue;
        const int lowest = std::max(L, M) <= 64 ? 1 : 10;
        c.order = 2 * std::uniform_int_distribution<int>(lowest, 40)(rng);
        c.channels = 1 + coin(rng);
        c.mode = mode(rng);
        c.nofilter = coin(rng);
        return c;
    }
}

// Every kernel gives the same samples whatever the block lengths, writes within the documented
// room, produces ceil(frames * L / M) outputs per channel, and treats stereo as two monos.
TEST(ResampleKernels, RandomConfigurationsAreIndependentOfBlockLengths) {
    std::mt19937 rng(2026);
    // One configuration per kernel first, then random ones.
    std::vector<Config> configs = {{8000, 16000, 2, 12, 0},  {44100, 48000, 1, 16, 0},
                                   {48000, 16000, 2, 12, 0}, {48000, 16000, 1, 12, 0, 1},
                                   {16000, 44100, 2, 8, 5},  {16000, 48000, 1, 12, 1},
                                   {48000, 11025, 2, 24, 2}};
    while (configs.size() < 90) configs.push_back(RandomConfig(rng));
    std::vector<std::string> seen;
    for (const Config& c : configs) {
        SCOPED_TRACE(Describe(c));
        const auto whole = Make(c);
        const int32_t L = whole->L, M = whole->M;
        // At most about 200000 zero-stuffed samples in all.
        const int frames = std::clamp(200000 / std::max(L, 1), 1, 3000);
        const auto input = Noise(size_t(frames) * c.channels, 9000, rng());
        const auto once = Feed(whole.get(), input, {frames});
        const auto split = Make(c);
        const auto pieces = Feed(split.get(), input, RandomBlocks(frames, 1056, rng()));
        EXPECT_EQ(int64_t(once.size()), c.channels * CeilDiv(int64_t(frames) * L, M));
        ASSERT_EQ(pieces, once) << KernelName(whole->kernel);
        if (c.channels == 2) {
            Config mono = c;
            mono.channels = 1;
            std::vector<int16_t> left(frames);
            for (int i = 0; i < frames; ++i) left[i] = input[2 * i];
            const auto left_out = Feed(Make(mono).get(), left, {frames});
            ASSERT_EQ(left_out.size() * 2, once.size());
            for (size_t k = 0; k < left_out.size(); ++k) ASSERT_EQ(once[2 * k], left_out[k]) << k;
        }
        seen.push_back(KernelName(whole->kernel));
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 7u) << "every kernel ran";
}

// Mode 5 on one channel (the fingerprint analysis' use) and the zero-stuffing kernels on one
// channel allocate nothing per block; the linear kernels with the lowpass and the stereo path keep
// per-call work buffers.
TEST(ResampleAllocation, MonoModes0And5AllocateNothingPerBlock) {
    const struct {
        Config config;
        bool allocates;
    } cases[] = {
        {{16000, 48000, 1, 12, 5}, false}, {{48000, 16000, 1, 12, 5}, false},
        {{44100, 48000, 1, 12, 5}, false}, {{8000, 44100, 1, 12, 5}, false},
        {{16000, 48000, 1, 12, 0}, false}, {{44100, 48000, 1, 20, 0}, false},
        {{48000, 16000, 1, 12, 0}, false}, {{48000, 16000, 1, 12, 0, 1}, false},
        {{16000, 48000, 2, 12, 5}, true},  {{16000, 48000, 2, 12, 0}, true},
        {{48000, 16000, 1, 12, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.config));
        const auto rs = Make(c.config);
        const auto input = Noise(1056 * 2, 5000, 11);
        std::vector<int16_t> out(size_t(rs->L / rs->M + 1) * input.size());
        const auto blocks = RandomBlocks(20000, 1056, 12);
        int32_t outlen = 0;
        testkit::AllocationCounter counter;
        for (int frames : blocks)
            resample_proc(rs.get(), input.data(), frames * c.config.channels, out.data(), &outlen);
        const int allocations = counter.Stop();
        if (c.allocates)
            EXPECT_GT(allocations, 0);
        else
            EXPECT_EQ(allocations, 0);
    }
}

// Direct form I in double, section after section.
std::vector<double> CascadeReference(const std::vector<float>& b, const std::vector<float>& a,
                                     int order, const std::vector<float>& x) {
    std::vector<double> y(x.begin(), x.end());
    const int sections = int(b.size()) / (order + 1);
    for (int s = 0; s < sections; ++s) {
        std::vector<double> in = y, xh(order + 1, 0.0), yh(order + 1, 0.0);
        for (size_t i = 0; i < in.size(); ++i) {
            double v = double(b[s * (order + 1)]) * in[i];
            for (int j = 1; j <= order; ++j)
                v += double(b[s * (order + 1) + j]) * (i >= size_t(j) ? in[i - j] : 0.0) -
                     double(a[s * (order + 1) + j]) * (i >= size_t(j) ? y[i - j] : 0.0);
            y[i] = v;
        }
    }
    return y;
}

// Stable random sections of order 1, 2 and 4 over blocks of random lengths, against the double
// cascade; then a decaying response that ends in exact zeros (values below 1e-6 flushed).
TEST(Filterc, MatchesADoubleCascadeAndFlushesTinyValues) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coeff(-1.0f, 1.0f), radius(0.2f, 0.9f), angle(0.1f, 3.0f);
    for (int order : {1, 2, 4}) {
        SCOPED_TRACE("order " + std::to_string(order));
        const int sections = 3;
        std::vector<float> b((order + 1) * sections), a((order + 1) * sections);
        for (int s = 0; s < sections; ++s) {
            // Denominator from stable poles: real for order 1, conjugate pairs otherwise.
            std::vector<double> den{1.0};
            for (int p = 0; p < order; p += (order == 1 ? 1 : 2)) {
                const double r = radius(rng), w = angle(rng);
                const std::vector<double> factor =
                    order == 1 ? std::vector<double>{1, -r}
                               : std::vector<double>{1, -2 * r * std::cos(w), r * r};
                std::vector<double> next(den.size() + factor.size() - 1, 0.0);
                for (size_t i = 0; i < den.size(); ++i)
                    for (size_t j = 0; j < factor.size(); ++j) next[i + j] += den[i] * factor[j];
                den = next;
            }
            for (int j = 0; j <= order; ++j) {
                b[s * (order + 1) + j] = coeff(rng);
                a[s * (order + 1) + j] = static_cast<float>(den[j]);
            }
        }
        std::vector<float> x(5000);
        for (auto& v : x) v = 20000.0f * coeff(rng);
        const auto want = CascadeReference(b, a, order, x);
        std::vector<float> xhist((order + 1) * sections, 0.0f), yhist(xhist);
        std::vector<float> got = x;
        size_t pos = 0;
        for (int len : RandomBlocks(5000, 700, 6)) {
            filterc(b.data(), a.data(), order, sections, got.data() + pos, len, xhist.data(),
                    yhist.data());
            pos += len;
        }
        double worst = 0, scale = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            worst = std::max(worst, std::fabs(got[i] - want[i]));
            scale = std::max(scale, std::fabs(want[i]));
        }
        EXPECT_LE(worst, 1e-4 * scale);
    }
    const float b[3] = {1, 0, 0}, a[3] = {1, -0.5f, 0};
    std::vector<float> x(200, 0.0f);
    x[0] = 1.0f;
    float xhist[3] = {}, yhist[3] = {};
    filterc(b, a, 2, 1, x.data(), int32_t(x.size()), xhist, yhist);
    EXPECT_FLOAT_EQ(x[19], std::ldexp(1.0f, -19));  // 1.9e-6 stays
    EXPECT_EQ(x[20], 0.0f);                         // 9.5e-7 is flushed, and so is the rest
    EXPECT_TRUE(std::all_of(x.begin() + 20, x.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(yhist[1], 0.0f);
    EXPECT_EQ(yhist[2], 0.0f);
}

// The order-2 cascade in its plain form, in single precision, section after section over the
// whole signal: the arithmetic the fast kernels must reproduce bit for bit.
void PlainCascade(const float* b, const float* a, int sections, std::vector<float>& x, float* xhist,
                  float* yhist) {
    for (int s = 0; s < sections; ++s) {
        float* xh = xhist + 3 * s;
        float* yh = yhist + 3 * s;
        for (float& sample : x) {
            xh[0] = sample;
            float y = b[3 * s] * sample;
            y += b[3 * s + 1] * xh[1] - a[3 * s + 1] * yh[1];
            y += b[3 * s + 2] * xh[2] - a[3 * s + 2] * yh[2];
            if (std::fabs(y) < 1e-6f) y = 0.0f;
            sample = y;
            xh[2] = xh[1];
            yh[2] = yh[1];
            xh[1] = xh[0];
            yh[1] = y;
        }
    }
}

int16_t Saturate(float v) {
    if (v >= 32767.0f) return 32767;
    if (v > -32768.0f) return static_cast<int16_t>(v);
    return -32768;
}

// Index of the first float whose bits differ, or -1.
int64_t FirstBitDifference(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size()) return 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i])) return int64_t(i);
    return -1;
}

// Random stable sections (pole radii up to 0.95) with gains that keep the signal in range; noise,
// then impulses and a long silence that drive the outputs through the flush to exact zeros.
void CheckFiltercBits() {
    std::mt19937 rng(73);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), radius(0.3f, 0.95f),
        angle(0.001f, 3.1f);
    // Section counts around every multiple of four (the cascade's lane groups), and past 40.
    for (int sections : {1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 20, 39, 40, 41, 47}) {
        SCOPED_TRACE("sections " + std::to_string(sections));
        std::vector<float> b(3 * sections), a(3 * sections);
        for (int s = 0; s < sections; ++s) {
            const float r = radius(rng), w = angle(rng);
            a[3 * s] = 1.0f;
            a[3 * s + 1] = -2.0f * r * std::cos(w);
            a[3 * s + 2] = r * r;
            const float gain = (1.0f - r) * 0.9f;
            for (int j = 0; j < 3; ++j) b[3 * s + j] = gain * unit(rng);
        }
        std::vector<float> x(4000, 0.0f);
        for (size_t i = 0; i < x.size(); ++i)
            if (i < 1000 || i == 1400 || i == 1800) x[i] = 20000.0f * unit(rng);
        std::vector<float> want = x;
        std::vector<float> want_xh(3 * sections, 0.0f), want_yh(want_xh);
        PlainCascade(b.data(), a.data(), sections, want, want_xh.data(), want_yh.data());
        if (sections <= 4) {
            EXPECT_EQ(want.back(), 0.0f) << "the silence at the end reaches the flush";
        }

        std::vector<float> got = x;
        std::vector<float> xh(3 * sections, 0.0f), yh(xh);
        size_t pos = 0;
        // Blocks shorter and longer than the cascade's depth.
        for (int len : RandomBlocks(int(x.size()), 3 * sections + 9, rng())) {
            filterc(b.data(), a.data(), 2, sections, got.data() + pos, len, xh.data(), yh.data());
            pos += len;
        }
        EXPECT_EQ(FirstBitDifference(got, want), -1);
        for (int s = 0; s < sections; ++s) {
            EXPECT_EQ(xh[3 * s], x.back()) << "section " << s << ": the last input";
            xh[3 * s] = want_xh[3 * s];
            yh[3 * s] = want_yh[3 * s];
        }
        EXPECT_EQ(FirstBitDifference(xh, want_xh), -1);
        EXPECT_EQ(FirstBitDifference(yh, want_yh), -1);
    }
}

TEST(Filterc, OrderTwoGivesTheBitsOfSectionAfterSection) {
    CheckFiltercBits();
}

// The zero-stuffing kernels in their plain form on the whole signal at once: the input zero-stuffed
// by L, the record's cascade, the 16-bit conversion, every M-th sample from the first.
std::vector<int16_t> PlainShannon(const Resample& rs, const std::vector<int16_t>& input) {
    std::vector<float> x(input.size() * size_t(rs.L), 0.0f);
    for (size_t i = 0; i < input.size(); ++i) x[i * rs.L] = input[i];
    std::vector<float> xh(kResampleCoefficients, 0.0f), yh(xh);
    PlainCascade(rs.b, rs.a, rs.order / 2, x, xh.data(), yh.data());
    std::vector<int16_t> out;
    for (size_t i = 0; i < x.size(); i += size_t(rs.M)) out.push_back(Saturate(x[i]));
    return out;
}

// Mode 0 on one channel through I_Shannon, I_D_Shannon and D_Shannon, orders 2 to 80 (every lane
// group count), loud noise in random blocks: the same samples as the plain arithmetic.
void CheckShannonBits() {
    const Config cases[] = {
        {8000, 16000, 1, 2, 0},   {16000, 48000, 1, 12, 0}, {16000, 48000, 1, 20, 0},
        {8000, 24000, 1, 28, 0},  {8000, 32000, 1, 38, 0},  {22050, 44100, 1, 46, 0},
        {16000, 32000, 1, 80, 0}, {44100, 48000, 1, 20, 0}, {44100, 48000, 1, 36, 0},
        {32000, 48000, 1, 10, 0}, {48000, 32000, 1, 62, 0}, {48000, 16000, 1, 20, 0},
        {48000, 8000, 1, 6, 0},   {96000, 8000, 1, 70, 0},  {11025, 8000, 1, 20, 0},
    };
    std::mt19937 rng(7373);
    std::vector<std::string> kernels;
    for (const Config& c : cases) {
        SCOPED_TRACE(Describe(c));
        const auto rs = Make(c);
        const int frames = std::clamp(240000 / rs->L, 50, 6000);
        const auto input = Noise(size_t(frames), 14000, rng());
        const auto want = PlainShannon(*rs, input);
        const auto got = Feed(rs.get(), input, RandomBlocks(frames, 700, rng()));
        EXPECT_EQ(got.size(), want.size());
        if (got.size() != want.size()) continue;
        size_t first = 0;
        while (first < got.size() && got[first] == want[first]) ++first;
        EXPECT_EQ(first, got.size()) << "first difference at output " << first;
        kernels.push_back(KernelName(rs->kernel));
    }
    std::sort(kernels.begin(), kernels.end());
    kernels.erase(std::unique(kernels.begin(), kernels.end()), kernels.end());
    EXPECT_EQ(kernels, (std::vector<std::string>{"D_Shannon", "I_D_Shannon", "I_Shannon"}));
}

TEST(ResampleShannon, KernelsGiveTheBitsOfThePlainArithmetic) {
    CheckShannonBits();
}

// The same checks on four lanes, in a child started afresh: the lane count is chosen once per
// process. Exit status 0 when no check failed.
void CheckBitsOnFourLanes() {
    setenv("ZANFO_RESAMPLE_LANES", "4", 1);
    CheckFiltercBits();
    CheckShannonBits();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ResampleShannon, FourLaneCascadeGivesTheSameBits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckBitsOnFourLanes(), ::testing::ExitedWithCode(0), "");
}

using dsp_test_support::LargeAllocationsFail;

// "\n\n#\n# Fatal error in <source>, line N\n# last system error:    \n# Check failed: <check>
// \n# <extra>\n#\n", the check and the extra text as regular expressions.
std::string Report(const std::string& source, const std::string& check, const std::string& extra) {
    return "\n\n#\n# Fatal error in " + source +
           ", line [0-9]+\n# last system error:    \n# Check failed: " + check + "\n# " + extra +
           "\n#\n$";
}

void ConfigureAndRun(const Config& c) {
    const auto rs = std::make_unique<Resample>();
    Write(rs.get(), c);
    resample_init(rs.get());
    int16_t in[8] = {}, out[64];
    int32_t outlen = 0;
    resample_proc(rs.get(), in, 4, out, &outlen);
}

void ProcessBeforeConfiguring() {
    const auto rs = std::make_unique<Resample>();
    Write(rs.get(), {16000, 48000, 1, 12, 5});
    int16_t in[4] = {}, out[16];
    int32_t outlen = 0;
    resample_proc(rs.get(), in, 4, out, &outlen);
}

void ProcessWithThreeChannels() {
    const auto rs = Make({16000, 48000, 1, 12, 5});
    rs->channel = 3;
    int16_t in[6] = {}, out[32];
    int32_t outlen = 0;
    resample_proc(rs.get(), in, 6, out, &outlen);
}

// I_Shannon kept for L = 160, M = 147 would write n * L samples where the caller has room for
// (L / M + 1) * n.
void KeepAKernelOfAnotherRatio() {
    const auto rs = Make({8000, 16000, 1, 12, 0});
    Write(rs.get(), {44100, 48000, 1, 12, 9});
    resample_cfg(rs.get());
}

void RunAnUnstableCascade() {
    const float b[3] = {1, 0, 0}, a[3] = {1, -2.5f, 1.5f};  // poles at 1 and 1.5
    std::vector<float> x(200, 0.0f);
    x[0] = 1.0f;
    float xhist[3] = {}, yhist[3] = {};
    filterc(b, a, 2, 1, x.data(), int32_t(x.size()), xhist, yhist);
}

// 100000 samples interpolated by 4800 need a 1.9 GB float buffer for the lowpass after the
// interpolation; the output is never touched.
void InterpolateBeyondTheHeap() {
    const auto rs = Make({10, 48000, 1, 20, 1});
    std::vector<int16_t> in(100000);
    int16_t out[16];
    int32_t outlen = 0;
    LargeAllocationsFail::CapAddressSpace();
    resample_proc(rs.get(), in.data(), int32_t(in.size()), out, &outlen);
}

TEST(ResampleDeathTest, BrokenPreconditionsStopWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        Config config;
        std::string report;
    } cases[] = {
        {"a mode above 5 in the first configuration",
         {16000, 48000, 1, 12, 6},
         Report("resample", "a kernel is in force \\(0 vs\\. 1\\)",
                "mode 6 in the first configuration")},
        {"L above 4800",
         {1, 4801, 1, 12, 5},
         Report("resample", "L <= 4800 \\(4801 vs\\. 4800\\)", "")},
        {"M above 6400",
         {6401, 1, 1, 12, 5},
         Report("resample", "M <= 6400 \\(6401 vs\\. 6400\\)", "")},
        {"order above 80",
         {16000, 48000, 1, 82, 5},
         Report("resample", "0 <= order <= 80 \\(0 vs\\. 1\\)", "order = 82")},
        {"three channels",
         {16000, 48000, 3, 12, 5},
         Report("resample", "channel == 1 \\|\\| channel == 2 \\(0 vs\\. 1\\)", "channel = 3")},
        {"no input rate",
         {0, 48000, 1, 12, 5},
         Report("resample", "insamplerate > 0 \\(0 vs\\. 0\\)", "")},
        {"order 2 at L = 160 rounds to an unstable section",
         {300, 48000, 1, 2, 0},
         Report("resample", "the lowpass is stable \\(0 vs\\. -1\\)",
                "order 2, L = 160, M = 1: section 0 has a1 = .*, a2 = .*")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(ConfigureAndRun(c.config), c.report);
    }
    EXPECT_DEATH(ProcessBeforeConfiguring(),
                 Report("resample", "configured \\(a kernel in force\\) \\(0 vs\\. 1\\)",
                        "resample_proc before resample_cfg"));
    EXPECT_DEATH(
        ProcessWithThreeChannels(),
        Report("resample", "channel == 1 \\|\\| channel == 2 \\(0 vs\\. 1\\)", "channel = 3"));
    EXPECT_DEATH(KeepAKernelOfAnotherRatio(),
                 Report("resample", "the kernel in force serves L / M \\(0 vs\\. 1\\)",
                        "mode 9 keeps a kernel made for another ratio \\(L = 160, M = 147\\)"));
    EXPECT_DEATH(RunAnUnstableCascade(),
                 Report("resample_filter", "\\|y\\| <= 1e10 \\([0-9.e+]+ vs\\. 1e\\+10\\)",
                        "the cascade is unstable"));
}

TEST(ResampleDeathTest, FailedWorkBufferAllocationStopsWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LargeAllocationsFail fail;
    EXPECT_DEATH(InterpolateBeyondTheHeap(),
                 "\n\n#\n# Fatal error in resample_linear, line [0-9]+\n# last system error:    \n"
                 "# Check failed: work buffer allocated \\(0 vs\\. 1\\)\n"
                 "# 480100000 samples of 4 bytes\n#\n$");
}

}  // namespace
}  // namespace zanfo_apm::resampler_test
