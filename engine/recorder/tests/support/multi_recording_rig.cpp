/*
 * Plays the part of an application's capture devices for a NativeRecorder: a stepped camera and a
 * beep source, both timed by one clock that SteppedFeeder moves. Begin aligns the clock and starts
 * the camera; each Step moves the clock to the next point, pushes the voice due by then and lets
 * the camera deliver, whose callback hands the frame to the recorder and flushes it. FeedPart and
 * FeedUntilExit call Step in a loop and pace it by what the recorder reports, because capture time
 * is simulated while the recorder works in real time.
 */
#include "engine/recorder/tests/support/multi_recording_rig.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/core/media/MemoryBlock.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderService.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"
#include "testing/TestKit.h"

namespace multi_recording_rig {
namespace multi_recording_rig_detail {

// Waits until the part's reported duration exceeds `before`; false when it did not move within
// `timeout` (the caller decides whether that is a stall).
bool WaitProgress(const recording_rig::RecordingEvents& events, int64_t before,
                  std::chrono::milliseconds timeout) {
    return testkit::WaitUntil([&] { return events.lastDuration() > before; }, timeout);
}

// Appends the NV12 planes of `sample` to `file`, row by row (strides dropped).
void WriteNv12(std::FILE* file, const platform::SampleBuffer& sample) {
    const auto& image = sample.ImageBuffer();
    // A feeder without a camera file gets here with a null file, and nothing is written.
    if (!file || !image) return;
    platform::PixelBufferLock lock(*image, platform::kLockReadOnly);
    for (size_t plane = 0; plane < image->PlaneCount(); ++plane) {
        const uint8_t* base = image->BaseAddressOfPlane(plane);
        const size_t rowBytes = image->WidthOfPlane(plane) * image->BytesPerPixelOfPlane(plane);
        for (size_t y = 0; y < image->HeightOfPlane(plane); ++y) {
            // ffmpeg reads raw NV12 without row padding, so a 720x1280 frame must take exactly
            // 921600 + 460800 = 1382400 bytes.
            std::fwrite(base + y * image->BytesPerRowOfPlane(plane), 1, rowBytes, file);
        }
    }
}

std::FILE* OpenOrNull(const std::string& path) {
    // A file that cannot be opened also gives null, and the feeder then runs without keeping that
    // data.
    return path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
}

}  // namespace multi_recording_rig_detail

bool MakeMusic(const std::string& path, double seconds) {
    const std::string d = std::to_string(seconds);
    // The same expression twice, split by |, makes two equal channels. The amplitude swings
    // between 0.2 and 0.4 every 2 s, and 330 Hz stays well below the beep detector's 700 Hz
    // high-pass.
    return testkit::Ffmpeg(
        "-f lavfi -i \"aevalsrc=(0.3+0.1*sin(2*PI*0.5*t))*sin(2*PI*330*t)|"
        "(0.3+0.1*sin(2*PI*0.5*t))*sin(2*PI*330*t):s=44100:d=" +
        d + "\" -c:a libmp3lame -b:a 192k " + testkit::ShellQuote(path));
}

std::function<int64_t()> TimelineNowNs(const platform::SteppedCaptureClock& clock) {
    // The function refers to the clock and does not copy it, so the clock must live as long as
    // whoever holds the function.
    return [&clock] { return clock.NowUs() * 1000; };
}

SteppedFeeder::SteppedFeeder(zerivo::nerbo::NativeRecorder& recorder,
                             platform::SteppedCaptureClock& clock, std::string cameraFile,
                             std::string voiceFile)
    : recorder_(recorder),
      clock_(clock),
      epochUs_(clock.NowUs() / 1000000 * 1000000),
      beeps_(epochUs_, 16000),
      cameraFile_(multi_recording_rig_detail::OpenOrNull(cameraFile)),
      voiceFile_(multi_recording_rig_detail::OpenOrNull(voiceFile)) {
    platform::VirtualCameraConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.fps = kFps;
    config.format = platform::PixelFormat::kNV12VideoRange;
    config.pacing = platform::CameraPacing::kStepped;
    config.clock = &clock_;
    config.flashEpochUs = epochUs_;
    camera_.Configure(config);
}

SteppedFeeder::~SteppedFeeder() {
    End();
}

bool SteppedFeeder::Begin(int64_t flashOffsetUs) {
    int64_t at = clock_.NowUs();
    // With epoch 12000000, a clock at 12345678 and an offset of 500000, the phase is 345678 and
    // the clock moves on by 154322 to 12500000. From phase 700000 it moves on by 800000 into the
    // next second. For offsets from 0 up to a second the clock never goes back.
    const int64_t phase = ((at - epochUs_) % 1000000 + 1000000) % 1000000;
    at += (flashOffsetUs - phase + 1000000) % 1000000;
    clock_.Set(at);
    begunUs_ = at;
    framesIn_ = 0;
    // Restarting the voice after the clock was set puts its sample 0 at the same time as the first
    // frame.
    if (voiceId_ >= 0) SetVoice(voiceId_);
    const int32_t rc = camera_.Start([this](const std::shared_ptr<platform::SampleBuffer>& sample) {
        ++framesIn_;
        const int64_t pts = sample->PresentationTimeStamp().Microseconds();
        // A full render queue drops the frame; it is offered again once there is room, so that
        // what is recorded does not depend on the machine's speed.
        int32_t rc = recorder_.FrameAvailable(sample, pts, true, 0);
        if (rc == zerivo::nerbo::kRecorderErrRenderQueueFull) {
            testkit::WaitUntil([&] {
                rc = recorder_.FrameAvailable(sample, pts, true, 0);
                return rc != zerivo::nerbo::kRecorderErrRenderQueueFull;
            });
        }
        // A frame still refused when the wait runs out is counted here, yet it is written to the
        // file all the same, so positions in the file match the camera's frame numbers.
        if (rc != 0) ++refusedFrames_;
        multi_recording_rig_detail::WriteNv12(cameraFile_.get(), *sample);
        recorder_.FlushMedia();
    });
    return rc == platform::kMediaOk;
}

void SteppedFeeder::SetVoice(int32_t sourceId) {
    voiceId_ = sourceId;
    voiceStartUs_ = clock_.NowUs();
    samplesOut_ = 0;
    beeps_.OnStart(voiceStartUs_, double(kVoiceRate));
}

void SteppedFeeder::Step(int64_t us) {
    // The voice up to each frame's time goes in before the frame, whose flush steps the
    // recorder's timeline: the mix never runs ahead of the pushed sound.
    const int64_t target = clock_.NowUs() + us;
    while (clock_.NowUs() < target) {
        // Multiplying before dividing keeps rounding from adding up: frame 30 is due at exactly
        // 1000000, where 30 * kFrameUs would give 999990.
        const int64_t nextFrame = begunUs_ + int64_t(framesIn_.load()) * 1000000 / kFps;
        // From 30000 µs with one frame in, a 10000 µs step stops at 33333 for the frame and then
        // goes on to 40000. A frame time that is not ahead of the clock is ignored, so each pass
        // moves time forward and the loop ends.
        clock_.Set(nextFrame > clock_.NowUs() && nextFrame < target ? nextFrame : target);
        PushVoice();
        camera_.DeliverDue();
    }
}

void SteppedFeeder::PushVoice() {
    if (voiceId_ < 0) return;
    while (true) {
        // The amount due comes from the total time since sample 0, not from the last step, so
        // nothing drifts. At 33333 µs it is 1599 frames, sent as three blocks of 480 and one of
        // 159.
        const int64_t due = (clock_.NowUs() - voiceStartUs_) * kVoiceRate / 1000000;
        if (due <= samplesOut_) break;
        const auto frames = uint32_t(std::min<int64_t>(due - samplesOut_, kVoiceRate / 100));
        const size_t bytes = size_t(frames) * kVoiceChannels * sizeof(int16_t);
        auto data = zerivo::nerbo::AllocateMallocBytes(bytes);
        if (!data) break;
        const uint32_t got =
            beeps_.Read(reinterpret_cast<int16_t*>(data.get()), frames, kVoiceChannels);
        if (got == 0) break;
        const size_t gotBytes = size_t(got) * kVoiceChannels * sizeof(int16_t);
        // This has to happen before the buffer is moved into AddSourceData.
        if (voiceFile_) std::fwrite(data.get(), 1, gotBytes, voiceFile_.get());
        const int64_t pts = voiceStartUs_ + samplesOut_ * 1000000 / kVoiceRate;
        const int32_t rc = recorder_.AddSourceData(std::move(data), int32_t(gotBytes), int32_t(got),
                                                   pts, voiceId_);
        if (rc != 0) {
            ++refusedAudio_;
            lastAudioRefusal_ = rc;
        }
        // Refused blocks count as sent too, so later timestamps stay tied to the clock.
        samplesOut_ += got;
    }
}

void SteppedFeeder::End() {
    camera_.Stop();
    // Flushing lets a test read the files while the feeder still exists; they are closed only when
    // it is destroyed.
    if (cameraFile_) std::fflush(cameraFile_.get());
    if (voiceFile_) std::fflush(voiceFile_.get());
}

bool FeedPart(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events, int64_t partUs,
              double tempo) {
    using multi_recording_rig_detail::WaitProgress;
    constexpr int64_t kLeadUs = 300000;
    const int64_t startUs = feeder.fedUs();
    int64_t offset = -1;
    int stalls = 0;
    while (true) {
        const int64_t done = std::max<int64_t>(0, events.lastDuration());
        // Half a frame of tolerance, 16666 µs, accepts a part whose last frame ends just short of
        // the requested length.
        if (done >= partUs - kFrameUs / 2) return true;
        const auto doneFed = int64_t(double(done) * tempo);
        const auto remainingFed = int64_t(double(partUs - done) * tempo);
        const int64_t fed = feeder.fedUs() - startUs;
        // Taken once, at the first progress: capture fed before the recording began. With 40000 µs
        // fed and 33333 reported at tempo 1 it is 6667, and it no longer counts as being ahead.
        if (done > 0 && offset < 0) offset = fed - doneFed;
        const int64_t ahead = offset < 0 ? fed : fed - offset - doneFed;
        // Until the part reports progress, one frame at a time.
        const int64_t lead =
            offset < 0 ? kFrameUs : std::min(kLeadUs, std::max(remainingFed, kFrameUs));
        if (ahead > lead) {
            // Stalls add up over the whole part and are not reset by progress; the sixteenth wait
            // of 2 s without any gives up.
            if (!WaitProgress(events, done, std::chrono::seconds(2)) && ++stalls > 15) return false;
            continue;
        }
        feeder.Step();
        // In the last 200 ms of capture each step waits for a report, so that feeding stops close
        // to the end; a timeout here is not a stall.
        if (remainingFed < 200000) WaitProgress(events, done, std::chrono::milliseconds(200));
        if (fed > int64_t(double(partUs) * tempo) + 5000000) return false;
    }
}

bool FeedUntilExit(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events,
                   size_t exits) {
    for (int step = 0; step < 1000; ++step) {
        // The short real-time wait gives the recorder a chance to finish between steps, so capture
        // does not rush through its 1000 steps.
        if (testkit::WaitUntil([&] { return events.exitCount() >= exits; },
                               std::chrono::milliseconds(20))) {
            return true;
        }
        feeder.Step();
    }
    return testkit::WaitUntil([&] { return events.exitCount() >= exits; });
}

}  // namespace multi_recording_rig
