// A classic recording through NativeRecorder against ffmpeg doing the same work: 60 s of 720x1280
// at 30 fps from the virtual camera in file mode (it decodes a source MP4) and 44.1 kHz mono PCM,
// recorded as one part (H.264 on the hardware stand-in at quality 1, AAC 64 kbit/s). The reference
// decodes the same source to raw NV12 and encodes it with the stand-in's libx264 settings
// (veryfast, 3600/4320 kbit/s, 4 threads, no scene cut) and `-c:a aac -b:a 64k`. The two run as
// child processes under /usr/bin/time, alternating which goes first each round; printed: wall and
// CPU time, CPU per output second, peak RSS, the output's frame count and the ratios (target CPU
// <= 1.0x, RSS <= 1.2x).
//
// The recording child steps the camera and the capture device on a clock of its own, waits for
// each frame to reach the encoder (FlushMedia) and keeps the PCM no further ahead than the
// recorder reports progress, so it runs as fast as the engine can and every frame is recorded.
//
// Tempo mode (--tempo T): the recording runs at tempo T (SetVideoTempo before Start), and the
// reference encodes the same frames and PCM with `setpts=PTS/T` and `atempo=T` (for 2.0:
// `setpts=0.5*PTS`, `atempo=2.0`) at the stand-in's settings, every frame kept at its new time;
// printed as above, with the output's duration (the recording's time divided by T).
//
// Usage: zanfo_bench_recorder [--tempo T] [seconds, default 60] [rounds, default 1] [folder]
//        zanfo_bench_recorder --record SOURCE.mp4 SOURCE.wav OUT.mp4 [TEMPO]   (the child)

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
#include <thread>
#include <vector>

#include "bench/BenchChild.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderService.h"
#include "platform/CaptureClock.h"
#include "platform/audio/WavPcmReader.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/media/MediaStatus.h"

namespace recorder_bench {

using zerivo::nerbo::NativeRecorder;

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr uint32_t kRate = 44100;
constexpr int64_t kStepUs = 10000;
constexpr int64_t kLeadUs = 400000;

class Progress : public zerivo::nerbo::NativeRecCallback {
  public:
    void OnError(int32_t code) override { std::fprintf(stderr, "recorder error %d\n", code); }
    void OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) override {}
    void OnDuration(int64_t us) override {
        std::lock_guard<std::mutex> lock(mutex_);
        duration_ = std::max(duration_, us);
        changed_.notify_all();
    }
    void OnExit(int64_t videoUs, int64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exited_ = true;
        exitUs_ = videoUs;
        changed_.notify_all();
    }
    // Waits while the recorder is more than kLeadUs behind `fedUs`; false after 30 s without
    // progress.
    bool WaitFor(int64_t fedUs) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (fedUs - duration_ > kLeadUs) {
            const int64_t before = duration_;
            changed_.wait_for(lock, std::chrono::seconds(30),
                              [&] { return duration_ != before || exited_; });
            if (duration_ == before) return false;
        }
        return true;
    }
    bool exited() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exited_;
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
    int64_t exitUs_ = 0;
};

