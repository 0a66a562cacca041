// The Schroeder reverb against its comb and all-pass equations run by scipy.signal.lfilter in
// float32 (+-1 LSB) over mono and stereo, both comb modes and odd block lengths; the derived
// delays and gains; per-sample gains; refusals (code, one log line, nothing changed); no
// allocation per block.

#include "engine/audio/effects/SchroederReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::schroeder_reverb_test {
namespace {

// Drives configured reverb records with repeatable noise or an impulse and checks samples, derived
// values, return codes, log lines and the record's bytes. Make fills the public fields and lets
// AU_reverb_cfg derive delays and gains from them, and only then may blocks be processed. The
// record carries its delay histories from call to call, so its output depends on all it has heard
// since it was configured or cleared. Tests that compare two runs therefore use separate records
// or clear the record in between, and tests of refusals compare the whole record byte by byte.
static_assert(sizeof(AU_reverb_memory) <= 256 * 1024, "the reverb record stays within 256 KB");

// Fill value for output buffers: a sample that still holds it after a call was not written.
constexpr int16_t kUntouched = 0x5A5A;

// An aggregate filled by position in the case tables below, so reordering its fields silently
// changes what those tables mean.
struct ReverbSetup {
    int samplerate;
    int channels;
    int combmode;
    // Sets how fast the combs decay: a comb's gain is 10^(-3 * delay / rt_ms), so a 30 ms comb at
    // 1000 ms gets 10^-0.09 = 0.813.
    int rt_ms;
    // ap1 and ap2 are all-pass delays in milliseconds: 2.3 at 44100 Hz is 101.43 samples. The
    // configuration takes them only with ap1 above ap2 and both above 0 and at most APMAX.
    float ap1, ap2, drygain, wetgain;
};

// The voice changer engine's setting.
constexpr ReverbSetup kEngine = {44100, 1, 0, 1300, 2.3f, 1.2f, 0.38f, 0.09f};

// Returns null both when the record can't be created and when its configuration is refused, so
// callers must check the pointer before use.
AuReverbPtr Make(const ReverbSetup& s) {
    AuReverbPtr r(AU_reverb_create());
    if (!r) return r;
    r->samplerate = s.samplerate;
    r->channels = s.channels;
    r->combmode = s.combmode;
    r->rt_ms = s.rt_ms;
    r->ap1 = s.ap1;
    r->ap2 = s.ap2;
    r->drygain = s.drygain;
    r->wetgain = s.wetgain;
    // Must come after all the assignments, because the delays and gains are derived from these
    // fields.
    if (AU_reverb_cfg(r.get()) != kAuReverbOk) r.reset();
    return r;
}

// Noise bursts with loud stretches (to reach the clamp) and silences (to hear the tails).
std::vector<int16_t> Signal(int frames, unsigned seed) {
    // The fixed seed makes the sequence repeatable, so two calls with the same arguments give the
    // same samples.
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 4000.0);
    std::vector<int16_t> x(frames);
    for (int i = 0; i < frames; ++i) {
        // The index counts samples, not frames per channel: a stereo caller passes frames * 2, and
        // each stretch of 2500 then covers 1250 frames. Sample 7600 falls in phase 3, the quiet
        // one.
        const int phase = (i / 2500) % 4;
        const double scale = phase == 0 ? 1.0 : phase == 1 ? 6.0 : phase == 2 ? 0.0 : 0.2;
        // Clamped before the cast, since converting a double outside the int16_t range is
        // undefined. In the loud stretches the deviation is 24000, so many samples land on the
        // limits.
        const double v = std::clamp(normal(random) * scale, -32768.0, 32767.0);
        x[i] = static_cast<int16_t>(v);
    }
    return x;
}

