// The per-channel suppressor interface: initialisation by rate, policies and their log lines,
// latency by cross-correlation in both frame modes (8 kHz always in 20 ms blocks), the one-way
// switch to the music policy, and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/ns/ZanfoNs.h"

namespace zanfo_ns_test {
namespace {

using zanfo_apm::NsInst;
using zanfo_apm::ZanfoNsPtr;

// The log callback is a plain function without a context argument, so the collected lines live in
// a static that Collect and LogCapture share.
std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

// The text is taken by its length, without relying on a terminating zero.
void Collect(const char* text, int length) {
    Lines().emplace_back(text, static_cast<size_t>(length));
}

// Collects the voice-processing log while alive.
class LogCapture {
  public:
    // Starts from an empty list, so counts cover this capture only. Only one capture can be in use
    // at a time: a second would clear the shared lines, and its destructor would remove the
    // callback for both.
    LogCapture() {
        Lines().clear();
        zanfo_apm::ZanfoApm_SetLogCallback(Collect);
    }
    ~LogCapture() { zanfo_apm::ZanfoApm_SetLogCallback(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines that end with `text`, from the suppressor's source.
    int Count(const std::string& text) const {
        return static_cast<int>(
            std::count_if(Lines().begin(), Lines().end(), [&](const std::string& line) {
                // Only the end of the line is compared, so whatever the logger puts in front does
                // not matter. The size check has to come before the subtraction, which would wrap
                // for a line shorter than `text`.
                return line.find("(zanfo_denoise_impl: ") != std::string::npos &&
                       line.size() >= text.size() &&
                       line.compare(line.size() - text.size(), text.size(), text) == 0;
            }));
    }
    // Counts lines from every source, unlike Count. A test that expects size 1 and Count 1 thereby
    // shows that nothing else was logged.
    size_t size() const { return Lines().size(); }
};

// The checks are EXPECT rather than ASSERT because a fatal assertion needs a function that returns
// void. A failed Init is therefore reported, but the steps after it still run.
ZanfoNsPtr MakeNs(int32_t rate, uint32_t policy, uint32_t frame_mode) {
    ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    EXPECT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), rate), 0);
    EXPECT_EQ(zanfo_apm::ZanfoNs_set_policy(ns.get(), policy, 1.0f), 0);
    zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), frame_mode);
    return ns;
}

// One band-0 frame through analysis and processing, with the flags given.
std::vector<float> Frame(NsInst* ns, const float* x, int32_t music_flag) {
    // The length comes from the record, so Init must have succeeded and `x` must hold that many
    // samples: 80 at 8 kHz, 160 at 16 kHz.
    const size_t n = static_cast<size_t>(ns->band_len);
    std::vector<float> band(x, x + n);
    std::vector<float> out(n);
    zanfo_apm::ZanfoNs_Analyze(ns, band.data());
    zanfo_apm::ZanfoNs_set_music_flags(ns, music_flag, music_flag);
    // Just one band is passed, which suits 8 and 16 kHz; at 48 kHz Process refuses the call with
    // -2. Input and output are separate buffers here, unlike in the refusal test.
    float* in[1] = {band.data()};
    float* o[1] = {out.data()};
    EXPECT_EQ(zanfo_apm::ZanfoNs_Process(ns, in, 1, o), 0);
    return out;
}

// `level` is the standard deviation of the samples. The fixed seed makes each run with the same
// library see the same signal.
std::vector<float> Noise(size_t n, float level, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, level);
    std::vector<float> x(n);
    for (float& v : x) v = gauss(random);
    return x;
}

// The accepted rates give 10 ms per band: 80 samples at 8 kHz, and 160 in each of one, two or
// three bands at 16, 32 and 48 kHz. Refused rates return -2 and leave both band fields at 0.
TEST(ZanfoNs, InitSetsBandsByRate) {
    struct Row {
        int32_t rate;
        int32_t result;
        uint16_t bands;
        int32_t band_len;
    };
    const Row rows[] = {
        {8000, 0, 1, 80},  {16000, 0, 1, 160}, {32000, 0, 2, 160}, {48000, 0, 3, 160},
        {44100, -2, 0, 0}, {0, -2, 0, 0},      {-16000, -2, 0, 0}, {96000, -2, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        LogCapture log;
        ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
        EXPECT_EQ(log.Count("[ZafnoApm]::ZanfoNs_Create.\n"), 1);
        ASSERT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), row.rate), row.result);
        EXPECT_EQ(ns->num_bands, row.bands);
        EXPECT_EQ(ns->band_len, row.band_len);
        EXPECT_EQ(log.Count("[ZafnoApm]::ZanfoNs_Init.\n"), row.result == 0 ? 1 : 0);
        // After Init no policy is set yet, so even policy 0 counts as a change when it is first
        // chosen.
        if (row.result == 0) EXPECT_EQ(ns->policy, -1);
        // The record is freed while the capture is still alive, otherwise its log line would be
        // missed.
        ns.reset();
        EXPECT_EQ(log.Count("[ZafnoApm]::ZanfoNs_Free.\n"), 1);
    }
    EXPECT_EQ(zanfo_apm::ZanfoNs_Init(nullptr, 16000), -1);
}

