#pragma once
// Test helpers of the audio engine: raw 16-bit PCM made and filtered by ffmpeg, 10 ms block
// splitting, and signal measures (SNR after a fractional lag, FFT peak).
// Thread contract: plain functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

using Pcm = std::vector<int16_t>;

// Microseconds in a second, and the sample rate the pipeline tests run at.
inline constexpr int64_t kSec = 1000000;
inline constexpr int kRate = 44100;

// `seconds` of a 16-bit stereo sine of `hz` at 44.1 kHz and peak `amplitude`, interleaved.
Pcm StereoSine(double hz, int seconds, double amplitude);
// Runs ffmpeg with `input` (lavfi source or file arguments) and `filter` (may be empty) into raw
// s16le of `channels` at `rate`; empty on failure. `input` is shell text.
Pcm FfmpegPcm(const std::string& input, const std::string& filter, int rate, int channels);
// One output of FfmpegPcms: input number `input` through `filter` (may be empty) into raw s16le
// of `channels` at `rate`.
struct PcmOutput {
    size_t input = 0;
    std::string filter;
    int rate = 0;
    int channels = 0;
};
// One ffmpeg run over several inputs (as FfmpegPcm's `input`) for several outputs, as FfmpegPcm
// would make each; every output empty on failure.
std::vector<Pcm> FfmpegPcms(const std::vector<std::string>& inputs,
                            const std::vector<PcmOutput>& outputs);
// Raw s16le PCM run through an ffmpeg filter graph: in at inRate/inChannels, out at
// outRate/outChannels. Several inputs (amix) are given as several buffers.
Pcm FilterPcm(const std::vector<Pcm>& inputs, int inRate, int inChannels,
              const std::string& filterComplex, int outRate, int outChannels);
// One output of FilterPcms: `filter` over the inputs numbered `inputs`, in that order.
struct FilterOutput {
    std::vector<size_t> inputs;
    std::string filter;
};
// One ffmpeg run of several filter graphs over the same raw inputs, each output as FilterPcm
// would make it with those inputs; every output empty on failure.
std::vector<Pcm> FilterPcms(const std::vector<Pcm>& inputs, int inRate, int inChannels,
                            const std::vector<FilterOutput>& outputs, int outRate, int outChannels);
// Samples per channel of the 10 ms block `index` at `rate` (110/111 and 220/221 for the rates
// that do not divide by 100).
int BlockSamples(int rate, int index);
// Value of `ref` at fractional index `pos` (windowed-sinc interpolation).
double InterpolateAt(const Pcm& ref, double pos);
// 10 log10(signal energy / error energy) of got[k] against ref at k + shift for k in [from, to).
double SnrDb(const Pcm& got, const Pcm& ref, double shift, size_t from, size_t to);
// Frequency (Hz) of the strongest bin of the first `count` (power of two) samples.
double PeakHz(const Pcm& samples, size_t from, size_t count, int rate, double* binHz);
// Share of the energy of the first `count` (power of two) samples from `from` (Hann window) that
// lies in [loHz, hiHz]; 0 for silence.
double BandShare(const Pcm& samples, size_t from, size_t count, int rate, double loHz, double hiHz);
// 10 log10(signal / error energy) of got against ref below `cutHz`, over `count` (power of two)
// samples from `from`, both through the same Hann window.
double BandSnrDb(const Pcm& got, const Pcm& ref, size_t from, size_t count, int rate, double cutHz);
// Level of samples [from, to) in dB relative to full scale (RMS).
double RmsDb(const Pcm& samples, size_t from, size_t to);
// Largest |a[i] - b[i + offset]| over i in [from, to).
int MaxDiff(const Pcm& a, const Pcm& b, size_t from, size_t to, long offset = 0);
// Interleaved stereo from planar halves, and the reverse.
Pcm Channel(const Pcm& interleaved, int channels, int which);

}  // namespace audiotest
