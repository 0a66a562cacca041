// Far-end alignment on noise with an exact echo delay of four hops (740 samples at 16 kHz): the
// aligned far frames are the far signal delayed by the estimate less the margin, or not moved
// when that is within 12 ms; a jump of the echo path is followed within two seconds; nothing but
// zeros before any far frame; refusals of configuration
// values and frame sizes out of range, with one log line and nothing changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/EchoDelay.h"

namespace zanfo_apm::echo_delay_test {
namespace {

constexpr int32_t kRate = 16000;
constexpr int32_t kFrame = 160;
constexpr int32_t kEchoSamples = 740;  // 4 hops of 64 samples at 5535 Hz, 46.25 ms

// The log callback is a plain function without a context pointer, so the count has to live in a
// global that CountLog and LogCounter share.
int g_log_lines = 0;
void CountLog(const char*, int) {
    ++g_log_lines;
}

// Counts the log lines between its construction and the check. Create it after the setup calls so
// that their lines stay out of the count, and keep only one alive: a second one would zero the
// shared count, and its destructor would remove the callback for both.
class LogCounter {
  public:
    LogCounter() {
        g_log_lines = 0;
        ZanfoApm_SetLogCallback(CountLog);
    }
    ~LogCounter() { ZanfoApm_SetLogCallback(nullptr); }
    int lines() const { return g_log_lines; }
};

// A fixed seed makes each run repeatable. White noise matters here: a frame of it equals the far
// signal at one shift only, so an exact comparison of samples proves the alignment.
std::vector<int16_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 3000.0);
    std::vector<int16_t> x(n);
    // The clamp comes before the cast because converting a double outside the int16_t range is
    // undefined.
    for (auto& v : x) v = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
    return x;
}

// Fills in a valid configuration, then calls ECAlign_cfg and ECAlign_reset in that order. The
// result is checked with EXPECT because ASSERT needs a function that returns void.
std::unique_ptr<ECAlign> MakeAlign(int32_t marginms) {
    auto ea = std::make_unique<ECAlign>();
    ea->orirate = ea->tbiFs = kRate;
    ea->mode = 0;
    ea->usebufrear = 0;
    ea->framelen = kFrame;
    ea->marginms = marginms;
    EXPECT_EQ(ECAlign_cfg(ea.get()), 0);
    ECAlign_reset(ea.get());
    return ea;
}

TEST(EchoAlign, AlignedFramesAreTheFarSignalDelayedByTheEstimateLessTheMargin) {
    // The shift is 740 samples less 16 per ms of margin: 740 - 30 * 16 = 260. A margin of 50 ms
    // would give 740 - 800 = -60, hence 0. `jumps` says whether the read position is expected to
    // move at all.
    struct Case {
        int32_t marginms;
        int32_t expected_shift;  // samples
        bool jumps;
    };
    // 46.25 ms less the margin; 40 ms leaves 6.25 ms (100 samples), within the 12 ms that never
    // move the read position, and 50 ms clamps at no delay.
    for (const Case c :
         {Case{0, 740, true}, Case{30, 260, true}, Case{40, 0, false}, Case{50, 0, false}}) {
        SCOPED_TRACE(c.marginms);
        auto ea = MakeAlign(c.marginms);
        const auto far = Noise(kRate * 4, 7);
        std::vector<int16_t> near(far.size(), 0);
        // The near signal is only the echo: far sample i appears at i + 740, and the first 740
        // samples stay zero.
        std::copy(far.begin(), far.end() - kEchoSamples, near.begin() + kEchoSamples);
        std::vector<int16_t> out(kFrame);
        bool jumped = false;
        int32_t checked = 0;
        for (size_t f = 0; f < far.size() / kFrame; ++f) {
            ASSERT_EQ(ECAlign_profar(ea.get(), far.data() + f * kFrame, kFrame), 0);
            const float d =
                ECAlign_pronear(ea.get(), out.data(), kFrame, near.data() + f * kFrame, kFrame);
            // The status is read after each frame and latched, since a realignment may show in a
            // single frame and the check comes after the loop.
            jumped = jumped || ea->status == 1;
            if (f < 200) continue;  // two seconds to settle
            // Four hops are 256 / 5535 s = 46.2511 ms, so the tolerance of 0.01 ms covers the
            // rounding of the echo to 740 whole samples but not a neighbouring hop.
            ASSERT_NEAR(d, 46.25f, 0.01f);
            // The subtraction is unsigned but cannot wrap: the first frame checked starts at 200 *
            // 160 = 32000, far above the largest shift of 740.
            const size_t start = f * kFrame - static_cast<size_t>(c.expected_shift);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), far.begin() + start)) << "frame " << f;
            ++checked;
        }
        EXPECT_EQ(jumped, c.jumps);
        // Four seconds hold 400 frames, of which 200 are compared; this guards against a loop that
        // passes because it checked nothing.
        EXPECT_GT(checked, 150);
        // Exactly one realignment, so the read position must not wander once it has settled.
        EXPECT_EQ(ea->realigncount, c.jumps ? 1 : 0);
    }
}

