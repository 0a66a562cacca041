// The Hartley-based transforms against numpy.fft.fft for n = 4 .. 4096 (and two longer ones):
// fht_transform is Re - Im, fht_fft the forward FFT, fht_ifft n times the inverse, fht_realfft and
// fft_forward the cosine and sine sums; inverses restore n times the signal; bad lengths touch
// nothing.

#include "engine/audio/dsp/HartleyFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem {
namespace hartley_fft_test {
namespace {

// Checks the Hartley-based transforms and their wrapper against double-precision numpy spectra of
// random complex signals. Signals() writes the inputs to a file, runs a Python script over them
// and caches the spectra, which several tests then share read-only. The real transforms are fed
// only the real part of a signal, so their expected sums are separated from the complex spectrum
// by symmetry. Error keeps the worst deviation of an output and its index, and Tolerance sets the
// limit from the length and the spectral peak. Further tests cover round trips, simple known
// spectra and rejected arguments.
struct Signal {
    int n;
    std::vector<float> re, im;     // the input
    std::vector<double> fre, fim;  // numpy.fft.fft(re + i im)
    double peak = 0;               // largest |fft|
};

std::vector<int> Lengths() {
    std::vector<int> n;
    // Eleven powers of two from 4 to 4096; with the two added below, 13 lengths in all. Each
    // length appears once, which the lookup by n in the round-trip test relies on.
    for (int len = 4; len <= 4096; len *= 2) n.push_back(len);
    // Longer transforms take the in-place bit reversal; past 65536 points the rotated twiddles.
    n.push_back(8192);
    n.push_back(1 << 17);
    return n;
}

// Random signals of every length with numpy's spectra, computed once for the file.
const std::vector<Signal>& Signals() {
    // A function-local static: the lambda runs on the first call, and later calls return the same
    // vector. The script therefore runs once, however many tests ask for the signals.
    static const std::vector<Signal> signals = [] {
        std::vector<Signal> out;
        std::mt19937 rng(4096);
        std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
        std::vector<float> flat;
        std::string sizes;
        for (int n : Lengths()) {
            Signal s;
            s.n = n;
            for (int i = 0; i < n; ++i) s.re.push_back(dist(rng));
            for (int i = 0; i < n; ++i) s.im.push_back(dist(rng));
            // The file has no header: each signal is n real values followed by n imaginary ones,
            // in the order of Lengths(). The sizes on the command line tell the script where to
            // cut.
            flat.insert(flat.end(), s.re.begin(), s.re.end());
            flat.insert(flat.end(), s.im.begin(), s.im.end());
            sizes += " " + std::to_string(n);
            out.push_back(std::move(s));
        }
        testkit::TempDir dir("f72_hartley");
        testkit::WriteFileBytes(dir.File("in.f32"), flat.data(), flat.size() * sizeof(float));
        const auto run = testkit::RunCommand(
            testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                   "engine/audio/dsp/tests/py/f72_hartley_ref.py") +
            " " + dir.File("in.f32") + " " + dir.File("out.f64") + sizes);
        const auto bytes = testkit::ReadFileBytes(dir.File("out.f64"));
        // The output must hold one double for each input float: a signal of n = 4 gives 8 floats
        // and expects 64 bytes back. Any other size returns an empty list, so the pointer walk
        // below cannot run past the data; the size assertion in TransformsMatchNumpy reports it.
        if (!run.ok() || bytes.size() != flat.size() * sizeof(double)) return std::vector<Signal>{};
        const auto* spectra = reinterpret_cast<const double*>(bytes.data());
        for (Signal& s : out) {
            s.fre.assign(spectra, spectra + s.n);
            s.fim.assign(spectra + s.n, spectra + 2 * s.n);
            // Steps over the n real and n imaginary values of this signal to the start of the next
            // one.
            spectra += 2 * s.n;
            for (int k = 0; k < s.n; ++k) s.peak = std::max(s.peak, std::hypot(s.fre[k], s.fim[k]));
        }
        return out;
    }();
    return signals;
}

// Single-precision transforms of n points: errors grow with log2 n, relative to the peak.
double Tolerance(const Signal& s) {
    // For n = 1024 this allows 2e-7 * 10 = 2e-6 of the peak. Bins that are nearly zero get the
    // same absolute limit, since rounding from the large bins spreads into them.
    return 2e-7 * std::log2(s.n) * s.peak;
}

// Largest |got - want| and where it is.
struct Error {
    double worst = 0;
    int at = -1;
    void Add(int k, double got, double want) {
        const double e = std::fabs(got - want);
        // Strictly greater, so `at` names the first of equal maxima and stays -1 while every
        // difference is zero.
        if (e > worst) worst = e, at = k;
    }
};

TEST(HartleyFftTest, TransformsMatchNumpy) {
    ASSERT_EQ(Signals().size(), Lengths().size()) << "numpy reference failed";
    for (const Signal& s : Signals()) {
        SCOPED_TRACE("n = " + std::to_string(s.n));
        const int n = s.n;
        const double tol = Tolerance(s);

        // The transforms overwrite their input, so each one gets its own copy. The copies are made
        // before the counter starts, or their allocations would be counted against the transforms.
        std::vector<float> h = s.re, r = s.re, re = s.re, im = s.im, inv_re_v = s.re,
                           inv_im_v = s.im;
        testkit::AllocationCounter counter;
        fht_transform(h.data(), n);
        fht_realfft(n, r.data());
        fht_fft(n, re.data(), im.data());
        fht_ifft(n, inv_re_v.data(), inv_im_v.data());
        EXPECT_EQ(counter.Stop(), 0) << "a transform allocates";
        Error hartley, real_cos, real_sin;
        for (int k = 0; k < n; ++k) {
            // fft(re)[k] = (Z[k] + conj Z[-k]) / 2: its real part is the cosine sum, minus its
            // imaginary part the sine sum.
            const int mk = (n - k) % n;
            // The signal's imaginary part also contributes to Z; averaging bin k with bin -k
            // cancels it and leaves the spectrum of the real part. For k = 0 the modulo above
            // makes the mirror bin 0 itself, not n.
            const double cos_sum = (s.fre[k] + s.fre[mk]) / 2;
            const double sin_sum = -(s.fim[k] - s.fim[mk]) / 2;
            hartley.Add(k, h[k], cos_sum + sin_sum);
            // fht_realfft packs its result into n floats: cosine sums at 0 .. n/2, sine sums from
            // the end backwards. For n = 8, r[0..4] are cosines and r[7], r[6], r[5] are the sines
            // of bins 1, 2, 3. Bins 0 and n/2 have no slot for a sine, as theirs is always zero.
            if (k <= n / 2) real_cos.Add(k, r[k], cos_sum);
            if (k >= 1 && k < n / 2) real_sin.Add(k, r[n - k], sin_sum);
        }
        EXPECT_LE(hartley.worst, tol) << "fht_transform at " << hartley.at;
        EXPECT_LE(real_cos.worst, tol) << "fht_realfft cosine at " << real_cos.at;
        EXPECT_LE(real_sin.worst, tol) << "fht_realfft sine at " << real_sin.at;

        Error fwd_re, fwd_im;
        for (int k = 0; k < n; ++k) fwd_re.Add(k, re[k], s.fre[k]), fwd_im.Add(k, im[k], s.fim[k]);
        EXPECT_LE(fwd_re.worst, tol) << "fht_fft real at " << fwd_re.at;
        EXPECT_LE(fwd_im.worst, tol) << "fht_fft imaginary at " << fwd_im.at;

        // n * ifft(z)[k] = sum z[m] e^(+2 pi i k m / n) = Z[-k].
        Error inv_re, inv_im;
        for (int k = 0; k < n; ++k) {
            const int mk = (n - k) % n;
            inv_re.Add(k, inv_re_v[k], s.fre[mk]);
            inv_im.Add(k, inv_im_v[k], s.fim[mk]);
        }
        EXPECT_LE(inv_re.worst, tol) << "fht_ifft real at " << inv_re.at;
        EXPECT_LE(inv_im.worst, tol) << "fht_ifft imaginary at " << inv_im.at;
    }
}

TEST(HartleyFftTest, InversesRestoreNTimesTheSignal) {
    for (int n : Lengths()) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const Signal* s = nullptr;
        for (const Signal& candidate : Signals())
            if (candidate.n == n) s = &candidate;
        // Also stops the test when the reference run failed, since the signal list is then empty
        // and no length is found.
        ASSERT_NE(s, nullptr);
        // Scaled by the largest possible result, n times the input bound of 1000. For n = 4 the
        // limit is 4e-7 * 2 * 4 * 1000 = 0.0032.
        const double tol = 4e-7 * std::log2(n) * n * 1000.0;
        std::vector<float> h = s->re;
        fht_transform(h.data(), n);
        // The Hartley transform is its own inverse up to the factor n, so applying it twice must
        // give n times the input.
        fht_transform(h.data(), n);
        std::vector<float> r = s->re;
        fht_realfft(n, r.data());
        // Takes the packed layout just as fht_realfft left it, without reordering.
        fht_realifft(n, r.data());
        std::vector<float> re = s->re, im = s->im;
        fht_fft(n, re.data(), im.data());
        fht_ifft(n, re.data(), im.data());
        Error hartley, real, complex_re, complex_im;
        for (int i = 0; i < n; ++i) {
            hartley.Add(i, h[i], double(n) * s->re[i]);
            real.Add(i, r[i], double(n) * s->re[i]);
            complex_re.Add(i, re[i], double(n) * s->re[i]);
            complex_im.Add(i, im[i], double(n) * s->im[i]);
        }
        EXPECT_LE(hartley.worst, tol);
        EXPECT_LE(real.worst, tol);
        EXPECT_LE(complex_re.worst, tol);
        EXPECT_LE(complex_im.worst, tol);
    }
}

