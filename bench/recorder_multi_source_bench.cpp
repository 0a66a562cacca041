// A multi-source recording through NativeRecorderBridge against ffmpeg doing the same work: two
// 1920x1080 file sources (30 fps, a tone each) and the virtual camera's test pattern laid out on a
// 720x1280 output at 30 fps (camera on the top half, the files side by side on the bottom half,
// each filling its place), the files' sounds and the capture device's (silence) mixed, recorded as
// one part (H.264 at quality 1, AAC 64 kbit/s). The reference decodes the same files, scales and
// crops them to their places, stacks them under the same test pattern with xstack, mixes the
// sounds (and as much silence) with amix and encodes with the
// encoder stand-in's libx264 settings (veryfast, 3600/4320 kbit/s, 4 threads, no scene cut) and
// `-c:a aac -b:a 64k`. The two run as child processes under /usr/bin/time, alternating which goes
// first each round; printed: wall and CPU time, peak RSS, the output's frame count and the ratios
// (target CPU <= 1.0x, RSS <= 1.2x).
//
// The recording child steps the camera and the bridge's timeline on a clock of its own and stays
// no further ahead than the progress the bridge reports, so it runs as fast as the engine can.
//
// Usage: zanfo_bench_recorder_multi_source [seconds, default 60] [rounds, default 1] [folder]
//        zanfo_bench_recorder_multi_source --record A.mp4 B.mp4 OUT.mp4 SECONDS   (the child)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/model/media_source/AVSource.h"
#include "engine/model/media_source/AVSourceModel.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/VideoLayoutInfo.h"
#include "engine/model/media_source/VideoSource.h"
#include "engine/model/media_source/VideoSourceModel.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/NativeRecorderBridge.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/TimelinePlugin.h"
#include "platform/CaptureClock.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/media/MediaStatus.h"

namespace recorder_multi_source_bench {

using namespace zerivo::nerbo;
namespace ms = zerivo::nerbo::media_source;

constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 1280;
constexpr uint32_t kRate = 44100;
constexpr int64_t kStepUs = 10000;
constexpr int64_t kLeadUs = 400000;
constexpr int64_t kStartLeadUs = 1000000;

class Progress : public NativeRecCallback {
  public:
    void OnError(int32_t code) override { std::fprintf(stderr, "recorder error %d\n", code); }
    void OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) override {}
    void OnDuration(int64_t us) override {
        std::lock_guard<std::mutex> lock(mutex_);
        duration_ = std::max(duration_, us);
        changed_.notify_all();
    }
    void OnExit(int64_t, int64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exited_ = true;
        changed_.notify_all();
    }
    // Waits while the recording is more than kLeadUs behind `fedUs` (kStartLeadUs before the
    // first progress: the pipeline starts once audio flows and a frame is drawn); false after
    // 30 s without progress.
    bool WaitFor(int64_t fedUs) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (fedUs - duration_ > (duration_ > 0 ? kLeadUs : kStartLeadUs)) {
            const int64_t before = duration_;
            changed_.wait_for(lock, std::chrono::seconds(30),
                              [&] { return duration_ != before || exited_; });
            if (duration_ == before) return false;
        }
        return true;
    }
    bool WaitExit(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return exited_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t duration_ = 0;
    bool exited_ = false;
};

void Place(ms::VideoSourceController* controller, float cx, float cy, float w, float h) {
    if (!controller) return;
    ms::VideoLayoutInfo layout;
    layout.size = {w, h};
    layout.center = {cx, cy};
    layout.displayWidth = kWidth;
    layout.displayHeight = kHeight;
    controller->setLayoutInfo(layout);
    controller->setNeedOutput(true);
}

// 10 ms of silence for the capture device's source (the bytes pass to the bridge).
void PushSilence(NativeRecorderBridge& bridge, uint64_t id) {
    constexpr size_t kBytes = kRate / 100 * 2;
    auto* data = static_cast<unsigned char*>(std::calloc(kBytes, 1));
    if (data) bridge.AddAudioBuffer(id, data, kBytes);
}

