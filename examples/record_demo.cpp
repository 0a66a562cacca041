// A classic recording through NativeRecorder in real time, as the public recorder drives it:
// the virtual camera (a test pattern that flashes white at each whole second) into FrameAvailable
// and the capture device (a beep at each of the same seconds) into AddSourceData; the recording is
// cut into equal parts, each waited to its end, and the parts are stitched into one MP4. Prints
// each part's durations and the output's path; the flashes and beeps let a reader of the file
// measure its A/V offset (tools/run-example.sh does).
//
// What shapes the classic recording, each flag one recorder call made before the first part:
//   --music F     F plays as background music from its start over the recording's length
//                 (AddBgMusic); before each later part the music is sought to where the parts so
//                 far end (SetAudioSeek); the stitched MP4 carries the music as its sound.
//   --tempo T     records at speed T, 0.25 to 4 (SetVideoTempo): T seconds of capture make one
//                 second of the recording.
//   --sticker D   the animated-sticker package D in a box at the top left (AddGifView).
//   --filter D    the shader-filter package D over the camera picture (ApplyFilter).
//   --photo P     previews into an offscreen view of the recording's size, takes a photo of it
//                 (TakePhoto) before the first part and writes it to P as an RGBA PNG.
// tools/make-record-packages.sh makes a sticker and a filter package. A call the recorder answers
// with kRecorderErrNotSupported prints that answer and ends the demo with status 3.
//
// With --mode 1, a multi-source recording (NativeRecorder in mode 1): the camera in --layers 1
// capture layer over the whole picture or 2 (top half stretched with a 6 px red border, bottom
// half fitted over a 0x204060 background), the beeps as a 48 kHz stereo buffer source and, with
// --music F, the file F as a file source at mix weight 0.5 (record_demo_multi.h).
//
// With --bridge, a duet through NativeRecorderBridge as the public multi-source recorder drives
// it: the camera on the top half of a 720x1280 output (sample buffers into AddVideoBuffer), the
// file F on the bottom half (a file source with its sound) and the beeps as a voice
// (AddAudioBuffer), recorded in parts and stitched the same way.
//
//   zanfo_record_demo [--music F] [--tempo T] [--sticker D] [--filter D] [--photo P]
//                     [SECONDS] [PARTS] [OUTPUT]   # defaults: 6, 2, a file under /tmp
//   zanfo_record_demo --mode 1 [--layers 1|2] [--music F] [SECONDS] [PARTS] [OUTPUT]
//   zanfo_record_demo --bridge --file F [SECONDS] [PARTS] [OUTPUT]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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
#include "engine/recorder/RecorderService.h"
#include "examples/record_demo_multi.h"
#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/PngFile.h"
#include "platform/media/MediaStatus.h"

