// The level table against numpy, the envelope's release and full-scale values, the noise
// estimator's update rules and the broken preconditions of both.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/dsp/DbTable.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/NoiseLevel.h"
#include "testing/TestKit.h"

namespace zanfo_apm::level_envelope_test {
namespace {

// Pins the numbers of a dB table indexed by sample magnitude, of a per-frame envelope that jumps
// up at once and then falls by a fixed decay, and of a noise estimator fed with block peaks.
// Configured fills channel, rate and release first, because envelope_cfg derives the decay from
// them, and then resets the level to -150. The records carry their state from call to call, so
// several tests run consecutive blocks through one record and depend on the order. The tracker
// test joins both parts, since a Noiselevel holds its own envelope. The death tests at the end
// match the whole failure report.
Envelope Configured(int32_t channel, int32_t samplerate, float releasems) {
    Envelope env{};
    env.channel = channel;
    env.samplerate = samplerate;
    env.releasems = releasems;
    envelope_cfg(&env);
    envelope_reset(&env);
    return env;
}

// Dumps the table as raw 32-bit floats into a temporary directory and lets a Python script judge
// the file, so the reference values come from numpy and not from the C++ code. The ASSERTs stop
// early because the script has nothing to read without the directory and the file.
TEST(LevelDbTable, EqualsNumpyOverEveryEntry) {
    testkit::TempDir dir("zanfo_dbtable");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("dbtable.f32"), LevelDbTable(),
                                        kDbTableSize * sizeof(float)));
    const auto check =
        testkit::RunCommand(testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                                   "engine/audio/dsp/tests/py/l73_reference.py") +
                                " " + testkit::ShellQuote(dir.path()),
                            true);
    EXPECT_TRUE(check.ok()) << check.output;
    std::printf("%s", check.output.c_str());
    // The fixed points the levels rely on.
    EXPECT_TRUE(std::isinf(LevelDbTable()[0]) && LevelDbTable()[0] < 0);
    // Index 32768 exists because the magnitude of -32768 does not fit in int16_t. It is exactly 0
    // dB, and the entries beyond it are positive.
    EXPECT_EQ(LevelDbTable()[32768], 0.0f);
    EXPECT_GT(LevelDbTable()[32769], 0.0f);
}

TEST(LevelEnvelope, DecayFollowsRateAndRelease) {
    struct Case {
        int32_t samplerate;
        float releasems;
        float decay;  // dB per frame
    };
    // The decay is 80 dB spread over the release, 80000 / (rate * release in ms). At 16000 Hz and
    // 100 ms that is 80 / 1600 = 0.05; at 44100 Hz and 300 ms the release lasts 13230 frames.
    const Case cases[] = {
        {16000, 100.0f, 0.05f},
        {16000, 300.0f, 1.0f / 60.0f},
        {48000, 100.0f, 1.0f / 60.0f},
        {8000, 15000.0f, 1.0f / 1500.0f},
        {44100, 300.0f, 80.0f / 13230.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samplerate << " Hz, " << c.releasems << " ms");
        const Envelope env = Configured(1, c.samplerate, c.releasems);
        EXPECT_NEAR(env.decay, c.decay, c.decay * 1e-6);
        EXPECT_EQ(env.level, -150.0f);
    }
}

// 80 dB in 1600 frames at 16 kHz with a 100 ms release; silence after a reset stays at -150.
TEST(LevelEnvelope, ReleasesByDecayPerFrameAndRestsAtTheResetLevel) {
    Envelope env = Configured(1, 16000, 100.0f);
    std::vector<int16_t> block(1600, 0);
    std::vector<float> out(block.size());
    envelope_proc(&env, block.data(), 1600, out.data());
    for (float e : out) ASSERT_EQ(e, -150.0f);

    // One full-scale sample, the rest still zeros: from index 1 on nothing but the decay moves the
    // envelope, so out[i] is -0.05 * i and the last value is -0.05 * 1599 = -79.95.
    block[0] = -32768;
    envelope_proc(&env, block.data(), 1600, out.data());
    EXPECT_EQ(out[0], 0.0f);
    for (size_t i = 1; i < out.size(); ++i) ASSERT_NEAR(out[i], -0.05f * i, 5e-3f) << i;
    EXPECT_NEAR(env.level, -79.95f, 5e-3f);
    // Starting one sample in skips the loud one, which would lift the level back to 0. This single
    // frame continues from the level the previous block left, -79.95 - 0.05 = -80.
    envelope_proc(&env, block.data() + 1, 1, out.data());
    EXPECT_NEAR(out[0], -80.0f, 5e-3f);
    // 70 dB further down (1400 frames) silence reaches -150 and rests there.
    envelope_proc(&env, block.data() + 1, 1599, out.data());
    EXPECT_NEAR(out[1398], -149.95f, 5e-3f);
    // By arithmetic index 1399 is the first at -150, but 1400 float subtractions may leave it a
    // hair above. The exact comparison therefore starts one frame later, where the lower limit has
    // taken hold.
    for (size_t i = 1400; i < 1599; ++i) ASSERT_EQ(out[i], -150.0f) << i;
}

