/*
 * Turns 16-bit audio into a 32-bit fingerprint per hop and finds the delay between two streams by
 * counting differing bits at each lag. afp_proc converts the rate, frames the signal and compares
 * band energies with the previous window; the fpcertify calls keep a history per stream, search it
 * and decide whether a new best lag replaces the current delay. The streams may arrive separately,
 * through the far and near calls, or together through fpcertify_proc. fpcertify_cfg must succeed
 * first, since it sets up both analysers, the history lengths and the thresholds.
 */
#include "engine/audio/processing/aec/AudioFingerprint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {
namespace audio_fingerprint_detail {

constexpr const char* kSource = "afp";
// Capacity of one history. fpcertify_cfg keeps lags plus compared values within it, which also
// bounds the error array in SearchLags.
constexpr int32_t kHistoryValues = zanfo_aem::kBuf32Values;
// Largest resampled block afp_proc converts in one call: 15 hops plus a partial one.
constexpr int32_t kStageMax = (kAfpMaxHops + 1) * kAfpHop;

// frame_period is the length of one analysis window in seconds and so fixes the internal rate;
// maxfreq is the upper end of the band edges.
struct ModeRow {
    double frame_period;
    float maxfreq;
};

// The default row serves mode 2. Other numbers would land there too, so the configuring calls
// check the range first.
ModeRow Mode(int32_t mode) {
    switch (mode) {
        case 0:
            return {static_cast<double>(kAfpWindow) / 16000.0, 6000.0f};
        case 1:
            return {0.04625, 5500.0f};
        default:
            return {0.37, 2000.0f};
    }
}

int32_t InternalRate(double frame_period) {
    // The small bias keeps N / (N / 16000) at 16000 despite rounding.
    return static_cast<int32_t>(kAfpWindow / frame_period + 1e-6);
}

// Edges are spaced evenly in the logarithm, from 300 Hz at i = 0 to maxfreq at i = 33. With 6000
// Hz the ratio is 20, so i = 11 lies at 300 * 20^(1/3), about 814 Hz.
float BandLimit(int32_t i, float maxfreq) {
    const float ratio = maxfreq / 300.0f;
    return static_cast<float>(
        std::exp(i * std::log(static_cast<double>(ratio)) / 33.0 + std::log(300.0)));
}

// The converter serves reduced ratios L/M with L <= 4800 and M <= 6400.
bool RatioOk(int32_t in, int32_t out) {
    // 48000 to 16000 reduces to 1/3 and 44100 to 16000 to 160/441. Rates of zero or less are
    // refused before the division.
    if (in <= 0 || out <= 0) return false;
    const int32_t g = std::gcd(in, out);
    return out / g <= kResampleMaxL && in / g <= kResampleMaxM;
}

// Upper bound of the samples the converter gives for n input samples.
int64_t ResampledBound(const AFP& afp, int32_t n) {
    if (afp.samplerate == afp.internalrate) return n;
    // 480 samples from 48000 to 16000 give 160 + 2 = 162. The product is formed in 64 bits because
    // samples times rate can exceed 32.
    return static_cast<int64_t>(n) * afp.internalrate / afp.samplerate + 2;
}

// A population-count instruction the compiler may use without further target flags.
#if defined(__POPCNT__) || defined(__aarch64__) || defined(_M_ARM64)
constexpr bool kNativePopcount = true;
#else
constexpr bool kNativePopcount = false;
#endif

uint32_t Mask(int32_t bandskip) {
    // Shifting a 32-bit value by 32 is undefined, so the case without bits left is handled apart.
    return bandskip >= 32 ? 0u : (0xFFFFFFFFu >> bandskip);
}

// Bit errors of lag j: orihist[j + k] against tbihist[t0 + k], k < L.
int32_t LagError(const FPAU& fp, int32_t j, int32_t t0, int32_t L) {
    return afp_biterrors(fp.orihist.buf + j, fp.tbihist.buf + t0, L, Mask(fp.bandskip));
}

// Best and second-best lag over 0..J (J >= 1, J + L within the history); ties keep the earlier
// lag.
AfpLagSearch SearchLags(const FPAU& fp, int32_t J, int32_t t0, int32_t L) {
    int32_t errs[kHistoryValues];
    afp_lagerrors(fp.orihist.buf, fp.tbihist.buf + t0, J, L, Mask(fp.bandskip), errs);
    const int32_t e0 = errs[0];
    const int32_t e1 = errs[1];
    // Seeds both places from lags 0 and 1, which is why J must be at least 1.
    AfpLagSearch s =
        e1 < e0 ? AfpLagSearch{1, e1, 0, e0, J, t0, L} : AfpLagSearch{0, e0, 1, e1, J, t0, L};
    for (int32_t j = 2; j <= J; ++j) {
        const int32_t e = errs[j];
        // A new best moves the old one to second place. With errors 50, 40, 30 the result is lag 2
        // with 30 and lag 1 with 40.
        if (e < s.best_err) {
            s.second_lag = s.best_lag;
            s.second_err = s.best_err;
            s.best_lag = j;
            s.best_err = e;
        } else if (e < s.second_err) {
            s.second_lag = j;
            s.second_err = e;
        }
    }
    return s;
}

// Share of equal bits among those compared: 300 errors over 100 fingerprints of 30 bits give 0.9.
float Confidence(const FPAU& fp, int32_t err, int32_t L) {
    return 1.0f - static_cast<float>(err) / static_cast<float>(L * fpcertify_bits(&fp));
}

// Any new value makes the cached search result stale. The oldest values are dropped beyond keep,
// so the newest stays at the end of the history.
void PushValue(FPAU* fp, zanfo_aem::buf32_memory* h, uint32_t v, int32_t keep) {
    fp->searchfresh = 0;
    zanfo_aem::putin_32uint(h, &v, 1);
    if (h->len > keep) zanfo_aem::putout_32uint_nottooutput(h, h->len - keep);
}

// Changes the number of fingerprints compared. The speech window restarts at the new length, since
// its sum is divided by histlen. The thresholds are bit counts over that length and are derived
// again: a ratiofound of 0.75 with 30 bits allows 75 errors for 10 values and 750 for 100.
void SetHistLen(FPAU* fp, int32_t len, float ratioaccept) {
    fp->ratioaccept = ratioaccept;
    if (fp->histlen == len) return;
    fp->histlen = len;
    zanfo_aem::valueagv_reset(&fp->vadwin);
    fp->vadwin.len = len;
    zanfo_aem::valueagv_cfg(&fp->vadwin);
    const float bits = static_cast<float>(fpcertify_bits(fp));
    fp->thrfound = static_cast<int32_t>((1.0f - fp->ratiofound) * bits * static_cast<float>(len));
    fp->thraccept = static_cast<int32_t>((1.0f - ratioaccept) * bits * static_cast<float>(len));
}

// Share of the last histlen levels that lie above vadthr.
void UpdateVadRatio(FPAU* fp, float level) {
    fp->vadratio =
        static_cast<float>(zanfo_aem::valuesum_proc(&fp->vadwin, level > fp->vadthr ? 1 : 0)) *
        (1.0f / static_cast<float>(fp->histlen));
}

// silence is cleared only once 11 loud levels have been counted, so the twelfth does it and a
// short noise does not. Loud levels need not be consecutive, but 60 counted quiet ones set speech
// back to 0. Both counters stop growing at a limit and cannot overflow.
void CountSpeech(FPAU* fp, float level) {
    if (level > -45.0f) {
        if (fp->speech >= 11) {
            fp->silence = 0;
            if (fp->speech <= 9999) fp->speech += 1;
        } else {
            fp->speech += 1;
        }
    } else if (fp->silence <= 99999) {
        fp->silence += 1;
        if (fp->silence >= 60) fp->speech = 0;
    } else {
        fp->speech = 0;
    }
}

// owas.N is set in afp_cfg, so a zeroed record that was not configured is refused.
bool AfpOk(const AFP& a) {
    return a.mode >= 0 && a.mode <= 2 && a.internalrate > 0 && a.owas.N == kAfpWindow;
}

}  // namespace audio_fingerprint_detail

