/*
 * Adds a delayed, fed-back copy of the signal to mono or interleaved stereo audio, with a delay
 * that is constant or swept by a sine. The caller fills in the settings, AU_echo_cfg turns them
 * into a delay in samples and a sine generator, and AU_echo_proc then runs block by block. Each
 * channel keeps its past inputs as integers and its past echo values as floats, laid out as H
 * history samples followed by the current block. Both channels share one delay sequence per block.
 */
#include "engine/audio/effects/ModulatedEcho.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"
#include "engine/audio/effects/LaneTrig.h"

namespace zanfo_aem {

namespace echo_detail {

constexpr const char* kSource = "effect";
constexpr float kModulatorGainDb = -33.957691f;

// Truncated float to 16 bits: below -32768 gives -32768, above 32767 gives 32767, NaN gives 0.
inline int16_t ToS16(float v) {
    v = v == v ? v : 0.0f;
    return static_cast<int16_t>(std::min(std::max(v, -32768.0f), 32767.0f));
}

// Exactly zero depth selects the constant delay, and with it a mix that ignores dry.
bool Modulated(const AU_echo_memory* e) {
    return e->depth_ms != 0.0f;
}

// gr_sinmono_f_proc's values trunc(sin(phase) x amp + offset), with its steps: the phase walk in
// single precision, libm's sine, and the whole turns taken off the phase at the end. The sines go
// four at a time through SinCosLanes where AVX is present; a lane whose truncation the lanes'
// error could change takes libm's sine.
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

int32_t SaturateTrunc32(double v) {
    if (std::isnan(v)) return 0;
    // Casting a double outside the int32 range is undefined, so both ends are caught first.
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int32_t SineValue(double phase, double amp, double shift) {
    return SaturateTrunc32(std::trunc(std::sin(phase) * amp + shift));
}

#if defined(__x86_64__)
[[gnu::target("avx")]] void SineValues4(const double* phase, double amp, double shift,
                                        int32_t* out) {
    const __m256d x = _mm256_loadu_pd(phase);
    __m256d sin, cos;
    SinCosLanes(x, &sin, &cos);
    // v is the delay itself: amp 88.2, shift 882 and a sine of 0.5 give 926.1, stored as 926.
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(sin, _mm256_set1_pd(amp)), _mm256_set1_pd(shift));
    // The lanes' error scaled by amp, and the roundings of the product and the sum.
    const __m256d slack = _mm256_set1_pd((std::fabs(amp) + std::fabs(shift)) * 1e-12);
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    // If both ends of the error interval truncate to the same integer, libm's sine must give that
    // integer too. With amp 100 and shift 1000 the slack is 1.1e-9, so 1000.5 passes, while a sine
    // of 0 gives exactly 1000, whose ends truncate to 999 and 1000, and goes to libm.
    const __m256d lo = _mm256_round_pd(_mm256_sub_pd(v, slack), kTrunc);
    const __m256d hi = _mm256_round_pd(_mm256_add_pd(v, slack), kTrunc);
    const __m256d limit = _mm256_set1_pd(1e9);
    __m256d good = _mm256_and_pd(LaneTrigRange(x), _mm256_cmp_pd(lo, hi, _CMP_EQ_OQ));
    // Below 1e9 the conversion to int32 cannot overflow. NaN fails these ordered comparisons and
    // so also takes the scalar path.
    good = _mm256_and_pd(
        good, _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v), limit, _CMP_LT_OQ));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(v));
    const int mask = _mm256_movemask_pd(good);
    // One mask bit per lane; lanes that failed have their stored value overwritten.
    if (mask != 0xF) {
        for (int l = 0; l < 4; ++l)
            if (!(mask & (1 << l))) out[l] = SineValue(phase[l], amp, shift);
    }
}
#endif

// Needs n of at most kAuEchoMaxBlock, the size of the phase buffer; AU_echo_proc checks this
// before the call.
void SineDelays(generator_memory* g, int32_t* out, int n, float offset) {
    if (g->phase_set == 0) {
        g->phase = g->param;
        g->phase_set = 1;
    }
    double phases[kAuEchoMaxBlock];
    float phase = g->phase;
    for (int i = 0; i < n; ++i) {
        // The step comes before the sine, so the first value belongs to param + inc. The sum is
        // rounded to float at each sample, and this rounding is part of the result.
        phase = static_cast<float>(static_cast<double>(phase) + g->inc);
        phases[i] = phase;
    }
    g->phase = phase;
    const double amp = g->amp;
    const double shift = offset;
    int i = 0;
#if defined(__x86_64__)
    if (EffectLanes())
        for (; i + 4 <= n; i += 4) SineValues4(phases + i, amp, shift, out + i);
#endif
    for (; i < n; ++i) out[i] = SineValue(phases[i], amp, shift);
    const double t = static_cast<double>(g->phase) / kTwoPi;
    if (!std::isfinite(t)) {
        g->phase = 0.0f;
        return;
    }
    // Keeps the fraction of a turn: phase 7.0 is 1.1141 turns and becomes 0.7168. This happens
    // once after the block, so inside a block the phase may run past 2 pi.
    g->phase = static_cast<float>((t - std::trunc(t)) * kTwoPi);
}

