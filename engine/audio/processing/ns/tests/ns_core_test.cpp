// The suppressor core: initialisation by rate, the policy table, frame modes, silent blocks,
// the quiet-frame and music-mode noise estimates, the policy-1 music counter, the high bands,
// and refusals of null records and bad arguments.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/audio/processing/ns/NsCore.h"

namespace ns_core_test {
namespace {

using zanfo_apm::NsCore;
using zanfo_apm::NsCorePtr;

// Gaussian noise blocks of `block` samples at RMS `level` (16-bit scale).
class NoiseSource {
  public:
    // A fixed seed makes each test's noise the same on every run.
    explicit NoiseSource(uint32_t seed) : random_(seed) {}
    // The distribution has zero mean, so its standard deviation is the RMS level. It is rebuilt on
    // each call while the generator carries on, so successive blocks differ.
    std::vector<float> Block(size_t block, float level) {
        std::normal_distribution<float> gauss(0.0f, level);
        std::vector<float> x(block);
        for (float& v : x) v = gauss(random_);
        return x;
    }

  private:
    std::mt19937 random_;
};

// Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value and cannot stand
// in a function that returns one. The core comes back in its starting 20 ms blocks: 320 samples at
// 16000 Hz, 160 at 8000 Hz.
NsCorePtr MakeCore(uint32_t rate, uint32_t policy) {
    NsCorePtr core(zanfo_apm::NsCore_Create());
    EXPECT_EQ(zanfo_apm::NsCore_Init(core.get(), rate), 0);
    EXPECT_EQ(zanfo_apm::NsCore_SetPolicy(core.get(), policy), 0);
    return core;
}

// Analysis and processing of one band-0 block.
void Step(NsCore* core, const std::vector<float>& x, uint32_t level, uint32_t music_flag,
          uint32_t music_now, std::vector<float>* out = nullptr) {
    // Analysis goes first, as in the module, so that processing works with the estimates of this
    // same block.
    zanfo_apm::NsCore_Analyze(core, x.data(), level, music_flag, music_now);
    std::vector<float> sink(x.size());
    const float* in[1] = {x.data()};
    // `out`, when given, must already hold at least as many samples as `x`; otherwise the result
    // lands in a local buffer and is dropped.
    float* o[1] = {out != nullptr ? out->data() : sink.data()};
    zanfo_apm::NsCore_Process(core, in, 1, o);
}

// magn_len is the bin count of a real transform, ana_len / 2 + 1: 256 gives 129 and 512 gives 257.
// At 32000 and 48000 Hz the core sees bands of 16000 Hz width in samples, hence the same
// 320-sample block.
TEST(NsCore, InitSetsTheBlockByRate) {
    struct Row {
        uint32_t rate;
        int32_t result;
        uint64_t block_len, ana_len, magn_len;
    };
    const Row rows[] = {
        {8000, 0, 160, 256, 129},  {16000, 0, 320, 512, 257}, {32000, 0, 320, 512, 257},
        {48000, 0, 320, 512, 257}, {0, -1, 0, 0, 0},          {7999, -1, 0, 0, 0},
        {44100, -1, 0, 0, 0},      {96000, -1, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        // A new core for each row, so the zeros expected after a refused rate are those of a
        // record that was never set up.
        NsCorePtr core(zanfo_apm::NsCore_Create());
        ASSERT_EQ(zanfo_apm::NsCore_Init(core.get(), row.rate), row.result);
        EXPECT_EQ(core->block_len, row.block_len);
        EXPECT_EQ(core->ana_len, row.ana_len);
        EXPECT_EQ(core->magn_len, row.magn_len);
        EXPECT_EQ(core->init_flag, row.result == 0 ? 1 : 0);
    }
    EXPECT_EQ(zanfo_apm::NsCore_Init(nullptr, 16000), -1);
}

// When a window is applied both before and after a transform, the overlapping parts add up to the
// original level only if their squares sum to 1. Mode 0 has 256-sample windows every 160 samples,
// an overlap of 96; mode 1 has 512 every 320, an overlap of 192.
TEST(NsCore, WindowsArePowerComplementaryOverTheirOverlap) {
    for (uint32_t mode : {0u, 1u}) {
        NsCorePtr core = MakeCore(16000, 0);
        zanfo_apm::NsCore_SetFrameMode(core.get(), static_cast<int32_t>(mode));
        const size_t n = core->ana_len;
        const size_t hop = core->block_len;
        SCOPED_TRACE(n);
        EXPECT_FLOAT_EQ(core->window[0], 0.0f);
        EXPECT_FLOAT_EQ(core->window[n / 2], 1.0f);
        // Starts at 1 because the mirror of index 0 would be window[n], past the end.
        for (size_t i = 1; i < n; ++i) EXPECT_FLOAT_EQ(core->window[i], core->window[n - i]);
        // Pairs each rising sample with the falling one a hop later: in mode 1, i = 0 pairs
        // window[0] = 0 with window[320] = 1, and 0 + 1 = 1.
        for (size_t i = 0; i < n - hop; ++i) {
            const float a = core->window[i];
            const float b = core->window[i + hop];
            EXPECT_NEAR(a * a + b * b, 1.0f, 1e-6f) << i;
        }
        // Between the slopes only one block contributes, so the window is exactly 1 there: indices
        // 96 to 160 in mode 0, 192 to 320 in mode 1.
        for (size_t i = n - hop; i <= hop; ++i) EXPECT_EQ(core->window[i], 1.0f) << i;
    }
}

// Policies 0 and 3 share their overdrive and gain floor, so the stored number is what tells them
// apart here. Only policy 2 turns music mode on. 0xFFFFFFFF is what a caller's -1 becomes as
// uint32_t.
TEST(NsCore, PolicyTableAndRefusals) {
    struct Row {
        uint32_t policy;
        int32_t result;
        float overdrive, gain_floor;
        int32_t music_mode, stored;
    };
    // Each row starts from policy 2 (music mode on), so a refusal must leave all of it.
    const Row rows[] = {
        {0, 0, 1.5f, 0.045f, 0, 0},  {1, 0, 1.0f, 0.25f, 0, 1},
        {2, 0, 1.1f, 0.125f, 1, 2},  {3, 0, 1.5f, 0.045f, 0, 3},
        {4, -1, 1.1f, 0.125f, 1, 2}, {0xFFFFFFFFu, -1, 1.1f, 0.125f, 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.policy);
        NsCorePtr core = MakeCore(16000, 2);
        EXPECT_EQ(zanfo_apm::NsCore_SetPolicy(core.get(), row.policy), row.result);
        EXPECT_EQ(zanfo_apm::NsCore_GetPolicy(core.get()), row.stored);
        EXPECT_EQ(core->overdrive, row.overdrive);
        EXPECT_EQ(core->gain_floor, row.gain_floor);
        EXPECT_EQ(core->music_mode, row.music_mode);
        // The gain map stays on under every policy, accepted or refused.
        EXPECT_EQ(core->gain_map, 1);
    }
}

TEST(NsCore, FrameModeSwitchesBlocksAboveEightKilohertzAndKeepsHistories) {
    NsCorePtr core = MakeCore(16000, 3);
    NoiseSource noise(1);
    for (int b = 0; b < 10; ++b) Step(core.get(), noise.Block(320, 1000.0f), 1, 0, 0);
    // Copies all 512 samples, more than the 256 that mode 0 uses, to show that the switch leaves
    // even the unused part alone.
    const std::vector<float> history(core->analysis_buf, core->analysis_buf + 512);
    zanfo_apm::NsCore_SetFrameMode(core.get(), 0);
    EXPECT_EQ(core->block_len, 160u);
    EXPECT_EQ(core->ana_len, 256u);
    EXPECT_EQ(core->magn_len, 129u);
    EXPECT_TRUE(std::equal(history.begin(), history.end(), core->analysis_buf));
    // The index starts at -1 and the first counted block makes it 0, so ten blocks give 9. The
    // switch does not restart it, and ten more give 19.
    EXPECT_EQ(core->block_index, 9);
    for (int b = 0; b < 10; ++b) Step(core.get(), noise.Block(160, 1000.0f), 1, 0, 0);
    EXPECT_EQ(core->block_index, 19);
    zanfo_apm::NsCore_SetFrameMode(core.get(), 1);
    EXPECT_EQ(core->block_len, 320u);

    // At 8000 Hz a 20 ms block is already 160 samples, and asking for mode 0 must not halve it.
    NsCorePtr narrow = MakeCore(8000, 3);
    zanfo_apm::NsCore_SetFrameMode(narrow.get(), 1);
    EXPECT_EQ(narrow->block_len, 160u);
    zanfo_apm::NsCore_SetFrameMode(narrow.get(), 0);
    EXPECT_EQ(narrow->block_len, 160u);
    EXPECT_EQ(narrow->ana_len, 256u);
}

TEST(NsCore, SilentBlocksChangeNoStatisticAndReleaseTheSynthesisTail) {
    NsCorePtr core = MakeCore(16000, 3);
    NoiseSource noise(2);
    const std::vector<float> zeros(320, 0.0f);
    for (int b = 0; b < 3; ++b) Step(core.get(), zeros, 0, 0, 0);
    // Still the starting value: silent blocks are not counted, so they neither advance the
    // start-up nor feed the noise estimate.
    EXPECT_EQ(core->block_index, -1);
    EXPECT_EQ(core->updates, 0);

    for (int b = 0; b < 30; ++b) Step(core.get(), noise.Block(320, 2000.0f), 1, 0, 0);
    // Two silent blocks flush the 192-sample overlap; the analysis of them changes nothing once
    // the history holds only zeros.
    std::vector<float> out(320);
    // One silent block leaves 512 - 320 = 192 old samples in the history; the second clears them.
    // The third adds a margin before the snapshot.
    for (int b = 0; b < 3; ++b) Step(core.get(), zeros, 0, 0, 0, &out);
    auto before = std::make_unique<NsCore>();
    // A byte copy also carries the padding, so the memcmp below can compare whole records and
    // catch a change in any field.
    std::memcpy(before.get(), core.get(), sizeof(NsCore));
    Step(core.get(), zeros, 0, 0, 0, &out);
    EXPECT_EQ(std::memcmp(before.get(), core.get(), sizeof(NsCore)), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));

    // Once the input history is silent, a block outputs the head of the synthesis buffer (the
    // overlap still to come) and shifts it.
    NsCorePtr other = MakeCore(16000, 3);
    for (int b = 0; b < 30; ++b) Step(other.get(), noise.Block(320, 2000.0f), 1, 0, 0);
    // This block still has 192 noisy samples in its history. The next one makes the history all
    // zeros while the synthesis buffer still holds overlap to release.
    Step(other.get(), zeros, 0, 0, 0, &out);
    const std::vector<float> head(other->synth_buf, other->synth_buf + 320);
    // Guards against an empty check: if the head were already zero, comparing it with the output
    // would prove little.
    ASSERT_NE(head[0], 0.0f);
    const float* in[1] = {zeros.data()};
    float* o[1] = {out.data()};
    zanfo_apm::NsCore_Process(other.get(), in, 1, o);
    // Exact equality: the overlap leaves the buffer without any further gain or rounding.
    EXPECT_EQ(out, head);
}

// Quiet blocks refresh quantile_quiet as well as quantile; active ones only quantile.
TEST(NsCore, QuietEstimateFollowsTheLevelDecision) {
    for (uint32_t level : {0u, 1u}) {
        SCOPED_TRACE(level);
        NsCorePtr core = MakeCore(16000, 3);
        NoiseSource noise(3);
        // 120 blocks give the estimators time to publish a result, so an empty quantile_quiet at
        // level 1 comes from the level and not from too short a run.
        for (int b = 0; b < 120; ++b) Step(core.get(), noise.Block(320, 1000.0f), level, 0, 0);
        const bool quiet_filled = std::any_of(core->quantile_quiet, core->quantile_quiet + 257,
                                              [](float v) { return v > 0.0f; });
        EXPECT_EQ(quiet_filled, level == 0);
        if (level == 0) {
            // With every block quiet, both estimates are refreshed from the same data and must be
            // identical.
            EXPECT_TRUE(std::equal(core->quantile, core->quantile + 257, core->quantile_quiet));
        }
        EXPECT_GT(core->quantile[100], 1.0f);
    }
}

TEST(NsCore, MusicModeFreezesTheQuantilesWhileTheFlagIsSet) {
    NsCorePtr core = MakeCore(16000, 2);
    NoiseSource noise(4);
    // Quiet blocks without the music flag let the estimators run first, so there is something to
    // freeze.
    for (int b = 0; b < 120; ++b) Step(core.get(), noise.Block(320, 500.0f), 0, 0, 0);
    ASSERT_GT(core->quantile_quiet[50], 1.0f);
    // Copies of everything the estimators write: three sets of 257 bins for log_quantile and
    // density, the three counters, and the published quiet estimate.
    struct Frozen {
        std::vector<float> log_quantile, density, quiet;
        std::array<int32_t, 3> counter;
    };
    auto snapshot = [&core] {
        return Frozen{{core->log_quantile, core->log_quantile + 3 * 257},
                      {core->density, core->density + 3 * 257},
                      {core->quantile_quiet, core->quantile_quiet + 257},
                      {core->counter[0], core->counter[1], core->counter[2]}};
    };
    const Frozen before = snapshot();
    // Music flag set (quiet or not), or a level decision of activity: no estimator runs.
    const uint32_t blocked[][2] = {{1, 0}, {1, 1}, {0, 1}};
    for (const auto& flags : blocked) {
        // The noise is sixteen times louder than the 500 the estimate was built on, so an
        // estimator that ran even briefly would move. The three cases follow on one core and are
        // all compared with the first snapshot.
        for (int b = 0; b < 60; ++b)
            Step(core.get(), noise.Block(320, 8000.0f), flags[1], flags[0], 0);
        const Frozen now = snapshot();
        EXPECT_EQ(now.log_quantile, before.log_quantile);
        EXPECT_EQ(now.density, before.density);
        EXPECT_EQ(now.quiet, before.quiet);
        EXPECT_EQ(now.counter, before.counter);
    }
    // The same loud noise with both conditions lifted must move the estimate, which shows that the
    // freeze came from the flags and not from the input.
    for (int b = 0; b < 60; ++b) Step(core.get(), noise.Block(320, 8000.0f), 0, 0, 0);
    EXPECT_NE(snapshot().log_quantile, before.log_quantile);
    EXPECT_GT(core->quantile_quiet[50], before.quiet[50] * 2.0f);
}

// Covers the 257 bins of a 20 ms block at 16000 Hz. The comparison with zero is exact because
// clearing writes zeros; a merely small estimate does not count.
bool NoiseCleared(const NsCore& core) {
    return std::all_of(core.noise, core.noise + 257, [](float v) { return v == 0.0f; });
}

// Only music_now changes the count: up by one when set, down by one when not, held between 0 and
// 125. The music flag stays at 1 throughout the counted blocks.
TEST(NsCore, PolicyOneClearsTheNoiseAfter125NetMusicBlocks) {
    NsCorePtr core = MakeCore(16000, 1);
    NoiseSource noise(5);
    // Builds a nonzero noise estimate first, so that the clearing can be seen.
    for (int b = 0; b < 80; ++b) Step(core.get(), noise.Block(320, 1000.0f), 0, 0, 0);
    for (int b = 0; b < 124; ++b) Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_FALSE(NoiseCleared(*core));
    Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_TRUE(NoiseCleared(*core));
    EXPECT_EQ(core->music_reset_count, 125);
    // While cleared the gains rise to 1: the noise passes.
    for (int b = 0; b < 20; ++b) Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_TRUE(NoiseCleared(*core));
    // Twenty more music blocks leave the count at its ceiling, so one block without music is
    // enough to drop below it.
    EXPECT_EQ(core->music_reset_count, 125);
    EXPECT_GT(*std::min_element(core->gain, core->gain + 257), 0.99f);
    // The first block without the flag stops the clearing; after ten without it takes ten with.
    Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 0);
    EXPECT_FALSE(NoiseCleared(*core));
    for (int b = 0; b < 9; ++b) Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 0);
    for (int b = 0; b < 9; ++b) Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_FALSE(NoiseCleared(*core));
    Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_TRUE(NoiseCleared(*core));
    // The count stops at 0: after a long stretch without, it takes 125 again.
    for (int b = 0; b < 140; ++b) Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 0);
    EXPECT_EQ(core->music_reset_count, 0);
    for (int b = 0; b < 124; ++b) Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_FALSE(NoiseCleared(*core));
    Step(core.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_TRUE(NoiseCleared(*core));

    // Other policies never count.
    NsCorePtr strong = MakeCore(16000, 3);
    // 200 blocks are well past the 125 that would clear the estimate under policy 1.
    for (int b = 0; b < 200; ++b) Step(strong.get(), noise.Block(320, 1000.0f), 0, 1, 1);
    EXPECT_EQ(strong->music_reset_count, 0);
    EXPECT_FALSE(NoiseCleared(*strong));
}

