/*
 * Follows the level of 16-bit PCM in dB: it jumps up at once to a louder frame and otherwise falls
 * by a fixed step per frame. Every processing call goes through RunAny, which picks the mono or
 * stereo loop and hands each frame's value to a visitor that stores, sums or compares it. The
 * running value lives in env->level between calls, so blocks must arrive in signal order, after
 * envelope_cfg has set the decay and envelope_reset the starting level.
 */
#include "engine/audio/dsp/LevelEnvelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/DbTable.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace envelope_detail {

constexpr const char* kSource = "envelope";
constexpr float kSilenceDb = -150.0f;

// Widened before negation, so -32768 gives 32768 and the level table is indexed from 0 to 32768.
inline int32_t Magnitude(int16_t x) {
    return x < 0 ? -static_cast<int32_t>(x) : x;
}

// Calls visit(i, e) for every frame of the block and leaves the last value in env->level.
template <int32_t kChannels, typename Visit>
inline void Run(Envelope* env, const float* table, const int16_t* pcm, int32_t frames,
                Visit&& visit) {
    const float decay = env->decay;
    float e = env->level;
    for (int32_t i = 0; i < frames; ++i) {
        int32_t a = Magnitude(pcm[kChannels * i]);
        // A stereo frame counts as its louder channel, so both share one envelope.
        if constexpr (kChannels == 2) a = std::max(a, Magnitude(pcm[2 * i + 1]));
        // Silence rests at -150 dB instead of sinking without bound. The floor is applied to the
        // sample's level first, which keeps it off the chain through e (the same maximum).
        e = std::max(std::max(table[a], kSilenceDb), e - decay);
        visit(i, e);
    }
    if (frames > 0) env->level = e;
}

// Any channel count other than 2 takes the mono loop, so check_block has to come first.
template <typename Visit>
inline void RunAny(Envelope* env, const int16_t* pcm, int32_t frames, Visit&& visit) {
    const float* table = LevelDbTable();
    if (env->channel == 2) {
        Run<2>(env, table, pcm, frames, visit);
    } else {
        Run<1>(env, table, pcm, frames, visit);
    }
}

// Takes the caller's source and line so that a failed check is reported at the call site.
void check_block(const char* source, int line, const Envelope* env, int32_t n) {
    APM_CHECK_OP(source, line, "channel >= 1", env->channel, >=, 1);
    APM_CHECK_OP(source, line, "channel <= 2", env->channel, <=, 2);
    APM_CHECK_OP(source, line, "n >= 0", n, >=, 0);
}

// Needs a block that has passed check_block, since it divides by channel at once. The halves are
// sums of dB values, not means; with 5 frames the first holds 2 and the second 3. With no frames
// the peak stays at minus infinity.
BlockStats envelope_block_stats(Envelope* env, const int16_t* pcm, int32_t n) {
    BlockStats stats{n / env->channel, 0.0f, 0.0f, -std::numeric_limits<float>::infinity()};
    const int32_t half = stats.frames / 2;
    float first = 0.0f, second = 0.0f, peak = stats.peak;
    RunAny(env, pcm, stats.frames, [&first, &second, &peak, half](int32_t i, float e) {
        if (i < half) {
            first += e;
        } else {
            second += e;
        }
        peak = std::max(peak, e);
    });
    stats.first_half = first;
    stats.second_half = second;
    stats.peak = peak;
    return stats;
}

// Null buffers are accepted when n <= 0, as nothing is read then; a negative n is left for
// check_block to catch.
bool Usable(const char* name, const Envelope* env, const void* pcm, int32_t n, const void* out) {
    if (env && (n <= 0 || (pcm && out))) return true;
    APM_LOG(kSource, "%s: bad arguments env=%p pcm=%p n=%d out=%p\n", name,
            static_cast<const void*>(env), pcm, n, out);
    return false;
}

}  // namespace envelope_detail

void envelope_reset(Envelope* env) {
    if (!env) {
        APM_LOG(envelope_detail::kSource, "envelope_reset: no record\n");
        return;
    }
    env->level = envelope_detail::kSilenceDb;
}

void envelope_cfg(Envelope* env) {
    if (!env) {
        APM_LOG(envelope_detail::kSource, "envelope_cfg: no record\n");
        return;
    }
    // The steps add up to 80 dB over releasems milliseconds: at 16000 Hz and 100 ms each frame
    // falls 0.05 dB, and 1600 frames make 80. Changing either input needs another call.
    env->decay = 80000.0f / (static_cast<float>(env->samplerate) * env->releasems);
    LevelDbTable();
}

void envelope_proc(Envelope* env, const int16_t* pcm, int32_t n, float* out) {
    if (!envelope_detail::Usable("envelope_proc", env, pcm, n, out)) return;
    envelope_detail::check_block(envelope_detail::kSource, __LINE__, env, n);
    // out receives one value per frame, not per sample: n / channel in all.
    envelope_detail::RunAny(env, pcm, n / env->channel, [out](int32_t i, float e) { out[i] = e; });
}

float envelopeagvdb_proc(Envelope* env, const int16_t* pcm, int32_t n) {
    // With no output array, pcm stands in for out in the test.
    if (!envelope_detail::Usable("envelopeagvdb_proc", env, pcm, n, pcm)) return -150.0f;
    envelope_detail::check_block(envelope_detail::kSource, __LINE__, env, n);
    const int32_t frames = n / env->channel;
    APM_CHECK_OP(envelope_detail::kSource, __LINE__, "frames <= 1056", frames, <=,
                 kEnvelopeAvgMaxFrames);
    if (frames == 0) return env->level;  // no mean to take: nothing moves
    float sum = 0.0f;
    envelope_detail::RunAny(env, pcm, frames, [&sum](int32_t, float e) { sum += e; });
    // This averages the dB values themselves, not the signal power.
    return sum / static_cast<float>(frames);
}

}  // namespace zanfo_apm