// The history length H before each block; -1 when the derived values are unusable.
int HistoryLength(const AU_echo_memory* e) {
    if (e->Echo_D < 1 || e->Echo_D >= MAXORDER_DELAY) return -1;
    if (!Modulated(e)) return e->Echo_D;
    const double depth = std::fabs(static_cast<double>(e->gen.amp));
    // A depth equal to the delay or above it would let the sweep reach the current sample or later
    // ones.
    if (!std::isfinite(depth) || depth >= e->Echo_D) return -1;
    // The longest delay the sweep can ask for: 882 with a depth of 88.2 gives 970.
    return static_cast<int>(e->Echo_D + depth);
}

}  // namespace echo_detail

AU_echo_memory* AU_echo_create() {
    auto e = std::make_unique<AU_echo_memory>();  // value-initialised: all zero
    return e.release();
}

void AU_echo_free(AU_echo_memory* e) {
    // The local owner deletes the record on return, and null is fine. Only records from
    // AU_echo_create belong here, as they are released with delete.
    std::unique_ptr<AU_echo_memory> owned(e);
}

int AU_echo_clear(AU_echo_memory* e) {
    if (!e) {
        AEM_LOG(echo_detail::kSource, "AU_echo_clear: no record\n");
        return kAuEchoBadArgument;
    }
    // The settings and Echo_D are left alone. With prevlen at 0, the next block's move shifts the
    // zeroed history onto itself.
    std::memset(e->in, 0, sizeof e->in);
    std::memset(e->out, 0, sizeof e->out);
    std::memset(e->prevlen, 0, sizeof e->prevlen);
    gr_reset(&e->gen);
    return kAuEchoOk;
}

int AU_echo_cfg(AU_echo_memory* e) {
    if (!e) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: no record\n");
        return kAuEchoBadArgument;
    }
    const float values[] = {e->wet, e->fb, e->dry, e->delay_ms, e->depth_ms, e->lfo_hz};
    for (const float v : values) {
        if (!std::isfinite(v)) {
            AEM_LOG(echo_detail::kSource,
                    "AU_echo_cfg: non-finite value wet=%f fb=%f dry=%f delay_ms=%f depth_ms=%f "
                    "lfo_hz=%f\n",
                    static_cast<double>(e->wet), static_cast<double>(e->fb),
                    static_cast<double>(e->dry), static_cast<double>(e->delay_ms),
                    static_cast<double>(e->depth_ms), static_cast<double>(e->lfo_hz));
            return kAuEchoNotFinite;
        }
    }
    if ((e->channels != 1 && e->channels != 2) || e->samplerate <= 0) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: %d channels at %d Hz refused\n", e->channels,
                e->samplerate);
        return kAuEchoOutOfLimits;
    }
    // 20 ms at 44100 Hz gives 882. The value stays a double until the range checks are done, so a
    // huge delay cannot overflow the integer.
    const double echo_d = std::trunc(e->samplerate * static_cast<double>(e->delay_ms) / 1000.0);
    if (!(echo_d < MAXORDER_DELAY)) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: mEcho->Echo_D<MAXORDER_DELAY fails (%.0f)\n",
                echo_d);
        return kAuEchoOutOfLimits;
    }
    if (echo_d < 1.0) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: delay %f ms is below one sample\n",
                static_cast<double>(e->delay_ms));
        return kAuEchoOutOfLimits;
    }
    const float depth = static_cast<float>(e->samplerate) * e->depth_ms / 1000.0f;
    // The strict comparison keeps the shortest delay, Echo_D minus depth, above zero. All checks
    // precede the first write, so a refused call keeps the earlier derived values.
    if (e->depth_ms < 0.0f || (e->depth_ms != 0.0f && !(depth < echo_d))) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: depth %f samples outside 0 .. delay %.0f\n",
                static_cast<double>(depth), echo_d);
        return kAuEchoOutOfLimits;
    }
    e->Echo_D = static_cast<int32_t>(echo_d);
    e->gen.mode = 8;
    e->gen.gain_db = echo_detail::kModulatorGainDb;
    e->gen.freq = e->lfo_hz;
    e->gen.param = 0.0f;
    e->gen.fs = e->samplerate;
    gr_cfg(&e->gen);
    // Set after gr_cfg so that the sweep has the depth in samples as its amplitude, whatever that
    // call leaves there.
    e->gen.amp = depth;
    return kAuEchoOk;
}

