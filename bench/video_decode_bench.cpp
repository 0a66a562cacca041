// 1080p H.264 decoding through the video decoder plugin against the ffmpeg command line, equal
// work on both sides: 4 decoding threads, NV12 output, demuxing included and opening the file
// excluded (the plugin's timer starts after the demuxer has opened the clip; ffmpeg's real time
// from -benchmark starts after it has opened its input). The plugin is driven as the media pools
// drive it: packets as data items, an end-of-stream flush, frames counted at the far end of the
// output link. Both decoder paths are measured (the hardware path over the decompression session
// stand-in, the FFmpeg path), alternating with ffmpeg round after round; medians and the ratios
// plugin/ffmpeg are printed (above 1: the plugin is faster).
// The clip is made with ffmpeg in a temporary folder of its own (30 fps, 10 s = 300 frames)
// unless ZANFO_BENCH_CLIP names one. ZANFO_BENCH_ROUNDS sets the rounds (default 5).

#include <algorithm>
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

#include <sys/resource.h>

#include "bench/BenchClock.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/decode/video/VideoDecoderPlugin.h"

namespace {

using benchsupport::RunCommand;

using zerivo::MicroCoreHandler;

using namespace zerivo::nerbo;

constexpr int kThreads = 4;
constexpr uint32_t kTypeInfo = 9;
// Frames after which a session's buffers are all made: page faults are counted from here on too.
constexpr int64_t kWarmUpFrames = 60;

std::string g_clip;
std::string g_clipDir;  // the folder of a clip made here, removed at the end

bool PrepareClip() {
    if (const char* given = std::getenv("ZANFO_BENCH_CLIP")) {
        g_clip = given;
        return std::filesystem::exists(g_clip);
    }
    // A folder of this run's own, so that runs side by side do not share the clip.
    std::string dir =
        (std::filesystem::temp_directory_path() / "zanfo_video_decode_bench.XXXXXX").string();
    if (!mkdtemp(dir.data())) return false;
    g_clipDir = dir;
    g_clip = dir + "/clip.mp4";
    RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 "
        "-c:v libx264 -preset veryfast -bf 3 -g 60 -pix_fmt yuv420p '" +
        g_clip + "' 2>&1");
    return std::filesystem::exists(g_clip);
}

int64_t MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Counts the frames that arrive on its input link.
class CountingSink : public TesqoPlugin {
  public:
    CountingSink(MicroCoreHandler* core, int32_t id) : TesqoPlugin(core, id, "sink", "sink", 1) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        auto item = PluginDataCast<RcPluginData<VideoFrame>>(data);
        if (item && item->frame() && item->frame()->format == IMAGE_FORMAT_NV12) {
            if (frames.fetch_add(1) + 1 == kWarmUpFrames) warmFaults.store(MinorFaults());
        }
        return 0;
    }
    int32_t AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t RemoveOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t AddInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    int32_t RemoveInputLink(const std::shared_ptr<zerivo::PluginLinkInfo>&) override { return 0; }
    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> warmFaults{0};  // the process's minor faults when kWarmUpFrames arrived
};

struct Result {
    int64_t frames = 0;
    double seconds = 0;
    int64_t faults = 0;        // minor page faults of this process during the run
    int64_t steadyFaults = 0;  // the same after the first kWarmUpFrames frames
    double fps() const { return seconds > 0 ? double(frames) / seconds : 0; }
    double faultsPerFrame() const { return frames > 0 ? double(faults) / double(frames) : 0; }
    double steadyFaultsPerFrame() const {
        return frames > kWarmUpFrames ? double(steadyFaults) / double(frames - kWarmUpFrames) : 0;
    }
};

