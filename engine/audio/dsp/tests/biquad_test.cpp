// Cookbook biquads: every type and q form at 8, 44.1 and 48 kHz against the formulas in numpy
// (1e-12) and the gains of scipy.signal.freqz at f0 / 2, f0 and 2 f0 (a sine through the filter,
// +-0.05 dB); refusals with their result codes and texts; clamping, channels, pass-through; the
// lane-parallel cascade against the sections run in turn.

#include "engine/audio/dsp/Biquad.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace biquad_test {
namespace {

// One filter setup. Make turns it into a record, and the reference script receives the same six
// values as JSON, so the order of the fields is also the order of the braces in Designs.
struct Design {
    int fs;
    int ftype;
    // Biquad_Create takes no q form, so a value other than its own choice has to be written to the
    // record and followed by a second coefficient run, as Make does.
    int qtype;  // as Biquad_Create chooses it, or a form set on the record afterwards
    int f0;
    float q;
    float gain_db;
};

// Builds 14 designs for each of the three rates, 42 in all. Peaking and shelf rows need a gain
// other than 0 dB, because RefusedDesigns shows that 0 dB is refused for them.
std::vector<Design> Designs() {
    std::vector<Design> out;
    for (int fs : {8000, 44100, 48000}) {
        // The gain test measures up to 2 f0, which has to stay below fs / 2: 2000 Hz against 4000
        // Hz at the 8 kHz rate, and 5000 Hz against 22050 Hz at 44.1 kHz.
        const int f0 = fs == 8000 ? 1000 : 2500;
        out.push_back({fs, kBiquadLowPass, kBiquadQuality, f0, 0.7071f, 0.0f});
        out.push_back({fs, kBiquadHighPass, kBiquadQuality, f0, 0.7071f, 0.0f});
        out.push_back({fs, kBiquadLowPass, kBiquadQuality, f0 / 2, 2.5f, 0.0f});
        out.push_back({fs, kBiquadPeaking, kBiquadQuality, f0, 1.4f, 6.0f});
        out.push_back({fs, kBiquadPeaking, kBiquadQuality, f0, 0.5f, -9.5f});
        out.push_back({fs, kBiquadLowShelf, kBiquadShelfSlope, f0, 0.8f, 9.0f});
        out.push_back({fs, kBiquadLowShelf, kBiquadShelfSlope, f0, 1.0f, -6.0f});
        out.push_back({fs, kBiquadHighShelf, kBiquadShelfSlope, f0, 0.8f, 9.0f});
        out.push_back({fs, kBiquadHighShelf, kBiquadShelfSlope, f0, 0.5f, -12.0f});
        out.push_back({fs, kBiquadPeaking, kBiquadBandwidthHz, f0, 600.0f, 8.0f});
        out.push_back({fs, kBiquadPeaking, kBiquadBandwidthTan, f0, 600.0f, -8.0f});
        out.push_back({fs, kBiquadPeaking, kBiquadBandwidthOctave, f0, 1.5f, 5.0f});
        out.push_back({fs, kBiquadLowPass, kBiquadBandwidthOctave, f0, 2.0f, 0.0f});
        out.push_back({fs, kBiquadHighPass, kBiquadBandwidthHz, f0, 1200.0f, 0.0f});
    }
    return out;
}

// A designed record: created (the shelves read q as a slope, the rest as Q), then redesigned
// with the case's q form when that differs.
BiquadPtr Make(const Design& d, int channels = 1) {
    // The record is first created with q in the form Biquad_Create picks, so a bandwidth such as
    // 600 Hz is briefly read as a Q of 600. The coefficients from that first run are replaced
    // below.
    BiquadPtr mem(Biquad_Create(d.fs, channels, d.ftype, d.f0, d.q, d.gain_db));
    if (mem && mem->qtype != d.qtype) {
        mem->qtype = d.qtype;
        // Changing qtype alone leaves the old coefficients in place; this call recomputes them. A
        // refusal empties the pointer, so callers see the same null as for a failed create.
        if (rtcm_biquad_getopts(mem.get()) != 0) mem.reset();
    }
    return mem;
}

// Amplitude of the sine of `freq` in `y` by a least-squares sine/cosine fit.
double FitAmplitude(const std::vector<int16_t>& y, size_t from, double freq, int fs) {
    // Sums for the 2 by 2 normal equations of y = a cos + b sin. Fitting both terms makes the
    // result independent of the phase shift the filter adds: a = 3 and b = 4 give an amplitude of
    // 5.
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double c = std::cos(2 * M_PI * freq * i / fs), s = std::sin(2 * M_PI * freq * i / fs);
        cc += c * c, ss += s * s, cs += c * s, yc += y[i] * c, ys += y[i] * s;
    }
    // The determinant vanishes when the sine is zero at each sample, as at 0 Hz or fs / 2, so freq
    // must lie strictly between them and the window must hold enough samples to tell the two terms
    // apart.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    return std::hypot(a, b);
}