namespace afpd = audio_fingerprint_detail;

// Drops the signal state but keeps the configuration. With framed at 0, a full window has to pass
// again before the next fingerprint, and its energies are compared with zeros.
void afp_reset(AFP* afp) {
    if (!afp) {
        APM_LOG(afpd::kSource, "afp_reset: no record\n");
        return;
    }
    std::fill(std::begin(afp->prev_energy), std::end(afp->prev_energy), 0.0f);
    std::fill(std::begin(afp->re), std::end(afp->re), 0.0f);
    std::fill(std::begin(afp->im), std::end(afp->im), 0.0f);
    zanfo_aem::bufclear(&afp->stage);
    afp->stage.len = 0;
    winopt_clear(&afp->owas);
    envelope_reset(&afp->env);
    afp->framed = 0;
}

int32_t afp_cfg(AFP* afp) {
    if (!afp || afp->mode < 0 || afp->mode > 2) {
        APM_LOG(afpd::kSource, "afp_cfg: refused, mode %d\n", afp ? afp->mode : -1);
        return -1;
    }
    const afpd::ModeRow row = afpd::Mode(afp->mode);
    const int32_t internal = afpd::InternalRate(row.frame_period);
    // Checked before any field is written, so a refused call leaves the record as it was.
    if (afp->samplerate != internal && !afpd::RatioOk(afp->samplerate, internal)) {
        APM_LOG(afpd::kSource, "afp_cfg: refused, rate %d cannot be converted to %d\n",
                afp->samplerate, internal);
        return -1;
    }
    afp->stage.len = 0;
    afp->owas.N = kAfpWindow;
    afp->owas.Offset = kAfpHop;
    afp->owas.wintype = 0;
    winopt_cfg(&afp->owas);
    opt_rfftcfg(&afp->rfft, kAfpWindow);
    afp->frame_period = row.frame_period;
    afp->maxfreq = row.maxfreq;
    afp->internalrate = internal;
    // The converter is set up only when the rates differ; afp_proc makes the same test before
    // using it.
    if (afp->samplerate != internal) {
        afp->rs.insamplerate = afp->samplerate;
        afp->rs.outsamplerate = internal;
        afp->rs.channel = 1;
        afp->rs.order = 12;
        afp->rs.nofilter = 0;
        afp->rs.mode = 5;
        resample_init(&afp->rs);
    }
    afp->env.channel = 1;
    afp->env.samplerate = internal;
    afp->env.releasems = 300.0f;
    envelope_cfg(&afp->env);
    for (int32_t i = 0; i <= kAfpBands; ++i) {
        const float f = afpd::BandLimit(i, afp->maxfreq);
        // Converts the frequency to the nearest spectrum bin. An edge ends one band and starts the
        // next, and the upper one is exclusive in afp_proc, so no bin counts twice.
        afp->band_edge[i] = static_cast<int32_t>(
            f * static_cast<float>(kAfpWindow) / static_cast<float>(internal) + 0.5f);
    }
    return 0;
}

