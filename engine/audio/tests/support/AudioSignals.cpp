/*
 * Produces 16-bit test audio and measures how close two signals are. Audio comes from a generated
 * tone or from ffmpeg: inputs are written as raw files into a temporary directory, one command
 * line is built and run, and its raw outputs are read back, with empty sample vectors standing for
 * failure. The measurements work either on samples directly, where fractional offsets go through
 * windowed-sinc interpolation, or on a Hann-windowed spectrum from the FFT here. No state is kept
 * between calls.
 */
#include "engine/audio/tests/support/AudioSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include "testing/TestKit.h"

namespace audiotest {

// Interleaved stereo at 44100 Hz with the same value in both channels; one second gives 88200
// samples. The cast does not clamp, so the amplitude must stay within 32767.
Pcm StereoSine(double hz, int seconds, double amplitude) {
    Pcm pcm(static_cast<size_t>(seconds) * 44100 * 2);
    for (size_t k = 0; k < pcm.size() / 2; ++k) {
        const auto v =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * k / 44100.0)));
        pcm[2 * k] = v;
        pcm[2 * k + 1] = v;
    }
    return pcm;
}

namespace {

// Raw s16le PCM of a file, read straight into the samples (a little-endian host, as FilterPcm
// writes its inputs); empty when unreadable.
Pcm ReadPcm(const std::string& path) {
    // Opening at the end makes tellg give the file size, from which the sample count follows; an
    // odd last byte is left out by the division.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Pcm pcm(static_cast<size_t>(in.tellg()) / 2);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    if (!in) return {};
    return pcm;
}

// Builds the options for one output file. ffmpeg applies options to the next file named, so the
// path must come last. Outputs of a -filter_complex graph pass an empty filter, because ffmpeg
// does not accept -af on such a stream.
std::string RawOutput(const std::string& filter, int rate, int channels, const std::string& path) {
    std::string args;
    if (!filter.empty()) args += "-af " + testkit::ShellQuote(filter) + " ";
    return args + "-ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
           " -f s16le -c:a pcm_s16le " + testkit::ShellQuote(path);
}

// Writes the inputs as raw files in `dir`; ffmpeg input arguments for them, empty on failure.
std::string RawInputs(const testkit::TempDir& dir, const std::vector<Pcm>& inputs, int rate,
                      int channels) {
    // An empty list of inputs also gives an empty string, which the callers treat like a failed
    // write.
    std::string args;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string path = dir.File("in" + std::to_string(i) + ".raw");
        if (!testkit::WriteFileBytes(path, inputs[i].data(), inputs[i].size() * 2)) return {};
        // Raw files have no header, so format, rate and channel count must stand before the -i
        // they describe.
        args += "-f s16le -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
                " -i " + testkit::ShellQuote(path) + " ";
    }
    return args;
}

}  // namespace

// The input is a piece of command line, not a path: it goes in unquoted, so the caller adds -i and
// any quoting.
Pcm FfmpegPcm(const std::string& input, const std::string& filter, int rate, int channels) {
    testkit::TempDir dir("audio_engine_pcm");
    const std::string out = dir.File("out.raw");
    if (!testkit::Ffmpeg(input + " " + RawOutput(filter, rate, channels, out))) return {};
    return ReadPcm(out);
}

std::vector<Pcm> FfmpegPcms(const std::vector<std::string>& inputs,
                            const std::vector<PcmOutput>& outputs) {
    testkit::TempDir dir("audio_engine_pcms");
    std::string args;
    for (const std::string& input : inputs) args += input + " ";
    for (size_t i = 0; i < outputs.size(); ++i) {
        const PcmOutput& o = outputs[i];
        // o.input is the position in inputs of the file whose audio this output takes. Output i is
        // written to its own numbered file, which keeps the results in the order of outputs.
        args += "-map " + std::to_string(o.input) + ":a " +
                RawOutput(o.filter, o.rate, o.channels, dir.File(std::to_string(i) + ".raw")) + " ";
    }
    // A failed run still gives one empty entry per output, so callers can index the result.
    if (!testkit::Ffmpeg(args)) return std::vector<Pcm>(outputs.size());
    std::vector<Pcm> pcms;
    for (size_t i = 0; i < outputs.size(); ++i)
        pcms.push_back(ReadPcm(dir.File(std::to_string(i) + ".raw")));
    return pcms;
}

