// The gated pitch and score smoothers on hand-worked lag sequences (run lengths, the window
// sum, each jump test and its flag), the moving windows over 16-bit values, inputs at the
// integer limits, and the limits that must leave the records untouched with one log line.

#include "engine/audio/dsp/PitchSmoothing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testing/DspLogCapture.h"

namespace zanfo_aem {
namespace pitch_smoothing_test {
namespace {

// delay, prevnum, avglen, minrun, maxup_prev, maxdown_prev, maxup_next, maxdown_next
struct Gate {
    int values[8];
};
constexpr Gate kDefaultGate = {{1, 1, 8, 9, 20, 20, 20, 22}};
constexpr Gate kVoiceGate = {{1, 1, 1, 2, 20, 20, 20, 20}};  // voice and howling detection

pitchavg_memory Smoother(const Gate* gate = nullptr) {
    pitchavg_memory mem{};
    pitchavg_reset(&mem);
    pitchavg_cfg(&mem);
    if (gate) {
        int32_t* fields[8] = {&mem.delay,      &mem.prevnum,     &mem.avglen,
                              &mem.minrun,     &mem.maxup_prev,  &mem.maxdown_prev,
                              &mem.maxup_next, &mem.maxdown_next};
        for (int i = 0; i < 8; ++i) *fields[i] = gate->values[i];
    }
    return mem;
}

std::vector<float> Smooth(pitchavg_memory& mem, const std::vector<int>& lags) {
    std::vector<float> out;
    for (int lag : lags) out.push_back(pitchavg_proc(&mem, lag));
    return out;
}

std::vector<int> Repeat(int value, int count, std::vector<int> tail = {}) {
    std::vector<int> out(count, value);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<float> Zeros(int count, std::vector<float> tail) {
    std::vector<float> out(count, 0.0f);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(PitchSmoothingTest, ResultsStartOnceTheRunExceedsMinrun) {
    // Call k judges the lag of call k - delay; a candidate also needs `prevnum` non-zero lags
    // before it, so with the default gate the first candidate is accepted at call 3 and the
    // tenth (run 10 > 9) at call 12.
    std::vector<int> ramp;
    for (int lag = 40; lag < 54; ++lag) ramp.push_back(lag);
    struct Case {
        const char* name;
        Gate gate;
        std::vector<int> lags;
        std::vector<float> want;
    };
    const std::vector<Case> cases = {
        {"default gate, constant lag", kDefaultGate, Repeat(50, 14), Zeros(11, {50, 50, 50})},
        // Window of the eight candidates 43..50, then 44..51, 45..52.
        {"default gate, rising lag", kDefaultGate, ramp, Zeros(11, {46.5f, 47.5f, 48.5f})},
        {"voice detection's gate", kVoiceGate, Repeat(50, 6), Zeros(4, {50, 50})},
        // The window counts its empty slots: one accepted 60 over 49 places, then two.
        {"window of 49",
         {{1, 1, 49, 0, 20, 20, 20, 22}},
         Repeat(60, 4),
         Zeros(2, {60.0f / 49.0f, 120.0f / 49.0f})},
        // Four frames of look-ahead and one before: the first candidate is judged at call 6.
        {"delay 4", {{4, 1, 1, 0, 20, 20, 20, 22}}, Repeat(50, 7), Zeros(5, {50, 50})},
        {"no earlier lag needed",
         {{1, 0, 1, 0, 20, 20, 20, 22}},
         Repeat(50, 3),
         Zeros(1, {50, 50})},
        // A zero lag stops the candidates around it: run restarts.
        {"zero lag inside a run",
         kVoiceGate,
         {50, 50, 50, 50, 50, 0, 50, 50, 50, 50, 50},
         {0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pitchavg_memory mem = Smoother(&c.gate);
        const std::vector<float> got = Smooth(mem, c.lags);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(mem.out, got.back());
        float sum = 0.0f;
        int results = 0;
        for (float v : got)
            if (v != 0.0f) sum += v, ++results;
        EXPECT_EQ(mem.count, results);
        EXPECT_NEAR(mem.mean, sum / results, 1e-5f) << "mean of the results past minrun";
    }
}

TEST(PitchSmoothingTest, JumpTestsAndTheirFlag) {
    // After 13 calls of lag 50 under the default gate (run 11), the tail's lags meet the jump
    // limits: rises and falls of 20 against the previous raw lag, 20 (up) and 22 (down)
    // against the next. A failure sets jumpflag, which skips the previous-lag tests until a
    // candidate meets a zero neighbour.
    struct Case {
        const char* name;
        std::vector<int> tail;
        std::vector<float> want;
        int run;
        int jumpflag;
    };
    const std::vector<Case> cases = {
        {"next lag 22 higher passes, then 22 above the previous fails", {72, 72}, {50, 0}, 0, 1},
        {"next lag 23 higher fails", {73}, {0}, 0, 1},
        {"next lag 20 lower passes", {30}, {50}, 12, 0},
        {"next lag 21 lower fails", {29}, {0}, 0, 1},
        {"a rise of 21 over the previous lag fails", {71, 71, 71}, {50, 0, 0}, 1, 1},
        {"a rise of 20 over the previous lag passes", {70, 70}, {50, 52.5f}, 13, 0},
        {"a fall of 20 below the previous lag passes", {30, 30}, {50, 47.5f}, 13, 0},
        // 29 fails against its next lag; with the flag set, 29 and then 50 pass although each
        // is 21 away from the lag before it.
        {"flag skips the previous-lag tests", {29, 50, 50}, {0, 0, 0}, 2, 1},
        {"a zero neighbour clears the flag", {29, 0, 50}, {0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pitchavg_memory mem = Smoother();
        const std::vector<float> steady = Smooth(mem, Repeat(50, 13));
        ASSERT_EQ(steady.back(), 50.0f);
        ASSERT_EQ(mem.run, 11);
        EXPECT_EQ(Smooth(mem, c.tail), c.want);
        EXPECT_EQ(mem.run, c.run);
        EXPECT_EQ(mem.jumpflag, c.jumpflag);
    }
}

TEST(PitchSmoothingTest, ScoreSmootherAveragesEveryScoreUnderTheLagGate) {
    // avglen 2, minrun 1. Scores enter the window on every call (units of 1/10000), accepted
    // or not; only the run follows the lags.
    const Gate gate = {{1, 1, 2, 1, 20, 20, 20, 22}};
    pitchavg_memory mem = Smoother(&gate);
    const int lags[] = {50, 50, 50, 50, 0, 50, 50, 50, 50};
    const float scores[] = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.125f};
    const float want[] = {0, 0, 0, 0.4375f, 0, 0, 0, 0, 1.0625f};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(periodavg_proc(&mem, lags[i], scores[i]), want[i]) << "call " << i + 1;
    EXPECT_EQ(mem.out, 10625.0f);
    EXPECT_EQ(mem.mean, 7500.0f);
    EXPECT_EQ(mem.count, 2);
    EXPECT_EQ(mem.hist[kPitchAvgHistory - 1], 11250);
    EXPECT_EQ(mem.hist[kPitchAvgHistory - 5], 6250) << "scored while the gate refused";

    // trunc(score * 10000): toward zero both ways.
    const Gate one = {{1, 0, 1, 0, 20, 20, 20, 22}};
    for (auto [score, value] : {std::pair{0.99999f, 9999}, {-0.99999f, -9999}, {-0.00005f, 0}}) {
        pitchavg_memory m = Smoother(&one);
        periodavg_proc(&m, 50, score);
        EXPECT_EQ(periodavg_proc(&m, 50, score), value / 10000.0f) << "score " << score;
    }
}

TEST(PitchSmoothingTest, ResetClearsTheRunningStateAndKeepsTheGate) {
    pitchavg_memory used = Smoother(&kVoiceGate);
    Smooth(used, {50, 60, 0, 70, 70, 70, 71});
    pitchavg_reset(&used);
    EXPECT_EQ(used.avglen, 1);
    EXPECT_EQ(used.minrun, 2);
    EXPECT_EQ(used.count, 0);
    EXPECT_EQ(used.mean, 0.0f);
    pitchavg_memory fresh = Smoother(&kVoiceGate);
    const std::vector<int> lags = {0, 45, 46, 47, 48, 90, 49, 50};
    EXPECT_EQ(Smooth(used, lags), Smooth(fresh, lags));
}

TEST(PitchSmoothingTest, ExtremeInputsStayWithinTheSums) {
    // Lags and scaled scores clamp at 2^25, so 50 of them fit the 32-bit window sum.
    const double limit = 33554432.0;
    const Gate wide = {{1, 1, 49, 0, INT_MAX, INT_MAX, INT_MAX, INT_MAX}};
    pitchavg_memory lag_mem = Smoother(&wide);
    float last = 0.0f;
    for (int i = 0; i < 60; ++i) last = pitchavg_proc(&lag_mem, INT_MAX);
    EXPECT_EQ(last, static_cast<float>(49 * limit / 49));
    for (int i = 0; i < 60; ++i) last = pitchavg_proc(&lag_mem, i % 2 ? INT_MAX : INT_MIN + 1);
    EXPECT_TRUE(std::isfinite(last));

    pitchavg_memory score_mem = Smoother(&wide);
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 60; ++i) last = periodavg_proc(&score_mem, 50, inf);
    EXPECT_FLOAT_EQ(last, static_cast<float>(limit / 10000.0));
    for (float score : {-inf, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f})
        EXPECT_TRUE(std::isfinite(periodavg_proc(&score_mem, 50, score)));
    for (int i = 0; i < 49; ++i)
        periodavg_proc(&score_mem, 50, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(periodavg_proc(&score_mem, 50, std::numeric_limits<float>::quiet_NaN()), 0.0f)
        << "a NaN score counts as 0";
}

TEST(PitchSmoothingTest, BrokenGateLimitsLogOneLineAndWriteNothing) {
    struct Case {
        const char* name;
        Gate gate;
    };
    const Case cases[] = {
        {"delay 0", {{0, 1, 8, 9, 20, 20, 20, 22}}},
        {"delay 5", {{5, 0, 8, 9, 20, 20, 20, 22}}},
        {"prevnum below 0", {{1, -1, 8, 9, 20, 20, 20, 22}}},
        {"delay + prevnum 6", {{2, 4, 8, 9, 20, 20, 20, 22}}},
        {"avglen 0", {{1, 1, 0, 9, 20, 20, 20, 22}}},
        {"avglen 50", {{1, 1, 50, 9, 20, 20, 20, 22}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pitchavg_memory mem = Smoother();
        Smooth(mem, Repeat(50, 20));
        const Gate& g = c.gate;
        mem.delay = g.values[0], mem.prevnum = g.values[1], mem.avglen = g.values[2];
        const pitchavg_memory before = mem;
        testkit::AemLogCapture log;
        EXPECT_EQ(pitchavg_proc(&mem, 50), 0.0f);
        EXPECT_EQ(periodavg_proc(&mem, 50, 1.5f), 0.0f);
        EXPECT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(std::memcmp(&before, &mem, sizeof mem), 0);
    }
    testkit::AemLogCapture log;
    EXPECT_EQ(pitchavg_proc(nullptr, 50), 0.0f);
    EXPECT_EQ(periodavg_proc(nullptr, 50, 1.0f), 0.0f);
    pitchavg_reset(nullptr);
    pitchavg_cfg(nullptr);
    EXPECT_EQ(log.lines().size(), 4u);
    for (const std::string& line : log.lines())
        EXPECT_NE(line.find("(estpitch: "), std::string::npos) << line;
}

valueagv_memory Window(int len) {
    valueagv_memory mem{};
    mem.len = len;
    valueagv_reset(&mem);
    valueagv_cfg(&mem);
    return mem;
}

TEST(PitchSmoothingTest, MovingAverageOfValues) {
    struct Case {
        const char* name;
        int len;
        std::vector<int16_t> in;
        std::vector<int16_t> want;
    };
    const std::vector<Case> cases = {
        {"four 4s from a cleared record", 4, {4, 4, 4, 4}, {1, 2, 3, 4}},
        {"the oldest value leaves", 4, {8, -8, 8, -8, 100}, {2, 0, 2, 0, 23}},
        {"truncated toward zero", 3, {-4, -1}, {-1, -1}},
        {"window of one copies", 1, {32767, -32768, 0}, {32767, -32768, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        valueagv_memory mem = Window(c.len);
        std::vector<int16_t> out(c.in.size());
        valueagv_proc(&mem, c.in.data(), static_cast<int>(c.in.size()), out.data());
        EXPECT_EQ(out, c.want);
        valueagv_memory again = Window(c.len);
        std::vector<int16_t> in_place = c.in;
        valueagv_proc(&again, in_place.data(), static_cast<int>(in_place.size()), in_place.data());
        EXPECT_EQ(in_place, c.want) << "in place";
    }

    // A full window of 256 full-scale values keeps its mean exactly.
    valueagv_memory full = Window(256);
    std::vector<int16_t> in(600, 32767), out(600);
    valueagv_proc(&full, in.data(), 600, out.data());
    EXPECT_EQ(out[254], 32639);
    EXPECT_EQ(out[255], 32767);
    EXPECT_EQ(out[599], 32767);
}

TEST(PitchSmoothingTest, MovingSumOfFlags) {
    valueagv_memory mem = Window(3);
    std::vector<int> sums;
    for (int flag : {1, 1, 0, 1, 0, 0, 1}) sums.push_back(valuesum_proc(&mem, flag));
    EXPECT_EQ(sums, (std::vector<int>{1, 2, 2, 2, 1, 1, 1}));
}

TEST(PitchSmoothingTest, BrokenWindowLimitsLogOneLineAndWriteNothing) {
    struct Case {
        const char* name;
        int len;
        int pos;
        bool null_in;
        int n;
    };
    const Case cases[] = {
        {"len 0", 0, 0, false, 4},      {"len 257", 257, 0, false, 4},
        {"pos at len", 4, 4, false, 4}, {"pos below 0", 4, -1, false, 4},
        {"no input", 4, 0, true, 4},    {"negative count", 4, 0, false, -1},
    };
    const int16_t in[4] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        valueagv_memory mem = Window(4);
        const int16_t warm[3] = {7, 7, 7};
        int16_t sink[3];
        valueagv_proc(&mem, warm, 3, sink);
        mem.len = c.len;
        mem.pos = c.pos;
        const valueagv_memory before = mem;
        int16_t out[4] = {-5, -5, -5, -5};
        testkit::AemLogCapture log;
        valueagv_proc(&mem, c.null_in ? nullptr : in, c.n, out);
        EXPECT_EQ(log.lines().size(), 1u);
        for (int16_t v : out) EXPECT_EQ(v, -5);
        EXPECT_EQ(std::memcmp(&before, &mem, sizeof mem), 0);
    }

    valueagv_memory mem = Window(4);
    EXPECT_EQ(valuesum_proc(&mem, 3), 3);
    const valueagv_memory before = mem;
    testkit::AemLogCapture log;
    EXPECT_EQ(valuesum_proc(&mem, 40000), 3) << "beyond 16 bits the sum would drift";
    EXPECT_EQ(valuesum_proc(&mem, -32769), 3);
    mem.len = 0;
    valueagv_cfg(&mem);
    mem.len = 4;
    EXPECT_EQ(std::memcmp(&before, &mem, sizeof mem), 0);
    EXPECT_EQ(valuesum_proc(nullptr, 1), 0);
    valueagv_reset(nullptr);
    EXPECT_EQ(log.lines().size(), 5u);
}

}  // namespace
}  // namespace pitch_smoothing_test
}  // namespace zanfo_aem