TEST(HartleyFftTest, WrapperUnpacksWithoutAllocating) {
    for (const Signal& s : Signals()) {
        SCOPED_TRACE("n = " + std::to_string(s.n));
        const int n = s.n;
        FftMemoryPtr fft(fft_con(n));
        ASSERT_NE(fft, nullptr);
        EXPECT_EQ(fft->size, n);
        EXPECT_EQ(fft->bins, n / 2 + 1);
        // Filled with 7 so that the zeros expected in im[0] and im[n / 2] must have been written
        // by the wrapper and are not left over from initialisation.
        std::vector<float> re(n / 2 + 1, 7.0f), im(n / 2 + 1, 7.0f), out(n);
        const std::vector<float> in = s.re;
        testkit::AllocationCounter counter;
        ASSERT_EQ(fft_forward(fft.get(), in.data(), re.data(), im.data()), 0);
        ASSERT_EQ(fft_inverse(fft.get(), re.data(), im.data(), out.data()), 0);
        EXPECT_EQ(counter.Stop(), 0);
        EXPECT_EQ(in, s.re) << "the input stays";
        Error cos_sum, sin_sum, back;
        for (int k = 0; k <= n / 2; ++k) {
            const int mk = (n - k) % n;
            cos_sum.Add(k, re[k], (s.fre[k] + s.fre[mk]) / 2);
            // numpy's Im of fft(in) is -sum in sin; the wrapper keeps +sum in sin.
            sin_sum.Add(k, im[k], (k == 0 || k == n / 2) ? 0.0 : -(s.fim[k] - s.fim[mk]) / 2);
        }
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[n / 2], 0.0f);
        // The wrapper's inverse does not divide by n either; a caller who wants the signal back
        // must scale by 1/n.
        for (int i = 0; i < n; ++i) back.Add(i, out[i], double(n) * in[i]);
        EXPECT_LE(cos_sum.worst, Tolerance(s)) << "re at " << cos_sum.at;
        EXPECT_LE(sin_sum.worst, Tolerance(s)) << "im at " << sin_sum.at;
        EXPECT_LE(back.worst, 4e-7 * std::log2(n) * n * 1000.0) << "inverse at " << back.at;
    }
}

