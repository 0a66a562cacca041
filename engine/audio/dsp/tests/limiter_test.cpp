// The look-ahead limiter: random blocks with full-scale bursts against a plain reference (a scan
// of the last 64 values instead of the tree), the output bound, the 63-sample delay, the idle
// gain, attack and release, block results, refused calls and broken preconditions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/Limiter.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::limiter_test {
namespace {

Limiter Make(float threshold, int32_t allowdelay) {
    Limiter lim{};
    limiter_cfg(&lim);
    lim.threshold = threshold;
    lim.allowdelay = allowdelay;
    return lim;
}

// The limiter as described, with the window maximum scanned over the values entered since
// limiting began (at most 64, zeros before them).
class ReferenceLimiter {
  public:
    ReferenceLimiter(float threshold, int32_t allowdelay)
        : threshold_(threshold), allowdelay_(allowdelay) {}

    int32_t Process(const float* in, int32_t n, float* out) {
        float p = 0.0f;
        for (int32_t i = 0; i < n; ++i) p = std::max(p, std::fabs(in[i]));
        int32_t result = 0;
        for (int32_t i = 0; i < n; ++i) {
            const float v = allowdelay_ ? std::fabs(in[i]) : p;
            float target = 1.0f;
            if (v > threshold_) {
                if (!active_) window_.assign(64, 0.0f);
                active_ = true;
                result = 1;
            }
            if (active_) {
                window_[pos_] = v;
                const float w = *std::max_element(window_.begin(), window_.end());
                if (threshold_ >= w) {
                    active_ = false;
                } else {
                    target = threshold_ / w;
                }
            }
            delay_[pos_] = in[i];
            const int32_t next = (pos_ + 1) % 64;
            const float sample = allowdelay_ ? delay_[next] : in[i];
            smooth_ = 0.0999f * target + 0.8999f * smooth_;
            gain_ = std::min(smooth_, 0.9999f * gain_ + 0.0001f);
            float o = gain_ * sample;
            if (std::fabs(o) > threshold_) {
                gain_ = threshold_ / std::fabs(sample);
                o = gain_ * sample;
                if (std::fabs(o) > threshold_) o = std::copysign(threshold_, sample);
            }
            out[i] = o;
            pos_ = next;
        }
        return result;
    }

  private:
    float threshold_;
    int32_t allowdelay_;
    bool active_ = false;
    std::vector<float> window_ = std::vector<float>(64, 0.0f);
    std::vector<float> delay_ = std::vector<float>(64, 0.0f);
    int32_t pos_ = 0;
    float gain_ = 1.0f;
    float smooth_ = 1.0f;
};

// 10^5 random blocks (1 to 160 samples) of noise with full-scale and beyond-full-scale bursts, at
// the mixer's threshold and a low one, with and without look-ahead: no output beyond the
// threshold, the block result says whether the input exceeded it, and the outputs of the first
// 6000 blocks equal the reference's (the tree finds the same maximum as the scan).
TEST(Limiter, RandomBurstsNeverExceedTheThreshold) {
    struct Case {
        float threshold;
        int32_t allowdelay;
    };
    const Case cases[] = {{32440.32f, 1}, {32440.32f, 0}, {9000.0f, 1}, {9000.0f, 0}};
    std::mt19937 random(73);
    std::uniform_int_distribution<int32_t> length(1, 160);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> percent(0, 99);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << " delay " << c.allowdelay);
        Limiter lim = Make(c.threshold, c.allowdelay);
        ReferenceLimiter reference(c.threshold, c.allowdelay);
        std::vector<float> in(160), out(160), expected(160);
        int limited = 0;
        float worst = 0.0f;
        for (int block = 0; block < 25000; ++block) {
            const int32_t n = length(random);
            const int kind = percent(random);
            const float scale = kind < 5 ? 45000.0f : kind < 15 ? 32768.0f : 6000.0f;
            float peak = 0.0f;
            for (int32_t i = 0; i < n; ++i) {
                in[i] = scale * unit(random);
                if (kind < 15 && percent(random) < 3) in[i] = i % 2 ? 32768.0f : -32768.0f;
                peak = std::max(peak, std::fabs(in[i]));
            }
            const int32_t result = limiter_proc(&lim, in.data(), n, out.data());
            ASSERT_EQ(result, peak > c.threshold ? 1 : 0) << block;
            for (int32_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(out[i]));
            if (block < 6000) {  // the scan is slow; the tree's state carries on regardless
                ASSERT_EQ(reference.Process(in.data(), n, expected.data()), result) << block;
                for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], expected[i]) << block << " " << i;
            }
            limited += result;
        }
        EXPECT_LE(worst, c.threshold);
        EXPECT_GT(limited, 1000);
    }
}