// Gives one fingerprint per hop once a whole window has been seen, and one level per hop if
// wantlevel is 1. The output arrays must hold kAfpMaxHops entries. Samples short of a hop wait in
// stage for the next call.
int32_t afp_proc(AFP* afp, const int16_t* pcm, int32_t n, uint32_t* fp, int32_t* fpcount,
                 float* level, int32_t* levelcount) {
    if (!afp || !afpd::AfpOk(*afp) || n < 0 || (n > 0 && !pcm) || !fp || !fpcount || !level ||
        !levelcount) {
        APM_LOG(afpd::kSource, "afp_proc: refused, record or buffers missing, n=%d\n", n);
        return -1;
    }
    // Uses the upper bound before any sample is taken, so a refusal consumes nothing, and neither
    // the converted block nor the output arrays can be overrun.
    if (afp->stage.len + afpd::ResampledBound(*afp, n) >= afpd::kStageMax) {
        APM_LOG(afpd::kSource, "afp_proc: refused, %d samples exceed %d hops\n", n, kAfpMaxHops);
        return -1;
    }
    *fpcount = 0;
    *levelcount = 0;
    if (afp->samplerate != afp->internalrate) {
        int16_t converted[afpd::kStageMax];
        int32_t got = 0;
        if (n > 0) resample_proc(&afp->rs, pcm, n, converted, &got);
        zanfo_aem::putinbuf(&afp->stage, converted, got);
    } else {
        zanfo_aem::putinbuf(&afp->stage, pcm, n);
    }
    int16_t hop[kAfpHop];
    float frame[kAfpWindow];
    const int32_t N = afp->owas.N;
    while (zanfo_aem::putout_forReframe(&afp->stage, hop, kAfpHop)) {
        // Comes before the window test, so the first hops after a reset yield levels without
        // fingerprints. Callers compare the two counts for that reason.
        if (afp->wantlevel == 1)
            level[(*levelcount)++] = envelopeagvdb_proc(&afp->env, hop, kAfpHop);
        winopt_frame(&afp->owas, hop, frame);
        // Counts up to one window and then stops, so it cannot overflow on long streams.
        if (afp->framed < N) afp->framed += kAfpHop;
        if (afp->framed < N) continue;
        opt_rfft(&afp->rfft, frame, N);
        opt_rfft2complex(afp->re, afp->im, frame, N);
        float energy[kAfpBands];
        for (int32_t b = 0; b < kAfpBands; ++b) {
            float e = 0.0f;
            for (int32_t k = afp->band_edge[b]; k < afp->band_edge[b + 1]; ++k)
                e += afp->re[k] * afp->re[k] + afp->im[k] * afp->im[k];
            energy[b] = e;
        }
        uint32_t bits = 0;
        // A bit is set when the energy step between two neighbouring bands grew since the previous
        // window: 9 - 4 = 5 after 6 - 3 = 3 sets it, an equal step does not. 32 steps need 33
        // bands.
        for (int32_t m = 0; m < 32; ++m) {
            if (energy[m] - energy[m + 1] > afp->prev_energy[m] - afp->prev_energy[m + 1])
                bits |= 1u << m;
        }
        fp[(*fpcount)++] = bits;
        // Stored after the bits are formed, as the comparison needs the previous window's
        // energies.
        std::copy(std::begin(energy), std::end(energy), afp->prev_energy);
    }
    return 0;
}