// Bands 1 and 2 come out delayed by ana_len - block_len and scaled by the mean gain of bins
// magn_len - d - 1 .. magn_len - 2 (d = magn_len / 4).
TEST(NsCore, HighBandsFollowTheUpperLowBandGain) {
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        NsCorePtr core = MakeCore(48000, 3);
        zanfo_apm::NsCore_SetFrameMode(core.get(), static_cast<int32_t>(mode));
        const size_t block = core->block_len;
        // The high bands are held back by the window overlap so that they stay aligned with band
        // 0: 96 samples in mode 0, 192 in mode 1.
        const size_t delay = core->ana_len - block;
        NoiseSource noise(6);
        std::vector<float> history;
        for (int b = 0; b < 40; ++b) {
            std::vector<float> bands[3] = {noise.Block(block, 3000.0f), noise.Block(block, 800.0f),
                                           noise.Block(block, 300.0f)};
            // Keeps all of band 1 since the start, so the expected output can be looked up by
            // absolute position.
            history.insert(history.end(), bands[1].begin(), bands[1].end());
            zanfo_apm::NsCore_Analyze(core.get(), bands[0].data(), 1, 0, 0);
            std::vector<float> out[3] = {std::vector<float>(block), std::vector<float>(block),
                                         std::vector<float>(block)};
            const float* in[3] = {bands[0].data(), bands[1].data(), bands[2].data()};
            float* o[3] = {out[0].data(), out[1].data(), out[2].data()};
            zanfo_apm::NsCore_Process(core.get(), in, 3, o);
            const size_t magn_len = core->magn_len;
            const size_t d = magn_len / 4;
            // Read after processing, so these are the gains of the current block. With magn_len
            // 257, d is 64 and the bins are 192 to 255; with 129, d is 32 and they are 96 to 127.
            float g = 0.0f;
            for (size_t i = magn_len - d - 1; i <= magn_len - 2; ++i) g += core->gain[i];
            g /= static_cast<float>(d);
            const size_t end = history.size();
            for (size_t j = 0; j < block; ++j) {
                // Signed, because the first block reaches back before the start. In mode 1, block
                // 0 gives -192 at j = 0, where silence is expected, and 0 at j = 192; block 1
                // starts at 640 - 320 - 192 = 128.
                const ptrdiff_t at =
                    static_cast<ptrdiff_t>(end - block + j) - static_cast<ptrdiff_t>(delay);
                const float expected = at >= 0 ? g * history[static_cast<size_t>(at)] : 0.0f;
                // The expected value is clamped because the output is held to the 16-bit range.
                ASSERT_NEAR(out[1][j], std::clamp(expected, -32768.0f, 32767.0f), 1e-3f)
                    << b << " " << j;
            }
        }
    }
}