// Sends all designs to Python in one run, then checks each in two ways: the coefficients against
// the formulas, and the gain the running filter really has at three frequencies. The second check
// also covers the sample loop, which the coefficients alone say nothing about.
TEST(BiquadTest, CoefficientsAndGainsMatchNumpyAndFreqz) {
    const std::string python = testkit::ScientificPython();
    ASSERT_FALSE(python.empty()) << "no python3 with scipy";
    const std::vector<Design> designs = Designs();
    std::string json = "[";
    char item[256];
    for (size_t i = 0; i < designs.size(); ++i) {
        const Design& d = designs[i];
        // 17 significant digits carry the float's exact value to Python. Sending 0.7071 instead of
        // the nearest float would shift q by up to about 3e-8 and break the 1e-12 comparison.
        std::snprintf(item, sizeof item,
                      "%s{\"fs\": %d, \"ftype\": %d, \"qtype\": %d, \"f0\": %d, \"q\": %.17g, "
                      "\"gain_db\": %.17g}",
                      i ? ", " : "", d.fs, d.ftype, d.qtype, d.f0, double(d.q), double(d.gain_db));
        json += item;
    }
    json += "]";
    testkit::TempDir dir("f72_biquad");
    ASSERT_TRUE(testkit::WriteFileText(dir.File("cases.json"), json));
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(python, "engine/audio/dsp/tests/py/f72_biquad_ref.py") + " " +
        dir.File("cases.json") + " " + dir.File("out.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    rapidjson::Document ref;
    ref.Parse(testkit::ReadFileText(dir.File("out.json")).c_str());
    ASSERT_TRUE(ref.IsArray());
    // Results are matched to designs by index below, so a script that skipped or added a case has
    // to stop the test here.
    ASSERT_EQ(ref.Size(), designs.size());

    for (size_t i = 0; i < designs.size(); ++i) {
        const Design& d = designs[i];
        const auto& r = ref[static_cast<rapidjson::SizeType>(i)];
        char name[128];
        std::snprintf(name, sizeof name, "fs %d type %d qtype %d f0 %d q %g gain %g", d.fs, d.ftype,
                      d.qtype, d.f0, d.q, d.gain_db);
        SCOPED_TRACE(name);
        BiquadPtr mem = Make(d);
        ASSERT_NE(mem, nullptr);
        const double got[] = {mem->b0, mem->b1, mem->b2, mem->a1, mem->a2, mem->a0};
        const double want[] = {r["b"][0].GetDouble(), r["b"][1].GetDouble(), r["b"][2].GetDouble(),
                               r["a"][1].GetDouble(), r["a"][2].GetDouble(), r["a0"].GetDouble()};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << "coefficient " << k;

        const double freqs[] = {d.f0 / 2.0, double(d.f0), 2.0 * d.f0};
        for (int f = 0; f < 3; ++f) {
            // Each frequency gets a new record, so the tail of the previous sine does not reach
            // this measurement.
            BiquadPtr run_mem = Make(d);
            // Skipping the first half second lets the start-up transient die away, leaving the
            // steady sine that freqz describes.
            const int frames = d.fs;  // one second; the fit uses the second half
            // The amplitude of 6000 leaves headroom: the largest boost in the table, 9 dB, is a
            // factor of about 2.82 and gives some 16900, well below the clipping limit of 32767.
            std::vector<int16_t> x(frames), y(frames);
            for (int n = 0; n < frames; ++n)
                x[n] = static_cast<int16_t>(
                    std::lround(6000 * std::sin(2 * M_PI * freqs[f] * n / d.fs)));
            int outframes = 0;
            ASSERT_EQ(Biquad_Process(run_mem.get(), x.data(), frames, y.data(), &outframes), 0);
            EXPECT_EQ(outframes, frames);
            // The input is fitted over the same window as the output, so its level and its
            // rounding to whole samples largely cancel in the ratio.
            const double gain = 20 * std::log10(FitAmplitude(y, frames / 2, freqs[f], d.fs) /
                                                FitAmplitude(x, frames / 2, freqs[f], d.fs));
            EXPECT_NEAR(gain, r["gain_db"][f].GetDouble(), 0.05) << "at " << freqs[f] << " Hz";
        }
    }
}

TEST(BiquadTest, RefusedDesigns) {
    struct Case {
        const char* name;
        int fs, channels, ftype, f0;
        float q, gain_db;
        int result;
        const char* text;
    };
    // The expected w0 is 2 pi * 4001 / 8000 = 3.142378, just above pi. The shelf row fails in the
    // cookbook's square root: with A = 10^(12/40) = 1.995 and slope 10, (A + 1/A)(1/10 - 1) + 2 is
    // about -0.25. Rows without a text check the result code and the general log format.
    const Case cases[] = {
        {"peaking without gain", 48000, 1, kBiquadPeaking, 1000, 1.0f, 0.0f, 1, "error:A==1|"},
        {"low shelf without gain", 48000, 1, kBiquadLowShelf, 1000, 1.0f, 0.0f, 1, "error:A==1|"},
        {"f0 above fs / 2", 8000, 1, kBiquadLowPass, 4001, 0.7f, 0.0f, 5,
         "rtcm_biquad_getopts: w0 > M_PI:3.142378\n|"},
        {"unknown type", 8000, 1, 9, 1000, 0.7f, 3.0f, 1, nullptr},
        {"three channels", 8000, 3, kBiquadLowPass, 1000, 0.7f, 0.0f, 1, nullptr},
        {"no sample rate", 0, 1, kBiquadLowPass, 1000, 0.7f, 0.0f, 1, nullptr},
        {"shelf slope past its root", 48000, 1, kBiquadLowShelf, 1000, 10.0f, 12.0f, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::AemLogCapture log;
        EXPECT_EQ(Biquad_Create(c.fs, c.channels, c.ftype, c.f0, c.q, c.gain_db), nullptr);
        char init_fail[64];
        // The newline and bar after the number anchor it, so an expected code of 1 cannot match a
        // longer number that starts with 1.
        std::snprintf(init_fail, sizeof init_fail, "Biquad_Create: init fail:%d\n|", c.result);
        const std::string all = log.Joined();
        // A refused create logs twice: the reason, then the line from Biquad_Create with the
        // result code.
        ASSERT_EQ(log.lines().size(), 2u) << all;
        EXPECT_NE(all.find(init_fail), std::string::npos) << all;
        if (c.text) {
            EXPECT_NE(all.find(c.text), std::string::npos) << all;
        }
        EXPECT_NE(all.find("[ZanfoAem]: (biquad: "), std::string::npos) << all;
    }

    // f0 = fs / 2 is still accepted.
    EXPECT_NE(BiquadPtr(Biquad_Create(8000, 1, kBiquadLowPass, 4000, 0.7f, 0.0f)), nullptr);

    // qtype 1 is refused after the coefficients were cleared: the record then outputs silence.
    BiquadPtr mem(Biquad_Create(8000, 1, kBiquadLowPass, 1000, 0.7f, 0.0f));
    ASSERT_NE(mem, nullptr);
    mem->qtype = kBiquadUnsupported;
    EXPECT_EQ(rtcm_biquad_getopts(mem.get()), 1);
    // The output starts at 7 rather than 0, so a call that wrote nothing could not pass for
    // silence.
    std::vector<int16_t> in(64, 5000), out(64, 7);
    int frames = 0;
    Biquad_Process(mem.get(), in.data(), 64, out.data(), &frames);
    EXPECT_EQ(out, std::vector<int16_t>(64, 0));

    // A refused w0 leaves the design as it was.
    BiquadPtr kept(Biquad_Create(8000, 1, kBiquadLowPass, 1000, 0.7f, 0.0f));
    const biquad_memory before = *kept;
    // 5000 Hz at 8 kHz gives w0 = 1.25 pi. This refusal comes before the coefficients are cleared,
    // unlike the qtype refusal above, so the filter can go on with its old design.
    kept->f0 = 5000;
    EXPECT_EQ(rtcm_biquad_getopts(kept.get()), 5);
    EXPECT_EQ(kept->b0, before.b0);
    EXPECT_EQ(kept->a2, before.a2);

    EXPECT_EQ(Biquad_Set(nullptr, 8000, 1, kBiquadLowPass, 1000, 0.7f, 0.0f), -1);
    // The record still carries the unsupported q form from above. That the next call succeeds
    // shows that Biquad_Set chooses the form again; it also shows that a gain as small as 0.01 dB
    // counts as a gain.
    EXPECT_EQ(Biquad_Set(mem.get(), 8000, 1, kBiquadPeaking, 1000, 0.7f, 0.0f), 1);
    EXPECT_EQ(Biquad_Set(mem.get(), 8000, 1, kBiquadPeaking, 1000, 0.7f, 0.01f), 0);
}

TEST(BiquadTest, ProcessingEdges) {
    // Unity gain at 0 Hz: a constant settles within one unit.
    BiquadPtr lp(Biquad_Create(8000, 1, kBiquadLowPass, 1000, 0.7071f, 0.0f));
    ASSERT_NE(lp, nullptr);
    std::vector<int16_t> in(800, 1000), out(800);
    int frames = 0;
    Biquad_Process(lp.get(), in.data(), 800, out.data(), &frames);
    // The first 400 samples are left for settling. The tolerance of 1 is needed because truncation
    // toward zero turns a value just under 1000 into 999.
    for (int i = 400; i < 800; ++i) EXPECT_NEAR(out[i], 1000, 1) << i;

    // Clamped to +-32767 (never -32768), truncated toward zero.
    BiquadPtr unity(Biquad_Create(8000, 1, kBiquadLowPass, 1000, 0.7071f, 0.0f));
    // With the other coefficients at zero the output is b0 times the current sample, so no history
    // from an earlier block can blur the rounding and clamping checks.
    unity->b0 = 1.0, unity->b1 = unity->b2 = unity->a1 = unity->a2 = 0.0;
    const std::vector<int16_t> extremes = {-32768, 32767, -5, 5};
    Biquad_Process(unity.get(), extremes.data(), 4, out.data(), &frames);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4),
              (std::vector<int16_t>{-32767, 32767, -5, 5}));
    // Halving puts the results on .5: 1.5 becomes 1, -1.5 becomes -1 and 16383.5 becomes 16383.
    // Rounding down would give -2 for the second, and rounding to nearest would differ too.
    unity->b0 = 0.5;
    const std::vector<int16_t> odd = {3, -3, 32767};
    Biquad_Process(unity.get(), odd.data(), 3, out.data(), &frames);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 3),
              (std::vector<int16_t>{1, -1, 16383}));

    // A successful redesign clears the state: the next block matches a fresh record's.
    BiquadPtr fresh(Biquad_Create(8000, 1, kBiquadLowPass, 1000, 0.7071f, 0.0f));
    std::vector<int16_t> fresh_out(800);
    // At this point lp holds the history of a settled constant of 1000. If the redesign kept it,
    // the first outputs would start near 1000 instead of rising from zero as the new record's do.
    ASSERT_EQ(Biquad_Set(lp.get(), 8000, 1, kBiquadLowPass, 1000, 0.7071f, 0.0f), 0);
    Biquad_Process(lp.get(), in.data(), 800, out.data(), &frames);
    Biquad_Process(fresh.get(), in.data(), 800, fresh_out.data(), &frames);
    EXPECT_EQ(out, fresh_out);

    // A null record passes the samples through.
    std::vector<int16_t> copy(10, 0);
    const std::vector<int16_t> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(Biquad_Process(nullptr, ramp.data(), 10, copy.data(), &frames), 0);
    EXPECT_EQ(copy, ramp);
    EXPECT_EQ(frames, 10);
}