TEST(HartleyFftTest, DocumentedSpectra) {
    constexpr int n = 64;
    FftMemoryPtr fft(fft_con(n));
    ASSERT_NE(fft, nullptr);
    std::vector<float> in(n, 0.0f), re(n / 2 + 1), im(n / 2 + 1);
    // A unit impulse at index 0: each cosine sum is cos(0) = 1 and each sine sum is 0.
    in[0] = 1.0f;
    fft_forward(fft.get(), in.data(), re.data(), im.data());
    for (int k = 0; k <= n / 2; ++k) {
        EXPECT_NEAR(re[k], 1.0f, 1e-6f) << k;
        EXPECT_NEAR(im[k], 0.0f, 1e-6f) << k;
    }
    // Three whole periods in 64 samples: the squared cosine sums to n/2 = 32 in bin 3, and the
    // other bins cancel.
    for (int i = 0; i < n; ++i) in[i] = static_cast<float>(std::cos(2 * M_PI * 3 * i / n));
    fft_forward(fft.get(), in.data(), re.data(), im.data());
    for (int k = 0; k <= n / 2; ++k) {
        EXPECT_NEAR(re[k], k == 3 ? n / 2.0f : 0.0f, 1e-4f) << k;
        EXPECT_NEAR(im[k], 0.0f, 1e-4f) << k;
    }
    // A sine of bin 5 lands in the sine sums with +n/2.
    for (int i = 0; i < n; ++i) in[i] = static_cast<float>(std::sin(2 * M_PI * 5 * i / n));
    fft_forward(fft.get(), in.data(), re.data(), im.data());
    EXPECT_NEAR(im[5], n / 2.0f, 1e-4f);
}

