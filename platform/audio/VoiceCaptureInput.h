#pragma once
// VoiceCaptureInput: the input side (element 1) of the voice-processing unit stand-in. It holds
// the input callback and the capture format, takes 16-bit PCM from a source (a sine generator, or
// a WAV file through the engine's WavCaptureSource) and, per Deliver, reads one hardware buffer
// (1024 frames by default) and calls the input callback with its frame count; inside the callback
// the owner fetches those samples with Render (the unit's render of its input). Started, it
// delivers from a thread of its own, paced in real time or as fast as it can; in stepped mode only
// when a test calls Deliver. Thread contract: Deliver and Render run on one thread at a time (the
// capture thread, or the test's in stepped mode); the set-up calls and SetSource come before Start.
// Stop waits for the thread. Deliver and Render allocate nothing; buffers are sized by
// SetStreamFormat (up to kMaxFrames frames per buffer).

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/audio/VirtualAudioUnit.h"

namespace zerivo::nerbo {

// Gives interleaved frames; fewer than asked (or 0) when it runs out.
class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    virtual uint32_t Read(int16_t* out, uint32_t frames, uint32_t channels) = 0;
};

// A sine of the given frequency and amplitude on every channel, for total_frames (0: endless).
class SineCaptureSource : public CaptureSource {
  public:
    SineCaptureSource(double frequency, double sample_rate, int16_t amplitude,
                      uint64_t total_frames)
        : frequency_(frequency),
          sample_rate_(sample_rate),
          amplitude_(amplitude),
          total_frames_(total_frames) {}
    uint32_t Read(int16_t* out, uint32_t frames, uint32_t channels) override;

  private:
    double frequency_;
    double sample_rate_;
    int16_t amplitude_;
    uint64_t total_frames_;
    uint64_t position_ = 0;
};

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
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace zerivo::nerbo
