// Parses arbitrary bytes as a WAV file; a file that parses is read to its end in uneven pieces,
// and mono or stereo ones also go through the stepped capture device in buffers of a size taken
// from the first byte, which must hand out every frame, in order, with exact capture times.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/CaptureClock.h"
#include "platform/SystemLog.h"
#include "platform/audio/VoiceCaptureInput.h"
#include "platform/audio/WavCaptureSource.h"
#include "platform/audio/WavPcmReader.h"

namespace {

using namespace zerivo::nerbo;

// Shared between the fuzz entry point and Count through the callback's context pointer; input,
// channels and buffer must be set before the first Deliver. times_ok only goes from true to false,
// so one wrong time is remembered to the end.
struct Captured {
    VoiceCaptureInput* input = nullptr;
    std::vector<int16_t> samples;
    std::vector<int16_t> buffer;
    uint32_t channels = 0;
    uint64_t frames = 0;
    bool times_ok = true;
};

// Takes log lines and does nothing with them; Parse logs a warning for each input it refuses.
void Quiet(platform::SystemLogLevel, const char*, const char*, int, std::string_view) {}

// Checks a buffer's capture time, renders it into c->buffer and appends the samples. The time
// belongs to the buffer's first frame, so it is compared before frames is advanced.
int32_t Count(void* context, uint32_t*, double, uint32_t, uint32_t frames,
              platform::AudioBufferList*) {
    auto* c = static_cast<Captured*>(context);
    // At 8000 Hz a frame lasts 125 us, so 80 earlier frames put this buffer 10000 us after the
    // start.
    const auto expected = c->input->startTimeUs() +
                          static_cast<int64_t>(static_cast<double>(c->frames) * 1e6 / 8000.0 + 0.5);
    if (c->input->captureTimeUs() != expected) c->times_ok = false;
    platform::AudioBufferList list;
    list.count = 1;
    list.buffers[0].channels = c->channels;
    // Offers the whole buffer, with room for kMaxFrames; only frames * channels samples are kept
    // below.
    list.buffers[0].byteSize = static_cast<uint32_t>(c->buffer.size() * 2);
    list.buffers[0].data = c->buffer.data();
    if (c->input->Render(frames, &list) != 0) __builtin_trap();
    c->samples.insert(c->samples.end(), c->buffer.begin(),
                      c->buffer.begin() + static_cast<ptrdiff_t>(frames * c->channels));
    c->frames += frames;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::SetSystemLogForwarder(&Quiet);
    WavPcmReader reader;
    if (!reader.Parse(data, size)) {
        // A refusal must come with a reason.
        if (reader.error().empty()) __builtin_trap();
        return 0;
    }
    if (reader.channels() < 1 || reader.channels() > 8) __builtin_trap();
    const size_t frames = reader.frames();
    std::vector<int16_t> all(frames * reader.channels());
    std::vector<int16_t> piece(static_cast<size_t>(reader.channels()) * 777);
    size_t read = 0;
    // The request runs from 2 up to 777 frames, then 1, and round again. It always fits piece and
    // is never 0, so a return of 0 can only mean the end of the data.
    for (uint32_t step = 1; uint32_t n = reader.Read(piece.data(), step % 777 + 1); ++step) {
        std::memcpy(all.data() + read * reader.channels(), piece.data(),
                    static_cast<size_t>(n) * reader.channels() * 2);
        read += n;
    }
    if (read != frames) __builtin_trap();
    if (reader.channels() > 2) return 0;

    // The reads above left the position at the end; the capture has to begin at the first frame
    // again to match all.
    reader.Rewind();
    VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    const uint32_t channels = reader.channels();
    VoiceCaptureInput input;
    platform::SteppedCaptureClock clock(1000);
    input.SetClock(&clock);
    platform::AudioStreamDescription format;
    format.sampleRate = 8000;
    format.formatId = platform::kAudioFormatLinearPcm;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 16;
    format.bytesPerFrame = channels * 2;
    if (input.SetStreamFormat(format) != 0) __builtin_trap();
    Captured captured;
    captured.input = &input;
    captured.channels = channels;
    captured.buffer.resize(static_cast<size_t>(VoiceCaptureInput::kMaxFrames) * channels);
    input.SetInputCallback(Count, &captured);
    // The reader is moved away here, so its channel count was copied into channels beforehand.
    input.SetSource(std::make_unique<WavCaptureSource>(std::move(reader)));
    input.Start();
    const uint32_t buffer_frames = (size > 0 ? data[0] % 200 + 1 : 1);
    while (input.Deliver(buffer_frames) > 0) {
    }
    if (captured.samples != all || !captured.times_ok) __builtin_trap();
    return 0;
}
