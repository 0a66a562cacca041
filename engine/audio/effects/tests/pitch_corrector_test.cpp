// The pitch corrector: sizes and record size per rate, the dry path's exact delay, the mode
// table, the corrected pitch per detection with its steady-note warble, the resynthesised
// fundamental against a numpy autocorrelation, block independence without allocation, and the
// refusals (codes, log lines, nothing changed).

#include "engine/audio/effects/PitchCorrector.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PITCH_CORRECTOR_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PITCH_CORRECTOR_TEST_ASAN 1
#endif
#ifdef PITCH_CORRECTOR_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace zanfo_aem {
namespace pitch_corrector_test {
namespace {

size_t HeapInUse() {
#ifdef PITCH_CORRECTOR_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::vector<int16_t> Tone(double freq, int rate, size_t n, double amplitude = 12000.0) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
    return x;
}

std::vector<int16_t> ProcessAll(pitch_corrector* pc, const std::vector<int16_t>& in, int block) {
    std::vector<int16_t> out(in.size());
    for (size_t at = 0; at < in.size(); at += block) {
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - at));
        int count = -1;
        EXPECT_EQ(PitchCorrector_Process(pc, in.data() + at, n, out.data() + at, &count), 0);
        EXPECT_EQ(count, n);
    }
    return out;
}

double SemitonesToHz(double semitones) {
    return 440.0 * std::pow(2.0, semitones / 12.0);
}

TEST(PitchCorrectorTest, SizesAndRecordPerRateAndTheDryPathIsTheInputNMinus3Earlier) {
    struct Case {
        int rate, n, nmin, nmax;
    };
    const Case cases[] = {
        {8000, 512, 11, 114},     {11025, 512, 15, 157},     {16000, 1024, 22, 228},
        {22050, 512, 31, 257},    {32000, 1024, 45, 457},    {44100, 512, 63, 257},
        {48000, 2048, 68, 685},   {88199, 512, 125, 257},    {88200, 4096, 126, 1260},
        {96000, 4096, 137, 1371}, {192000, 4096, 274, 2049},
    };
    std::mt19937 random(74);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const size_t before = HeapInUse();
        PitchCorrectorPtr pc(PitchCorrector_Create(c.rate));
        ASSERT_TRUE(pc);
        EXPECT_LE(HeapInUse() - before, 256u * 1024u);
        EXPECT_EQ(pc->cbsize, c.n);
        EXPECT_EQ(pc->corrsize, c.n / 2 + 1);
        EXPECT_EQ(pc->nmin, c.nmin);
        EXPECT_EQ(pc->nmax, c.nmax);
        EXPECT_FLOAT_EQ(pc->mix, 1.0f);  // created in mode 16

        ASSERT_EQ(PitchCorrector_SetMode(pc.get(), 0), 0);
        std::vector<int16_t> x(3 * c.n + 77);
        for (int16_t& v : x) v = static_cast<int16_t>(sample(random));
        x[c.n] = -32768;
        const std::vector<int16_t> y = ProcessAll(pc.get(), x, 441);
        const size_t delay = c.n - 3;
        for (size_t i = 0; i < y.size(); ++i) {
            const int expected = i < delay ? 0 : std::max<int>(x[i - delay], -32767);
            ASSERT_EQ(y[i], expected) << i;
        }
    }
}

