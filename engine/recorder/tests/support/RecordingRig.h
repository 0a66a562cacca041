#pragma once
// The recording tests' capture side, as the classic recorder drives NativeRecorder: a virtual
// camera (flash pattern, NV12) into FrameAvailable(buffer, capture µs, true, 0) and a capture
// device (beeps, s16 mono 44.1 kHz) into AddSourceData, both stepped by one clock whose time is
// the system clock's or later. Flashes and beeps fall on the whole seconds of one epoch.
// RecordingEvents keeps what NativeRecCallback reports.
//
// Thread contract: a rig belongs to the test's thread (Begin, Step, End); RecordingEvents may be
// called from any thread (the service calls it on its queue thread).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/recorder/NativeRecCallbacks.h"
#include "platform/CaptureClock.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/capture/VirtualCamera.h"

namespace zerivo::nerbo {
class NativeRecorder;
}  // namespace zerivo::nerbo

namespace recording_rig {

struct PartExit {
    int64_t videoUs = 0;
    int64_t audioUs = 0;
};

class RecordingEvents : public zerivo::nerbo::NativeRecCallback {
  public:
    void OnError(int32_t code) override;
    void OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) override {}
    void OnDuration(int64_t durationUs) override;
    void OnExit(int64_t videoDurationUs, int64_t audioDurationUs) override;

    std::vector<int32_t> errors() const;
    std::vector<PartExit> exits() const;
    size_t exitCount() const;
    // OnDuration values since the last OnExit (the current part's).
    std::vector<int64_t> partDurations() const;
    // Per finished part, the OnDuration values it reported.
    std::vector<std::vector<int64_t>> durationsByPart() const;
    int64_t lastDuration() const;

  private:
    mutable std::mutex mutex_;
    std::vector<int32_t> errors_;
    std::vector<PartExit> exits_;
    std::vector<int64_t> current_;
    std::vector<std::vector<int64_t>> byPart_;
};

class SteppedRecordingRig {
  public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 1280;
    static constexpr int kFps = 30;
    static constexpr uint32_t kRate = 44100;
    static constexpr int64_t kStepUs = 10000;

    explicit SteppedRecordingRig(zerivo::nerbo::NativeRecorder& recorder);
    ~SteppedRecordingRig();

    // Moves the clock to the first time at or after both its own time and the system clock's
    // that lies `flashOffsetUs` past a whole second of the epoch, then starts camera and device.
    bool Begin(int64_t flashOffsetUs = 500000);
    // Moves the clock on by `us` and delivers the frames and samples that became due.
    void Step(int64_t us = kStepUs);
    void End();

    int64_t fedUs() const { return clock_.NowUs() - begunUs_; }
    uint64_t framesIn() const { return framesIn_; }
    // Calls the recorder did not answer with 0.
    uint64_t refusedFrames() const { return refusedFrames_; }
    uint64_t refusedAudio() const { return refusedAudio_; }

  private:
    static int32_t OnInput(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                           platform::AudioBufferList*);

    zerivo::nerbo::NativeRecorder& recorder_;
    const int64_t epochUs_;
    platform::SteppedCaptureClock clock_;
    platform::VirtualCamera camera_;
    std::unique_ptr<zerivo::nerbo::VoiceCaptureInput> microphone_;
    int64_t begunUs_ = 0;
    int64_t samplesOut_ = 0;  // since Begin
    uint64_t framesIn_ = 0;
    uint64_t refusedFrames_ = 0;
    uint64_t refusedAudio_ = 0;
};

}  // namespace recording_rig