// Counts the differing bits under the mask, two fingerprints per 64-bit word. With n = 5, the
// pairs at 0 and 2 are followed by value 4 alone, so nothing beyond n is read.
int32_t afp_biterrors(const uint32_t* a, const uint32_t* b, int32_t n, uint32_t mask) {
    const uint64_t mask2 = (static_cast<uint64_t>(mask) << 32) | mask;
    const auto pair = [&](int32_t k) {
        return ((static_cast<uint64_t>(a[k + 1] ^ b[k + 1]) << 32) | (a[k] ^ b[k])) & mask2;
    };
    if constexpr (afpd::kNativePopcount) {
        int32_t err = 0;
        int32_t k = 0;
        for (; k + 1 < n; k += 2) err += std::popcount(pair(k));
        if (k < n) err += std::popcount((a[k] ^ b[k]) & mask);
        return err;
    } else {
        // Without a count instruction std::popcount is a library call per word: count bits per
        // byte instead and add the bytes once per block of up to 31 words (at most 248 each).
        const auto bytes = [](uint64_t v) {
            // Adds neighbouring bits, then pairs, then nibbles, until each byte holds its own
            // count of 0 to 8.
            v -= (v >> 1) & 0x5555555555555555ull;
            v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
            return (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        };
        int32_t err = 0;
        // 62 fingerprints are 31 words. One word more could bring a byte to 256 and carry into its
        // neighbour.
        for (int32_t k0 = 0; k0 < n; k0 += 62) {
            const int32_t end = std::min(n, k0 + 62);
            uint64_t acc = 0;
            int32_t k = k0;
            for (; k + 1 < end; k += 2) acc += bytes(pair(k));
            if (k < end) acc += bytes((a[k] ^ b[k]) & mask);
            // Widens the byte sums to four 16-bit sums of at most 496. The multiplication gathers
            // all four in the top 16 bits, where their total of at most 1984 fits.
            acc = (acc & 0x00FF00FF00FF00FFull) + ((acc >> 8) & 0x00FF00FF00FF00FFull);
            err += static_cast<int32_t>((acc * 0x0001000100010001ull) >> 48);
        }
        return err;
    }
}

// Fills errs[0..J] with the bit errors of each lag, so errs needs J + 1 entries and ori must hold
// J + L values.
void afp_lagerrors(const uint32_t* ori, const uint32_t* tbi, int32_t J, int32_t L, uint32_t mask,
                   int32_t* errs) {
    int32_t j = 0;
#if defined(__GNUC__)
    // Four lags at a time in vector lanes (SSE2 or NEON without further flags): bits counted per
    // byte, the bytes added once per block of up to 31 fingerprints.
    using Lanes = uint32_t __attribute__((vector_size(16)));
    // Takes only whole groups within 0..J. With J = 9, lags 0 to 7 run here and 8 and 9 in the
    // loop at the end, which does all the work where the vector form is not compiled.
    for (; j + 3 <= J; j += 4) {
        Lanes err = {0, 0, 0, 0};
        for (int32_t k0 = 0; k0 < L; k0 += 31) {
            const int32_t end = std::min(L, k0 + 31);
            Lanes acc = {0, 0, 0, 0};
            for (int32_t k = k0; k < end; ++k) {
                Lanes v;
                // Loads four consecutive values, so lane i holds the value that lag j + i compares
                // with tbi[k]. memcpy is needed because the address is not generally aligned to 16
                // bytes.
                std::memcpy(&v, ori + j + k, sizeof v);
                v = (v ^ tbi[k]) & mask;
                v -= (v >> 1) & 0x55555555u;
                v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
                acc += (v + (v >> 4)) & 0x0F0F0F0Fu;
            }
            acc = (acc & 0x00FF00FFu) + ((acc >> 8) & 0x00FF00FFu);
            err += (acc & 0xFFFFu) + (acc >> 16);
        }
        for (int32_t i = 0; i < 4; ++i) errs[j + i] = static_cast<int32_t>(err[i]);
    }
#endif
    for (; j <= J; ++j) errs[j] = afp_biterrors(ori + j, tbi, L, mask);
}

// Number of bits that take part in a comparison, equal to the bits set in Mask: 30 for a bandskip
// of 2, none from 32 on.
int32_t fpcertify_bits(const FPAU* fp) {
    return 32 - std::min(fp->bandskip, 32);
}

// Forgets signal, histories and estimate but leaves the configured lengths and thresholds.
void fpcertify_reset(FPAU* fp) {
    if (!fp) {
        APM_LOG(afpd::kSource, "fpcertify_reset: no record\n");
        return;
    }
    zanfo_aem::valueagv_reset(&fp->vadwin);
    afp_reset(&fp->ori);
    afp_reset(&fp->tbi);
    zanfo_aem::buf_32uint_reset(&fp->orihist);
    zanfo_aem::buf_32uint_reset(&fp->tbihist);
    // A reset also empties the histories, so zeroed values never enter a search.
    fp->orihist.len = 0;
    fp->tbihist.len = 0;
    fp->searchfresh = 0;
    fp->candidate = kFpcertifyUnset;
    fp->hasest = 0;
    fp->delay = kFpcertifyUnset;
    fp->updated = 0;
    fp->minerr = 8192;
    fp->vadratio = -1.0f;
    fp->delayms = static_cast<float>(kFpcertifyUnset);
    fp->delayconfirm = 0;
    fp->maxconf_long = fp->maxconf_short = fp->maxconf_quiet = 0.0f;
    fp->silence = fp->speech = fp->found = fp->strong = fp->loudhold = 0;
}

int32_t fpcertify_cfg(FPAU* fp) {
    if (!fp) {
        APM_LOG(afpd::kSource, "fpcertify_cfg: no record\n");
        return -1;
    }
    const int32_t hmax = std::max({fp->histshort, fp->histquiet, fp->histlong});
    const int32_t hmin = std::min({fp->histshort, fp->histquiet, fp->histlong});
    // The histories are trimmed to sizes based on histlong, so it must be the longest of the three
    // lengths. The speech window has one slot per compared value, which limits it further.
    if (fp->orisamplerate != fp->tbisamplerate || fp->afpmode < 0 || fp->afpmode > 2 || hmin < 1 ||
        hmax != fp->histlong || hmax > zanfo_aem::kValueAgvSlots || fp->maxdelayms < 0 ||
        fp->maxdelayms > 60000) {
        APM_LOG(afpd::kSource,
                "fpcertify_cfg: refused, rates %d/%d mode %d histories %d/%d/%d maxdelay %d\n",
                fp->orisamplerate, fp->tbisamplerate, fp->afpmode, fp->histshort, fp->histquiet,
                fp->histlong, fp->maxdelayms);
        return -1;
    }
    const afpd::ModeRow row = afpd::Mode(fp->afpmode);
    const int32_t internal = afpd::InternalRate(row.frame_period);
    // Converts the longest delay to whole hops, rounding down: 500 ms at an internal 16000 are
    // 8000 samples, divided by kAfpHop.
    const int32_t maxlag =
        static_cast<int32_t>(static_cast<float>(internal) * static_cast<float>(fp->maxdelayms) /
                             1000.0f / static_cast<float>(kAfpHop));
    if (fp->orisamplerate != internal && !afpd::RatioOk(fp->orisamplerate, internal)) {
        APM_LOG(afpd::kSource, "fpcertify_cfg: refused, rate %d cannot be converted to %d\n",
                fp->orisamplerate, internal);
        return -1;
    }
    // The far history must hold the compared values at the largest lag as well as at lag 0.
    if (maxlag + fp->histlong > afpd::kHistoryValues) {
        APM_LOG(afpd::kSource, "fpcertify_cfg: refused, %d lags and %d values exceed %d\n", maxlag,
                fp->histlong, afpd::kHistoryValues);
        return -1;
    }
    fp->ori.samplerate = fp->orisamplerate;
    // The levels drive the loops over new hops and the speech measures, so both analysers must
    // deliver them.
    fp->ori.wantlevel = 1;
    fp->ori.mode = fp->afpmode;
    fp->tbi.samplerate = fp->tbisamplerate;
    fp->tbi.wantlevel = 1;
    fp->tbi.mode = fp->afpmode;
    if (afp_cfg(&fp->ori) != 0 || afp_cfg(&fp->tbi) != 0) return -1;
    fp->orihist.len = 0;
    fp->tbihist.len = 0;
    fp->searchfresh = 0;
    fp->histlen = fp->histlong;
    fp->vadwin.len = fp->histlong;
    zanfo_aem::valueagv_cfg(&fp->vadwin);
    int32_t skip = 0;
    while (skip <= kAfpBands && afpd::BandLimit(skip, fp->ori.maxfreq) <= fp->lowcut) ++skip;
    fp->bandskip = skip;
    const float bits = static_cast<float>(fpcertify_bits(fp));
    const float hl = static_cast<float>(fp->histlong);
    fp->ratioaccept = fp->ratioacceptbase;
    fp->thrfound = static_cast<int32_t>((1.0f - fp->ratiofound) * bits * hl);
    // Fixed share of the long comparison: 100 values of 30 bits allow 1230 errors.
    fp->thrstrong = static_cast<int32_t>(fp->histlong * static_cast<double>(bits) * 0.41);
    fp->thraccept = static_cast<int32_t>((1.0f - fp->ratioaccept) * bits * hl);
    fp->maxlag = maxlag;
    return 0;
}

int32_t fpcertify_proc_ecdelay_far(FPAU* fp, const int16_t* ori, int32_t n) {
    if (!fp || (fp->orimarker != kFpcertifyMarker && (n < 0 || (n > 0 && !ori)))) {
        APM_LOG(afpd::kSource, "fpcertify_proc_ecdelay_far: refused, n=%d\n", n);
        return -1;
    }
    // A marked record already holds the fingerprints and levels from fpcertify_copyfar, so samples
    // are neither needed nor checked.
    if (fp->orimarker != kFpcertifyMarker &&
        afp_proc(&fp->ori, ori, n, fp->orifp, &fp->oricount, fp->orilevel, &fp->orilevelcount) != 0)
        return -1;
    // Belongs to this call alone. Without a complete hop it stays at -90, and the near side then
    // does not pass its -33 test for a match.
    fp->maxlevel = -90.0f;
    for (int32_t i = 0; i < fp->orilevelcount; ++i) {
        // The counts differ while the first window fills; such levels still feed the speech
        // measures. The length kept is based on histlong, so that a later switch to the long
        // comparison finds enough values.
        if (fp->oricount == fp->orilevelcount)
            afpd::PushValue(fp, &fp->orihist, fp->orifp[i], fp->maxlag + fp->histlong);
        afpd::UpdateVadRatio(fp, fp->orilevel[i]);
        fp->maxlevel = std::max(fp->maxlevel, fp->orilevel[i]);
        afpd::CountSpeech(fp, fp->orilevel[i]);
    }
    // Before the first estimate the short length is used, to get a result early. With an estimate
    // the long one applies, or the quiet one after 51 quiet levels.
    if (fp->hasest && fp->silence < 51)
        afpd::SetHistLen(fp, fp->histlong, fp->ratioacceptbase);
    else if (fp->hasest)
        afpd::SetHistLen(fp, fp->histquiet, 0.67f);
    else
        afpd::SetHistLen(fp, fp->histshort, 0.665f);
    return 0;
}

int32_t fpcertify_proc_ecdelay_near(FPAU* fp, const int16_t* tbi, int32_t n, int32_t keepfirst) {
    if (!fp || (fp->tbimarker != kFpcertifyMarker && (n < 0 || (n > 0 && !tbi)))) {
        APM_LOG(afpd::kSource, "fpcertify_proc_ecdelay_near: refused, n=%d\n", n);
        return -1;
    }
    if (fp->tbimarker != kFpcertifyMarker &&
        afp_proc(&fp->tbi, tbi, n, fp->tbifp, &fp->tbicount, fp->tbilevel, &fp->tbilevelcount) != 0)
        return -1;
    for (int32_t i = 0; i < fp->tbilevelcount; ++i) {
        if (fp->tbicount == fp->tbilevelcount)
            afpd::PushValue(fp, &fp->tbihist, fp->tbifp[i], fp->histlong);
    }
    fp->updated = 0;
    const int32_t L = fp->histlen;
    // Two far values more than the compared length give at least lags 0 to 2, enough for the
    // search's two seeds.
    const int32_t c = fp->orihist.len;
    // The newest L near fingerprints: wait until there are that many.
    if (c < L + 2 || fp->tbihist.len < L) return 0;
    const int32_t J = c - L;
    const int32_t t0 = fp->tbihist.len - L;
    const AfpLagSearch& last = fp->lastsearch;
    // Without new fingerprints and with the same lengths the last search still holds, which saves
    // a full pass over the lags.
    if (!fp->searchfresh || last.J != J || last.t0 != t0 || last.L != L) {
        fp->lastsearch = afpd::SearchLags(*fp, J, t0, L);
        fp->searchfresh = 1;
    }
    const AfpLagSearch s = fp->lastsearch;
    // Lag J ends at the newest far value and means no delay; smaller lags reach further back. With
    // J = 40, lag 35 is a delay of 5 hops. Counting from the end keeps the number valid while the
    // history grows.
    const int32_t best = J - s.best_lag;
    const int32_t second = J - s.second_lag;
    fp->minerr = s.best_err;
    if (s.best_err < fp->thrfound && fp->maxlevel > -33.0f && fp->vadratio > fp->vadratiothr) {
        fp->candidate = best;
        fp->found = 1;
    } else {
        fp->found = 0;
    }
    const float conf = afpd::Confidence(*fp, s.best_err, L);
    // Until this length has once reached its normal ratio, a lower bar applies. In the short case
    // a confidence of 0.62 passes at 0.6, but after 0.7 has been seen, 0.665 is required. The
    // negated test below also demands far level and speech, the latter with 10 percent slack.
    float T = fp->ratioaccept;
    if (L == fp->histshort) {
        fp->maxconf_short = std::max(fp->maxconf_short, conf);
        if (T > fp->maxconf_short) T = 0.6f;
    } else if (L == fp->histquiet) {
        fp->maxconf_quiet = std::max(fp->maxconf_quiet, conf);
        if (T > fp->maxconf_quiet) T = 0.6f;
    } else if (L == fp->histlong) {
        fp->maxconf_long = std::max(fp->maxconf_long, conf);
        if (T > fp->maxconf_long) T = 0.59f;
    }
    if (!(conf > T && fp->maxlevel > fp->levelthr && fp->vadratio > 0.9f * fp->vadratiothr))
        return 0;
    if (!fp->hasest) {
        // With keepfirst at 1 the estimate is not marked as held: each later accepted search
        // overwrites the delay without the margins below, and the far side stays with the short
        // comparison.
        if (keepfirst != 1) fp->hasest = 1;
        fp->delay = best;
    } else {
        const float conf2 = afpd::Confidence(*fp, s.second_err, L);
        // Best and second are one hop apart, so a true delay between two hops could flip from one
        // to the other. Leaving the second takes a gap of 0.045 towards a shorter delay and 0.055
        // towards a longer one; from elsewhere only a longer delay with a gap of up to 0.013 is
        // held off.
        if (std::abs(best - second) <= 1) {
            if (fp->delay == second) {
                const float gap = s.best_lag >= s.second_lag ? 0.045f : 0.055f;
                if (conf - conf2 > gap) fp->delay = best;
            } else if (!(fp->delay < best && conf - conf2 <= 0.013f)) {
                fp->delay = best;
            }
        } else if (std::abs(fp->delay - second) < 2) {
            if (conf - conf2 > 0.02f) fp->delay = best;
        } else {
            // A current delay whose lag left 0..J (the history grew) counts every bit as wrong.
            const int32_t lag = J - fp->delay;
            const int32_t err =
                (lag >= 0 && lag <= J) ? afpd::LagError(*fp, lag, t0, L) : L * fpcertify_bits(fp);
            const float confc = afpd::Confidence(*fp, err, L);
            // The current delay is measured at its own lag. While it still passes T the new one
            // must beat it by more than 0.025, otherwise 0.009 is enough.
            if (conf - confc > (confc > T ? 0.025f : 0.009f)) fp->delay = best;
        }
    }
    // Marks an accepted search, even when the margins kept the old delay.
    fp->updated = 1;
    return 0;
}

int32_t fpcertify_proc(FPAU* fp, const int16_t* ori, int32_t orilen, const int16_t* tbi,
                       int32_t tbilen) {
    // Both streams must have equally long leftovers as well as equal input, so that they complete
    // the same hops and entry i of each belongs to the same moment.
    if (!fp || orilen != tbilen || orilen < 0 || (orilen > 0 && (!ori || !tbi)) ||
        afpd::ResampledBound(fp->tbi, tbilen) + fp->tbi.stage.len >=
            (kFpcertifyMaxPairHops + 1) * kAfpHop ||
        fp->ori.stage.len != fp->tbi.stage.len) {
        APM_LOG(afpd::kSource, "fpcertify_proc: refused, lengths %d/%d\n", orilen, tbilen);
        return -1;
    }
    if (afp_proc(&fp->ori, ori, orilen, fp->orifp, &fp->oricount, fp->orilevel,
                 &fp->orilevelcount) != 0 ||
        afp_proc(&fp->tbi, tbi, tbilen, fp->tbifp, &fp->tbicount, fp->tbilevel,
                 &fp->tbilevelcount) != 0)
        return -1;
    float lv = -90.0f;
    for (int32_t i = 0; i < fp->tbilevelcount; ++i) {
        if (fp->oricount == fp->tbilevelcount && fp->tbicount == fp->tbilevelcount) {
            afpd::PushValue(fp, &fp->orihist, fp->orifp[i], fp->maxlag + fp->histlen);
            afpd::PushValue(fp, &fp->tbihist, fp->tbifp[i], fp->histlen);
        }
        afpd::UpdateVadRatio(fp, fp->tbilevel[i]);
        lv = std::max(lv, fp->tbilevel[i]);
    }
    // Without a new hop the ratio counts as 0, so an old result is not reported as found again.
    const float vadratio = fp->tbilevelcount > 0 ? fp->vadratio : 0.0f;
    fp->updated = 0;
    // Waits until both histories are exactly full. The search then always covers lags 0 to maxlag,
    // and the near values start at index 0.
    if (fp->orihist.len != fp->maxlag + fp->histlen || fp->tbihist.len != fp->histlen) return 0;
    const int32_t L = fp->histlen;
    const AfpLagSearch s = afpd::SearchLags(*fp, fp->maxlag, 0, L);
    const int32_t best = fp->maxlag - s.best_lag;
    const int32_t second = fp->maxlag - s.second_lag;
    fp->minerr = s.best_err;
    // A loud call keeps matches reportable through the next 23 quieter ones; the 24th brings the
    // count to 0.
    if (lv > -45.0f)
        fp->loudhold = 24;
    else if (fp->loudhold >= 1)
        fp->loudhold -= 1;
    fp->found = 0;
    if (s.best_err < fp->thrfound && fp->loudhold >= 1 && vadratio > fp->vadratiothr) {
        fp->found = 1;
        fp->candidate = best;
    }
    fp->strong = s.best_err < fp->thrstrong && lv > -45.0f && vadratio > fp->vadratiothr;
    if (!(s.best_err < fp->thraccept && lv > fp->levelthr && vadratio > 0.9f * fp->vadratiothr))
        return fp->found;
    if (!fp->hasest) {
        fp->hasest = 1;
        fp->delay = best;
    } else {
        const float gap =
            afpd::Confidence(*fp, s.best_err, L) - afpd::Confidence(*fp, s.second_err, L);
        // Keeps the old delay only against a neighbouring, longer one with a small lead: from 5 to
        // 6 hops with a gap of 0.01 it stays at 5.
        if (!(std::abs(best - second) <= 1 && fp->delay < best && gap <= 0.013f)) fp->delay = best;
    }
    fp->updated = 1;
    return fp->found;
}

void fpcertify_copyfar(FPAU* to, const FPAU* from) {
    if (!to || !from) {
        APM_LOG(afpd::kSource, "fpcertify_copyfar: missing record\n");
        return;
    }
    to->oricount = from->oricount;
    to->orilevelcount = from->orilevelcount;
    std::copy(std::begin(from->orifp), std::end(from->orifp), to->orifp);
    std::copy(std::begin(from->orilevel), std::end(from->orilevel), to->orilevel);
    // Nothing here takes the mark off again. Each far call on the record then reads what was
    // copied last, so a copy has to precede every one, or old fingerprints enter the history
    // twice.
    to->orimarker = kFpcertifyMarker;
}

}  // namespace zanfo_apm