int Record(const std::string& a, const std::string& b, const std::string& out, int seconds) {
    platform::SteppedCaptureClock clock(platform::SystemClockNowUs());
    RecorderMultiSourceOptions options;
    options.timelineNowNs = [&clock] { return clock.NowUs() * 1000; };
    NativeRecorderBridge bridge(-1, options);
    auto progress = std::make_shared<Progress>();
    bridge.SetCallback(progress);
    bridge.SetOutputSize(kWidth, kHeight);
    bridge.SetEncodeParam(5, 1);
    bridge.SetEncodeParam(8, 30);

    ms::VideoSourceModel camera(ms::VideoSource::CreateWithInfo(kWidth, kHeight / 2), false);
    Place(camera.getVideoController().get(), 0.5f, 0.25f, 1.0f, 0.5f);
    std::vector<std::unique_ptr<ms::AVSourceModel>> files;
    for (const std::string* path : {&a, &b}) {
        auto source = ms::AVSource::CreateWithFile(*path);
        if (!source) {
            std::fprintf(stderr, "cannot open %s\n", path->c_str());
            return 1;
        }
        files.push_back(std::make_unique<ms::AVSourceModel>(std::move(source), false));
        if (auto audio = files.back()->getAudioController()) audio->setNeedOutput(true);
    }
    Place(files[0]->getVideoController().get(), 0.25f, 0.75f, 0.5f, 0.5f);
    Place(files[1]->getVideoController().get(), 0.75f, 0.75f, 0.5f, 0.5f);
    // The capture device, as a recording has one: silence pushed in 10 ms blocks.
    ms::AudioSourceModel voice(ms::AudioSource::CreateWithInfo(1, int32_t(kRate), kSoundFormatS16),
                               false);
    if (auto audio = voice.getAudioController()) audio->setNeedOutput(true);
    if (bridge.AddSource(&camera) != 0 || bridge.AddSource(files[0].get()) != 0 ||
        bridge.AddSource(files[1].get()) != 0 || bridge.AddSource(&voice) != 0 ||
        bridge.StartPreview() != 0) {
        std::fprintf(stderr, "cannot set the recorder up\n");
        return 1;
    }

    platform::VirtualCamera device;
    platform::VirtualCameraConfig config;
    config.width = int(kWidth);
    config.height = int(kHeight / 2);
    config.pacing = platform::CameraPacing::kStepped;
    config.clock = &clock;
    if (device.Configure(config) != platform::kMediaOk) return 1;
    uint64_t refused = 0;
    const uint64_t cameraId = camera.getSourceId();
    // The timeline reads the stepped clock and is also told at each step, as its looper would
    // be; each camera frame is handled (and stamped) by the media source service before the
    // clock moves on.
    const auto services =
        bridge.plugin() ? bridge.plugin()->GetServices() : RecorderMultiSourcePlugin::Services{};
    const auto& timeline = services.timeline;
    const auto& media = services.mediaSource;
    if (device.Start([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
            if (bridge.AddVideoBuffer(cameraId, static_cast<void*>(sample.get())) != 0) ++refused;
            if (media) media->Flush();
        }) != platform::kMediaOk) {
        return 1;
    }
    if (bridge.Start(out, int64_t(seconds + 1) * 1000000) != 0) return 1;

    const int64_t startUs = clock.NowUs();
    const int64_t totalUs = int64_t(seconds) * 1000000;
    bool ok = true;
    while (clock.NowUs() - startUs < totalUs && ok) {
        clock.Advance(kStepUs);
        device.DeliverDue();
        if (timeline) timeline->StepNow();
        PushSilence(bridge, voice.getSourceId());
        ok = progress->WaitFor(clock.NowUs() - startUs);
    }
    if (!ok) std::fprintf(stderr, "the recorder stalled\n");
    bridge.Stop(false);
    bool exited = false;
    for (int i = 0; i < 1000 && !(exited = progress->WaitExit(std::chrono::milliseconds(10)));
         ++i) {
        clock.Advance(kStepUs);
        device.DeliverDue();
        if (timeline) timeline->StepNow();
        PushSilence(bridge, voice.getSourceId());
    }
    device.Stop();
    bridge.Release();
    std::fprintf(stderr, "camera frames in %llu, refused %llu\n",
                 static_cast<unsigned long long>(device.delivered()),
                 static_cast<unsigned long long>(refused));
    return ok && exited ? 0 : 1;
}

