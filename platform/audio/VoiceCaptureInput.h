#pragma once
// VoiceCaptureInput: the capture device stand-in, the input side (element 1) of the
// voice-processing unit. It holds the input callback and the capture format, takes 16-bit PCM
// from a source (a WAV file, a sine or a beep generator) and, per Deliver, reads one hardware
// buffer (1024 frames by default) and calls the input callback with its frame count; inside the
// callback the owner fetches those samples with Render (the unit's render of its input) and the
// buffer's capture time with captureTimeUs. Started, it delivers from a thread of its own, paced
// in real time or as fast as it can; in stepped mode only when a test calls Deliver.
//
// Capture times are microseconds of the device's clock (the system clock unless SetClock names
// another, such as a test's stepped clock). Stepped and unpaced, a buffer's time is the start
// time plus its first frame's position at the sample rate (exact, rounded to the µs); in real time
// it is the clock at delivery minus the buffer's duration (the time its first frame was heard).
// A recording (RecordTo) writes every delivered frame to a WAV file.
//
// Thread contract: Deliver and Render run on one thread at a time (the capture thread, or the
// test's in stepped mode); the set-up calls, SetSource, SetClock and RecordTo come before Start,
// StopRecording after Stop. Stop waits for the thread. Deliver and Render allocate nothing;
// buffers are sized by SetStreamFormat (up to kMaxFrames frames per buffer).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/CaptureClock.h"
#include "platform/audio/BeepCaptureSource.h"
#include "platform/audio/CaptureSource.h"
#include "platform/audio/SineCaptureSource.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "platform/audio/WavFileWriter.h"

namespace zerivo::nerbo {

class VoiceCaptureInput {
  public:
    static constexpr uint32_t kDefaultBufferFrames = 1024;
    static constexpr uint32_t kMaxFrames = 4096;

    // Pacing of inputs made afterwards (process-wide; real time unless set).
    static void SetDefaultPacing(platform::VirtualAudioUnitPacing pacing);

    VoiceCaptureInput();
    ~VoiceCaptureInput();
    VoiceCaptureInput(const VoiceCaptureInput&) = delete;
    VoiceCaptureInput& operator=(const VoiceCaptureInput&) = delete;

    int32_t SetInputCallback(platform::AudioRenderCallback callback, void* context);
    // 16-bit linear PCM, 1 or 2 channels; -50 otherwise.
    int32_t SetStreamFormat(const platform::AudioStreamDescription& format);
    void SetSource(std::unique_ptr<CaptureSource> source) { source_ = std::move(source); }
    // The clock of the capture times; null for the system clock. Must outlive the input.
    void SetClock(const platform::CaptureClock* clock) {
        clock_ = clock ? clock : &platform::CaptureClock::System();
    }
    // Writes what is delivered from now on to a WAV file at the stream format; false, with a log
    // line, without a format or when the file cannot be made. StopRecording finishes the file.
    bool RecordTo(const std::string& path);
    void StopRecording() { recording_.Close(); }

    // Starts delivering (the thread unless stepped); Stop ends it and waits for the thread.
    void Start();
    void Stop();
    bool running() const { return running_.load(); }

    // Reads up to `frames` (at most kMaxFrames) from the source and calls the input callback
    // with the count read; frames delivered, 0 when not running, without callback or source, or
    // at the source's end. In stepped mode only.
    uint32_t Deliver(uint32_t frames = kDefaultBufferFrames);
    // Copies the frames of the buffer being delivered into buffers (one interleaved buffer of at
    // least frames x bytes per frame); -50 when frames exceeds what was delivered or the buffer is
    // too small.
    int32_t Render(uint32_t frames, platform::AudioBufferList* buffers);
    // Capture time (µs) of the first frame of the buffer being delivered (or last delivered).
    int64_t captureTimeUs() const { return capture_time_us_; }
    // Capture time of the first frame, set by Start.
    int64_t startTimeUs() const { return start_time_us_; }
    // Real-time buffers delivered more than half a buffer after their time.
    uint64_t lateBuffers() const { return late_.load(); }

  private:
    uint32_t DeliverOnce(uint32_t frames);
    void Loop();

    const platform::VirtualAudioUnitPacing pacing_;
    double sample_rate_ = 44100;
    platform::AudioRenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    uint32_t channels_ = 0;
    std::unique_ptr<int16_t[]> buffer_;
    uint32_t delivered_ = 0;
    double sample_time_ = 0;
    std::unique_ptr<CaptureSource> source_;
    const platform::CaptureClock* clock_ = &platform::CaptureClock::System();
    int64_t start_time_us_ = 0;
    int64_t capture_time_us_ = 0;
    uint64_t frames_since_start_ = 0;
    WavFileWriter recording_;
    std::atomic<uint64_t> late_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace zerivo::nerbo
