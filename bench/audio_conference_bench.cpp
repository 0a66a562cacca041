// The conference mixer against ffmpeg on the same job: 8 stereo 44.1 kHz sources (60 s of tones
// and noise made by ffmpeg) through decoder ports into one 48 kHz stereo encoder port, unity
// volume, no effects, driven tick by tick on one thread; and in the same run libavfilter's
// amix=inputs=8:normalize=0,aresample=48000 (what `ffmpeg -filter_complex_threads 1 ... -f null -`
// runs, without the tool's start-up) over the same PCM in memory, on the same thread. The two
// alternate over five rounds; each figure is the median of its thread CPU times. Prints µs per
// tick, times real time, the ratio ffmpeg CPU / conference CPU (above 1: the conference is
// faster) and the machine's load.
// A second run takes the same sources converted by ffmpeg to rates from 8 to 96 kHz into a
// 44.1 kHz stereo encoder port, so the decoder ports' converters filter (up: equaliser, down:
// low-pass); it prints µs per tick, the share of the tick that those converters take alone on the
// same blocks, and the share of their filters (the converters less the bare four-tap kernel on as
// many outputs); each the least of five alternated rounds.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/AmixReference.h"
#include "bench/AudioBenchSources.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioResample.h"
#include "engine/audio/AudioResampleKernel.h"