Pcm FilterPcm(const std::vector<Pcm>& inputs, int inRate, int inChannels,
              const std::string& filterComplex, int outRate, int outChannels) {
    testkit::TempDir dir("audio_engine_filter");
    std::string args = RawInputs(dir, inputs, inRate, inChannels);
    if (args.empty()) return {};
    const std::string out = dir.File("out.raw");
    args += "-filter_complex " + testkit::ShellQuote(filterComplex) + " " +
            RawOutput("", outRate, outChannels, out);
    if (!testkit::Ffmpeg(args)) return {};
    return ReadPcm(out);
}

std::vector<Pcm> FilterPcms(const std::vector<Pcm>& inputs, int inRate, int inChannels,
                            const std::vector<FilterOutput>& outputs, int outRate,
                            int outChannels) {
    testkit::TempDir dir("audio_engine_filters");
    std::string args = RawInputs(dir, inputs, inRate, inChannels);
    if (args.empty()) return std::vector<Pcm>(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        // With inputs 0 and 2, the first graph becomes "[0:a][2:a]" + filter + "[o0]". The filter
        // must therefore leave exactly one unlabelled output, which the label then names for -map
        // below.
        std::string graph;
        for (size_t input : outputs[i].inputs) graph += "[" + std::to_string(input) + ":a]";
        graph += outputs[i].filter + "[o" + std::to_string(i) + "]";
        args += "-filter_complex " + testkit::ShellQuote(graph) + " ";
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        // The quotes keep the shell from reading the brackets as a file name pattern.
        args += "-map '[o" + std::to_string(i) + "]' " +
                RawOutput("", outRate, outChannels, dir.File(std::to_string(i) + ".raw")) + " ";
    }
    if (!testkit::Ffmpeg(args)) return std::vector<Pcm>(outputs.size());
    std::vector<Pcm> pcms;
    for (size_t i = 0; i < outputs.size(); ++i)
        pcms.push_back(ReadPcm(dir.File(std::to_string(i) + ".raw")));
    return pcms;
}

// Length of the 10 ms block at this index, as the difference of two rounded-down block edges, so
// that rounding never adds up. At 22050 Hz block 0 has 220 samples and block 1 has 441 - 220 =
// 221, together exactly 20 ms. The products are formed in long long so that long streams do not
// overflow.
int BlockSamples(int rate, int index) {
    const long long b = index;
    return static_cast<int>((b + 1) * rate / 100 - b * rate / 100);
}

