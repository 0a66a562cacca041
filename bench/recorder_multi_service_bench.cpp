// A multi-source recording through NativeRecorder in mode 1 against ffmpeg doing the same work:
// the virtual camera's test pattern (720x1280 NV12, 30 fps) in two capture layers of a 720x1280
// output (top half stretched with a 6 px red border, bottom half fitted over a 0x204060
// background), a 48 kHz stereo voice of beeps pushed as a buffer source and an MP3 file source at
// mix weight 0.5, recorded as one part (H.264 at quality 1, AAC 64 kbit/s). The reference makes
// the same picture with split, scale, overlay and drawbox on a colour source, mixes the same
// beeps (aevalsrc) and the MP3 with amix and encodes with the encoder stand-in's libx264 settings
// (veryfast, 3600/4320 kbit/s, 4 threads, no scene cut) and `-c:a aac -b:a 64k`, in one ffmpeg
// run. The two run as child processes under /usr/bin/time, alternating which goes first each
// round; printed: wall and CPU time, peak RSS, the frames out, the ratios (target CPU <= 1.0x,
// RSS <= 1.2x) and the GL passes per frame the recorder's render made.
//
// The recording child steps the camera, the voice and the recorder's timeline on a clock of its
// own (FlushMedia after each frame) and stays no further ahead than the progress the recorder
// reports, so it runs as fast as the engine can. With --live it runs in real time instead (the
// camera's own thread, the steady clock); run it under `taskset -c 0,1` to see whether two cores
// keep up: it prints the frames recorded and the frames the render queue refused (-10000005).
//
// Usage: zanfo_bench_recorder_multi_service [seconds, default 60] [rounds, default 1] [folder]
//        zanfo_bench_recorder_multi_service --record MUSIC.mp3 OUT.mp4 SECONDS   (the child)
//        zanfo_bench_recorder_multi_service --live MUSIC.mp3 OUT.mp4 SECONDS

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

#include "bench/BenchChild.h"
#include "engine/core/media/MemoryBlock.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderService.h"
#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/capture/VirtualCamera.h"
#include "platform/media/MediaStatus.h"

namespace recorder_multi_service_bench {

using namespace zerivo::nerbo;

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr int kVoiceRate = 48000;
constexpr int kVoiceChannels = 2;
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
    // first progress); false after 30 s without progress.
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
    bool WaitDuration(int64_t us, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return duration_ >= us || exited_; });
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

// The beeps of a capture device from `startUs` on, pushed to buffer source `id` up to `nowUs`.
class Voice {
  public:
    Voice(NativeRecorder& recorder, int32_t id, int64_t startUs)
        : recorder_(recorder),
          id_(id),
          startUs_(startUs),
          beeps_(startUs / 1000000 * 1000000, 16000) {
        beeps_.OnStart(startUs, double(kVoiceRate));
    }
    void PushUntil(int64_t nowUs) {
        const int64_t due = (nowUs - startUs_) * kVoiceRate / 1000000;
        while (samples_ < due) {
            const auto n = uint32_t(std::min<int64_t>(due - samples_, kVoiceRate / 100));
            auto data = AllocateMallocBytes(size_t(n) * kVoiceChannels * 2);
            if (!data) return;
            const uint32_t got =
                beeps_.Read(reinterpret_cast<int16_t*>(data.get()), n, kVoiceChannels);
            if (got == 0) return;
            recorder_.AddSourceData(std::move(data), int32_t(got) * kVoiceChannels * 2,
                                    int32_t(got), startUs_ + samples_ * 1000000 / kVoiceRate, id_);
            samples_ += got;
        }
    }

  private:
    NativeRecorder& recorder_;
    const int32_t id_;
    const int64_t startUs_;
    BeepCaptureSource beeps_;
    int64_t samples_ = 0;
};

// The render's picture passes so far.
uint64_t RenderPasses(NativeRecorder& recorder) {
    return recorder.RenderPassCount();
}

