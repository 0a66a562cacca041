// The band analyser: its band layout, tone levels, the clipping rule, long blocks taken in
// pieces, silence, and broken preconditions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/BandLevels.h"

namespace zanfo_apm::band_levels_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kClipTestHz = 4000.0 / 3.0;  // 12 samples a period at 16 kHz

std::unique_ptr<AHRAFS> Analyser(int32_t samplerate, int32_t nbands, int32_t avoidclipping = 1) {
    auto fa = std::make_unique<AHRAFS>();
    fa->samplerate = samplerate;
    fa->nbands = nbands;
    fa->avoidclipping = avoidclipping;
    freqana_reset(fa.get());
    freqana_cfg(fa.get());
    return fa;
}

std::vector<int16_t> Tone(double hz, double amplitude, size_t n, int32_t rate = 16000) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * i / rate)));
    return x;
}

// Feeds the signal in 10 ms blocks.
void Feed(AHRAFS* fa, const std::vector<int16_t>& x, int32_t block) {
    for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
        const auto n =
            static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), x.size() - at));
        ASSERT_EQ(freqana_proc(fa, x.data() + at, n), 0);
    }
}

// Which band collects bin k: {rate, bands, bin, band}; -1 for power beyond the last band.
TEST(BandLevels, BinsFallIntoTheirBands) {
    struct Case {
        int32_t samplerate;
        int32_t nbands;
        int32_t bin;
        int32_t band;
    };
    const Case cases[] = {
        {16000, 96, 0, 0},    {16000, 96, 7, 0},    {16000, 96, 8, 1},    {16000, 96, 15, 1},
        {16000, 96, 16, 2},   {16000, 96, 31, 3},   {16000, 96, 32, 4},   {16000, 96, 247, 30},
        {16000, 96, 248, 31}, {16000, 96, 255, 31}, {16000, 96, 256, 32}, {48000, 7, 36, 0},
        {48000, 7, 37, 1},    {48000, 7, 73, 1},    {48000, 7, 74, 2},    {48000, 7, 255, 6},
        {48000, 7, 256, -1},  {48000, 96, 255, 95}, {48000, 96, 256, -1}, {8000, 96, 256, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.samplerate << " Hz, " << c.nbands << " bands, bin " << c.bin);
        auto fa = Analyser(c.samplerate, c.nbands);
        fa->powspec[c.bin] = 1.0f;
        freqana_proc(fa.get(), nullptr, 0);  // bands from the current spectrum
        int32_t found = -1;
        for (int32_t b = 0; b < c.nbands; ++b) {
            if (fa->bandpow[b] == 1.0f) found = b;
            if (fa->bandpow[b] != 0.0f && fa->bandpow[b] != 1.0f) ADD_FAILURE() << "band " << b;
        }
        EXPECT_EQ(found, c.band);
    }
    auto fa = Analyser(16000, 96);
    EXPECT_EQ(fa->bandwidth, 250.0f);
    EXPECT_EQ(fa->binwidth, 31.25f);
    EXPECT_EQ(Analyser(48000, 7)->bandwidth, 3428.0f);
}

// A tone of amplitude A reads 20 log10(A / 32768) in its band wherever it sits in the band; the
// bands above 8 kHz at 16 kHz never receive power and stay at -150.
TEST(BandLevels, ToneLevelsReadInTheirBand) {
    struct Case {
        double hz;
        double amplitude;
        int32_t band;
    };
    const Case cases[] = {
        {1125, 10000, 4}, {1110, 10000, 4}, {3125, 3000, 12}, {5160, 20000, 20}, {7375, 100, 29}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz");
        auto fa = Analyser(16000, 96);
        Feed(fa.get(), Tone(c.hz, c.amplitude, 16000), 160);
        EXPECT_NEAR(fa->maxdb[c.band], 20 * std::log10(c.amplitude / 32768), 0.1);
        for (int32_t b = 33; b < 96; ++b) ASSERT_EQ(fa->maxdb[b], -150.0f) << b;
        for (int32_t b = 0; b < 33; ++b) {
            if (b != c.band) {
                EXPECT_LT(fa->maxdb[b], fa->maxdb[c.band]) << b;
            }
        }
    }
}

