#pragma once
// ZanfoMicRecordSource: the microphone of the multi-source recorder. It sets the shared audio
// session up for simultaneous playback and recording, runs an input audio unit (the
// voice-processing unit for unit type 1, the plain I/O unit otherwise) whose input element is the
// capture device, and hands every captured block to its data-source delegate as a sample buffer of
// mono 44.1 kHz signed 16-bit PCM: presentation time = the block's sample time / 44100 in
// nanoseconds (time scale 1e9, truncated), duration = one sample (1/44100 s), as the capture
// device reports them.
//
// prepare: microphone permission (ZanfoCaptureDeviceAuthorizationHelper), then a trial unit that
// is built and torn down at once (the session stays configured and active). start builds and
// starts a unit (nothing when running or when the set-up fails); stop disposes of it. The session
// is reconfigured (category play-and-record, options 13 = speaker, Bluetooth, mix; mode voice chat
// for unit type 1, default otherwise) unless it already matches and no interruption tore the last
// unit down; a failed activation writes the system log line "Active session error: <text>"; with
// the route on the built-in receiver the output is overridden to the speaker.
// Interruptions: begin tells the handler, then (when running) tears the unit down and deactivates
// the session; end tells the handler, then (when running) builds and starts a new unit. isRunning
// stays set through an interruption.
//
// The capture device: the unit's input element is a zerivo::nerbo::VoiceCaptureInput; the
// process-wide capture-device set-up gives each new one its source (a WAV file, a generator), clock
// or recording; without one it hears a quiet 440 Hz tone.
// Threads: control calls from any thread (normally the main queue); every audio-unit operation is
// serialised on the queue "com.zanfo.nerbo.record.audio" and waited for; the delegate is called on
// the capture device's thread. The source may be released from inside its own delivery.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "api/record/ZanfoRecordSource.h"
#include "api/record/ZanfoSerialQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/VirtualAudioUnit.h"

namespace zerivo::nerbo {
class VoiceCaptureInput;
}

namespace zanfo {

class TesqoNativeAudioSourceInfo;
class ZanfoMicRecordSoruceInterruptHanlder;

class ZanfoMicRecordSource : public ZanfoRecordDataSource,
                             public std::enable_shared_from_this<ZanfoMicRecordSource> {
    struct Token {
        explicit Token() = default;
    };

  public:
    static constexpr const char* kQueueName = "com.zanfo.nerbo.record.audio";
    static constexpr double kSampleRate = 44100;
    static constexpr int64_t kUnitTypeVoiceProcessing = 1;

    // Called with each new capture device before it starts (set its source, clock, recording).
    using CaptureDeviceSetup = std::function<void(zerivo::nerbo::VoiceCaptureInput& device)>;
    // Process-wide; an empty one restores the default tone.
    static void setCaptureDeviceSetup(CaptureDeviceSetup setup);

    // Touches no session or unit yet.
    static std::shared_ptr<ZanfoMicRecordSource> initWithUnitType(int64_t unitType);
    ZanfoMicRecordSource(Token, int64_t unitType);
    ~ZanfoMicRecordSource() override;
    ZanfoMicRecordSource(const ZanfoMicRecordSource&) = delete;
    ZanfoMicRecordSource& operator=(const ZanfoMicRecordSource&) = delete;

    // ZanfoRecordSource.
    bool prepare() override;
    void start() override;
    void stop() override;
    ZanfoRecordSourceType sourceType() const override { return ZanfoRecordSourceTypeBuffer; }
    ZanfoRecordMediaType mediaType() const override { return ZanfoRecordMediaTypeAudio; }
    bool isRunning() const override { return isRunning_.load(); }
    ZanfoRecordControllerClass SourceSpecifyController() const override;

    std::shared_ptr<ZanfoMicRecordSoruceInterruptHanlder> interruptHandler() const;
    void setInterruptHandler(std::weak_ptr<ZanfoMicRecordSoruceInterruptHanlder> handler);

    // The output format: 1 channel, 44100 Hz, signed 16-bit interleaved.
    const std::shared_ptr<TesqoNativeAudioSourceInfo>& audioBufferBasicDescription() const {
        return sourceInfo_;
    }
    const platform::AudioStreamDescription& asbd() const { return asbd_; }
    int64_t unitType() const { return unitType_; }
    bool isInterrupt() const { return isInterrupt_.load(); }
    bool hasInterrupt() const { return hasInterrupt_.load(); }

    // Unit operations, each run on the queue and waited for.
    bool setupAudioUnit();
    void startAudioUnit();
    void stopAudioUnit();
    void destoryAudioUnit();

    // The session's interruption type: 1 begin, 0 end, others ignored.
    void interruptionNotification(int64_t type);
    void interruptBegin();
    void interruptEnd();
    // Hands a captured block to the data-source delegate.
    void onOutputBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer);
    // Whether an output of the shared session's current route is the built-in receiver.
    static bool IsVoiceBuiltInReceiver();

    // The live unit's kind and capture device (null without a unit). The device pointer is valid
    // until the unit is torn down; for tools and tests that drive a stepped device.
    bool hasAudioUnit() const;
    platform::VirtualAudioUnitKind audioUnitKind() const;
    zerivo::nerbo::VoiceCaptureInput* captureDevice() const;

    struct MicUnit;

  private:
    // Session and unit set-up; runs on the queue.
    bool setupOnQueue();
    bool configureSession();
    // Takes the unit out and disposes of it (later, on a thread of its own, when called on a
    // capture thread).
    void releaseUnit();

    const int64_t unitType_;
    std::shared_ptr<TesqoNativeAudioSourceInfo> sourceInfo_;
    platform::AudioStreamDescription asbd_;
    std::unique_ptr<ZanfoSerialQueue> queue_;

    mutable std::mutex mutex_;  // guards the handler and the unit pointer
    std::weak_ptr<ZanfoMicRecordSoruceInterruptHanlder> interruptHandler_;
    std::unique_ptr<MicUnit> audioUnit_;
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> isInterrupt_{false};
    std::atomic<bool> hasInterrupt_{false};
    platform::NotificationCenter::Token interruptionToken_;
};

}  // namespace zanfo
