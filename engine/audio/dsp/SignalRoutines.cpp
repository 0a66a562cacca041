/*
 * Gathers four independent helpers: a mean over fixed-length blocks of values, a processor feature
 * query, a saturating float-to-16-bit conversion and a 2:1 downsampler. The block mean and the
 * downsampler keep their history in records the caller passes in, so block_mean_init has to run
 * before the first value is added, and the filter state has to be handed back unchanged for the
 * next block.
 */
#include "engine/audio/dsp/SignalRoutines.h"

#include <cmath>

#include "engine/audio/dsp/ApmLog.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zanfo_apm {

namespace {

constexpr const char* kRoutinesSource = "signal_routines";
constexpr int32_t kSpeexSseSwitch = 1;

// floor(d * c / 65536) for coefficients 0 <= c < 65536: the value of the split 16-bit form
// (d >> 16) * c + ((low 16 bits of d) * c >> 16), in one wide multiply; it fits 32 bits.
inline int32_t MulQ16(int32_t d, int32_t c) {
    // Widening before the multiply avoids 32-bit overflow. The shift rounds down, so d = -1 with c
    // = 12199 gives -1, not 0.
    return static_cast<int32_t>((static_cast<int64_t>(d) * c) >> 16);
}

inline int16_t SatW32ToW16(int32_t value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return static_cast<int16_t>(value);
}

}  // namespace

void block_mean_init(BlockMean* bm, size_t length) {
    if (!bm) {
        APM_LOG(kRoutinesSource, "block_mean_init: no record (%p)\n", static_cast<void*>(bm));
        return;
    }
    bm->length = length;
    bm->count = 0;
    bm->sum = 0.0f;
    bm->mean = 0.0f;
}

void block_mean_reset(BlockMean* bm) {
    if (!bm) {
        APM_LOG(kRoutinesSource, "block_mean_reset: no record (%p)\n", static_cast<void*>(bm));
        return;
    }
    bm->count = 0;
    bm->sum = 0.0f;
    bm->mean = 0.0f;
}

void block_mean_add(BlockMean* bm, float value) {
    if (!bm) {
        APM_LOG(kRoutinesSource, "block_mean_add: no record (%p)\n", static_cast<void*>(bm));
        return;
    }
    bm->sum += value;
    bm->count += 1;
    // With length 4 the mean changes on every fourth value and holds the previous block's result
    // in between. A length of 0 acts like 1, since count is already 1 here.
    if (bm->count >= bm->length) {
        bm->mean = bm->sum / static_cast<float>(bm->count);
        bm->count = 0;
        bm->sum = 0.0f;
    }
}

bool block_mean_empty(const BlockMean* bm) {
    if (!bm) {
        APM_LOG(kRoutinesSource, "block_mean_empty: no record (%p)\n",
                static_cast<const void*>(bm));
        return true;
    }
    // This also holds after init or reset, when no block has been completed and the mean is still
    // 0.
    return bm->count == 0;
}

float block_mean_get(const BlockMean* bm) {
    if (!bm) {
        APM_LOG(kRoutinesSource, "block_mean_get: no record (%p)\n", static_cast<const void*>(bm));
        return 0.0f;
    }
    return bm->mean;
}

int cpu_has_feature(int feature) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor does not support the leaf, and then no feature is
    // reported.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    if (feature == 0) return (edx >> 26) & 1;
    if (feature == 1) return ecx & 1;
    return 0;
#else
    (void)feature;
    return 0;
#endif
}

// A namespace-level const has internal linkage by default; the extern declaration in the header is
// what makes this one visible to other units.
const CpuFeatureQuery cpu_feature_query = cpu_has_feature;

int32_t speex_sse_get() {
    return kSpeexSseSwitch;
}

void FloatToS16Sat(const float* in, int32_t n, int16_t* out) {
    if (n < 0 || (n > 0 && (!in || !out))) {
        APM_LOG(kRoutinesSource, "FloatToS16Sat: bad arguments n=%d in=%p out=%p\n", n,
                static_cast<const void*>(in), static_cast<void*>(out));
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const float v = in[i];
        // The range tests come before the cast, because converting an out-of-range float to
        // int16_t is undefined. NaN fails both comparisons and needs its own branch.
        if (v > 32767.0f) {
            out[i] = 32767;
        } else if (v < -32768.0f) {
            out[i] = -32768;
        } else if (std::isnan(v)) {
            out[i] = 0;
        } else {
            out[i] = static_cast<int16_t>(v);
        }
    }
}

void DownsampleBy2(const int16_t* in, size_t n, int16_t* out, int32_t state[8]) {
    if (!state || (n > 1 && (!in || !out))) {
        APM_LOG(kRoutinesSource, "DownsampleBy2: bad arguments n=%zu in=%p out=%p state=%p\n", n,
                static_cast<const void*>(in), static_cast<void*>(out), static_cast<void*>(state));
        return;
    }
    int32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
    int32_t s4 = state[4], s5 = state[5], s6 = state[6], s7 = state[7];
    // An odd last sample is skipped and does not enter the state. out[i] is written after in[2 * i
    // + 1] is read, so the output may overwrite the input from its start.
    for (size_t i = 0; i < n / 2; ++i) {
        const int32_t x0 = static_cast<int32_t>(in[2 * i]) * 1024;
        // Each section computes previous input + c * (input - previous output). s1 and s2 serve
        // both as one section's last output and the next one's last input, so all three results
        // must exist before any state is replaced.
        const int32_t t1 = s0 + MulQ16(x0 - s1, 12199);
        const int32_t t2 = s1 + MulQ16(t1 - s2, 37471);
        const int32_t t3 = s2 + MulQ16(t2 - s3, 60255);
        s0 = x0;
        s1 = t1;
        s2 = t2;
        s3 = t3;

        const int32_t x1 = static_cast<int32_t>(in[2 * i + 1]) * 1024;
        const int32_t u1 = s4 + MulQ16(x1 - s5, 3284);
        const int32_t u2 = s5 + MulQ16(u1 - s6, 24441);
        const int32_t u3 = s6 + MulQ16(u2 - s7, 49528);
        s4 = x1;
        s5 = u1;
        s6 = u2;
        s7 = u3;

        // The shift by 11 undoes the scaling by 1024 and halves the sum of the two chains, with
        // 1024 added for rounding. A settled input of 1000 gives (2048000 + 1024) >> 11 = 1000.
        out[i] = SatW32ToW16((t3 + u3 + 1024) >> 11);
    }
    state[0] = s0, state[1] = s1, state[2] = s2, state[3] = s3;
    state[4] = s4, state[5] = s5, state[6] = s6, state[7] = s7;
}

}  // namespace zanfo_apm
