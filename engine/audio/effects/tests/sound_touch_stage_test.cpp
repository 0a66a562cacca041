// The SoundTouch stage: whole output blocks (0, n or 2n a call) with the ratio each setting gives,
// silence while the pipeline fills, an empty block passing on, clear, and refusals (-1, one log
// line, nothing written).

#include "engine/audio/effects/SoundTouchStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "testing/DspLogCapture.h"

namespace zanfo_aem::sound_touch_stage_test {
namespace {

// The EXPECT macros are used because an ASSERT needs a void function. A failed create or init is
// therefore recorded, but the pointer still goes back to the caller. The settings 0, 1, 0 are the
// neutral ones: the first case below changes nothing and expects ratio 1.
StStagePtr Made() {
    StStagePtr s(st_stage_create(44100, 1));
    EXPECT_TRUE(s);
    if (s) EXPECT_EQ(st_stage_init(s.get(), 0.0f, 1.0f, 0.0f), 0);
    return s;
}

std::vector<int16_t> Tone(size_t n, double hz) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * hz * double(i) / 44100)));
    return x;
}

// Each case feeds four seconds of a 440 Hz tone in 400 blocks of 441 and adds up the counts, so
// the ratio is checked twice: as st_stage_ratio reports it and as the samples really come out.
TEST(SoundTouchStage, EmitsWholeBlocksAtTheSettingsRatio) {
    struct Case {
        const char* name;
        std::function<void(st_stage*)> set;
        float ratio;
        // For tempo +100 the 176400 input samples should give about 88200, hence 0.5.
        double length;  // output / input over the run, once filled
        bool doubles;   // some calls give 2n
    };
    const Case cases[] = {
        {"unit pitch", [](st_stage*) {}, 1.0f, 1.0, false},
        {"pitch ratio 0.75", [](st_stage* s) { st_stage_set_pitch(s, 0.75); }, 1.0f, 1.0, false},
        {"semitones 12", [](st_stage* s) { st_stage_set_semitones(s, 12.0f); }, 1.0f, 1.0, false},
        {"tempo +100", [](st_stage* s) { st_stage_set_tempo(s, 100.0f); }, 0.5f, 0.5, false},
        {"rate +100", [](st_stage* s) { st_stage_set_rate(s, 100.0f); }, 0.5f, 0.5, false},
        {"tempo -50", [](st_stage* s) { st_stage_set_tempo(s, -50.0f); }, 2.0f, 2.0, true},
        {"tempo +25, rate -20",
         [](st_stage* s) {
             // A tempo of +25 runs at 1.25 times the speed and a rate of -20 at 0.8 times. The
             // product is 1, so the length stays as it was although both settings are active.
             st_stage_set_tempo(s, 25.0f);
             st_stage_set_rate(s, -20.0f);
         },
         1.0f, 1.0, false},
    };
    constexpr int kBlock = 441;
    const std::vector<int16_t> in = Tone(44100 * 4, 440);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stage per case keeps one case's settings and held samples out of the next.
        StStagePtr s = Made();
        c.set(s.get());
        EXPECT_NEAR(st_stage_ratio(s.get()), c.ratio, 1e-6);
        // A call may give up to 2n samples, so the buffer holds two blocks.
        std::vector<int16_t> out(2 * kBlock);
        long total = 0;
        bool doubled = false;
        int zeros_at_start = 0;
        for (size_t pos = 0; pos + kBlock <= in.size(); pos += kBlock) {
            // Reset to -1 before each call, so a count left unwritten fails the check below
            // instead of passing with the last call's value.
            int count = -1;
            ASSERT_EQ(st_stage_proc(s.get(), in.data() + pos, kBlock, out.data(), &count), 0);
            ASSERT_TRUE(count == 0 || count == kBlock || count == 2 * kBlock) << count;
            if (count == 0) {
                // Nothing yet: the block is silence.
                for (int i = 0; i < kBlock; ++i) ASSERT_EQ(out[size_t(i)], 0);
                // Only the calls before the first output count as filling. At ratio 0.5, later
                // calls may give 0 too, since there is only half a block of output for each block
                // of input.
                if (total == 0) ++zeros_at_start;
            }
            doubled |= count == 2 * kBlock;
            total += count;
        }
        EXPECT_GT(zeros_at_start, 0);
        EXPECT_EQ(doubled, c.doubles);
        // Within what the pipeline and the ring hold back.
        EXPECT_NEAR(double(total) / double(in.size()), c.length, 0.05 * c.length);
    }
}

