// The conference mixer against ffmpeg on the same job: 8 stereo 44.1 kHz sources (60 s of tones
// and noise made by ffmpeg) through decoder ports into one 48 kHz stereo encoder port, unity
// volume, no effects, driven tick by tick on one thread; and in the same run
// `ffmpeg -filter_complex_threads 1 ... amix=inputs=8:normalize=0,aresample=48000 -f null -` over
// the same raw PCM, its CPU time taken by wait4. Prints µs per tick, times real time, and the
// ratio ffmpeg CPU / conference CPU (above 1: the conference is faster).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/AudioBenchSources.h"
#include "bench/BenchClock.h"
#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"

namespace {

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
    AudioConferencePtr conf;
    AudioConfInit(1, &conf);
    uint32_t ports[kSources];
    for (int i = 0; i < kSources; ++i) {
        ports[i] = static_cast<uint32_t>(AudioConfRequestPort(conf.get()));
        AudioConfCreateDecoder(conf.get(), {7, ports[i], 2});
    }
    uint64_t delivered = 0;
    AudioEncoderConfig enc;
    enc.portId = static_cast<uint32_t>(AudioConfRequestPort(conf.get()));
    enc.rateIndex = 8;
    enc.channels = 2;
    enc.callback = &Drop;
    enc.context = &delivered;
    AudioConfCreateEncoder(conf.get(), enc);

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
    const double wall = WallSeconds() - wall0;
    conf.reset();

    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-filter_complex_threads",
                                     "1"};
    for (const auto& f : files) {
        for (const char* a : {"-f", "s16le", "-ar", "44100", "-ac", "2", "-i"}) args.push_back(a);
        args.push_back(f);
    }
    for (const char* a :
         {"-filter_complex", "amix=inputs=8:normalize=0,aresample=48000", "-f", "null", "-"})
        args.push_back(a);
    const double ffmpeg = RunTimed(args);
    std::filesystem::remove_all(dir);

    std::printf("conference: %d ticks, %.2f us per tick (CPU), %.2f us wall, %.0fx real time\n",
                kTicks, cpu * 1e6 / kTicks, wall * 1e6 / kTicks, kSeconds / cpu);
    std::printf("encoder output: %llu bytes (%s)\n", static_cast<unsigned long long>(delivered),
                delivered == 4ull * 480 * kTicks ? "complete" : "INCOMPLETE");
    if (ffmpeg < 0) {
        std::printf("ffmpeg amix run failed\n");
        return 1;
    }
    std::printf("ffmpeg amix=inputs=8,aresample=48000: %.3f s CPU, %.0fx real time\n", ffmpeg,
                kSeconds / ffmpeg);
    std::printf("ratio ffmpeg CPU / conference CPU: %.2f (target >= 1.0; >= 100x real time)\n",
                ffmpeg / cpu);
    return 0;
}
