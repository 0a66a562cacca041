// Parses arbitrary bytes as a WAV file; a file that parses is read to its end in uneven pieces,
// and mono or stereo ones also go through the voice-processing device's capture framing (frame
// size from the first byte), which must hand out every whole frame and stage the rest.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/AudioLog.h"
#include "engine/audio/VpioDevice.h"
#include "engine/audio/WavCaptureSource.h"
#include "engine/audio/WavPcmReader.h"
#include "platform/audio/VirtualAudioUnit.h"

namespace {

using namespace zerivo::nerbo;

void Quiet(const char*, size_t) {}

int32_t Count(void* context, VpioFrame* frame) {
    *static_cast<size_t*>(context) += frame->count;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AudioLogSetOutput(&Quiet);
    WavPcmReader reader;
    if (!reader.Parse(data, size)) {
        if (reader.error().empty()) __builtin_trap();
        return 0;
    }
    if (reader.channels() < 1 || reader.channels() > 8) __builtin_trap();
    const size_t frames = reader.frames();
    std::vector<int16_t> piece(static_cast<size_t>(reader.channels()) * 777);
    size_t read = 0;
    for (uint32_t step = 1; uint32_t n = reader.Read(piece.data(), step % 777 + 1); ++step) {
        read += n;
    }
    if (read != frames) __builtin_trap();
    if (reader.channels() > 2) return 0;

    reader.Rewind();
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    const uint32_t channels = reader.channels();
    VpioDevice device;
    device.frame_size = (size > 0 ? data[0] % 200 + 1 : 1) * channels;
    VpioConfig config;
    config.mode = 1;
    config.channels = channels;
    config.sample_rate = reader.sampleRate();
    size_t captured = 0;
    if (VpioDeviceSetup(&device, config, Count, nullptr, &captured) != kVpioOk) __builtin_trap();
    device.capture[0]->SetSource(std::make_unique<WavCaptureSource>(std::move(reader)));
    if (VpioDeviceStart(&device) != kVpioOk) __builtin_trap();
    while (device.capture[0]->Deliver(1024) > 0) {
    }
    if (captured + device.capture_staged != frames * channels) __builtin_trap();
    if (device.capture_staged >= device.frame_size) __builtin_trap();
    return 0;
}