TEST(EchoAlign, AJumpOfTheEchoPathRealignsWithinTwoSeconds) {
    struct Case {
        int32_t before_hops, after_hops;
    };
    // A neighbouring hop later, eight hops later and eight hops earlier; 64 hop samples at
    // 5535 Hz are 185 samples at 16 kHz.
    for (const Case c : {Case{4, 6}, Case{4, 12}, Case{12, 4}}) {
        SCOPED_TRACE(testing::Message() << c.before_hops << " -> " << c.after_hops << " hops");
        auto ea = MakeAlign(30);
        const auto far = Noise(kRate * 8, 17);
        const size_t change = kRate * 4;
        std::vector<int16_t> near(far.size(), 0);
        for (size_t i = 0; i < near.size(); ++i) {
            const size_t echo =
                185 * static_cast<size_t>(i < change ? c.before_hops : c.after_hops);
            // The guard keeps the unsigned index from wrapping before the echo starts. At the
            // change the source index skips: from 4 to 6 hops it moves from i - 740 to i - 1110.
            if (i >= echo) near[i] = far[i - echo];
        }
        const float after_ms = 64.0f * static_cast<float>(c.after_hops) * 1000.0f / 5535.0f;
        // The margin of 30 ms is 480 samples, so 6 hops give 1110 - 480 = 630 samples and 4 hops
        // give 740 - 480 = 260.
        const size_t shift = 185 * static_cast<size_t>(c.after_hops) - 480;  // less the margin
        std::vector<int16_t> out(kFrame);
        int32_t checked = 0;
        for (size_t f = 0; f < far.size() / kFrame; ++f) {
            ASSERT_EQ(ECAlign_profar(ea.get(), far.data() + f * kFrame, kFrame), 0);
            const float d =
                ECAlign_pronear(ea.get(), out.data(), kFrame, near.data() + f * kFrame, kFrame);
            // The first frame checked is (64000 + 32000) / 160 = 600 of 800, which leaves the 200
            // frames expected below.
            if (f * kFrame < change + 2 * kRate) continue;
            ASSERT_NEAR(d, after_ms, 0.01f);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), far.begin() + (f * kFrame - shift)))
                << "frame " << f;
            ++checked;
        }
        EXPECT_EQ(checked, 200);
        // One realignment finds the first delay and one follows the jump; a detour through a wrong
        // delay would raise the count.
        EXPECT_EQ(ea->realigncount, 2);
    }
}

TEST(EchoAlign, ZerosAndNoDelayBeforeAnyFarFrame) {
    auto ea = MakeAlign(30);
    const auto near = Noise(kFrame * 20, 9);
    // Filled with a nonzero value so that the zeros found later must have been written by the
    // call.
    std::vector<int16_t> out(kFrame, 77);
    for (int f = 0; f < 20; ++f) {
        EXPECT_FLOAT_EQ(
            ECAlign_pronear(ea.get(), out.data(), kFrame, near.data() + f * kFrame, kFrame),
            -123.0f);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
    }
    // The first far frame: no delay known yet, so the newest far frame comes out as it is.
    const auto far = Noise(kFrame, 11);
    ASSERT_EQ(ECAlign_profar(ea.get(), far.data(), kFrame), 0);
    EXPECT_FLOAT_EQ(ECAlign_pronear(ea.get(), out.data(), kFrame, near.data(), kFrame),
                    kEcDelayUnknown);
    EXPECT_EQ(out, far);
}

