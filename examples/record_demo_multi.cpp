/*
 * Records a virtual camera and generated beeps in real time as several parts, then stitches the
 * parts into one output. The calling thread sets the recorder up and starts and stops each part,
 * the camera's callback feeds it frames, and a second thread pushes sound. Recorder callbacks land
 * in a mutex-guarded event object, whose timed waits pace the calling thread. One status value
 * runs through the sequence, so a failed step skips the recording steps after it. Both feeds use
 * the recorder by reference and must end before it is released.
 */
#include "examples/record_demo_multi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderService.h"
#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/media/MediaStatus.h"

namespace record_demo {
namespace record_demo_multi {

using zerivo::nerbo::NativeRecorder;

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr int kVoiceRate = 48000;
constexpr int kVoiceChannels = 2;
constexpr int kFailed = 1;
constexpr int kNotSupported = 3;

// The part's progress and the ends of parts.
class PartEvents : public zerivo::nerbo::NativeRecCallback {
  public:
    void OnError(int32_t code) override { std::fprintf(stderr, "record: error %d\n", code); }
    void OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) override {}
    void OnDuration(int64_t durationUs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        duration_ = durationUs;
        changed_.notify_all();
    }
    // Stores the ended part and zeroes the progress under one lock, so the next WaitDuration
    // cannot be satisfied by the length this part had reached.
    void OnExit(int64_t videoUs, int64_t audioUs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exits_.emplace_back(videoUs, audioUs);
        duration_ = 0;
        changed_.notify_all();
    }
    bool WaitDuration(int64_t us, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return duration_ >= us; });
    }
    // The count runs over the whole recording, not one part: part 0 waits for 1 exit, part 2 for
    // 3. False means the timeout passed first.
    bool WaitExits(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return exits_.size() >= count; });
    }
    // Throws std::out_of_range when exit k has not arrived, so call it after WaitExits(k + 1) has
    // answered true.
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

// 0 when `rc` is a success (0 or an id); else prints the answer and gives the exit status.
int Answer(const char* call, int32_t rc) {
    if (rc >= 0) return 0;
    if (rc == zerivo::nerbo::kRecorderErrNotSupported) {
        std::fprintf(stderr, "record: %s answered %d: not supported by this build\n", call, rc);
        return kNotSupported;
    }
    std::fprintf(stderr, "record: %s failed (%d)\n", call, rc);
    return kFailed;
}

// The capture layers, background and border; 0 or the exit status.
int Lay(NativeRecorder& recorder, int layers) {
    if (layers == 1) {
        float whole[4] = {0.5f, 0.5f, 1.0f, 1.0f};
        return Answer("AddCaptureLayout", recorder.AddCaptureLayout(0, whole, true, 0));
    }
    // Each rectangle is centre x, centre y, width and height as fractions of the picture: a centre
    // of 0.25 and a height of 0.5 cover rows 0 to 640 of 1280.
    float top[4] = {0.5f, 0.25f, 1.0f, 0.5f};
    float bottom[4] = {0.5f, 0.75f, 1.0f, 0.5f};
    if (int status = Answer("AddCaptureLayout", recorder.AddCaptureLayout(0, top, true, 0)))
        return status;
    // The returned id is kept because the background call below addresses this layer by it; a
    // negative value is an error and must not get that far.
    const int32_t bottomId = recorder.AddCaptureLayout(0, bottom, false, 2);
    if (int status = Answer("AddCaptureLayout", bottomId)) return status;
    if (int status = Answer("SetBackgroundColor", recorder.SetBackgroundColor(bottomId, 0x204060)))
        return status;
    return Answer("SetPureColorBorder",
                  recorder.SetPureColorBorder(0, 6.0f / kWidth, 0xFFFF0000u, 0.0f));
}

// Pushes the beeps in real time, 10 ms at a time, to buffer source `id` until `quit`.
void Speak(NativeRecorder& recorder, int32_t id, int64_t epochUs, const std::atomic<bool>& quit) {
    zerivo::nerbo::BeepCaptureSource beeps(epochUs, 16000);
    const int64_t startUs = platform::SystemClockNowUs();
    beeps.OnStart(startUs, double(kVoiceRate));
    int64_t samples = 0;
    auto next = std::chrono::steady_clock::now();
    while (!quit.load()) {
        // The deadline advances by a fixed step instead of restarting from now, so late wake-ups
        // do not add up.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        // Total frames owed since the start, from the clock: 25 ms gives 25000 * 48000 / 1000000 =
        // 1200, sent as blocks of 480, 480 and 240 if nothing went out before.
        const int64_t due = (platform::SystemClockNowUs() - startUs) * kVoiceRate / 1000000;
        while (samples < due) {
            const auto n = uint32_t(std::min<int64_t>(due - samples, kVoiceRate / 100));
            const size_t bytes = size_t(n) * kVoiceChannels * 2;
            auto data = zerivo::nerbo::AllocateMallocBytes(bytes);
            if (!data) return;
            const uint32_t got =
                beeps.Read(reinterpret_cast<int16_t*>(data.get()), n, kVoiceChannels);
            // No progress would leave samples below due and loop forever.
            if (got == 0) return;
            // Counted from frames sent rather than the clock, so blocks follow each other without
            // gaps: 48000 frames in, the stamp is exactly one second after startUs.
            const int64_t pts = startUs + samples * 1000000 / kVoiceRate;
            recorder.AddSourceData(std::move(data), int32_t(got) * kVoiceChannels * 2, int32_t(got),
                                   pts, id);
            samples += got;
        }
    }
}

