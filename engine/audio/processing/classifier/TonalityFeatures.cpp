/*
 * Derives 25 features and a few summary values from one 480-sample block. The block is windowed
 * and transformed, each bin gets an energy and a phase-steadiness score, and both are pooled into
 * 18 bands. The band log energies then feed trackers and a ring of recent blocks in
 * TonalityAnalysis, from which most features are computed. Blocks must arrive in order, because
 * phase differences, trackers and ring refer to the blocks before.
 */
#include "engine/audio/processing/classifier/TonalityFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zanfo_apm {

namespace tonality_features_detail {

constexpr double kPi = 3.14159265358979323846;

struct Tables {
    float window[kTonalityBins];
    float dct[kTonalityCepstra][kTonalityBands];
    Tables() {
        for (int n = 0; n < kTonalityBins; ++n) {
            // Half the window is enough, as it is symmetric: sample 479 - n has the same weight as
            // sample n.
            window[n] = static_cast<float>(std::sin(kPi * (n + 0.5) / kTonalityFftSize));
        }
        for (int k = 0; k < kTonalityCepstra; ++k) {
            // Orthonormal scaling: 18 equal log energies v give c0 = v * sqrt(18) and zero for the
            // other coefficients.
            const double norm = std::sqrt((k == 0 ? 1.0 : 2.0) / kTonalityBands);
            for (int b = 0; b < kTonalityBands; ++b) {
                dct[k][b] =
                    static_cast<float>(norm * std::cos(kPi * (b + 0.5) * k / kTonalityBands));
            }
        }
    }
};

const Tables& GetTables() {
    // Built once on the first call, with initialisation that the language makes thread-safe, and
    // read-only afterwards.
    static const Tables tables;
    return tables;
}

// Brings a phase in turns into [-0.5, 0.5): 0.9 becomes -0.1 and 0.5 becomes -0.5.
inline float Wrap(float turns) {
    return turns - std::floor(turns + 0.5f);
}

void Dct(const float* log_e, float* cep) {
    const Tables& t = GetTables();
    for (int k = 0; k < kTonalityCepstra; ++k) {
        float sum = 0.0f;
        for (int b = 0; b < kTonalityBands; ++b) sum += t.dct[k][b] * log_e[b];
        cep[k] = sum;
    }
}

}  // namespace tonality_features_detail

// Half-open bin ranges, 50 Hz per bin at 24 kHz: the first band is bins 4 to 7, from 200 Hz, and
// the last ends at 12 kHz. Bins below 4 belong to no band.
const int16_t kTonalityBandEdges[kTonalityBands + 1] = {4,  8,  12, 16, 20,  24,  28,  32,  40, 48,
                                                        56, 64, 80, 96, 112, 136, 160, 192, 240};

void tonality_analysis_reset(TonalityAnalysis* a) {
    // A zero analysed count makes the next block reseed the trackers.
    std::memset(a, 0, sizeof(*a));
}

float tonality_fast_atan2(float y, float x) {
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    // Keeps 0 / 0 out of the division below.
    if (ax == 0.0f && ay == 0.0f) return 0.0f;
    constexpr float kQuarter = 0.78539816f;
    float angle;
    // Dividing the smaller by the larger keeps z in 0 to 1, where the polynomial fits. Both
    // branches give pi / 4 at z = 1, so they join without a jump.
    if (ay <= ax) {
        const float z = ay / ax;
        angle = z * (kQuarter + 0.273f * (1.0f - z));
    } else {
        const float z = ax / ay;
        angle = 2.0f * kQuarter - z * (kQuarter + 0.273f * (1.0f - z));
    }
    // Mirrors the first-quadrant angle into the left half, then the sign of y picks the lower
    // half: y = 1, x = -1 gives pi - pi / 4, about 2.356.
    if (x < 0.0f) angle = 4.0f * kQuarter - angle;
    return y < 0.0f ? -angle : angle;
}