// Runs the record over `in` in blocks whose lengths (frames) cycle through `blocks`.
std::vector<int16_t> RunBlocks(AU_reverb_memory* r, const std::vector<int16_t>& in,
                               const std::vector<int>& blocks, bool in_place = false) {
    std::vector<int16_t> out(in.size(), kUntouched);
    // A copy, so that an in-place run overwrites this buffer and leaves the caller's input intact
    // for the reference.
    std::vector<int16_t> work = in;
    size_t pos = 0;
    // A block length of 0 is allowed and leaves pos where it is while b moves on. The list must
    // hold at least one non-zero length, or the loop never ends.
    for (size_t b = 0; pos < in.size(); ++b) {
        // Lengths are in frames but the call counts samples over all channels: 1056 frames of
        // stereo are 2112. The last block is cut to what remains.
        const size_t n = std::min<size_t>(blocks[b % blocks.size()] * r->channels, in.size() - pos);
        int16_t* dst = in_place ? work.data() + pos : out.data() + pos;
        EXPECT_EQ(AU_reverb_proc(r, work.data() + pos, static_cast<int>(n), dst), kAuReverbOk);
        pos += n;
    }
    return in_place ? work : out;
}

// Picks one channel out of interleaved samples: from L0 R0 L1 R1, channel 1 gives R0 R1.
std::vector<int16_t> Channel(const std::vector<int16_t>& x, int c, int channels) {
    std::vector<int16_t> out;
    for (size_t i = c; i < x.size(); i += channels) out.push_back(x[i]);
    return out;
}

// The reference output of one channel.
std::vector<int16_t> Reference(const AU_reverb_memory& r, const std::vector<int16_t>& x,
                               const testkit::TempDir& dir) {
    char json[1024];
    // Nine significant digits carry a float through text without loss. The delays are cut to whole
    // samples, so 1543.5 reaches the reference as 1543.
    std::snprintf(json, sizeof json,
                  "{\"combdelay\": [%d, %d, %d, %d], \"combgain\": [%.9g, %.9g, %.9g, %.9g], "
                  "\"apdelay\": [%d, %d], \"apgain\": [%.9g, %.9g], \"drygain\": %.9g, "
                  "\"wetgain\": %.9g, \"combmode\": %d}",
                  int(r.combdelay[0]), int(r.combdelay[1]), int(r.combdelay[2]),
                  int(r.combdelay[3]), r.combgain[0], r.combgain[1], r.combgain[2], r.combgain[3],
                  int(r.apdelay[0]), int(r.apdelay[1]), r.apgain[0], r.apgain[1], r.drygain,
                  r.wetgain, r.combmode);
    // Here and below a failure returns an empty vector, which the caller notices as a size
    // mismatch. The three file names are fixed, so a second channel overwrites the first one's
    // files.
    if (!testkit::WriteFileText(dir.File("case.json"), json) ||
        !testkit::WriteFileBytes(dir.File("in.raw"), x.data(), x.size() * 2))
        return {};
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/audio/effects/tests/py/r74_schroeder_ref.py") +
        " " + dir.File("case.json") + " " + dir.File("in.raw") + " " + dir.File("out.raw"));
    if (!run.ok()) return {};
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File("out.raw"));
    std::vector<int16_t> y(bytes.size() / 2);
    std::memcpy(y.data(), bytes.data(), y.size() * 2);
    return y;
}

// Runs 1.5 s through the record and each channel separately through the reference. The reference
// reads its delays and gains from the record itself, so this test covers the filtering, while
// their derivation is checked in DerivesDelaysAndGains.
TEST(SchroederReverbTest, EqualsItsCombAndAllpassEquationsInLfilter) {
    // Without the Python reference the test fails instead of being skipped.
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    struct Case {
        const char* name;
        ReverbSetup setup;
        std::vector<int> blocks;
        bool in_place;
    };
    // The block lists cover single frames, an empty block and 1056 frames, the largest block the
    // processor accepts per channel.
    const Case cases[] = {
        {"engine setting, 10 ms blocks", kEngine, {441}, false},
        {"stereo, combmode 1, long all-passes",
         {48000, 2, 1, 800, 5.0f, 4.9f, 0.5f, 0.6f},
         {480},
         false},
        {"8 kHz, loud wet, odd blocks in place",
         {8000, 1, 1, 2500, 3.0f, 0.2f, 1.0f, 1.0f},
         {1, 7, 1056, 333, 240, 0},
         true},
        {"stereo 16 kHz, combmode 0, odd blocks",
         {16000, 2, 0, 400, 4.0f, 1.0f, 0.9f, 0.3f},
         {1056, 3, 161},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuReverbPtr r = Make(c.setup);
        ASSERT_TRUE(r);
        const int frames = c.setup.samplerate * 3 / 2;
        // One sequence is spread over the interleaved channels, so in stereo left and right differ
        // and a mix-up of the two would show.
        std::vector<int16_t> in = Signal(frames * c.setup.channels, 11u + c.setup.samplerate);
        const std::vector<int16_t> out = RunBlocks(r.get(), in, c.blocks, c.in_place);
        testkit::TempDir dir("r74_schroeder");
        for (int ch = 0; ch < c.setup.channels; ++ch) {
            SCOPED_TRACE(ch);
            const std::vector<int16_t> want = Reference(*r, Channel(in, ch, c.setup.channels), dir);
            const std::vector<int16_t> got = Channel(out, ch, c.setup.channels);
            ASSERT_EQ(want.size(), got.size());
            int worst = 0, clamped = 0;
            size_t at = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const int diff = std::abs(got[i] - want[i]);
                if (diff > worst) worst = diff, at = i;
                // Counts the reference's samples at either limit. Without them the comparison
                // would say nothing about saturation.
                clamped += want[i] == 32767 || want[i] == -32768;
            }
            std::printf("%s, channel %d: largest difference %d\n", c.name, ch, worst);
            EXPECT_LE(worst, 1) << "at sample " << at << ": " << got[at] << " vs " << want[at];
            EXPECT_GT(clamped, 0) << "the case should reach the clamp";
        }
    }
}

