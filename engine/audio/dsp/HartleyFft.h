#pragma once
// Real and complex FFTs built on a fast Hartley transform, in single precision, in place, for
// power-of-two lengths n >= 4. Unnormalised: a forward and an inverse transform multiply the
// signal by n. `fft_memory` wraps the real transform with a work buffer made once.
// Nothing is shared but an immutable twiddle table built once on first use (thread-safe; fixed
// storage, no heap); longer transforms than the table rotate their own twiddles per call. So
// transforms on separate buffers may run on any number of threads at once and give the same
// bits. Up to 4096 points a call uses a 16 KB stack copy of its input. A length that is not a
// power of two >= 4 (or a null pointer) leaves the data untouched and logs one line (source
// "commath"). No allocation except fft_con.
// Thread contract: the transforms are stateless; an fft_memory has one owner, one thread at a time.

#include <cstdint>
#include <memory>

namespace zanfo_aem {

// H[k] = sum x[m] (cos(2 pi k m / n) + sin(2 pi k m / n)).
void fht_transform(float* x, int n);
// After: x[k] = sum x[m] cos(2 pi k m / n) for k = 0 .. n/2, x[n - k] = sum x[m] sin(...) for
// k = 1 .. n/2 - 1.
void fht_realfft(int n, float* x);
// Inverse of fht_realfft's layout, unnormalised.
void fht_realifft(int n, float* x);
// Complex transforms on split arrays: fht_fft gives sum z[m] e^(-2 pi i k m / n), fht_ifft the
// same with +i (n times the inverse).
void fht_fft(int n, float* re, float* im);
void fht_ifft(int n, float* re, float* im);

struct fft_memory {
    int32_t size;  // n, a power of two >= 4
    int32_t bins;  // n / 2 + 1
    float* work;   // n floats, zeroed at creation
};

// A new record with its work buffer, or null (logged) for a bad size or short memory.
fft_memory* fft_con(int n);
// Frees work and the record; null is ignored.
void fft_des(fft_memory* mem);

struct FftMemoryDeleter {
    void operator()(fft_memory* mem) const { fft_des(mem); }
};
// Owner of an fft_con record: FftMemoryPtr fft(fft_con(512));
using FftMemoryPtr = std::unique_ptr<fft_memory, FftMemoryDeleter>;

// re[k] = sum in[m] cos(2 pi k m / n) for k = 0 .. n/2; im[k] = sum in[m] sin(...) for
// k = 1 .. n/2 - 1, im[0] = im[n/2] = 0. in is not changed. Returns 0, or -1 for bad arguments.
int fft_forward(fft_memory* mem, const float* in, float* re, float* im);
// The inverse of fft_forward's layout: out = n times the signal that was transformed.
int fft_inverse(fft_memory* mem, const float* re, const float* im, float* out);

}  // namespace zanfo_aem
