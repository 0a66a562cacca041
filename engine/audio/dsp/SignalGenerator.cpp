/*
 * Fills 16-bit blocks with noise, a sine or a chirp, and draws random pairs of far and near frame
 * counts. gr_cfg turns level, frequency and period into amp and inc, which the sample loops read,
 * so it has to run again after those fields change. Noise and sine pass through Combine, which
 * merges them with an optional input, while the chirp writes its output directly.
 * gr_sinmono_f_proc shares phase, phase_set, amp and inc with the sine mode, so calls to either
 * continue one phase. The jitter schedule uses the same random step as the noise, but on seeds of
 * its own.
 */
#include "engine/audio/dsp/SignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace gr {
namespace {

constexpr const char* kSource = "gr";
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// (2045 * seed + 1) mod 2^20; u = seed * 2^-20 in single precision. Unsigned arithmetic keeps
// the residue exact for any stored seed.
float UniformDraw(int32_t& seed) {
    // The mask is the reduction modulo 2^20, so the result lies in [0, 1). From seed 13579 the
    // next state is 27769056 mod 1048576 = 506080, which gives about 0.4826.
    const uint32_t next = (2045u * static_cast<uint32_t>(seed) + 1u) & 0xFFFFFu;
    seed = static_cast<int32_t>(next);
    return static_cast<float>(next) * (1.0f / 1048576.0f);
}

// Below -32768 gives -32768, otherwise min(v, 32767) truncated toward zero; NaN gives 0.
template <typename T>
int16_t SaturateTrunc(T v) {
    // NaN has to be caught before the cast, since it passes the comparison below and converting it
    // to an integer is undefined.
    if (std::isnan(v)) return 0;
    if (v < T(-32768)) return -32768;
    return static_cast<int16_t>(std::min(v, T(32767)));
}

int32_t SaturateTrunc32(double v) {
    if (std::isnan(v)) return 0;
    // Both int32 limits are exact in double, so whatever passes these two tests fits the final
    // cast.
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// 10^(db / 20) * 32768: the exponent in single precision, the power in double, stored as float.
float AmpFromDb(float db) {
    // 0 dB gives 32768 and -20 dB gives about 3276.8.
    const float exponent = db / 20.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)) * 32768.0);
}

void StartSine(generator_memory* g) {
    // The start phase is taken once; a later change of param has no effect on the sine until
    // gr_reset clears phase_set.
    if (g->phase_set == 0) {
        g->phase = g->param;
        g->phase_set = 1;
    }
}

double NextSine(generator_memory* g) {
    // The phase advances before the sine is taken, so the first sample is sin(param + inc), not
    // sin(param). The sum is formed in double but stored rounded to float.
    g->phase = static_cast<float>(static_cast<double>(g->phase) + g->inc);
    return std::sin(static_cast<double>(g->phase));
}

// Removes whole turns from the phase; returns how many.
int WrapPhase(generator_memory* g) {
    // A phase of 7.0 is about 1.114 turns: one turn is removed and about 0.717 remains. Truncation
    // goes toward zero, so a negative phase stays negative.
    const double t = static_cast<double>(g->phase) / kTwoPi;
    // Without this restart an infinite or NaN phase would persist through every later sample.
    if (!std::isfinite(t)) {
        g->phase = 0.0f;
        return 0;
    }
    const double whole = std::trunc(t);
    g->phase = static_cast<float>((t - whole) * kTwoPi);
    return SaturateTrunc32(whole);
}

// One chirp sample of counter k: a sweep value while param >= k / fs (single precision), else the
// separating zero and a restart.
int16_t ChirpSample(int32_t& k, float param, int32_t fs, double rate, double scale) {
    const float t = static_cast<float>(k) / static_cast<float>(fs);
    // The end point is included: with param = 1 and fs = 48000, k runs from 0 to 48000, so 48001
    // sweep values and one zero make a period of 48002 samples. The second test keeps ++k from
    // overflowing.
    if (param >= t && k < std::numeric_limits<int32_t>::max()) {
        const double kk = static_cast<double>(k);
        const double v = std::trunc(std::sin(rate * kk * kk) * scale);
        ++k;
        return SaturateTrunc(v);
    }
    k = 0;
    return 0;
}