// Runs each channel alone through a mono record and compares it with the interleaved run. The two
// channels carry very different signals, a sine and a pulse every seventh frame, so state shared
// between them would show.
TEST(BiquadTest, StereoChannelsAreIndependentAndInPlaceMatches) {
    const Design d = {48000, kBiquadPeaking, kBiquadQuality, 1000, 1.0f, 9.0f};
    BiquadPtr mono = Make(d);
    BiquadPtr stereo = Make(d, 2);
    BiquadPtr in_place = Make(d, 2);
    constexpr int kFrames = 4800;
    std::vector<int16_t> left(kFrames), mono_out(kFrames), inter(2 * kFrames),
        inter_out(2 * kFrames);
    for (int n = 0; n < kFrames; ++n) {
        left[n] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 700 * n / 48000.0)));
        inter[2 * n] = left[n];
        inter[2 * n + 1] = static_cast<int16_t>(n % 7 == 0 ? 3000 : 0);
    }
    std::vector<int16_t> right_alone(kFrames), right_out(kFrames);
    for (int n = 0; n < kFrames; ++n) right_alone[n] = inter[2 * n + 1];
    BiquadPtr right_mono = Make(d);
    int frames = 0;
    // Counting starts after the records and buffers exist, so the total covers the processing
    // calls in the loop.
    testkit::AllocationCounter counter;
    for (int pos = 0; pos < kFrames; pos += 480) {
        Biquad_Process(mono.get(), &left[pos], 480, &mono_out[pos], &frames);
        Biquad_Process(right_mono.get(), &right_alone[pos], 480, &right_out[pos], &frames);
        Biquad_Process(stereo.get(), &inter[2 * pos], 480, &inter_out[2 * pos], &frames);
        EXPECT_EQ(frames, 480);
    }
    EXPECT_EQ(counter.Stop(), 0) << "processing allocates";
    for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(inter_out[2 * n], mono_out[n]) << "left at " << n;
        ASSERT_EQ(inter_out[2 * n + 1], right_out[n]) << "right at " << n;
    }
    std::vector<int16_t> buffer = inter;
    // This record takes all 4800 frames in one call while the stereo record took ten blocks of
    // 480, so equality covers both in-place use and independence from the block size.
    Biquad_Process(in_place.get(), buffer.data(), kFrames, buffer.data(), &frames);
    EXPECT_EQ(buffer, inter_out);
}

