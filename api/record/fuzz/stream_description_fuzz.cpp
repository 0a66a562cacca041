// Random stream descriptions through the audio info wrapper: made from a description, reset by
// others, edited field by field, bound, copied and described again. After every step the engine
// format is one the wrapper can produce and matches its format and interleaving, and the
// description of the engine info agrees with libavutil on sample size and layout.

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "testing/FuzzBytes.h"

namespace stream_description_fuzz {

using zanfo::TesqoNativeAudioSourceInfo;

platform::AudioStreamDescription ReadDescription(testkit::FuzzBytes& in) {
    platform::AudioStreamDescription asbd;
    uint64_t bits = 0;
    // Eight bytes, first one highest, form the raw bits of the double, so NaN, infinities and
    // denormals come up as well as ordinary rates; 0x3FF0000000000000 would be 1.0.
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.Byte();
    std::memcpy(&asbd.sampleRate, &bits, sizeof(bits));
    asbd.formatId = static_cast<uint32_t>(in.Int32());
    asbd.formatFlags = static_cast<uint32_t>(in.Int32());
    asbd.bytesPerPacket = static_cast<uint32_t>(in.Int32());
    asbd.framesPerPacket = static_cast<uint32_t>(in.Int32());
    asbd.bytesPerFrame = static_cast<uint32_t>(in.Int32());
    asbd.channelsPerFrame = static_cast<uint32_t>(in.Int32());
    asbd.bitsPerChannel = in.Byte();  // small depths are where the table is
    return asbd;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Holds the rules that must be true of the wrapper in any state. The driver runs it after
// creation, after each step and on copies, so a setter that leaves the fields out of step is
// caught at once.
void CheckInfo(const TesqoNativeAudioSourceInfo& info) {
    const int32_t engine = info.nativeInfo()->getFormat();
    // Codes 0 and 4 must not appear; -1 stands for a format the engine cannot express.
    Check(engine == -1 || (engine >= 1 && engine <= 3) || (engine >= 5 && engine <= 7));
    Check(TesqoNativeAudioSourceInfo::EngineFormat(info.format(), info.isInterleaved()) == engine);
    // setChannel is fed any 32-bit pattern, yet the count read back must fit a signed 32-bit
    // integer.
    Check(info.channel() <= 0x7FFFFFFFu);

    const platform::AudioStreamDescription asbd =
        TesqoNativeAudioSourceInfo::ConvertToASBD(info.nativeInfo().get());
    Check(asbd.formatId == platform::kAudioFormatLinearPcm);
    // Holds because linear PCM carries one frame in each packet.
    Check(asbd.bytesPerPacket == asbd.bytesPerFrame);
    Check(asbd.channelsPerFrame == info.channel());
    // -1 has no libavutil counterpart, so the comparisons below apply to real formats only.
    if (engine < 0) return;
    const auto av = static_cast<AVSampleFormat>(zerivo::nerbo::SoundFormatToAVSampleFormat(engine));
    // libavutil counts bytes and the description counts bits: a 2-byte sample must read as 16.
    Check(asbd.bitsPerChannel == 8u * static_cast<uint32_t>(av_get_bytes_per_sample(av)));
    // Both sides are reduced to bool first, since the flag's bit value and libavutil's result need
    // not be the same number.
    Check(((asbd.formatFlags & TesqoNativeAudioSourceInfo::kAudioFormatFlagIsNonInterleaved) !=
           0) == (av_sample_fmt_is_planar(av) != 0));
    Check(!info.isInterleaved() == (av_sample_fmt_is_planar(av) != 0));
    // The description reads back as the same format.
    Check(TesqoNativeAudioSourceInfo::FormatFromFlags(asbd.formatFlags, asbd.bitsPerChannel) ==
          info.format());
}

}  // namespace stream_description_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace stream_description_fuzz;
    testkit::FuzzBytes in(data, size);
    const platform::AudioStreamDescription first = ReadDescription(in);
    auto info = TesqoNativeAudioSourceInfo::initWithASBD(&first);
    CheckInfo(*info);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        // Nine outcomes: 0 to 7 have their own case, and 8 reaches the default, which tries the
        // static flag conversion without touching info.
        switch (in.Byte() % 9) {
            case 0: {
                const platform::AudioStreamDescription next = ReadDescription(in);
                info->resetWithASBD(&next);
                break;
            }
            case 1:
                info->setFormat(in.Byte());
                break;
            case 2:
                info->setIsInterleaved(in.Byte() & 1);
                break;
            case 3:
                info->setChannel(static_cast<uint32_t>(in.Int32()));
                break;
            case 4:
                info->setSampleRate(in.Int32());
                break;
            case 5: {
                // Channel and rate are read into locals first, because C++ does not fix the order
                // in which function arguments are evaluated and an input must replay the same way.
                const uint32_t channel = static_cast<uint32_t>(in.Int32());
                const int32_t rate = in.Int32();
                info->resetWithChannel(channel, rate, in.Byte());
                break;
            }
            case 6:
                info->nativeInfo()->setSourceId(in.Byte());  // binds (or unbinds with 0)
                break;
            case 7: {
                auto copy = info->copy();
                Check(copy->isEqual(info.get()));
                CheckInfo(*copy);
                break;
            }
            default: {
                const uint32_t flags = static_cast<uint32_t>(in.Int32());
                const uint64_t format =
                    TesqoNativeAudioSourceInfo::FormatFromFlags(flags, in.Byte());
                // Any flags and depth, however senseless, must map to a format from 0 to 4.
                Check(format <= 4);
                break;
            }
        }
        CheckInfo(*info);
    }
    return 0;
}
