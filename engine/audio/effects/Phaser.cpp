/*
 * Feeds equalised 16-bit samples into a delay line and outputs what it reads back, at a fixed
 * distance or at one swept by a sine. The previous output sample, times the feedback, is added to
 * each sample entering the line. phaser_init must run first, phaser_cfg may then change the
 * settings, and phaser_proc works block by block. Each block is written from the same index, with
 * the history kept just before it, and lastout carries the feedback across blocks.
 */
#include "engine/audio/effects/Phaser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"

namespace zanfo_aem {

const float kPhaserBandGains[kEqBands] = {0.25f, 0.25f, 0.25f, 0.125f, 0.5f,
                                          0.5f,  1.0f,  0.5f,  1.0f,   1.0f};

namespace phaser_detail {

constexpr const char* kSource = "phaser";
constexpr int kEqRate = 44100;

// Clamps before the cast, because converting a float outside the int16_t range is undefined. The
// cast truncates toward zero: -1.7 gives -1, and 40000 gives 32767.
inline int16_t ClampLine(float v) {
    return static_cast<int16_t>(std::min(std::max(v, -32767.0f), 32767.0f));
}

// The sweep depends only on the settings (it restarts with every block): made once per setting.
void MakeSweep(phaser_memory* p) {
    if (p->sweep_basic == p->basic && p->sweep_depth == p->depth && p->sweep_lfo == p->lfo) return;
    const float depth = static_cast<float>(p->depth);
    const float centre = static_cast<float>(p->basic + 1);
    const float step = 6.2831853f * p->lfo;
    for (int i = 0; i < kPhaserMaxBlock; ++i) {
        // The distance stays within depth of basic + 1. As depth <= basic it is at least 1, so a
        // read stays behind the sample being written.
        const float x = std::sin(static_cast<float>(i) * step) * depth + centre;
        // With x = 108.6 whole is 108 and frac 0.6: the read takes 0.4 of the sample 108 back and
        // 0.6 of the one 109 back.
        const int k = static_cast<int>(std::floor(x));
        p->sweep_whole[i] = k;
        p->sweep_frac[i] = x - static_cast<float>(k);
    }
    p->sweep_basic = p->basic;
    p->sweep_depth = p->depth;
    p->sweep_lfo = p->lfo;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline __m256 Floats(const int16_t* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// The line input of a block whose reads all lie before the write index (m <= basic + 1): each
// sample's feedback is the line value read one step earlier (prev[i]), so the whole block goes
// through in vector lanes, with ClampLine's operations.
[[gnu::target("avx2")]] void FeedLineAvx(const int16_t* prev, const int16_t* coloured,
                                         float feedback, int16_t* line, int m) {
    const __m256 lo = _mm256_set1_ps(-32767.0f), hi = _mm256_set1_ps(32767.0f);
    const __m256 fb = _mm256_set1_ps(feedback);
    int i = 0;
    for (; i + 8 <= m; i += 8) {
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(Floats(prev + i), fb), Floats(coloured + i));
        const __m256i w = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, lo), hi));
        // Packing the two 128-bit halves keeps the samples in order; the 256-bit pack would
        // interleave its lanes.
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), packed);
    }
    for (; i < m; ++i) line[i] = ClampLine(prev[i] * feedback + coloured[i]);
}
#endif

}  // namespace phaser_detail

int phaser_init(phaser_memory* p) {
    if (!p) {
        AEM_LOG(phaser_detail::kSource, "phaser_init: null record\n");
        return -2;
    }
    // The buffers are cleared only when a block has run since the last init, so a new record must
    // arrive zeroed: used is read before anything here sets it.
    if (p->used) {
        std::memset(p->line, 0, sizeof p->line);
        std::memset(p->coloured, 0, sizeof p->coloured);
        p->used = 0;
    }
    p->lastout = 0;
    p->basic = 573;
    p->depth = 0;
    p->lfo = 2.0f / 44100.0f;
    p->feedback = 0.8f;
    // Must equal basic + 2 * depth + 2, here 573 + 0 + 2, or phaser_proc refuses the record.
    p->linelen = 575;
    // An accepted basic is not negative, so -1 makes MakeSweep rebuild its table.
    p->sweep_basic = -1;
    if (eq_init(&p->eq, phaser_detail::kEqRate, kEqBands) != 0) return -3;
    eq_set_gains(&p->eq, kPhaserBandGains);
    return 0;
}