namespace record_demo {

using zerivo::nerbo::NativeRecorder;

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr uint32_t kRate = 44100;
constexpr int32_t kStickerViewId = 1;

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

// What the classic recording is asked to do beyond recording: the flags of the command line.
struct Shaping {
    std::string music;
    std::optional<float> tempo;
    std::string sticker;
    std::string filter;
    std::string photo;
};

// The photo that the recorder hands back, copied out of the callback.
class PhotoTaker : public zerivo::nerbo::NativeScreenshotCallback {
  public:
    void OnPictureBack(int32_t width, int32_t height, const uint8_t* rgba, int32_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rgba && width > 0 && height > 0 && int64_t(size) == int64_t(width) * height * 4) {
            width_ = width;
            height_ = height;
            rgba_.assign(rgba, rgba + size);
        } else {
            std::fprintf(stderr, "record: a photo of %dx%d with %d bytes\n", width, height, size);
        }
        arrived_ = true;
        changed_.notify_all();
    }
    // Waits for the photo and writes it to `path` as PNG; false on a time-out or a bad photo.
    bool WriteWhenArrived(const std::string& path, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return arrived_; })) {
            std::fprintf(stderr, "record: no photo came back\n");
            return false;
        }
        if (rgba_.empty()) return false;
        if (!platform::WritePngRgba(path, size_t(width_), size_t(height_), rgba_.data(),
                                    size_t(width_) * 4)) {
            std::fprintf(stderr, "record: cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("photo: %s, %dx%d\n", path.c_str(), width_, height_);
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> rgba_;
};

// Exit statuses: 1 a failure, 3 a call that this build of the recorder does not support.
constexpr int kFailed = 1;
constexpr int kNotSupported = 3;

// 0 when `rc` is a success (0 or an id); else prints the call's answer and gives the exit status.
int Answer(const char* call, int32_t rc) {
    if (rc >= 0) return 0;
    if (rc == zerivo::nerbo::kRecorderErrNotSupported) {
        std::fprintf(stderr, "record: %s answered %d: not supported by this build\n", call, rc);
        return kNotSupported;
    }
    std::fprintf(stderr, "record: %s failed (%d)\n", call, rc);
    return kFailed;
}

// The recorder calls of the flags, before the first part; 0 or the exit status.
int ApplyShaping(NativeRecorder& recorder, const Shaping& shaping, int64_t recordingUs) {
    if (!shaping.filter.empty()) {
        if (int status = Answer("ApplyFilter", recorder.ApplyFilter(shaping.filter.c_str())))
            return status;
        std::printf("filter: %s\n", shaping.filter.c_str());
    }
    if (!shaping.sticker.empty()) {
        // A square box whose centre lies at (0.25, 0.2) of the picture, 0.3 of its width wide.
        constexpr float kSide = 0.3f;
        const int32_t rc = recorder.AddGifView(shaping.sticker.c_str(), kStickerViewId, 0.25f, 0.2f,
                                               kSide, kSide * kWidth / kHeight, 0.0f, false, 0, 1);
        if (int status = Answer("AddGifView", rc)) return status;
        std::printf("sticker: %s\n", shaping.sticker.c_str());
    }
    if (!shaping.music.empty()) {
        const int32_t rc = recorder.AddBgMusic(shaping.music.c_str(), 0, recordingUs, recordingUs);
        if (int status = Answer("AddBgMusic", rc)) return status;
        std::printf("music: %s\n", shaping.music.c_str());
    }
    if (shaping.tempo) {
        if (int status = Answer("SetVideoTempo", recorder.SetVideoTempo(*shaping.tempo)))
            return status;
        std::printf("tempo: %.2f\n", double(*shaping.tempo));
    }
    return 0;
}

// Waits until the preview showed a few frames, takes the photo and writes it; 0 or the status.
int TakePhoto(NativeRecorder& recorder, const platform::OffscreenView& view, PhotoTaker& taker,
              const std::string& path) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (view.PresentedFrameCount() < 5) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "record: the preview showed no frame\n");
            return kFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (int status = Answer("TakePhoto", recorder.TakePhoto())) return status;
    return taker.WriteWhenArrived(path, std::chrono::seconds(10)) ? 0 : kFailed;
}