// Rows: one call of 512 or 1024 samples of a 4000/3 Hz tone (band 5) peaking at exactly 29000
// at sample 3, one sample changed; whether band 5 rises.
TEST(BandLevels, ClippedCallsRaiseNothing) {
    struct Case {
        const char* name;
        int32_t avoidclipping;
        size_t length;
        size_t position;
        int16_t sample;
        bool raises;
    };
    const Case cases[] = {
        {"a peak of exactly 29000 is no clipping", 1, 512, 3, 29000, true},
        {"29001 clips the call", 1, 512, 3, 29001, false},
        {"-29001 clips the call", 1, 512, 9, -29001, false},
        {"without the rule clipped calls count", 0, 512, 3, 32767, true},
        {"a clipped first hop spoils the clean second hop of the call", 1, 1024, 3, 29001, false},
        {"a clip in a later hop spoils the whole call", 1, 1024, 515, 29001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fa = Analyser(16000, 96, c.avoidclipping);
        auto x = Tone(kClipTestHz, 29000, c.length);
        ASSERT_EQ(x[3], 29000);
        ASSERT_EQ(x[9], -29000);
        x[c.position] = c.sample;
        freqana_proc(fa.get(), x.data(), static_cast<int32_t>(x.size()));
        EXPECT_EQ(fa->maxdb[5] > -150.0f, c.raises) << fa->maxdb[5];
    }
    // A later call without a new frame takes the last (clean) spectrum of the clipped call.
    auto fa = Analyser(16000, 96);
    auto x = Tone(kClipTestHz, 29000, 1024);
    x[3] = 29001;
    freqana_proc(fa.get(), x.data(), 1024);
    ASSERT_EQ(fa->maxdb[5], -150.0f);
    freqana_proc(fa.get(), x.data(), 100);
    EXPECT_NEAR(fa->maxdb[5], 20 * std::log10(29000.0 / 32768), 0.2);
    const float reached = fa->maxdb[5];
    freqana_proc(fa.get(), x.data(), 0);
    EXPECT_EQ(fa->maxdb[5], reached);
}

// One long call (more than the staging buffer holds), 10 ms calls and 511-sample calls frame the
// same samples and end with the same spectrum and queue. The maxima are taken once per call, so
// the long call's stay at or below those of the short calls. Before the first whole window and in
// silence nothing moves.
TEST(BandLevels, LongBlocksAreTakenInPieces) {
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> x(100000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(std::lround(noise(random) * (1.0 + std::sin(i / 4000.0))));
    auto whole = Analyser(16000, 96);
    ASSERT_EQ(freqana_proc(whole.get(), x.data(), static_cast<int32_t>(x.size())), 0);
    for (int32_t block : {160, 511}) {
        SCOPED_TRACE(block);
        auto pieces = Analyser(16000, 96);
        Feed(pieces.get(), x, block);
        EXPECT_EQ(std::memcmp(whole->powspec, pieces->powspec, sizeof(whole->powspec)), 0);
        EXPECT_EQ(pieces->buf.len, whole->buf.len);
        int lower = 0;
        for (int32_t b = 0; b < 96; ++b) {
            EXPECT_LE(whole->maxdb[b], pieces->maxdb[b]) << b;
            lower += whole->maxdb[b] < pieces->maxdb[b];
        }
        EXPECT_GT(lower, 0);
    }
    EXPECT_EQ(whole->buf.len, 100000 % 512);
    EXPECT_EQ(whole->framecount, 512);

    auto early = Analyser(16000, 96);
    Feed(early.get(), std::vector<int16_t>(x.begin(), x.begin() + 511), 160);
    for (float level : early->maxdb) ASSERT_EQ(level, -150.0f);
    auto silent = Analyser(16000, 96);
    Feed(silent.get(), std::vector<int16_t>(16000, 0), 160);
    for (float level : silent->maxdb) ASSERT_EQ(level, -150.0f);
}

std::string Report(const std::string& check) {
    return "^\n\n#\n# Fatal error in fftfilter, line [0-9]+\n# last system error:    \n"
           "# Check failed: " +
           check + "\n# \n#\n$";
}

TEST(BandLevelsDeathTest, BrokenPreconditionsStopWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int16_t pcm[512] = {};
    EXPECT_DEATH(Analyser(16000, 0), Report("nbands >= 1 \\(0 vs\\. 1\\)"));
    EXPECT_DEATH(Analyser(16000, 257), Report("nbands <= 256 \\(257 vs\\. 256\\)"));
    EXPECT_DEATH(
        {
            auto fa = Analyser(16000, 96, 2);
            freqana_proc(fa.get(), pcm, 512);
        },
        Report("avoidclipping <= 1 \\(2 vs\\. 1\\)"));
    EXPECT_DEATH(
        {
            auto fa = Analyser(16000, 96);
            fa->owas.N = 1024;
            freqana_proc(fa.get(), pcm, 512);
        },
        Report("N <= MAX_FFT_N \\(1024 vs\\. 512\\)"));
    EXPECT_DEATH(
        {
            auto fa = Analyser(16000, 96);
            fa->nbands = 300;
            freqana_proc(fa.get(), pcm, 512);
        },
        Report("nbands <= 256 \\(300 vs\\. 256\\)"));
}

}  // namespace
}  // namespace zanfo_apm::band_levels_test
