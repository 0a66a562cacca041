#pragma once
// VirtualAudioUnit: the stand-in for the platform's output audio unit (plain or voice-processing
// kind). It has the unit's life cycle (create, set the render callback and the input stream
// format, initialise, start, stop, uninitialise, dispose) and an output volume, and pulls audio
// from the render callback in hardware-sized buffers: from a thread of its own, paced in real
// time or as fast as it can (Pace), or, in stepped mode, only when a test calls Pull. What it
// renders can be written to a 16-bit (or float) WAV file. Every call can be made to fail with a
// status on demand (FailCall, process-wide, by the platform call's name); statuses are 0 for
// success, any other value a failure.
//
// Thread contract: the life-cycle calls, Pull and the recording calls may come from any thread
// (one mutex); the render callback runs on the pulling thread (the unit's own thread or Pull's
// caller), never under that mutex while a stop waits for it. The pulling path allocates nothing
// after Start. Ownership: unique; Dispose and the destructor stop the thread first.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace platform {

struct AudioStreamDescription {
    double sampleRate = 0;
    uint32_t formatId = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
};

inline constexpr uint32_t kAudioFormatLinearPcm = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 8;

struct AudioBuffer {
    uint32_t channels = 0;
    uint32_t byteSize = 0;
    void* data = nullptr;
};
struct AudioBufferList {
    uint32_t count = 0;
    AudioBuffer buffers[2];
};

// (context, flags, sample time, bus, frames, buffers) -> status.
using AudioRenderCallback = int32_t (*)(void* context, uint32_t* flags, double sampleTime,
                                        uint32_t bus, uint32_t frames, AudioBufferList* buffers);

enum class VirtualAudioUnitKind { kRemoteIo, kVoiceProcessingIo };
enum class VirtualAudioUnitPacing { kStepped, kRealTime, kUnpaced };

class VirtualAudioUnit {
  public:
    // Platform call names for FailCall.
    static constexpr const char* kFindNext = "AudioComponentFindNext";
    static constexpr const char* kInstanceNew = "AudioComponentInstanceNew";
    static constexpr const char* kSetCallback = "SetRenderCallback";
    static constexpr const char* kSetFormat = "SetStreamFormat";
    static constexpr const char* kInitialize = "AudioUnitInitialize";
    static constexpr const char* kStart = "AudioOutputUnitStart";
    static constexpr const char* kStop = "AudioOutputUnitStop";
    static constexpr const char* kUninitialize = "AudioUnitUninitialize";
    static constexpr const char* kDispose = "AudioComponentInstanceDispose";
    static constexpr const char* kSetParameter = "AudioUnitSetParameter";

    // A new unit (null with *status set when kFindNext or kInstanceNew is failed on demand).
    // New units take the process-wide default pacing and hardware buffer size.
    static std::unique_ptr<VirtualAudioUnit> Create(VirtualAudioUnitKind kind, int32_t* status);
    // Whether the output component of the kind is found (false when kFindNext is failed).
    static bool FindComponent(VirtualAudioUnitKind kind);
    ~VirtualAudioUnit();
    VirtualAudioUnit(const VirtualAudioUnit&) = delete;
    VirtualAudioUnit& operator=(const VirtualAudioUnit&) = delete;

    int32_t SetRenderCallback(AudioRenderCallback callback, void* context);
    int32_t SetStreamFormat(const AudioStreamDescription& format);
    int32_t Initialize();
    int32_t Start();  // needs Initialize; starts the pulling thread unless stepped
    int32_t Stop();   // waits for the pulling thread
    int32_t Uninitialize();
    int32_t Dispose();
    int32_t SetVolume(float volume);  // parameter 0 of the output scope

    // Stepped mode: pulls `frames` frames in hardware-sized buffers now; frames pulled (0 when
    // not started or without a callback).
    uint32_t Pull(uint32_t frames);
    // Starts writing what is rendered to a WAV file (replacing it); false when it cannot be
    // opened or no format is set. StopRecording finishes the header.
    bool RecordTo(const std::string& path);
    void StopRecording();

    VirtualAudioUnitKind kind() const { return kind_; }
    bool started() const { return started_.load(); }
    bool initialized() const;
    float volume() const;
    uint64_t framesRendered() const { return frames_rendered_.load(); }
    uint32_t callbackStatusFailures() const { return callback_failures_.load(); }

    // Process-wide test controls.
    static void FailCall(const std::string& call, int32_t status);
    static void ClearFailures();
    static void SetDefaultPacing(VirtualAudioUnitPacing pacing);
    static void SetDefaultBufferFrames(uint32_t frames);
    // Units alive in the process (a leak check for owners).
    static int32_t LiveUnits();

  private:
    explicit VirtualAudioUnit(VirtualAudioUnitKind kind);
    static int32_t Failure(const char* call);
    void PullLoop();
    uint32_t PullOnce(uint32_t frames);
    void FinishWav() REQUIRES(pull_mutex_);

    const VirtualAudioUnitKind kind_;
    const VirtualAudioUnitPacing pacing_;
    const uint32_t buffer_frames_;
    mutable platform::Mutex mutex_;
    platform::Mutex pull_mutex_;  // one pull at a time; the recording is written under it
    AudioRenderCallback callback_ GUARDED_BY(mutex_) = nullptr;
    void* context_ GUARDED_BY(mutex_) = nullptr;
    AudioStreamDescription format_ GUARDED_BY(mutex_);
    bool initialized_ GUARDED_BY(mutex_) = false;
    float volume_ GUARDED_BY(mutex_) = 1.0f;
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<uint8_t> buffer_ GUARDED_BY(pull_mutex_);  // sized by SetStreamFormat
    std::FILE* wav_ GUARDED_BY(pull_mutex_) = nullptr;
    uint64_t wav_bytes_ GUARDED_BY(pull_mutex_) = 0;
    double sample_time_ GUARDED_BY(pull_mutex_) = 0;
    std::atomic<uint64_t> frames_rendered_{0};
    std::atomic<uint32_t> callback_failures_{0};
};

}  // namespace platform