namespace {

using benchsupport::Median;
using benchsupport::RunTimed;
using benchsupport::ThreadCpuSeconds;
using benchsupport::WallSeconds;

using namespace zerivo::nerbo;

constexpr int kSources = benchsupport::kAudioBenchSources;
constexpr int kSeconds = 60;
constexpr int kTicks = kSeconds * 100;

void Quiet(const char*, size_t) {}

int Drop(void* context, const AudioOutputRecord* record) {
    *static_cast<uint64_t*>(context) += record->payloadLength;
    return 0;
}

// A stereo encoder at `rateIndex` on a new port whose output bytes add up in *delivered.
void AddCountingEncoder(AudioConference* conf, uint32_t rateIndex, uint64_t* delivered) {
    AudioEncoderConfig enc;
    enc.portId = static_cast<uint32_t>(AudioConfRequestPort(conf));
    enc.rateIndex = rateIndex;
    enc.channels = 2;
    enc.callback = &Drop;
    enc.context = delivered;
    AudioConfCreateEncoder(conf, enc);
}

constexpr int kMixedRates[kSources] = {8000, 11025, 16000, 22050, 32000, 48000, 88200, 96000};

int BlockSamples(int rate, int tick) {
    return static_cast<int>((tick + 1LL) * rate / 100 - static_cast<long long>(tick) * rate / 100);
}

// The sources at kMixedRates through the conference, then their decoder converters alone on the
// same blocks; prints both. False when ffmpeg failed.
bool MixedRates(const std::vector<std::string>& files, const std::filesystem::path& dir) {
    std::vector<std::vector<int16_t>> pcm(kSources);
    for (int i = 0; i < kSources; ++i) {
        const std::string path = (dir / ("mixed" + std::to_string(i) + ".raw")).string();
        if (RunTimed({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "44100",
                      "-ac", "2", "-i", files[i], "-ar", std::to_string(kMixedRates[i]), "-f",
                      "s16le", path}) < 0)
            return false;
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        pcm[i].resize(static_cast<size_t>(in.tellg()) / 2);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(pcm[i].data()),
                static_cast<std::streamsize>(pcm[i].size() * 2));
    }
    const auto blockAt = [&](int i, int tick) {
        const long long rate = kMixedRates[i];
        return static_cast<size_t>(2 * (static_cast<long long>(tick) * rate / 100));
    };
    // The whole step: put, prepare, mix, deliver.
    const auto ticks = [&] {
        AudioConferencePtr conf;
        AudioConfInit(1, &conf);
        uint32_t ports[kSources];
        for (int i = 0; i < kSources; ++i) {
            ports[i] = static_cast<uint32_t>(AudioConfRequestPort(conf.get()));
            AudioConfCreateDecoder(
                conf.get(),
                {AudioConfRateToIndex(static_cast<uint32_t>(kMixedRates[i])), ports[i], 2});
        }
        uint64_t delivered = 0;
        AddCountingEncoder(conf.get(), 7, &delivered);
        static AudioInputRecord record;
        record.channels = 2;
        const double cpu0 = ThreadCpuSeconds();
        for (int t = 0; t < kTicks; ++t) {
            record.timestamp = static_cast<uint32_t>(10 * (t + 1));
            for (int i = 0; i < kSources; ++i) {
                const int n = BlockSamples(kMixedRates[i], t);
                record.rateIndex = AudioConfRateToIndex(static_cast<uint32_t>(kMixedRates[i]));
                record.payloadLength = static_cast<uint16_t>(4 * n);
                std::memcpy(record.samples, pcm[i].data() + blockAt(i, t),
                            static_cast<size_t>(4 * n));
                AudioConfPutDecoderData(conf.get(), ports[i], &record);
            }
            if (AudioConfPrepare(conf.get())) AudioConfHeartbeat(conf.get());
        }
        return ThreadCpuSeconds() - cpu0;
    };
    // The decoder ports' converters alone, on the same de-interleaved blocks.
    uint64_t outputs = 0;
    const auto converters = [&] {
        std::vector<AudioResampler> each(2 * kSources);
        for (int i = 0; i < kSources; ++i)
            for (int c = 0; c < 2; ++c)
                AudioResample_Create(&each[static_cast<size_t>(2 * i + c)],
                                     AudioDecoderResampleMode(AudioConfRateToIndex(
                                         static_cast<uint32_t>(kMixedRates[i]))));
        static int16_t split[2][kAudioResampleMaxIn];
        static int16_t converted[kAudioResampleMaxOut];
        outputs = 0;
        const double cpu0 = ThreadCpuSeconds();
        for (int t = 0; t < kTicks; ++t) {
            for (int i = 0; i < kSources; ++i) {
                const int n = BlockSamples(kMixedRates[i], t);
                const int16_t* block = pcm[i].data() + blockAt(i, t);
                for (int k = 0; k < n; ++k) {
                    split[0][k] = block[2 * k];
                    split[1][k] = block[2 * k + 1];
                }
                for (int c = 0; c < 2; ++c) {
                    int32_t m = 0;
                    AudioResample_Process(&each[static_cast<size_t>(2 * i + c)], split[c],
                                          converted, n, &m);
                    outputs += static_cast<uint64_t>(m);
                }
            }
        }
        return ThreadCpuSeconds() - cpu0;
    };
    // The same outputs from the bare four-tap kernel: what the converters cost without filters.
    const auto bare = [&] {
        static int16_t taps4[kAudioResampleMaxIn];
        static int16_t converted[4];
        static const int16_t weights4[4] = {-512, 8704, 8704, -512};
        const int16_t* samples[4] = {taps4, taps4 + 1, taps4 + 2, taps4 + 3};
        const int16_t* weights[4] = {weights4, weights4, weights4, weights4};
        const double cpu0 = ThreadCpuSeconds();
        for (uint64_t k = 0; k < outputs; k += 4) {
            samples[0] = taps4 + k % 1000;
            AudioResampleDot4(samples, weights, 4, converted);
        }
        return ThreadCpuSeconds() - cpu0;
    };
    // Alternated rounds, the least of each: the machine's load comes and goes between them.
    double step = 1e9;
    double convert = 1e9;
    double kernel = 1e9;
    for (int round = 0; round < 5; ++round) {
        step = std::min(step, ticks());
        convert = std::min(convert, converters());
        kernel = std::min(kernel, bare());
    }
    std::printf("mixed rates 8..96 kHz -> 44.1 kHz: %.2f us per tick (CPU), %.0fx real time\n",
                step * 1e6 / kTicks, kSeconds / step);
    std::printf(
        "  the decoder converters alone (with de-interleaving): %.2f us per tick (%.0f %% "
        "of the tick)\n",
        convert * 1e6 / kTicks, 100.0 * convert / step);
    std::printf(
        "  the filters (the converters less the bare four-tap kernel on as many outputs, "
        "%.2f us): %.2f us per tick (%.0f %% of the tick)\n",
        kernel * 1e6 / kTicks, (convert - kernel) * 1e6 / kTicks,
        100.0 * (convert - kernel) / step);
    return true;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("audio_conference_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> files =
        benchsupport::MakeAudioBenchSources(dir, kSeconds, {"-f", "s16le"}, ".raw");
    if (files.empty()) return 1;
    std::vector<std::vector<int16_t>> pcm(kSources);
    for (int i = 0; i < kSources; ++i) {
        std::ifstream in(files[i], std::ios::binary);
        pcm[i].resize(2u * 44100 * kSeconds);
        in.read(reinterpret_cast<char*>(pcm[i].data()),
                static_cast<std::streamsize>(pcm[i].size() * 2));
    }

    AudioLogSetOutput(&Quiet);
    uint64_t delivered = 0;
    // The whole step on the tick, on this thread: CPU and wall seconds.
    const auto conference = [&](double* wall) {
        AudioConferencePtr conf;
        AudioConfInit(1, &conf);
        uint32_t ports[kSources];
        for (int i = 0; i < kSources; ++i) {
            ports[i] = static_cast<uint32_t>(AudioConfRequestPort(conf.get()));
            AudioConfCreateDecoder(conf.get(), {7, ports[i], 2});
        }
        delivered = 0;
        AddCountingEncoder(conf.get(), 8, &delivered);
        static AudioInputRecord record;
        record.rateIndex = 7;
        record.channels = 2;
        record.payloadLength = 441 * 4;
        const double wall0 = WallSeconds();
        const double cpu0 = ThreadCpuSeconds();
        for (int t = 0; t < kTicks; ++t) {
            record.timestamp = static_cast<uint32_t>(10 * (t + 1));
            for (int i = 0; i < kSources; ++i) {
                std::memcpy(record.samples, pcm[i].data() + 882u * t, 882 * 2);
                AudioConfPutDecoderData(conf.get(), ports[i], &record);
            }
            AudioConfPrepare(conf.get());
            AudioConfHeartbeat(conf.get());
        }
        const double cpu = ThreadCpuSeconds() - cpu0;
        *wall = WallSeconds() - wall0;
        return cpu;
    };
    std::vector<const int16_t*> inputs;
    for (const auto& p : pcm) inputs.push_back(p.data());
    int64_t mixedSamples = 0;
    const auto reference = [&] {
        benchsupport::AmixReference amix;
        const double cpu0 = ThreadCpuSeconds();
        mixedSamples = amix.MixPcm(inputs, int64_t{44100} * kSeconds);
        return mixedSamples < 0 ? -1.0 : ThreadCpuSeconds() - cpu0;
    };
    std::vector<double> cpus, walls, ffmpegs;
    for (int round = 0; round < 5; ++round) {
        double w = 0;
        if (round % 2 == 0) {
            cpus.push_back(conference(&w));
            ffmpegs.push_back(reference());
        } else {
            ffmpegs.push_back(reference());
            cpus.push_back(conference(&w));
        }
        walls.push_back(w);
    }
    const double cpu = Median(cpus);
    const double wall = Median(walls);
    const double ffmpeg =
        *std::min_element(ffmpegs.begin(), ffmpegs.end()) < 0 ? -1 : Median(ffmpegs);
    std::filesystem::remove_all(dir);

    std::printf("conference: %d ticks, %.2f us per tick (CPU), %.2f us wall, %.0fx real time\n",
                kTicks, cpu * 1e6 / kTicks, wall * 1e6 / kTicks, kSeconds / cpu);
    // A second at 48 kHz per second, less the converter's reach at the start (what a lone
    // converter gives on the same blocks).
    AudioResampler lone;
    AudioResample_Create(&lone, AudioEncoderResampleMode(8));
    uint64_t expected = 0;
    for (int t = 0; t < kTicks; ++t) {
        static int16_t block[441];
        static int16_t converted[kAudioResampleMaxOut];
        int32_t m = 0;
        AudioResample_Process(&lone, block, converted, 441, &m);
        expected += 4ull * static_cast<uint64_t>(m);
    }
    std::printf("encoder output: %llu bytes (%s)\n", static_cast<unsigned long long>(delivered),
                delivered == expected ? "complete" : "INCOMPLETE");
    if (ffmpeg < 0) {
        std::printf("libavfilter amix run failed\n");
        return 1;
    }
    std::printf(
        "libavfilter amix=inputs=8,aresample=48000 (in process): %.3f s CPU, %.0fx real time, "
        "%lld samples\n",
        ffmpeg, kSeconds / ffmpeg, static_cast<long long>(mixedSamples));
    std::printf("ratio ffmpeg CPU / conference CPU: %.2f (target >= 1.0; >= 100x real time)\n",
                ffmpeg / cpu);
    benchsupport::PrintLoad();
    std::filesystem::create_directories(dir);
    const std::vector<std::string> again =
        benchsupport::MakeAudioBenchSources(dir, kSeconds, {"-f", "s16le"}, ".raw");
    const bool mixed = !again.empty() && MixedRates(again, dir);
    std::filesystem::remove_all(dir);
    if (!mixed) {
        std::printf("mixed-rate run failed\n");
        return 1;
    }
    return 0;
}
