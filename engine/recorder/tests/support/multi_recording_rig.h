#pragma once
// The multi-source recording tests' capture side, as an application drives NativeRecorder in
// mode 1: a stepped virtual camera (flash pattern, NV12, 720x1280) into FrameAvailable and a
// capture device's beeps (s16 stereo 48 kHz) into AddSourceData with the id of its buffer
// source. One stepped clock is the time of everything: the camera stamps with it, the beeps
// follow it and the recorder's timeline reads it (TimelineNowNs). Flashes and beeps fall on the
// whole seconds of one epoch. Every frame and sample pushed is kept in files, the references the
// tests build ffmpeg's pictures and sound from.
//
// Thread contract: a feeder belongs to the test's thread (Begin, Step, End); its counters may be
// read from any thread. Ownership: the clock outlives the feeder and the recorder.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/recorder/tests/support/RecordingRig.h"
#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/capture/VirtualCamera.h"

namespace zerivo::nerbo {
class NativeRecorder;
}  // namespace zerivo::nerbo

namespace multi_recording_rig {

inline constexpr int kWidth = 720;
inline constexpr int kHeight = 1280;
inline constexpr int kFps = 30;
inline constexpr int kVoiceRate = 48000;
inline constexpr int kVoiceChannels = 2;
inline constexpr int64_t kStepUs = 10000;
inline constexpr int64_t kFrameUs = 1000000 / kFps;

// An MP3 of `seconds` made by ffmpeg: a 330 Hz tone with a slow swell, stereo 44.1 kHz. False
// when ffmpeg fails.
bool MakeMusic(const std::string& path, double seconds);

// The clock in monotonic nanoseconds, for the recorder's timeline.
std::function<int64_t()> TimelineNowNs(const platform::SteppedCaptureClock& clock);

class SteppedFeeder {
  public:
    // `cameraFile` / `voiceFile`: raw NV12 frames and s16le stereo PCM as pushed (empty: kept
    // nowhere).
    SteppedFeeder(zerivo::nerbo::NativeRecorder& recorder, platform::SteppedCaptureClock& clock,
                  std::string cameraFile = {}, std::string voiceFile = {});
    ~SteppedFeeder();
    SteppedFeeder(const SteppedFeeder&) = delete;
    SteppedFeeder& operator=(const SteppedFeeder&) = delete;

    // Moves the clock to the first time at or after its own that lies `flashOffsetUs` past a
    // whole second of the epoch, then starts the camera (and the voice when one is set).
    bool Begin(int64_t flashOffsetUs = 500000);
    // The buffer source the beeps go to (AddSourceData's id); -1: no voice. Sample 0 lies at the
    // clock's time when set (the beeps stay on the epoch's whole seconds).
    void SetVoice(int32_t sourceId);
    // Moves the clock on by `us`, stopping at each camera frame's time: the beeps up to that time
    // are pushed, then the frame (pushed and flushed, which steps the timeline, before the clock
    // moves on).
    void Step(int64_t us = kStepUs);
    void End();

    int64_t nowUs() const { return clock_.NowUs(); }
    int64_t fedUs() const { return clock_.NowUs() - begunUs_; }
    // Clock time of the first frame and of the voice's sample 0.
    int64_t begunUs() const { return begunUs_; }
    int64_t voiceStartUs() const { return voiceStartUs_; }
    uint64_t framesIn() const { return framesIn_.load(); }
    uint64_t refusedFrames() const { return refusedFrames_.load(); }
    uint64_t refusedAudio() const { return refusedAudio_.load(); }
    int32_t lastAudioRefusal() const { return lastAudioRefusal_.load(); }
    int64_t voiceFrames() const { return samplesOut_; }

  private:
    // Pushes the beeps up to the clock's time in blocks of at most 10 ms.
    void PushVoice();

    struct FileCloser {
        void operator()(std::FILE* file) const {
            if (file) std::fclose(file);
        }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    zerivo::nerbo::NativeRecorder& recorder_;
    platform::SteppedCaptureClock& clock_;
    const int64_t epochUs_;
    platform::VirtualCamera camera_;
    zerivo::nerbo::BeepCaptureSource beeps_;
    File cameraFile_;
    File voiceFile_;
    int32_t voiceId_ = -1;
    int64_t voiceStartUs_ = 0;
    int64_t samplesOut_ = 0;
    int64_t begunUs_ = 0;
    std::atomic<uint64_t> framesIn_{0};
    std::atomic<uint64_t> refusedFrames_{0};
    std::atomic<uint64_t> refusedAudio_{0};
    std::atomic<int32_t> lastAudioRefusal_{0};
};

// Feeds a started part until the recorder reports `partUs` recorded (at a tempo, a second of
// recording takes `tempo` seconds of capture), at most 300 ms ahead of the reported progress.
// False when progress stalls or the capture runs 5 s past the end.
bool FeedPart(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events, int64_t partUs,
              double tempo = 1.0);

// After Stop the capture goes on, as devices do, until `exits` parts have ended (10 s of capture
// at most); false when they did not.
bool FeedUntilExit(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events,
                   size_t exits);

}  // namespace multi_recording_rig