// Init may run again on a used record, and it has to keep the chosen frame mode in both places:
// the record's field and the core's block length, 160 samples for 10 ms blocks and 320 for 20 ms
// blocks. The second repeat also changes the rate, to 48 kHz, where a band still has 160 samples
// per frame.
TEST(ZanfoNs, InitKeepsCoreAndRecordInTheSameFrameMode) {
    ZanfoNsPtr ns = MakeNs(16000, 3, 0);
    EXPECT_EQ(ns->core->block_len, 160u);
    ASSERT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), 16000), 0);
    EXPECT_EQ(ns->frame_mode, 0);
    EXPECT_EQ(ns->core->block_len, 160u);
    zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), 1);
    ASSERT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), 48000), 0);
    EXPECT_EQ(ns->core->block_len, 320u);
}

TEST(ZanfoNs, SetPolicyLogsChangesAndRefusesPoliciesAboveThree) {
    struct Row {
        uint32_t policy;
        // Logged as a whole number: 2.9 is cut to 2, NaN becomes 0, and 1e30 is limited to
        // 2147483520, the largest float below 2 to the power 31.
        float aux;
        int32_t result;
        // The policy held after the call, in the record and in the core alike. A refused row
        // therefore repeats the value of the row before it.
        int32_t stored;
        const char* line;  // expected log line, or null for none
    };
    // In order on one record.
    const Row rows[] = {
        {3, 1.0f, 0, 3, "ZanfoNs_set_policy, set mode: 3, 1.\n"},
        {3, 1.0f, 0, 3, nullptr},
        {4, 1.0f, -1, 3, nullptr},
        {0xFFFFFFFFu, 1.0f, -1, 3, nullptr},
        {1, 2.9f, 0, 1, "ZanfoNs_set_policy, set mode: 1, 2.\n"},
        {2, NAN, 0, 2, "ZanfoNs_set_policy, set mode: 2, 0.\n"},
        {0, 1e30f, 0, 0, "ZanfoNs_set_policy, set mode: 0, 2147483520.\n"},
    };
    ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    ASSERT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), 16000), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.policy);
        // A new capture for each row, opened after Create and Init, so that the size check below
        // sees the lines of this one call only.
        LogCapture log;
        EXPECT_EQ(zanfo_apm::ZanfoNs_set_policy(ns.get(), row.policy, row.aux), row.result);
        EXPECT_EQ(ns->policy, row.stored);
        EXPECT_EQ(zanfo_apm::NsCore_GetPolicy(ns->core), row.stored);
        EXPECT_EQ(log.size(), row.line != nullptr ? 1u : 0u);
        if (row.line != nullptr) EXPECT_EQ(log.Count(row.line), 1);
    }
    EXPECT_EQ(zanfo_apm::ZanfoNs_set_policy(nullptr, 1, 1.0f), -1);
}

// The lag at which the output correlates best with the input, 0 to `max_lag`.
int32_t BestLag(const std::vector<float>& in, const std::vector<float>& out, int32_t max_lag) {
    int32_t best = -1;
    // Starting below zero lets lag 0 win at first even with a sum of 0, so silence gives 0 and not
    // -1. The strict comparison below keeps the shortest of equal lags.
    double best_value = -1.0;
    for (int32_t lag = 0; lag <= max_lag; ++lag) {
        double sum = 0.0;
        // `in` must be at least as long as `out`. The sums are not normalised, so longer lags add
        // slightly fewer products; 800 of 32000 samples is 2.5 percent.
        for (size_t i = 0; i + static_cast<size_t>(lag) < out.size(); ++i)
            sum += in[i] * out[i + static_cast<size_t>(lag)];
        // The magnitude is compared, so an output with inverted sign would still be matched.
        if (std::fabs(sum) > best_value) {
            best_value = std::fabs(sum);
            best = lag;
        }
    }
    return best;
}