TEST(BiquadTest, BadProcessArgumentsWriteNothing) {
    BiquadPtr mem(Biquad_Create(8000, 1, kBiquadLowPass, 1000, 0.7f, 0.0f));
    std::vector<int16_t> in(16, 100), out(16, 7);
    // The frame count and the output hold marker values, which shows that a refused call leaves
    // both alone. A count reset to 0 would fail as well.
    int frames = -5;
    testkit::AemLogCapture log;
    EXPECT_EQ(Biquad_Process(mem.get(), in.data(), -1, out.data(), &frames), -1);
    EXPECT_EQ(Biquad_Process(mem.get(), nullptr, 16, out.data(), &frames), -1);
    EXPECT_EQ(Biquad_Process(nullptr, in.data(), 16, nullptr, &frames), -1);
    // Set by hand because Biquad_Create refuses three channels; the processing call has to check
    // the count for itself.
    mem->channels = 3;
    EXPECT_EQ(Biquad_Process(mem.get(), in.data(), 4, out.data(), &frames), -1);
    EXPECT_EQ(out, std::vector<int16_t>(16, 7));
    EXPECT_EQ(frames, -5);
    EXPECT_EQ(log.lines().size(), 4u);
}

// The cascade against Biquad_Process on each record in turn, bit for bit: outputs and the state
// left behind, over several blocks, for 1 to 12 sections (groups beyond one vector set), gaps of
// null records, short blocks, clipping gains and a diverging section that restarts from NaN.
TEST(BiquadTest, CascadeMatchesSectionsInTurnBitForBit) {
    struct Case {
        int sections;
        int block;
        float gain_db;  // alternating sign per section
        int diverging;  // 0 stable; 1 section 1 grows slowly; 2 it overflows to NaN in block 1
    };
    const Case cases[] = {
        {1, 480, 6.0f, 0},   {2, 7, -9.0f, 0},    {3, 960, 12.0f, 0},  {8, 160, 15.0f, 0},
        {9, 320, 3.0f, 0},   {10, 960, 24.0f, 0}, {10, 1, 6.0f, 0},    {10, 9, 18.0f, 0},
        {10, 10, -20.0f, 0}, {11, 11, 9.0f, 0},   {12, 480, 30.0f, 1}, {10, 960, 0.5f, 1},
        {10, 882, 6.0f, 2},  {4, 3000, 6.0f, 2},
    };
    // One centre per section, all below 24000 Hz. A case with more than 12 sections needs more
    // entries here.
    const int centres[] = {30, 60, 125, 250, 500, 1000, 2000, 3999, 7999, 15999, 700, 3000};
    // The generator is seeded once, so runs repeat exactly, but a case's samples depend on the
    // cases before it. The top 16 bits minus 32768 span the whole int16 range, which drives the
    // boosted sections into clipping.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768);
    };
    for (const char* lanes : {"", "2"}) {
        // "" lets the processor pick its widest lanes; "2" forces the two-lane path.
        setenv("ZANFO_BIQUAD_LANES", lanes, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.sections << " sections, blocks of " << c.block
                                            << ", lanes '" << lanes << "'");
            std::vector<BiquadPtr> plain, fast;
            for (int k = 0; k < c.sections; ++k) {
                const int type = k % 3 == 0   ? kBiquadLowShelf
                                 : k % 3 == 1 ? kBiquadPeaking
                                              : kBiquadHighShelf;
                const float gain = k % 2 ? -c.gain_db : c.gain_db;
                // The shelves read 1.5 as a slope, which limits the gain. At 30 dB, A + 1/A is
                // about 5.80 and the root's argument is 5.80 * (1/1.5 - 1) + 2 = 0.07; beyond
                // about 30.6 dB it turns negative and the create fails.
                plain.emplace_back(Biquad_Create(48000, 1, type, centres[k], 1.5f, gain));
                fast.emplace_back(Biquad_Create(48000, 1, type, centres[k], 1.5f, gain));
                ASSERT_NE(plain.back(), nullptr);
            }
            if (c.diverging == 1) {
                // The poles have a magnitude of sqrt(1.3), about 1.14, so the output grows by
                // roughly 14 % per sample and stays clipped while the state keeps growing.
                for (auto* m : {plain[1].get(), fast[1].get()}) m->a1 = -2.2, m->a2 = 1.3;
            } else if (c.diverging == 2) {
                // The larger pole is (4 + sqrt(0.4)) / 2, about 2.32, which takes a double past
                // its range after some 840 samples. The blocks of these cases, 882 and 3000, are
                // long enough for that to happen in the first one.
                for (auto* m : {plain[1].get(), fast[1].get()}) m->a1 = -4.0, m->a2 = 3.9;
            }
            std::vector<biquad_memory*> list;
            for (int k = 0; k < c.sections; ++k) {
                list.push_back(fast[k].get());
                // Gaps follow sections 2, 6 and 10, so 12 sections make a list of 15 entries, and
                // with 3 sections the gap is the last entry. Each gap must act as if it were
                // absent.
                if (k % 4 == 2) list.push_back(nullptr);
            }
            std::vector<int16_t> a(c.block), b(c.block);
            // Several blocks are needed because the state a block leaves behind feeds the next
            // one.
            for (int block = 0; block < 6; ++block) {
                for (int i = 0; i < c.block; ++i) a[i] = b[i] = next();
                int frames = 0;
                // Each section reads the clamped and truncated samples of the one before it, so
                // the cascade has to clamp and truncate between sections as well to match bit for
                // bit.
                for (BiquadPtr& m : plain)
                    Biquad_Process(m.get(), a.data(), c.block, a.data(), &frames);
                ASSERT_EQ(Biquad_ProcessCascade(list.data(), static_cast<int>(list.size()),
                                                b.data(), c.block),
                          0);
                ASSERT_EQ(a, b) << "block " << block;
                for (int k = 0; k < c.sections; ++k) {
                    EXPECT_EQ(plain[k]->x1[0], fast[k]->x1[0]) << k;
                    EXPECT_EQ(plain[k]->x2[0], fast[k]->x2[0]) << k;
                    // The bytes are compared because a NaN is unequal to itself, so EXPECT_EQ
                    // would fail on matching diverged states. The x values come from int16 samples
                    // and cannot be NaN.
                    EXPECT_EQ(std::memcmp(&plain[k]->y1[0], &fast[k]->y1[0], sizeof(double)), 0)
                        << k;
                    EXPECT_EQ(std::memcmp(&plain[k]->y2[0], &fast[k]->y2[0], sizeof(double)), 0)
                        << k;
                }
            }
        }
    }
    // The variable belongs to the whole process and would otherwise steer tests that run later.
    unsetenv("ZANFO_BIQUAD_LANES");
}