// The combs sit at 30, 35, 40 and 45 ms: at 44100 Hz the second is 35 * 44.1 = 1543.5 samples,
// kept as a fraction in the record. Their gains follow from rt_ms, here 10^(-3 * 30 / 1300) =
// 0.853 for the first.
TEST(SchroederReverbTest, DerivesDelaysAndGains) {
    struct Case {
        ReverbSetup setup;
        float combdelay[4], apdelay[2], combgain[4];
    };
    // The last row reaches the lower limit: 0.125 ms at 8000 Hz is exactly one sample, the
    // shortest all-pass that is accepted.
    const Case cases[] = {
        {kEngine,
         {1323, 1543.5f, 1764, 1984.5f},
         {101.43f, 52.92f},
         {0.853f, 0.830f, 0.809f, 0.787f}},
        {{48000, 2, 1, 1000, 5.0f, 0.5f, 1, 1},
         {1440, 1680, 1920, 2160},
         {240, 24},
         {0.81283f, 0.78524f, 0.75858f, 0.73282f}},
        {{8000, 1, 0, 300, 1.0f, 0.125f, 1, 1},
         {240, 280, 320, 360},
         {8, 1},
         {0.50119f, 0.44668f, 0.39811f, 0.35481f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup.samplerate);
        AuReverbPtr r = Make(c.setup);
        ASSERT_TRUE(r);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(r->combdelay[i], c.combdelay[i]) << i;
            // The tolerance covers the table's rounding to three decimals: 10^(-3 * 40 / 1300) is
            // 0.80853, written as 0.809.
            EXPECT_NEAR(r->combgain[i], c.combgain[i], 6e-4) << i;
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(r->apdelay[i], c.apdelay[i], 1e-3) << i;
            EXPECT_EQ(r->apgain[i], 0.7f);
        }
    }
}

// An impulse: the dry copy and the all-passes' direct path at once, each comb's first repeat
// (smeared by the all-passes) at 30, 35, 40 and 45 ms.
TEST(SchroederReverbTest, ImpulseGivesDirectSoundThenEachCombsRepeat) {
    AuReverbPtr r = Make(kEngine);
    ASSERT_TRUE(r);
    // 2205 samples are 50 ms, just long enough to hold the 45 ms comb's first repeat.
    std::vector<int16_t> in(2205, 0);
    in[0] = 20000;
    const std::vector<int16_t> out = RunBlocks(r.get(), in, {441});
    // 20000 (0.38 + 0.09 * 0.7 * 0.7 * 4 combs)
    EXPECT_NEAR(out[0], 20000 * 0.38 + 4 * 20000 * 0.49 * 0.09, 1);
    // The fractional delays 1543.5 and 1984.5 appear cut to whole samples. The weakest repeat is
    // about 20000 * 0.787 * 0.49 * 0.09 = 694, still above the limit of 600.
    for (const int d : {1323, 1543, 1764, 1984}) {
        int peak = 0;
        for (int i = d; i < d + 3; ++i) peak = std::max(peak, std::abs(int(out[i])));
        EXPECT_GT(peak, 600) << d;  // 20000 g 0.7 0.7 0.09 plus the earlier tails
        // The sample before must be nearly silent, which pins the repeat's arrival to the exact
        // sample.
        EXPECT_LT(std::abs(int(out[d - 1])), 30) << d;
    }
}