// Below the threshold the limiter is a gain of about 0.998 (0.0999 / 0.1001), and with
// look-ahead a delay of 63 samples: a lone pulse comes out 63 samples later.
TEST(Limiter, IdleGainAndDelay) {
    for (int32_t allowdelay : {0, 1}) {
        SCOPED_TRACE(allowdelay);
        Limiter lim = Make(30000.0f, allowdelay);
        std::vector<float> in(20000, 0.0f), out(in.size());
        in[15000] = 20000.0f;
        for (size_t at = 0; at < in.size(); at += 160)
            ASSERT_EQ(limiter_proc(&lim, in.data() + at, 160, out.data() + at), 0);
        const size_t expected_at = 15000 + (allowdelay ? 63 : 0);
        for (size_t i = 0; i < out.size(); ++i) {
            if (i == expected_at) {
                EXPECT_NEAR(out[i], 20000.0f * 0.0999f / 0.1001f, 0.05f);
            } else {
                ASSERT_EQ(out[i], 0.0f) << i;
            }
        }
        EXPECT_NEAR(lim.gain, 0.0999f / 0.1001f, 1e-5f);
        EXPECT_EQ(lim.active, 0);
    }
}

// A steady 5000 with one sample of 20000 at a threshold of 10000. With look-ahead the gain is
// already near 0.5 when the peak leaves the delay line (the samples before it are attenuated);
// without it the whole block holding the peak is attenuated from its first sample. Afterwards
// the gain returns by at most 0.01 % of its distance to 1 per sample.
TEST(Limiter, AttackBeforeThePeakAndSlowRelease) {
    struct Case {
        int32_t allowdelay;
        size_t peak_out;       // where the peak leaves
        size_t first_reduced;  // first output under 0.6 x 5000: 16 samples after the gain aims low
    };
    const Case cases[] = {{1, 1063, 1015}, {0, 1000, 975}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowdelay);
        Limiter lim = Make(10000.0f, c.allowdelay);
        std::vector<float> in(8000, 5000.0f), out(in.size()), gains(in.size());
        in[1000] = 20000.0f;
        for (size_t at = 0; at < in.size(); at += 80) {
            limiter_proc(&lim, in.data() + at, 80, out.data() + at);
        }
        size_t first = 63;  // the delay line starts with zeros
        while (first < out.size() && out[first] >= 3000.0f) ++first;
        EXPECT_EQ(first, c.first_reduced);
        EXPECT_LE(out[c.peak_out], 10000.0f);
        EXPECT_GT(out[c.peak_out], 9000.0f);
        // The peak was met by the smoothed gain, not by the hard bound alone.
        EXPECT_LT(out[c.peak_out - 1], 0.55f * 5000.0f);

        // Release, one sample a call so the gain can be read.
        Limiter slow = Make(10000.0f, c.allowdelay);
        float previous = 1.0f;
        for (size_t i = 0; i < in.size(); ++i) {
            float o = 0.0f;
            limiter_proc(&slow, &in[i], 1, &o);
            ASSERT_LE(slow.gain - previous, 0.0001f * (1.0f - previous) + 1e-6f) << i;
            previous = slow.gain;
        }
        EXPECT_GT(slow.gain, 0.5f);
        EXPECT_LT(slow.gain, 0.9f);
    }
}

