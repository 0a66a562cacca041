/*
 * Turns each 160-sample frame into one pitch lag, or 0 when no pitch is found. pitch_proc checks
 * the record, filters the frame and slides it into `win`, which holds the previous and the current
 * filtered frame, so that a correlation at lags up to 147 has earlier samples to read. Only then
 * does it decide whether the frame is loud enough to search. The filter states and `win` carry
 * from call to call, so frames must arrive in order and without gaps, after pitch_reset and
 * pitch_cfg.
 */
#include "engine/audio/dsp/PitchEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/MathKernels.h"
#include "engine/audio/dsp/PitchLagScores.h"

namespace zanfo_aem {

namespace estpitch_detail {
namespace {

constexpr const char* kSource = "estpitch";

// Fifth-order low-pass at 8000 Hz; a[0] is taken as 1 by the filter.
constexpr float kLowPassB[6] = {0.008233f, -0.004879f, 0.007632f, 0.007632f, -0.004879f, 0.008233f};
// The b values sum to 0.021972 and the a values to 0.0220, so a constant input passes with a gain
// of about 1; changing one coefficient alone shifts that gain.
constexpr float kLowPassA[6] = {1.0f, -3.6868f, 5.8926f, -5.0085f, 2.2518f, -0.4271f};
constexpr int kMovingAverage = 9;
// A shorter lag range takes over when its best score reaches this share of the chosen one.
constexpr double kShorterLagShare = 0.96;

struct LagRange {
    int lo;
    int hi;
};
// Longest lags first: pitch_proc starts from entry 0 and lets the later, shorter ranges take over,
// so the order matters.
constexpr LagRange kRanges[3] = {{80, kPitchLagMax}, {40, 79}, {kPitchLagMin, 39}};

struct Peak {
    float score;
    int lag;
};

static_assert(sizeof(pitch_memory) <= 128 * 1024, "pitch_memory is embedded in its owners");

// The filters must be the kinds pitch_cfg loads, with counts fliter_proc accepts, so that
// neither refuses halfway through a frame.
bool FiltersUsable(const pitch_memory& mem) {
    const filter_memory& lp = mem.lp;
    const filter_memory& ma = mem.ma;
    const bool lp_ok = lp.type == kFilterTypeIir && lp.channels == 1 && lp.nb >= 1 &&
                       lp.nb <= kFilterCoefficients && lp.na >= 1 && lp.na <= kFilterCoefficients;
    const bool ma_ok = ma.type == kFilterTypeMovingAverage && ma.channels == 1 && ma.nb >= 1 &&
                       ma.nb <= kFilterHistory && ma.chan[0].pos >= 0 && ma.chan[0].pos < ma.nb;
    return lp_ok && ma_ok;
}

// Mean removed, truncated toward zero and kept in 16 bits.
void RemoveMean(const int16_t* frame, int16_t* out) {
    const float m = EXmath(frame, N_FRAMELEN);
    for (int i = 0; i < N_FRAMELEN; ++i) {
        const float v = static_cast<float>(frame[i]) - m;
        out[i] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(v), -32768, 32767));
    }
}

// Frame level in dB of the current half of the window; -inf for silence.
double Level(const int16_t* current) {
    int64_t energy = 0;
    for (int i = 0; i < N_FRAMELEN; ++i) energy += int32_t{current[i]} * int32_t{current[i]};
    // A constant amplitude of 100 gives 10 * log10(10000) = 40 dB.
    return 10.0 * std::log10(static_cast<double>(energy) / N_FRAMELEN);
}

// The first lag of the range with the largest score; an undefined score (NaN) never wins.
Peak BestInRange(const float* scores, LagRange range) {
    // A range whose scores are all undefined keeps -1 and its lowest lag, which pulls the final
    // score down.
    Peak best{-1.0f, range.lo};
    for (int lag = range.lo; lag <= range.hi; ++lag) {
        const float r = scores[lag - kPitchLagMin];
        if (r > best.score) best = {r, lag};
    }
    return best;
}

}  // namespace
}  // namespace estpitch_detail

void pitch_reset(pitch_memory* mem) {
    if (!mem) {
        AEM_LOG(estpitch_detail::kSource, "pitch_reset: null record\n");
        return;
    }
    std::memset(mem->win, 0, sizeof mem->win);
    fliter_reset(&mem->lp);
    fliter_reset(&mem->ma);
    mem->enable = 1;
}

int pitch_cfg(pitch_memory* mem) {
    using namespace estpitch_detail;
    if (!mem) {
        AEM_LOG(kSource, "pitch_cfg: null record\n");
        return 0;
    }
    filter_memory& lp = mem->lp;
    std::copy(std::begin(kLowPassB), std::end(kLowPassB), lp.b);
    std::copy(std::begin(kLowPassA), std::end(kLowPassA), lp.a);
    lp.nb = 6;
    lp.na = 6;
    lp.channels = 1;
    lp.type = kFilterTypeIir;
    filter_memory& ma = mem->ma;
    ma.nb = kMovingAverage;
    ma.channels = 1;
    ma.type = kFilterTypeMovingAverage;
    return 1;
}

int pitch_proc(pitch_memory* mem, const int16_t* frame, int n) {
    using namespace estpitch_detail;
    if (!mem || !frame || n != N_FRAMELEN) {
        AEM_LOG(kSource, "pitch_proc: bad arguments mem=%p frame=%p n=%d (frames are %d)\n",
                static_cast<const void*>(mem), static_cast<const void*>(frame), n, N_FRAMELEN);
        return 0;
    }
    if (!FiltersUsable(*mem)) {
        AEM_LOG(kSource,
                "pitch_proc: filters not configured (lp type %d nb %d na %d, ma type %d nb %d)\n",
                mem->lp.type, mem->lp.nb, mem->lp.na, mem->ma.type, mem->ma.nb);
        return 0;
    }
    mem->nccf = 0.0f;

    int16_t* current = mem->win + N_FRAMELEN;
    int16_t filtered[N_FRAMELEN];
    RemoveMean(frame, filtered);
    fliter_proc(&mem->lp, filtered, N_FRAMELEN, filtered);
    fliter_proc(&mem->ma, filtered, N_FRAMELEN, filtered);
    // The old current half must move down before the new frame overwrites it. This happens for
    // quiet frames too, so that the next search sees the true past.
    std::memcpy(mem->win, current, sizeof(int16_t) * N_FRAMELEN);
    std::memcpy(current, filtered, sizeof(int16_t) * N_FRAMELEN);

    // The negated comparison also ends the search when the threshold is NaN.
    if (!(Level(current) > static_cast<double>(mem->energy_thr)) || mem->enable == 0) return 0;

    float scores[kPitchLagCount];
    PitchLagScores(current, scores, PitchLanesBest());
    Peak peaks[3];
    for (int k = 0; k < 3; ++k) peaks[k] = BestInRange(scores, kRanges[k]);
    Peak chosen = peaks[0];
    // A signal that repeats every 40 samples also repeats every 80, so the shorter lag is
    // favoured. The bar follows the newly chosen peak: with peaks 0.90, 0.87 and 0.85 it is 0.864,
    // then 0.835, and the shortest range wins.
    for (int k = 1; k < 3; ++k)
        if (static_cast<double>(peaks[k].score) >= kShorterLagShare * chosen.score)
            chosen = peaks[k];
    const float score = (peaks[0].score + peaks[1].score + peaks[2].score) / 3.0f + chosen.score;
    mem->nccf = score;
    return score > mem->score_thr ? chosen.lag : 0;
}

}  // namespace zanfo_aem
