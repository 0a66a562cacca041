#pragma once
// The block analysis of the music/speech classifier: one 480-sample block at 24 kHz (samples at
// the 1/32768 scale) to 25 features.
//
// Window: the power-complementary sine window w[n] = sin(pi (n + 0.5) / 480), stored as its
// first 240 values and used symmetrically. The windowed block is the real part of a 480-point
// complex FFT (imaginary part 0; forward, scaled by 1/480); bins 1 to 239 are read.
// Per bin: the phase in turns (a fast two-argument arc tangent, error below 0.004 rad), its
// first and second differences from block to block wrapped to [-0.5, 0.5), and the tonality
// t = max(0, 1 - 4 |second difference|)^2 (a steady partial advances its phase evenly: t near 1;
// noise averages about 0.17).
// Bands: 18 bands over the bin edges 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112,
// 136, 160, 192, 240 (50 Hz per bin); band energy E_b (sum of |X|^2), log energy
// L_b = ln(E_b + floor_b) with floor_b = 1e-9 x the band's width (white noise near -60 dBFS).
// A spectrum that is not a number, or a band energy of 1e9 or more, makes the block invalid.
// Cepstrum: the orthonormal DCT-II of the 18 log energies, coefficients 0 to 7. An 8-block ring
// keeps the log energies and cepstra.
// Features (in this order; the network normalises them by the training set's means and scales):
//   0      smoothed c0 (DCT of the ring's mean log energies) minus the loudness tracker (the
//          largest c0, falling by 0.01 per block)
//   1-7    smoothed c1 .. c7
//   8-13   cepstral change: mean |c_i(t) - c_i(t-1)| over the ring, i = 0 .. 5
//   14-17  running standard deviation of c0 .. c3 (exponential, 1/32 per block)
//   18     tonality: the energy-weighted mean of t over bins 4 to 239
//   19     tonality slope: least-squares slope of the band tonalities over the band index
//   20     noisiness: spectral flatness (geometric over arithmetic mean) of bins 4 to 239
//   21     activity: ln of the block energy above its minimum tracker (rising 0.02 per block),
//          0 to 20
//   22     bandwidth: the highest band above the floor and 1e-4 of the strongest band, / 18
//   23     stationarity: mean over bands of the standard deviation of L_b over the ring
//   24     low-energy share: running share (1/50 per block) of blocks whose ln energy lies more
//          than ln 4 below its running mean
// Thread contract: one analysis record, one thread at a time. Nothing allocates.

#include <cstdint>

#include "engine/audio/processing/classifier/MixedRadixFft.h"

namespace zanfo_apm {

constexpr int kTonalityFftSize = 480;
constexpr int kTonalityBins = 240;
constexpr int kTonalityBufferSize = 720;
constexpr int kTonalityBands = 18;
constexpr int kTonalityCepstra = 8;
constexpr int kTonalityRing = 8;
constexpr int kTonalityFeatures = 25;

extern const int16_t kTonalityBandEdges[kTonalityBands + 1];

struct TonalityAnalysis {
    float angle[kTonalityBins];
    float d_angle[kTonalityBins];
    float d2_angle[kTonalityBins];
    float lowE[kTonalityBands];  // per-band trackers (set on the first analysed block)
    float highE[kTonalityBands];
    float logE[kTonalityRing][kTonalityBands];
    float cepstrum[kTonalityRing][kTonalityCepstra];
    int32_t ringIndex;
    int32_t ringCount;  // blocks in the ring, at most kTonalityRing
    float cepMean[4];
    float cepVar[4];
    float loudness;
    float energyFloor;  // minimum tracker of the block's ln energy
    float energyMean;   // running mean of the block's ln energy
    float lowEnergyShare;
    float prevTonality;
    int32_t prevBandwidth;
    int32_t analysed;  // blocks analysed (saturating)
    float features[kTonalityFeatures];
};

struct TonalityBlockValues {
    float tonality;
    float tonalitySlope;
    float noisiness;
    float activity;
    int32_t bandwidth;
    float maxPitchRatio;
};

// Clears the record.
void tonality_analysis_reset(TonalityAnalysis* a);

// Analyses the first 480 samples of `block` with the FFT set-up `fft` (480 points) into
// a->features and *values; false (the record keeps its trackers) for an invalid block.
bool tonality_block_features(TonalityAnalysis* a, const KfftState* fft, const float* block,
                             TonalityBlockValues* values);

// atan2(y, x) by a rational approximation; 0 for (0, 0).
float tonality_fast_atan2(float y, float x);

}  // namespace zanfo_apm
