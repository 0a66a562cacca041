/*
 * Runs 16-bit voice capture and playback through one voice-processing unit, or one per direction,
 * and fits the units' buffer sizes to the fixed frame size of the user's callbacks. Set-up builds
 * the units and configures the session, start activates the session and runs them, stop halts them
 * but keeps them, and restart repeats set-up from the record's own fields, after which start is
 * needed again. On the units' threads, InputCallback and RenderCallback receive the VpioDevice
 * record as context and carry partial frames from one call to the next in its staging arrays.
 */
#include "engine/audio/VpioDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/audio/AudioLog.h"
#include "engine/audio/SoundNotificationObserver.h"
#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo {

namespace {

constexpr uint64_t kSessionOptions = kAudioSessionOptionMixWithOthers |
                                     kAudioSessionOptionAllowBluetooth |
                                     kAudioSessionOptionDefaultToSpeaker;  // 0xd
constexpr int kInitializeRetries = 4;

int32_t InputCallback(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                      platform::AudioBufferList*);
int32_t RenderCallback(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                       platform::AudioBufferList* buffers);

// Makes units[index] for the given directions; false when it could not be made or initialised
// (code set).
bool CreateUnit(VpioDevice* device, int index, bool capture, bool playback, int32_t* code) {
    int32_t status = 0;
    auto unit = platform::VirtualAudioUnit::Create(
        platform::VirtualAudioUnitKind::kVoiceProcessingIo, &status);
    if (!unit) {
        AudioLog("[audio]:vpio unit %d not created, status %d\n", index, status);
        *code = kVpioUnitNotCreated;
        return false;
    }
    if (capture) {
        auto input = std::make_unique<VoiceCaptureInput>();
        input->SetStreamFormat(device->format);
        input->SetInputCallback(InputCallback, device);
        device->capture[index] = std::move(input);
        device->capture_staged = 0;
    }
    if (playback) {
        // Refusals here are logged and do not fail set-up; the result depends on Initialize alone.
        if (int32_t s = unit->SetStreamFormat(device->format)) {
            AudioLog("[audio]:vpio unit %d stream format refused, status %d\n", index, s);
        }
        if (int32_t s = unit->SetRenderCallback(RenderCallback, device)) {
            AudioLog("[audio]:vpio unit %d render callback refused, status %d\n", index, s);
        }
        device->playback_staged = 0;
    }
    status = unit->Initialize();
    // Up to four further attempts, each after a 100 ms sleep, so a unit that keeps failing holds
    // the control thread for at least 400 ms.
    for (int retry = 0; status != 0 && retry < kInitializeRetries; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = unit->Initialize();
    }
    // Stored even when initialisation failed, so that the ReleaseUnits call in VpioDeviceSetup
    // finds the unit and disposes of it.
    device->units[index] = std::move(unit);
    if (status != 0) {
        AudioLog("[audio]:vpio unit %d not initialised, status %d\n", index, status);
        *code = kVpioUnitNotInitialized;
        return false;
    }
    return true;
}

// Works from any state because empty slots are skipped: set-up calls it before building and after
// a failure, the destructor at the end. The input stops before its unit, and the unit is stopped,
// uninitialised and disposed of before its pointer is dropped.
void ReleaseUnits(VpioDevice* device) {
    for (int i = 0; i < 2; ++i) {
        if (device->capture[i]) device->capture[i]->Stop();
        if (device->units[i]) {
            device->units[i]->Stop();
            device->units[i]->Uninitialize();
            device->units[i]->Dispose();
        }
        device->units[i].reset();
        device->capture[i].reset();
    }
}

// An empty slot counts as success, so VpioDeviceStart can call this for units[1] even when one
// unit serves both directions. The input starts only once its unit has started.
int32_t StartUnit(VpioDevice* device, int index) {
    if (!device->units[index]) return 0;
    const int32_t status = device->units[index]->Start();
    if (status == 0 && device->capture[index]) device->capture[index]->Start();
    return status;
}

// Reverses StartUnit's order: input first, then the unit. Without a unit *status keeps its earlier
// value, so callers must initialise it.
void StopUnit(VpioDevice* device, int index, int32_t* status) {
    if (!device->units[index]) return;
    if (device->capture[index]) device->capture[index]->Stop();
    *status = device->units[index]->Stop();
}

int32_t InputCallback(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                      platform::AudioBufferList*) {
    auto* device = static_cast<VpioDevice*>(context);
    // Without record permission the buffer is skipped and success reported, so the user's callback
    // sees no data.
    if (!SystemAudioSession::Shared().recordPermissionGranted()) return 0;
    VoiceCaptureInput* input = device->capture[0].get();
    // capture_buffer holds kMaxFrames frames, so a longer request has to be refused before Render
    // writes into it.
    if (!input || !device->capture_callback || frames > VoiceCaptureInput::kMaxFrames) return -50;
    const uint32_t frame = device->frame_size;
    // Counts from here on are samples over all channels, like frame_size: 480 stereo frames are
    // 960 samples, or 1920 bytes.
    const uint32_t samples = frames * device->channels;
    platform::AudioBufferList list;
    list.count = 1;
    list.buffers[0].channels = device->channels;
    list.buffers[0].byteSize = samples * 2;
    list.buffers[0].data = device->capture_buffer.get();
    if (int32_t status = input->Render(frames, &list)) return status;
    const int16_t* p = device->capture_buffer.get();
    uint32_t remaining = samples;
    // Too little for a whole frame, so it is only staged. With a frame of 480, 100 staged and 256
    // new, 356 stay staged. The sum is below the frame size, which set-up limits to the staging
    // array, so the copy fits.
    if (device->capture_staged + remaining < frame) {
        std::memcpy(device->capture_staging + device->capture_staged, p, remaining * 2);
        device->capture_staged += remaining;
        return 0;
    }
    int32_t answer = 0;
    if (device->capture_staged > 0) {
        // Tops up the staged part to exactly one frame. Continuing with 356 staged and 256 new,
        // 124 complete the frame and 132 remain.
        const uint32_t take = frame - device->capture_staged;
        std::memcpy(device->capture_staging + device->capture_staged, p, take * 2);
        p += take;
        remaining -= take;
        device->capture_staged = 0;
        VpioFrame staged{device->capture_staging, frame, 0};
        answer = device->capture_callback(device->context, &staged);
    }
    // Whole frames go out straight from capture_buffer without a copy, so the samples are valid
    // only during the callback; the next Render overwrites them.
    while (answer == 0 && remaining >= frame) {
        VpioFrame direct{const_cast<int16_t*>(p), frame, 0};
        answer = device->capture_callback(device->context, &direct);
        p += frame;
        remaining -= frame;
    }
    // With a zero answer the loop ended on remaining < frame, so the tail fits the staging array
    // and opens the next frame.
    if (answer == 0) {
        std::memcpy(device->capture_staging, p, remaining * 2);
        device->capture_staged = remaining;
    } else {
        // A non-zero answer drops the rest of this buffer, and the next one starts a fresh frame.
        device->capture_staged = 0;
    }
    return 0;
}

int32_t RenderCallback(void* context, uint32_t*, double, uint32_t, uint32_t frames,
                       platform::AudioBufferList* buffers) {
    auto* device = static_cast<VpioDevice*>(context);
    if (!buffers || buffers->count < 1 || !buffers->buffers[0].data) return -50;
    auto* out = static_cast<int16_t*>(buffers->buffers[0].data);
    // Samples still to be written, over all channels; it shrinks as out advances, and the two must
    // move together.
    uint32_t need = frames * device->channels;
    if (buffers->buffers[0].byteSize < need * 2) return -50;
    const uint32_t frame = device->frame_size;
    // Samples left from the previous call come first, to keep playback in order. With 448 staged
    // and 128 needed, 128 are copied and the other 320 move to the front.
    if (device->playback_staged > 0) {
        if (device->playback_staged >= need) {
            std::memcpy(out, device->playback_staging, need * 2);
            device->playback_staged -= need;
            std::memmove(device->playback_staging, device->playback_staging + need,
                         device->playback_staged * 2);
            return 0;
        }
        std::memcpy(out, device->playback_staging, device->playback_staged * 2);
        out += device->playback_staged;
        need -= device->playback_staged;
        device->playback_staged = 0;
    }
    // Without a playback callback the rest is silence, so the unit does not play whatever the
    // buffer held.
    if (!device->playback_callback) {
        std::memset(out, 0, need * 2);
        return 0;
    }
    while (need >= frame) {
        VpioFrame direct{out, frame, 0};
        const int32_t answer = device->playback_callback(device->context, &direct);
        out += frame;
        need -= frame;
        if (need == 0 || answer != 0) break;
    }
    // The callback always produces whole frames, so a short tail goes through staging. With a
    // frame of 480 and 512 needed, one frame is written directly, 32 samples come from a staged
    // frame and 448 wait for the next call.
    if (need > 0 && need < frame) {
        VpioFrame staged{device->playback_staging, frame, 0};
        device->playback_callback(device->context, &staged);
        std::memcpy(out, device->playback_staging, need * 2);
        device->playback_staged = frame - need;
        std::memmove(device->playback_staging, device->playback_staging + need,
                     device->playback_staged * 2);
    } else if (need > 0) {
        std::memset(out, 0, need * 2);  // the callback ended the fill early
    }
    return 0;
}

void ConfigureSession() {
    auto& session = SystemAudioSession::Shared();
    AudioSessionError error;
    // The calls are chained, so the first failure skips the rest. It is only logged: set-up still
    // succeeds, and VpioDeviceStart tries the activation again.
    if (!session.setMode(kAudioSessionModeVideoChat, &error) ||
        !session.overrideOutputAudioPort(kAudioSessionPortOverrideSpeaker, &error) ||
        !session.setCategory(kAudioSessionCategoryPlayAndRecord, kSessionOptions, &error) ||
        !session.setActive(true, 0, &error)) {
        AudioLog("[audio]:vpio session set-up failed: %s (%lld)\n", error.description.c_str(),
                 static_cast<long long>(error.code));
    }
}

}  // namespace