int AU_echo_proc(AU_echo_memory* e, const int16_t* in, int n, int16_t* out) {
    if (!e || n < 0 || (n > 0 && (!in || !out))) {
        AEM_LOG(echo_detail::kSource, "AU_echo_proc: bad arguments record=%p in=%p n=%d out=%p\n",
                static_cast<const void*>(e), static_cast<const void*>(in), n,
                static_cast<const void*>(out));
        return kAuEchoBadArgument;
    }
    const int ch = e->channels;
    if (ch != 1 && ch != 2) {
        AEM_LOG(echo_detail::kSource, "AU_echo_proc: %d channels, 1 or 2 expected\n", ch);
        return kAuEchoOutOfLimits;
    }
    if (n % ch != 0 || n / ch > kAuEchoMaxBlock) {
        AEM_LOG(echo_detail::kSource,
                "AU_echo_proc: %d samples for %d channels, at most %d per channel\n", n, ch,
                kAuEchoMaxBlock);
        return kAuEchoBadArgument;
    }
    if (!std::isfinite(e->wet) || !std::isfinite(e->fb) || !std::isfinite(e->dry) ||
        !std::isfinite(e->depth_ms)) {
        AEM_LOG(echo_detail::kSource, "AU_echo_proc: non-finite wet=%f fb=%f dry=%f depth_ms=%f\n",
                static_cast<double>(e->wet), static_cast<double>(e->fb),
                static_cast<double>(e->dry), static_cast<double>(e->depth_ms));
        return kAuEchoNotFinite;
    }
    const int frames = n / ch;
    const int h = echo_detail::HistoryLength(e);
    bool fits = h >= 0 && h + frames <= kAuEchoHistory;
    // The move below reads H samples from prevlen on, which must lie inside the buffer. Every
    // channel is checked before the generator advances or any history moves, so a refused block
    // changes nothing.
    for (int c = 0; c < ch && fits; ++c)
        fits = e->prevlen[c] >= 0 && e->prevlen[c] <= kAuEchoHistory - h;
    if (!fits) {
        AEM_LOG(echo_detail::kSource,
                "AU_echo_proc: history overflow: Echo_D %d, depth %f, block %d, previous %d, %d\n",
                e->Echo_D, static_cast<double>(e->gen.amp), frames, e->prevlen[0], e->prevlen[1]);
        return kAuEchoOutOfLimits;
    }

    const bool modulated = echo_detail::Modulated(e);
    int32_t d[kAuEchoMaxBlock];
    if (modulated) {
        echo_detail::SineDelays(&e->gen, d, frames, static_cast<float>(e->Echo_D));
        // Truncation can give 0: delay 10 with depth 9.5 goes down to 0.5. A delay of 0 would read
        // the echo value at p before this block has written it.
        for (int t = 0; t < frames; ++t) d[t] = std::clamp<int32_t>(d[t], 1, h);
    } else {
        std::fill(d, d + frames, e->Echo_D);
    }
    for (int c = 0; c < ch; ++c) {
        int16_t* xs = e->in[c];
        float* ys = e->out[c];
        // Drops the oldest prevlen samples so that the newest one lands at H - 1, right before the
        // new block. This relies on H being the same as for the previous block.
        std::memmove(xs, xs + e->prevlen[c], sizeof(int16_t) * h);
        std::memmove(ys, ys + e->prevlen[c], sizeof(float) * h);
        // The channel's input is copied before any of its output is written, and channels use
        // separate indices, so in and out may be the same buffer.
        for (int t = 0; t < frames; ++t) xs[h + t] = in[t * ch + c];
        for (int t = 0; t < frames; ++t) {
            const int p = h + t;
            const int back = p - d[t];
            const float x = static_cast<float>(xs[p]);
            // Only delayed samples enter the echo: with fb 0.5, a single 1000 gives 1000 after D
            // samples, 500 after 2 D and 250 after 3 D. A delay shorter than the block reads
            // values written earlier in this loop, so the order matters.
            const float y = static_cast<float>(xs[back]) + e->fb * ys[back];
            // Stored as an unclamped float; saturation touches only the output, not what is fed
            // back.
            ys[p] = y;
            out[t * ch + c] =
                echo_detail::ToS16(modulated ? x * e->dry + y * e->wet : x + y * e->wet);
        }
        e->prevlen[c] = frames;
    }
    return kAuEchoOk;
}

}  // namespace zanfo_aem