TEST(HartleyFftTest, BadLengthsTouchNothingAndLog) {
    testkit::AemLogCapture log;
    // Lengths below 4, lengths that are not powers of two and a negative one. With 1000, a
    // transform that went ahead would run past the 16-element buffers.
    for (int n : {0, 1, 2, 3, 6, 12, 1000, -8}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        log.clear();
        std::vector<float> a(16, 3.0f), b(16, 5.0f);
        fht_transform(a.data(), n);
        fht_realfft(n, a.data());
        fht_realifft(n, a.data());
        fht_fft(n, a.data(), b.data());
        fht_ifft(n, a.data(), b.data());
        EXPECT_EQ(fft_con(n), nullptr);
        EXPECT_EQ(a, std::vector<float>(16, 3.0f));
        EXPECT_EQ(b, std::vector<float>(16, 5.0f));
        // One line for each of the six calls above, fft_con included; clearing the log at the top
        // of the loop keeps the count per length.
        ASSERT_EQ(log.lines().size(), 6u);
        EXPECT_NE(log.lines()[0].find("[ZanfoAem]: (commath: "), std::string::npos);
    }
    log.clear();
    // Now the length is valid and a pointer is missing. The buffer must keep its 3s although it is
    // passed as an output too.
    std::vector<float> a(16, 3.0f);
    fht_fft(16, a.data(), nullptr);
    FftMemoryPtr fft(fft_con(16));
    EXPECT_EQ(fft_forward(fft.get(), nullptr, a.data(), a.data()), -1);
    EXPECT_EQ(fft_inverse(nullptr, a.data(), a.data(), a.data()), -1);
    EXPECT_EQ(a, std::vector<float>(16, 3.0f));
    // One line per rejected call; the successful fft_con(16) in between must log nothing.
    EXPECT_EQ(log.lines().size(), 3u);
}

}  // namespace
}  // namespace hartley_fft_test
}  // namespace zanfo_aem