// Single samples and stereo frames: {samples, channel, expected value of the last frame}.
TEST(LevelEnvelope, FullScaleAndStereoFrames) {
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
        int32_t channel;
        float last;
    };
    const Case cases[] = {
        {"32767", {32767}, 1, -0.000265f},
        {"-32768", {-32768}, 1, 0.0f},
        {"-1", {-1}, 1, -90.309f},
        {"stereo takes the louder side", {100, -3277}, 2, -20.0f},
        {"stereo left louder", {-16384, 5}, 2, -6.0206f},
        {"odd stereo count ignores the half frame", {-16384, 5, 32767}, 2, -6.0206f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope env = Configured(c.channel, 16000, 100.0f);
        // The values of 1 can't come from the envelope, whose levels end at 0 dB, so out[1] shows
        // whether a second frame was written.
        float out[2] = {1.0f, 1.0f};
        envelope_proc(&env, c.pcm.data(), static_cast<int32_t>(c.pcm.size()), out);
        EXPECT_NEAR(out[0], c.last, 1e-3f);
        EXPECT_EQ(out[1], 1.0f);  // one frame written, no more
        EXPECT_EQ(env.level, out[0]);
    }
}

TEST(LevelEnvelope, BlockMeanMatchesTheValuesAndAnEmptyBlockMovesNothing) {
    Envelope a = Configured(1, 16000, 100.0f);
    // Copied before any block runs, so both records start from the same level and any difference
    // at the end comes from the two block functions.
    Envelope b = a;
    std::vector<int16_t> pcm(kEnvelopeAvgMaxFrames);
    // Steps of 7919 modulo 20000 give 0, 7919, 15838, 3757 and so on, so the block holds both
    // jumps upwards and stretches of decay.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 20000);
    std::vector<float> out(pcm.size());
    envelope_proc(&a, pcm.data(), static_cast<int32_t>(pcm.size()), out.data());
    double sum = 0;
    for (float e : out) sum += e;
    EXPECT_NEAR(envelopeagvdb_proc(&b, pcm.data(), static_cast<int32_t>(pcm.size())),
                sum / static_cast<double>(pcm.size()), 1e-3);
    EXPECT_EQ(a.level, b.level);

    // With no frames there is nothing to average, and the current level is returned instead of a
    // division by zero. The byte comparison covers the fields that have no check of their own.
    const Envelope before = b;
    EXPECT_EQ(envelopeagvdb_proc(&b, pcm.data(), 0), before.level);
    EXPECT_EQ(std::memcmp(&before, &b, sizeof(b)), 0);
}

struct NoiseCase {
    const char* name;
    float noisedb;
    float peakdb;
    float floordb;
    int32_t noisecount;
    int32_t result;
    float after;
    int32_t count_after;
};