VpioDevice::~VpioDevice() {
    // The observer has to let go of this device before its units disappear. Exists() is asked
    // first because Instance() would create the observer just to be told to forget.
    if (SoundNotificationObserver::Exists())
        SoundNotificationObserver::Instance().ForgetDevice(this);
    ReleaseUnits(this);
}

int32_t VpioDeviceSetup(VpioDevice* device, const VpioConfig& config, VpioCallback capture,
                        VpioCallback playback, void* context) {
    if (!device) {
        AudioLog("[audio]:vpio set-up without a device\n");
        return kVpioBadArgument;
    }
    // The arguments and the component are checked before anything changes, so these refusals leave
    // earlier units and settings in place.
    if (config.mode < 1 || config.mode > 3 || device->frame_size == 0 ||
        device->frame_size > kVpioStagingSamples || config.channels < 1 || config.channels > 2 ||
        config.bits != 16 || config.sample_rate == 0) {
        AudioLog("[audio]:vpio set-up refused: mode %u frame %u channels %u bits %u rate %u\n",
                 config.mode, device->frame_size, config.channels, config.bits, config.sample_rate);
        return kVpioBadArgument;
    }
    if (!platform::VirtualAudioUnit::FindComponent(
            platform::VirtualAudioUnitKind::kVoiceProcessingIo)) {
        AudioLog("[audio]:vpio no voice-processing component\n");
        return kVpioNoComponent;
    }
    // Old units go before the callbacks, context and format are replaced, because their threads
    // read those fields.
    ReleaseUnits(device);
    device->capture_callback = capture;
    device->playback_callback = playback;
    device->context = context;
    device->started = 0;
    device->sample_rate = config.sample_rate;
    device->channels = config.channels;
    device->bits = config.bits;
    // The mode is a pair of bits: 1 sets capture, 2 sets playback, 3 sets both.
    device->capture_on = (config.mode & 1) ? 1 : 0;
    device->playback_on = (config.mode & 2) ? 1 : 0;
    platform::AudioStreamDescription& f = device->format;
    f = platform::AudioStreamDescription{};
    f.sampleRate = config.sample_rate;
    f.formatId = platform::kAudioFormatLinearPcm;
    f.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    // Interleaved size: two channels of 16 bits give 4 bytes per frame. With one frame per packet,
    // the packet size is the same.
    f.bytesPerFrame = config.channels * config.bits / 8;
    f.bytesPerPacket = f.bytesPerFrame;
    f.framesPerPacket = 1;
    f.channelsPerFrame = config.channels;
    f.bitsPerChannel = config.bits;
    // Sized for two channels and kept over later set-ups, so a change from mono to stereo needs no
    // new buffer.
    if (!device->capture_buffer) {
        device->capture_buffer =
            std::make_unique<int16_t[]>(static_cast<size_t>(VoiceCaptureInput::kMaxFrames) * 2);
    }
    int32_t code = kVpioOk;
    bool made = true;
    // The device numbers are only compared: equal ones in mode 3 share units[0]. Otherwise capture
    // takes slot 0, and playback takes slot 1 beside it or slot 0 when alone.
    if (config.mode == 3 && config.capture_device == config.playback_device) {
        made = CreateUnit(device, 0, true, true, &code);
    } else {
        if (device->capture_on) made = CreateUnit(device, 0, true, false, &code);
        if (made && device->playback_on) {
            made = CreateUnit(device, device->capture_on ? 1 : 0, false, true, &code);
        }
    }
    // Also removes a capture unit that was made before the playback unit failed, so a later start
    // finds no units and answers kVpioUnitNotCreated.
    if (!made) {
        ReleaseUnits(device);
        return code;
    }
    ConfigureSession();
    return kVpioOk;
}