TEST(NsCore, NullRecordsAndBadArgumentsAreRefusedOrIgnored) {
    EXPECT_EQ(zanfo_apm::NsCore_SetPolicy(nullptr, 1), -1);
    EXPECT_EQ(zanfo_apm::NsCore_GetPolicy(nullptr), -1);
    zanfo_apm::NsCore_SetFrameMode(nullptr, 1);
    std::vector<float> x(320, 100.0f);
    // Filled with 7 so that any write, even of zeros, would show in the check at the end.
    std::vector<float> out(320, 7.0f);
    const float* in[3] = {x.data(), x.data(), x.data()};
    float* o[3] = {out.data(), out.data(), out.data()};
    zanfo_apm::NsCore_Analyze(nullptr, x.data(), 0, 0, 0);
    zanfo_apm::NsCore_Process(nullptr, in, 1, o);
    zanfo_apm::NsCore_Free(nullptr);

    // A record never initialised, and bad calls on a good one, leave the output untouched.
    NsCorePtr fresh(zanfo_apm::NsCore_Create());
    zanfo_apm::NsCore_Analyze(fresh.get(), x.data(), 0, 0, 0);
    zanfo_apm::NsCore_Process(fresh.get(), in, 1, o);
    // Still the 0 left by creation; initialisation would have set -1, and a processed block would
    // have moved it.
    EXPECT_EQ(fresh->block_index, 0);
    NsCorePtr core = MakeCore(16000, 3);
    const float* null_band[2] = {x.data(), nullptr};
    // The band count has to be refused before any band pointer is read, since the arrays here hold
    // only three entries.
    for (size_t bands : {size_t{0}, size_t{4}}) zanfo_apm::NsCore_Process(core.get(), in, bands, o);
    // Band 0 is valid and band 1 is null, so every band has to be checked before the first one is
    // written.
    zanfo_apm::NsCore_Process(core.get(), null_band, 2, o);
    zanfo_apm::NsCore_Process(core.get(), nullptr, 1, o);
    zanfo_apm::NsCore_Process(core.get(), in, 1, nullptr);
    zanfo_apm::NsCore_Analyze(core.get(), nullptr, 0, 0, 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; }));
    // None of the refused calls counted as a block: the index is still the one set by
    // initialisation.
    EXPECT_EQ(core->block_index, -1);
}

}  // namespace
}  // namespace ns_core_test