// Block results: rows {samples, threshold, result}.
TEST(Limiter, BlockResultTable) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float threshold;
        int32_t result;
    };
    const Case cases[] = {
        {"all below", {100, -200, 300}, 1000, 0},
        {"exactly the threshold is not above", {1000, -1000}, 1000, 0},
        {"one negative sample above", {10, -1001, 10}, 1000, 1},
        {"full scale at the mixer's threshold", {-32768}, 32440.32f, 1},
        {"no samples", {}, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t allowdelay : {0, 1}) {
            Limiter lim = Make(c.threshold, allowdelay);
            std::vector<float> out(c.samples.size() + 1, 7.0f);
            EXPECT_EQ(limiter_proc(&lim, c.samples.data(), static_cast<int32_t>(c.samples.size()),
                                   out.data()),
                      c.result);
            for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_LE(std::fabs(out[i]), c.threshold);
            EXPECT_EQ(out.back(), 7.0f);
        }
    }
    // In place.
    Limiter lim = Make(1000.0f, 0);
    float pcm[3] = {3000, -3000, 500};
    EXPECT_EQ(limiter_proc(&lim, pcm, 3, pcm), 1);
    for (float v : pcm) EXPECT_LE(std::fabs(v), 1000.0f);
}

// Null pointers and a threshold that is not above 0: one log line, 0, nothing written.
TEST(Limiter, RefusedCallsLogAndWriteNothing) {
    testkit::ApmLogCapture log;
    float in[2] = {5000, -5000}, out[2] = {1, 2};
    Limiter lim = Make(1000.0f, 1);
    const Limiter before = lim;
    struct Case {
        const char* name;
        float threshold;
        bool null_record;
        bool null_in;
        bool null_out;
    };
    const Case cases[] = {
        {"no record", 1000, true, false, false},
        {"no input", 1000, false, true, false},
        {"no output", 1000, false, false, true},
        {"threshold 0", 0, false, false, false},
        {"negative threshold", -5, false, false, false},
        {"NaN threshold", std::nanf(""), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Limiter probe = before;
        probe.threshold = c.threshold;
        const size_t lines = log.lines().size();
        EXPECT_EQ(limiter_proc(c.null_record ? nullptr : &probe, c.null_in ? nullptr : in, 2,
                               c.null_out ? nullptr : out),
                  0);
        EXPECT_EQ(log.lines().size(), lines + 1);
        EXPECT_EQ(out[0], 1.0f);
        probe.threshold = before.threshold;
        EXPECT_EQ(std::memcmp(&probe, &before, sizeof(Limiter)), 0);
    }
    const size_t lines = log.lines().size();
    limiter_cfg(nullptr);
    EXPECT_EQ(log.lines().size(), lines + 1);
}

std::string Report(const std::string& check) {
    return "^\n\n#\n# Fatal error in limiter, line [0-9]+\n# last system error:    \n"
           "# Check failed: " +
           check + "\n# \n#\n$";
}

TEST(LimiterDeathTest, BrokenPreconditionsStopWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::function<void(Limiter*)> breaks;
        std::string report;
    };
    const Case cases[] = {
        {[](Limiter* l) { l->allowdelay = 2; }, "allowdelay <= 1 \\(2 vs\\. 1\\)"},
        {[](Limiter* l) { l->allowdelay = -1; }, "allowdelay >= 0 \\(-1 vs\\. 0\\)"},
        {[](Limiter* l) { l->levels = 7; }, "levels == 6 \\(7 vs\\. 6\\)"},
        {[](Limiter* l) { l->size = 128; }, "size == 64 \\(128 vs\\. 64\\)"},
        {[](Limiter* l) { l->mask = 127; }, "mask == 63 \\(127 vs\\. 63\\)"},
        {[](Limiter* l) { l->pos = 64; }, "pos <= 63 \\(64 vs\\. 63\\)"},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                Limiter lim = Make(1000.0f, 0);
                c.breaks(&lim);
                float pcm[4] = {};
                limiter_proc(&lim, pcm, 4, pcm);
            },
            Report(c.report));
    }
}

}  // namespace
}  // namespace zanfo_apm::limiter_test