int Record(const std::string& source, const std::string& wav, const std::string& out, float tempo) {
    zerivo::nerbo::WavPcmReader pcm;
    if (!pcm.Open(wav) || pcm.sampleRate() != kRate || pcm.channels() != 1) {
        std::fprintf(stderr, "cannot read %s\n", wav.c_str());
        return 1;
    }
    const int64_t seconds = int64_t(pcm.frames() / kRate);
    NativeRecorder recorder;
    if (recorder.Prepare(-1, 0) != 0) return 1;
    auto progress = std::make_shared<Progress>();
    recorder.SetCallback(progress);
    recorder.SetRecVideoSize(kWidth, kHeight);
    recorder.SetParam(5, 1);
    recorder.SetParam(7, 0);
    recorder.SetParam(11, 0);
    recorder.SetParam(8, 30);
    int surface = 0;
    recorder.SetCaptureSurface(&surface, kWidth, kHeight, 0);
    if (tempo != 1.0f && recorder.SetVideoTempo(tempo) != 0) {
        std::fprintf(stderr, "SetVideoTempo %.2f failed\n", static_cast<double>(tempo));
        return 1;
    }

    platform::SteppedCaptureClock clock(platform::SystemClockNowUs());
    platform::VirtualCamera camera;
    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.pacing = platform::CameraPacing::kStepped;
    config.clock = &clock;
    config.mediaPath = source;
    if (camera.Configure(config) != platform::kMediaOk) return 1;
    uint64_t refused = 0;
    if (recorder.Start(out.c_str(), -1) != 0) return 1;
    uint64_t waits = 0;
    camera.Start([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
        const int64_t pts = sample->PresentationTimeStamp().Microseconds();
        int32_t rc = recorder.FrameAvailable(sample, pts, true, 0);
        // A full render queue drops the frame: offered again once there is room.
        while (rc == zerivo::nerbo::kRecorderErrRenderQueueFull) {
            ++waits;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rc = recorder.FrameAvailable(sample, pts, true, 0);
        }
        if (rc != 0) ++refused;
        // Faster than real time: each frame reaches the encoder before the next one comes.
        recorder.FlushMedia();
    });
    const int64_t startUs = clock.NowUs();
    int64_t samples = 0;
    const int64_t totalUs = seconds * 1000000;
    bool ok = true;
    while (clock.NowUs() - startUs < totalUs && ok) {
        clock.Advance(kStepUs);
        camera.DeliverDue();
        const int64_t due = (clock.NowUs() - startUs) * int64_t(kRate) / 1000000;
        const int32_t count = int32_t(due - samples);
        auto data = zerivo::nerbo::AllocateMallocBytes(size_t(count) * 2);
        const uint32_t read = pcm.Read(reinterpret_cast<int16_t*>(data.get()), uint32_t(count));
        if (read > 0 && recorder.AddSourceData(std::move(data), int32_t(read) * 2, int32_t(read),
                                               startUs + samples * 1000000 / kRate) != 0) {
            ++refused;
        }
        samples += count;
        // The recorder's progress is media time: the capture time divided by the tempo.
        ok = progress->WaitFor(int64_t(double(clock.NowUs() - startUs) / tempo));
    }
    if (!ok) std::fprintf(stderr, "the recorder stalled\n");
    recorder.Stop();
    // The capture goes on after Stop until the part ends, as a device does (silence).
    for (int i = 0; i < 1000 && !progress->WaitExit(std::chrono::milliseconds(10)); ++i) {
        clock.Advance(kStepUs);
        camera.DeliverDue();
        auto data = zerivo::nerbo::AllocateMallocBytes(size_t(kRate / 100) * 2);
        recorder.AddSourceData(std::move(data), int32_t(kRate / 100) * 2, int32_t(kRate / 100),
                               startUs + samples * 1000000 / kRate);
        samples += kRate / 100;
    }
    camera.Stop();
    const bool exited = progress->exited();
    recorder.Release();
    std::fprintf(stderr, "frames in %llu, refused %llu, waits for a full render queue %llu\n",
                 static_cast<unsigned long long>(camera.delivered()),
                 static_cast<unsigned long long>(refused), static_cast<unsigned long long>(waits));
    return ok && exited ? 0 : 1;
}

