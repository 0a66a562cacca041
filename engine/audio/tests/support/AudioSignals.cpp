#include "engine/audio/tests/support/AudioSignals.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

#include "testing/TestKit.h"

namespace audiotest {

namespace {

Pcm BytesToPcm(const std::vector<uint8_t>& bytes) {
    Pcm pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

}  // namespace

Pcm FfmpegPcm(const std::string& input, const std::string& filter, int rate, int channels) {
    testkit::TempDir dir("audio_engine_pcm");
    const std::string out = dir.File("out.raw");
    std::string args = input + " ";
    if (!filter.empty()) args += "-af " + testkit::ShellQuote(filter) + " ";
    args += "-ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
            " -f s16le -c:a pcm_s16le " + testkit::ShellQuote(out);
    if (!testkit::Ffmpeg(args)) return {};
    return BytesToPcm(testkit::ReadFileBytes(out));
}

Pcm FilterPcm(const std::vector<Pcm>& inputs, int inRate, int inChannels,
              const std::string& filterComplex, int outRate, int outChannels) {
    testkit::TempDir dir("audio_engine_filter");
    std::string args;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string path = dir.File("in" + std::to_string(i) + ".raw");
        if (!testkit::WriteFileBytes(path, inputs[i].data(), inputs[i].size() * 2)) return {};
        args += "-f s16le -ar " + std::to_string(inRate) + " -ac " + std::to_string(inChannels) +
                " -i " + testkit::ShellQuote(path) + " ";
    }
    const std::string out = dir.File("out.raw");
    args += "-filter_complex " + testkit::ShellQuote(filterComplex) + " -ar " +
            std::to_string(outRate) + " -ac " + std::to_string(outChannels) +
            " -f s16le -c:a pcm_s16le " + testkit::ShellQuote(out);
    if (!testkit::Ffmpeg(args)) return {};
    return BytesToPcm(testkit::ReadFileBytes(out));
}

int BlockSamples(int rate, int index) {
    const long long b = index;
    return static_cast<int>((b + 1) * rate / 100 - b * rate / 100);
}

double InterpolateAt(const Pcm& ref, double pos) {
    constexpr int kHalf = 48;
    const long base = static_cast<long>(std::floor(pos));
    double sum = 0.0;
    for (long j = base - kHalf + 1; j <= base + kHalf; ++j) {
        if (j < 0 || j >= static_cast<long>(ref.size())) continue;
        const double d = pos - static_cast<double>(j);
        const double sinc =
            d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
        const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / kHalf);
        sum += ref[static_cast<size_t>(j)] * sinc * window;
    }
    return sum;
}

double SnrDb(const Pcm& got, const Pcm& ref, double shift, size_t from, size_t to) {
    double signal = 0.0;
    double error = 0.0;
    for (size_t k = from; k < to && k < got.size(); ++k) {
        const double r = InterpolateAt(ref, static_cast<double>(k) + shift);
        signal += r * r;
        error += (got[k] - r) * (got[k] - r);
    }
    if (error == 0.0) return 200.0;
    return 10.0 * std::log10(signal / error);
}

double PeakHz(const Pcm& samples, size_t from, size_t count, int rate, double* binHz) {
    std::vector<std::complex<double>> a(count);
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / count);
        a[i] = from + i < samples.size() ? samples[from + i] * w : 0.0;
    }
    // In-place radix-2 FFT.
    for (size_t i = 1, j = 0; i < count; ++i) {
        size_t bit = count >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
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
    size_t best = 1;
    for (size_t i = 1; i < count / 2; ++i)
        if (std::abs(a[i]) > std::abs(a[best])) best = i;
    const double bin = static_cast<double>(rate) / static_cast<double>(count);
    if (binHz) *binHz = bin;
    return static_cast<double>(best) * bin;
}

int MaxDiff(const Pcm& a, const Pcm& b, size_t from, size_t to, long offset) {
    int worst = 0;
    for (size_t i = from; i < to; ++i) {
        const long j = static_cast<long>(i) + offset;
        if (i >= a.size() || j < 0 || j >= static_cast<long>(b.size())) return 1 << 20;
        worst = std::max(worst, std::abs(a[i] - b[static_cast<size_t>(j)]));
    }
    return worst;
}

Pcm Channel(const Pcm& interleaved, int channels, int which) {
    Pcm out(interleaved.size() / static_cast<size_t>(channels));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(which)];
    return out;
}

}  // namespace audiotest
