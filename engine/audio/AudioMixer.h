#pragma once
// AudioMixer: up to 101 ports; each may carry a source (input, 10 ms per tick) and a sink
// (output). A tick pulls every source, ramps its volume and gives every sink the anti-clipped sum
// of the other sources, volume-ramped: of all of them (mix limit 0, the default), or of the N
// loudest by smoothed level (mix limit N, as a real-time voice path keeps its work bounded).
// Thread contract: one mutex guards ports, sources, sinks, volumes, mutes and the whole tick; every
// method may be called from any thread. Sources and sinks are called under that mutex and must
// not call back into the mixer. The event is signalled after every tick. A port's record is
// allocated at the port's first request and kept for later ones; a tick allocates nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/audio/AudioConfTypes.h"
#include "engine/audio/AudioEvent.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

// What a source answers for one frame.
enum class MixSourceStatus { kOk = 0, kRefused = 1, kSilent = 2 };

class MixSource {
  public:
    virtual ~MixSource() = default;
    // Fills one planar 10 ms frame.
    virtual MixSourceStatus GetFrame(int16_t* planar) = 0;
};

class MixSink {
  public:
    virtual ~MixSink() = default;
    // Receives one planar 10 ms frame.
    virtual void PutFrame(const int16_t* planar) = 0;
};

struct MixerRecord {
    MixSink* sink = nullptr;
    MixSource* source = nullptr;
    uint32_t outputLevel = 0;
    uint32_t inputLevel = 0;
    uint32_t inputVolumeIndex = 10;
    int32_t inputGain = 1024;
    uint32_t inputCurrentGain = 1024;
    uint16_t inputMute = 0;
    uint32_t outputVolumeIndex = 5;
    int32_t outputGain = 1024;
    uint32_t outputCurrentGain = 1024;
    uint16_t outputMute = 0;
    uint8_t flags = 0;  // bit 0 input processed once, bit 1 output processed once
    int16_t inputFrame[kAudioFramePlanar] = {};
    int16_t mix[kAudioFramePlanar] = {};
    uint32_t decayLeft = 128;
    uint32_t decayRight = 128;
};

class AudioMixer {
  public:
    // Null when `maxPorts` exceeds 101 (logged) or memory is short.
    static std::unique_ptr<AudioMixer> Create(uint32_t maxPorts);
    ~AudioMixer();

    // Lowest free port id, or -1 when none is free (or its record cannot be allocated).
    int RequestPort();
    // Releases the port; false when it was not allocated.
    bool FreePort(uint32_t port);
    bool IsAllocated(uint32_t port);
    // Attach: false when the port is not allocated or the slot is occupied. Detach: false when
    // the port holds another (or no) object.
    bool AttachSource(uint32_t port, MixSource* source);
    bool AttachSink(uint32_t port, MixSink* sink);
    bool DetachSource(uint32_t port, MixSource* source);
    bool DetachSink(uint32_t port, MixSink* sink);
    // Volume index (above 10 taken as 10) and mute; false when the port is not allocated.
    bool SetInputVolume(uint32_t port, uint32_t index);
    bool SetOutputVolume(uint32_t port, uint32_t index);
    bool SetInputMute(uint32_t port, bool mute);
    bool SetOutputMute(uint32_t port, bool mute);
    // Sources mixed into each sink: 0 every other source, else at most that many of the loudest
    // (taken as at most kMaxLoudest).
    void SetMixLimit(uint32_t limit);
    uint32_t mixLimit();
    // A copy of a port's record (levels, gains); false when not allocated.
    bool Snapshot(uint32_t port, MixerRecord* out);
    uint32_t AllocatedCount();

    // One tick; false when a source refused (nothing delivered). `out0` receives port 0's mix.
    bool Tick(int16_t* out0);
    AudioEvent* event() { return event_.get(); }

    static constexpr uint32_t kMaxLoudest = 3;

  private:
    AudioMixer() = default;
    MixerRecord* RecordLocked(uint32_t port) REQUIRES(mutex_);
    void MixLoudestLocked(uint32_t n, const std::array<uint32_t, kAudioMaxPorts>& level)
        REQUIRES(mutex_);
    void MixAllLocked(uint32_t n) REQUIRES(mutex_);
    void DeliverLocked(MixerRecord* r) REQUIRES(mutex_);

    platform::Mutex mutex_;
    uint32_t maxPorts_ GUARDED_BY(mutex_) = kAudioMaxPorts;
    uint32_t allocated_ GUARDED_BY(mutex_) = 0;
    uint32_t mixLimit_ GUARDED_BY(mutex_) = 0;
    // Every source of the tick summed once; the sum a sink receives (the others').
    int32_t total_[kAudioFramePlanar] GUARDED_BY(mutex_) = {};
    int32_t others_[kAudioFramePlanar] GUARDED_BY(mutex_) = {};
    // Null until the port is first requested.
    std::array<std::unique_ptr<MixerRecord>, kAudioMaxPorts> records_ GUARDED_BY(mutex_);
    std::array<uint8_t, kAudioMaxPorts> order_ GUARDED_BY(mutex_) = {};
    AudioEventPtr event_;
};

}  // namespace zerivo::nerbo
