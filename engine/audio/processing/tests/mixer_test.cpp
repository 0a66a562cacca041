// The mixer: the make-up gain's steps, silence, a quiet frame raised, gains and inputs summed,
// per-channel limiting, saturation above full scale, block processing without allocation, and
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/processing/Mixer.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace mixer_test_detail {

using namespace zanfo_apm;

// 10 ms at 48 kHz is 480 samples, and the 1 kHz test tone takes 48 samples a period. A frame
// therefore holds ten whole periods, so the same buffer can be fed again and again without a phase
// jump at the joins.
constexpr int32_t kRate = 48000;
constexpr int32_t kFrame = 480;
constexpr double kPi = 3.14159265358979323846;

// `channels` interleaved sines of 1 kHz, channel c with peak amplitudes[c].
std::vector<int16_t> Sine(int32_t frames, const std::vector<double>& amplitudes) {
    // Amplitudes are in sample units and must stay at or below 32767, or the cast to int16_t no
    // longer holds the value. The peak is met exactly: at i = 12 the sine's argument is pi / 2.
    const size_t channels = amplitudes.size();
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int32_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const double v = amplitudes[c] * std::sin(2.0 * kPi * 1000.0 * i / kRate);
            pcm[i * channels + c] = static_cast<int16_t>(std::lround(v));
        }
    }
    return pcm;
}

// Gives null when creation or initialisation is refused, so callers assert on the result. The
// record goes into its MixerPtr before mixinit runs, which leaves the early return with nothing to
// release by hand.
MixerPtr Make(int32_t channels, float level = 1.0f, int32_t holdFrames = 4) {
    Mixer* raw = nullptr;
    if (mixcreate(&raw) != 0) return nullptr;
    MixerPtr mixer(raw);
    if (mixinit(mixer.get(), channels, 0, level) != 0) return nullptr;
    mixsetholdframes(mixer.get(), holdFrames);
    return mixer;
}

// On interleaved audio, `first` picks the channel and `step` is the channel count. Samples are
// widened before abs, so -32768 counts as 32768; an empty buffer gives 0.
int32_t PeakOf(const std::vector<int16_t>& pcm, size_t first = 0, size_t step = 1) {
    int32_t peak = 0;
    for (size_t i = first; i < pcm.size(); i += step)
        peak = std::max(peak, std::abs(int32_t{pcm[i]}));
    return peak;
}

TEST(Mixer, CreateZeroFillsAndLogsThroughTheModuleLog) {
    testkit::ApmLogCapture log;
    // Capturing starts before mixcreate because the version line is written during that call; it
    // has to reach the module log and leave stdout empty.
    testing::internal::CaptureStdout();
    Mixer* raw = nullptr;
    ASSERT_EQ(mixcreate(&raw), 0);
    MixerPtr mixer(raw);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.Contains("mix Version: ")) << log.Joined();
    EXPECT_EQ(mixer->channels, 0);
    EXPECT_EQ(mixer->started, 0);
    // The last limiter slot stands in for the far end of the record, showing that the zero fill
    // covers the whole limiter array.
    EXPECT_EQ(mixer->limiters[MIX_MAXCHANNEL - 1].threshold, 0.0f);
}

TEST(Mixer, FullScaleSineStepsTheGainDownAndNeverPassesTheThreshold) {
    MixerPtr mixer = Make(1);
    ASSERT_TRUE(mixer);
    const std::vector<int16_t> in = Sine(kFrame, {32767.0});
    // With Make's hold of 4, four loud frames keep 10 dB, then each further one takes off 3 dB: 7,
    // 4, 1, and the next step stops at 0 instead of going to -2.
    const float expected[] = {10, 10, 10, 10, 7, 4, 1, 0, 0, 0, 0, 0};
    std::vector<int16_t> out(kFrame);
    for (size_t frame = 0; frame < std::size(expected); ++frame) {
        SCOPED_TRACE(frame + 1);
        EXPECT_EQ(mixautogain(mixer.get(), in.data(), kFrame, out.data(), 10.0f), expected[frame]);
        EXPECT_LE(PeakOf(out), 32440);
    }
    // A quiet passage does not raise it again; mixinit restarts at the starting gain.
    const std::vector<int16_t> quiet = Sine(kFrame, {100.0});
    // The lowered gain lives in the record, so passing 10 dB again does not restore it; the
    // requested gain counts as a starting point only after mixinit.
    EXPECT_EQ(mixautogain(mixer.get(), quiet.data(), kFrame, out.data(), 10.0f), 0.0f);
    ASSERT_EQ(mixinit(mixer.get(), 1, 0, 1.0f), 0);
    EXPECT_EQ(mixautogain(mixer.get(), quiet.data(), kFrame, out.data(), 10.0f), 10.0f);
}

