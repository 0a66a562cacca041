// A classic recording through NativeRecorder in real time, as the public recorder drives it: the
// virtual camera (a test pattern that flashes white at each whole second) into FrameAvailable and
// the capture device (a beep at each of the same seconds) into AddSourceData; the recording is
// cut into equal parts, each waited to its end, and the parts are stitched into one MP4. Prints
// each part's durations and the output's path; the flashes and beeps let a reader of the file
// measure its A/V offset (tools/run-example.sh does).
//
// With --bridge, a duet through NativeRecorderBridge as the public multi-source recorder drives
// it: the camera on the top half of a 720x1280 output (sample buffers into AddVideoBuffer), the
// file F on the bottom half (a file source with its sound) and the beeps as a voice
// (AddAudioBuffer), recorded in parts and stitched the same way.
//
//   zanfo_record_demo [SECONDS] [PARTS] [OUTPUT]   # defaults: 6, 2, a file under /tmp
//   zanfo_record_demo --bridge --file F [SECONDS] [PARTS] [OUTPUT]

#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/model/media_source/AVSource.h"
#include "engine/model/media_source/AVSourceModel.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/VideoLayoutInfo.h"
#include "engine/model/media_source/VideoSource.h"
#include "engine/model/media_source/VideoSourceModel.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/NativeRecorderBridge.h"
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

// Puts a source on a band of the output: `centerY` and `height` as fractions of it.
void PlaceBand(zerivo::nerbo::media_source::VideoSourceController* controller, float centerY,
               float height) {
    if (!controller) return;
    zerivo::nerbo::media_source::VideoLayoutInfo layout;
    layout.size = {1.0f, height};
    layout.center = {0.5f, centerY};
    layout.displayWidth = kWidth;
    layout.displayHeight = kHeight;
    controller->setLayoutInfo(layout);
    controller->setNeedOutput(true);
}