int Run(int seconds, int parts, const std::string& output, int layers, const std::string& music) {
    NativeRecorder recorder;
    if (int rc = recorder.Prepare(-1, 1); rc != 0) return Answer("Prepare", rc);
    auto events = std::make_shared<PartEvents>();
    recorder.SetCallback(events);
    recorder.SetRecVideoSize(kWidth, kHeight);
    recorder.SetParam(5, 1);   // quality
    recorder.SetParam(7, 0);   // bitrate: from the quality
    recorder.SetParam(11, 0);  // crf: from the quality
    recorder.SetParam(8, 30);  // fps
    int surface = 0;
    int status = Lay(recorder, layers);
    if (!status)
        status =
            Answer("SetCaptureSurface", recorder.SetCaptureSurface(&surface, kWidth, kHeight, 0));

    // The recorder is given the addresses of this source and of the file source. Both are declared
    // after it and so are destroyed before it, so the returns below must release the recorder
    // first.
    zerivo::nerbo::RecorderAudioBufferSource voice(kVoiceChannels, kVoiceRate,
                                                   zerivo::nerbo::kSoundFormatS16);
    if (!status) status = Answer("AddAudioSource", recorder.AddAudioSource(&voice, false));
    const int64_t recordingUs = int64_t(seconds) * 1000000;
    std::unique_ptr<zerivo::nerbo::RecorderAudioFileSource> file;
    if (!status && !music.empty()) {
        file =
            std::make_unique<zerivo::nerbo::RecorderAudioFileSource>(music, 0, recordingUs, false);
        file->setMixWeight(0.5f);
        status = Answer("AddAudioSource", recorder.AddAudioSource(file.get(), false));
        if (!status) std::printf("music: %s (source %d)\n", music.c_str(), file->getAudioId());
    }
    if (!status) status = Answer("StartPreview", recorder.StartPreview());

    // Flashes and beeps half a second past each whole second of the system clock.
    const int64_t epochUs = platform::SystemClockNowUs() / 1000000 * 1000000 + 500000;
    platform::VirtualCamera camera;
    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.fps = 30;
    // Speak gets the same epoch, which is what lines up flash and beep; a clock reading of 12.7 s
    // gives 12.5 s.
    config.flashEpochUs = epochUs;
    if (!status && camera.Configure(config) != platform::kMediaOk) status = kFailed;
    if (status) {
        recorder.Release();
        return status;
    }
    camera.Start([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
        recorder.FrameAvailable(sample, sample->PresentationTimeStamp().Microseconds(), true, 0);
    });
    std::atomic<bool> quit{false};
    std::thread speaker(Speak, std::ref(recorder), voice.getAudioId(), epochUs, std::cref(quit));

    // parts must not be zero. Integer division drops the remainder: 10 s in 3 parts is 3333333 us
    // each.
    const int64_t partUs = recordingUs / parts;
    // Cuts the last four characters, whatever they are: out.mp4 gives out.part0.mp4. A name of
    // four characters or fewer stays whole.
    const std::string stem = output.substr(0, output.size() - (output.size() > 4 ? 4 : 0));
    std::vector<std::string> paths;
    for (int k = 0; k < parts && status == 0; ++k) {
        paths.push_back(stem + ".part" + std::to_string(k) + ".mp4");
        // The part's length is its maximum: the recorder stops it there even when Stop comes late.
        status = Answer("Start", recorder.Start(paths.back().c_str(), partUs));
        if (status) break;
        const auto limit = std::chrono::microseconds(partUs) + std::chrono::seconds(10);
        // A timeout here is only reported; Stop and the exit wait below still decide whether the
        // part succeeded.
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
        std::printf("part %d: %s, video %.3f s, audio %.3f s\n", k, paths.back().c_str(),
                    videoUs / 1e6, audioUs / 1e6);
    }
    // Failed parts come through here too: destroying a thread that was not joined would terminate
    // the program. Setting quit first lets join return.
    quit = true;
    speaker.join();
    camera.Stop();
    std::printf("camera: %llu frames delivered, %llu dropped\n",
                static_cast<unsigned long long>(camera.delivered()),
                static_cast<unsigned long long>(camera.dropped()));
    if (status == 0) {
        // These pointers borrow from paths, which must not change until StitchPart returns.
        std::vector<const char*> list;
        for (const auto& path : paths) list.push_back(path.c_str());
        status = Answer("StitchPart",
                        recorder.StitchPart(list.data(), int32_t(list.size()), output.c_str()));
        if (status == 0) std::printf("stitched: %s\n", output.c_str());
    }
    recorder.Release();
    return status;
}

}  // namespace record_demo_multi

int RunMulti(int seconds, int parts, const std::string& output, int layers,
             const std::string& music) {
    return record_demo_multi::Run(seconds, parts, output, layers, music);
}

}  // namespace record_demo