TEST(Mixer, SilenceAndAQuietFrameKeepTheGain) {
    MixerPtr mixer = Make(1);
    ASSERT_TRUE(mixer);
    const std::vector<int16_t> silence(kFrame, 0);
    // Prefilled with 7 so that the comparison with silence proves the call wrote every sample.
    std::vector<int16_t> out(kFrame, 7);
    EXPECT_EQ(mixautogain(mixer.get(), silence.data(), kFrame, out.data(), 10.0f), 10.0f);
    EXPECT_EQ(out, silence);
    EXPECT_EQ(mixer->overCount, 0);

    // -12 dBFS with 10 dB of gain peaks at -2 dBFS: raised by 10 dB, not counted as over.
    const std::vector<int16_t> in = Sine(kFrame, {32768.0 * std::pow(10.0, -12.0 / 20.0)});
    // Ten frames outlast the hold of 4, so frames wrongly counted as over would also show up as a
    // falling gain.
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_EQ(mixautogain(mixer.get(), in.data(), kFrame, out.data(), 10.0f), 10.0f);
        EXPECT_EQ(mixer->overCount, 0);
    }
    // 10 dB as an amplitude factor is 10^(10/20), about 3.162. The input peak of about 8231
    // becomes about 26029, still under the 32440 ceiling used in the other tests.
    const double factor = std::pow(10.0, 0.5);
    for (int32_t i = 0; i < kFrame; ++i) {
        // The limiter's resting gain is a little below 1.
        EXPECT_NEAR(out[i], in[i] * factor, std::abs(in[i]) * factor * 0.003 + 1.0) << i;
    }
}

