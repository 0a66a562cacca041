// 1080p H.264 decoding through the video decoder plugin, as the media pools drive it (packets
// as data items, an end-of-stream flush, frames counted at the far end of the output link), on
// the hardware path (the decompression session stand-in) and on the FFmpeg path; then, in the
// same run, `ffmpeg -benchmark -i clip -f null -` on the same clip. Prints frames per second of
// each and the ratio plugin/ffmpeg (above 1: the plugin is faster).
// The clip is made with ffmpeg in a temporary folder of its own (30 fps, 3 s) unless
// ZANFO_BENCH_CLIP names one.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/decode/video/VideoDecoderPlugin.h"

namespace {

using zerivo::MicroCoreHandler;

using namespace zerivo::nerbo;

std::string g_clip;
std::string g_clipDir;  // the folder of a clip made here, removed at the end
std::vector<std::shared_ptr<VideoPacket>> g_packets;
std::map<std::string, double> g_fps;

std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

bool PrepareClip() {
    if (const char* given = std::getenv("ZANFO_BENCH_CLIP")) {
        g_clip = given;
    } else {
        // A folder of this run's own, so that runs side by side do not share the clip.
        std::string dir =
            (std::filesystem::temp_directory_path() / "zanfo_video_decode_bench.XXXXXX").string();
        if (!mkdtemp(dir.data())) return false;
        g_clipDir = dir;
        g_clip = dir + "/clip.mp4";
        const std::string make =
            "ffmpeg -nostdin -v error -y -f lavfi -i "
            "testsrc2=size=1920x1080:rate=30 -t 3 -c:v libx264 -preset "
            "veryfast -bf 3 -pix_fmt yuv420p '" +
            g_clip + "' 2>&1";
        Run(make);
        if (!std::filesystem::exists(g_clip)) return false;
    }
    FFmpegDemuxer demuxer;
    if (demuxer.Init(g_clip) != 0) return false;
    demuxer.SetStreamMask(kMaskVideo | kMaskInfo);
    while (auto packet = demuxer.ReadPacket()) {
        if (auto video = avbase::RTTI::DynamicPointerCast<VideoPacket>(packet)) {
            g_packets.push_back(video);
        }
    }
    return g_packets.size() > 1;
}

// Counts the frames that arrive on its input link.
class CountingSink : public TesqoPlugin {
  public:
    CountingSink(MicroCoreHandler* core, int32_t id) : TesqoPlugin(core, id, "sink", "sink", 1) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        if (PluginDataCast<RcPluginData<VideoFrame>>(data)) frames.fetch_add(1);
        return 0;
    }
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    std::atomic<int64_t> frames{0};
};

// Decodes the whole clip once through a fresh plugin; the frames that came out.
int64_t DecodeThroughPlugin(uint32_t codecType) {
    auto core = std::make_shared<MicroCoreHandler>();
    auto sink = std::make_shared<CountingSink>(core.get(), 2);
    auto plugin = std::make_shared<VideoDecoderPlugin>(core.get(), 1);
    sink->CommonInit();
    plugin->CommonInit();
    plugin->SetEventAddr(2);
    VideoDecodeConfig config;
    config.mCodec = 1;
    config.mCodecType = codecType;
    plugin->Init(config);
    core->LinkSourceDest(plugin, sink, nullptr);
    const int64_t expected = static_cast<int64_t>(g_packets.size()) - 1;
    for (const auto& packet : g_packets) {
        while (core->SendData(plugin, packet) == -1) std::this_thread::yield();  // queue full
    }
    core->SendMsg(1, std::make_shared<VideoDecoderPluginFlushMsg>(2, false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (sink->frames.load() < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int64_t frames = sink->frames.load();
    plugin->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
    return frames;
}

void BM_Plugin(benchmark::State& state, uint32_t codecType, const char* key) {
    int64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frames += DecodeThroughPlugin(codecType);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_fps[key] = seconds > 0 ? double(frames) / seconds : 0;
    state.counters["fps"] = g_fps[key];
    state.SetItemsProcessed(frames);
}

void BM_PluginHardwarePath(benchmark::State& s) {
    BM_Plugin(s, 0, "plugin_hardware");
}
void BM_PluginFFmpegPath(benchmark::State& s) {
    BM_Plugin(s, 2, "plugin_ffmpeg");
}

// ffmpeg's own decode of the clip: frames over the real time it reports.
void BM_FfmpegCommandLine(benchmark::State& state) {
    double fps = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::string out =
            Run("ffmpeg -nostdin -benchmark -i '" + g_clip + "' -f null - 2>&1");
        const size_t at = out.find("rtime=");
        const double rtime = at == std::string::npos ? 0 : std::atof(out.c_str() + at + 6);
        if (rtime > 0) {
            fps += double(g_packets.size() - 1) / rtime;
            ++runs;
        }
    }
    g_fps["ffmpeg"] = runs > 0 ? fps / runs : 0;
    state.counters["fps"] = g_fps["ffmpeg"];
}

BENCHMARK(BM_PluginHardwarePath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PluginFFmpegPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool ready = PrepareClip();
    if (ready) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_clipDir.empty()) std::filesystem::remove_all(g_clipDir);
    if (!ready) {
        std::fprintf(stderr, "no 1080p clip to decode\n");
        return 1;
    }
    const double ffmpeg = g_fps["ffmpeg"];
    for (const char* path : {"plugin_hardware", "plugin_ffmpeg"}) {
        if (g_fps.count(path) == 0 || ffmpeg <= 0) continue;
        std::printf("%s: %.1f fps, ffmpeg -benchmark: %.1f fps, ratio %.2f\n", path, g_fps[path],
                    ffmpeg, g_fps[path] / ffmpeg);
    }
    return 0;
}
