// The audio source plugin in real time and against ffmpeg.
// Pushed: 60 s of 44.1 kHz mono PCM (made by ffmpeg) as 1024-sample frames pushed through the
// plugin (stamped, clock advanced) into a null sink, against `ffmpeg -f s16le -ar 44100 -ac 1 -i
// pcm -f s16le` of the same bytes in the same run; rounds alternate, medians reported, with the
// ratio ours / ffmpeg of CPU time.
// Muted: a consumer that asks continuously for 2 s of wall clock gets about 86 silent frames
// (one per 23.2 ms), and a message sent meanwhile is answered at once (the pacing is a timer,
// not a sleep on the plugin's queue): frames counted and the answer's latency in ms.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/recorder/AudioSourceMessages.h"
#include "engine/recorder/AudioSourcePlugin.h"

namespace {

using namespace zerivo::nerbo;
constexpr int kSeconds = 60;
constexpr int kRounds = 5;
constexpr int kSamples = 1024;

class NullSink : public TesqoPlugin {
  public:
    NullSink(zerivo::MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "null", "null", 2) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        if (auto f = PluginDataCast<AddAudioFrameData>(data)) {
            bytes += f->frame()->payloadSize();
            frames.fetch_add(1);
        }
        return 0;
    }
    uint64_t bytes = 0;
    std::atomic<int> frames{0};
};

struct Graph {
    explicit Graph(int64_t reportId = -1) {
        sink = std::make_shared<NullSink>(core.get(), 10);
        sink->CommonInit();
        plugin = std::make_shared<AudioSourcePlugin>(core.get(), 8, reportId);
        plugin->CommonInit();
        plugin->SetClock(clock);
        core->LinkSourceDest(plugin, sink, nullptr);
    }
    ~Graph() {
        plugin->CommonUninit();
        sink->CommonUninit();
        core->UnInit();
    }
    void Play() {
        PluginHelper::Prepare(plugin, true);
        PluginHelper::Play(plugin, true);
    }
    std::shared_ptr<zerivo::MicroCoreHandler> core = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    std::shared_ptr<NullSink> sink;
    std::shared_ptr<AudioSourcePlugin> plugin;
};

// CPU seconds of one pushed run, or -1 when not every byte came out.
double PushedRun(const std::string& pcm) {
    Graph g;
    g.Play();
    std::vector<RefPtr<AudioFrame>> frames;
    const size_t frameBytes = kSamples * 2;
    for (size_t at = 0; at < pcm.size(); at += frameBytes) {
        const size_t n = std::min(frameBytes, pcm.size() - at);
        RefPtr<AudioFrame> f =
            AudioFrame::CreateWithSize(int32_t(n), 44100, 1, kSoundFormatS16, -1);
        std::memcpy(f->payload(), pcm.data() + at, n);
        frames.push_back(std::move(f));
    }
    const double cpu0 = benchsupport::CpuSeconds();
    for (auto& f : frames) g.plugin->SendData(std::make_shared<AddAudioFrameData>(f), true);
    const double cpu = benchsupport::CpuSeconds() - cpu0;
    return g.sink->bytes == pcm.size() ? cpu : -1;
}

}  // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("audio_source_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string raw = (dir / "in.s16").string();
    benchsupport::RunCommand(
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
        "'aevalsrc=0.5*sin(2*PI*(300+20*t)*t):s=44100:d=" +
        std::to_string(kSeconds) + "' -ac 1 -f s16le '" + raw + "'");
    const std::string pcm = benchsupport::RunCommand("cat '" + raw + "'");
    if (pcm.size() != size_t(kSeconds) * 44100 * 2) {
        std::fprintf(stderr, "no input\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::vector<double> ours;
    std::vector<double> ffmpeg;
    benchsupport::RunAlternated(
        benchsupport::Rounds(kRounds), [&] { ours.push_back(PushedRun(pcm)); },
        [&] {
            ffmpeg.push_back(benchsupport::RunTimed(
                {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "s16le",
                 "-ar", "44100", "-ac", "1", "-i", raw, "-f", "s16le", "/dev/null"}));
        });
    std::filesystem::remove_all(dir);
    const double o = benchsupport::Median(ours);
    const double f = benchsupport::Median(ffmpeg);
    std::printf(
        "pushed %d s of 44.1 kHz mono, 1024-sample frames: ours %.4f s CPU, ffmpeg %.4f s "
        "CPU, ours/ffmpeg %.2fx\n",
        kSeconds, o, f, f > 0 ? o / f : -1.0);

    // Muted: 2 s of continuous requests against the wall clock.
    Graph g;
    g.plugin->SendMsg(std::make_shared<AudioSourceRecordMuteMsg>(true), true);
    g.Play();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 200; ++k) {
        g.plugin->SendMsg(
            std::make_shared<AudioPoolPluginGetAudioFrameMsg>(99, 0, 0, k * 23219LL, 0), false);
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
    const auto asked = std::chrono::steady_clock::now();
    g.plugin->SendMsg(std::make_shared<AudioSourceTempoMsg>(2.0), true);
    const double answerMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    std::this_thread::sleep_until(start + std::chrono::seconds(2));
    const int frames = g.sink->frames.load();
    std::printf(
        "muted: %d frames in 2 s (86 +- 1 expected), message answered in %.3f ms "
        "(within 5 ms expected)\n",
        frames, answerMs);
    return (frames >= 85 && frames <= 88 && answerMs < 5.0 && o > 0) ? 0 : 1;
}