int32_t VpioDeviceStart(VpioDevice* device) {
    if (!device) return kVpioBadArgument;
    if (device->started) return kVpioOk;
    if (!device->units[0]) {
        AudioLog("[audio]:vpio start without units\n");
        return kVpioUnitNotCreated;
    }
    // Reset before the units start, because afterwards their threads use the staging counts.
    // Samples left from before a stop are thus not played or delivered.
    device->interrupted = 0;
    device->capture_staged = 0;
    device->playback_staged = 0;
    AudioSessionError error;
    // A failed activation is logged and the units are still tried; their status decides the
    // result.
    if (!SystemAudioSession::Shared().setActive(true, 0, &error)) {
        AudioLog("[audio]:vpio session not activated: %s\n", error.description.c_str());
    }
    int32_t status = StartUnit(device, 0);
    if (status == 0) {
        status = StartUnit(device, 1);
        // Both directions start or neither does: when units[1] fails, the running units[0] is
        // stopped again.
        if (status != 0) {
            int32_t ignored = 0;
            StopUnit(device, 0, &ignored);
        }
    }
    if (status != 0) {
        AudioLog("[audio]:vpio unit did not start, status %d\n", status);
        return kVpioUnitNotStarted;
    }
    device->started = 1;
    return kVpioOk;
}