TEST(SoundTouchStage, EmptyBlockPassesOnAndClearEmptiesThePipeline) {
    StStagePtr s = Made();
    int16_t out[4] = {9, 9, 9, 9};
    int count = -1;
    // The same array serves as input and output. With n = 0 the call succeeds, sets the count to 0
    // and leaves the 9s alone.
    EXPECT_EQ(st_stage_proc(s.get(), out, 0, out, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out[0], 9);
    const std::vector<int16_t> in = Tone(441 * 4, 440);
    std::vector<int16_t> buf(2 * 441);
    for (int k = 0; k < 4; ++k)
        st_stage_proc(s.get(), in.data() + 441 * k, 441, buf.data(), &count);
    // Samples may wait as unprocessed input or as finished output, so the sum of both shows
    // whether the pipeline holds anything.
    EXPECT_GT(s->soundtouch->numUnprocessedSamples() + s->soundtouch->numSamples(), 0u);
    EXPECT_EQ(st_stage_clear(s.get()), 0);
    EXPECT_EQ(s->soundtouch->numUnprocessedSamples() + s->soundtouch->numSamples(), 0u);
    // Unlike st_stage_proc and the setters, clear and ratio accept a null stage: they return 0 and
    // the neutral ratio 1.
    EXPECT_EQ(st_stage_clear(nullptr), 0);
    EXPECT_EQ(st_stage_ratio(nullptr), 1.0f);
}

TEST(SoundTouchStage, HostKeepsGradualUnderflow) {
    // Loading SoundTouch turns flush-to-zero on; the library puts the IEEE mode back.
    StStagePtr s = Made();
    // 1e-38 is already below the smallest normal float, about 1.18e-38, and the product, about
    // 1e-41, is subnormal too. Flush-to-zero would make it 0. The volatile variables force the
    // multiplication to happen at run time, in the mode then in force.
    volatile float tiny = 1e-38f;
    volatile float half = tiny * 1e-3f;
    EXPECT_NE(half, 0.0f);
}

TEST(SoundTouchStage, RefusalsLogAndWriteNothing) {
    StStagePtr s = Made();
    // One sample more than the limit, so the call with an oversized block still points at real
    // memory.
    std::vector<int16_t> buf(kStStageMaxBlock + 1, 3);
    std::vector<int16_t> out(2 * kStStageMaxBlock + 2, 5);
    // The sentinels -7 here and 5 in `out` differ from what a successful call would leave, so a
    // write by a refused call shows.
    int count = -7;
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"null stage", [&] { return st_stage_proc(nullptr, buf.data(), 4, out.data(), &count); }},
        {"null input", [&] { return st_stage_proc(s.get(), nullptr, 4, out.data(), &count); }},
        {"null output", [&] { return st_stage_proc(s.get(), buf.data(), 4, nullptr, &count); }},
        {"null count", [&] { return st_stage_proc(s.get(), buf.data(), 4, out.data(), nullptr); }},
        {"block over the limit",
         [&] {
             return st_stage_proc(s.get(), buf.data(), kStStageMaxBlock + 1, out.data(), &count);
         }},
        {"negative block",
         [&] { return st_stage_proc(s.get(), buf.data(), -1, out.data(), &count); }},
        {"init null", [&] { return st_stage_init(nullptr, 0.0f, 1.0f, 0.0f); }},
        {"init NaN pitch", [&] { return st_stage_init(s.get(), 0.0f, NAN, 0.0f); }},
        {"tempo NaN", [&] { return st_stage_set_tempo(s.get(), NAN); }},
        {"rate infinite", [&] { return st_stage_set_rate(s.get(), INFINITY); }},
        {"pitch zero", [&] { return st_stage_set_pitch(s.get(), 0.0); }},
        {"semitones NaN", [&] { return st_stage_set_semitones(s.get(), NAN); }},
        {"tempo without a stage", [&] { return st_stage_set_tempo(nullptr, 10.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so the single line expected belongs to this call alone.
        testkit::AemLogCapture log;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_EQ(count, -7);
        EXPECT_EQ(out[0], 5);
        // A refused setter or init must not disturb the ratio, which is still that of the neutral
        // settings.
        EXPECT_EQ(st_stage_ratio(s.get()), 1.0f);
    }
    testkit::AemLogCapture log;
    // Three channels and a rate of 0 are each refused with a null stage and one log line, two
    // lines in all.
    EXPECT_EQ(st_stage_create(44100, 3), nullptr);
    EXPECT_EQ(st_stage_create(0, 1), nullptr);
    EXPECT_EQ(log.lines().size(), 2u) << log.Joined();
}

}  // namespace
}  // namespace zanfo_aem::sound_touch_stage_test