namespace {

constexpr int kHalf = 48;  // taps on each side of InterpolateAt

// At 0 the quotient would be 0 / 0; its limit is 1.
double Sinc(double d) {
    return d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
}
// Falls from 1 at the centre to 0 at a distance of kHalf. It would rise again beyond that, so
// callers must stay within kHalf taps of the position, as both loops here do.
double Window(double d) {
    return 0.5 + 0.5 * std::cos(std::numbers::pi * d / kHalf);
}

// InterpolateAt's taps for every position of one fractional part. A position's offset from tap
// j is (pos - floor(pos)) - (j - floor(pos)), the same rounding of the same value as pos - j, so
// the sums are bit for bit InterpolateAt's. Within a binade, k + shift keeps its fractional part.
class Interpolator {
  public:
    explicit Interpolator(const Pcm& ref) : ref_(ref) {}
    double At(double pos) {
        if (pos < 0.0) return InterpolateAt(ref_, pos);  // pos - floor(pos) may round
        const double floorPos = std::floor(pos);
        const double frac = pos - floorPos;
        // Exact comparison is intended: the stored weights are reused only for the identical
        // fraction, which keeps the results equal to InterpolateAt's.
        if (frac != frac_) {
            frac_ = frac;
            for (int t = 0; t < 2 * kHalf; ++t) {
                const double d = frac - static_cast<double>(t - kHalf + 1);
                sinc_[t] = Sinc(d);
                window_[t] = Window(d);
            }
        }
        // Taps t in [lo, hi) fall inside ref.
        const long first = static_cast<long>(floorPos) - kHalf + 1;
        // Samples outside ref count as zero. At position 10.25 first is -37, so the sum starts at
        // t = 37, which is sample 0. Far past the end hi drops below lo and the sum stays 0.
        const long lo = std::max(0L, -first);
        const long hi = std::min<long>(2 * kHalf, static_cast<long>(ref_.size()) - first);
        const int16_t* samples = ref_.data();
        double sum = 0.0;
        for (long t = lo; t < hi; ++t) sum += samples[first + t] * sinc_[t] * window_[t];
        return sum;
    }

  private:
    const Pcm& ref_;
    // A fractional part is never negative, so the first call to At fills the tables.
    double frac_ = -1.0;
    double sinc_[2 * kHalf] = {};
    double window_[2 * kHalf] = {};
};

}  // namespace

// Sums 96 weighted samples, from base - 47 to base + 48. At a whole position such as 100 the sinc
// is 1 for sample 100 and practically 0 for the others, so the sample itself comes back.
double InterpolateAt(const Pcm& ref, double pos) {
    const long base = static_cast<long>(std::floor(pos));
    double sum = 0.0;
    for (long j = base - kHalf + 1; j <= base + kHalf; ++j) {
        if (j < 0 || j >= static_cast<long>(ref.size())) continue;
        const double d = pos - static_cast<double>(j);
        sum += ref[static_cast<size_t>(j)] * Sinc(d) * Window(d);
    }
    return sum;
}

// Compares got[k] with ref at k + shift, where shift may be fractional. The end is limited to
// got's size, while positions outside ref read as zero. Without any error the result is 200
// instead of a division by zero; an empty range gives 200 too.
double SnrDb(const Pcm& got, const Pcm& ref, double shift, size_t from, size_t to) {
    Interpolator interpolator(ref);
    double signal = 0.0;
    double error = 0.0;
    const size_t end = std::min(to, got.size());
    for (size_t k = from; k < end; ++k) {
        const double r = interpolator.At(static_cast<double>(k) + shift);
        signal += r * r;
        error += (got[k] - r) * (got[k] - r);
    }
    if (error == 0.0) return 200.0;
    return 10.0 * std::log10(signal / error);
}

namespace {

// In-place radix-2 FFT of a power-of-two length.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t count = a.size();
    // Puts the values into bit-reversed order, which the in-place passes below need. j steps as a
    // counter whose carry runs from the top bit down: for 8 values it goes 4, 2, 6 and so on.
    // Swapping only when i < j exchanges each pair once, not back again.
    for (size_t i = 1, j = 0; i < count; ++i) {
        size_t bit = count >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 values into one of len, so the lengths
    // must grow from 2 up to count.
    for (size_t len = 2; len <= count; len <<= 1) {
        const auto root = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (size_t i = 0; i < count; i += len) {
            std::complex<double> w(1.0);
            for (size_t j = 0; j < len / 2; ++j) {
                const auto u = a[i + j];
                const auto v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= root;
            }
        }
    }
}

// Hann-windowed transform of `count` samples from `from` (zeros past the end).
std::vector<std::complex<double>> WindowedSpectrum(const Pcm& samples, size_t from, size_t count) {
    // Fft needs a power of two, so count must be one here and in the three measurements that call
    // this.
    std::vector<std::complex<double>> a(count);
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / count);
        a[i] = from + i < samples.size() ? samples[from + i] * w : 0.0;
    }
    Fft(a);
    return a;
}

}  // namespace

