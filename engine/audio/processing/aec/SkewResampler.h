#pragma once
// The far-end skew resampler: stretches or squeezes far-end frames by 1 + skew (linear
// interpolation, one sample of history) when the render and capture clocks drift apart, and
// estimates that skew once from the first 400 raw skew values the caller reports.
// One channel of float samples at the 16-bit scale; frames of at most kSkewResamplerMaxFrame
// samples. Output is the input delayed by one sample: out[0] of a frame with skew 0 is the last
// sample of the previous frame.
// Thread contract: one record, one thread at a time. Only SkewResampler_Create allocates.
// Ownership: SkewResampler_Create allocates, SkewResampler_Free frees (SkewResamplerPtr for C++
// owners).
// Refusals (null pointers, frames over the limit, skews outside kSkewResamplerMinSkew ..
// kSkewResamplerMaxSkew) return -1 with one line through the voice-processing log and change
// nothing.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zanfo_apm {

constexpr size_t kSkewResamplerBufferSize = 640;
// Where the current frame starts in `buffer`: y[k] = buffer[kSkewResamplerHistory + k].
constexpr size_t kSkewResamplerHistory = 160;
// The longest frame that fits the buffer with its look-ahead sample.
constexpr size_t kSkewResamplerMaxFrame = kSkewResamplerBufferSize - kSkewResamplerHistory - 1;
// Resample accepts skews in this range (the front end clamps to it).
constexpr float kSkewResamplerMinSkew = -0.5f;
constexpr float kSkewResamplerMaxSkew = 1.0f;
// Raw skew values collected before the one estimate.
constexpr int32_t kSkewResamplerRawCount = 400;

// At most this many samples come out of a frame of n: 1 + skew >= 0.5 and the carried position
// is never negative, so ceil(n / 0.5) = 2n, plus one for float rounding.
constexpr size_t SkewResamplerMaxOutput(size_t n) {
    return 2 * n + 1;
}

struct SkewResampler {
    float buffer[kSkewResamplerBufferSize];  // history and look-ahead of the current frame
    float position;                          // fractional read position carried between frames
    int32_t device_rate;
    int32_t raw_skew[kSkewResamplerRawCount];
    int32_t skew_index;  // values collected; kSkewResamplerRawCount + 1 once estimated
    float skew_estimate;
};

// A new record, contents undefined until SkewResampler_Init; null when memory runs out.
SkewResampler* SkewResampler_Create();

// Zeroes the history, the position, the raw values, their count and the estimate, and stores
// the device rate, which sets the limits of the estimate's outlier filter. 0, or -1 for a null
// record.
int32_t SkewResampler_Init(SkewResampler* rec, int32_t device_rate);

// Frees a record made by SkewResampler_Create; null is ignored.
void SkewResampler_Free(SkewResampler* rec);

// Resamples the n samples of `in` by 1 + skew into `out`, which must hold
// SkewResamplerMaxOutput(n) samples; *n_out receives the count written, about n / (1 + skew).
// The fractional position carries over, so consecutive frames form one continuous signal.
// 0, or -1 (refused, nothing changed) for null pointers, n > kSkewResamplerMaxFrame or a skew
// outside kSkewResamplerMinSkew .. kSkewResamplerMaxSkew (NaN included).
int32_t SkewResampler_Resample(SkewResampler* rec, const float* in, size_t n, float skew,
                               float* out, size_t* n_out);

// Collects one raw skew value. The first 400 calls return 0 and leave *estimate alone; call 401
// estimates the skew (the slope of the cumulative raw skew over calls, outliers dropped), stores
// it in *estimate and returns 0, or -1 with estimate 0 when no value lies within the outlier
// limits; every later call gives the same estimate and returns 0. -1 for null pointers, with a log
// line, nothing changed.
int32_t SkewResampler_GetSkew(SkewResampler* rec, int32_t raw, float* estimate);

struct SkewResamplerDeleter {
    void operator()(SkewResampler* rec) const { SkewResampler_Free(rec); }
};
using SkewResamplerPtr = std::unique_ptr<SkewResampler, SkewResamplerDeleter>;

}  // namespace zanfo_apm
