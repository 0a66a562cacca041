// Fingerprint extraction and the lag search: band limits per mode, the hops that give
// fingerprints, the search range, delays found between equal signals shifted by whole hops (both
// the paired and the far/near paths), silence, and refusals of values out of range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AudioFingerprint.h"

namespace zanfo_apm::audio_fingerprint_test {
namespace {

// The log callback is a plain function pointer with no context argument, so the count has to live
// at namespace scope. All LogCounter objects therefore share it.
int g_log_lines = 0;
void CountLog(const char*, int) {
    ++g_log_lines;
}

// Counts log lines while it is in scope. Keep one alive at a time: a second would zero the shared
// count, and its destructor would unregister the callback for both.
class LogCounter {
  public:
    LogCounter() {
        g_log_lines = 0;
        ZanfoApm_SetLogCallback(CountLog);
    }
    ~LogCounter() { ZanfoApm_SetLogCallback(nullptr); }
    int lines() const { return g_log_lines; }
};

// White noise at roughly -20 dBFS, seeded.
std::vector<int16_t> Noise(size_t n, uint32_t seed, double amplitude = 3000.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, amplitude);
    std::vector<int16_t> x(n);
    // The normal distribution has no bounds, and converting a double outside the int16_t range is
    // undefined, so the value is clamped first. The cast then truncates toward zero.
    for (auto& v : x) v = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
    return x;
}

// x delayed by `shift` samples (zeros first), same length.
std::vector<int16_t> Delayed(const std::vector<int16_t>& x, size_t shift) {
    std::vector<int16_t> y(x.size(), 0);
    // Starting at `shift` keeps the unsigned `i - shift` from wrapping. A shift of x.size() or
    // more leaves the result all zeros.
    for (size_t i = shift; i < x.size(); ++i) y[i] = x[i - shift];
    return y;
}

// Settings that MakeFpau copies into an FPAU. The default rate equals the internal rate of mode 1,
// so a block of 64 samples is exactly one hop and the tests can count calls as hops.
struct Matcher {
    int32_t rate = kAfpInternal;
    int32_t histshort = 10, histquiet = 10, histlong = 10;
    float ratiofound = 0.65f, ratioaccept = 0.68f, vadthr = -36.0f;
    int32_t maxdelayms = 1000;
    static constexpr int32_t kAfpInternal = 5535;
};

// Fills in the settings, then resets, then configures. Derived values such as maxlag come from
// fpcertify_cfg, so a test that changes a field afterwards must call that again. A failed
// configuration is reported as a non-fatal failure and the object is still returned.
std::unique_ptr<FPAU> MakeFpau(const Matcher& m) {
    auto fp = std::make_unique<FPAU>();
    fp->histshort = m.histshort;
    fp->histquiet = m.histquiet;
    fp->histlong = m.histlong;
    fp->lowcut = 0.0f;
    fp->afpmode = 1;
    fp->orisamplerate = m.rate;
    fp->tbisamplerate = m.rate;
    fp->ratiofound = m.ratiofound;
    fp->ratioacceptbase = m.ratioaccept;
    fp->vadthr = m.vadthr;
    fp->levelthr = -75.0f;
    fp->vadratiothr = 0.45f;
    fp->maxdelayms = m.maxdelayms;
    fp->jumpms = 5000;
    fpcertify_reset(fp.get());
    EXPECT_EQ(fpcertify_cfg(fp.get()), 0);
    return fp;
}

TEST(AudioFingerprintConfig, BandLimitsAndRatesPerMode) {
    // 34 edges bound 33 bands, and the 33 bands give 32 neighbouring pairs, one for each bit of a
    // fingerprint.
    const std::vector<int32_t> mode1 = {14,  15,  17,  18,  20,  22,  24,  26,  28,  31, 33, 37,
                                        40,  44,  48,  52,  57,  62,  68,  74,  81,  88, 96, 105,
                                        115, 126, 137, 150, 164, 179, 195, 213, 233, 254};
    struct Case {
        int32_t mode;
        int32_t internal;
        int32_t first_edge;
        int32_t last_edge;
    };
    for (const Case c : {Case{0, 16000, 5, 96}, Case{1, 5535, 14, 254}, Case{2, 691, 111, 741}}) {
        SCOPED_TRACE(c.mode);
        auto afp = std::make_unique<AFP>();
        afp->samplerate = c.internal;
        afp->wantlevel = 1;
        afp->mode = c.mode;
        ASSERT_EQ(afp_cfg(afp.get()), 0);
        afp_reset(afp.get());
        EXPECT_EQ(afp->internalrate, c.internal);
        EXPECT_EQ(afp->band_edge[0], c.first_edge);
        EXPECT_EQ(afp->band_edge[kAfpBands], c.last_edge);
        if (c.mode == 1)
            EXPECT_EQ(std::vector<int32_t>(afp->band_edge, afp->band_edge + kAfpBands + 1), mode1);
    }
}

TEST(AudioFingerprintConfig, SearchRangeFollowsMaximumDelay) {
    struct Case {
        int32_t maxdelayms;
        int32_t maxlag;
    };
    // The range is the delay in whole hops, rounded down: 1200 ms x 5535 / 64000 = 103.78 gives
    // 103, and 1000 ms gives 86.48, so 86.
    for (const Case c : {Case{1200, 103}, Case{1800, 155}, Case{1000, 86}, Case{0, 0}}) {
        SCOPED_TRACE(c.maxdelayms);
        Matcher m;
        m.maxdelayms = c.maxdelayms;
        EXPECT_EQ(MakeFpau(m)->maxlag, c.maxlag);
    }
}

TEST(AudioFingerprintExtractor, FirstThreeHopsGiveLevelsOnlyAndEveryLaterHopOneFingerprint) {
    struct Case {
        int32_t rate;
        int32_t samples_per_call;
    };
    // The last three cases pass 10 ms per call, which is about 55 samples at the internal rate.
    // That is less than a hop of 64, so some calls complete no hop at all.
    for (const Case c : {Case{5535, 64}, Case{16000, 160}, Case{8000, 80}, Case{48000, 480}}) {
        SCOPED_TRACE(c.rate);
        auto afp = std::make_unique<AFP>();
        afp->samplerate = c.rate;
        afp->wantlevel = 1;
        afp->mode = 1;
        ASSERT_EQ(afp_cfg(afp.get()), 0);
        afp_reset(afp.get());
        const auto x = Noise(static_cast<size_t>(c.rate), 3);  // one second
        int32_t fps = 0, levels = 0;
        for (size_t at = 0; at + c.samples_per_call <= x.size(); at += c.samples_per_call) {
            uint32_t fp[kAfpMaxHops];
            float level[kAfpMaxHops];
            // Starting at -1 shows whether the call writes its counts even when they are zero: an
            // untouched count would lower the totals below.
            int32_t nfp = -1, nlevel = -1;
            ASSERT_EQ(
                afp_proc(afp.get(), x.data() + at, c.samples_per_call, fp, &nfp, level, &nlevel),
                0);
            fps += nfp;
            levels += nlevel;
            // Noise of amplitude 3000 lies near 20 log10(3000 / 32768) = -20.8 dB, so the limit
            // leaves about 9 dB of room.
            for (int32_t i = 0; i < nlevel; ++i) EXPECT_GT(level[i], -30.0f);
        }
        // About 5535 / 64 hops a second, three of them without a fingerprint.
        EXPECT_NEAR(levels, 5535 / 64, 2);
        // An exact difference of 3 means that no later hop went without a fingerprint and none
        // gave two.
        EXPECT_EQ(fps, levels - 3);
    }
}

TEST(AudioFingerprintExtractor, BandsBeyondTheTransformCarryNoEnergyInMode2) {
    auto afp = std::make_unique<AFP>();
    afp->samplerate = 691;
    afp->wantlevel = 0;
    afp->mode = 2;
    ASSERT_EQ(afp_cfg(afp.get()), 0);
    afp_reset(afp.get());
    uint32_t empty_bits = 0;  // m whose bands m and m + 1 both start at or beyond N
    for (int32_t m = 0; m < 32; ++m) {
        // The edges rise with m, so if band m starts at or beyond the window, band m + 1 does too.
        // Testing the lower edge covers both bands of the pair.
        if (afp->band_edge[m] >= kAfpWindow) empty_bits |= 1u << m;
    }
    // Without such a bit the mask check in the loop would pass whatever the extractor returned.
    ASSERT_NE(empty_bits, 0u);
    const auto x = Noise(64 * 40, 5);
    uint32_t seen = 0;
    for (size_t at = 0; at < x.size(); at += 64) {
        uint32_t fp[kAfpMaxHops];
        float level[kAfpMaxHops];
        int32_t nfp = 0, nlevel = 0;
        ASSERT_EQ(afp_proc(afp.get(), x.data() + at, 64, fp, &nfp, level, &nlevel), 0);
        EXPECT_EQ(nlevel, 0);
        for (int32_t i = 0; i < nfp; ++i) {
            // Two bands without energy have no difference between them, so their bit has to stay 0
            // on all hops, not just on average.
            EXPECT_EQ(fp[i] & empty_bits, 0u);
            seen |= fp[i];
        }
    }
    EXPECT_NE(seen & ~empty_bits, 0u);  // the lower bands do change
}

TEST(AudioFingerprintMatcher, BitErrorsCountEveryDifferingBitUnderTheMaskForEveryLag) {
    std::mt19937 rng(5);
    std::vector<uint32_t> a(200), b(200);
    for (auto& v : a) v = rng();
    for (auto& v : b) v = rng();
    // All bits differing in every word: the byte sums reach their limits.
    std::vector<uint32_t> zeros(200, 0u), ones(200, 0xFFFFFFFFu);
    struct Case {
        const std::vector<uint32_t>* x;
        const std::vector<uint32_t>* y;
        uint32_t mask;
    };
    for (const Case c : {Case{&a, &b, 0xFFFFFFFFu}, Case{&a, &b, 0x00FFFFFFu},
                         Case{&zeros, &ones, 0xFFFFFFFFu}, Case{&a, &a, 0xFFFFFFFFu}}) {
        // A byte that sums differing bits gains up to 8 per word: 31 words reach 248, while 32
        // would reach 256 and overflow. The lengths 61, 62 and 63 lie around two such blocks of
        // 31.
        for (const int32_t n : {0, 1, 2, 3, 30, 61, 62, 63, 125, 200}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " mask " << c.mask);
            int32_t expected = 0;
            for (int32_t k = 0; k < n; ++k) {
                // `d &= d - 1` clears the lowest set bit, so the loop runs once per differing bit:
                // 1100 becomes 1000, then 0, which counts two. This slow count is the reference
                // for the function under test.
                for (uint32_t d = ((*c.x)[k] ^ (*c.y)[k]) & c.mask; d != 0; d &= d - 1) ++expected;
            }
            EXPECT_EQ(afp_biterrors(c.x->data(), c.y->data(), n, c.mask), expected);
        }
    }
    // Every lag of a search, in blocks of four lags and the rest one by one.
    for (const Case c : {Case{&a, &b, 0x7FFFFFFFu}, Case{&zeros, &ones, 0xFFFFFFFFu}}) {
        // The largest pair, J 138 with L 62, reads words up to 138 + 61 = 199, the last of the
        // 200. Larger values need longer vectors.
        for (const int32_t J : {0, 1, 3, 4, 5, 103, 138}) {
            for (const int32_t L : {1, 10, 30, 31, 32, 62}) {
                SCOPED_TRACE(testing::Message() << "J " << J << " L " << L << " mask " << c.mask);
                // Lags run from 0 to J inclusive, hence J + 1 entries. The -1 can't be a bit
                // count, so an entry left unwritten shows up.
                std::vector<int32_t> errs(static_cast<size_t>(J) + 1, -1);
                afp_lagerrors(c.x->data(), c.y->data(), J, L, c.mask, errs.data());
                for (int32_t j = 0; j <= J; ++j)
                    EXPECT_EQ(errs[j], afp_biterrors(c.x->data() + j, c.y->data(), L, c.mask));
            }
        }
    }
}