void Chirp(generator_memory* g, int n, int16_t* out) {
    const double amp = g->amp;
    if (g->channels == 1) {
        for (int i = 0; i < n; ++i)
            out[i] = ChirpSample(g->chirpcount, g->param, g->fs, g->inc, amp);
        return;
    }
    // Second channel: twice the sweep rate at a fifth of the amplitude.
    const int frames = n / 2;
    // Each channel has its own counter, but both use the same param and fs, so they restart
    // together as long as the counters start equal.
    for (int f = 0; f < frames; ++f) {
        out[2 * f] = ChirpSample(g->chirpcount, g->param, g->fs, g->inc, amp);
        out[2 * f + 1] = ChirpSample(g->chirpcount2, g->param, g->fs, 2.0 * g->inc, 0.2 * amp);
    }
}

// Noise or sine, one value per frame, combined with the input when there is one.
template <typename Next>
void Combine(const generator_memory* g, const int16_t* in, int n, int16_t* out, Next next) {
    const int ch = g->channels;
    // Only the sine can multiply; noise is added whatever mult says. The factor already contains
    // amp, so a peak factor of 1 needs a gain_db of about -90.3, not 0.
    const bool multiply = g->mode == 8 && g->mult == 1;
    for (int i = 0; i < n; i += ch) {
        // One draw serves the whole frame, so both channels get the same value and the generator
        // state advances once per frame. Each input sample is read before its slot is written,
        // which lets in equal out.
        const auto value = next();
        for (int c = 0; c < ch; ++c) {
            if (!in)
                out[i + c] = SaturateTrunc(value);
            else if (multiply)
                out[i + c] = SaturateTrunc(in[i + c] * value);
            else
                out[i + c] = SaturateTrunc(in[i + c] + value);
        }
    }
}

bool Generates(int mode) {
    return mode == 0 || mode == 1 || mode == 8 || mode == 9;
}