// The gains act on the output mix and not on the delay histories, so a record whose gains switch
// midway must match, at each sample, the fixed-gain record with the same gains.
TEST(SchroederReverbTest, PerSampleGainsPickTheFixedGainOutputs) {
    const ReverbSetup low = {44100, 2, 0, 900, 3.0f, 1.0f, 0.2f, 0.9f};
    ReverbSetup high = low;
    high.drygain = 0.9f;
    high.wetgain = 0.25f;
    AuReverbPtr a = Make(low), b = Make(high), mixed = Make(low);
    ASSERT_TRUE(a && b && mixed);
    const std::vector<int16_t> in = Signal(44100 * 2, 5);
    const std::vector<int16_t> ya = RunBlocks(a.get(), in, {441});
    const std::vector<int16_t> yb = RunBlocks(b.get(), in, {441});
    std::vector<float> dry(441), wet(441);
    std::vector<int16_t> out(in.size());
    for (size_t pos = 0; pos < in.size(); pos += 882) {
        for (int i = 0; i < 441; ++i) {
            // The gains switch every 97 frames, which doesn't divide the 441-frame block, so the
            // switches fall at changing places inside the blocks. One gain serves both channels of
            // a frame.
            const bool pick_b = ((pos / 2 + i) / 97) % 2 == 1;
            dry[i] = pick_b ? high.drygain : low.drygain;
            wet[i] = pick_b ? high.wetgain : low.wetgain;
        }
        ASSERT_EQ(reverbforPLC_proc(mixed.get(), in.data() + pos, 882, out.data() + pos, dry.data(),
                                    wet.data()),
                  kAuReverbOk);
    }
    for (size_t i = 0; i < in.size(); ++i) {
        const bool pick_b = ((i / 2) / 97) % 2 == 1;
        ASSERT_EQ(out[i], pick_b ? yb[i] : ya[i]) << i;
    }
}

TEST(SchroederReverbTest, ClearRestartsFromSilence) {
    AuReverbPtr r = Make(kEngine);
    ASSERT_TRUE(r);
    const std::vector<int16_t> in = Signal(8820, 3);
    const std::vector<int16_t> first = RunBlocks(r.get(), in, {441});
    // The second pass must differ because the first one's tail is still in the histories;
    // otherwise the check after the clear would prove nothing.
    EXPECT_NE(RunBlocks(r.get(), in, {441}), first);
    ASSERT_EQ(AU_reverb_clear(r.get()), kAuReverbOk);
    // No new configuration is needed: the clear empties the histories and keeps the delays and
    // gains.
    EXPECT_EQ(RunBlocks(r.get(), in, {441}), first);
}