TEST(AudioFingerprintMatcher, PairedSignalsShiftedByWholeHopsGiveTheShift) {
    // 86 is the largest lag that the default 1000 ms allows, so both ends of the search range are
    // covered.
    for (const int32_t d : {0, 1, 7, 40, 86}) {
        SCOPED_TRACE(d);
        auto fp = MakeFpau(Matcher{});
        const auto ori = Noise(64 * 400, 11 + d);
        const auto tbi = Delayed(ori, static_cast<size_t>(d) * 64);
        int32_t accepting = 0, updated_on_accepting = 0;
        for (size_t at = 0; at < ori.size(); at += 64) {
            const int32_t r = fpcertify_proc(fp.get(), ori.data() + at, 64, tbi.data() + at, 64);
            ASSERT_GE(r, 0);
            if (fp->updated) {
                ++accepting;
                // Counts the accepting hops that already report the true shift. The check after
                // the loop tolerates at most two that report something else.
                updated_on_accepting += fp->delay == d;
            }
        }
        EXPECT_EQ(fp->hasest, 1);
        EXPECT_EQ(fp->delay, d);
        EXPECT_EQ(fp->found, 1);
        EXPECT_GT(accepting, 100);
        EXPECT_GE(updated_on_accepting, accepting - 2);
    }
}