bool tonality_block_features(TonalityAnalysis* a, const KfftState* fft, const float* block,
                             TonalityBlockValues* values) {
    using namespace tonality_features_detail;
    const Tables& tables = GetTables();
    KfftCpx in[kTonalityFftSize];
    KfftCpx out[kTonalityFftSize];
    for (int n = 0; n < kTonalityBins; ++n) {
        in[n] = {tables.window[n] * block[n], 0.0f};
        in[kTonalityFftSize - 1 - n] = {tables.window[n] * block[kTonalityFftSize - 1 - n], 0.0f};
    }
    kfft_forward(fft, in, out);
    for (int k = 0; k < kTonalityBins; ++k) {
        // Leaves before the history is touched, so a NaN block cannot spoil later phase
        // differences.
        if (std::isnan(out[k].r) || std::isnan(out[k].i)) return false;
    }

    float bin_energy[kTonalityBins];
    float bin_tonality[kTonalityBins];
    // Entry 0 of both arrays stays unset; later loops must start at bin 1 or above, and they start
    // at 4.
    for (int k = 1; k < kTonalityBins; ++k) {
        bin_energy[k] = out[k].r * out[k].r + out[k].i * out[k].i;
        const float angle = tonality_fast_atan2(out[k].i, out[k].r) * static_cast<float>(0.5 / kPi);
        // d1 is the phase advance since the last block, in turns, and d2 the change of that
        // advance. A steady sinusoid advances equally each time, so d2 is near 0 and the score
        // near 1. A d2 of 0.1 scores 0.6 * 0.6 = 0.36, and 0.25 or more scores 0. After a reset
        // the third block is the first with real history behind d2.
        const float d1 = Wrap(angle - a->angle[k]);
        const float d2 = Wrap(d1 - a->d_angle[k]);
        a->angle[k] = angle;
        a->d_angle[k] = d1;
        a->d2_angle[k] = d2;
        const float t = std::max(0.0f, 1.0f - 4.0f * std::fabs(d2));
        bin_tonality[k] = t * t;
    }

    float band_e[kTonalityBands];
    float band_t[kTonalityBands];
    float log_e[kTonalityBands];
    for (int b = 0; b < kTonalityBands; ++b) {
        float e = 0.0f;
        float te = 0.0f;
        for (int k = kTonalityBandEdges[b]; k < kTonalityBandEdges[b + 1]; ++k) {
            e += bin_energy[k];
            te += bin_energy[k] * bin_tonality[k];
        }
        // Written as a negated comparison so that NaN is refused too. The phase history has
        // already moved on here, but trackers and rings have not.
        if (!(e < 1e9f)) return false;
        const float floor_e =
            1e-9f * static_cast<float>(kTonalityBandEdges[b + 1] - kTonalityBandEdges[b]);
        band_e[b] = e;
        // Energy-weighted mean of the bin scores; the floor pulls a silent band to 0.2 instead of
        // dividing by zero.
        band_t[b] = (te + 0.2f * floor_e) / (e + floor_e);
        log_e[b] = std::log(e + floor_e);
    }

    // Trackers and rings.
    const bool first = a->analysed == 0;
    // The count stops at a million, so it cannot overflow; only zero has a meaning here.
    if (a->analysed < 1000000) ++a->analysed;
    for (int b = 0; b < kTonalityBands; ++b) {
        if (first) {
            // The extreme seeds lose to the first log energy at once. From then on lowE drops
            // immediately and rises by at most 0.02 per block, and highE does the reverse.
            a->lowE[b] = 1e10f;
            a->highE[b] = -1e10f;
        }
        a->lowE[b] = std::min(log_e[b], a->lowE[b] + 0.02f);
        a->highE[b] = std::max(log_e[b], a->highE[b] - 0.02f);
    }
    float cep[kTonalityCepstra];
    Dct(log_e, cep);
    const int slot = a->ringIndex;
    std::memcpy(a->logE[slot], log_e, sizeof(log_e));
    std::memcpy(a->cepstrum[slot], cep, sizeof(cep));
    // After this step the newest entry sits at ringIndex - 1, and filled is at least 1, so the
    // divisions by it are defined.
    a->ringIndex = (slot + 1) % kTonalityRing;
    if (a->ringCount < kTonalityRing) ++a->ringCount;
    const int filled = a->ringCount;

    float* f = a->features;
    // 0-7: cepstrum of the ring's mean log energies.
    float mean_log[kTonalityBands] = {};
    for (int r = 0; r < filled; ++r) {
        for (int b = 0; b < kTonalityBands; ++b) mean_log[b] += a->logE[r][b];
    }
    for (int b = 0; b < kTonalityBands; ++b) mean_log[b] /= static_cast<float>(filled);
    float smooth[kTonalityCepstra];
    Dct(mean_log, smooth);
    // A peak follower on c0: it jumps up at once and sinks by 0.01 per block, so f[0] measures the
    // level against recent loudness.
    a->loudness = first ? cep[0] : std::max(cep[0], a->loudness - 0.01f);
    f[0] = smooth[0] - a->loudness;
    for (int k = 1; k < kTonalityCepstra; ++k) f[k] = smooth[k];

    // 8-13: mean absolute cepstral change over the ring (oldest first).
    for (int i = 0; i < 6; ++i) {
        float sum = 0.0f;
        // r = 1 compares the newest block with the one before it, and each step goes one block
        // back. Three filled entries give two pairs.
        for (int r = 1; r < filled; ++r) {
            const int now = (a->ringIndex + kTonalityRing - r) % kTonalityRing;
            const int before = (now + kTonalityRing - 1) % kTonalityRing;
            sum += std::fabs(a->cepstrum[now][i] - a->cepstrum[before][i]);
        }
        f[8 + i] = filled > 1 ? sum / static_cast<float>(filled - 1) : 0.0f;
    }

    // 14-17: running deviation of c0 .. c3.
    for (int i = 0; i < 4; ++i) {
        if (first) {
            a->cepMean[i] = cep[i];
            a->cepVar[i] = 0.0f;
        }
        // The deviation is taken against the old mean, before the mean moves by 1/32 of it. The
        // first block therefore yields 0.
        const float d = cep[i] - a->cepMean[i];
        a->cepMean[i] += d / 32.0f;
        a->cepVar[i] = a->cepVar[i] * (31.0f / 32.0f) + d * d / 32.0f;
        f[14 + i] = std::sqrt(a->cepVar[i]);
    }

    // 18: tonality; 20: flatness.
    float total = 0.0f;
    float weighted = 0.0f;
    float log_sum = 0.0f;
    float low_share = 0.0f;
    for (int k = 4; k < kTonalityBins; ++k) {
        // The small offset keeps the logarithm finite and total above zero for digital silence.
        const float e = bin_energy[k] + 1e-9f;
        total += e;
        weighted += e * bin_tonality[k];
        log_sum += std::log(e);
        if (k < 64) low_share += e;
    }
    const float count = static_cast<float>(kTonalityBins - 4);
    const float tonality = weighted / total;
    f[18] = tonality;
    // Geometric mean over arithmetic mean: 1 for equal bin energies, near 0 when a single bin
    // dominates.
    const float flatness = std::exp(log_sum / count) / (total / count);
    f[20] = flatness;

    // 19: slope of the band tonalities over the band index.
    {
        float sx = 0.0f;
        float sy = 0.0f;
        float sxx = 0.0f;
        float sxy = 0.0f;
        for (int b = 0; b < kTonalityBands; ++b) {
            const float x = static_cast<float>(b);
            sx += x;
            sy += band_t[b];
            sxx += x * x;
            sxy += x * band_t[b];
        }
        const float nb = static_cast<float>(kTonalityBands);
        // Least-squares slope per band times 18. Tonality rising by 0.05 per band gives 0.9, and
        // the denominator is a constant 8721.
        f[19] = (nb * sxy - sx * sy) / (nb * sxx - sx * sx) * nb;
    }

    // 21: activity above the block-energy floor.
    const float log_total = std::log(total);
    if (first) {
        a->energyFloor = log_total;
        a->energyMean = log_total;
    }
    // The floor follows drops at once and climbs by 0.02 per block: a jump of 3 in log energy
    // gives an activity of 2.98.
    a->energyFloor = std::min(log_total, a->energyFloor + 0.02f);
    f[21] = std::clamp(log_total - a->energyFloor, 0.0f, 20.0f);

    // 22: bandwidth.
    float strongest = 0.0f;
    for (int b = 0; b < kTonalityBands; ++b) strongest = std::max(strongest, band_e[b]);
    int32_t bandwidth = 0;
    for (int b = 0; b < kTonalityBands; ++b) {
        const float width = static_cast<float>(kTonalityBandEdges[b + 1] - kTonalityBandEdges[b]);
        // A band must pass both an absolute floor and 1/10000 of the strongest band. The highest
        // passing band wins even if lower ones fail, and silence leaves 0.
        if (band_e[b] > 2e-9f * width && band_e[b] > 1e-4f * strongest) bandwidth = b + 1;
    }
    f[22] = static_cast<float>(bandwidth) / kTonalityBands;

    // 23: stationarity: deviation of each band's log energy over the ring.
    {
        float sum = 0.0f;
        for (int b = 0; b < kTonalityBands; ++b) {
            float var = 0.0f;
            for (int r = 0; r < filled; ++r) {
                // Reuses the ring mean from features 0 to 7; with one entry the deviation is 0.
                const float d = a->logE[r][b] - mean_log[b];
                var += d * d;
            }
            sum += std::sqrt(var / static_cast<float>(filled));
        }
        f[23] = sum / kTonalityBands;
    }

    // 24: share of low-energy blocks.
    const float is_low = log_total < a->energyMean - 1.3862944f ? 1.0f : 0.0f;
    a->energyMean += (log_total - a->energyMean) / 50.0f;
    a->lowEnergyShare += (is_low - a->lowEnergyShare) / 50.0f;
    f[24] = a->lowEnergyShare;

    a->prevTonality = tonality;
    a->prevBandwidth = bandwidth;
    // The caller's values are written only on success.
    values->tonality = tonality;
    values->tonalitySlope = f[19];
    values->noisiness = 1.0f - flatness;
    values->activity = f[21];
    values->bandwidth = bandwidth;
    values->maxPitchRatio = low_share / total;
    return true;
}

}  // namespace zanfo_apm