TEST(SchroederReverbTest, RefusedConfigurationsChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // Applied to a record that is already configured and has run, just before the call that
        // must refuse it.
        std::function<void(AU_reverb_memory&)> spoil;
        int result;
        const char* text;
    };
    // Each text is a part of the expected log line and shows which check refused. With ap1 -1 and
    // ap2 -2 the order check passes, so the range check must catch it. At 96 kHz the 45 ms comb
    // would need 4320 samples.
    const Case cases[] = {
        {"ap1 not above ap2", [](auto& r) { r.ap2 = r.ap1; }, kAuReverbOutOfLimits,
         "mReverb->ap1>mReverb->ap2"},
        {"ap1 above APMAX", [](auto& r) { r.ap1 = 5.01f; }, kAuReverbOutOfLimits,
         "mReverb->ap1>0&&mReverb->ap1<=APMAX"},
        {"ap2 zero", [](auto& r) { r.ap2 = 0; }, kAuReverbOutOfLimits,
         "mReverb->ap2>0&&mReverb->ap2<=APMAX"},
        {"ap2 negative, ap1 too", [](auto& r) { r.ap1 = -1, r.ap2 = -2; }, kAuReverbOutOfLimits,
         "mReverb->ap1>0&&mReverb->ap1<=APMAX"},
        {"ap1 NaN", [nan](auto& r) { r.ap1 = nan; }, kAuReverbNotFinite, "non-finite"},
        {"wet gain infinite", [inf](auto& r) { r.wetgain = inf; }, kAuReverbNotFinite,
         "non-finite"},
        {"dry gain NaN", [nan](auto& r) { r.drygain = nan; }, kAuReverbNotFinite, "non-finite"},
        {"no reverberation time", [](auto& r) { r.rt_ms = 0; }, kAuReverbOutOfLimits, "rt_ms 0"},
        {"three channels", [](auto& r) { r.channels = 3; }, kAuReverbOutOfLimits, "channels 3"},
        {"combmode 2", [](auto& r) { r.combmode = 2; }, kAuReverbOutOfLimits, "combmode 2"},
        {"96 kHz overflows the histories", [](auto& r) { r.samplerate = 96000; },
         kAuReverbOutOfLimits, "overflow"},
        {"no sample rate", [](auto& r) { r.samplerate = 0; }, kAuReverbOutOfLimits, "overflow"},
        {"all-pass below one sample", [](auto& r) { r.samplerate = 8000, r.ap2 = 0.1f; },
         kAuReverbOutOfLimits, "overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuReverbPtr r = Make(kEngine);
        ASSERT_TRUE(r);
        // Fills the histories with sound, so that a refusal that wrongly cleared them would show
        // in the byte comparison.
        RunBlocks(r.get(), Signal(4410, 1), {441});
        c.spoil(*r);
        AuReverbPtr before(AU_reverb_create());
        // Compared as bytes, since a NaN field would never compare equal to itself as a float.
        std::memcpy(before.get(), r.get(), sizeof *r);
        testkit::AemLogCapture log;
        EXPECT_EQ(AU_reverb_cfg(r.get()), c.result);
        ASSERT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_NE(log.Joined().find(c.text), std::string::npos) << log.Joined();
        EXPECT_NE(log.Joined().find("[ZanfoAem]: (effect: "), std::string::npos);
        EXPECT_EQ(std::memcmp(before.get(), r.get(), sizeof *r), 0);
    }
    testkit::AemLogCapture log;
    EXPECT_EQ(AU_reverb_cfg(nullptr), kAuReverbBadArgument);
    EXPECT_EQ(AU_reverb_clear(nullptr), kAuReverbBadArgument);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(SchroederReverbTest, RefusedBlocksWriteNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> gains(1056, 0.5f), bad_gains(1056, 0.5f);
    // Index 300 lies inside the 441 samples processed, with valid gains before it, so output
    // written before the check reached it would be noticed.
    bad_gains[300] = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(AU_reverb_memory&)> spoil;
        int n;
        bool null_in, null_out;
        const float* dry;  // reverbforPLC_proc when set
        int result;
    };
    // The engine's setting is mono, so 1057 is one sample too many, as is 2114 / 2 = 1057 in
    // stereo. A comb delay of 2161 is one past the history's 2160.
    const Case cases[] = {
        {"over 1056 per channel", nullptr, 1057, false, false, nullptr, kAuReverbBadArgument},
        {"stereo over 1056 per channel", [](auto& r) { r.channels = 2; }, 2114, false, false,
         nullptr, kAuReverbBadArgument},
        {"odd count for stereo", [](auto& r) { r.channels = 2; }, 441, false, false, nullptr,
         kAuReverbBadArgument},
        {"negative count", nullptr, -2, false, false, nullptr, kAuReverbBadArgument},
        {"null input", nullptr, 441, true, false, nullptr, kAuReverbBadArgument},
        {"null output", nullptr, 441, false, true, nullptr, kAuReverbBadArgument},
        {"no channels", [](auto& r) { r.channels = 0; }, 441, false, false, nullptr,
         kAuReverbOutOfLimits},
        {"three channels", [](auto& r) { r.channels = 3; }, 441, false, false, nullptr,
         kAuReverbOutOfLimits},
        {"combmode 7", [](auto& r) { r.combmode = 7; }, 441, false, false, nullptr,
         kAuReverbOutOfLimits},
        {"delay past the history", [](auto& r) { r.combdelay[3] = 2161; }, 441, false, false,
         nullptr, kAuReverbOutOfLimits},
        {"unconfigured", [](auto& r) { std::memset(r.combdelay, 0, sizeof r.combdelay); }, 441,
         false, false, nullptr, kAuReverbOutOfLimits},
        {"NaN dry gain", [nan](auto& r) { r.drygain = nan; }, 441, false, false, nullptr,
         kAuReverbNotFinite},
        {"per-sample: missing gains", nullptr, 441, false, false, nullptr, kAuReverbBadArgument},
        {"per-sample: infinite gain", nullptr, 441, false, false, bad_gains.data(),
         kAuReverbNotFinite},
        {"per-sample: combmode 3", [](auto& r) { r.combmode = 3; }, 441, false, false, gains.data(),
         kAuReverbOutOfLimits},
    };
    const std::vector<int16_t> in = Signal(2200, 9);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        AuReverbPtr r = Make(kEngine);
        ASSERT_TRUE(r);
        RunBlocks(r.get(), Signal(4410, 1), {441});
        // Rows without a spoiler hold an empty std::function, and calling that would throw.
        if (c.spoil) c.spoil(*r);
        AuReverbPtr before(AU_reverb_create());
        std::memcpy(before.get(), r.get(), sizeof *r);
        std::vector<int16_t> out(2200, kUntouched);
        const int16_t* src = c.null_in ? nullptr : in.data();
        int16_t* dst = c.null_out ? nullptr : out.data();
        // The name's prefix chooses the function, because the row with missing gains passes a null
        // pointer and couldn't be told apart by dry. Keep the prefix when adding rows.
        const bool per_sample = std::string(c.name).rfind("per-sample", 0) == 0;
        testkit::AemLogCapture log;
        const int result = per_sample ? reverbforPLC_proc(r.get(), src, c.n, dst, c.dry, c.dry)
                                      : AU_reverb_proc(r.get(), src, c.n, dst);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_EQ(out, std::vector<int16_t>(2200, kUntouched));
        EXPECT_EQ(std::memcmp(before.get(), r.get(), sizeof *r), 0);
    }
    testkit::AemLogCapture log;
    EXPECT_EQ(AU_reverb_proc(nullptr, in.data(), 441, nullptr), kAuReverbBadArgument);
    EXPECT_EQ(tavelmodel(nullptr, nullptr, in.data(), 441, nullptr), kAuReverbBadArgument);
    EXPECT_EQ(log.lines().size(), 2u);
}