bool ProcOk(const generator_memory* g, const int16_t* in, int n, const int16_t* out) {
    if (n < 0 || (n > 0 && !out)) {
        AEM_LOG(kSource, "gr_proc: bad arguments n=%d\n", n);
        return false;
    }
    if (g->channels != 1 && g->channels != 2) {
        AEM_LOG(kSource, "gr_proc: %d channels, 1 or 2 expected\n", g->channels);
        return false;
    }
    // Combine writes whole frames, so an odd count would make it write one sample past n.
    if (g->channels == 2 && n % 2 != 0) {
        AEM_LOG(kSource, "gr_proc: odd count %d for two channels\n", n);
        return false;
    }
    if (g->fs <= 0) {
        AEM_LOG(kSource, "gr_proc: sample rate %d\n", g->fs);
        return false;
    }
    // The negated comparison also rejects NaN, which `param <= 0` would let through.
    if (g->mode == 9 && !(g->param > 0.0f)) {
        AEM_LOG(kSource, "gr_proc: chirp period %f\n", static_cast<double>(g->param));
        return false;
    }
    if (g->mode == 8 && in && g->mult != 0 && g->mult != 1) {
        AEM_LOG(kSource, "gr_proc: mult %d, 0 or 1 expected\n", g->mult);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace gr

void gr_reset(generator_memory* g) {
    if (!g) {
        AEM_LOG(gr::kSource, "gr_reset: no generator\n");
        return;
    }
    // A fixed seed makes the noise repeat exactly after each reset. amp and inc are left alone, so
    // gr_cfg need not follow.
    g->seed = 13579;
    g->chirpcount = 0;
    g->chirpcount2 = 0;
    g->phase = 0.0f;
    g->phase_set = 0;
}

void gr_cfg(generator_memory* g) {
    if (!g) {
        AEM_LOG(gr::kSource, "gr_cfg: no generator\n");
        return;
    }
    switch (g->mode) {
        case 0:
            // The noise of mode 0 has unit variance before scaling, so amp acts as its standard
            // deviation here: at 0 dB about 10362, and values beyond roughly 3.16 deviations
            // saturate.
            g->amp = gr::AmpFromDb(g->gain_db - 10.0f);
            return;
        case 1:
            g->amp = gr::AmpFromDb(g->gain_db);
            return;
        case 8:
            // Leaving the switch with break leads to the log line below, with amp and inc
            // unchanged.
            if (g->fs <= 0) break;
            g->amp = gr::AmpFromDb(g->gain_db);
            g->inc = static_cast<float>(gr::kTwoPi * g->freq / g->fs);
            return;
        case 9:
            if (g->fs <= 0 || !(g->param > 0.0f)) break;
            g->amp = gr::AmpFromDb(g->gain_db);
            // ChirpSample uses inc * k * k as its phase, whose slope is 2 * inc * k. At k = param
            // * fs that slope is pi per sample, which is fs / 2.
            g->inc = std::numbers::pi / 2.0 / g->param / g->fs;
            return;
        default:
            return;
    }
    AEM_LOG(gr::kSource, "gr_cfg: mode %d with fs=%d param=%f\n", g->mode, g->fs,
            static_cast<double>(g->param));
}

void gr_proc(generator_memory* g, const int16_t* in, int n, int16_t* out) {
    if (!g) {
        AEM_LOG(gr::kSource, "gr_proc: no generator\n");
        return;
    }
    // The mode is tested first, so a mode without a generator returns without a log line even when
    // other fields are out of range.
    if (!gr::Generates(g->mode) || !gr::ProcOk(g, in, n, out)) return;
    switch (g->mode) {
        case 0:
            gr::Combine(g, in, n, out, [g] {
                // Twelve uniform draws have mean 6 and variance 12 / 12 = 1, so subtracting 6
                // centres the sum, which stays within -6 and 6.
                float sum = 0.0f;
                for (int d = 0; d < 12; ++d) sum += gr::UniformDraw(g->seed);
                return (sum - 6.0f) * g->amp;
            });
            return;
        case 1:
            gr::Combine(g, in, n, out,
                        [g] { return (2.0f * gr::UniformDraw(g->seed) - 1.0f) * g->amp; });
            return;
        case 8:
            gr::StartSine(g);
            gr::Combine(g, in, n, out, [g] { return gr::NextSine(g) * g->amp; });
            // The phase is wrapped once per call, after the block, to keep its float precision
            // from shrinking over time.
            gr::WrapPhase(g);
            return;
        default:
            // The chirp takes no input: out is overwritten even when `in` is given.
            gr::Chirp(g, n, out);
            return;
    }
}

int gr_sinmono_f_proc(generator_memory* g, int32_t* out, int n, float offset) {
    if (!g || n < 0 || (n > 0 && !out)) {
        AEM_LOG(gr::kSource, "gr_sinmono_f_proc: bad arguments n=%d\n", n);
        return 0;
    }
    // The mode is not consulted here; amp and inc are used as they stand.
    gr::StartSine(g);
    const double amp = g->amp;
    const double shift = offset;
    for (int i = 0; i < n; ++i)
        out[i] = gr::SaturateTrunc32(std::trunc(gr::NextSine(g) * amp + shift));
    return gr::WrapPhase(g);
}

void far_near_jitter_init(fnj_memory* j) {
    if (!j) {
        AEM_LOG(gr::kSource, "far_near_jitter_init: no schedule\n");
        return;
    }
    j->fartotal = 0;
    j->neartotal = 0;
}

int far_near_jitter_run(fnj_memory* j, int* farnum, int* nearnum) {
    if (!j || !farnum || !nearnum || j->maxcontineframes < 1 ||
        j->maxcontineframes > j->maxdeltaframes) {
        AEM_LOG(gr::kSource, "far_near_jitter_run: bad schedule or arguments\n");
        return 0;
    }
    // Each side has its own seed; equal seeds would give both sides the same draw on every call.
    const float uf = gr::UniformDraw(j->farseed);
    const float un = gr::UniformDraw(j->nearseed);
    const float span = static_cast<float>(j->maxcontineframes - 1);
    // The draw is at least 1. With maxcontineframes = 5 the span is 4, so the results run from 1
    // to 4.
    int64_t far = static_cast<int64_t>(uf * span + 1.0f);
    int64_t near = static_cast<int64_t>(un * span + 1.0f);
    // The side that is not behind is held back; a lead the owner let grow past the bound gives 0
    // frames to the leader until the other side catches up.
    const int64_t lead = static_cast<int64_t>(j->fartotal) - j->neartotal;
    // With maxdeltaframes = 10, a lead of 8 and a draw of 4, far is cut to 2; near adds at least
    // 1, so the new lead is at most 9. The near side needs no cut here, because one draw never
    // exceeds maxdeltaframes.
    if (lead > 0)
        far = std::max<int64_t>(0, std::min<int64_t>(far, j->maxdeltaframes - lead));
    else
        near = std::max<int64_t>(0, std::min<int64_t>(near, j->maxdeltaframes + lead));
    int64_t fartotal = j->fartotal + far;
    int64_t neartotal = j->neartotal + near;
    if (std::max(fartotal, neartotal) > std::numeric_limits<int32_t>::max()) {
        // Only the difference matters: rebase both totals before they overflow.
        const int64_t base = std::min(fartotal, neartotal);
        fartotal -= base;
        neartotal -= base;
    }
    j->fartotal = static_cast<int32_t>(fartotal);
    j->neartotal = static_cast<int32_t>(neartotal);
    *farnum = static_cast<int>(far);
    *nearnum = static_cast<int>(near);
    return *nearnum;
}

}  // namespace zanfo_aem