TEST(PitchCorrectorTest, ModesLoadTheirTableAndOthersLogAndKeepTheDefaults) {
    struct Row {
        int mode;
        float fixed, pull, amount, smooth, shift, fwarp, mix;
        const char* allowed;  // A, Bb, B, C, Db, D, Eb, E, F, Gb, G, Ab
    };
    const Row rows[] = {
        {0, 0, 0, 0, 1.0f, 0, 0, 0, ".xxx.xx.x.xx"},
        {1, 0, 0, 0.9f, 0.01f, 0, 1.0f, 1.0f, "x.xx.x.xx.x."},
        {2, 0, 0, 0.9f, 0.01f, 0, 1.0f, 1.0f, "x.xx.x.xx.x."},
        {3, 10, 0.2f, 1.0f, 0.1f, -3, 0.001f, 1.0f, "x.x.xx.x.xx."},
        {4, 10, 0.2f, 1.0f, 0.1f, -3, 0.001f, 1.0f, "x.x.x.xx.x.x"},
        {5, 10, 0.2f, 1.0f, 0.1f, -3, 0.001f, 1.0f, "xx.x.x.xx.x."},
        {6, 10, 0.2f, 1.0f, 0.1f, -3, 0.001f, 1.0f, "xx.x.x.x.xx."},
        {7, 10, 0.2f, 1.0f, 0.1f, -3, 0.001f, 1.0f, "x.x.xx.x.x.x"},
        {8, 10, 0.2f, 1.0f, 0.1f, -3, 0.001f, 1.0f, ".xx.x.xx.x.x"},
        {9, 0, 0, 0.9f, 0.01f, 0, 1.0f, 1.0f, "xxxxxxxxxxxx"},
        {16, 0, 0, 0.9f, 0.01f, 0, 1.0f, 1.0f, "xxxxxxxxxxxx"},
        // Off the table: the common defaults.
        {12, 0, 0, 0, 0, 0, 0, 1.0f, "xxxxxxxxxxxx"},
        {10, 0, 0, 0, 0, 0, 0, 1.0f, "xxxxxxxxxxxx"},
        {15, 0, 0, 0, 0, 0, 0, 1.0f, "xxxxxxxxxxxx"},
        {17, 0, 0, 0, 0, 0, 0, 1.0f, "xxxxxxxxxxxx"},
        {-1, 0, 0, 0, 0, 0, 0, 1.0f, "xxxxxxxxxxxx"},
        {INT_MIN, 0, 0, 0, 0, 0, 0, 1.0f, "xxxxxxxxxxxx"},
    };
    PitchCorrectorPtr pc(PitchCorrector_Create(44100));
    ASSERT_TRUE(pc);
    const std::vector<int16_t> tone = Tone(450, 44100, 5000);
    ProcessAll(pc.get(), tone, 441);
    const std::vector<float> cbo = pc->cbo;
    const int cbiwr = pc->cbiwr;
    const double phasein = pc->phasein;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        ASSERT_EQ(PitchCorrector_SetMode(pc.get(), 3), 0);  // leave a mode that differs
        const bool defined =
            r.mode >= 0 && r.mode != 10 && r.mode != 12 && r.mode != 15 && r.mode != 17;
        testkit::AemLogCapture log;
        EXPECT_EQ(PitchCorrector_SetMode(pc.get(), r.mode), defined ? 0 : -2);
        if (defined) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            ASSERT_EQ(log.lines().size(), 1u);
            char text[64];
            std::snprintf(text, sizeof text, "electroinic sound do not support %d \n", r.mode);
            EXPECT_NE(log.lines()[0].find(text), std::string::npos) << log.lines()[0];
            EXPECT_EQ(log.lines()[0].rfind("[ZanfoAem]: (pitch_corrector: ", 0), 0u);
        }
        EXPECT_FLOAT_EQ(pc->tune, 440.0f);
        EXPECT_FLOAT_EQ(pc->fixed, r.fixed);
        EXPECT_FLOAT_EQ(pc->pull, r.pull);
        EXPECT_FLOAT_EQ(pc->amount, r.amount);
        EXPECT_FLOAT_EQ(pc->smooth, r.smooth);
        EXPECT_FLOAT_EQ(pc->shift, r.shift);
        EXPECT_FLOAT_EQ(pc->fwarp, r.fwarp);
        EXPECT_FLOAT_EQ(pc->mix, r.mix);
        EXPECT_FLOAT_EQ(pc->lforate, defined ? 0.0f : 0.05f);
        EXPECT_EQ(pc->lfoamp, 0.0f);
        EXPECT_EQ(pc->fcorr, 0);
        EXPECT_EQ(pc->scwarp, 0);
        for (int s = 0; s < 12; ++s) EXPECT_EQ(pc->notes[s], r.allowed[s] == 'x' ? 1 : -1) << s;
        // The signal state stays.
        EXPECT_EQ(pc->cbo, cbo);
        EXPECT_EQ(pc->cbiwr, cbiwr);
        EXPECT_EQ(pc->phasein, phasein);
    }
}