// tavelmodel takes the channel's state and the record's settings separately. Fed with ch[0] block
// by block, it must give the same samples as AU_reverb_proc on a mono record.
TEST(SchroederReverbTest, TavelmodelRunsOneChannelAsTheRecordDoes) {
    AuReverbPtr whole = Make(kEngine), parts = Make(kEngine);
    ASSERT_TRUE(whole && parts);
    const std::vector<int16_t> in = Signal(4410, 4);
    const std::vector<int16_t> want = RunBlocks(whole.get(), in, {441});
    std::vector<int16_t> got(in.size());
    for (size_t pos = 0; pos < in.size(); pos += 441)
        ASSERT_EQ(tavelmodel(&parts->ch[0], parts.get(), in.data() + pos, 441, got.data() + pos),
                  kAuReverbOk);
    EXPECT_EQ(got, want);
}

TEST(SchroederReverbTest, ProcessingDoesNotAllocate) {
    AuReverbPtr r = Make({48000, 2, 1, 1300, 2.3f, 1.2f, 0.38f, 0.09f});
    ASSERT_TRUE(r);
    const std::vector<int16_t> in = Signal(960 * 20, 2);
    std::vector<int16_t> out(in.size());
    std::vector<float> gains(480, 0.5f);
    // Started after the record and all buffers exist, so only the processing calls are counted.
    testkit::AllocationCounter counter;
    // Both entry points run on the same block and the record advances twice; the sound doesn't
    // matter here.
    for (size_t pos = 0; pos < in.size(); pos += 960) {
        AU_reverb_proc(r.get(), in.data() + pos, 960, out.data() + pos);
        reverbforPLC_proc(r.get(), in.data() + pos, 960, out.data() + pos, gains.data(),
                          gains.data());
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_aem::schroeder_reverb_test
