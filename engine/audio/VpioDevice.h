#pragma once
// The voice-processing audio device: one voice-processing unit for capture and playback (or one
// unit per direction) over the unit stand-ins, the system audio session set to play-and-record
// with video-chat mode and the speaker, capture cut into frames of a fixed size for a capture
// callback, playback filled from a playback callback, and a restart after an interruption
// (SoundNotificationObserver). Plain functions over a device record answering small codes
// (0 success); lines go to the engine log ("[audio]:").
//
// The user fills frame_size before the first set-up (1..1324 samples per frame, all channels).
// Thread contract: set-up, start, stop and restart run on one control thread (or the thread that
// posts session notifications); the unit callbacks run on the units' threads, touch only their own
// staging and allocate nothing. The record must outlive its units (its destructor stops and
// disposes them).

#include <cstdint>
#include <memory>

#include "platform/audio/VirtualAudioUnit.h"
#include "platform/audio/VoiceCaptureInput.h"

namespace zerivo::nerbo {

inline constexpr uint32_t kVpioStagingSamples = 1324;

// Result codes.
inline constexpr int32_t kVpioOk = 0;
inline constexpr int32_t kVpioNoComponent = 1;
inline constexpr int32_t kVpioBadArgument = 2;
inline constexpr int32_t kVpioUnitNotCreated = 3;
inline constexpr int32_t kVpioUnitNotInitialized = 4;
inline constexpr int32_t kVpioUnitNotStarted = 5;

// Modes: 1 capture, 2 playback, 3 both.
struct VpioConfig {
    uint32_t mode = 3;
    int32_t capture_device = 0;
    int32_t playback_device = 0;
    uint32_t sample_rate = 44100;
    uint32_t channels = 1;
    uint32_t bits = 16;
};

// A frame handed to the callbacks: samples (interleaved) and their count (the frame size).
struct VpioFrame {
    int16_t* samples;
    uint32_t count;
    uint32_t reserved;
};
// Capture: a non-zero answer stops delivery for the current buffer. Playback: write count
// samples; a non-zero answer ends the current fill.
using VpioCallback = int32_t (*)(void* context, VpioFrame* frame);

struct VpioDevice {
    VpioDevice() = default;
    ~VpioDevice();
    VpioDevice(const VpioDevice&) = delete;
    VpioDevice& operator=(const VpioDevice&) = delete;

    VpioCallback capture_callback = nullptr;
    VpioCallback playback_callback = nullptr;
    void* context = nullptr;
    uint32_t started = 0;
    uint32_t interrupted = 0;
    int16_t capture_staging[kVpioStagingSamples] = {};
    uint32_t capture_staged = 0;
    int16_t playback_staging[kVpioStagingSamples] = {};
    uint32_t playback_staged = 0;
    // units[0] captures (or serves both directions), units[1] plays when the directions are
    // separate; capture[i] is the input side of units[i].
    std::unique_ptr<platform::VirtualAudioUnit> units[2];
    std::unique_ptr<VoiceCaptureInput> capture[2];
    platform::AudioStreamDescription format;
    std::unique_ptr<int16_t[]> capture_buffer;  // VoiceCaptureInput::kMaxFrames frames
    uint32_t frame_size = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t sample_rate = 0;
    uint16_t capture_on = 0;
    uint16_t playback_on = 0;
};

// Checks the configuration and frame size, finds the voice-processing component (else
// kVpioNoComponent), makes and initialises the units, configures the session. kVpioBadArgument for
// a null device, mode outside 1-3, frame size 0 or past the staging, channels outside 1-2, bits
// other than 16 or rate 0; kVpioUnitNotCreated / kVpioUnitNotInitialized when a needed unit could
// not be made or initialised.
int32_t VpioDeviceSetup(VpioDevice* device, const VpioConfig& config, VpioCallback capture,
                        VpioCallback playback, void* context);
// Activates the session and starts the units; kVpioUnitNotStarted (started stays clear) when a
// unit does not start, kVpioUnitNotCreated without units.
int32_t VpioDeviceStart(VpioDevice* device);
int32_t VpioDeviceStop(VpioDevice* device);
// Set-up again from the device's own fields; makes the process-wide notification observer once
// and points it at this device.
int32_t VpioDeviceRestart(VpioDevice* device);

}  // namespace zerivo::nerbo