TEST(AudioFingerprintMatcher, NoSearchUntilTheHistoryIsFull) {
    auto fp = MakeFpau(Matcher{});
    const auto x = Noise(64 * 200, 21);
    // With the defaults this is 86 + 10 + 3 = 99 hops. A 10-value comparison at lag 86 needs 96
    // fingerprints, and the first three hops give none.
    const int32_t needed = fp->maxlag + fp->histlen + 3;  // three hops without fingerprints
    for (int32_t hop = 0; hop < needed - 1; ++hop) {
        EXPECT_EQ(fpcertify_proc(fp.get(), x.data() + hop * 64, 64, x.data() + hop * 64, 64), 0);
        EXPECT_EQ(fp->minerr, 8192) << hop;
    }
    // After 98 hops there are 95 fingerprints, one short of a search, so the next hop must trigger
    // the first one.
    EXPECT_EQ(fp->orihist.len, fp->maxlag + fp->histlen - 1);
    fpcertify_proc(fp.get(), x.data() + (needed - 1) * 64, 64, x.data() + (needed - 1) * 64, 64);
    // Both sides got the same samples, so lag 0 matches without a single bit error.
    EXPECT_EQ(fp->minerr, 0);
    EXPECT_EQ(fp->updated, 1);
    EXPECT_EQ(fp->delay, 0);
}

