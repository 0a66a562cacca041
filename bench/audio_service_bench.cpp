// The audio engine service on a recording's mixing job against ffmpeg: 8 stereo 44.1 kHz sources
// of 60 s (tones), pushed as 10 ms AddAudioFrameData items through the service (pass-through
// processors, the output's proxy mix) into a null sink that reports what it received as the mix's
// reference time (as an encoder does); and in the same run `ffmpeg -filter_complex_threads 1 ...
// amix=inputs=8:normalize=0 -f null -` over the same PCM, its CPU time taken by wait4. The pusher
// sends asynchronously (data tasks, as the media source service does) and keeps at most 200 ms in
// flight, as live sources would. Peak RSS is printed at 30 s and at 60 s.
// Prints CPU time per audio second for both, the ratio ffmpeg / ours, and times real time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/audio/AudioEngineService.h"
#include "engine/audio/AudioLayoutNodes.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/model/media_source/AudioSourceInfo.h"

namespace {

using benchsupport::CpuSeconds;
using benchsupport::PeakRssKb;
using benchsupport::RunTimed;
using benchsupport::WallSeconds;

using namespace zerivo::nerbo;
constexpr int kSources = 8;
constexpr int kSeconds = 60;
constexpr size_t kBlocks = kSeconds * 100;
constexpr size_t kBlockSamples = 441 * 2;

void Quiet(const char*, size_t) {}

// Counts what arrives and reports it to the mix's clock as its reference time.
class NullSink : public TesqoPlugin {
  public:
    explicit NullSink(zerivo::MicroCoreHandler* core)
        : TesqoPlugin(core, 31, "null_sink", "null_sink", 1) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        auto audio = PluginDataCast<AddAudioFrameData>(data);
        if (!audio || !audio->frame()) return -1;
        received_.fetch_add(audio->frame()->GetDuration());
        if (auto clock = std::atomic_load(&clock_)) clock->NotifyReferenceTime(received_.load());
        return 0;
    }
    void Drive(std::shared_ptr<Clock> clock) { std::atomic_store(&clock_, std::move(clock)); }
    int64_t received() const { return received_.load(); }

  private:
    std::shared_ptr<Clock> clock_;
    std::atomic<int64_t> received_{0};
};

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("audio_service_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::vector<int16_t>> pcm(kSources);
    std::vector<std::string> files;
    for (int i = 0; i < kSources; ++i) {
        const double hz = 220.0 + 110.0 * i;
        pcm[i].resize(kBlocks * kBlockSamples);
        for (size_t k = 0; k < pcm[i].size() / 2; ++k) {
            const auto v =
                static_cast<int16_t>(std::lround(3000 * std::sin(2 * M_PI * hz * k / 44100.0)));
            pcm[i][2 * k] = v;
            pcm[i][2 * k + 1] = v;
        }
        files.push_back((dir / ("source" + std::to_string(i) + ".raw")).string());
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm[i].data()),
                   static_cast<std::streamsize>(pcm[i].size() * 2));
    }
    AudioLogSetOutput(&Quiet);

    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    auto service = std::make_shared<AudioEngineService>(core.get());
    auto sink = std::make_shared<NullSink>(core.get());
    service->CommonInit();
    sink->CommonInit();
    service->AddSink(sink, 2);
    PluginHelper::Prepare(service, true);
    auto output = std::make_shared<AudioOutputNode>();
    output->SetIndex(100);
    std::vector<std::shared_ptr<IAudioLayoutNode>> sources;
    for (int i = 0; i < kSources; ++i) {
        auto info = std::make_shared<media_source::AudioSourceInfo>();
        info->reset(2, 44100, kSoundFormatS16);
        auto src = std::make_shared<AudioSourceNode>(i + 1, info);
        auto proc = std::make_shared<AudioProcessorNode>(i + 1, info);
        src->SetIndex(2 * i + 1);
        proc->SetIndex(2 * i + 2);
        src->AddOutput(proc);
        proc->AddOutput(output);
        sources.push_back(src);
    }
    if (service->Init(sources, output) != 0 || service->Setup() != 0 ||
        PluginHelper::Play(service, true) != 0 || !service->OutputNode()->proxy()) {
        std::fprintf(stderr, "service set-up failed\n");
        return 1;
    }
    sink->Drive(service->OutputNode()->proxy()->GetClock());

    const double wall0 = WallSeconds();
    const double cpu0 = CpuSeconds();
    long rss30 = 0;
    int refused = 0;
    for (size_t block = 0; block < kBlocks; ++block) {
        const auto limit = static_cast<int64_t>(block) * 10000 - 200000;
        while (sink->received() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (rss30 == 0 && block == kBlocks / 2) rss30 = PeakRssKb();
        for (int i = 0; i < kSources; ++i) {
            auto frame = AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, 441,
                                                       static_cast<int64_t>(block) * 10000);
            std::copy_n(pcm[i].data() + block * kBlockSamples, kBlockSamples,
                        reinterpret_cast<int16_t*>(frame->payload()));
            auto item = std::make_shared<AddAudioFrameData>(ToShared(std::move(frame)), i + 1,
                                                            static_cast<int64_t>(block) * 10000);
            if (service->SendData(item, false) != 0) ++refused;
        }
    }
    int64_t last = -1;
    auto idleSince = std::chrono::steady_clock::now();
    while (sink->received() < (kSeconds * 1000000LL) - 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t now = sink->received();
        if (now != last) {
            last = now;
            idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(2)) {
            break;
        }
    }
    const double wall = WallSeconds() - wall0;
    const double cpu = CpuSeconds() - cpu0;
    const long rss60 = PeakRssKb();
    const double seconds = sink->received() / 1e6;

    PluginHelper::Pause(service, true);
    service->CommonUninit();
    sink->CommonUninit();
    core->UnInit();

    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-filter_complex_threads",
                                     "1"};
    for (const auto& f : files)
        for (const char* a : {"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", f.c_str()})
            args.emplace_back(a);
    for (const char* a : {"-filter_complex", "amix=inputs=8:normalize=0", "-f", "null", "-"})
        args.emplace_back(a);
    const double ffmpeg = RunTimed(args);
    std::filesystem::remove_all(dir);

    std::printf(
        "mixed %.2f s of audio (%d frames refused): %.1f ms wall, %.1f ms CPU per audio "
        "second, %.0fx real time\n",
        seconds, refused, 1000 * wall / seconds, 1000 * cpu / seconds, seconds / wall);
    std::printf("peak RSS: %ld kB at 30 s, %ld kB at 60 s\n", rss30, rss60);
    if (ffmpeg < 0) {
        std::printf("ffmpeg amix run failed\n");
        return 1;
    }
    std::printf("ffmpeg amix=inputs=8:normalize=0 (one thread): %.1f ms CPU per audio second\n",
                1000 * ffmpeg / kSeconds);
    std::printf(
        "ratio ffmpeg CPU / ours per audio second: %.2f (target >= 1.0; >= 100x real "
        "time)\n",
        (ffmpeg / kSeconds) / (cpu / seconds));
    return 0;
}
