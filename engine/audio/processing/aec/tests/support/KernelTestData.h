#pragma once
// Test data for the canceller's kernels: random spectra and filters at chosen scales, the kernel
// sets a machine can run (plain; SSE2 on x86; NEON natively on ARM, else through SIMDe), and the
// peak-relative difference used to compare a set with the plain one.
// Thread contract: none; each test owns what it makes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/AecKernels.h"
#include "engine/audio/processing/aec/AecSpectra.h"

namespace zanfo_apm::aec_test {

// One spectrum (float[2][kAecBins]) as a copyable value.
struct Spectrum {
    float v[2][kAecBins];
};
// Partitioned spectra (float[2][kAecPartitionFloats]); large, so tests keep them on the heap.
struct Partitioned {
    float v[2][kAecPartitionFloats];
};

// Real and imaginary parts uniform in -peak..peak. Bins 0 and 128 get imaginary parts of 0, as a
// real transform gives, unless `full` asks for every value.
Spectrum RandomSpectrum(std::mt19937& random, float peak, bool full = false);
// Every slot random; the imaginary parts of bins 0 and 128 are 0.
std::unique_ptr<Partitioned> RandomPartitioned(std::mt19937& random, float peak);
// Values whose logarithm is uniform: magnitudes spread over peak * 10^-decades .. peak.
void RandomPowers(std::mt19937& random, float peak, float decades, float out[kAecBins]);
CoherenceState RandomCoherence(std::mt19937& random, float peak);

struct KernelSet {
    std::string name;
    AecKernels table;
    double tolerance;  // peak-relative difference allowed against the plain set
};
// The plain set first, then the SIMD sets this machine can run.
std::vector<KernelSet> KernelSets();

// max |got - want| / peak over n values (peak: the reference's scale; 1 when it is 0).
double PeakRelative(const float* got, const float* want, size_t n, double peak);
// max |x| over n values.
double Peak(const float* x, size_t n);
// True when every value is finite.
bool AllFinite(const float* x, size_t n);

}  // namespace zanfo_apm::aec_test