// A steady tone through one mode: the corrected pitch of every detection, then the output's
// fundamental in the middle of each run of equal warble state against numpy.
struct Correction {
    const char* name;
    int mode, rate;
    double in_semitones;  // the tone
    double corrected;     // its corrected pitch in semitones (worked out by hand below)
};

// mode 1 (A B C D E F G, amount 0.9, smooth 0.01), 450 Hz = 0.389: between A and B (span 2),
//   0.1945 scale notes, snapped to A: 0.1 x 0.1945 notes = 0.0389 semitones (441 Hz).
// mode 12 (defaults, amount 0): the pitch is kept.
// mode 5 (A Bb C D E F G, pull 0.2 to 10, shift -3): -2.3 pulls to 0.16, between A and Bb, snaps
//   to A (note 0); three notes down is E an octave lower: -5.
// mode 3 (A B Db D E Gb G) at 16 kHz: 2.75 pulls to 4.2, between Db and D, snaps to Db (note 2);
//   three notes down: G below, -2.
// mode 8 (Bb B Db Eb E Gb Ab) at 8 kHz: -1.5 pulls to 0.8, between Ab (-1) and Bb, 0.9 notes
//   above Ab, snaps to Bb (note 0 of the octave); three notes down: E below, -5.
// mode 9 (all twelve) at 48 kHz: 4.7 snaps to 5: 0.1 x 4.7 + 0.9 x 5 = 4.97.
const Correction kCorrections[] = {
    {"mode1_44k", 1, 44100, 12 * std::log2(450.0 / 440.0), 0.1 * 12 * std::log2(450.0 / 440.0)},
    {"mode12_44k", 12, 44100, 12 * std::log2(450.0 / 440.0), 12 * std::log2(450.0 / 440.0)},
    {"mode5_44k", 5, 44100, -2.3, -5.0},
    {"mode3_16k", 3, 16000, 2.75, -2.0},
    {"mode8_8k", 8, 8000, -1.5, -5.0},
    {"mode9_48k", 9, 48000, 4.7, 4.97},
};

struct Run30 {
    size_t first, last;  // input samples of its first and last detection
    int raised;
    int detections;
};