// Sets the recorder up as the bench records: 0, or the failing call's answer.
int32_t SetUp(NativeRecorder& recorder, const std::shared_ptr<Progress>& progress,
              RecorderAudioBufferSource& voice, RecorderAudioFileSource& music) {
    recorder.SetCallback(progress);
    recorder.SetRecVideoSize(kWidth, kHeight);
    recorder.SetParam(5, 1);
    recorder.SetParam(7, 0);
    recorder.SetParam(11, 0);
    recorder.SetParam(8, 30);
    float top[4] = {0.5f, 0.25f, 1.0f, 0.5f};
    float bottom[4] = {0.5f, 0.75f, 1.0f, 0.5f};
    int surface = 0;
    music.setMixWeight(0.5f);
    for (const int32_t rc :
         {recorder.AddCaptureLayout(0, top, true, 0),
          recorder.AddCaptureLayout(0, bottom, false, 2), recorder.SetBackgroundColor(1, 0x204060),
          recorder.SetPureColorBorder(0, 6.0f / kWidth, 0xFFFF0000u, 0.0f),
          recorder.SetCaptureSurface(&surface, kWidth, kHeight, 0),
          recorder.AddAudioSource(&voice, false), recorder.AddAudioSource(&music, false),
          recorder.StartPreview()}) {
        if (rc < 0) return rc;
    }
    return 0;
}

int Record(const std::string& musicPath, const std::string& out, int seconds, bool live) {
    platform::SteppedCaptureClock clock(platform::SystemClockNowUs());
    NativeRecorder recorder;
    if (!live) recorder.SetTimelineClock([&clock] { return clock.NowUs() * 1000; });
    if (recorder.Prepare(-1, 1) != 0) return 1;
    auto progress = std::make_shared<Progress>();
    RecorderAudioBufferSource voiceModel(kVoiceChannels, kVoiceRate, kSoundFormatS16);
    RecorderAudioFileSource music(musicPath, 0, int64_t(seconds + 2) * 1000000, false);
    if (const int32_t rc = SetUp(recorder, progress, voiceModel, music); rc != 0) {
        std::fprintf(stderr, "cannot set the recorder up (%d)\n", rc);
        return 1;
    }

    platform::VirtualCamera device;
    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.pacing = live ? platform::CameraPacing::kRealTime : platform::CameraPacing::kStepped;
    config.clock = live ? nullptr : &clock;
    if (device.Configure(config) != platform::kMediaOk) return 1;
    std::atomic<uint64_t> refused{0}, queueFull{0};
    if (device.Start([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
            const int32_t rc = recorder.FrameAvailable(
                sample, sample->PresentationTimeStamp().Microseconds(), true, 0);
            if (rc == kRecorderErrRenderQueueFull) ++queueFull;
            if (rc != 0) ++refused;
            if (!live) recorder.FlushMedia();
        }) != platform::kMediaOk) {
        return 1;
    }
    if (recorder.Start(out.c_str(), -1) != 0) return 1;
    const int64_t totalUs = int64_t(seconds) * 1000000;
    bool ok = true;
    if (live) {
        std::atomic<bool> quit{false};
        std::thread speaker([&] {
            Voice voice(recorder, voiceModel.getAudioId(), platform::SystemClockNowUs());
            auto next = std::chrono::steady_clock::now();
            while (!quit.load()) {
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                voice.PushUntil(platform::SystemClockNowUs());
            }
        });
        ok = progress->WaitDuration(totalUs, std::chrono::milliseconds(totalUs / 1000 + 30000));
        recorder.Stop();
        ok = progress->WaitExit(std::chrono::seconds(30)) && ok;
        quit = true;
        speaker.join();
    } else {
        Voice voice(recorder, voiceModel.getAudioId(), clock.NowUs());
        const int64_t startUs = clock.NowUs();
        auto step = [&] {
            clock.Advance(kStepUs);
            voice.PushUntil(clock.NowUs());
            device.DeliverDue();
        };
        while (clock.NowUs() - startUs < totalUs && ok) {
            step();
            ok = progress->WaitFor(clock.NowUs() - startUs);
        }
        if (!ok) std::fprintf(stderr, "the recorder stalled\n");
        recorder.Stop();
        bool exited = false;
        for (int i = 0; i < 1000 && !(exited = progress->WaitExit(std::chrono::milliseconds(10)));
             ++i) {
            step();
        }
        ok = ok && exited;
    }
    device.Stop();
    const uint64_t passes = RenderPasses(recorder);
    const uint64_t frames = device.delivered();
    recorder.Release();
    std::fprintf(stderr, "camera frames in %llu, refused %llu (render queue full %llu)\n",
                 static_cast<unsigned long long>(device.delivered()),
                 static_cast<unsigned long long>(refused.load()),
                 static_cast<unsigned long long>(queueFull.load()));
    std::fprintf(stderr, "GL passes %llu over %llu camera frames: %.2f per frame\n",
                 static_cast<unsigned long long>(passes), static_cast<unsigned long long>(frames),
                 frames ? double(passes) / double(frames) : 0.0);
    return ok ? 0 : 1;
}