TEST(ZanfoNs, LatencyByCrossCorrelation) {
    struct Row {
        int32_t rate;
        uint32_t frame_mode;
        // In samples at the row's own rate: 352 is 22 ms at 16 kHz, and 176 is also 22 ms at 8
        // kHz.
        int32_t lag;
    };
    // 10 ms mode: ana_len - block_len = 96; 20 ms mode: 192 plus one frame; 8 kHz: 96 plus 80.
    const Row rows[] = {{16000, 0, 96}, {16000, 1, 352}, {8000, 0, 176}, {8000, 1, 176}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " mode " + std::to_string(row.frame_mode));
        ZanfoNsPtr ns = MakeNs(row.rate, 1, row.frame_mode);
        const size_t frame = static_cast<size_t>(row.rate / 100);
        // 20 ms of silence, then noise bursts of 50 ms every 120 ms.
        std::vector<float> in = Noise(static_cast<size_t>(row.rate) * 2, 4000.0f, 7);
        for (size_t i = 0; i < in.size(); ++i) {
            // The sample index is turned into whole milliseconds. At 16 kHz the first burst loses
            // its start to the silence and covers samples 320 to 799; the next one begins at 1920,
            // which is 120 ms.
            if (i < 2 * frame || (i * 1000 / static_cast<size_t>(row.rate)) % 120 >= 50)
                in[i] = 0.0f;
        }
        std::vector<float> out;
        for (size_t at = 0; at < in.size(); at += frame) {
            const std::vector<float> o = Frame(ns.get(), in.data() + at, 0);
            out.insert(out.end(), o.begin(), o.end());
        }
        // The input is silent for two frames, so the first output frame has to be exactly zero,
        // not merely quiet.
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<ptrdiff_t>(frame),
                                [](float v) { return v == 0.0f; }));
        // The search goes to 800, well past the largest expected lag of 352, so a delay that is
        // too long shows up as a wrong number.
        EXPECT_EQ(BestLag(in, out, 800), row.lag);
    }
}

TEST(ZanfoNs, EightKilohertzStaysInTwentyMillisecondBlocks) {
    LogCapture log;
    ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    // Mode 0 is asked for before Init has set a rate, and again after it. Neither request may take
    // effect at 8 kHz, and the three calls together log the notice once.
    zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), 0);
    ASSERT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), 8000), 0);
    EXPECT_NE(ns->frame_mode, 0);
    zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), 0);
    EXPECT_NE(ns->frame_mode, 0);
    // 160 samples are 20 ms at 8 kHz, that is two frames of 80.
    EXPECT_EQ(ns->core->block_len, 160u);
    EXPECT_EQ(log.Count("ZanfoNs_set_frame_mode, 10 ms blocks at 8000 Hz: 20 ms blocks kept.\n"),
              1);
}

TEST(ZanfoNs, PolicyZeroSwitchesToMusicOnceUnderHeldFlagAndActivity) {
    // Count compares bytes, so the full-width characters and the space before the line end have to
    // stay exactly as they are.
    const std::string switch_line = "ZanfoNs_Process, change to musicmode：0=》2, \n";
    struct Row {
        uint32_t policy;
        int32_t music_flag;
        float level;  // 0: digital silence (no activity)
        // The policy the core works with, which the switch changes. The record's own field keeps
        // the requested one, as the last check of each row shows.
        int32_t core_policy;
        int switches;
    };
    const Row rows[] = {
        {0, 1, 3000.0f, 2, 1}, {0, 0, 3000.0f, 0, 0}, {0, 1, 0.0f, 0, 0},
        {3, 1, 3000.0f, 3, 0}, {1, 1, 3000.0f, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.policy) + " flag " + std::to_string(row.music_flag));
        ZanfoNsPtr ns = MakeNs(16000, row.policy, 1);
        LogCapture log;
        // 50 frames, half a second. The switch line must appear once at most in all of them,
        // although the flag is held in every frame.
        const std::vector<float> x = Noise(160 * 50, row.level, 9);
        for (size_t at = 0; at < x.size(); at += 160)
            Frame(ns.get(), x.data() + at, row.music_flag);
        EXPECT_EQ(log.Count(switch_line), row.switches);
        EXPECT_EQ(zanfo_apm::NsCore_GetPolicy(ns->core), row.core_policy);
        EXPECT_EQ(ns->policy, static_cast<int32_t>(row.policy));
    }

    // The switch is one-way: policy 0 again changes nothing; another policy first re-arms it.
    ZanfoNsPtr ns = MakeNs(16000, 0, 1);
    // This capture spans both rounds below, so the count of 2 at the end means one switch in each.
    LogCapture log;
    const std::vector<float> x = Noise(160 * 20, 3000.0f, 10);
    for (size_t at = 0; at < x.size(); at += 160) Frame(ns.get(), x.data() + at, 1);
    // The record still holds 0, so asking for 0 is no change and the core stays at 2. Only going
    // through policy 3 makes the next request for 0 reach the core again.
    EXPECT_EQ(zanfo_apm::ZanfoNs_set_policy(ns.get(), 0, 1.0f), 0);
    EXPECT_EQ(zanfo_apm::NsCore_GetPolicy(ns->core), 2);
    EXPECT_EQ(zanfo_apm::ZanfoNs_set_policy(ns.get(), 3, 1.0f), 0);
    EXPECT_EQ(zanfo_apm::ZanfoNs_set_policy(ns.get(), 0, 1.0f), 0);
    EXPECT_EQ(zanfo_apm::NsCore_GetPolicy(ns->core), 0);
    for (size_t at = 0; at < x.size(); at += 160) Frame(ns.get(), x.data() + at, 1);
    EXPECT_EQ(log.Count(switch_line), 2);
    EXPECT_EQ(zanfo_apm::NsCore_GetPolicy(ns->core), 2);
}