// Demuxes and decodes the whole clip once through a fresh plugin (set up before the timer).
Result DecodeThroughPlugin(uint32_t codecType) {
    auto core = std::make_shared<MicroCoreHandler>();
    auto sink = std::make_shared<CountingSink>(core.get(), 2);
    auto plugin = std::make_shared<VideoDecoderPlugin>(core.get(), 1);
    sink->CommonInit();
    plugin->CommonInit();
    plugin->SetEventAddr(2);
    VideoDecodeConfig config;
    config.mCodec = 1;
    config.mCodecType = codecType;
    config.mThreads = kThreads;
    config.mOutputFormat = IMAGE_FORMAT_NV12;
    plugin->Init(config);
    core->LinkSourceDest(plugin, sink, nullptr);

    Result result;
    FFmpegDemuxer demuxer;
    if (demuxer.Init(g_clip) == 0) {
        demuxer.SetStreamMask(kMaskVideo | kMaskInfo);
        const int64_t faults = MinorFaults();
        const auto start = std::chrono::steady_clock::now();
        int64_t expected = 0;
        while (auto packet = demuxer.ReadPacket()) {
            auto video = avbase::RTTI::DynamicPointerCast<VideoPacket>(packet);
            if (!video) continue;
            if (video->flags != kTypeInfo) ++expected;
            while (core->SendData(plugin, video) == -1) std::this_thread::yield();  // queue full
        }
        core->SendMsg(1, std::make_shared<VideoDecoderPluginFlushMsg>(2, false));
        const auto deadline = start + std::chrono::seconds(120);
        while (sink->frames.load() < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.frames = sink->frames.load();
        const int64_t end = MinorFaults();
        result.faults = end - faults;
        if (sink->warmFaults.load() > 0) result.steadyFaults = end - sink->warmFaults.load();
        if (result.frames < expected) {
            std::fprintf(stderr, "plugin path %u: %lld of %lld frames\n", codecType,
                         static_cast<long long>(result.frames), static_cast<long long>(expected));
        }
    }
    plugin->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
    return result;
}

// ffmpeg's decode of the clip with the same threads and output format: frames it reports over
// the real time it reports.
Result DecodeWithFfmpeg() {
    const std::string out =
        RunCommand("ffmpeg -nostdin -benchmark -threads " + std::to_string(kThreads) + " -i '" +
                   g_clip + "' -map 0:v:0 -pix_fmt nv12 -f null - 2>&1");
    Result result;
    const size_t rtime = out.find("rtime=");
    if (rtime != std::string::npos) result.seconds = std::atof(out.c_str() + rtime + 6);
    const size_t frame = out.rfind("frame=");
    if (frame != std::string::npos) result.frames = std::atoll(out.c_str() + frame + 6);
    return result;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
    if (!PrepareClip()) {
        std::fprintf(stderr, "no 1080p clip to decode\n");
        if (!g_clipDir.empty()) std::filesystem::remove_all(g_clipDir);
        return 1;
    }
    const int rounds = benchsupport::Rounds(5);
    DecodeThroughPlugin(kVideoCodecTypeFFmpeg);  // warm-up: page cache, code, libraries
    DecodeWithFfmpeg();

    const std::vector<std::pair<std::string, uint32_t>> paths = {
        {"plugin_hardware", kVideoCodecTypeHardwareOnly}, {"plugin_ffmpeg", kVideoCodecTypeFFmpeg}};
    std::map<std::string, std::vector<double>> fps;
    std::map<std::string, std::vector<double>> faults;
    std::map<std::string, std::vector<double>> steadyFaults;
    int64_t frames = 0;
    // A/B/A/B: ffmpeg runs before each plugin run, so load drifts touch both sides alike.
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, type] : paths) {
            const Result reference = DecodeWithFfmpeg();
            const Result plugin = DecodeThroughPlugin(type);
            fps["ffmpeg"].push_back(reference.fps());
            fps[name].push_back(plugin.fps());
            faults[name].push_back(plugin.faultsPerFrame());
            steadyFaults[name].push_back(plugin.steadyFaultsPerFrame());
            frames = plugin.frames;
            std::printf(
                "round %d: ffmpeg %.1f fps (%lld frames), %s %.1f fps (%lld frames, page faults "
                "per frame %.1f, after frame %lld %.1f)\n",
                round, reference.fps(), static_cast<long long>(reference.frames), name.c_str(),
                plugin.fps(), static_cast<long long>(plugin.frames), plugin.faultsPerFrame(),
                static_cast<long long>(kWarmUpFrames), plugin.steadyFaultsPerFrame());
        }
    }
    if (!g_clipDir.empty()) std::filesystem::remove_all(g_clipDir);

    const double ffmpeg = Median(fps["ffmpeg"]);
    std::printf("clip %lld frames, %d threads, nv12 out, demux included; median of %d rounds\n",
                static_cast<long long>(frames), kThreads, rounds);
    std::printf("ffmpeg -threads %d -pix_fmt nv12 -f null: %.1f fps\n", kThreads, ffmpeg);
    for (const auto& [name, type] : paths) {
        const double median = Median(fps[name]);
        std::printf(
            "%s: %.1f fps, ratio to ffmpeg %.2f, page faults per frame %.1f (after frame %lld: "
            "%.1f)\n",
            name.c_str(), median, ffmpeg > 0 ? median / ffmpeg : 0, Median(faults[name]),
            static_cast<long long>(kWarmUpFrames), Median(steadyFaults[name]));
    }
    return 0;
}