TEST(BiquadTest, CascadeRefusesBadArguments) {
    BiquadPtr mono(Biquad_Create(8000, 1, kBiquadLowPass, 1000, 0.7f, 0.0f));
    BiquadPtr stereo(Biquad_Create(8000, 2, kBiquadLowPass, 1000, 0.7f, 0.0f));
    std::vector<int16_t> data(16, 100);
    biquad_memory* both[] = {mono.get(), stereo.get()};
    biquad_memory* one[] = {mono.get()};
    testkit::AemLogCapture log;
    EXPECT_EQ(Biquad_ProcessCascade(both, 2, data.data(), 16), -1);
    EXPECT_EQ(Biquad_ProcessCascade(one, 1, nullptr, 16), -1);
    EXPECT_EQ(Biquad_ProcessCascade(one, 1, data.data(), -1), -1);
    EXPECT_EQ(Biquad_ProcessCascade(nullptr, 1, data.data(), 16), -1);
    // The first list starts with a valid mono record, so unchanged data shows that the whole list
    // is checked before any section runs.
    EXPECT_EQ(data, std::vector<int16_t>(16, 100));
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(Biquad_ProcessCascade(one, 1, data.data(), 0), 0);
    // A null list is accepted when the count is 0, while the same pointer with a count of 1 was
    // refused above.
    EXPECT_EQ(Biquad_ProcessCascade(nullptr, 0, data.data(), 16), 0);
    EXPECT_EQ(data, std::vector<int16_t>(16, 100));
}

}  // namespace
}  // namespace biquad_test
}  // namespace zanfo_aem
