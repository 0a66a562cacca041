/*
 * Scales float samples so that their magnitude stays within the owner's threshold. limiter_cfg
 * puts a record into its starting state, limiter_proc checks the record and picks one of two
 * instances of Run, and Run turns each sample's level into a target gain, smooths it and applies
 * it. With the delay the level is the sample's own magnitude; without it, the peak of the whole
 * block. Gains, ring position, delay line and tree persist in the record, so consecutive blocks
 * continue one signal.
 */
#include "engine/audio/dsp/Limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace limiter_detail {

constexpr const char* kSource = "limiter";
constexpr int32_t kTreeDepth = 6;

static_assert(sizeof(Limiter) <= 128 * 1024);

// Enters v at leaf `pos` and returns the maximum of the whole tree.
inline float EnterAndClimb(float* tree, int32_t pos, float v) {
    // Leaves take indices 0 to 63 and the levels above them start at 64, 96, 112, 120 and 124.
    // Slot 37 updates nodes 82, 105, 116, 122 and 125, and the last step compares 124 with 125.
    // Only nodes above the changed leaf can differ, so the rest stay valid.
    tree[pos] = v;
    int32_t base = 0;
    int32_t width = kLimiterSize;
    int32_t index = pos;
    float m = v;
    for (int32_t level = 0; level < kTreeDepth; ++level) {
        const int32_t pair = base + (index & ~1);
        m = std::max(tree[pair], tree[pair + 1]);
        base += width;
        width >>= 1;
        index >>= 1;
        if (width >= 2) tree[base + index] = m;  // the root itself is not stored
    }
    return m;
}

template <bool kDelay>
int32_t Run(Limiter* lim, const float* in, int32_t n, float* out) {
    float peak = 0.0f;
    // The scan must finish before the first write, because out may be in.
    if constexpr (!kDelay) {
        for (int32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(in[i]));
    }
    const float threshold = lim->threshold;
    const float unity = lim->unitygain;
    float gain = lim->gain;
    float smooth = lim->smoothgain;
    int32_t pos = lim->pos;
    int32_t active = lim->active;
    int32_t result = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float v = kDelay ? std::fabs(x) : peak;
        float target = unity;
        if (v > threshold) {
            // The tree is not written while limiting is off, so its leaves date from an earlier
            // run and are dropped.
            if (!active) std::memset(lim->maxtree, 0, sizeof(lim->maxtree));
            active = 1;
            result = 1;
        }
        if (active) {
            const float w = EnterAndClimb(lim->maxtree, pos, v);
            // A peak leaves the tree when its slot is overwritten 64 samples later; until then
            // limiting goes on under an unchanged threshold.
            if (threshold >= w) {
                active = 0;
            } else {
                target = threshold / w;
            }
        }
        lim->delayline[pos] = x;
        const int32_t next = (pos + 1) & (kLimiterSize - 1);
        // The next slot holds the oldest sample, whose leaf is still in the tree.
        const float sample = kDelay ? lim->delayline[next] : x;
        // With threshold 16000 and maximum 32000 the target is 0.5, and smooth goes from 1 to
        // 0.94985 in one step. The min lets the gain fall with smooth at once, but rise from 0.5
        // only to 0.50005.
        smooth = 0.0999f * target + 0.8999f * smooth;
        gain = std::min(smooth, 0.9999f * gain + 0.0001f);
        float o = gain * sample;
        if (std::fabs(o) > threshold) {
            // The sample cannot be 0 here, and the reduced gain is kept, so later samples recover
            // from it slowly.
            gain = threshold / std::fabs(sample);
            o = gain * sample;
            // threshold / |s| * s can round one step beyond the threshold.
            if (std::fabs(o) > threshold) o = std::copysign(threshold, sample);
        }
        out[i] = o;
        pos = next;
    }
    lim->gain = gain;
    lim->smoothgain = smooth;
    lim->pos = pos;
    lim->active = active;
    return result;
}

}  // namespace limiter_detail

void limiter_cfg(Limiter* lim) {
    if (!lim) {
        APM_LOG(limiter_detail::kSource, "limiter_cfg: no record\n");
        return;
    }
    lim->unitygain = 1.0f;
    lim->gain = 1.0f;
    lim->smoothgain = 1.0f;
    std::memset(lim->delayline, 0, sizeof(lim->delayline));
    std::memset(lim->maxtree, 0, sizeof(lim->maxtree));
    lim->pos = 0;
    lim->active = 0;
    lim->levels = limiter_detail::kTreeDepth;
    lim->size = kLimiterSize;
    lim->mask = kLimiterSize - 1;
}

int32_t limiter_proc(Limiter* lim, const float* in, int32_t n, float* out) {
    if (!lim || (n > 0 && (!in || !out))) {
        APM_LOG(limiter_detail::kSource, "limiter_proc: bad arguments lim=%p in=%p n=%d out=%p\n",
                static_cast<void*>(lim), static_cast<const void*>(in), n, static_cast<void*>(out));
        return 0;
    }
    if (n < 1) return 0;
    APM_CHECK_OP(limiter_detail::kSource, __LINE__, "allowdelay >= 0", lim->allowdelay, >=, 0);
    APM_CHECK_OP(limiter_detail::kSource, __LINE__, "allowdelay <= 1", lim->allowdelay, <=, 1);
    APM_CHECK_OP(limiter_detail::kSource, __LINE__, "levels == 6", lim->levels, ==,
                 limiter_detail::kTreeDepth);
    APM_CHECK_OP(limiter_detail::kSource, __LINE__, "size == 64", lim->size, ==, kLimiterSize);
    APM_CHECK_OP(limiter_detail::kSource, __LINE__, "mask == 63", lim->mask, ==, kLimiterSize - 1);
    APM_CHECK_OP(limiter_detail::kSource, __LINE__, "pos >= 0", lim->pos, >=, 0);
    APM_CHECK_OP(limiter_detail::kSource, __LINE__, "pos <= 63", lim->pos, <=, kLimiterSize - 1);
    // The negated test also refuses NaN.
    if (!(lim->threshold > 0.0f)) {
        APM_LOG(limiter_detail::kSource, "limiter_proc: threshold %g is not above 0\n",
                static_cast<double>(lim->threshold));
        return 0;
    }
    return lim->allowdelay == 1 ? limiter_detail::Run<true>(lim, in, n, out)
                                : limiter_detail::Run<false>(lim, in, n, out);
}

}  // namespace zanfo_apm