TEST(ZanfoNs, ProcessRefusals) {
    std::vector<float> a(160, 1.0f), b(160, 1.0f), c(160, 1.0f);
    // All rows share these buffers, each filled with 1, so a refused call that wrote into the
    // first band's first sample would be noticed below.
    float* three[3] = {a.data(), b.data(), c.data()};
    float* with_null[1] = {nullptr};
    struct Row {
        const char* what;
        // Above 0 the record is created and initialised at that rate; -1 creates it but leaves out
        // Init.
        int32_t rate;  // 0: null record
        float* const* bands;
        int32_t num_bands;
        int32_t result;
        // In the band count messages the number is the one the record expects, not the one passed:
        // 2 bands at 16 kHz log 1.
        const char* line;
    };
    const Row rows[] = {
        {"null record", 0, three, 1, -1, "[ZafnoApm]::ZanfoNs_Process handle id null.\n"},
        {"2 bands at 16 kHz", 16000, three, 2, -2,
         "[ZafnoApm]::ZanfoNs_Process num bands error: 1.\n"},
        {"1 band at 48 kHz", 48000, three, 1, -2,
         "[ZafnoApm]::ZanfoNs_Process num bands error: 3.\n"},
        {"never initialised", -1, three, 1, -1, "[ZafnoApm]::ZanfoNs_Process not initialised.\n"},
        {"null band", 16000, with_null, 1, -1, "[ZafnoApm]::ZanfoNs_Process null band.\n"},
        {"null array", 16000, nullptr, 1, -1, "[ZafnoApm]::ZanfoNs_Process null band.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ZanfoNsPtr ns(row.rate == 0 ? nullptr : zanfo_apm::ZanfoNs_Create());
        if (row.rate > 0) ASSERT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), row.rate), 0);
        // Opened after Create and Init, so the single line allowed below is the refusal itself.
        LogCapture log;
        EXPECT_EQ(zanfo_apm::ZanfoNs_Process(ns.get(), row.bands, row.num_bands, row.bands),
                  row.result);
        EXPECT_EQ(log.size(), 1u);
        EXPECT_EQ(log.Count(row.line), 1);
        EXPECT_EQ(a[0], 1.0f);
    }
    // Null records elsewhere are ignored.
    zanfo_apm::ZanfoNs_Analyze(nullptr, a.data());
    // Returns 0 for a null record, where Process, Init and set_policy return -1.
    EXPECT_EQ(zanfo_apm::ZanfoNs_set_music_flags(nullptr, 1, 1), 0);
    zanfo_apm::ZanfoNs_set_frame_mode(nullptr, 1);
    zanfo_apm::ZanfoNs_Free(nullptr);
    ZanfoNsPtr ns = MakeNs(16000, 3, 1);
    zanfo_apm::ZanfoNs_Analyze(ns.get(), nullptr);
    // A null band must not count as an analysed frame, so the phase stays where Init left it.
    EXPECT_EQ(ns->analyze_phase, 0);
}

}  // namespace
}  // namespace zanfo_ns_test