int RunBridge(const std::string& file, int seconds, int parts, const std::string& output) {
    using namespace zerivo::nerbo;
    namespace ms = zerivo::nerbo::media_source;
    auto clipSource = ms::AVSource::CreateWithFile(file);
    if (!clipSource) {
        std::fprintf(stderr, "record: cannot open %s\n", file.c_str());
        return 1;
    }
    NativeRecorderBridge bridge(-1);
    auto events = std::make_shared<DemoEvents>();
    bridge.SetCallback(events);
    bridge.SetOutputSize(kWidth, kHeight);
    bridge.SetEncodeParam(5, 1);   // quality
    bridge.SetEncodeParam(8, 30);  // fps

    ms::VideoSourceModel camera(ms::VideoSource::CreateWithInfo(kWidth, kHeight / 2), false);
    PlaceBand(camera.getVideoController().get(), 0.25f, 0.5f);
    ms::AVSourceModel clip(clipSource, false);
    PlaceBand(clip.getVideoController().get(), 0.75f, 0.5f);
    if (auto audio = clip.getAudioController()) audio->setNeedOutput(true);
    ms::AudioSourceModel voice(ms::AudioSource::CreateWithInfo(1, int32_t(kRate), kSoundFormatS16),
                               false);
    if (auto audio = voice.getAudioController()) audio->setNeedOutput(true);
    for (ms::SourceModelBase* model :
         {static_cast<ms::SourceModelBase*>(&camera), static_cast<ms::SourceModelBase*>(&clip),
          static_cast<ms::SourceModelBase*>(&voice)}) {
        if (int rc = bridge.AddSource(model); rc != 0) {
            std::fprintf(stderr, "record: AddSource failed (%d)\n", rc);
            return 1;
        }
    }
    if (int rc = bridge.StartPreview(); rc != 0) {
        std::fprintf(stderr, "record: StartPreview failed (%d)\n", rc);
        return 1;
    }

    const int64_t epochUs = platform::SystemClockNowUs() / 1000000 * 1000000 + 500000;
    platform::VirtualCamera cameraDevice;
    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight / 2;
    config.fps = 30;
    config.flashEpochUs = epochUs;
    if (cameraDevice.Configure(config) != platform::kMediaOk) return 1;
    const uint64_t cameraId = camera.getSourceId();
    cameraDevice.Start([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
        bridge.AddVideoBuffer(cameraId, static_cast<void*>(sample.get()));
    });

    // The voice: 10 ms of beeps per tick while a part records (pushed audio is taken only then).
    std::atomic<bool> voiceOn{false};
    std::atomic<bool> quit{false};
    std::thread microphone([&] {
        zerivo::nerbo::BeepCaptureSource beeps(epochUs, 16000);
        const uint64_t voiceId = voice.getSourceId();
        auto next = std::chrono::steady_clock::now();
        bool on = false;
        int64_t startUs = 0, samples = 0;
        std::vector<int16_t> pcm(kRate / 100);
        while (!quit.load()) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            if (voiceOn.load() != on) {
                on = !on;
                startUs = platform::SystemClockNowUs();
                samples = 0;
                beeps.OnStart(startUs, double(kRate));
            }
            if (!on) continue;
            const int64_t due = (platform::SystemClockNowUs() - startUs) * kRate / 1000000;
            while (samples < due) {
                const uint32_t n = uint32_t(std::min<int64_t>(due - samples, kRate / 100));
                const uint32_t got = beeps.Read(pcm.data(), n, 1);
                if (got == 0) break;
                auto data = zerivo::nerbo::AllocateMallocBytes(size_t(got) * 2);
                if (!data) break;
                std::memcpy(data.get(), pcm.data(), size_t(got) * 2);
                bridge.AddAudioBuffer(voiceId, data.release(), uint64_t(got) * 2);
                samples += got;
            }
        }
    });

    const int64_t partUs = int64_t(seconds) * 1000000 / parts;
    const std::string stem = output.substr(0, output.size() - (output.size() > 4 ? 4 : 0));
    std::vector<std::string> paths;
    int status = 0;
    for (int k = 0; k < parts && status == 0; ++k) {
        paths.push_back(stem + ".part" + std::to_string(k) + ".mp4");
        if (int rc = bridge.Start(paths.back(), -1); rc != 0) {
            std::fprintf(stderr, "record: Start failed (%d)\n", rc);
            status = 1;
            break;
        }
        voiceOn = true;
        const auto limit = std::chrono::microseconds(partUs) + std::chrono::seconds(10);
        if (!events->WaitDuration(partUs,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {
            std::fprintf(stderr, "record: part %d made no progress\n", k);
        }
        if (int rc = bridge.Stop(false); rc != 0) {
            std::fprintf(stderr, "record: Stop failed (%d)\n", rc);
            status = 1;
            break;
        }
        if (!events->WaitExits(size_t(k) + 1, std::chrono::seconds(20))) {
            std::fprintf(stderr, "record: part %d did not end\n", k);
            status = 1;
            break;
        }
        voiceOn = false;
        const auto [videoUs, audioUs] = events->exit(size_t(k));
        std::printf("part %d: %s, video %.3f s, audio %.3f s\n", k, paths.back().c_str(),
                    videoUs / 1e6, audioUs / 1e6);
    }
    quit = true;
    microphone.join();
    cameraDevice.Stop();

    if (status == 0) {
        if (int rc = bridge.StitchPart(paths, output); rc != 0) {
            std::fprintf(stderr, "record: StitchPart failed (%d)\n", rc);
            status = 1;
        } else {
            std::printf("stitched: %s\n", output.c_str());
        }
    }
    bridge.Release();
    return status;
}

}  // namespace record_demo

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool bridge = false;
    std::string file;
    if (!args.empty() && args[0] == "--bridge") {
        bridge = true;
        args.erase(args.begin());
        if (args.size() >= 2 && args[0] == "--file") {
            file = args[1];
            args.erase(args.begin(), args.begin() + 2);
        }
    }
    const int seconds = args.size() > 0 ? std::atoi(args[0].c_str()) : 6;
    const int parts = args.size() > 1 ? std::atoi(args[1].c_str()) : 2;
    std::string output = args.size() > 2 ? args[2] : "";
    if (seconds < 1 || seconds > 3600 || parts < 1 || parts > seconds || args.size() > 3 ||
        (bridge && file.empty())) {
        std::fprintf(stderr,
                     "usage: zanfo_record_demo [SECONDS 1..3600] [PARTS 1..SECONDS] [OUTPUT]\n"
                     "       zanfo_record_demo --bridge --file F [SECONDS] [PARTS] [OUTPUT]\n");
        return 2;
    }
    if (output.empty()) {
        output = (std::filesystem::temp_directory_path() /
                  ("zanfo_record_" + std::to_string(getpid()) + ".mp4"))
                     .string();
    }
    return bridge ? record_demo::RunBridge(file, seconds, parts, output)
                  : record_demo::Run(seconds, parts, output);
}
