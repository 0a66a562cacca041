// Bytes as a sequence of PCM pushes: the source's channel count and rate, then operations (start,
// stop, a push with a layout code, a frame count, a buffer count and per-buffer byte sizes and
// data that may be short, odd, missing or larger than needed). Every push answers one of the
// documented codes; delivered buffers are whole s16 frames stamped with the frames counted since
// the last start, and the layout never changes once fixed.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/record/ZanfoPcmRecordSource.h"
#include "testing/FuzzBytes.h"

namespace record_pcm_push_fuzz {

using zanfo::ZanfoPcmRecordSource;

// A trap instruction stays in every build type, unlike assert, and the fuzzer reports it as a
// crash with the input that led there.
void Check(bool condition) {
    if (!condition) __builtin_trap();
}

class Counter : public zanfo::ZanfoRecordDataSourceDelegate {
  public:
    explicit Counter(int32_t channels, int32_t rate) : channels_(channels), rate_(rate) {}
    bool onZanfoRecordSourceDidOutputVideoBuffer(zanfo::ZanfoRecordSource&,
                                                 const std::shared_ptr<platform::SampleBuffer>&,
                                                 const platform::Transform3D&) override {
        return false;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        zanfo::ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>& buffer) override {
        Check(buffer != nullptr);
        const auto& format = buffer->AudioFormat();
        Check(format.has_value() && format->bitsPerSample == 16 && !format->isPlanar &&
              !format->isFloat && format->channels == static_cast<uint32_t>(channels_));
        Check(buffer->DataBytes().size() == buffer->NumSamples() * 2u * channels_);
        // The stamp is compared before this buffer is added, so it marks the buffer's first frame:
        // after 480 frames at 48000 Hz the next buffer must carry 480/48000.
        Check(buffer->PresentationTimeStamp() ==
              platform::MediaTime::Make(static_cast<int64_t>(frames), rate_));
        frames += buffer->NumSamples();
        return true;
    }
    // Public because the driver zeroes it on start and stop and compares it around each push.
    uint64_t frames = 0;

  private:
    int32_t channels_;
    int32_t rate_;
};

}  // namespace record_pcm_push_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace record_pcm_push_fuzz;
    testkit::FuzzBytes in(data, size);
    const int32_t channels = 1 + in.Byte() % 3;  // 3 cannot be pushed planar: refused
    const int32_t rates[] = {8000, 44100, 48000, 96000};
    const int32_t rate = rates[in.Byte() % 4];
    auto source = ZanfoPcmRecordSource::initWithChannelCount(channels, rate);
    Check(source != nullptr);
    auto counter = std::make_shared<Counter>(channels, rate);
    source->setDataSourceDelegate(counter);

    // 65536 bytes cover the largest size a 16-bit draw can declare, 65535, so a declared size
    // stays inside the pool.
    std::vector<uint8_t> pool(1 << 16);
    for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<uint8_t>(i * 131u + 7u);
    // -1 means no layout has been fixed yet; after that it mirrors what source->format() must
    // report.
    int64_t fixed = -1;
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 4) {
            case 0:
                source->start();
                counter->frames = 0;
                break;
            case 1:
                source->stop();
                counter->frames = 0;
                break;
            default: {
                // The signed cast keeps negative codes and % truncates toward zero, giving -7 to
                // 7: byte 0xFD is -3 and stays -3, byte 0x0A becomes 2.
                const int64_t layout = static_cast<int8_t>(in.Byte()) % 8;
                // Going through uint16_t avoids sign extension: a drawn -1 becomes 65535, and
                // 65535 % 4097 gives 4080 frames. The range is 0 to 4096.
                const uint32_t frames = static_cast<uint16_t>(in.Int16()) % 4097u;
                platform::AudioBufferList list;
                // Drawn apart from the two entries filled below, so the count can be 0 or 3 and
                // disagree with them.
                list.count = in.Byte() % 4;
                for (uint32_t b = 0; b < 2; ++b) {
                    const uint32_t bytes = static_cast<uint16_t>(in.Int16());
                    const bool missing = (in.Byte() & 0x0F) == 0;
                    list.buffers[b] = {1, bytes, missing ? nullptr : pool.data()};
                }
                // Both top bits must be set, so op 0xC2 pushes a null list while 0x82 pushes the
                // real one.
                const bool nullList = (op & 0x80) != 0 && (op & 0x40) != 0;
                zanfo::ZanfoError error;
                const bool wasRunning = source->isRunning();
                const uint64_t before = counter->frames;
                const int32_t code =
                    source->addAudioBufferList(nullList ? nullptr : &list, frames, layout, &error);
                Check(code == 0 || code == 1 || code == -1 || code == -2 || code == -3);
                Check(code == 0 || (error.code == code && !error.description.empty()));
                // A stopped source has to answer 1 whatever the arguments are, a null list
                // included.
                Check(wasRunning || code == 1);
                if (code == 0) {
                    // Read right after the call, so delivery has to finish before the push
                    // returns.
                    Check(counter->frames == before + frames);
                    Check(fixed == -1 || fixed == layout);
                    fixed = layout;
                } else {
                    Check(counter->frames == before);
                }
                if (code == -2) Check(fixed != -1 && fixed != layout);
                // A first push that fails with -3 may already have fixed the layout, which is the
                // one case where the tracked value can lag behind.
                Check(source->format() == fixed || (fixed == -1 && code == -3));
                // Takes over a layout fixed by that failed push, so later pushes are judged
                // against it.
                if (code == -3) fixed = source->format();
                break;
            }
        }
    }
    return 0;
}