int phaser_cfg(phaser_memory* p, int samplerate, float delay_s, float depth_s, float lfo_hz,
               float feedback) {
    // The band count shows that phaser_init has run. Every check comes before the first write, so
    // a refused call leaves the old settings in force.
    if (!p || p->eq.nbands != kEqBands || samplerate <= 0 || !std::isfinite(delay_s) ||
        !std::isfinite(depth_s) || !std::isfinite(lfo_hz) || !std::isfinite(feedback)) {
        AEM_LOG(phaser_detail::kSource, "phaser_cfg: refused p=%p samplerate=%d\n",
                static_cast<void*>(p), samplerate);
        return -2;
    }
    if (depth_s > delay_s) {
        AEM_LOG(phaser_detail::kSource, "delay greater than basic delay !!!");
        return -1;
    }
    // Kept in double so that a huge product is compared before it is cast to int32_t. At 44100 Hz,
    // 0.013 s gives 573 and 0.002 s gives 88, so linelen is 573 + 176 + 2 = 751.
    const double basic = std::round(static_cast<double>(samplerate) * delay_s);
    const double depth = std::round(static_cast<double>(samplerate) * depth_s);
    const double linelen = basic + 2.0 * depth + 2.0;
    // The reads reach basic + depth + 2 samples back, all within the history before the block.
    if (depth < 0.0 || depth > basic || linelen > kPhaserWriteIndex) {
        AEM_LOG(phaser_detail::kSource,
                "phaser_cfg: delay %f s depth %f s at %d Hz do not fit the line\n",
                static_cast<double>(delay_s), static_cast<double>(depth_s), samplerate);
        return -2;
    }
    p->basic = static_cast<int32_t>(basic);
    p->depth = static_cast<int32_t>(depth);
    p->lfo = lfo_hz / static_cast<float>(samplerate);
    p->linelen = static_cast<int32_t>(linelen);
    p->feedback = feedback;
    eq_set_gains(&p->eq, kPhaserBandGains);
    return 0;
}

int phaser_proc(phaser_memory* p, const int16_t* in, int n, int16_t* out, int* count) {
    if (!p || n < 0 || n > kPhaserMaxBlock || (n > 0 && (!in || !out)) || p->depth < 0 ||
        p->depth > p->basic || p->linelen != p->basic + 2 * p->depth + 2 ||
        p->linelen > kPhaserWriteIndex || !std::isfinite(p->lfo) || !std::isfinite(p->feedback)) {
        AEM_LOG(phaser_detail::kSource, "phaser_proc: bad arguments p=%p n=%d\n",
                static_cast<void*>(p), n);
        if (count) *count = 0;
        return -2;
    }
    int m = 0;
    // in is not used after this call and out is written later, so both may be the same buffer.
    if (eq_proc(&p->eq, in, n, p->coloured, &m) != 0) {
        if (count) *count = 0;
        return -2;
    }
    p->used = 1;
    constexpr int W = kPhaserWriteIndex;
    int16_t* line = p->line;
    const int16_t* coloured = p->coloured;
    const float feedback = p->feedback;
    int16_t lastout = p->lastout;
    if (p->depth == 0) {
        // No sweep: the read sits on whole samples, basic + 1 back.
        const int16_t* read = line + W - (p->basic + 1);
        int i = 0;
#if defined(__x86_64__)
        // With m <= basic + 1 the last read is at most W - 1, so no sample read was written in
        // this block. Longer blocks, over 574 samples at basic = 573, need the loop below, where
        // read[i] may be a sample just stored.
        if (m > 0 && m <= p->basic + 1 && EffectLanes()) {
            // The feedback of sample i is read[i - 1] (lastout before the block).
            int16_t prev[kPhaserMaxBlock];
            prev[0] = lastout;
            std::memcpy(prev + 1, read, sizeof(int16_t) * static_cast<size_t>(m - 1));
            phaser_detail::FeedLineAvx(prev, coloured, feedback, line + W, m);
            std::memmove(out, read, sizeof(int16_t) * static_cast<size_t>(m));
            lastout = read[m - 1];
            i = m;
        }
#endif
        for (; i < m; ++i) {
            const int16_t y = read[i];
            line[W + i] = phaser_detail::ClampLine(lastout * feedback + coloured[i]);
            out[i] = y;
            lastout = y;
        }
    } else {
        phaser_detail::MakeSweep(p);
        const int32_t* whole = p->sweep_whole;
        const float* frac = p->sweep_frac;
        // A short distance can reach samples stored earlier in this block, so they are done one at
        // a time.
        for (int i = 0; i < m; ++i) {
            const int k = whole[i];
            const float r = frac[i];
            const int16_t y =
                static_cast<int16_t>((1.0f - r) * line[W + i - k] + r * line[W + i - k - 1]);
            line[W + i] = phaser_detail::ClampLine(lastout * feedback + coloured[i]);
            out[i] = y;
            lastout = y;
        }
    }
    p->lastout = lastout;
    // The newest linelen samples move to end just before the write index for the next block.
    std::memmove(line + W - p->linelen, line + W + m - p->linelen,
                 sizeof(int16_t) * static_cast<size_t>(p->linelen));
    if (count) *count = m;
    return 0;
}

// Passes the equaliser to eq_free; the record itself is not freed here.
void phaser_free(phaser_memory* p) {
    if (p) eq_free(&p->eq);
}

}  // namespace zanfo_aem
