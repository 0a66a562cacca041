// A classic recording through NativeRecorder in real time, as the public recorder drives it: the
// virtual camera (a test pattern that flashes white at each whole second) into FrameAvailable and
// the capture device (a beep at each of the same seconds) into AddSourceData; the recording is
// cut into equal parts, each waited to its end, and the parts are stitched into one MP4. Prints
// each part's durations and the output's path; the flashes and beeps let a reader of the file
// measure its A/V offset (tools/run-example.sh does).
//
//   zanfo_record_demo [SECONDS] [PARTS] [OUTPUT]   # defaults: 6, 2, a file under /tmp

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/NativeRecorder.h"
#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/media/MediaStatus.h"

namespace record_demo {

using zerivo::nerbo::NativeRecorder;

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr uint32_t kRate = 44100;

// What the recorder reports: the current part's duration and the ends of parts.
class DemoEvents : public zerivo::nerbo::NativeRecCallback {
  public:
    void OnError(int32_t code) override { std::fprintf(stderr, "record: error %d\n", code); }
    void OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) override {}
    void OnDuration(int64_t durationUs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        duration_ = durationUs;
        changed_.notify_all();
    }
    void OnExit(int64_t videoUs, int64_t audioUs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exits_.push_back({videoUs, audioUs});
        duration_ = 0;
        changed_.notify_all();
    }
    // Waits until the part has recorded `us` or `timeout` passed; false on the time-out.
    bool WaitDuration(int64_t us, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return duration_ >= us; });
    }
    bool WaitExits(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return exits_.size() >= count; });
    }
    std::pair<int64_t, int64_t> exit(size_t k) {
        std::lock_guard<std::mutex> lock(mutex_);
        return exits_.at(k);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t duration_ = 0;
    std::vector<std::pair<int64_t, int64_t>> exits_;
};

struct Microphone {
    NativeRecorder* recorder = nullptr;
    zerivo::nerbo::VoiceCaptureInput input;

    static int32_t OnInput(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                           platform::AudioBufferList*) {
        auto* self = static_cast<Microphone*>(context);
        const int32_t bytes = int32_t(frames) * 2;
        auto data = zerivo::nerbo::AllocateMallocBytes(size_t(bytes));
        if (!data) return 0;
        platform::AudioBufferList list;
        list.count = 1;
        list.buffers[0].channels = 1;
        list.buffers[0].byteSize = uint32_t(bytes);
        list.buffers[0].data = data.get();
        if (self->input.Render(frames, &list) != 0) return 0;
        self->recorder->AddSourceData(std::move(data), bytes, int32_t(frames),
                                      self->input.captureTimeUs());
        return 0;
    }
};

int Run(int seconds, int parts, const std::string& output) {
    NativeRecorder recorder;
    if (int rc = recorder.Prepare(-1, 0); rc != 0) {
        std::fprintf(stderr, "record: Prepare failed (%d)\n", rc);
        return 1;
    }
    auto events = std::make_shared<DemoEvents>();
    recorder.SetCallback(events);
    recorder.SetRecVideoSize(kWidth, kHeight);
    recorder.SetParam(5, 1);   // quality
    recorder.SetParam(7, 0);   // bitrate: from the quality
    recorder.SetParam(11, 0);  // crf: from the quality
    recorder.SetParam(8, 30);  // fps
    int surface = 0;
    recorder.SetCaptureSurface(&surface, kWidth, kHeight, 0);

    // Flashes and beeps half a second past each whole second of the system clock.
    const int64_t epochUs = platform::SystemClockNowUs() / 1000000 * 1000000 + 500000;
    platform::VirtualCamera camera;
    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.fps = 30;
    config.flashEpochUs = epochUs;
    if (camera.Configure(config) != platform::kMediaOk) return 1;

    Microphone microphone;
    microphone.recorder = &recorder;
    platform::AudioStreamDescription format;
    format.sampleRate = kRate;
    format.formatId = platform::kAudioFormatLinearPcm;
    format.channelsPerFrame = 1;
    format.bitsPerChannel = 16;
    format.bytesPerFrame = 2;
    microphone.input.SetStreamFormat(format);
    microphone.input.SetInputCallback(&Microphone::OnInput, &microphone);
    microphone.input.SetSource(std::make_unique<zerivo::nerbo::BeepCaptureSource>(epochUs, 16000));

    camera.Start([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
        recorder.FrameAvailable(sample, sample->PresentationTimeStamp().Microseconds(), true, 0);
    });
    microphone.input.Start();

    const int64_t partUs = int64_t(seconds) * 1000000 / parts;
    const std::string stem = output.substr(0, output.size() - (output.size() > 4 ? 4 : 0));
    std::vector<std::string> paths;
    int status = 0;
    for (int k = 0; k < parts && status == 0; ++k) {
        paths.push_back(stem + ".part" + std::to_string(k) + ".mp4");
        if (int rc = recorder.Start(paths.back().c_str(), -1); rc != 0) {
            std::fprintf(stderr, "record: Start failed (%d)\n", rc);
            status = 1;
            break;
        }
        const auto limit = std::chrono::microseconds(partUs) + std::chrono::seconds(10);
        if (!events->WaitDuration(partUs,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {
            std::fprintf(stderr, "record: part %d made no progress\n", k);
        }
        if (int rc = recorder.Stop(); rc != 0) {
            std::fprintf(stderr, "record: Stop failed (%d)\n", rc);
            status = 1;
            break;
        }
        if (!events->WaitExits(size_t(k) + 1, std::chrono::seconds(20))) {
            std::fprintf(stderr, "record: part %d did not end\n", k);
            status = 1;
            break;
        }
        const auto [videoUs, audioUs] = events->exit(size_t(k));
        std::printf("part %d: %s, video %.3f s, audio %.3f s\n", k, paths.back().c_str(),
                    videoUs / 1e6, audioUs / 1e6);
    }
    camera.Stop();
    microphone.input.Stop();
    std::printf("camera: %llu frames delivered, %llu dropped\n",
                static_cast<unsigned long long>(camera.delivered()),
                static_cast<unsigned long long>(camera.dropped()));

    if (status == 0) {
        std::vector<const char*> list;
        for (const auto& path : paths) list.push_back(path.c_str());
        if (int rc = recorder.StitchPart(list.data(), int32_t(list.size()), output.c_str());
            rc != 0) {
            std::fprintf(stderr, "record: StitchPart failed (%d)\n", rc);
            status = 1;
        } else {
            std::printf("stitched: %s\n", output.c_str());
        }
    }
    recorder.Release();
    return status;
}

}  // namespace record_demo

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 6;
    const int parts = argc > 2 ? std::atoi(argv[2]) : 2;
    std::string output = argc > 3 ? argv[3] : "";
    if (seconds < 1 || seconds > 3600 || parts < 1 || parts > seconds) {
        std::fprintf(stderr,
                     "usage: zanfo_record_demo [SECONDS 1..3600] [PARTS 1..SECONDS] [OUTPUT]\n");
        return 2;
    }
    if (output.empty()) {
        output = (std::filesystem::temp_directory_path() /
                  ("zanfo_record_" + std::to_string(getpid()) + ".mp4"))
                     .string();
    }
    return record_demo::Run(seconds, parts, output);
}
