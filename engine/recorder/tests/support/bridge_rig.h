#pragma once
// The bridge tests' sources and capture side, as the public multi-source recorder drives
// NativeRecorderBridge: a camera (VideoSourceModel fed by a stepped virtual camera through
// AddVideoBuffer(id, SampleBuffer*)), a file clip made with ffmpeg (AVSourceModel: 25 fps, a
// 440 Hz tone) and a voice (AudioSourceModel fed with a capture device's beeps through
// AddAudioBuffer), laid out as a duet: camera on the top half, clip on the bottom half.
//
// One stepped clock is the time of everything: the camera stamps with it, the beeps follow it and
// the bridge's timeline reads it (TimelineNowNs), so what is recorded does not depend on the
// machine's speed; each camera frame is handled by the media source service (which stamps it)
// before the clock moves on. The camera shows its test pattern without flashes (frame k is the
// pattern's frame k); the beeps fall on the whole seconds of the clock.
//
// Thread contract: a feeder belongs to the test's thread (Begin, Step, End); its counters may be
// read from any thread. Ownership: the sources outlive the bridge that holds their ids.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/media_source/AVSourceModel.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/VideoSourceModel.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/capture/VirtualCamera.h"

namespace zerivo::nerbo {
class MediaSourceService;
class NativeRecorderBridge;
class TimelinePlugin;
}  // namespace zerivo::nerbo

namespace bridge_rig {

inline constexpr uint32_t kOutWidth = 720;
inline constexpr uint32_t kOutHeight = 1280;
inline constexpr uint32_t kRegionHeight = kOutHeight / 2;
inline constexpr int kCameraFps = 30;
inline constexpr int kClipFps = 25;
inline constexpr double kClipToneHz = 440;
inline constexpr uint32_t kRate = 44100;
inline constexpr int64_t kStepUs = 10000;

// A clip of `seconds` with ffmpeg: 720x640 test source at 25 fps (H.264) and a 440 Hz tone (AAC,
// mono, 44.1 kHz). False when ffmpeg fails.
bool MakeClip(const std::string& path, double seconds);

// Where a source sits in the output, as fractions of it.
struct Region {
    float centerX = 0.5f, centerY = 0.5f, width = 1.0f, height = 1.0f;
};
inline constexpr Region kTopHalf{0.5f, 0.25f, 1.0f, 0.5f};
inline constexpr Region kBottomHalf{0.5f, 0.75f, 1.0f, 0.5f};

struct DuetSources {
    std::unique_ptr<zerivo::nerbo::media_source::VideoSourceModel> camera;
    std::unique_ptr<zerivo::nerbo::media_source::AVSourceModel> clip;  // null: unreadable file
    std::unique_ptr<zerivo::nerbo::media_source::AudioSourceModel> voice;
};

// Camera on the top half, the clip on the bottom half, the voice (s16 mono 44.1 kHz); all recorded
// (need output), none rendered to a display or a speaker.
DuetSources MakeDuetSources(const std::string& clipPath);

// The clock in monotonic nanoseconds, for the bridge's timeline; the clock must outlive its use.
std::function<int64_t()> TimelineNowNs(const platform::SteppedCaptureClock& clock);

class SteppedFeeder {
  public:
    // `clock` must outlive the feeder; the bridge's timeline reads it too (TimelineNowNs).
    SteppedFeeder(zerivo::nerbo::NativeRecorderBridge& bridge, platform::SteppedCaptureClock& clock,
                  uint64_t cameraId, uint64_t voiceId);
    ~SteppedFeeder();
    SteppedFeeder(const SteppedFeeder&) = delete;
    SteppedFeeder& operator=(const SteppedFeeder&) = delete;

    // Starts the camera at the clock's time.
    bool Begin();
    // Moves the clock on by `us`, stopping at each camera frame's time to deliver it, then steps
    // the bridge's timeline and, with the voice on, pushes the beeps of that time in blocks of at
    // most 10 ms.
    void Step(int64_t us = kStepUs);
    void End();
    // Pushed audio is accepted only while a part records or stops: the voice is switched on with
    // the part (its samples continue from where they were).
    void SetVoiceOn(bool on);

    int64_t nowUs() const { return clock_.NowUs(); }
    int64_t fedUs() const { return clock_.NowUs() - begunUs_; }
    uint64_t framesIn() const { return framesIn_.load(); }
    uint64_t refusedFrames() const { return refusedFrames_.load(); }
    uint64_t refusedAudio() const { return refusedAudio_.load(); }
    // The code of the latest refusal (0: none).
    int32_t lastFrameRefusal() const { return lastFrameRefusal_.load(); }
    int32_t lastAudioRefusal() const { return lastAudioRefusal_.load(); }
    uint64_t samplesOut() const { return uint64_t(samplesOut_); }
    // The voice's samples pushed since it was last switched on (s16 mono, 44.1 kHz).
    const std::vector<int16_t>& pushedPcm() const { return pushed_; }

  private:
    zerivo::nerbo::NativeRecorderBridge& bridge_;
    const uint64_t cameraId_;
    const uint64_t voiceId_;
    platform::SteppedCaptureClock& clock_;
    platform::VirtualCamera camera_;
    zerivo::nerbo::BeepCaptureSource beeps_;
    bool voiceOn_ = false;
    int64_t voiceStartUs_ = 0;  // clock time of sample 0
    int64_t samplesOut_ = 0;
    std::vector<int16_t> pushed_;
    int64_t begunUs_ = 0;
    std::atomic<uint64_t> framesIn_{0};
    std::atomic<uint64_t> refusedFrames_{0};
    std::atomic<uint64_t> refusedAudio_{0};
    std::atomic<int32_t> lastFrameRefusal_{0};
    std::atomic<int32_t> lastAudioRefusal_{0};
    std::shared_ptr<zerivo::nerbo::TimelinePlugin> timeline_;   // from Begin to End
    std::shared_ptr<zerivo::nerbo::MediaSourceService> media_;  // from Begin to End
};

// Feeds a started part until the bridge reports `partUs` recorded. The capture runs at most 1 s
// ahead until the first progress, then 300 ms ahead of the reported duration (measured from where
// recording time began), less near
// the end, where it moves one step at a time and lets the bridge catch up after each, so that the
// part stops close to where asked. False when progress stalls (30 s) or 5 s past the end. At a
// tempo, a second of recording takes `tempo` seconds of capture.
bool FeedPart(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events, int64_t partUs,
              double tempo = 1.0);

// After Stop the capture goes on, as devices do, until `exits` parts have ended (10 s of capture
// at most); false when they did not.
bool FeedUntilExit(SteppedFeeder& feeder, const recording_rig::RecordingEvents& events,
                   size_t exits);

}  // namespace bridge_rig
