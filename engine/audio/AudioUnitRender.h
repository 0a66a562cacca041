#pragma once
// AudioUnitRender: the Speaker over the platform's output unit (the plain remote I/O unit or the
// voice-processing unit; on Linux the VirtualAudioUnit stand-in). Before it sets the unit up it
// puts the shared audio session into play-and-record with the mode that matches the unit. Written
// blocks (at most 30) are copied into its queue; the unit's render callback drains them and counts
// the bytes it consumed, which GetPosition turns into microseconds (0 before any format).
//
// Thread contract: Init, Write, Start, Pause, Stop, Flush, GetPosition and QueuedUs come from the
// owner's thread; the render callback runs on the unit's thread and takes only the queue lock; the
// playing flag and the consumed count are atomics (read there without the unit lock);
// OnInterruption may come from any thread. Lock order: unit lock, then queue lock. The callback
// allocates nothing (freed blocks are recycled by the writer).

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/Speaker.h"
#include "platform/Mutex.h"
#include "platform/audio/VirtualAudioUnit.h"

namespace zerivo::nerbo {

class AudioUnitRender : public Speaker {
  public:
    static constexpr size_t kMaxBlocks = 30;

    AudioUnitRender();
    ~AudioUnitRender() override;

    void SetContext(uint64_t context) override { context_ = context; }
    int32_t Init(const SpeakerFormat& format, uint8_t voiceProcessing) override;
    void Uninit() override {}
    void Start() override;
    void Pause() override;
    void Play() override { Start(); }
    void Stop() override;
    void Flush() override;
    void SetMute(bool mute) override;
    void SetVolume(int32_t volume) override;
    uint32_t Write(const uint8_t* data, int32_t size) override;
    int64_t GetPosition() const override;
    bool IsEmpty() const override;
    int64_t QueuedUs() const override;
    int32_t ResetFormatId() override;
    void OnInterruption(int32_t kind) override;
    // True when the stream description changed (the unit then needs set-up).
    bool SetFormat(const SpeakerFormat& format);

    // For tests: the unit (null when none), the stream description and queue depth.
    platform::VirtualAudioUnit* unit() const;
    platform::AudioStreamDescription description() const;
    size_t QueuedBlocks() const;
    bool playing() const { return playing_.load(); }

  private:
    struct Block {
        std::vector<uint8_t> data;
        int32_t size = 0;
        int32_t offset = 0;
    };
    static int32_t RenderCallback(void* context, uint32_t* flags, double sampleTime, uint32_t bus,
                                  uint32_t frames, platform::AudioBufferList* buffers);
    int32_t Render(platform::AudioBufferList* buffers);
    bool Setup(uint8_t voiceProcessing) REQUIRES(unitLock_);
    int32_t StartInternal();
    void StopUnit();
    bool CloseUnit();

    SpeakerFormat format_;
    uint8_t voiceProcessing_ GUARDED_BY(unitLock_) = 0;
    uint64_t context_ = 0;
    std::unique_ptr<platform::VirtualAudioUnit> unit_ GUARDED_BY(unitLock_);
    // Set by SetFormat under formatLock_ alone, read and cleared under unitLock_.
    std::atomic<bool> needsSetup_{true};
    bool unitCreated_ GUARDED_BY(unitLock_) = false;
    std::atomic<bool> playing_{false};
    bool resumeAfterInterruption_ GUARDED_BY(unitLock_) = false;
    bool started_ GUARDED_BY(unitLock_) = false;
    uint32_t formatId_ = platform::kAudioFormatLinearPcm;
    int32_t volume_ GUARDED_BY(unitLock_) = 100;
    mutable platform::Mutex queueLock_;
    std::deque<Block> blocks_ GUARDED_BY(queueLock_);
    std::vector<Block> spare_ GUARDED_BY(queueLock_);  // drained blocks, reused by Write
    // Recursive: Start re-takes it in StartInternal, Setup in CloseUnit, and an interruption in
    // StopUnit's try-lock.
    mutable platform::RecursiveMutex unitLock_;
    // Whole frames of `bytes` in the current format, in microseconds (0 before a format).
    int64_t BytesToUs(uint64_t bytes) const;
    mutable platform::Mutex formatLock_;
    platform::AudioStreamDescription desc_ GUARDED_BY(formatLock_);
    std::atomic<uint64_t> consumed_{0};
};

}  // namespace zerivo::nerbo