// Looks only at bins 1 to count / 2 - 1, leaving out the constant part and the mirrored upper
// half. The answer is a bin centre, not an interpolated peak: 4096 samples at 44100 Hz give steps
// of about 10.8 Hz, which binHz reports so that callers can set a tolerance.
double PeakHz(const Pcm& samples, size_t from, size_t count, int rate, double* binHz) {
    const std::vector<std::complex<double>> a = WindowedSpectrum(samples, from, count);
    size_t best = 1;
    for (size_t i = 1; i < count / 2; ++i)
        if (std::abs(a[i]) > std::abs(a[best])) best = i;
    const double bin = static_cast<double>(rate) / static_cast<double>(count);
    if (binHz) *binHz = bin;
    return static_cast<double>(best) * bin;
}

// Share of the power, from 0 to 1, that lies between loHz and hiHz, both included. Bin 0 is not
// counted, so a constant offset does not change the share, and silence gives 0.
double BandShare(const Pcm& samples, size_t from, size_t count, int rate, double loHz,
                 double hiHz) {
    const std::vector<std::complex<double>> a = WindowedSpectrum(samples, from, count);
    double in = 0.0;
    double all = 0.0;
    for (size_t i = 1; i <= count / 2; ++i) {
        const double hz = static_cast<double>(i) * rate / static_cast<double>(count);
        all += std::norm(a[i]);
        if (hz >= loHz && hz <= hiHz) in += std::norm(a[i]);
    }
    return all > 0.0 ? in / all : 0.0;
}

// Like SnrDb, but over spectrum bins up to cutHz, so differences above that frequency do not
// count. The complex bins are subtracted, so phase matters and both signals must already be
// aligned in time.
double BandSnrDb(const Pcm& got, const Pcm& ref, size_t from, size_t count, int rate,
                 double cutHz) {
    const auto g = WindowedSpectrum(got, from, count);
    const auto r = WindowedSpectrum(ref, from, count);
    double signal = 0.0;
    double error = 0.0;
    for (size_t i = 0; i <= count / 2; ++i) {
        if (static_cast<double>(i) * rate / static_cast<double>(count) > cutHz) break;
        signal += std::norm(r[i]);
        error += std::norm(g[i] - r[i]);
    }
    if (error == 0.0) return 200.0;
    return 10.0 * std::log10(signal / error);
}

// Level relative to a full scale of 32768: a constant 16384 gives about -6 dB. Silence and an
// empty range give -200, since the logarithm of 0 is not finite.
double RmsDb(const Pcm& samples, size_t from, size_t to) {
    double sum = 0.0;
    const size_t end = std::min(to, samples.size());
    for (size_t i = from; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    if (end <= from || sum == 0.0) return -200.0;
    return 10.0 * std::log10(sum / static_cast<double>(end - from) / (32768.0 * 32768.0));
}

// Compares a[i] with b[i + offset]. An index outside either signal gives 1 << 20, more than the
// 65535 by which two samples can differ, so a missing sample cannot pass as a small difference.
int MaxDiff(const Pcm& a, const Pcm& b, size_t from, size_t to, long offset) {
    int worst = 0;
    for (size_t i = from; i < to; ++i) {
        const long j = static_cast<long>(i) + offset;
        if (i >= a.size() || j < 0 || j >= static_cast<long>(b.size())) return 1 << 20;
        worst = std::max(worst, std::abs(a[i] - b[static_cast<size_t>(j)]));
    }
    return worst;
}

// which counts from 0 and must be below channels. An incomplete frame at the end is dropped: five
// stereo samples give two.
Pcm Channel(const Pcm& interleaved, int channels, int which) {
    Pcm out(interleaved.size() / static_cast<size_t>(channels));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(which)];
    return out;
}

}  // namespace audiotest