TEST(AudioFingerprintMatcher, FarAndNearPathsFindTheShift) {
    // The echo-delay settings: histories 20 / 25 / 30, search up to 1200 ms (103 hops). 108 hops
    // lies beyond that search once the long history is in use.
    Matcher m;
    m.histshort = 20;
    m.histquiet = 25;
    m.histlong = 30;
    m.ratiofound = 0.65f;
    m.ratioaccept = 0.60f;
    m.vadthr = -46.0f;
    m.maxdelayms = 1200;
    for (const int32_t d : {0, 3, 25, 103, 108}) {
        SCOPED_TRACE(d);
        auto fp = MakeFpau(m);
        const auto far = Noise(64 * 600, 31 + d);
        const auto near = Delayed(far, static_cast<size_t>(d) * 64);
        bool seen = false;
        for (size_t at = 0; at < far.size(); at += 64) {
            ASSERT_EQ(fpcertify_proc_ecdelay_far(fp.get(), far.data() + at, 64), 0);
            ASSERT_EQ(fpcertify_proc_ecdelay_near(fp.get(), near.data() + at, 64, 0), 0);
            // Remembers that the right shift was reported at least once. For 108 hops this is the
            // whole requirement, as the estimate at the end is not checked.
            seen = seen || (fp->updated && fp->delay == d);
            ASSERT_GE(fp->histlen, 20);
        }
        EXPECT_TRUE(seen);
        if (d <= 103) {
            EXPECT_EQ(fp->delay, d);
            // By the end the matcher must have moved from the short history of 20 to the long one
            // of 30.
            EXPECT_EQ(fp->histlen, 30);
        }
    }
}

TEST(AudioFingerprintMatcher, SilenceAcceptsNothing) {
    struct Case {
        const char* name;
        double far_amplitude;
        double near_amplitude;
    };
    // Digital silence and noise far below the level limit on the far side.
    for (const Case c : {Case{"both silent", 0.0, 0.0}, Case{"far silent", 0.0, 3000.0},
                         Case{"far at -100 dB", 0.3, 3000.0}}) {
        SCOPED_TRACE(c.name);
        for (const bool paired : {true, false}) {
            auto fp = MakeFpau(Matcher{});
            // At amplitude 0.3 a sample needs more than 3.3 standard deviations to reach 1, so the
            // cast turns nearly all of them into 0. The level stays far below the -75 limit set in
            // MakeFpau.
            const auto far = Noise(64 * 400, 41, c.far_amplitude);
            const auto near = Noise(64 * 400, 43, c.near_amplitude);
            for (size_t at = 0; at < far.size(); at += 64) {
                if (paired) {
                    // Leaving at once keeps the object as MakeFpau built it, so for these cases
                    // the checks after the loop see the state before any audio.
                    if (c.near_amplitude != c.far_amplitude) break;  // pairs need equal kinds
                    fpcertify_proc(fp.get(), far.data() + at, 64, far.data() + at, 64);
                } else {
                    fpcertify_proc_ecdelay_far(fp.get(), far.data() + at, 64);
                    fpcertify_proc_ecdelay_near(fp.get(), near.data() + at, 64, 0);
                }
                ASSERT_EQ(fp->updated, 0);
                ASSERT_EQ(fp->found, 0);
            }
            EXPECT_EQ(fp->hasest, 0);
            EXPECT_EQ(fp->delay, kFpcertifyUnset);
        }
    }
}

