#pragma once
// Speaker: the engine's audio output. Blocks of PCM written from one thread are played by the
// platform's output unit, which drains them on its own thread; the position tells how much has
// been handed to the unit, in microseconds. CreateSpeaker(kind): none for kind 0, otherwise an
// AudioUnitRender (the audio render plugin asks for kind 12).
// Thread contract: see AudioUnitRender. Ownership: unique; Release destroys it.

#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

struct SpeakerFormat {
    int32_t format = -1;  // AudioFrame sample-format code
    int32_t sampleCount = 1024;
    int32_t sampleRate = 44100;
    int32_t channels = 1;
};

class Speaker {
  public:
    virtual ~Speaker() = default;
    virtual void SetContext(uint64_t context) = 0;
    virtual int32_t Init(const SpeakerFormat& format, uint8_t voiceProcessing) = 0;  // 0 or -1
    virtual void Uninit() = 0;
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void Flush() = 0;
    virtual void SetMute(bool mute) = 0;
    virtual void SetVolume(int32_t volume) = 0;
    // Bytes accepted: all of them or 0 (null data, size 0, or a full queue).
    virtual uint32_t Write(const uint8_t* data, int32_t size) = 0;
    virtual int64_t GetPosition() const = 0;
    virtual bool IsEmpty() const = 0;
    // Microseconds of audio written and not yet handed to the unit (0 before any format).
    virtual int64_t QueuedUs() const = 0;
    virtual int32_t ResetFormatId() = 0;
    virtual void OnInterruption(int32_t kind) = 0;
};

struct SpeakerDeleter {
    void operator()(Speaker* speaker) const { delete speaker; }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerDeleter>;

SpeakerPtr CreateSpeaker(int32_t kind);

}  // namespace zerivo::nerbo