// The output's duration in seconds as ffprobe states it; -1 when it cannot tell.
double FormatDuration(const std::string& path) {
    FILE* pipe = popen(("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                        benchsupport::Quote(path))
                           .c_str(),
                       "r");
    if (!pipe) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    pclose(pipe);
    return seconds;
}

int Compare(const char* self, int seconds, int rounds, const char* folder, float tempo) {
    const std::string dir = benchsupport::BenchFolder(folder, "recorder_bench");
    std::error_code error;
    if (dir.empty() || (std::filesystem::create_directories(dir, error), error)) return 1;
    const std::string source = dir + "/source.mp4", wav = dir + "/source.wav";
    const std::string d = std::to_string(seconds);
    if (!benchsupport::Shell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x1280:r=30:d=" + d +
            " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p " +
            benchsupport::Quote(source)) ||
        !benchsupport::Shell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:r=44100:d=" + d +
            " -ac 1 -c:a pcm_s16le " + benchsupport::Quote(wav))) {
        std::fprintf(stderr, "cannot make the source in %s\n", dir.c_str());
        return 1;
    }
    const std::string ours = dir + "/ours.mp4", theirs = dir + "/ffmpeg.mp4";
    char speed[96] = "";
    if (tempo != 1.0f) {
        const double t = tempo;
        // Every frame is kept, at its new time (twice the rate at 2.0), as the recorder keeps it.
        std::snprintf(speed, sizeof(speed),
                      " -vf setpts=%g*PTS -af atempo=%g -fps_mode passthrough", 1.0 / t, t);
    }
    const std::string reference =
        "ffmpeg -nostdin -loglevel error -i " + benchsupport::Quote(source) +
        " -f rawvideo -pix_fmt nv12 - | ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt "
        "nv12 -s 720x1280 -r 30 -i - -i " +
        benchsupport::Quote(wav) + speed +
        " -c:v libx264 -preset veryfast -b:v 3600k -maxrate 4320k -bufsize 4320k -threads 4 "
        "-x264-params scenecut=0 -c:a aac -b:a 64k " +
        benchsupport::Quote(theirs);
    const std::string tempoText = std::to_string(tempo);
    std::vector<benchsupport::ChildCost> ourRuns, theirRuns;
    benchsupport::RunAlternated(
        rounds,
        [&] {
            ourRuns.push_back(
                benchsupport::RunChild({self, "--record", source, wav, ours, tempoText}));
        },
        [&] {
            theirRuns.push_back(benchsupport::RunChild({"/bin/sh", "-c", reference}));
        });
    const auto a = benchsupport::MedianCost(ourRuns), b = benchsupport::MedianCost(theirRuns);
    if (a.cpu < 0 || b.cpu < 0) return 1;
    const int64_t ourFrames = benchsupport::VideoPacketCount(ours),
                  theirFrames = benchsupport::VideoPacketCount(theirs);
    std::printf(
        "%d s of 720x1280 at 30 fps with 44.1 kHz mono, tempo %.2f, %d round(s), medians:\n",
        seconds, static_cast<double>(tempo), rounds);
    benchsupport::PrintCost("recorder", a, "  ");
    benchsupport::PrintCost("ffmpeg", b, "  ");
    std::printf("  cpu per output second: recorder %.3f s, ffmpeg %.3f s\n", a.cpu / seconds,
                b.cpu / seconds);
    std::printf("  frames out: recorder %lld, ffmpeg %lld (in: %d)\n",
                static_cast<long long>(ourFrames), static_cast<long long>(theirFrames),
                seconds * 30);
    std::printf("  duration out: recorder %.3f s, ffmpeg %.3f s (recorded %d s / tempo)\n",
                FormatDuration(ours), FormatDuration(theirs), seconds);
    std::printf(
        "  ratio cpu %.2f x (target <= 1.0), peak RSS %.2f x (target <= 1.2), wall %.2f x\n",
        a.cpu / b.cpu, double(a.rssKb) / double(b.rssKb), a.wall / b.wall);
    return 0;
}

}  // namespace recorder_bench

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--record") == 0) {
        const float tempo = argc == 6 ? std::strtof(argv[5], nullptr) : 1.0f;
        return recorder_bench::Record(argv[2], argv[3], argv[4], tempo);
    }
    float tempo = 1.0f;
    if (argc > 2 && std::strcmp(argv[1], "--tempo") == 0) {
        tempo = std::strtof(argv[2], nullptr);
        if (!(tempo > 0.0f && tempo <= 4.0f)) {
            std::fprintf(stderr, "tempo %s: want a number in (0, 4]\n", argv[2]);
            return 1;
        }
        argv += 2;
        argc -= 2;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return recorder_bench::Compare(self.c_str(), seconds, rounds, argc > 3 ? argv[3] : nullptr,
                                   tempo);
}
