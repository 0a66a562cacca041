/*
 * Smooths per-frame values over sliding windows. For pitch tracks, Gate shifts the raw lag into
 * `raw` and judges an older one against its neighbours, and Fold then shifts a value into `hist`,
 * updates the running sum and releases a mean once enough candidates in a row have passed. The
 * valueagv_memory functions keep a ring of 16-bit values through Push instead. Both kinds update
 * their sum by difference, so the sum and the history must be reset together, and a window length
 * must not change between resets.
 */
#include "engine/audio/dsp/PitchSmoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace pitchavg_detail {
namespace {

constexpr const char* kSource = "estpitch";
constexpr int kMaxDelay = 4;
// delay + prevnum: the gate reads raw[4 - delay] down to raw[5 - delay - prevnum].
constexpr int kMaxReach = kPitchAvgRaw - 1;
// Fold reads the value that just left the window at hist[49 - avglen], so 49 is the longest window
// whose leaving value is still stored.
constexpr int kMaxAvgLen = kPitchAvgHistory - 1;
// Inputs are clamped to this magnitude: 50 of them still fit a 32-bit sum.
constexpr int32_t kValueLimit = int32_t{1} << 25;
constexpr float kScoreUnits = 10000.0f;

static_assert(sizeof(pitchavg_memory) <= 128 * 1024 && sizeof(valueagv_memory) <= 128 * 1024,
              "the records are embedded in their owners");

int32_t ClampValue(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -kValueLimit, kValueLimit));
}

int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Stops at the maximum, so that an endless run cannot overflow and turn negative.
int32_t Increment(int32_t v) {
    return v < std::numeric_limits<int32_t>::max() ? v + 1 : v;
}

bool GateUsable(const char* name, const pitchavg_memory* mem) {
    if (!mem) {
        AEM_LOG(kSource, "%s: null record\n", name);
        return false;
    }
    if (mem->delay < 1 || mem->delay > kMaxDelay || mem->prevnum < 0 ||
        mem->delay + mem->prevnum > kMaxReach || mem->avglen < 1 || mem->avglen > kMaxAvgLen) {
        AEM_LOG(kSource, "%s: delay=%d prevnum=%d avglen=%d outside the record\n", name, mem->delay,
                mem->prevnum, mem->avglen);
        return false;
    }
    return true;
}

// Appends the raw lag and judges the candidate `delay` frames back: its value when it passes,
// else 0.
int32_t Gate(pitchavg_memory& m, int lag) {
    std::memmove(m.raw, m.raw + 1, sizeof(int32_t) * (kPitchAvgRaw - 1));
    m.raw[kPitchAvgRaw - 1] = ClampValue(lag);
    const int d = m.delay;
    // raw[5] is the newest lag. With delay 1 the candidate v is raw[4], its predecessor p is
    // raw[3] and its successor q is raw[5].
    const int64_t v = m.raw[5 - d];
    const int64_t p = m.raw[4 - d];
    const int64_t q = m.raw[6 - d];
    int32_t c = m.raw[5 - d];
    for (int k = 0; k < m.prevnum; ++k)
        if (m.raw[4 - d - k] == 0) c = 0;
    for (int k = 6 - d; k < kPitchAvgRaw; ++k)
        if (m.raw[k] == 0) c = 0;
    // A gap ends the voiced stretch and clears the flag. A non-zero candidate can leave here only
    // when `prevnum` is 0 and its predecessor is 0; it is then accepted without a jump test.
    if (c == 0 || p == 0 || q == 0) {
        m.jumpflag = 0;
        return c;
    }
    // After a rejected jump the predecessor is no longer a fair reference, so this test is skipped
    // until a zero lag clears the flag. With the defaults and lags 50, 50, 90, 90, the second 50
    // fails against the next 90 (-40 is below -22) and sets the flag; the first 90 is then
    // accepted despite its rise of 40.
    if (m.jumpflag == 0 && (v - p > m.maxup_prev || v - p < -int64_t{m.maxdown_prev})) c = 0;
    if (v - q > m.maxup_next || v - q < -int64_t{m.maxdown_next}) c = 0;
    if (c == 0) m.jumpflag = 1;
    return c;
}

// Appends `value` to the window; the run follows the gate's decision `accepted`.
float Fold(pitchavg_memory& m, int32_t value, bool accepted) {
    std::memmove(m.hist, m.hist + 1, sizeof(int32_t) * (kPitchAvgHistory - 1));
    m.hist[kPitchAvgHistory - 1] = value;
    // After the shift the window is the last `avglen` entries and the leaving value sits just
    // before them: with avglen 8, hist[41] leaves and hist[42] to hist[49] remain.
    m.sum = Saturate32(int64_t{m.sum} + value - m.hist[kPitchAvgHistory - 1 - m.avglen]);
    m.run = accepted ? Increment(m.run) : 0;
    float result = 0.0f;
    if (m.run > m.minrun) {
        result = static_cast<float>(m.sum) / static_cast<float>(m.avglen);
        // Running mean without stored results: three results averaging 50 followed by 54 give (3 *
        // 50 + 54) / 4 = 51.
        m.mean = (static_cast<float>(m.count) * m.mean + result) /
                 static_cast<float>(int64_t{m.count} + 1);
        m.count = Increment(m.count);
    }
    m.out = result;
    return result;
}

