/*
 * Synthesises the far and near signals of an echo test and measures how much of the near signal's
 * energy an output still holds. A far signal, from WhiteNoise or FliteSpeech for example, goes to
 * MakeScenario with a response from RoomResponse; it is convolved, noise is added, and the sum is
 * rounded to int16_t once. Erle then compares near with the output under test. No state is shared:
 * each random generator is seeded inside its function, so the order of calls does not affect the
 * signals.
 */
#include "engine/audio/processing/aec/tests/support/EchoScenario.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "testing/TestKit.h"

namespace aec_test_support {

namespace echo_scenario_detail {

// Rounds and limits as long before narrowing, so 32767.6 becomes 32768 and then 32767 instead of
// wrapping.
int16_t Saturate(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// Overlap-add convolution of x with h through kissfft.
std::vector<double> Convolve(const std::vector<int16_t>& x, const std::vector<float>& h) {
    size_t nfft = 1;
    while (nfft < 4 * h.size()) nfft *= 2;
    // A block of step samples convolved with h fills exactly nfft samples, so nothing wraps
    // around. For 3200 taps, nfft is 16384 and step is 13185.
    const size_t step = nfft - h.size() + 1;
    kiss_fftr_cfg forward = kiss_fftr_alloc(static_cast<int>(nfft), 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(static_cast<int>(nfft), 1, nullptr, nullptr);
    std::vector<float> block(nfft, 0.0f), hpad(nfft, 0.0f);
    std::vector<kiss_fft_cpx> H(nfft / 2 + 1), B(nfft / 2 + 1);
    std::copy(h.begin(), h.end(), hpad.begin());
    kiss_fftr(forward, hpad.data(), H.data());
    // The spare nfft samples take the tail of the last block, which runs past the end of x.
    std::vector<double> y(x.size() + nfft, 0.0);
    for (size_t at = 0; at < x.size(); at += step) {
        // The inverse transform wrote its result into this buffer, so the zero padding must be
        // restored each time.
        std::fill(block.begin(), block.end(), 0.0f);
        for (size_t i = 0; i < step && at + i < x.size(); ++i) block[i] = x[at + i];
        kiss_fftr(forward, block.data(), B.data());
        for (size_t k = 0; k < B.size(); ++k) {
            // The copy keeps the old real part, which the imaginary part still needs after B[k].r
            // is overwritten.
            const kiss_fft_cpx b = B[k];
            B[k].r = b.r * H[k].r - b.i * H[k].i;
            B[k].i = b.r * H[k].i + b.i * H[k].r;
        }
        kiss_fftri(inverse, B.data(), block.data());
        // kissfft's inverse is unscaled, hence the division. Adding joins the overlapping tails of
        // neighbouring blocks.
        for (size_t i = 0; i < nfft; ++i) y[at + i] += block[i] / static_cast<double>(nfft);
    }
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
    y.resize(x.size());
    return y;
}

}  // namespace echo_scenario_detail

std::vector<int16_t> WhiteNoise(double seconds, double dbfs, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 32768.0 * std::pow(10.0, dbfs / 20.0));
    std::vector<int16_t> x(static_cast<size_t>(seconds * kScenarioRate));
    for (auto& v : x) v = echo_scenario_detail::Saturate(gauss(random));
    return x;
}

std::vector<float> RoomResponse(double direct_ms, double rt60_ms, uint32_t seed) {
    const size_t direct = static_cast<size_t>(direct_ms * kScenarioRate / 1000.0);
    const size_t tail = static_cast<size_t>(rt60_ms * kScenarioRate / 1000.0);
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> h(direct + tail, 0.0);
    // Needs at least one tail sample, so rt60_ms must be 0.0625 or more.
    h[direct] = 1.0;
    for (size_t i = 1; i < tail; ++i) {
        // 60 dB of amplitude over rt60: exp(-6.9078 t / rt60).
        const double t = static_cast<double>(i) / static_cast<double>(tail);
        // The tail starts 20 dB below the direct path; halfway through, the decay factor is about
        // 0.032, or -30 dB.
        h[direct + i] = 0.1 * gauss(random) * std::exp(-6.9078 * t);
    }
    double energy = 0.0;
    for (double v : h) energy += v * v;
    std::vector<float> out(h.size());
    for (size_t i = 0; i < h.size(); ++i) out[i] = static_cast<float>(h[i] / std::sqrt(energy));
    return out;
}

EchoScenario MakeScenario(std::vector<int16_t> far, const std::vector<float>& room,
                          double noise_dbfs, uint32_t seed) {
    EchoScenario s;
    const std::vector<double> echo = echo_scenario_detail::Convolve(far, room);
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 32768.0 * std::pow(10.0, noise_dbfs / 20.0));
    s.near.resize(far.size());
    for (size_t i = 0; i < far.size(); ++i) {
        s.near[i] = echo_scenario_detail::Saturate(echo[i] + gauss(random));
    }
    // Moved last, because the convolution and the loop still read far.
    s.far = std::move(far);
    return s;
}

std::vector<int16_t> FliteSpeech(const std::string& voice, double seconds, std::string* error) {
    testkit::TempDir dir("zanfo_aec_speech");
    const std::string wav = dir.File("speech.wav");
    const std::string raw = dir.File("speech.raw");
    const auto made = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython("numpy"), "tools/voice_scenarios.py") +
            " speech --voice " + voice + " --text 2 --copies 1 --gap 0.3 --rate 16000 " +
            testkit::ShellQuote(wav),
        true);
    if (!made.ok()) {
        *error = made.output;
        return {};
    }
    if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(wav) + " -f s16le -acodec pcm_s16le " +
                         testkit::ShellQuote(raw))) {
        *error = "ffmpeg could not convert the speech";
        return {};
    }
    const auto bytes = testkit::ReadFileBytes(raw);
    // Two bytes make one sample; an odd last byte is dropped.
    std::vector<int16_t> clip(bytes.size() / 2);
    std::memcpy(clip.data(), bytes.data(), clip.size() * 2);
    // Also protects the modulo below from a zero length.
    if (clip.empty()) {
        *error = "no speech samples";
        return {};
    }
    // Starting at 1 avoids dividing by zero for a silent clip, and widening to int lets -32768
    // count as 32768.
    int peak = 1;
    for (int16_t v : clip) peak = std::max(peak, std::abs(static_cast<int>(v)));
    const double gain = 32768.0 * std::pow(10.0, -6.0 / 20.0) / peak;
    std::vector<int16_t> out(static_cast<size_t>(seconds * kScenarioRate));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = echo_scenario_detail::Saturate(clip[i % clip.size()] * gain);
    }
    return out;
}

double Erle(const std::vector<int16_t>& near, const std::vector<int16_t>& out, size_t begin,
            size_t end) {
    double mic = 0.0, res = 0.0;
    for (size_t i = begin; i < end && i < near.size() && i < out.size(); ++i) {
        mic += static_cast<double>(near[i]) * near[i];
        res += static_cast<double>(out[i]) * out[i];
    }
    // The small terms keep the logarithm finite: two silent signals give 0 dB. An output at a
    // tenth of the amplitude gives 20 dB.
    return 10.0 * std::log10((mic + 1e-9) / (res + 1e-9));
}

}  // namespace aec_test_support
