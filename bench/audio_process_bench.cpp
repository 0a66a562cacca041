// The audio process plugin over the audio pool against ffmpeg on the same job: 8 stereo 44.1 kHz
// WAV files (60 s of tones and noise made by ffmpeg) mixed to 48 kHz stereo, unity volume, no
// effects, into a sink that reports what it received as the reference time (as an exporting muxer
// does); and in the same run `ffmpeg -filter_complex_threads 1 ... amix=inputs=8:normalize=0,
// aresample=48000 -f null -` over the same files, its CPU time taken by wait4. The timeline runs
// 120 s (each file twice, one after the other) and the peak RSS is printed at 60 s and at 120 s;
// its rise from 90 s to 120 s, where no track changes, shows how far the peak creeps without one.
// Prints wall and CPU time per audio second, times real time, and the ratio ffmpeg CPU / ours.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"

namespace {

using benchsupport::CpuSeconds;
using benchsupport::PeakRssKb;
using benchsupport::RunTimed;
using benchsupport::WallSeconds;

using namespace zerivo::nerbo;
constexpr int kSources = 8;
constexpr int kSeconds = 60;
constexpr int64_t kSec = 1000000;

void Quiet(const char*, size_t) {}

// Counts what arrives and reports it to the clock as its reference time.
class CountingSink : public TesqoPlugin {
  public:
    CountingSink(zerivo::MicroCoreHandler* core, std::shared_ptr<Clock> clock)
        : TesqoPlugin(core, 31, "count_sink", "count_sink", 1), clock_(std::move(clock)) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        auto audio = PluginDataCast<AddAudioFrameData>(data);
        if (!audio || !audio->frame()) return -1;
        received_.fetch_add(audio->frame()->GetDuration());
        clock_->NotifyReferenceTime(received_.load());
        return 0;
    }
    int64_t received() const { return received_.load(); }

  private:
    std::shared_ptr<Clock> clock_;
    std::atomic<int64_t> received_{0};
};

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("audio_process_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const char* sources[kSources] = {"sine=frequency=220",       "sine=frequency=440",
                                     "sine=frequency=660",       "sine=frequency=1000",
                                     "sine=frequency=1500",      "anoisesrc=c=pink:a=0.1",
                                     "anoisesrc=c=white:a=0.05", "anoisesrc=c=brown:a=0.1"};
    std::vector<std::string> files;
    for (int i = 0; i < kSources; ++i) {
        files.push_back((dir / ("source" + std::to_string(i) + ".wav")).string());
        const std::string input =
            std::string(sources[i]) + ":sample_rate=44100:duration=" + std::to_string(kSeconds);
        if (RunTimed({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", input, "-ac",
                      "2", "-c:a", "pcm_s16le", files.back()}) < 0) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", files.back().c_str());
            return 1;
        }
    }
    AudioLogSetOutput(&Quiet);

    auto core = std::make_shared<zerivo::MicroCoreHandler>();
    auto clock = std::make_shared<Clock>();
    auto poolClock = std::make_shared<Clock>();
    auto pool = std::make_shared<AudioPoolPlugin>(core.get(), 17);
    auto process = std::make_shared<AudioProcessPlugin>(core.get());
    auto sink = std::make_shared<CountingSink>(core.get(), clock);
    sink->CommonInit();
    process->CommonInit();
    pool->CommonInit();
    process->SetClock(clock);
    pool->SetClock(poolClock);
    clock->SubscribePlayedTimeNotify(poolClock);
    core->LinkSourceDest(pool, process, nullptr);
    core->LinkSourceDest(process, sink, nullptr);

    FileStreamList list;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kSources; ++i) {
            FileStreamTrack t;
            const int64_t start = round * kSeconds * kSec;
            t.Setup(files[i], 1 + i + round * kSources, start, start + kSeconds * kSec, 0,
                    kSeconds * kSec, 0);
            t.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, start,
                                           start + kSeconds * kSec, 0, kSeconds * kSec);
            list.mStreamList.push_back(t);
        }
    }
    MediaPoolInitReq req;
    req.streams = list;
    if (pool->Init(req) != 0 || PluginHelper::Prepare(pool, true) != 0) {
        std::fprintf(stderr, "pool init failed\n");
        return 1;
    }
    PluginHelper::Play(pool, true);
    process->Init(1);
    process->SetControlCmd(15, 48000);
    process->SetFileStreamList(list);
    PluginHelper::Prepare(process, true);

    const double wall0 = WallSeconds();
    const double cpu0 = CpuSeconds();
    PluginHelper::Play(process, true);
    long rss60 = 0;
    long rss90 = 0;
    double wall60 = 0;
    double cpu60 = 0;
    int64_t last = -1;
    auto idleSince = std::chrono::steady_clock::now();
    while (sink->received() < 2 * kSeconds * kSec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t now = sink->received();
        if (rss60 == 0 && now >= kSeconds * kSec) {
            rss60 = PeakRssKb();
            wall60 = WallSeconds() - wall0;
            cpu60 = CpuSeconds() - cpu0;
        }
        if (rss90 == 0 && now >= (kSeconds + kSeconds / 2) * kSec) rss90 = PeakRssKb();
        if (now != last) {
            last = now;
            idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(5)) {
            std::fprintf(stderr, "stalled at %lld us\n", static_cast<long long>(now));
            break;
        }
    }
    const double wall = WallSeconds() - wall0;
    const double cpu = CpuSeconds() - cpu0;
    const long rss120 = PeakRssKb();
    const double seconds = sink->received() / 1e6;

    PluginHelper::Stop(process, true);
    process->UnInit();
    PluginHelper::Stop(pool, true);
    pool->UnInit();
    pool->CommonUninit();
    process->CommonUninit();
    sink->CommonUninit();
    core->UnInit();

    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-filter_complex_threads",
                                     "1"};
    for (const auto& f : files) {
        args.push_back("-i");
        args.push_back(f);
    }
    for (const char* a :
         {"-filter_complex", "amix=inputs=8:normalize=0,aresample=48000", "-f", "null", "-"})
        args.emplace_back(a);
    const double ffmpeg = RunTimed(args);
    std::filesystem::remove_all(dir);

    std::printf(
        "mixed %.1f s of audio: %.1f ms wall, %.1f ms CPU per audio second, %.0fx real "
        "time (first 60 s: %.1f ms CPU per second)\n",
        seconds, 1000 * wall / seconds, 1000 * cpu / seconds, seconds / wall,
        1000 * cpu60 / kSeconds);
    std::printf("peak RSS: %ld kB at 60 s, %ld kB at 120 s\n", rss60, rss120);
    std::printf("peak RSS rise from 90 s to 120 s (no track change): %ld kB\n", rss120 - rss90);
    if (ffmpeg < 0) {
        std::printf("ffmpeg amix run failed\n");
        return 1;
    }
    std::printf("ffmpeg amix=inputs=8,aresample=48000: %.1f ms CPU per audio second\n",
                1000 * ffmpeg / kSeconds);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf(
        "ratio ffmpeg CPU / ours per audio second: %.2f (target >= 1.0; >= 100x real "
        "time), load average %.2f %.2f %.2f\n",
        (ffmpeg / kSeconds) / (cpu / seconds), load[0], load[1], load[2]);
    (void)wall60;
    return 0;
}
