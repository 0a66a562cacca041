// The feedback echo: an impulse's repeats (10000 gives 5000, 2500, 1250 ... D samples apart) for
// delays longer and shorter than a block and for every block size, blocks of changing length,
// the clamp, the preset's configuration (0.2 s at 44100 Hz is 8820 samples, the line emptied),
// and refusals (code, one log line, nothing changed).

#include "engine/audio/effects/FeedbackEcho.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "testing/DspLogCapture.h"

namespace zanfo_aem::feedback_echo_test {
namespace {

// Runs impulses, constants and silence through delay_echo_proc and compares whole output signals
// sample by sample. Made prepares a record by calling init and then cfg; Echo cuts a signal into
// blocks, checks the code and count of each call and joins the outputs. The record's delay line
// carries the signal from block to block, so the result must not depend on where the cuts fall,
// and cfg is what starts the line afresh.
std::unique_ptr<delay_echo_memory> Made(int rate, float seconds, float g) {
    auto e = std::make_unique<delay_echo_memory>();
    EXPECT_EQ(delay_echo_init(e.get()), 0);
    EXPECT_EQ(delay_echo_cfg(e.get(), rate, seconds, g), 0);
    return e;
}

// Blocks of the given sizes in turn (repeating the list).
std::vector<int16_t> Echo(delay_echo_memory* e, const std::vector<int16_t>& in,
                          const std::vector<int>& blocks) {
    // blocks must be non-empty and its sizes positive: the index is taken modulo the list's
    // length, and a size of 0 would never advance pos. The final block is cut to what is left of
    // the input.
    std::vector<int16_t> out(in.size());
    size_t pos = 0;
    for (size_t k = 0; pos < in.size(); ++k) {
        const int n = int(std::min(in.size() - pos, size_t(blocks[k % blocks.size()])));
        int count = -1;
        EXPECT_EQ(delay_echo_proc(e, in.data() + pos, n, out.data() + pos, &count), 0);
        EXPECT_EQ(count, n);
        pos += size_t(n);
    }
    return out;
}

TEST(FeedbackEcho, ImpulseRepeatsEveryDelayHalvingEachTime) {
    struct Case {
        const char* name;
        int rate;
        float seconds;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {"0.2 s at 44100 Hz, 441-sample blocks", 44100, 0.2f, {441}},
        {"0.2 s at 44100 Hz, full blocks", 44100, 0.2f, {1024}},
        {"0.2 s, blocks of changing length", 44100, 0.2f, {441, 1, 1024, 300, 7}},
        {"delay shorter than the block", 8000, 0.0125f, {441}},  // 100 samples
        {"two-sample delay", 8000, 0.00025f, {160, 33}},
    };
    // At g 0.5 the impulse itself already comes out halved, so the series starts with 5000 at
    // sample 0. Fractions are dropped on the way: 625 gives 312, 39 gives 19, and 1 gives 0.
    const int16_t repeats[] = {5000, 2500, 1250, 625, 312, 156, 78, 39, 19, 9, 4, 2, 1, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Made(c.rate, c.seconds, 0.5f);
        const int d = e->delay;
        // The 14 listed values end at 13 d, so more than two further delays of silence are checked
        // after the echo has died out. With d = 2 a 160-sample block holds many repeats, which
        // must feed on outputs of the same block.
        std::vector<int16_t> in(size_t(d) * 16 + 500, 0);
        in[0] = 10000;
        const std::vector<int16_t> out = Echo(e.get(), in, c.blocks);
        std::vector<int16_t> expected(in.size(), 0);
        for (size_t k = 0; k < std::size(repeats); ++k) expected[k * size_t(d)] = repeats[k];
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
    }
}

TEST(FeedbackEcho, PresetConfigurationAndRestart) {
    auto e = Made(44100, 0.2f, 0.5f);
    EXPECT_EQ(e->delay, 8820);
    EXPECT_EQ(e->samplerate, 44100);
    EXPECT_EQ(e->feedback, 0.5f);
    // 3000 loud samples are fewer than the 8820 of the delay, so none has come back yet. Without
    // the emptying they would show up in the silence below, which lasts over two delays.
    Echo(e.get(), std::vector<int16_t>(3000, 20000), {441});
    // Configuring again empties the line: no echo of the earlier signal.
    ASSERT_EQ(delay_echo_cfg(e.get(), 44100, 0.2f, 0.5f), 0);
    const std::vector<int16_t> out = Echo(e.get(), std::vector<int16_t>(20000, 0), {441});
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
    // init alone already leaves a usable delay, rate and feedback; these are its defaults, not
    // values from a cfg call.
    delay_echo_memory fresh{};
    ASSERT_EQ(delay_echo_init(&fresh), 0);
    EXPECT_EQ(fresh.delay, 13231);
    EXPECT_EQ(fresh.samplerate, 44100);
    EXPECT_EQ(fresh.feedback, 0.5f);
}

TEST(FeedbackEcho, LoudInputStaysWithinTheSymmetricRange) {
    struct Case {
        const char* name;
        float g;
        int16_t level;
        int settle;  // truncation toward zero leaves the settled level up to this far inside
    };
    // Each pass shrinks the gap to the settled level by the factor g, until truncation stops it
    // where (1 - g) * gap falls below 1: a gap of 1 for g 0.5, of 9 for g 0.9.
    const Case cases[] = {
        {"positive full scale, g 0.5", 0.5f, 32767, 1},
        {"negative full scale, g 0.5", 0.5f, -32768, 1},
        {"negative full scale, g 0.9", 0.9f, -32768, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Made(8000, 0.01f, c.g);
        // The delay is 80 samples, so 40000 samples make 500 passes round the loop, ample for g
        // 0.9 to settle.
        const std::vector<int16_t> out = Echo(e.get(), std::vector<int16_t>(40000, c.level), {80});
        // An int16_t cannot exceed 32767, so just the lower end, where -32768 would fit the type,
        // needs a check.
        for (int16_t v : out) ASSERT_GE(v, -32767);
        // A constant settles at the input level (truncated toward zero).
        EXPECT_NEAR(out.back(), std::clamp<int>(c.level, -32767, 32767), c.settle);
    }
}

TEST(FeedbackEcho, RefusalsLogAndChangeNothing) {
    auto e = Made(44100, 0.2f, 0.5f);
    Echo(e.get(), std::vector<int16_t>(500, 1000), {441});
    const std::vector<int16_t> line(e->line, e->line + kDelayEchoLine);
    const int32_t delay = e->delay;
    // One sample above the limit, so the oversized block is refused for its length while its
    // memory is real.
    std::vector<int16_t> buf(kDelayEchoMaxBlock + 1, 7);
    int count = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"null record",
         [&] { return delay_echo_proc(nullptr, buf.data(), 4, buf.data(), &count); }},
        {"null input", [&] { return delay_echo_proc(e.get(), nullptr, 4, buf.data(), &count); }},
        {"null output", [&] { return delay_echo_proc(e.get(), buf.data(), 4, nullptr, &count); }},
        {"null count",
         [&] { return delay_echo_proc(e.get(), buf.data(), 4, buf.data(), nullptr); }},
        {"block over the limit",
         [&] {
             return delay_echo_proc(e.get(), buf.data(), kDelayEchoMaxBlock + 1, buf.data(),
                                    &count);
         }},
        {"negative block",
         [&] { return delay_echo_proc(e.get(), buf.data(), -1, buf.data(), &count); }},
        {"cfg delay over the line", [&] { return delay_echo_cfg(e.get(), 44100, 2.0f, 0.5f); }},
        {"cfg zero delay", [&] { return delay_echo_cfg(e.get(), 44100, 0.0f, 0.5f); }},
        {"cfg NaN seconds", [&] { return delay_echo_cfg(e.get(), 44100, NAN, 0.5f); }},
        {"cfg NaN feedback", [&] { return delay_echo_cfg(e.get(), 44100, 0.2f, NAN); }},
        {"cfg zero rate", [&] { return delay_echo_cfg(e.get(), 0, 0.2f, 0.5f); }},
        {"init null", [&] { return delay_echo_init(nullptr); }},
    };
    // The cases share one record, with sound in its line. A cfg that succeeds empties the line, so
    // an unchanged line shows that a refused cfg stopped before clearing it. NaN needs a case of
    // its own because ordinary range comparisons with it are false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::AemLogCapture log;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_EQ(e->delay, delay);
        EXPECT_TRUE(std::equal(line.begin(), line.end(), e->line));
        EXPECT_EQ(buf[0], 7);
    }
}

}  // namespace
}  // namespace zanfo_aem::feedback_echo_test