TEST(AudioFingerprintRefusals, ValuesOutOfRangeAreRefusedWithALogLine) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Each one breaks a
        // single rule of an otherwise valid configuration.
        void (*change)(FPAU*);
    };
    // The 6000 ms case works out at 6000 x 5535 / 64000 = 518 hops, which passes 500 before any
    // history is added.
    const Case cases[] = {
        {"mode 3", [](FPAU* f) { f->afpmode = 3; }},
        {"unequal rates", [](FPAU* f) { f->tbisamplerate = 16000; }},
        {"long history shorter than short", [](FPAU* f) { f->histshort = 40; }},
        {"history beyond the window",
         [](FPAU* f) { f->histshort = f->histquiet = f->histlong = 300; }},
        {"histories beyond 500 values", [](FPAU* f) { f->maxdelayms = 6000; }},
        {"zero history", [](FPAU* f) { f->histquiet = 0; }},
        {"rate the converter cannot serve",
         [](FPAU* f) { f->orisamplerate = f->tbisamplerate = 44101; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fp = MakeFpau(Matcher{});
        const int32_t maxlag = fp->maxlag;
        c.change(fp.get());
        // Created after MakeFpau, so lines logged by the valid setup are not counted.
        LogCounter log;
        EXPECT_EQ(fpcertify_cfg(fp.get()), -1);
        EXPECT_EQ(log.lines(), 1);
        // A refused configuration must keep the earlier search range, which means checking comes
        // before storing derived values.
        EXPECT_EQ(fp->maxlag, maxlag);
    }
}

TEST(AudioFingerprintRefusals, CallsOutOfRangeChangeNothing) {
    auto fp = MakeFpau(Matcher{});
    const auto x = Noise(64 * 20, 51);
    // Six hops put three fingerprints in the history, so the length compared below is not zero and
    // a cleared history would be noticed.
    for (int32_t hop = 0; hop < 6; ++hop)
        ASSERT_EQ(fpcertify_proc(fp.get(), x.data() + hop * 64, 64, x.data() + hop * 64, 64), 0);
    const int32_t len = fp->orihist.len;
    struct Case {
        const char* name;
        int32_t orilen;
        int32_t tbilen;
        bool null_tbi;
    };
    for (const Case c :
         {Case{"unequal lengths", 64, 128, false}, Case{"nine hops", 576, 576, false},
          Case{"negative", -64, -64, false}, Case{"null side", 64, 64, true}}) {
        SCOPED_TRACE(c.name);
        LogCounter log;
        EXPECT_EQ(
            fpcertify_proc(fp.get(), x.data(), c.orilen, c.null_tbi ? nullptr : x.data(), c.tbilen),
            -1);
        EXPECT_EQ(log.lines(), 1);
        EXPECT_EQ(fp->orihist.len, len);
        // Had a refused call staged samples for one side alone, the two lengths would differ and
        // later pairs would be out of step.
        EXPECT_EQ(fp->ori.stage.len, fp->tbi.stage.len);
    }
    // More than 15 hops in one extractor call.
    LogCounter log;
    uint32_t fps[kAfpMaxHops];
    float levels[kAfpMaxHops];
    // 7 is an arbitrary marker: a refused call must leave the caller's count as it was.
    int32_t nfp = 7, nlevel = 7;
    EXPECT_EQ(afp_proc(&fp->ori, x.data(), 64 * 16, fps, &nfp, levels, &nlevel), -1);
    EXPECT_EQ(nfp, 7);
    EXPECT_EQ(fpcertify_proc_ecdelay_far(fp.get(), x.data(), 64 * 16), -1);
    EXPECT_EQ(fpcertify_proc_ecdelay_near(nullptr, x.data(), 64, 0), -1);
    // One line for each of the three refusals above, including the call with a null instance.
    EXPECT_EQ(log.lines(), 3);
    EXPECT_EQ(fp->orihist.len, len);
}

}  // namespace
}  // namespace zanfo_apm::audio_fingerprint_test
