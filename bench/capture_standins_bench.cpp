// The capture stand-ins in real time and in file mode.
//
//   camera realtime   a 30 fps 720x1280 NV12 pattern for 10 s of the steady clock: buffers
//                     (target 300 +- 2), late and dropped counts, first-to-last stamp span
//   device realtime   the capture device until 3 s of 44.1 kHz mono have arrived: wall seconds
//                     (target 3 s +- 20 ms), late buffers, stamp span against the samples
//   camera file       300 frames of a 10 s 720x1280 30 fps clip as NV12, stepped (no waiting):
//                     CPU seconds against `ffmpeg -vf fps=30 -pix_fmt nv12 -f rawvideo -` of the
//                     same clip (ratio target <= 1.0)
//
// Figures are medians over the rounds (ZANFO_BENCH_ROUNDS, default 1 for the real-time runs, 3
// for the file run). The machine's load is printed: a loaded machine shows as late and dropped
// counts, which name the shortfall.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/media/MediaStatus.h"
#include "testing/TestKit.h"

namespace {
namespace capture_standins_bench {

void CameraRealTime(benchmark::State& state) {
    benchsupport::PrintLoad();
    for (auto _ : state) {
        platform::VirtualCameraConfig config;  // 720x1280 NV12 at 30 fps, real time
        platform::VirtualCamera camera;
        if (camera.Configure(config) != platform::kMediaOk) {
            state.SkipWithError("configure failed");
            return;
        }
        std::atomic<int64_t> first{-1};
        std::atomic<int64_t> last{-1};
        camera.Start([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
            const int64_t stamp = sample->PresentationTimeStamp().Microseconds();
            int64_t unset = -1;
            first.compare_exchange_strong(unset, stamp);
            last.store(stamp);
        });
        std::this_thread::sleep_for(std::chrono::seconds(10));
        camera.Stop();
        state.counters["buffers"] = static_cast<double>(camera.delivered());
        state.counters["late"] = static_cast<double>(camera.late());
        state.counters["dropped"] = static_cast<double>(camera.dropped());
        state.counters["span_s"] = (last.load() - first.load()) / 1e6;
        std::printf(
            "camera realtime: %llu buffers in 10 s (target 300 +- 2), late %llu, dropped "
            "%llu\n",
            static_cast<unsigned long long>(camera.delivered()),
            static_cast<unsigned long long>(camera.late()),
            static_cast<unsigned long long>(camera.dropped()));
    }
}

struct DeviceCount {
    std::atomic<uint64_t> frames{0};
};

int32_t CountFrames(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                    platform::AudioBufferList*) {
    static_cast<DeviceCount*>(context)->frames.fetch_add(frames);
    return 0;
}

void DeviceRealTime(benchmark::State& state) {
    using zerivo::nerbo::VoiceCaptureInput;
    constexpr uint64_t kFrames = 3 * 44100;
    for (auto _ : state) {
        VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
        VoiceCaptureInput input;
        platform::AudioStreamDescription format;
        format.sampleRate = 44100;
        format.formatId = platform::kAudioFormatLinearPcm;
        format.channelsPerFrame = 1;
        format.bitsPerChannel = 16;
        format.bytesPerFrame = 2;
        input.SetStreamFormat(format);
        DeviceCount count;
        input.SetInputCallback(&CountFrames, &count);
        input.SetSource(std::make_unique<zerivo::nerbo::BeepCaptureSource>(0, 8000));
        const double start = benchsupport::WallSeconds();
        input.Start();
        while (count.frames.load() < kFrames)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double wall = benchsupport::WallSeconds() - start;
        const int64_t stamp_span = input.captureTimeUs() - input.startTimeUs();
        input.Stop();
        // 3 s have arrived when the buffer holding frame kFrames - 1 is delivered.
        const double expected =
            std::ceil(double(kFrames) / VoiceCaptureInput::kDefaultBufferFrames) *
            VoiceCaptureInput::kDefaultBufferFrames / 44100.0;
        state.counters["wall_s"] = wall;
        state.counters["expected_s"] = expected;
        state.counters["late"] = static_cast<double>(input.lateBuffers());
        state.counters["stamp_span_s"] = stamp_span / 1e6;
        std::printf("device realtime: %.4f s for %.4f s of buffers (target +- 0.020), late %llu\n",
                    wall, expected, static_cast<unsigned long long>(input.lateBuffers()));
    }
}

void CameraFile(benchmark::State& state) {
    testkit::TempDir dir;
    const std::string clip = dir.File("clip.mp4");
    if (!testkit::Ffmpeg("-f lavfi -i testsrc2=size=720x1280:rate=30:duration=10 -c:v mpeg4 "
                         "-q:v 4 -g 30 " +
                         testkit::ShellQuote(clip))) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    const int rounds = benchsupport::Rounds(3);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            platform::SteppedCaptureClock clock(0);
            platform::VirtualCameraConfig config;
            config.pacing = platform::CameraPacing::kStepped;
            config.clock = &clock;
            config.mediaPath = clip;
            platform::VirtualCamera camera;
            const double cpu = benchsupport::CpuSeconds();
            if (camera.Configure(config) != platform::kMediaOk) {
                state.SkipWithError("configure failed");
                return;
            }
            camera.Start([](const std::shared_ptr<platform::SampleBuffer>&) {});
            clock.Set(9999999);
            camera.DeliverDue();
            camera.Stop();
            ours.push_back(benchsupport::CpuSeconds() - cpu);
            theirs.push_back(benchsupport::RunTimed(
                {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", clip, "-vf",
                 "fps=30", "-pix_fmt", "nv12", "-f", "rawvideo", "-y", "/dev/null"}));
        }
    }
    const double a = benchsupport::Median(ours);
    const double b = benchsupport::Median(theirs);
    state.counters["camera_cpu_s"] = a;
    state.counters["ffmpeg_cpu_s"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    std::printf("camera file: %.3f s CPU, ffmpeg %.3f s CPU, ratio %.2f (target <= 1.0)\n", a, b,
                b > 0 ? a / b : 0.0);
}

BENCHMARK(CameraRealTime)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(DeviceRealTime)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(CameraFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace capture_standins_bench
}  // namespace

BENCHMARK_MAIN();