// Constant inputs make the sums easy to check: 1000 - 300 = 700 without gains, and 1000 x 2 - 300
// x 0.5 = 1850 with them. The dB pair is the same 2 and 0.5, since 20 log10(2) is 6.0206.
TEST(Mixer, InputsAreSummedWithTheirGains) {
    const std::vector<int16_t> a(kFrame, 1000);
    const std::vector<int16_t> b(kFrame, -300);
    const int16_t* inputs[] = {a.data(), b.data()};
    const float linear[] = {2.0f, 0.5f};
    const float db[] = {6.0206f, -6.0206f};
    const struct {
        const char* what;
        const float* gains;
        int32_t inDb;
        double expected;
    } cases[] = {
        {"no gains", nullptr, 0, 700.0},
        {"linear gains", linear, 0, 1850.0},
        {"gains in dB", db, 1, 1850.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new mixer for each case keeps limiter state from one sum out of the next.
        MixerPtr mixer = Make(1);
        ASSERT_TRUE(mixer);
        std::vector<int16_t> out(kFrame);
        EXPECT_EQ(mixproc(mixer.get(), inputs, c.gains, c.inDb, 2, kFrame, out.data()), 0);
        // The inputs never change, so one sample is enough. The margin allows 0.3 % for the
        // limiter's resting gain plus 1 for rounding, about 6.6 on 1850.
        EXPECT_NEAR(out.back(), c.expected, c.expected * 0.003 + 1.0);
    }
}

TEST(Mixer, EachChannelIsLimitedOnItsOwn) {
    // Even channels are far above the threshold after 6 dB of gain, odd ones well below it.
    for (int32_t channels : {1, 2, 8}) {
        SCOPED_TRACE(channels);
        MixerPtr mixer = Make(channels);
        ASSERT_TRUE(mixer);
        std::vector<double> amplitudes;
        // Doubled by the gain, even channels would peak at 60000 and odd ones at 8000. A gain
        // reduction shared between channels would pull the odd ones down to roughly 4300, far
        // outside their tolerance of 30.
        for (int32_t c = 0; c < channels; ++c) amplitudes.push_back(c % 2 == 0 ? 30000.0 : 4000.0);
        const std::vector<int16_t> in = Sine(kFrame, amplitudes);
        const int16_t* inputs[] = {in.data()};
        const float gain = 2.0f;
        std::vector<int16_t> out(in.size());
        // The count covers the samples of all channels together, 3840 for 8 channels of 480. The
        // result is 1 here, where the limiter has to act, against 0 for the small sums in the test
        // above.
        EXPECT_EQ(
            mixproc(mixer.get(), inputs, &gain, 0, 1, static_cast<int32_t>(in.size()), out.data()),
            1);
        for (int32_t c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            const int32_t peak = PeakOf(out, c, channels);
            if (c % 2 == 0) {
                EXPECT_LE(peak, 32440);
                // The lower bound catches a limiter that pushes the loud channel down much further
                // than the threshold asks.
                EXPECT_GT(peak, 30000);
            } else {
                EXPECT_NEAR(peak, 8000, 30);
            }
        }
    }
}

TEST(Mixer, LevelAboveFullScaleSaturatesInsteadOfWrapping) {
    // A level of 1.05 puts the limiter's ceiling above what int16_t can hold, so the limiter alone
    // cannot keep the output in range and the final conversion has to clamp.
    MixerPtr mixer = Make(1, 1.05f);
    ASSERT_TRUE(mixer);
    const std::vector<int16_t> in = Sine(kFrame * 4, {32767.0});
    const int16_t* inputs[] = {in.data()};
    const float gain = 6.0f;
    std::vector<int16_t> out(in.size());
    EXPECT_EQ(
        mixproc(mixer.get(), inputs, &gain, 1, 1, static_cast<int32_t>(in.size()), out.data()), 1);
    // PeakOf reports 32768 for a sample clamped at the negative end, hence "at least" and not
    // "equal".
    EXPECT_GE(PeakOf(out), 32767);
    for (size_t i = 0; i < in.size(); ++i) {
        // A wrapped sample would have the opposite sign to its input and make the product
        // negative; zero samples pass. The product is at most about 1.07e9, which fits int32_t.
        ASSERT_GE(int32_t{in[i]} * out[i], 0) << "sign flipped at " << i;
    }
}

TEST(Mixer, LongCallsMatchFrameCallsWithoutAllocating) {
    // A hold longer than the run keeps the make-up gain at its start.
    MixerPtr whole = Make(2);
    // With the default hold of 4, the loud left channel would lower the gain partway through the
    // ten frames, and the output could no longer match mixproc's fixed 4 dB.
    MixerPtr framed = Make(2, 1.0f, 1000);
    ASSERT_TRUE(whole && framed);
    const std::vector<int16_t> in = Sine(kFrame * 10, {32767.0, 20000.0});
    const int32_t total = static_cast<int32_t>(in.size());
    std::vector<int16_t> once(in.size());
    std::vector<int16_t> framedOut(in.size());
    const float gain = 4.0f;
    // Counting begins once all buffers and both mixers exist, so only the processing calls are
    // measured.
    testkit::AllocationCounter counter;
    const int16_t* all[] = {in.data()};
    mixproc(whole.get(), all, &gain, 1, 1, total, once.data());
    // Positions count interleaved samples: 960 is one 10 ms stereo frame, and the total of 9600
    // gives ten calls. Limiter state has to carry over between them for the outputs to be
    // identical.
    for (int32_t pos = 0; pos < total; pos += 2 * kFrame) {
        mixautogain(framed.get(), in.data() + pos, 2 * kFrame, framedOut.data() + pos, gain);
    }
    EXPECT_EQ(counter.Stop(), 0);
    EXPECT_EQ(once, framedOut);
}

TEST(Mixer, RefusalsLogAndWriteNothing) {
    MixerPtr mixer = Make(2);
    Mixer* uninitialised = nullptr;
    ASSERT_EQ(mixcreate(&uninitialised), 0);
    MixerPtr fresh(uninitialised);
    ASSERT_TRUE(mixer);
    const std::vector<int16_t> in(kFrame, 1000);
    const int16_t* inputs[] = {in.data()};
    const int16_t* missing[] = {nullptr};
    std::vector<int16_t> out(kFrame, 7);
    // The capture opens after both mixcreate calls, whose version lines would otherwise upset the
    // exact line count below.
    testkit::ApmLogCapture log;
    // The calls run while this table is being built, from top to bottom. The refused mixinit calls
    // must leave `fresh` uninitialised, because the first mixproc case depends on it.
    const struct {
        const char* what;
        int32_t result;
    } cases[] = {
        {"mixinit without a record", mixinit(nullptr, 1, 0, 1.0f)},
        {"mixinit with 0 channels", mixinit(fresh.get(), 0, 0, 1.0f)},
        {"mixinit with 9 channels", mixinit(fresh.get(), MIX_MAXCHANNEL + 1, 0, 1.0f)},
        {"mixinit with allowdelay 2", mixinit(fresh.get(), 1, 2, 1.0f)},
        {"mixinit with level 0", mixinit(fresh.get(), 1, 0, 0.0f)},
        {"mixinit with level NaN", mixinit(fresh.get(), 1, 0, std::nanf(""))},
        {"mixproc on a record never initialised",
         mixproc(fresh.get(), inputs, nullptr, 0, 1, 4, out.data())},
        {"mixproc with an odd count on 2 channels",
         mixproc(mixer.get(), inputs, nullptr, 0, 1, 5, out.data())},
        {"mixproc with a negative count",
         mixproc(mixer.get(), inputs, nullptr, 0, 1, -2, out.data())},
        {"mixproc with a null input", mixproc(mixer.get(), missing, nullptr, 0, 1, 4, out.data())},
        {"mixproc without output", mixproc(mixer.get(), inputs, nullptr, 0, 1, 4, nullptr)},
        {"mixfree without a record", mixfree(nullptr)},
        {"mixcreate without a slot", mixcreate(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, -1);
    }
    EXPECT_EQ(out, std::vector<int16_t>(kFrame, 7));
    // One log line per refusal, no more and no fewer, so a new case must also log exactly once.
    EXPECT_EQ(log.lines().size(), std::size(cases)) << log.Joined();
    log.clear();
    // mixautogain returns a gain, so its refusal is 0 and not -1. That is also a valid gain, which
    // makes the log line the sign that the call was refused.
    EXPECT_EQ(mixautogain(fresh.get(), in.data(), kFrame, out.data(), 10.0f), 0.0f);
    EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
    EXPECT_EQ(fresh->started, 0);
}

}  // namespace mixer_test_detail