// trunc(score * 10000) within the input limit; NaN counts as 0.
int32_t ScaledScore(float score) {
    const float scaled = score * kScoreUnits;
    if (!(scaled == scaled)) return 0;
    // 2^25 is exact in float, so the clamped value always fits the integer cast. A score of
    // 0.87321 becomes 8732.
    const auto limit = static_cast<float>(kValueLimit);
    return static_cast<int32_t>(std::clamp(scaled, -limit, limit));
}

bool WindowUsable(const char* name, const valueagv_memory* mem) {
    if (!mem) {
        AEM_LOG(kSource, "%s: null record\n", name);
        return false;
    }
    if (mem->len < 1 || mem->len > kValueAgvSlots || mem->pos < 0 || mem->pos >= mem->len) {
        AEM_LOG(kSource, "%s: len=%d pos=%d outside 1..%d\n", name, mem->len, mem->pos,
                kValueAgvSlots);
        return false;
    }
    return true;
}

void Push(valueagv_memory& m, int16_t value) {
    // The old slot value must be subtracted before it is overwritten. A full window of 256 values
    // sums to at most 2^23 in magnitude, which float still holds exactly.
    m.sum = Saturate32(int64_t{m.sum} - m.hist[m.pos] + value);
    m.hist[m.pos] = value;
    m.pos = (m.pos + 1) % m.len;
}

int16_t TruncS16(float v) {
    if (!(v == v)) return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace
}  // namespace pitchavg_detail

void pitchavg_reset(pitchavg_memory* mem) {
    if (!mem) {
        AEM_LOG(pitchavg_detail::kSource, "pitchavg_reset: null record\n");
        return;
    }
    std::memset(mem->raw, 0, sizeof mem->raw);
    std::memset(mem->hist, 0, sizeof mem->hist);
    mem->jumpflag = 0;
    mem->sum = 0;
    mem->run = 0;
    mem->count = 0;
    mem->mean = 0.0f;
}

void pitchavg_cfg(pitchavg_memory* mem) {
    if (!mem) {
        AEM_LOG(pitchavg_detail::kSource, "pitchavg_cfg: null record\n");
        return;
    }
    mem->delay = 1;
    mem->prevnum = 1;
    mem->avglen = 8;
    // With minrun 9 a result needs ten accepted candidates, so none of the 8 averaged values is a
    // rejected 0. A steady lag fed from a reset record first gives a result on the 12th call.
    mem->minrun = 9;
    mem->maxup_prev = 20;
    mem->maxdown_prev = 20;
    mem->maxup_next = 20;
    mem->maxdown_next = 22;
}

float pitchavg_proc(pitchavg_memory* mem, int lag) {
    using namespace pitchavg_detail;
    if (!GateUsable("pitchavg_proc", mem)) return 0.0f;
    const int32_t c = Gate(*mem, lag);
    // A rejected candidate still enters the window, as 0.
    return Fold(*mem, c, c != 0);
}

float periodavg_proc(pitchavg_memory* mem, int lag, float score) {
    using namespace pitchavg_detail;
    if (!GateUsable("periodavg_proc", mem)) return 0.0f;
    const int32_t c = Gate(*mem, lag);
    // The score of this call is stored even when the gate rejects; the gate only steers the run.
    // `out` and `mean` stay in units of 1/10000, and only the returned value is scaled back.
    return Fold(*mem, ScaledScore(score), c != 0) / kScoreUnits;
}

void valueagv_reset(valueagv_memory* mem) {
    if (!mem) {
        AEM_LOG(pitchavg_detail::kSource, "valueagv_reset: null record\n");
        return;
    }
    std::memset(mem->hist, 0, sizeof mem->hist);
    mem->pos = 0;
    mem->sum = 0;
    // Call valueagv_cfg after this: with scale 0, valueagv_proc would give only zeros.
    mem->scale = 0.0f;
}

void valueagv_cfg(valueagv_memory* mem) {
    if (!mem || mem->len < 1 || mem->len > kValueAgvSlots) {
        AEM_LOG(pitchavg_detail::kSource, "valueagv_cfg: len=%d outside 1..%d\n",
                mem ? mem->len : 0, kValueAgvSlots);
        return;
    }
    mem->scale = 1.0f / static_cast<float>(mem->len);
}

void valueagv_proc(valueagv_memory* mem, const int16_t* in, int n, int16_t* out) {
    using namespace pitchavg_detail;
    if (!WindowUsable("valueagv_proc", mem)) return;
    if (!in || !out || n < 0) {
        AEM_LOG(kSource, "valueagv_proc: bad arguments in=%p out=%p n=%d\n",
                static_cast<const void*>(in), static_cast<const void*>(out), n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        // A fresh window counts its empty slots as zeros: with len 4, a steady input of 100 gives
        // 25, 50, 75, 100.
        Push(*mem, in[i]);
        out[i] = TruncS16(static_cast<float>(mem->sum) * mem->scale);
    }
}

int valuesum_proc(valueagv_memory* mem, int value) {
    using namespace pitchavg_detail;
    if (!WindowUsable("valuesum_proc", mem)) return 0;
    if (value < -32768 || value > 32767) {
        // Stored in 16 bits, such a value would make the sum drift from the window.
        AEM_LOG(kSource, "valuesum_proc: value %d beyond 16 bits\n", value);
        return mem->sum;
    }
    Push(*mem, static_cast<int16_t>(value));
    return mem->sum;
}

}  // namespace zanfo_aem