int32_t VpioDeviceStop(VpioDevice* device) {
    if (!device) return kVpioBadArgument;
    if (!device->started) return kVpioOk;
    int32_t status = 0;
    StopUnit(device, 0, &status);
    if (status != 0) {
        int32_t ignored = 0;
        StopUnit(device, 1, &ignored);
    }
    StopUnit(device, 1, &status);
    device->started = 0;
    AudioSessionError error;
    if (!SystemAudioSession::Shared().setActive(false, kAudioSessionNotifyOthersOnDeactivation,
                                                &error)) {
        AudioLog("[audio]:Warning: cannot deactivate audio session\n");
    }
    // Set only when a started device was really stopped, since the early return above skips it;
    // the next start clears it.
    device->interrupted = 1;
    return kVpioOk;
}

// Brings back both directions on one shared unit, because equal device numbers are passed, even if
// they had separate units before. The device is left stopped, as set-up clears started.
int32_t VpioDeviceRestart(VpioDevice* device) {
    if (!device) return kVpioBadArgument;
    VpioConfig config;
    if (device->capture_on && device->playback_on) {
        config.mode = 3;
        config.capture_device = config.playback_device = 0;
    } else {
        config.mode = device->capture_on ? 1 : 2;
        // In a one-direction mode set-up does not read the device numbers, so these values do not
        // affect which unit is made.
        config.capture_device = device->capture_on ? 0 : -3;
        config.playback_device = device->playback_on ? 0 : -3;
    }
    config.sample_rate = device->sample_rate;
    config.channels = device->channels;
    config.bits = device->bits;
    const int32_t code = VpioDeviceSetup(device, config, device->capture_callback,
                                         device->playback_callback, device->context);
    // Done whatever the set-up result, so the observer points at this device even after a failure.
    SoundNotificationObserver::Instance().SetDevice(device);
    return code;
}

}  // namespace zerivo::nerbo