TEST(EchoAlignRefusals, ConfigurationOutOfRangeIsRefusedWithALogLine) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(ECAlign*);
    };
    const Case cases[] = {
        {"preset 4", [](ECAlign* e) { e->mode = 4; }},
        {"preset -1", [](ECAlign* e) { e->mode = -1; }},
        {"usebufrear 2", [](ECAlign* e) { e->usebufrear = 2; }},
        {"margin 51", [](ECAlign* e) { e->marginms = 51; }},
        {"margin -1", [](ECAlign* e) { e->marginms = -1; }},
        {"frame 0", [](ECAlign* e) { e->framelen = 0; }},
        {"frame 481", [](ECAlign* e) { e->framelen = 481; }},
        {"unequal rates", [](ECAlign* e) { e->tbiFs = 8000; }},
        {"reservoir beyond capacity", [](ECAlign* e) { e->orirate = e->tbiFs = 48000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh, valid object, so the one field it changes is the only
        // reason for the refusal.
        auto ea = MakeAlign(30);
        // Taken before the change, to show that a refused configuration leaves the derived length
        // as the valid one set it.
        const int32_t remainlen = ea->remainlen;
        c.change(ea.get());
        LogCounter log;
        EXPECT_EQ(ECAlign_cfg(ea.get()), -1);
        EXPECT_EQ(log.lines(), 1);
        EXPECT_EQ(ea->remainlen, remainlen);
        // Still the preset of the valid configuration, also in the cases that set `mode` to 4 or
        // -1.
        EXPECT_EQ(ea->x.preset, 0);
    }
    struct DelayCase {
        const char* name;
        int32_t preset, predelayms, rate;
    };
    for (const DelayCase c : {DelayCase{"preset 4", 4, 0, kRate},
                              DelayCase{"predelay", 0, 10, kRate}, DelayCase{"rate 0", 0, 0, 0}}) {
        SCOPED_TRACE(c.name);
        auto ed = std::make_unique<ECDelay>();
        ed->preset = c.preset;
        ed->predelayms = c.predelayms;
        ed->orirate = ed->tbirate = c.rate;
        LogCounter log;
        EXPECT_EQ(ECDelay_cfg(ed.get()), -1);
        EXPECT_EQ(log.lines(), 1);
    }
}

TEST(EchoAlignRefusals, FramesOfTheWrongSizeChangeNothing) {
    auto ea = MakeAlign(30);
    // Four frames long, so that the oversized calls of 479 and 480 samples still point at memory
    // that exists.
    const auto x = Noise(kFrame * 4, 13);
    std::vector<int16_t> out(kFrame * 4, 5);
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(ECAlign_profar(ea.get(), x.data() + f * kFrame, kFrame), 0);
        ECAlign_pronear(ea.get(), out.data(), kFrame, x.data() + f * kFrame, kFrame);
    }
    // The three good frames have overwritten the buffer, so the marker value is put back before
    // the refusals are tried.
    std::fill(out.begin(), out.end(), int16_t{5});
    const int32_t queued = ea->farqueue.len, stored = ea->farbuf.len, readpos = ea->readpos;
    struct Case {
        const char* name;
        bool far_side;
        int32_t n;
        int16_t outlen;
        bool null_data;
    };
    // Each case breaks one argument of a call on an object configured for 160 samples. "near
    // outlen" passes a correct near frame with an output length of 100.
    for (const Case c :
         {Case{"far 0", true, 0, 0, false}, Case{"far 100", true, 100, 0, false},
          Case{"far 480", true, 480, 0, false}, Case{"far null", true, kFrame, 0, true},
          Case{"near 479", false, 479, 479, false}, Case{"near outlen", false, kFrame, 100, false},
          Case{"near null", false, kFrame, kFrame, true}}) {
        SCOPED_TRACE(c.name);
        LogCounter log;
        const int16_t* data = c.null_data ? nullptr : x.data();
        if (c.far_side)
            EXPECT_EQ(ECAlign_profar(ea.get(), data, c.n), -1);
        else
            EXPECT_FLOAT_EQ(ECAlign_pronear(ea.get(), out.data(), c.outlen, data, c.n), -1.0f);
        EXPECT_EQ(log.lines(), 1);
        EXPECT_EQ(ea->farqueue.len, queued);
        EXPECT_EQ(ea->farbuf.len, stored);
        EXPECT_EQ(ea->readpos, readpos);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 5; }));
    }
    // The three calls on a null object share this counter, which is why it ends at 3.
    LogCounter log;
    EXPECT_EQ(ECAlign_profar(nullptr, x.data(), kFrame), -1);
    EXPECT_FLOAT_EQ(ECAlign_pronear(nullptr, out.data(), kFrame, x.data(), kFrame), -1.0f);
    float d = 0.0f;
    EXPECT_EQ(ECDelay_procnear(nullptr, &d, x.data(), kFrame), -1);
    EXPECT_EQ(log.lines(), 3);
}

}  // namespace
}  // namespace zanfo_apm::echo_delay_test