int Compare(const char* self, int seconds, int rounds, const char* folder) {
    const std::string dir = benchsupport::BenchFolder(folder, "recorder_multi_source_bench");
    std::error_code error;
    if (dir.empty() || (std::filesystem::create_directories(dir, error), error)) return 1;
    const std::string a = dir + "/a.mp4", b = dir + "/b.mp4";
    const std::string d = std::to_string(seconds + 2);
    for (const auto& [path, hertz] : {std::pair{a, 440}, std::pair{b, 660}}) {
        if (!benchsupport::Shell(
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + d +
                " -f lavfi -i sine=f=" + std::to_string(hertz) + ":r=44100:d=" + d +
                " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -ac 1 " +
                benchsupport::Quote(path))) {
            std::fprintf(stderr, "cannot make the sources in %s\n", dir.c_str());
            return 1;
        }
    }
    const std::string ours = dir + "/ours.mp4", theirs = dir + "/ffmpeg.mp4";
    const std::string s = std::to_string(seconds);
    // Each file fills a 360x640 place: scaled to cover it, then cropped at the centre.
    const std::string fill = "scale=-2:640,crop=360:640,setsar=1,fps=30";
    const std::string reference =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x640:r=30:d=" + s + " -t " +
        s + " -i " + benchsupport::Quote(a) + " -t " + s + " -i " + benchsupport::Quote(b) +
        " -f lavfi -t " + s + " -i anullsrc=r=44100:cl=mono -filter_complex '[1:v]" + fill +
        "[l];[2:v]" + fill +
        "[r];[0:v][l][r]xstack=inputs=3:layout=0_0|0_640|360_640,format=yuv420p[v];"
        "[1:a][2:a][3:a]amix=inputs=3:normalize=0[a]' -map '[v]' -map '[a]' -r 30"
        " -c:v libx264 -preset veryfast -b:v 3600k -maxrate 4320k -bufsize 4320k -threads 4"
        " -x264-params scenecut=0 -c:a aac -b:a 64k -ar 44100 " +
        benchsupport::Quote(theirs);
    std::vector<benchsupport::ChildCost> ourRuns, theirRuns;
    benchsupport::RunAlternated(
        rounds,
        [&] {
            ourRuns.push_back(benchsupport::RunChild({self, "--record", a, b, ours, s}));
        },
        [&] {
            theirRuns.push_back(benchsupport::RunChild({"/bin/sh", "-c", reference}));
        });
    const auto mine = benchsupport::MedianCost(ourRuns), ref = benchsupport::MedianCost(theirRuns);
    if (mine.cpu < 0 || ref.cpu < 0) return 1;
    const int64_t ourFrames = benchsupport::VideoPacketCount(ours),
                  theirFrames = benchsupport::VideoPacketCount(theirs);
    std::printf(
        "%d s of two 1080p files and the camera on 720x1280 at 30 fps, sounds mixed, "
        "%d round(s), medians:\n",
        seconds, rounds);
    benchsupport::PrintCost("recorder", mine, "  ");
    benchsupport::PrintCost("ffmpeg", ref, "  ");
    std::printf("  frames out: recorder %lld, ffmpeg %lld (expected %d)\n",
                static_cast<long long>(ourFrames), static_cast<long long>(theirFrames),
                seconds * 30);
    std::printf(
        "  ratio cpu %.2f x (target <= 1.0), peak RSS %.2f x (target <= 1.2), wall %.2f x\n",
        mine.cpu / ref.cpu, double(mine.rssKb) / double(ref.rssKb), mine.wall / ref.wall);
    return 0;
}

}  // namespace recorder_multi_source_bench

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--record") == 0) {
        return recorder_multi_source_bench::Record(argv[2], argv[3], argv[4],
                                                   std::max(1, std::atoi(argv[5])));
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return recorder_multi_source_bench::Compare(self.c_str(), seconds, rounds,
                                                argc > 3 ? argv[3] : nullptr);
}
