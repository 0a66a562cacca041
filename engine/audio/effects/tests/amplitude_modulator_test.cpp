// The amplitude modulator: the known answer on a constant (7000 at the start, 12000 peaks, 2000
// dips, 40 cycles a second at 44100 Hz), block sizes that join without a seam, the clamp, the
// counter's wrap, and refusals (code, one log line, nothing changed).

#include "engine/audio/effects/AmplitudeModulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "testing/DspLogCapture.h"

namespace zanfo_aem::amplitude_modulator_test {
namespace {

// Drives the modulator through init, cfg and proc and checks the samples against worked bounds.
// The record is plain state that a test may read or set between calls: pos counts the samples
// done, and freq and depth hold the settings. A run cuts its input into blocks and passes the same
// record to each, so the phase carries on from one block to the next. Tests share no record, since
// each run starts from a new one.
ampmod_memory Made(int rate = 44100, float hz = 40.0f, float depth = 0.5f) {
    ampmod_memory a{};
    EXPECT_EQ(ampmod_init(&a), 0);
    EXPECT_EQ(ampmod_cfg(&a, rate, hz, depth), 0);
    return a;
}

// The last block takes what is left: 5000 samples in blocks of 441 end with one of 149. The block
// length must be positive, as 0 would keep the loop at the same place.
std::vector<int16_t> Modulate(ampmod_memory* a, const std::vector<int16_t>& in, int block) {
    std::vector<int16_t> out(in.size());
    for (size_t pos = 0; pos < in.size(); pos += size_t(block)) {
        const int n = int(std::min(in.size() - pos, size_t(block)));
        // Starts at a value no block length has, so the check below shows that the call wrote it.
        int count = -1;
        EXPECT_EQ(ampmod_proc(a, in.data() + pos, n, out.data() + pos, &count), 0);
        EXPECT_EQ(count, n);
    }
    return out;
}

TEST(AmplitudeModulator, ConstantInputSwingsBetweenTwoThousandAndTwelveThousandFortyTimesASecond) {
    ampmod_memory a = Made();
    const std::vector<int16_t> in(44100, 10000);
    const std::vector<int16_t> out = Modulate(&a, in, 441);
    // The gain starts at 0.7 and swings by the depth, 0.5, so 10000 gives 7000 first, then 12000
    // at most and 2000 at least.
    EXPECT_EQ(out[0], 7000);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    // A cycle is 44100 / 40 = 1102.5 samples, so a peak can fall between two samples; hence the
    // margin of 5.
    EXPECT_GE(*hi, 11995);
    EXPECT_LE(*hi, 12000);
    EXPECT_GE(*lo, 2000);
    EXPECT_LE(*lo, 2005);
    int rising = 0;
    for (size_t i = 1; i < out.size(); ++i) rising += out[i - 1] < 7000 && out[i] >= 7000;
    // Forty cycles: the start is one crossing, 39 more follow within the second.
    EXPECT_EQ(rising, 39);
    EXPECT_EQ(a.pos, 44100);
}

TEST(AmplitudeModulator, BlockSizesJoinWithoutASeam) {
    std::vector<int16_t> in(5000);
    // The subtraction wraps in size_t and the cast brings it back: i = 0 gives -20000, i = 1 gives
    // -12081.
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t((i * 7919) % 40000 - 20000);
    ampmod_memory whole = Made();
    const std::vector<int16_t> expected = Modulate(&whole, in, int(in.size()));
    for (int block : {1, 80, 441, 1024, 4999}) {
        SCOPED_TRACE(block);
        ampmod_memory a = Made();
        EXPECT_EQ(Modulate(&a, in, block), expected);
    }
}

TEST(AmplitudeModulator, ClampsToSymmetricRangeAndWrapsItsCounter) {
    struct Case {
        const char* name;
        int32_t pos;
        float depth;
        int16_t in;
        int16_t lo, hi;  // bounds of every output
    };
    // The bounds follow from gains of 0.2 to 1.2: 32767 * 0.2 is 6553.4, while 32767 * 1.2 is past
    // full scale and must be clamped.
    const Case cases[] = {
        {"full scale positive, gain up to 1.2", 0, 0.5f, 32767, 6553, 32767},
        {"full scale negative never gives -32768", 0, 0.5f, -32768, -32767, -6553},
        {"counter wraps past INT32_MAX", INT32_MAX - 100, 0.5f, 10000, 1999, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ampmod_memory a = Made(44100, 40.0f, c.depth);
        // Set after cfg, so the run starts 100 samples before the wrap in the last case.
        a.pos = c.pos;
        const std::vector<int16_t> out = Modulate(&a, std::vector<int16_t>(2000, c.in), 441);
        for (int16_t v : out) {
            ASSERT_GE(v, c.lo);
            ASSERT_LE(v, c.hi);
        }
        // Added as unsigned because signed overflow is undefined: 2147483547 + 2000 becomes
        // -2147481749.
        EXPECT_EQ(a.pos, int32_t(uint32_t(c.pos) + 2000u));
    }
}

TEST(AmplitudeModulator, RefusalsLogAndChangeNothing) {
    ampmod_memory a = Made();
    // A position other than 0 makes a reset by a refused call visible.
    a.pos = 77;
    const ampmod_memory before = a;
    int16_t buf[4] = {1, 2, 3, 4};
    int count = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    // The calls are stored as lambdas so that each runs inside its own log capture below.
    const Case cases[] = {
        {"null record", [&] { return ampmod_proc(nullptr, buf, 4, buf, &count); }},
        {"null input", [&] { return ampmod_proc(&a, nullptr, 4, buf, &count); }},
        {"null output", [&] { return ampmod_proc(&a, buf, 4, nullptr, &count); }},
        {"null count", [&] { return ampmod_proc(&a, buf, 4, buf, nullptr); }},
        {"negative count", [&] { return ampmod_proc(&a, buf, -1, buf, &count); }},
        {"cfg zero rate", [&] { return ampmod_cfg(&a, 0, 40.0f, 0.5f); }},
        {"cfg NaN frequency", [&] { return ampmod_cfg(&a, 44100, NAN, 0.5f); }},
        {"cfg infinite depth", [&] { return ampmod_cfg(&a, 44100, 40.0f, INFINITY); }},
        {"init null", [&] { return ampmod_init(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::AemLogCapture log;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_EQ(a.pos, before.pos);
        EXPECT_EQ(a.freq, before.freq);
        EXPECT_EQ(a.depth, before.depth);
        EXPECT_EQ(buf[0], 1);
    }
}

}  // namespace
}  // namespace zanfo_aem::amplitude_modulator_test