TEST(PitchCorrectorTest, HeldTonesAreCorrectedAndAlternateWithASemitoneAboveInRunsOf30) {
    ASSERT_FALSE(testkit::ScientificPython("numpy").empty()) << "no python3 with numpy";
    testkit::TempDir dir("a74_f0");
    std::string cases_json = "[";
    std::vector<std::vector<Run30>> all_runs;
    for (size_t c = 0; c < std::size(kCorrections); ++c) {
        const Correction& k = kCorrections[c];
        SCOPED_TRACE(k.name);
        PitchCorrectorPtr pc(PitchCorrector_Create(k.rate));
        ASSERT_TRUE(pc);
        PitchCorrector_SetMode(pc.get(), k.mode);
        const int hop = pc->cbsize / 4;
        const size_t length = static_cast<size_t>(hop) * 200;
        // The period within a quarter of a sample.
        const double lag = k.rate / SemitonesToHz(k.in_semitones);
        const double detect_tol = 12 * std::log2(1 + 0.25 / lag);
        const std::vector<int16_t> x = Tone(SemitonesToHz(k.in_semitones), k.rate, length);
        std::vector<int16_t> y(length);
        // One hop per call, so each call ends on a detection.
        std::vector<Run30> runs;
        int count = 0;
        for (size_t at = 0; at < length; at += hop) {
            ASSERT_EQ(PitchCorrector_Process(pc.get(), x.data() + at, hop, y.data() + at, &count),
                      0);
            const size_t detection = at + hop - 1;
            if (detection < static_cast<size_t>(2 * pc->cbsize)) continue;  // ring filling
            EXPECT_NEAR(pc->inpitch, k.in_semitones, detect_tol) << detection;
            const int raised = (pc->steady / 30) % 2;
            // Hard snaps hide the detection's error; amount 0 passes all of it.
            const double tol = k.mode == 12 ? detect_tol : 0.03;
            EXPECT_NEAR(pc->outpitch, k.corrected + raised, tol) << detection;
            if (runs.empty() || runs.back().raised != raised)
                runs.push_back({detection, detection, raised, 0});
            runs.back().last = detection;
            ++runs.back().detections;
        }
        ASSERT_GE(runs.size(), 5u);
        for (size_t r = 1; r + 1 < runs.size(); ++r) EXPECT_EQ(runs[r].detections, 30) << r;

        const std::string raw = dir.File(std::string(k.name) + ".raw");
        ASSERT_TRUE(testkit::WriteFileBytes(raw, y.data(), y.size() * sizeof(int16_t)));
        // 40 ms in the middle of each whole run, N/2 later at the output.
        const size_t window = static_cast<size_t>(k.rate) * 40 / 1000;
        char item[256];
        std::snprintf(item, sizeof item, "%s{\"raw\": \"%s\", \"rate\": %d, \"windows\": [",
                      c ? ", " : "", raw.c_str(), k.rate);
        cases_json += item;
        for (size_t r = 1; r + 1 < runs.size(); ++r) {
            const size_t middle = (runs[r].first + runs[r].last) / 2 + pc->cbsize / 2;
            std::snprintf(item, sizeof item, "%s[%zu, %zu]", r > 1 ? ", " : "", middle - window / 2,
                          window);
            cases_json += item;
        }
        cases_json += "]}";
        runs.erase(runs.begin());
        runs.pop_back();
        all_runs.push_back(runs);
    }
    cases_json += "]";
    ASSERT_TRUE(testkit::WriteFileText(dir.File("cases.json"), cases_json));
    const auto run =
        testkit::RunCommand(testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                                   "engine/audio/effects/tests/py/a74_f0.py") +
                            " " + dir.File("cases.json") + " " + dir.File("f0.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    rapidjson::Document f0;
    f0.Parse(testkit::ReadFileText(dir.File("f0.json")).c_str());
    ASSERT_TRUE(f0.IsArray());
    ASSERT_EQ(f0.Size(), std::size(kCorrections));
    for (size_t c = 0; c < std::size(kCorrections); ++c) {
        const Correction& k = kCorrections[c];
        SCOPED_TRACE(k.name);
        const auto& measured = f0[static_cast<rapidjson::SizeType>(c)];
        ASSERT_EQ(measured.Size(), all_runs[c].size());
        for (size_t r = 0; r < all_runs[c].size(); ++r) {
            const double expected = SemitonesToHz(k.corrected + all_runs[c][r].raised);
            EXPECT_NEAR(measured[static_cast<rapidjson::SizeType>(r)].GetDouble(), expected, 2.0)
                << "run " << r << " raised " << all_runs[c][r].raised;
        }
    }
}

TEST(PitchCorrectorTest, ANoteChangeRestartsTheSteadyCount) {
    PitchCorrectorPtr pc(PitchCorrector_Create(44100));
    ASSERT_TRUE(pc);
    PitchCorrector_SetMode(pc.get(), 1);
    const int hop = pc->cbsize / 4;
    // 450 Hz until the warble is on, then a tone a whole tone higher.
    std::vector<int16_t> x = Tone(450, 44100, static_cast<size_t>(hop) * 45);
    ProcessAll(pc.get(), x, hop);
    ASSERT_EQ((pc->steady / 30) % 2, 1);
    const std::vector<int16_t> higher = Tone(505, 44100, static_cast<size_t>(hop) * 8);
    int restarted_at = -1;
    for (int d = 0; d < 8; ++d) {
        std::vector<int16_t> block(higher.begin() + d * hop, higher.begin() + (d + 1) * hop);
        ProcessAll(pc.get(), block, hop);
        if (pc->steady == 0 && restarted_at < 0) restarted_at = d;
        if (restarted_at >= 0) {
            EXPECT_EQ((pc->steady / 30) % 2, 0) << d;
        }
    }
    EXPECT_GE(restarted_at, 0);
    EXPECT_NEAR(pc->outpitch, 12 * std::log2(505.0 / 440.0) * 0.1 + 2 * 0.9, 0.05);
}

TEST(PitchCorrectorTest, OutputDoesNotDependOnBlockSizeAndProcessingDoesNotAllocate) {
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> x = Tone(220, 44100, 30000, 8000);
    for (int16_t& v : x) v = static_cast<int16_t>(v + std::lround(noise(random)));
    const int blocks[] = {1, 128, 441, 1000, 30000};
    std::vector<std::vector<int16_t>> outputs(std::size(blocks), std::vector<int16_t>(x.size()));
    for (size_t b = 0; b < std::size(blocks); ++b) {
        const int block = blocks[b];
        SCOPED_TRACE(block);
        PitchCorrectorPtr pc(PitchCorrector_Create(44100));
        ASSERT_TRUE(pc);
        PitchCorrector_SetMode(pc.get(), 1);
        int failures = 0;
        testkit::AllocationCounter counter;
        for (size_t at = 0; at < x.size(); at += block) {
            const int n = static_cast<int>(std::min<size_t>(block, x.size() - at));
            int count = 0;
            if (PitchCorrector_Process(pc.get(), x.data() + at, n, outputs[b].data() + at,
                                       &count) != 0 ||
                count != n)
                ++failures;
        }
        EXPECT_EQ(counter.Stop(), 0);
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(outputs[b], outputs[0]);
    }
    // In place, the same.
    PitchCorrectorPtr pc(PitchCorrector_Create(44100));
    ASSERT_TRUE(pc);
    PitchCorrector_SetMode(pc.get(), 1);
    std::vector<int16_t> inout = x;
    for (size_t at = 0; at < inout.size(); at += 441) {
        const int n = static_cast<int>(std::min<size_t>(441, inout.size() - at));
        int count = 0;
        ASSERT_EQ(PitchCorrector_Process(pc.get(), inout.data() + at, n, inout.data() + at, &count),
                  0);
    }
    EXPECT_EQ(inout, outputs[0]);
    // The corrected output carries the tone: not silence, not clipped.
    int peak = 0;
    for (size_t i = 2048; i < x.size(); ++i) peak = std::max(peak, std::abs(outputs[0][i]));
    EXPECT_GT(peak, 4000);
    EXPECT_LT(peak, 16000);
}

TEST(PitchCorrectorTest, RefusalsReturnTheirCodeLogOnceAndChangeNothing) {
    testkit::AemLogCapture log;
    for (const int rate : {0, -44100, 7999, 192001, INT_MAX, INT_MIN}) {
        log.clear();
        EXPECT_EQ(PitchCorrector_Create(rate), nullptr) << rate;
        EXPECT_EQ(log.lines().size(), 1u) << rate;
    }
    log.clear();
    EXPECT_EQ(PitchCorrector_Destroy(nullptr), -1);
    EXPECT_EQ(PitchCorrector_SetMode(nullptr, 1), -1);
    EXPECT_EQ(log.lines().size(), 2u);

    PitchCorrectorPtr pc(PitchCorrector_Create(44100));
    ASSERT_TRUE(pc);
    PitchCorrector_SetMode(pc.get(), 1);
    const std::vector<int16_t> tone = Tone(300, 44100, 3000);
    ProcessAll(pc.get(), tone, 441);
    std::vector<int16_t> out(441, 7);
    int count = 5;

    // Null arguments and negative counts.
    struct Call {
        const char* name;
        bool pc, in, out, count;
        int n;
    };
    const Call calls[] = {
        {"null record", false, true, true, true, 441}, {"null input", true, false, true, true, 441},
        {"null output", true, true, false, true, 441}, {"null count", true, true, true, false, 441},
        {"negative n", true, true, true, true, -1},
    };
    const std::vector<float> cbi = pc->cbi, cbo = pc->cbo;
    const int cbiwr = pc->cbiwr, cbord = pc->cbord;
    const double phaseout = pc->phaseout;
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        log.clear();
        count = 5;
        EXPECT_EQ(
            PitchCorrector_Process(c.pc ? pc.get() : nullptr, c.in ? tone.data() : nullptr, c.n,
                                   c.out ? out.data() : nullptr, c.count ? &count : nullptr),
            -1);
        if (c.count) {
            EXPECT_EQ(count, 0);
        }
        EXPECT_EQ(log.lines().size(), 1u);
    }

    // Parameter fields a caller spoilt: refused until set right.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Spoilt {
        const char* name;
        float pitch_corrector::*field;
        float value;
    };
    const Spoilt spoilt[] = {
        {"tune nan", &pitch_corrector::tune, nan},
        {"tune 0", &pitch_corrector::tune, 0.0f},
        {"tune -440", &pitch_corrector::tune, -440},
        {"mix nan", &pitch_corrector::mix, nan},
        {"mix inf", &pitch_corrector::mix, inf},
        {"amount nan", &pitch_corrector::amount, nan},
        {"pull -inf", &pitch_corrector::pull, -inf},
        {"smooth nan", &pitch_corrector::smooth, nan},
        {"shift 1e9", &pitch_corrector::shift, 1e9f},
        {"fixed -1e9", &pitch_corrector::fixed, -1e9f},
        {"lfoamp nan", &pitch_corrector::lfoamp, nan},
        {"fwarp inf", &pitch_corrector::fwarp, inf},
    };
    for (const Spoilt& s : spoilt) {
        SCOPED_TRACE(s.name);
        const float saved = pc.get()->*s.field;
        pc.get()->*s.field = s.value;
        log.clear();
        count = 5;
        std::fill(out.begin(), out.end(), 7);
        EXPECT_EQ(PitchCorrector_Process(pc.get(), tone.data(), 441, out.data(), &count), -2);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(out, std::vector<int16_t>(441, 7));
        pc.get()->*s.field = saved;
    }
    pc->scwarp = 5000;
    EXPECT_EQ(PitchCorrector_Process(pc.get(), tone.data(), 441, out.data(), &count), -2);
    pc->scwarp = 0;

    EXPECT_EQ(pc->cbi, cbi);
    EXPECT_EQ(pc->cbo, cbo);
    EXPECT_EQ(pc->cbiwr, cbiwr);
    EXPECT_EQ(pc->cbord, cbord);
    EXPECT_EQ(pc->phaseout, phaseout);
    // Set right again, it runs; an empty block is no refusal.
    EXPECT_EQ(PitchCorrector_Process(pc.get(), tone.data(), 441, out.data(), &count), 0);
    EXPECT_EQ(count, 441);
    EXPECT_EQ(PitchCorrector_Process(pc.get(), tone.data(), 0, out.data(), &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(PitchCorrectorTest, SilenceAndFullScaleNoiseStayFiniteAndInRange) {
    for (const int rate : {8000, 44100, 96000}) {
        SCOPED_TRACE(rate);
        PitchCorrectorPtr pc(PitchCorrector_Create(rate));
        ASSERT_TRUE(pc);
        PitchCorrector_SetMode(pc.get(), 3);
        std::vector<int16_t> x(static_cast<size_t>(pc->cbsize) * 6, 0);
        std::mt19937 random(rate);
        std::uniform_int_distribution<int> sample(-32768, 32767);
        for (size_t i = x.size() / 2; i < x.size(); ++i)
            x[i] = static_cast<int16_t>(sample(random));
        const std::vector<int16_t> y = ProcessAll(pc.get(), x, 441);
        for (size_t i = 0; i < y.size(); ++i) ASSERT_GE(y[i], -32767) << i;
        EXPECT_TRUE(std::isfinite(pc->inpitch));
        EXPECT_TRUE(std::isfinite(pc->outpitch));
        EXPECT_TRUE(std::isfinite(pc->phincfact));
        // The silent first half: the output is silent too.
        for (size_t i = 0; i < x.size() / 2; ++i) ASSERT_EQ(y[i], 0) << i;
    }
}

}  // namespace
}  // namespace pitch_corrector_test
}  // namespace zanfo_aem