// One update step from a given level; the history holds zeros, a threshold of 100, boost -56.
TEST(NoiseEstimator, SingleUpdatesFollowTheRules) {
    // Fields in order: start level, block peak, floor, history count, then the expected return
    // value, level and count. The return value is 1 when the level was updated, which also sets
    // the count back to 0.
    const NoiseCase cases[] = {
        {"from 0 after a reset, a block at -60 drops the level at once", 0, -60, -80, 0, 1, -60, 0},
        {"more than 10 dB quieter below -40: no change", -70, -85, -80, 5, 0, -70, 5},
        {"just within 10 dB below -40: follows", -70, -79, -80, 5, 1, -79, 0},
        {"not below the floor", -45, -54, -50, 3, 1, -50, 0},
        {"above -40 any quieter block is followed", -30, -90, -80, 3, 1, -80, 0},
        {"speech 25 dB above -50 never enters the history", -50, -25, -80, 7, 0, -50, 7},
        {"the same peak above a level below the boost threshold is noise", -57, -25, -80, 7, 0, -57,
         8},
        {"a peak at -40 is not speech", -62, -40, -80, 7, 0, -62, 8},
        {"the hundredth entry rises by at most 7 dB", -60, -50, -80, 99, 1, -53, 0},
        {"the hundredth entry within 7 dB takes the history minimum", -55, -50, -80, 99, 1, -50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float noisedb = c.noisedb;
        int32_t count = c.noisecount;
        float hist[NOISE_UP_THRESHOLD_MAX];
        // The cases with a count of 99 claim entries that no call has written, so the array is
        // filled with -50 beforehand. The peak of -50 completes the hundred, the minimum is -50,
        // and the level becomes min(-50, -60 + 7) = -53, or min(-50, -55 + 7) = -50.
        for (float& h : hist) h = -50.0f;
        EXPECT_EQ(estnoise_db(160, &noisedb, &count, hist, 100, c.peakdb, -56.0f, c.floordb),
                  c.result);
        EXPECT_FLOAT_EQ(noisedb, c.after);
        EXPECT_EQ(count, c.count_after);
    }
}

// The upward path as the edge list puts it: 100 blocks at -50 from -60 give -53, 100 more -50;
// the minimum of the history decides, and positive peaks count as 0 dB.
TEST(NoiseEstimator, RisesToTheQuietestOfTheHistoryInSteps) {
    float noisedb = -60.0f;
    int32_t count = 0;
    float hist[NOISE_UP_THRESHOLD_MAX] = {};
    std::vector<int32_t> updates;
    for (int block = 1; block <= 200; ++block) {
        if (estnoise_db(160, &noisedb, &count, hist, 100, -50.0f, -56.0f, -80.0f))
            updates.push_back(block);
        if (block == 100) {
            EXPECT_FLOAT_EQ(noisedb, -53.0f);
        }
    }
    // The exact list shows that nothing is updated in between: the other 198 blocks just add an
    // entry to the history.
    EXPECT_EQ(updates, (std::vector<int32_t>{100, 200}));
    EXPECT_FLOAT_EQ(noisedb, -50.0f);

    // The count is 0 again after block 200, so a threshold of 10 is met by the last of these ten
    // blocks. The single -48.5 is the minimum and lies within the 7 dB step from -50, so it wins
    // over the nine entries at -44.
    for (int block = 0; block < 10; ++block) {
        estnoise_db(0, &noisedb, &count, hist, 10, block == 4 ? -48.5f : -44.0f, -56.0f, -80.0f);
    }
    EXPECT_FLOAT_EQ(noisedb, -48.5f);
    // From -3 a full step would reach +4; the history limits it, because a peak of 0.5 counts as
    // 0.
    noisedb = -3.0f;
    for (int block = 0; block < 3; ++block)
        estnoise_db(0, &noisedb, &count, hist, 3, 0.5f, -56.0f, -80.0f);
    EXPECT_EQ(noisedb, 0.0f);  // min(0, history): never above full scale
}

TEST(NoiseLevelTracker, TracksBlocksAndSkipsAnEmptyOne) {
    // Channel, rate and threshold are inputs to GetNoiseLevel_cfg; the checks below show what it
    // fills in itself, including the channel handed on to the inner envelope.
    Noiselevel nl{};
    nl.channel = 2;
    nl.samplerate = 16000;
    nl.noiseupthreshold = 100;
    GetNoiseLevel_cfg(&nl);
    GetNoiseLevel_reset(&nl);
    EXPECT_EQ(nl.env.channel, 2);
    EXPECT_EQ(nl.env.releasems, 300.0f);
    EXPECT_EQ(nl.boostnoiseThreshold, -56.0f);
    EXPECT_NEAR(nl.env.decay, 80000.0f / (16000.0f * 300.0f), 1e-7f);

    // Digital silence after a reset: the peak is taken as -140, the level stops at the floor.
    std::vector<int16_t> silence(320, 0);
    EXPECT_EQ(GetNoiseLevel_proc(&nl, silence.data(), 320), 1);
    EXPECT_EQ(nl.noisedb, -80.0f);

    // A stereo block peaking at 328 on the right (-40 dB) is no speech: history entry 1.
    std::vector<int16_t> quiet(320, 0);
    // An odd index is a right-hand sample, here in frame 50. The level of -80 lies below the boost
    // threshold of -56, so even a peak 40 dB above it goes into the history.
    quiet[101] = 328;
    EXPECT_EQ(GetNoiseLevel_proc(&nl, quiet.data(), 320), 0);
    EXPECT_EQ(nl.noisecount, 1);
    EXPECT_NEAR(nl.noisehist[0], -39.99f, 0.01f);

    // One sample of a stereo stream makes no frame. The byte comparison proves that neither the
    // history nor the envelope moved.
    const Noiselevel before = nl;
    EXPECT_EQ(GetNoiseLevel_proc(&nl, quiet.data(), 1), 0);  // half a frame
    EXPECT_EQ(GetNoiseLevel_proc(&nl, quiet.data(), 0), 0);
    EXPECT_EQ(std::memcmp(&before, &nl, sizeof(nl)), 0);
}

// The check text goes into a regular expression, so callers escape its brackets and dots. The
// anchors demand the complete report with nothing before or after it; the line number alone is
// left open.
std::string Report(const char* source, const std::string& check) {
    return "^\n\n#\n# Fatal error in " + std::string(source) +
           ", line [0-9]+\n# last system error:    \n# Check failed: " + check + "\n# \n#\n$";
}

TEST(LevelEnvelopeDeathTest, BrokenPreconditionsStopWithTheReport) {
    // The threadsafe style starts the test binary again for each death test, so the statement runs
    // in a child process and its changes never reach this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int16_t pcm[2200] = {};
    float out[2200];
    EXPECT_DEATH(
        {
            Envelope env = Configured(3, 16000, 100.0f);
            envelope_proc(&env, pcm, 6, out);
        },
        Report("envelope", "channel <= 2 \\(3 vs\\. 2\\)"));
    EXPECT_DEATH(
        {
            Envelope env = Configured(0, 16000, 100.0f);
            envelopeagvdb_proc(&env, pcm, 6);
        },
        Report("envelope", "channel >= 1 \\(0 vs\\. 1\\)"));
    EXPECT_DEATH(
        {
            Envelope env = Configured(1, 16000, 100.0f);
            envelopeagvdb_proc(&env, pcm, 1057);
        },
        Report("envelope", "frames <= 1056 \\(1057 vs\\. 1056\\)"));
    // 2114 stereo samples are 1057 frames, which shows that the limit counts frames and not
    // samples.
    EXPECT_DEATH(
        {
            Envelope env = Configured(2, 16000, 100.0f);
            envelopeagvdb_proc(&env, pcm, 2114);
        },
        Report("envelope", "frames <= 1056 \\(1057 vs\\. 1056\\)"));
    EXPECT_DEATH(
        {
            Envelope env = Configured(1, 16000, 100.0f);
            envelope_proc(&env, pcm, -5, out);
        },
        Report("envelope", "n >= 0 \\(-5 vs\\. 0\\)"));

    // Both ends of the boost threshold's range, -60 and -35, are themselves rejected, while the
    // history threshold may be 1 to 200 inclusive.
    float noisedb = 0;
    int32_t count = 0;
    float hist[NOISE_UP_THRESHOLD_MAX] = {};
    EXPECT_DEATH(estnoise_db(0, &noisedb, &count, hist, 100, -60, -60.0f, -80),
                 Report("noiselevel", "boostnoiseThreshold > -60 \\(-60 vs\\. -60\\)"));
    EXPECT_DEATH(estnoise_db(0, &noisedb, &count, hist, 100, -60, -35.0f, -80),
                 Report("noiselevel", "boostnoiseThreshold < -35 \\(-35 vs\\. -35\\)"));
    EXPECT_DEATH(estnoise_db(0, &noisedb, &count, hist, 201, -60, -56.0f, -80),
                 Report("noiselevel", "noiseupthreshold <= 200 \\(201 vs\\. 200\\)"));
    EXPECT_DEATH(estnoise_db(0, &noisedb, &count, hist, 0, -60, -56.0f, -80),
                 Report("noiselevel", "noiseupthreshold >= 1 \\(0 vs\\. 1\\)"));
    // The count is the index of the next history entry, so 199 is the highest usable value and 200
    // would write behind a history of 200.
    EXPECT_DEATH(
        {
            int32_t broken = 200;
            estnoise_db(0, &noisedb, &broken, hist, 200, -60, -56.0f, -80);
        },
        Report("noiselevel", "noisecount < 200 \\(200 vs\\. 200\\)"));
    // The report names noiselevel and not envelope, so the tracker checks the channel count itself
    // before its envelope does.
    EXPECT_DEATH(
        {
            Noiselevel nl{};
            nl.channel = 3;
            nl.samplerate = 16000;
            nl.noiseupthreshold = 100;
            GetNoiseLevel_cfg(&nl);
            GetNoiseLevel_proc(&nl, pcm, 6);
        },
        Report("noiselevel", "channel <= 2 \\(3 vs\\. 2\\)"));
}

}  // namespace
}  // namespace zanfo_apm::level_envelope_test