int Run(int seconds, int parts, const std::string& output, const Shaping& shaping) {
    NativeRecorder recorder;
    if (int rc = recorder.Prepare(-1, 0); rc != 0) {
        std::fprintf(stderr, "record: Prepare failed (%d)\n", rc);
        return kFailed;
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

    // A photo needs a preview: an offscreen view of the recording's size.
    std::shared_ptr<platform::OffscreenView> view;
    auto photo = std::make_shared<PhotoTaker>();
    if (!shaping.photo.empty()) {
        view = std::make_shared<platform::OffscreenView>(kWidth, kHeight);
        view->SetScale(1.0);
        int status = Answer("SetDisplaySize", recorder.SetDisplaySize(kWidth, kHeight));
        if (!status) status = Answer("SetDisplay", recorder.SetDisplay(view));
        if (!status)
            status = Answer("SetScreenshotCallback", recorder.SetScreenshotCallback(photo));
        if (status) {
            recorder.Release();
            return status;
        }
    }
    const int64_t recordingUs = int64_t(seconds) * 1000000;
    if (int status = ApplyShaping(recorder, shaping, recordingUs)) {
        recorder.Release();
        return status;
    }

    // Flashes and beeps half a second past each whole second of the system clock.
    const int64_t epochUs = platform::SystemClockNowUs() / 1000000 * 1000000 + 500000;
    platform::VirtualCamera camera;
    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.fps = 30;
    config.flashEpochUs = epochUs;
    if (camera.Configure(config) != platform::kMediaOk) {
        recorder.Release();
        return kFailed;
    }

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

    int status = view ? TakePhoto(recorder, *view, *photo, shaping.photo) : 0;
    // At tempo T a part's recorded time grows at 1 / T of the capture's.
    const double tempo = shaping.tempo.value_or(1.0f);
    const int64_t partUs = recordingUs / parts;
    const std::string stem = output.substr(0, output.size() - (output.size() > 4 ? 4 : 0));
    std::vector<std::string> paths;
    int64_t recordedUs = 0;
    for (int k = 0; k < parts && status == 0; ++k) {
        // The music goes on where the parts so far end, as the public recorder seeks it.
        if (k > 0 && !shaping.music.empty()) {
            status = Answer("SetAudioSeek", recorder.SetAudioSeek(recordedUs));
            if (status) break;
        }
        paths.push_back(stem + ".part" + std::to_string(k) + ".mp4");
        status = Answer("Start", recorder.Start(paths.back().c_str(), -1));
        if (status) break;
        const auto limit =
            std::chrono::microseconds(int64_t(double(partUs) * tempo)) + std::chrono::seconds(10);
        if (!events->WaitDuration(partUs,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {
            std::fprintf(stderr, "record: part %d made no progress\n", k);
        }
        status = Answer("Stop", recorder.Stop());
        if (status) break;
        if (!events->WaitExits(size_t(k) + 1, std::chrono::seconds(20))) {
            std::fprintf(stderr, "record: part %d did not end\n", k);
            status = kFailed;
            break;
        }
        const auto [videoUs, audioUs] = events->exit(size_t(k));
        recordedUs += videoUs;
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
        status = Answer("StitchPart",
                        recorder.StitchPart(list.data(), int32_t(list.size()), output.c_str()));
        if (status == 0) std::printf("stitched: %s\n", output.c_str());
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
    constexpr const char* kUsage =
        "usage: zanfo_record_demo [--music F] [--tempo 0.25..4] [--sticker DIR] [--filter DIR]\n"
        "                         [--photo P.png] [SECONDS 1..3600] [PARTS 1..SECONDS] [OUTPUT]\n"
        "       zanfo_record_demo --mode 1 [--layers 1|2] [--music F] [SECONDS] [PARTS] [OUTPUT]\n"
        "       zanfo_record_demo --bridge --file F [SECONDS] [PARTS] [OUTPUT]\n";
    bool bridge = false;
    bool multi = false;
    bool layersGiven = false;
    int layerCount = 2;
    std::string file;
    record_demo::Shaping shaping;
    std::vector<std::string> positional;
    bool good = true;
    for (int i = 1; i < argc && good; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bridge") {
            bridge = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            positional.push_back(arg);
            continue;
        }
        std::string* value = arg == "--file"      ? &file
                             : arg == "--music"   ? &shaping.music
                             : arg == "--sticker" ? &shaping.sticker
                             : arg == "--filter"  ? &shaping.filter
                             : arg == "--photo"   ? &shaping.photo
                                                  : nullptr;
        std::string tempo, mode, layers;
        if (arg == "--tempo") value = &tempo;
        if (arg == "--mode") value = &mode;
        if (arg == "--layers") value = &layers;
        if (!value || i + 1 >= argc || argv[i + 1][0] == '\0') {
            good = false;
            break;
        }
        *value = argv[++i];
        if (value == &tempo) {
            char* end = nullptr;
            const float t = std::strtof(tempo.c_str(), &end);
            good = end && *end == '\0' && std::isfinite(t) && t >= 0.25f && t <= 4.0f;
            shaping.tempo = t;
        }
        if (value == &mode) {
            good = mode == "0" || mode == "1";
            multi = mode == "1";
        }
        if (value == &layers) {
            good = layers == "1" || layers == "2";
            layerCount = layers == "1" ? 1 : 2;
            layersGiven = true;
        }
    }
    const bool shaped = !shaping.music.empty() || shaping.tempo || !shaping.sticker.empty() ||
                        !shaping.filter.empty() || !shaping.photo.empty();
    const int seconds = positional.size() > 0 ? std::atoi(positional[0].c_str()) : 6;
    const int parts = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 2;
    std::string output = positional.size() > 2 ? positional[2] : "";
    if (!good || seconds < 1 || seconds > 3600 || parts < 1 || parts > seconds ||
        positional.size() > 3 || bridge != !file.empty() || (bridge && shaped) ||
        (multi && (bridge || shaping.tempo || !shaping.sticker.empty() || !shaping.filter.empty() ||
                   !shaping.photo.empty())) ||
        (layersGiven && !multi)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (output.empty()) {
        output = (std::filesystem::temp_directory_path() /
                  ("zanfo_record_" + std::to_string(getpid()) + ".mp4"))
                     .string();
    }
    if (multi) return record_demo::RunMulti(seconds, parts, output, layerCount, shaping.music);
    return bridge ? record_demo::RunBridge(file, seconds, parts, output)
                  : record_demo::Run(seconds, parts, output, shaping);
}