int Compare(const char* self, int seconds, int rounds, const char* folder) {
    const std::string dir = benchsupport::BenchFolder(folder, "recorder_multi_service_bench");
    std::error_code error;
    if (dir.empty() || (std::filesystem::create_directories(dir, error), error)) return 1;
    const std::string music = dir + "/music.mp3";
    const std::string d = std::to_string(seconds + 2);
    if (!benchsupport::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                             "\"aevalsrc=0.3*sin(2*PI*(200+40*t)*t):s=44100:d=" +
                             d + "\" -ac 2 -c:a libmp3lame -b:a 128k " +
                             benchsupport::Quote(music))) {
        std::fprintf(stderr, "cannot make the music in %s\n", dir.c_str());
        return 1;
    }
    const std::string ours = dir + "/ours.mp4", theirs = dir + "/ffmpeg.mp4";
    const std::string s = std::to_string(seconds);
    const std::string beep = "if(lt(mod(t\\,1)\\,0.1)\\,0.49*sin(2*PI*1000*t)\\,0)";
    const std::string reference =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x1280:r=30:d=" + s +
        " -f lavfi -i \"aevalsrc=" + beep + "|" + beep + ":s=48000:d=" + s + "\" -t " + s + " -i " +
        benchsupport::Quote(music) +
        " -filter_complex 'color=c=0x204060:s=720x1280:r=30[bg];[0:v]format=nv12,split[a][b];"
        "[a]scale=720:640,drawbox=x=0:y=0:w=720:h=640:color=red:t=6[top];"
        "[b]scale=360:640[bottom];[bg][top]overlay=0:0:shortest=1[upper];"
        "[upper][bottom]overlay=180:640,format=yuv420p[v];"
        "[1:a]aresample=44100[voice];[voice][2:a]amix=inputs=2:weights=1 0.314:normalize=0[a]'"
        " -map '[v]' -map '[a]' -r 30 -c:v libx264 -preset veryfast -b:v 3600k -maxrate 4320k"
        " -bufsize 4320k -threads 4 -x264-params scenecut=0 -c:a aac -b:a 64k -ar 44100 " +
        benchsupport::Quote(theirs);
    std::vector<benchsupport::ChildCost> ourRuns, theirRuns;
    benchsupport::RunAlternated(
        rounds,
        [&] {
            ourRuns.push_back(benchsupport::RunChild({self, "--record", music, ours, s}));
        },
        [&] {
            theirRuns.push_back(benchsupport::RunChild({"/bin/sh", "-c", reference}));
        });
    const auto mine = benchsupport::MedianCost(ourRuns), ref = benchsupport::MedianCost(theirRuns);
    if (mine.cpu < 0 || ref.cpu < 0) return 1;
    const int64_t ourFrames = benchsupport::VideoPacketCount(ours),
                  theirFrames = benchsupport::VideoPacketCount(theirs);
    std::printf(
        "%d s of the camera in two capture layers (border, background) on 720x1280 at 30 fps, a "
        "stereo voice and an MP3 mixed, %d round(s), medians:\n",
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

}  // namespace recorder_multi_service_bench

int main(int argc, char** argv) {
    if (argc == 5 &&
        (std::strcmp(argv[1], "--record") == 0 || std::strcmp(argv[1], "--live") == 0)) {
        return recorder_multi_service_bench::Record(
            argv[2], argv[3], std::max(1, std::atoi(argv[4])), std::strcmp(argv[1], "--live") == 0);
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return recorder_multi_service_bench::Compare(self.c_str(), seconds, rounds,
                                                 argc > 3 ? argv[3] : nullptr);
}
