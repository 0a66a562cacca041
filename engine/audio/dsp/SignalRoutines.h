#pragma once
// Small routines shared by voice processing: a block-mean calculator, the processor feature
// query, float-to-16-bit conversion with saturation and halving the sample rate of 16-bit audio.
// None allocates. A call with broken limits (a null pointer) logs one line and writes nothing.
// Thread contract: the functions over caller records belong to the record's owner; the feature
// query and speex_sse_get read process-wide values that never change, from any thread.

#include <cstddef>
#include <cstdint>

namespace zanfo_apm {

struct BlockMean {
    size_t length;
    size_t count;
    float sum;
    float mean;
};

void block_mean_init(BlockMean* bm, size_t length);
// Clears count, sum and mean.
void block_mean_reset(BlockMean* bm);
// Adds a value; every `length`-th value stores the block's mean and starts a new block.
void block_mean_add(BlockMean* bm, float value);
// True right after a block was completed (no value of the next block yet).
bool block_mean_empty(const BlockMean* bm);
float block_mean_get(const BlockMean* bm);

// 1 when the processor has the feature: 0 = SSE2 (cpuid leaf 1, EDX bit 26), 1 = SSE3 (ECX bit
// 0). Any other feature, or a processor other than x86, gives 0.
int cpu_has_feature(int feature);
// The process-wide entry through which callers ask; it points at cpu_has_feature.
using CpuFeatureQuery = int (*)(int feature);
extern const CpuFeatureQuery cpu_feature_query;

// The process-wide switch that allows the speex stage's SIMD kernels: 1.
int32_t speex_sse_get();

// Above 32767 gives 32767, below -32768 gives -32768, others are truncated toward zero; NaN
// gives 0.
void FloatToS16Sat(const float* in, int32_t n, int16_t* out);

// n / 2 outputs at half the rate through two chains of three first-order all-pass sections
// (the half-band filter of the fixed-point library). state[0..7] carries over between calls and
// starts at zeros.
void DownsampleBy2(const int16_t* in, size_t n, int16_t* out, int32_t state[8]);

}  // namespace zanfo_apm
